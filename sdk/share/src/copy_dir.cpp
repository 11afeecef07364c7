// Folder trees copied or moved entry by entry, each folder given its
// source's SMB bits, access control list, metadata, owner and times.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "copy_internal.h"
#include "terv_backup.h"
#include "terv_copy.h"
#include "terv_ea.h"
#include "terv_fs_info.h"
#include "tlibc_err.h"
#include "tlibc_folder_chain.h"
#include "tlibc_path_beneath.h"
#include "tlibc_raii.h"

using namespace terv_share;

namespace {

constexpr int kStatAll = 1 | 2 | 8;

// Entries that never travel as entries: metadata folders and companions.
bool LeftOut(const char *name)
{
    if (strcmp(name, ".") == 0 || strcmp(name, "..") == 0) return true;
    if (strncmp(name, "._", 2) == 0) return true;
    return TERVEAIsHiddenDirName(name) == 1;
}

// Codes of a failed look at the source: EACCES 0x0300, ENOENT 0x0700.
bool SourceErrSet(int err)
{
    if (err == EACCES) {
        TLIBC_ERR_SET(TLIBC_ERR_PERMISSION_DENIED);
        return true;
    }
    if (err == ENOENT) {
        TLIBC_ERR_SET(TLIBC_ERR_FILE_NOT_FOUND);
        return true;
    }
    return false;
}

void MkdirErrSet(const char *dst, int err)
{
    switch (err) {
    case EPERM:
    case EACCES: TLIBC_ERR_SET(TLIBC_ERR_PERMISSION_DENIED); break;
    case ENOENT: TLIBC_ERR_SET(TLIBC_ERR_NOT_EXIST); break;
    case ENAMETOOLONG: TLIBC_ERR_SET(TLIBC_ERR_PATH_TOO_LONG); break;
    case ENOSPC: TLIBC_ERR_SET(TLIBC_ERR_NO_SPACE); break;
    case EDQUOT: TLIBC_ERR_SET(TLIBC_ERR_QUOTA_EXCEEDED); break;
    case EROFS: TLIBC_ERR_SET(TLIBC_ERR_READ_ONLY_FS); break;
    default:
        syslog(LOG_ERR, "%s:%d failed to mkdir path = %s, reason=[(%d)/%m]", TLIBC_SRC_FILE, __LINE__, dst, err);
        TLIBC_ERR_SET(TLIBC_ERR_FAILED);
    }
}

// Nothing but "@eaDir" is left in the open folder.
bool OnlyMetadataLeft(int fd)
{
    std::vector<std::string> names;
    if (!tlibc::FolderNames(fd, names)) return false;
    for (const std::string &name : names) {
        if (name != TERV_EA_DIR_NAME) return false;
    }
    return true;
}

// The tree walked level by level, without a recursion whose depth the tree
// chooses: the source and destination folders a level holds are the chains'
// (a bounded number open), its listing read whole when it is entered.
class DirCopy {
public:
    DirCopy(const CopyEntry &src, const CopyEntry &dst, const TERV_COPY_OPTS *opts, int srcType, int dstType,
            int shareSub, int opened, CopyLeft *left)
        : root_(src), rootDst_(dst), opts_(opts), srcType_(srcType), dstType_(dstType), shareSub_(shareSub),
          opened_(opened), left_(left != nullptr ? *left : ownLeft_), srcChain_(src.dir), dstChain_(dst.dir)
    {
    }
    DirCopy(const DirCopy &) = delete;
    DirCopy &operator=(const DirCopy &) = delete;

    int Run()
    {
        if (Moving()) {
            int renamed = RenameWhole();
            if (renamed != 1) return renamed;
        }
        const int fd = opened_ >= 0            ? fcntl(opened_, F_DUPFD_CLOEXEC, 3)
                       : root_.dir < 0         ? (errno = root_.err, -1)
                                               : tlibc::OpenObjectAt(root_.dir, root_.name.c_str(), O_RDONLY | O_DIRECTORY);
        if (fd >= 0) mount_ = tlibc::MountOf(fd);
        if (!Enter(root_, rootDst_, fd)) return -1;
        while (!levels_.empty()) {
            Level &level = levels_.back();
            if (level.next == level.names.size()) {
                if (!Finish()) return -1;
                continue;
            }
            const std::string name = level.names[level.next++];
            if (LeftOut(name.c_str())) continue;
            if (Cancelled()) {
                left_.cancelled = true;
                return 0;
            }
            const int rc = Entry(name.c_str());
            if (rc == 2) continue;  // a folder entered
            if (rc == 0) {
                CleanArchiveBit();
                continue;
            }
            levels_.back().allMoved = false;
            if (rc < 0 && opts_ != nullptr && opts_->blStopOnError) return -1;
        }
        return 0;
    }

private:
    struct Level {
        CopyEntry src;
        CopyEntry dst;
        TERV_STAT srcSt{};
        std::vector<std::string> names;
        size_t next = 0;
        long leftBefore = 0;
        bool existed = false;
        bool allMoved = true;
    };

    bool Moving() const { return opts_ != nullptr && opts_->blMove != 0; }
    bool Cancelled() const { return opts_ != nullptr && opts_->pfnCancel != nullptr && opts_->pfnCancel() != 0; }
    const char *Src() const { return levels_.back().src.shown.c_str(); }
    const char *Dst() const { return levels_.back().dst.shown.c_str(); }

    void ReportError(const char *path) const
    {
        if (opts_ != nullptr && opts_->pfnError != nullptr) opts_->pfnError(path, TLIBCErrGet());
    }

    // 0 moved whole, 1 go on with the copy, -1 failed.
    int RenameWhole()
    {
        const CopyEntry &src = root_, &dst = rootDst_;
        int err = src.dir < 0 ? src.err : dst.dir < 0 ? dst.err : 0;
        if (err == 0 && renameat(src.dir, src.name.c_str(), dst.dir, dst.name.c_str()) == 0) {
            struct stat st;
            if (fstatat(dst.dir, dst.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
                syslog(LOG_ERR, "%s:%d failed to get size of [%s], reason=[(%d)%m]", TLIBC_SRC_FILE, __LINE__,
                       dst.shown.c_str(), errno);
                TLIBC_ERR_SET(TLIBC_ERR_STAT_FAILED);
                return -1;
            }
            if (opts_->pfnProgress != nullptr) {
                // The tree that arrived, walked from its descriptor.
                tlibc::Fd moved(tlibc::OpenFolderAt(dst.dir, dst.name.c_str()));
                opts_->pfnProgress(moved.get() < 0 ? 0 : TERVFSFullDirSizeGet(tlibc::FdPath(moved.get()).c_str()), 0);
            }
            if (!CopyMetadata(src.dir, src.name, dst.dir, dst.name, opts_, srcType_, dstType_, shareSub_)) {
                left_.Add(src.shown, "its metadata was not carried");
            }
            return 0;
        }
        if (err == 0) err = errno;
        if (err == EXDEV || err == EBUSY || err == ENOTEMPTY || err == EEXIST) return 1;
        errno = err;
        if (err == EACCES || err == EROFS || err == EPERM || err == ENOENT) {
            syslog(LOG_ERR, "%s:%d rename fail from(%s) to(%s) reason[(%d)%m]", TLIBC_SRC_FILE, __LINE__,
                   src.shown.c_str(), dst.shown.c_str(), err);
            TLIBC_ERR_SET(err == ENOENT ? TLIBC_ERR_FILE_NOT_FOUND : TLIBC_ERR_PERMISSION_DENIED);
        } else {
            syslog(LOG_ERR, "%s:%d rename [%s] to [%s] fail reason[(%d)%m]", TLIBC_SRC_FILE, __LINE__,
                   src.shown.c_str(), dst.shown.c_str(), err);
            TLIBC_ERR_SET(TLIBC_ERR_FAILED);
        }
        return -1;
    }

    // The folder `fd` (opened for reading, owned from now on; -1 with errno
    // when it could not be) as the level below: its destination made or
    // found, its listing read. false, nothing entered, with the error set.
    bool Enter(const CopyEntry &srcEntry, CopyEntry dstEntry, int fd)
    {
        const char *src = srcEntry.shown.c_str();
        if (fd < 0) {
            const int err = errno;
            if (!SourceErrSet(err)) {
                syslog(LOG_ERR, "%s:%d failed to opendir: source dir name = %s, reason=[(%d)%m]", TLIBC_SRC_FILE,
                       __LINE__, src, err);
                TLIBC_ERR_SET(TLIBC_ERR_FAILED);
            }
            ReportError(src);
            return false;
        }
        tlibc::Fd held(fd);
        if (dstType_ == kFsFat) {
            char fat[TERV_COPY_PATH_MAX];
            if (TERVCopyStrReplaceFatReservedChar(dstEntry.shown.c_str(), fat, sizeof fat) != 0) {
                syslog(LOG_ERR, "%s:%d failed to replace FAT filename=[%s], reason=[0x%04X]", TLIBC_SRC_FILE,
                       __LINE__, dstEntry.shown.c_str(), TLIBCErrGet());
                TLIBC_ERR_SET(TLIBC_ERR_FAILED);
                return false;
            }
            dstEntry.shown = fat;
            dstEntry.name = dstEntry.shown.substr(dstEntry.shown.rfind('/') + 1);
        }
        Level level;
        level.src = srcEntry;
        level.dst = dstEntry;
        level.leftBefore = left_.entries;
        if (TLIBCFileFStat(fd, kStatAll, &level.srcSt) != 0) {
            const int err = errno;
            syslog(LOG_ERR, "%s:%d TLIBCFileStat: (%s), %s, terverr=%x.", TLIBC_SRC_FILE, __LINE__, src,
                   strerror(err), TLIBCErrGet());
            if (!SourceErrSet(err)) TLIBC_ERR_SET(TLIBC_ERR_STAT_FAILED);
            return false;
        }
        int dstFd = MakeDestination(level);
        if (dstFd < 0) {
            ReportError(level.dst.shown.c_str());
            return false;
        }
        if (!srcChain_.Push(held.Release())) {
            close(dstFd);
            dstFd = -1;
        } else if (!dstChain_.Push(dstFd)) {
            srcChain_.Pop();
            dstFd = -1;
        }
        if (dstFd < 0) {
            syslog(LOG_ERR, "%s:%d TLIBCFileStat: (%s), %m", TLIBC_SRC_FILE, __LINE__, src);
            TLIBC_ERR_SET(TLIBC_ERR_STAT_FAILED);
            return false;
        }
        if (!tlibc::FolderNames(srcChain_.Fd(), level.names)) {
            // What the listing did not give stays behind, uncopied.
            syslog(LOG_ERR, "%s:%d failed to read the folder %s, reason=[(%d)%m]", TLIBC_SRC_FILE, __LINE__, src,
                   errno);
            left_.Add(srcEntry.shown, "its listing failed");
            level.allMoved = false;
        }
        levels_.push_back(std::move(level));
        return true;
    }

    // Made beneath the destination's folder, or an existing folder there,
    // opened without following a link: its descriptor, or -1.
    int MakeDestination(Level &level)
    {
        const CopyEntry &dst = level.dst;
        if (dst.dir < 0) {
            MkdirErrSet(dst.shown.c_str(), dst.err);
            return -1;
        }
        if (mkdirat(dst.dir, dst.name.c_str(), level.srcSt.st_mode & 07777) != 0) {
            if (errno != EEXIST) {
                MkdirErrSet(dst.shown.c_str(), errno);
                return -1;
            }
            level.existed = true;
        }
        const int fd = tlibc::OpenObjectAt(dst.dir, dst.name.c_str(), O_RDONLY | O_DIRECTORY);
        if (fd >= 0) return fd;
        const int err = errno;
        if (err == ELOOP || err == ENOTDIR || err == EINVAL) {
            TLIBC_ERR_SET(TLIBC_ERR_NOT_DIRECTORY);
        } else if (err == ENOENT) {
            TLIBC_ERR_SET(TLIBC_ERR_NOT_EXIST);
        } else if (err == EACCES) {
            TLIBC_ERR_SET(TLIBC_ERR_PERMISSION_DENIED);
        } else {
            syslog(LOG_ERR, "%s:%d failed to stat destination path = %s, reason=[(%d)%m]", TLIBC_SRC_FILE, __LINE__,
                   dst.shown.c_str(), err);
            TLIBC_ERR_SET(TLIBC_ERR_STAT_FAILED);
        }
        return -1;
    }

    // 0 copied, 1 passed over, -1 failed, 2 a folder entered as the level
    // below.
    int Entry(const char *name)
    {
        const Level &level = levels_.back();
        const int srcFd = srcChain_.Fd(), dstFd = dstChain_.Fd();
        CopyEntry childSrc, childDst;
        if (!level.src.Child(name, childSrc, srcFd) || !level.dst.Child(name, childDst, dstFd)) {
            TLIBC_ERR_SET(TLIBC_ERR_PATH_TOO_LONG);
            left_.Add(childSrc.shown, "its path is too long");
            ReportError(childSrc.shown.c_str());
            return -1;
        }
        // The entry's type is that of what was opened: a name swapped
        // meanwhile changes nothing of what is read or made.
        struct stat st;
        tlibc::Fd child(tlibc::OpenObjectAt(srcFd, name, O_RDONLY, &st));
        if (child.get() < 0) {
            const int err = errno;
            if (err == ELOOP || err == EINVAL) {
                syslog(LOG_INFO, "%s:%d passed over [%s]: no regular file or folder", TLIBC_SRC_FILE, __LINE__,
                       childSrc.shown.c_str());
                return 1;
            }
            if (err == ENOENT) return 1;  // gone meanwhile: nothing to carry
            if (err == EACCES) {
                // Unreadable: reported as the copy of it would be.
                TLIBC_ERR_SET(TLIBC_ERR_PERMISSION_DENIED);
            } else if (!SourceErrSet(err)) {
                syslog(LOG_ERR, "%s:%d failed to stat destination path = %s, reason=[(%d)%m]", TLIBC_SRC_FILE,
                       __LINE__, Dst(), err);
                TLIBC_ERR_SET(TLIBC_ERR_FAILED);
            }
            errno = err;
            left_.Add(childSrc.shown, strerror(err));
            ReportError(childSrc.shown.c_str());
            return -1;
        }
        if (S_ISREG(st.st_mode)) {
            return CopyFileAt(childSrc, childDst, opts_, dstType_, shareSub_, child.get(), &left_);
        }
        if (!(tlibc::MountOf(child.get()) == mount_)) {
            // Another file system mounted below: neither copied nor emptied.
            TLIBC_ERR_SET(TLIBC_ERR_PATH_NOT_USABLE);
            left_.Add(childSrc.shown, "another file system is mounted there");
            ReportError(childSrc.shown.c_str());
            return -1;
        }
        if (!Enter(childSrc, childDst, child.Release())) {
            left_.Add(childSrc.shown, "its folder could not be copied");
            return -1;
        }
        return 2;
    }

    void CleanArchiveBit()
    {
        if (opts_ != nullptr && opts_->blCleanArchiveBit &&
            TERVBackupCleanDirArchiveBit(tlibc::FdPath(srcChain_.Fd()).c_str()) != 0) {
            syslog(LOG_ERR, "%s:%d TERVBackupCleanDirArchiveBit() failed!! szDir=[%s], terverr=[0x%04X]",
                   TLIBC_SRC_FILE, __LINE__, Src(), TLIBCErrGet());
        }
    }

    // The deepest level once its entries are done: its attributes, in a move
    // its removal, and back up to the level above. false: the copy ends -1.
    bool Finish()
    {
        Level &level = levels_.back();
        level.src.dir = srcChain_.Parent();
        level.dst.dir = dstChain_.Parent();
        const bool reached = level.src.dir >= 0 && level.dst.dir >= 0;
        const int rc = reached ? FolderAttributes(level) : -1;
        if (reached && rc == 0 && Moving()) MoveDone(level);
        const bool root = levels_.size() == 1;
        levels_.pop_back();
        srcChain_.Pop();
        dstChain_.Pop();
        if (!reached) {
            // The folders above moved away meanwhile: what is not done stays.
            for (const Level &above : levels_) left_.Add(above.src.shown, "its folder moved during the copy");
            levels_.clear();
            return opts_ == nullptr || !opts_->blStopOnError;
        }
        if (root) return rc == 0;
        if (rc == 0) {
            CleanArchiveBit();
            return true;
        }
        levels_.back().allMoved = false;
        return opts_ == nullptr || !opts_->blStopOnError;
    }

    int FolderAttributes(const Level &level)
    {
        const int srcFd = srcChain_.Fd(), dstFd = dstChain_.Fd();
        TERV_STAT now{};
        if (TLIBCFileFStat(srcFd, kStatAll, &now) != 0) {
            const int err = errno;
            syslog(LOG_ERR, "%s:%d failed to stat source path = %s, reason=[(%d)%m]", TLIBC_SRC_FILE, __LINE__, Src(),
                   err);
            if (!SourceErrSet(err)) TLIBC_ERR_SET(TLIBC_ERR_STAT_FAILED);
            left_.Add(level.src.shown, "its status could not be read again");
            return -1;
        }
        CopySmbBitsSet(dstFd, now.st_smb_attr, Dst(), LOG_ERR);
        if (opts_ != nullptr && opts_->blCopyAcl) CopyAclRun(srcFd, dstFd, Src(), Dst());
        if (!CopyMetadata(level.src.dir, level.src.name, level.dst.dir, level.dst.name, opts_, srcType_, dstType_,
                          shareSub_)) {
            left_.Add(level.src.shown, "its metadata was not carried");
        }
        if (dstType_ != kFsFat) CopyOwnerSet(dstFd, opts_, now.st_uid, now.st_gid);
        CopyTimesSet(dstFd, Dst(), level.srcSt);
        return 0;
    }

    // A moved folder goes once everything in it went (what was left out by
    // design, a link or a FIFO, keeps it).
    void MoveDone(const Level &level)
    {
        if (level.allMoved && left_.entries == level.leftBefore &&
            (!level.existed || opts_->conflictMode == TERV_COPY_CONFLICT_REPLACE) && OnlyMetadataLeft(srcChain_.Fd())) {
            RemoveSource(level);
        }
    }

    // Beneath the folders held: the source's metadata folder, then the
    // source folder itself while its name still holds it.
    void RemoveSource(const Level &level)
    {
        const int srcFd = srcChain_.Fd();
        tlibc::RemoveTreeAt(srcFd, TERV_EA_DIR_NAME);
        if (!CopyRemoveHeld(level.src.dir, level.src.name.c_str(), srcFd, AT_REMOVEDIR) && errno != ENOENT &&
            errno != EBUSY) {
            syslog(LOG_ERR, "%s:%d failed to remove(%s), reason=[(%d)%m]", TLIBC_SRC_FILE, __LINE__, Src(), errno);
        }
    }

    CopyEntry root_;
    CopyEntry rootDst_;
    const TERV_COPY_OPTS *opts_;
    int srcType_;
    int dstType_;
    int shareSub_;
    int opened_;
    CopyLeft ownLeft_;
    CopyLeft &left_;
    tlibc::MountOf mount_{0, 0};
    tlibc::FolderChain srcChain_;
    tlibc::FolderChain dstChain_;
    std::vector<Level> levels_;
};

// A folder below a share folder: "/volume..." with three or more parts.
int ShareSubfolderFlag(const char *path)
{
    if (strncmp(path, "/volume", 7) != 0) return 0;
    int parts = 0;
    const char *p = path;
    const char *end = path + strnlen(path, TERV_COPY_PATH_MAX - 1);
    while (p < end) {
        while (p < end && *p == '/') ++p;
        if (p == end) break;
        ++parts;
        while (p < end && *p != '/') ++p;
    }
    return parts >= 3 ? 1 : 0;
}

}  // namespace

int terv_share::CopyDirAt(const CopyEntry &src, const CopyEntry &dst, const TERV_COPY_OPTS *pOpts, int srcType,
                          int dstType, int blShareSub, int opened, CopyLeft *left)
{
    return DirCopy(src, dst, pOpts, srcType, dstType, blShareSub, opened, left).Run();
}

namespace {

// A plain copy keeps its per-entry reports and its 0; a move, or a copy a
// move builds on, fails when anything stayed behind.
int Result(int rc, const CopyLeft &left, const TERV_COPY_OPTS *pOpts, bool whole, const char *shown)
{
    return whole || (pOpts != nullptr && pOpts->blMove) ? CopyWhole(rc, left, shown) : rc;
}

}  // namespace

int CopyDirWithFSType(const char *szSrc, const char *szDst, const TERV_COPY_OPTS *pOpts, int srcFsType,
                      int dstFsType, int blShareSub)
{
    if (szSrc == nullptr || szDst == nullptr) {
        TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER);
        return -1;
    }
    tlibc::Beneath srcAt, dstAt;
    CopyLeft left;
    const int rc = CopyDirAt(CopyEntryOf(szSrc, srcAt), CopyEntryOf(szDst, dstAt), pOpts, srcFsType, dstFsType,
                             blShareSub, -1, &left);
    return Result(rc, left, pOpts, false, szSrc);
}

namespace {

// The tree copy from the source held in `src` (or the folder `opened`),
// its file-system type and the destination's taken from the held folders,
// under a zero umask; with `whole` as a copy a move builds on (CopyWhole).
int TreeCopy(const CopyEntry &src, int opened, const CopyEntry &dst, const TERV_COPY_OPTS *pOpts, bool whole)
{
    const int srcType = opened >= 0 ? CopyFsTypeOf(opened, src.shown.c_str()) : CopyFsTypeOfEntry(src);
    if (srcType < 0) return -1;
    if (dst.dir < 0) {
        CopyFsTypeFail(dst.ShownFolder().c_str(), dst.err);
        return -1;
    }
    const int dstType = CopyFsTypeOf(dst.dir, dst.ShownFolder().c_str());
    if (dstType < 0) return -1;
    tlibc::UmaskScope mask(0);
    CopyLeft left;
    const int rc =
        CopyDirAt(src, dst, pOpts, srcType, dstType, ShareSubfolderFlag(src.shown.c_str()), opened, &left);
    return Result(rc, left, pOpts, whole, src.shown.c_str());
}

int PathCopy(const char *szSrc, const char *szDst, const TERV_COPY_OPTS *pOpts, bool whole)
{
    if (szSrc == nullptr || szDst == nullptr) {
        TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER);
        return -1;
    }
    tlibc::Beneath srcAt, dstAt;
    return TreeCopy(CopyEntryOf(szSrc, srcAt), -1, CopyEntryOf(szDst, dstAt), pOpts, whole);
}

}  // namespace

int terv_share::CopyWhole(int rc, const CopyLeft &left, const char *shown)
{
    if (rc != 0) return rc;
    if (left.cancelled) {
        syslog(LOG_ERR, "%s:%d the copy of %s was cancelled: what it did not carry stays", TLIBC_SRC_FILE, __LINE__,
               shown);
        TLIBC_ERR_SET(TLIBC_ERR_CANCELLED);
        return -1;
    }
    if (left.entries > 0) {
        syslog(LOG_ERR, "%s:%d the copy of %s left %ld entries behind", TLIBC_SRC_FILE, __LINE__, shown,
               left.entries);
        TLIBC_ERR_SET(TLIBC_ERR_COPY_FAILED);
        return -1;
    }
    return 0;
}

int terv_share::CopyDirectoryInto(const CopyEntry &src, int opened, const CopyEntry &dst, const TERV_COPY_OPTS *pOpts)
{
    return TreeCopy(src, opened, dst, pOpts, true);
}

int terv_share::CopyDirectoryWhole(const char *szSrc, const char *szDst, const TERV_COPY_OPTS *pOpts)
{
    return PathCopy(szSrc, szDst, pOpts, true);
}

int TERVCopyFileCopyDirectory(const char *szSrc, const char *szDst, const TERV_COPY_OPTS *pOpts)
{
    return PathCopy(szSrc, szDst, pOpts, false);
}
