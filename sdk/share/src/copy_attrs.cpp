// What copies carry over beside the data (owner, SMB bits, times, access
// control lists, metadata), each through the descriptor of the object.
#include <fcntl.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "copy_internal.h"
#include "ea_walk.h"
#include "terv_ea.h"
#include "terv_fs_info.h"
#include "terv_smb_attr.h"
#include "tlibc_err.h"
#include "tlibc_path_beneath.h"
#include "tlibc_proc.h"

namespace terv_share {

// Gives the copy code its helpers for naming entries, finding their file-system type and carrying
// attributes to an open destination. An entry pairs a folder descriptor and a name, used for the
// system calls, with a shown path for messages; when the folder could not be opened, err holds the
// reason. Setters for SMB bits, owner, times and access control lists only log their failures,
// whereas CopyMetadata returns its result. CopyLeft gathers what stayed behind, and the held-name
// check guards removals against a name that now leads elsewhere.
void CopyLeft::Add(const std::string &shown, const char *why)
{
    // DirCopy compares this count with the one taken on entering a folder; if it rose, a move
    // keeps the source folder.
    ++entries;
    syslog(LOG_ERR, "%s:%d left [%s]: %s", TLIBC_SRC_FILE, __LINE__, shown.c_str(), why);
}

// Remembers only the last folder synced, by device and inode: calls for A, A, B, A run fsync three
// times. A failed fsync leaves the remembered folder as it was, so the next call tries again.
bool CopyLeft::Durable(int dirFd)
{
    struct stat st;
    if (fstat(dirFd, &st) != 0) return false;
    if (st.st_dev == syncedDev_ && st.st_ino == syncedIno_) return true;
    if (fsync(dirFd) != 0) return false;
    syncedDev_ = st.st_dev;
    syncedIno_ = st.st_ino;
    return true;
}

bool CopyEntry::Child(const char *child, CopyEntry &out, int dirFd) const
{
    char path[TERV_COPY_PATH_MAX];
    const int n = snprintf(path, sizeof path, "%s/%s", shown.c_str(), child);
    out.dir = dirFd;
    out.err = 0;
    out.name = child;
    // A length equal to the buffer size is already too long, since the zero byte needs a place.
    // The full path still goes into shown, so the caller can report the entry it skips.
    if (n < 0 || n >= static_cast<int>(sizeof path)) {
        out.shown = shown + "/" + child;
        TLIBC_ERR_SET(TLIBC_ERR_PATH_TOO_LONG);
        return false;
    }
    out.shown = path;
    return true;
}

// Works on the text alone: "/a/b" gives "/a", "/a" gives "/" and "a" gives ".".
std::string CopyEntry::ShownFolder() const
{
    const size_t slash = shown.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : shown.substr(0, slash);
}

CopyEntry CopyEntryOf(const char *path, tlibc::Beneath &at)
{
    CopyEntry entry;
    entry.shown = path;
    // A failed lookup is not reported here; errno is kept in the entry for whoever later finds its
    // dir negative.
    if (!tlibc::ParentOf(path, at)) entry.err = errno;
    entry.dir = at.dir;
    entry.name = at.name;
    return entry;
}

void CopyFsTypeFail(const char *shown, int err)
{
    // Set before the log call because %m reads errno, and set again at the end because the calls
    // between may change it.
    errno = err;
    syslog(LOG_ERR, "%s:%d failed to statfs %s, reason=[(%d)%m]", TLIBC_SRC_FILE, __LINE__, shown, err);
    if (err == EIO || err == ENOENT || err == ENOTDIR) {
        TLIBC_ERR_SET(TLIBC_ERR_NOT_EXIST);
    } else if (err == EACCES) {
        TLIBC_ERR_SET(TLIBC_ERR_PERMISSION_DENIED);
    }
    errno = err;
}

int CopyFsTypeOf(int fd, const char *shown)
{
    // statfs through the descriptor's name: the object itself, a link too.
    int type = TERVGetFSType(tlibc::FdPath(fd).c_str(), 0);
    if (type >= 0) return type;
    CopyFsTypeFail(shown, errno);
    return -1;
}

int CopyFsTypeOfEntry(const CopyEntry &entry)
{
    // O_PATH with O_NOFOLLOW gets a descriptor for a link itself and needs no read permission on
    // the object.
    tlibc::Fd fd(entry.dir < 0 ? -1 : openat(entry.dir, entry.name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (fd.get() < 0) {
        CopyFsTypeFail(entry.shown.c_str(), entry.dir < 0 ? entry.err : errno);
        return -1;
    }
    return CopyFsTypeOf(fd.get(), entry.shown.c_str());
}

// F_DUPFD leaves close-on-exec off, so a program started while this object lives inherits the
// descriptor. The minimum of 3 keeps it clear of the standard streams.
CopyInherited::CopyInherited(int fd) : fd_(fd < 0 ? -1 : fcntl(fd, F_DUPFD, 3)) {}

std::string CopyInherited::Path(const std::string &name) const
{
    const std::string at = tlibc::FdPath(fd_.get());
    return name.empty() ? at : at + "/" + name;
}

// Zero in the options means "not given", so an id of 0 there yields the built-in default.
void CopyDefaultOwner(const TERV_COPY_OPTS *pOpts, uid_t &uid, gid_t &gid)
{
    uid = pOpts != nullptr && pOpts->defaultUid != 0 ? pOpts->defaultUid : TERV_COPY_DEFAULT_UID;
    gid = pOpts != nullptr && pOpts->defaultGid != 0 ? pOpts->defaultGid : TERV_COPY_DEFAULT_GID;
}

void CopySmbBitsSet(int fd, uint32_t smbBits, const char *szPath, int priority)
{
    struct Bit {
        uint32_t bit;
        int cmd;
        const char *format;
    };
    static constexpr Bit kBits[] = {
        {TERVST_SMB_ARCHIVE, SMB_ATTR_SET_ARCHIVE, "%s:%d F_SETSMB_ARCHIVE(%s): (errno:%d %m)"},
        {TERVST_SMB_HIDDEN, SMB_ATTR_SET_HIDDEN, "%s:%d F_SETSMB_HIDDEN(%s): (errno:%d %m)"},
        {TERVST_SMB_SYSTEM, SMB_ATTR_SET_SYSTEM, "%s:%d F_SETSMB_SYSTEM(%s): (errno:%d %m)"},
    };
    for (const Bit &b : kBits) {
        // Bits are only ever set: one missing from smbBits leaves the destination's own bit alone.
        if (!(smbBits & b.bit)) continue;
        if (SmbAttrFdCmd(fd, b.cmd) != 0) syslog(priority, b.format, TLIBC_SRC_FILE, __LINE__, szPath, errno);
    }
}

void CopyOwnerSet(int fd, const TERV_COPY_OPTS *pOpts, uid_t srcUid, gid_t srcGid)
{
    uid_t uid;
    gid_t gid;
    // Keeping the source's owner is tried whatever the effective user; the default owner is
    // applied only by root, and otherwise the destination's owner stays untouched.
    if (pOpts != nullptr && pOpts->blKeepOwner == 1) {
        uid = srcUid;
        gid = srcGid;
    } else if (geteuid() == 0) {
        CopyDefaultOwner(pOpts, uid, gid);
    } else {
        return;
    }
    if (fchown(fd, uid, gid) != 0) {
        syslog(LOG_ERR, "%s:%d failed to fchown destination to uid=%u, gid=%u, errno=%d/%m", TLIBC_SRC_FILE,
               __LINE__, uid, gid, errno);
    }
}

void CopyTimesSet(int fd, const char *shown, const TERV_STAT &src)
{
    const TERV_TIMESPEC times[3] = {src.st_atim, src.st_mtim, src.st_crtim};
    const uid_t saved = geteuid();
    // A failure to become root is logged and the times are still tried as the current user.
    if (saved != 0 && seteuid(0) != 0) {
        syslog(LOG_ERR, "%s:%d Failed to seteuid to %d(errno:%d %m)", TLIBC_SRC_FILE, __LINE__, 0, errno);
    }
    // The name of the descriptor, which this process alone resolves.
    if (TLIBCFileUTime(tlibc::FdPath(fd).c_str(), 1 | 2, times) != 0) {
        syslog(LOG_ERR, "%s:%d TLIBCFileUTime(%s) (errno:%d %m)", TLIBC_SRC_FILE, __LINE__, shown, errno);
    }
    // Skipped when the switch to root failed, as the effective user is then still the saved one.
    if (saved != 0 && geteuid() != saved && seteuid(saved) != 0) {
        syslog(LOG_ERR, "%s:%d Failed to seteuid %d(errno:%d %m)", TLIBC_SRC_FILE, __LINE__, saved, errno);
    }
}

void CopyAclRun(int srcFd, int dstFd, const char *srcShown, const char *dstShown)
{
    const CopyInherited from(srcFd), to(dstFd);
    // A descriptor that was never opened is logged as a failed copy without starting the tool.
    if (srcFd < 0 || dstFd < 0 ||
        TLIBCProcExec(TERV_ACL_TOOL, "-copy", from.Path().c_str(), to.Path().c_str(), nullptr) < 0) {
        syslog(LOG_ERR, "%s:%d Failed to copy ACL from [%s] to [%s]", TLIBC_SRC_FILE, __LINE__, srcShown, dstShown);
    }
}

bool CopyMetadata(int srcDir, const std::string &srcName, int dstDir, const std::string &dstName,
                  const TERV_COPY_OPTS *pOpts, int srcType, int dstType, int blFindex)
{
    // The metadata lies beside the object in its folder; the tools the
    // metadata copy starts inherit both folders.
    const CopyInherited from(srcDir), to(dstDir);
    // Without options this is a plain copy: no move, dirMeta 0, and the last argument true, as for
    // any mediaIndexMode other than 1.
    return MetaCopyWhole(from.Path(srcName).c_str(), to.Path(dstName).c_str(), pOpts != nullptr && pOpts->blMove != 0,
               pOpts != nullptr ? pOpts->dirMeta : 0, srcType, dstType, blFindex,
               pOpts == nullptr || pOpts->mediaIndexMode != 1);
}

bool CopyNameHolds(int dirFd, const char *name, int fd)
{
    struct stat named, held;
    // Not following links makes a link put at the name compare as itself, not as its target.
    if (fstat(fd, &held) != 0 || fstatat(dirFd, name, &named, AT_SYMLINK_NOFOLLOW) != 0) return false;
    if (named.st_dev != held.st_dev || named.st_ino != held.st_ino) {
        // Both lookups succeeded, so errno says nothing yet; ESTALE tells the caller that the name
        // now holds another object.
        errno = ESTALE;
        return false;
    }
    return true;
}

bool CopyRemoveHeld(int dir, const char *name, int fd, int flags)
{
    // The check must come first: unlinkat goes by name alone and would remove a replacement just
    // as readily.
    return CopyNameHolds(dir, name, fd) && unlinkat(dir, name, flags) == 0;
}

int CopyFolderOpen(CopyEntry &entry)
{
    // The entry's err already tells why its folder is missing, so it is left as it is.
    if (entry.dir < 0) return -1;
    const int fd = tlibc::OpenObjectAt(entry.dir, entry.name.c_str(), O_RDONLY | O_DIRECTORY);
    if (fd < 0) entry.err = errno;
    return fd;
}

}  // namespace terv_share
