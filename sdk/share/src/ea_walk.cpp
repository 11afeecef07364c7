// Where a metadata path starts being walked, and file carries between
// metadata folders by descriptor.
#include "ea_walk.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "terv_copy.h"
#include "tlibc_err.h"
#include "tlibc_raii.h"

namespace terv_share {

namespace {

// Splits a metadata path into an opened starting folder and the text below it, then hands both to
// the tlibc beneath calls. MetaOpen, MetaOpenFolder and MetaParent are built on that split.
// Unlinking, tree removal, MetaCarry and MetaOpenObject go through MetaParent, so they act on a
// folder descriptor plus an entry name rather than on the full path. Failures come back as false
// or -1 with errno, and MetaCarryFile and MetaRemoveTree choose their next step from that errno.
constexpr const char *kServices = "/var/services/";
constexpr const char *kOpened = "/proc/self/fd/";
constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;

}  // namespace

MetaPath::~MetaPath()
{
    if (base >= 0) close(base);
}

bool MetaPathOpen(const char *path, MetaPath &out)
{
    // An out that was used before is emptied first, so its old descriptor does not leak.
    if (out.base >= 0) close(out.base);
    out.base = -1;
    out.rest.clear();
    if (path == nullptr || path[0] == '\0') {
        errno = ENOENT;
        return false;
    }
    if (path[0] != '/') {
        out.base = open(".", kFolderFlags);
        out.rest = path;
        return out.base >= 0;
    }
    // A service link is followed: its target is the share the service uses.
    // So is the name of an opened folder (tlibc::FdPath): the walk starts there.
    size_t skip = strncmp(path, kServices, strlen(kServices)) == 0 ? strlen(kServices)
                  : strncmp(path, kOpened, strlen(kOpened)) == 0  ? strlen(kOpened)
                                                                  : 1;
    // For /volume1/@eaDir/f the base is /volume1 and the rest @eaDir/f. For /var/services/homes/a
    // the search starts after the prefix, so the base is /var/services/homes and the rest a. With
    // no further slash, as in /volume1, the base is / and the rest volume1, which still leaves a
    // last entry for MetaParent to name.
    const char *end = strchr(path + skip, '/');
    std::string base = end == nullptr ? std::string("/") : std::string(path, end - path);
    out.base = open(base.c_str(), kFolderFlags);
    out.rest = end == nullptr ? path + 1 : end + 1;
    return out.base >= 0;
}

int MetaOpen(const char *path, int flags, mode_t mode)
{
    MetaPath at;
    if (!MetaPathOpen(path, at)) return -1;
    return tlibc::OpenBeneath(at.base, at.rest, flags, mode);
}

int MetaOpenFolder(const char *path)
{
    MetaPath at;
    if (!MetaPathOpen(path, at)) return -1;
    return tlibc::OpenFolderBeneath(at.base, at.rest);
}

bool MetaParent(const char *path, tlibc::Beneath &out)
{
    MetaPath at;
    if (!MetaPathOpen(path, at)) return false;
    return tlibc::ParentBeneath(at.base, at.rest, out);
}

bool MetaUnlink(const char *path)
{
    tlibc::Beneath at;
    return MetaParent(path, at) && unlinkat(at.dir, at.name.c_str(), 0) == 0;
}

bool MetaRemoveTree(const char *path)
{
    tlibc::Beneath at;
    // Without a parent folder the entry cannot exist either, so ENOENT counts as removed.
    if (!MetaParent(path, at)) return errno == ENOENT;
    return tlibc::RemoveTreeAt(at.dir, at.name.c_str());
}

int MetaCarryFile(int fromDir, const char *name, int toDir, const char *toName, bool move)
{
    struct stat st;
    tlibc::Fd src(MetaOpenObjectAt(fromDir, name, name, O_RDONLY, &st, true));
    if (src.get() < 0) return -1;
    if (!S_ISREG(st.st_mode)) {
        MetaRefuse(name, EINVAL);
        return -1;
    }
    // Moved, the file at the target is the one opened and checked.
    if (move && MetaMoveHeld(st, fromDir, name, toDir, toName, name)) return src.Release();
    // Only EXDEV, source and target on different file systems, falls through to the copy; ESTALE
    // for a swapped entry and other errors stop here.
    if (move && errno != EXDEV) return -1;
    // A fresh file under the name: whatever stood there is replaced, not
    // written through.
    if (unlinkat(toDir, toName, 0) != 0 && errno != ENOENT) return -1;
    // O_EXCL makes the open fail if something takes the name again after the unlink.
    tlibc::Fd dst(tlibc::OpenBeneath(toDir, toName, O_WRONLY | O_CREAT | O_EXCL, st.st_mode & 07777));
    if (dst.get() < 0) return -1;
    if (TERVCopyFileCopyFd(src.get(), dst.get(), static_cast<uint64_t>(st.st_size), nullptr, nullptr) != 0) {
        return -1;
    }
    // The mode given at creation is cut by the umask: 0664 under umask 022 becomes 0644, and this
    // restores 0664.
    if (fchmod(dst.get(), st.st_mode & 07777) != 0) return -1;
    // The source name goes last, once content and mode are in place, so an earlier failure leaves
    // the source where it was.
    if (move && unlinkat(fromDir, name, 0) != 0) return -1;
    return dst.Release();
}

int MetaCarry(const char *from, const char *to, bool move)
{
    tlibc::Beneath fromAt, toAt;
    if (!MetaParent(from, fromAt) || !MetaParent(to, toAt)) return -1;
    return MetaCarryFile(fromAt.dir, fromAt.name.c_str(), toAt.dir, toAt.name.c_str(), move);
}

bool MetaMoveHeld(const struct stat &st, int fromDir, const char *name, int toDir, const char *toName,
                  const char *shown)
{
    if (renameat(fromDir, name, toDir, toName) != 0) return false;
    struct stat now;
    // The entry itself is examined, so a link swapped in fails the comparison instead of passing
    // as its target.
    const bool looked = fstatat(toDir, toName, &now, AT_SYMLINK_NOFOLLOW) == 0;
    if (looked && now.st_dev == st.st_dev && now.st_ino == st.st_ino) return true;
    const int err = looked ? ESTALE : errno;
    // RENAME_NOREPLACE keeps the way back from overwriting a file that has since taken the old
    // name.
    if (renameat2(toDir, toName, fromDir, name, RENAME_NOREPLACE) != 0) {
        // What could not be checked may be the stream itself: it stays.
        if (looked) unlinkat(toDir, toName, 0);
        else syslog(LOG_ERR, "%s:%d the stream [%s] moved and could not be checked: kept", TLIBC_SRC_FILE, __LINE__, shown);
    }
    if (looked) MetaRefuse(shown, ESTALE);
    // Set last, since the rename back, the unlink and the logging can change errno, which
    // MetaCarryFile tests for EXDEV.
    errno = err;
    return false;
}

bool MetaRefused(int err)
{
    return err == ELOOP || err == EINVAL || err == EMLINK || err == ENOTDIR;
}

void MetaRefuse(const char *shown, int err)
{
    syslog(LOG_ERR, "%s:%d refused [%s]: %s", TLIBC_SRC_FILE, __LINE__, shown,
           err == ELOOP    ? "a link"
           : err == EMLINK ? "a file with another name"
           : err == ENOTDIR ? "not of the expected type"
           : err == ESTALE  ? "swapped while in use"
                            : "neither a regular file nor a folder");
    errno = err;
}

int MetaOpenObjectAt(int dirFd, const char *name, const char *shown, int flags, struct stat *st, bool oneName)
{
    const int fd = tlibc::OpenObjectAt(dirFd, name, flags, st, oneName);
    if (fd < 0 && MetaRefused(errno)) MetaRefuse(shown, errno);
    return fd;
}

int MetaOpenObject(const char *path, int flags, struct stat *st, bool oneName)
{
    tlibc::Beneath at;
    if (!MetaParent(path, at)) return -1;
    return MetaOpenObjectAt(at.dir, at.name.c_str(), path, flags, st, oneName);
}

}  // namespace terv_share
