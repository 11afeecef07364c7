// Metadata of the older layouts moves into the flat stream files: the
// per-file directory's attribute files or a newer "._" companion become the
// attribute stream, its "TERV:Resource" the resource stream.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "ea_resource_layout.h"
#include "ea_stream_owner.h"
#include "ea_walk.h"
#include "terv_ea.h"
#include "terv_smb_attr.h"
#include "tlibc_byte_order.h"
#include "tlibc_check.h"
#include "tlibc_file_stat.h"
#include "tlibc_file_util.h"
#include "tlibc_raii.h"

using namespace terv_share;

namespace {

constexpr int kPathBuf = 4095;
constexpr const char *kOldResource = "TERV:Resource";

enum { kUpgraded = 0, kExists = 1, kNothing = 2 };

// Entries of the per-file directory that are attribute files.
bool IsAttributeFile(const char *name)
{
    return strncmp(name, "TERV", 4) != 0 && strchr(name, ':') == nullptr;
}

// rename of a metadata file into a stream root writes later, both ends
// walked without following a link. Only a regular file with one name moves
// (a link, or another's file linked in, is refused and logged), and the
// stream is then the very file that was checked.
bool MoveInto(const char *from, const char *to)
{
    tlibc::Beneath fromAt, toAt;
    struct stat st;
    if (!MetaParent(from, fromAt) || !MetaParent(to, toAt)) return false;
    tlibc::Fd fd(MetaOpenObjectAt(fromAt.dir, fromAt.name.c_str(), from, O_PATH, &st, true));
    if (fd.get() >= 0 && !S_ISREG(st.st_mode)) MetaRefuse(from, EINVAL);
    return fd.get() >= 0 && S_ISREG(st.st_mode) &&
           MetaMoveHeld(st, fromAt.dir, fromAt.name.c_str(), toAt.dir, toAt.name.c_str(), from);
}

// rmdir of an older directory that may still hold what was not moved.
int RemoveOldDir(const char *dir)
{
    tlibc::Beneath at;
    if (!MetaParent(dir, at)) {
        if (errno == ENOENT) return 0;
    } else if (unlinkat(at.dir, at.name.c_str(), AT_REMOVEDIR) == 0 || errno == ENOTEMPTY || errno == EEXIST ||
               errno == ENOENT) {
        return 0;
    }
    TLIBC_ERR_SET(TLIBC_ERR_REMOVE_FAILED);
    return -1;
}

// The latest access time of the attribute files in the directory, 0 when
// it has none.
time_t LatestAttributeTime(DIR *dir)
{
    time_t latest = 0;
    if (dir == nullptr) return 0;
    rewinddir(dir);
    while (const char *name = EAReadDirEntry(dir)) {
        struct stat st;
        if (!IsAttributeFile(name) || fstatat(dirfd(dir), name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (st.st_atime > latest) latest = st.st_atime;
    }
    return latest;
}

// The access time of a valid "._" companion, 0 when there is none; taken
// before the check reads the file and so moves the time. The companion is
// opened without following a link; a FIFO is not waited on, and one with a
// second name (another's file linked in) does not count.
time_t CompanionTime(const char *adPath)
{
    struct stat st;
    tlibc::Fd fd(adPath[0] == '\0' ? -1 : MetaOpenObject(adPath, O_PATH, &st, true));
    if (fd.get() < 0 || !S_ISREG(st.st_mode) || TERVEACheckAdFile(adPath) != 0) return 0;
    return st.st_atime;
}

// Bounds of what an old attribute file may bring into a stream: one value
// (the kernel's own limit for an attribute value), and all of one object's
// values together, since each stream write reads the whole data area again.
constexpr size_t kValueMax = 64 * 1024;
constexpr size_t kStreamValuesMax = 1024 * 1024;

// Reads the file into the buffer (kValueMax bytes) in pieces. The file is an
// entry of the per-file directory, opened once without following a link;
// one with a second name may be another's file linked in here and is not
// read into a stream others may read (refused, logged), and one over the
// bounds, `room` left of the object's, stays (logged).
bool ReadAttributeFile(int dirFd, const char *name, const char *shown, char *buf, size_t room, int &length)
{
    struct stat st;
    tlibc::Fd fd(MetaOpenObjectAt(dirFd, name, shown, O_RDONLY, &st, true));
    if (fd.get() >= 0 && !S_ISREG(st.st_mode)) {
        MetaRefuse(shown, EINVAL);
        fd.Reset();
    }
    if (fd.get() < 0) {
        TLIBC_ERR_SET(errno == ENOENT ? TLIBC_ERR_EXEC_FAILED : TLIBC_ERR_OPEN_FAILED);
        return false;
    }
    const uint64_t size = static_cast<uint64_t>(st.st_size);
    if (size > kValueMax || size > room) {
        syslog(LOG_ERR, "%s:%d %s holds %llu bytes, over the bound of an attribute value (%zu) or of the object's "
               "values (%zu left): kept", TLIBC_SRC_FILE, __LINE__, shown, static_cast<unsigned long long>(size),
               kValueMax, room);
        TLIBC_ERR_SET(TLIBC_ERR_FILE_TOO_LARGE);
        return false;
    }
    size_t got = 0;
    while (got < size) {
        const ssize_t n = read(fd.get(), buf + got, size - got);
        if (n <= 0) {
            if (n < 0 && errno == EINTR) continue;
            TLIBC_ERR_SET(TLIBC_ERR_READ_FAILED);
            return false;
        }
        got += static_cast<size_t>(n);
    }
    length = static_cast<int>(got);
    return true;
}

// Writes every attribute file into a new attribute stream and removes the
// files it took; those that cannot be moved stay for a later try.
int MoveAttributeFiles(const char *path, const char *newPath, DIR *dir)
{
    tlibc::Fd fd(MetaOpen(newPath, O_RDWR | O_CREAT, 0777));
    if (fd.get() < 0) {
        TLIBC_ERR_SET(TLIBC_ERR_OPEN_FAILED);
        return -1;
    }
    EAStream eas(TERVEASOpen(fd.get(), TERV_EAS_LOCK_EXCLUSIVE));
    if (!eas) return -1;
    tlibc::HeapPtr<char> buf(static_cast<char *>(malloc(kValueMax)));
    if (!buf) {
        TLIBC_ERR_SET(TLIBC_ERR_BUFFER_TOO_SMALL);
        return -1;
    }
    size_t written = 0;
    rewinddir(dir);
    while (const char *name = EAReadDirEntry(dir)) {
        if (!IsAttributeFile(name)) continue;
        char entryPath[kPathBuf];
        if (TERVEAPath(TERV_EA_LAYOUT_DIR, path, name, entryPath, sizeof entryPath) != 0) {
            syslog(LOG_ERR, "%s:%d cannot EAPath[%s][%s] TervErr=" TLIBC_ERR_FMT, TLIBC_SRC_FILE, __LINE__, path, name,
                   TLIBC_ERR_ARGS);
            continue;
        }
        int length = 0;
        if (!ReadAttributeFile(dirfd(dir), name, entryPath, buf.get(), kStreamValuesMax - written, length)) continue;
        if (TERVEASWrite(eas.get(), name, buf.get(), length, 0, TERV_EAS_WRITE_EXISTING) < 0) {
            syslog(LOG_ERR, "%s:%d TERVEASWrite error, TervErr=" TLIBC_ERR_FMT, TLIBC_SRC_FILE, __LINE__,
                   TLIBC_ERR_ARGS);
            continue;
        }
        written += static_cast<size_t>(length);
        unlinkat(dirfd(dir), name, 0);
    }
    return kUpgraded;
}

int UpgradeAttributeStream(const char *path)
{
    char newPath[kPathBuf], oldDir[kPathBuf];
    if (TERVEAPath(TERV_EA_LAYOUT_FLAT, path, TERV_EA_STREAM_NAME, newPath, sizeof newPath) != 0 ||
        TERVEADirPath(TERV_EA_LAYOUT_DIR, path, oldDir, sizeof oldDir) != 0) {
        return -1;
    }
    if (tlibc::ExistsNoFollow(newPath)) return kExists;

    // Users write in "@eaDir": a link in place of the directory is not read.
    tlibc::Fd oldFd(MetaOpenFolder(oldDir));
    tlibc::Dir dir(oldFd.get() < 0 ? nullptr : fdopendir(oldFd.get()));
    if (dir) oldFd.Release();
    const time_t oldTime = LatestAttributeTime(dir.get());
    int rc = kNothing;
    char adPath[kPathBuf] = "";
    // A name too long for a companion has none: only the old files count.
    if (TERVEAAdPath(path, adPath, sizeof adPath) != 0 && TLIBCErrGet() != TLIBC_ERR_PATH_TOO_LONG) {
        rc = -1;
    } else {
        const time_t adTime = CompanionTime(adPath);
        if (oldTime == 0 && adTime == 0) {
            rc = kNothing;
        } else if (adTime >= oldTime) {
            // A Mac OS X companion already has the attribute stream's layout.
            char eaDir[kPathBuf];
            if (TERVEADirPath(TERV_EA_LAYOUT_FLAT, path, eaDir, sizeof eaDir) != 0 || TERVEAMkdir(0, eaDir) != 0) {
                rc = -1;
            } else if (!MoveInto(adPath, newPath)) {
                TLIBC_ERR_SET(TLIBC_ERR_RENAME_FAILED);
                rc = -1;
            } else {
                rc = kUpgraded;
            }
        } else {
            rc = MoveAttributeFiles(path, newPath, dir.get());
        }
    }
    dir.reset();
    if (RemoveOldDir(oldDir) != 0) rc = -1;
    return rc;
}

// The old resource file's Mac flags become the object's mode and its SMB
// hidden attribute. A failed read skips the rest, keeping the result.
void CarryMacFlags(const char *path, const char *resourcePath)
{
    tlibc::Fd fd(MetaOpen(resourcePath, O_RDONLY));
    if (fd.get() < 0) {
        TLIBC_ERR_SET(TLIBC_ERR_OPEN_FAILED);
        return;
    }
    unsigned char header[kAdHeaderSize];
    if (read(fd.get(), header, sizeof header) != static_cast<ssize_t>(sizeof header)) {
        TLIBC_ERR_SET(TLIBC_ERR_READ_FAILED);
        return;
    }
    if (tlibc::GetBe32(header + kAdOffVersion) != kAdVersion2) {
        TLIBC_ERR_SET(TLIBC_ERR_BAD_FORMAT);
        return;
    }
    off_t finderFlagsAt = -1, afpAttrAt = -1;
    for (unsigned i = 0, n = tlibc::GetBe16(header + kAdOffEntryCount); i < n; ++i) {
        unsigned char desc[kAdDescSize];
        if (read(fd.get(), desc, sizeof desc) != static_cast<ssize_t>(sizeof desc)) {
            TLIBC_ERR_SET(TLIBC_ERR_READ_FAILED);
            return;
        }
        uint32_t id = tlibc::GetBe32(desc), offset = tlibc::GetBe32(desc + 4);
        if (id == kAdIdFinderInfo) finderFlagsAt = static_cast<off_t>(offset) + 8;
        if (id == kAdIdAfpFileInfo) afpAttrAt = static_cast<off_t>(offset) + 2;
    }
    if (finderFlagsAt < 0 && afpAttrAt < 0) {
        TLIBC_ERR_SET(TLIBC_ERR_BAD_FORMAT);
        return;
    }
    bool hidden = false, readOnly = false;
    unsigned char word[2];
    if (afpAttrAt >= 0) {
        if (pread(fd.get(), word, sizeof word, afpAttrAt) != static_cast<ssize_t>(sizeof word)) {
            TLIBC_ERR_SET(TLIBC_ERR_READ_FAILED);
            return;
        }
        hidden = tlibc::GetBe16(word) & 0x0001;
        readOnly = tlibc::GetBe16(word) & 0x0020;
    }
    if (finderFlagsAt >= 0) {
        if (pread(fd.get(), word, sizeof word, finderFlagsAt) != static_cast<ssize_t>(sizeof word)) {
            TLIBC_ERR_SET(TLIBC_ERR_READ_FAILED);
            return;
        }
        if (tlibc::GetBe16(word) & 0x4000) hidden = true;
    }
    // The object is opened once and changed through its descriptor: a link
    // is never given a mode or flags, nor is a file with a second name,
    // which may be another's linked into the share.
    tlibc::Fd obj(MetaOpenObject(path, O_RDONLY, nullptr, true));
    if (obj.get() < 0) {
        if (MetaRefused(errno)) syslog(LOG_ERR, "%s:%d Mac flags not carried to %s", TLIBC_SRC_FILE, __LINE__, path);
        return;
    }
    TERV_STAT st;
    memset(&st, 0, sizeof st);
    // Flags 3: the standard fields and the SMB attribute bits.
    if (TLIBCFileFStat(obj.get(), 3, &st) == 0) {
        if (!(st.st_mode & 0222)) readOnly = true;
        if (st.st_smb_attr & TERVST_SMB_HIDDEN) hidden = true;
        fchmod(obj.get(), readOnly ? (st.st_mode & 07777 & ~0222) : ((st.st_mode & 07777) | 0222));
    }
    SmbAttrFdCmd(obj.get(), hidden ? SMB_ATTR_SET_HIDDEN : SMB_ATTR_CLEAR_HIDDEN);
}

int UpgradeResourceStream(const char *path)
{
    char oldPath[kPathBuf], newPath[kPathBuf];
    if (TERVEAPath(TERV_EA_LAYOUT_DIR, path, kOldResource, oldPath, sizeof oldPath) != 0 ||
        TERVEAPath(TERV_EA_LAYOUT_FLAT, path, TERV_EA_RESOURCE_NAME, newPath, sizeof newPath) != 0) {
        return -1;
    }
    if (tlibc::ExistsNoFollow(newPath)) return kExists;
    if (!tlibc::ExistsNoFollow(oldPath)) return kNothing;
    if (!MoveInto(oldPath, newPath)) {
        TLIBC_ERR_SET(TLIBC_ERR_RENAME_FAILED);
        return -1;
    }
    CarryMacFlags(path, newPath);
    *strrchr(oldPath, '/') = '\0';
    return RemoveOldDir(oldPath) == 0 ? kUpgraded : -1;
}

// Another file of the per-file directory: "name:x" becomes "name@x".
int UpgradeOtherStream(const char *path, const char *stream)
{
    if (strncmp(stream, "TERV", 4) == 0) {
        TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER);
        return -1;
    }
    char oldPath[kPathBuf], newPath[kPathBuf];
    if (TERVEAPath(TERV_EA_LAYOUT_DIR, path, stream, oldPath, sizeof oldPath) != 0) return -1;
    memcpy(newPath, oldPath, sizeof newPath);
    if (char *colon = strrchr(newPath, ':')) *colon = '@';
    if (tlibc::ExistsNoFollow(newPath)) return kExists;
    if (!tlibc::ExistsNoFollow(oldPath)) return kNothing;
    return MoveInto(oldPath, newPath) ? kUpgraded : -1;
}

}  // namespace

int TERVEAUpgrade(const char *szPath, const char *szStream)
{
    if (szPath == nullptr || szStream == nullptr) {
        TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER);
        return -1;
    }
    if (strcmp(szStream, TERV_EA_STREAM_NAME) == 0) return UpgradeAttributeStream(szPath);
    if (strcmp(szStream, TERV_EA_RESOURCE_NAME) == 0) return UpgradeResourceStream(szPath);
    return UpgradeOtherStream(szPath, szStream);
}
