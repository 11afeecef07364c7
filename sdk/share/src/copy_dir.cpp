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

#include "copy_internal.h"
#include "terv_backup.h"
#include "terv_copy.h"
#include "terv_ea.h"
#include "terv_fs_info.h"
#include "tlibc_err.h"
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
bool OnlyMetadataLeft(DIR *dir)
{
    rewinddir(dir);
    while (const dirent *e = readdir(dir)) {
        if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0 && strcmp(e->d_name, TERV_EA_DIR_NAME) != 0) {
            return false;
        }
    }
    return true;
}

// A stream over a folder's own duplicate descriptor.
DIR *ListFolder(int fd)
{
    const int own = fcntl(fd, F_DUPFD_CLOEXEC, 3);
    DIR *dir = own < 0 ? nullptr : fdopendir(own);
    if (dir == nullptr && own >= 0) close(own);
    return dir;
}

class DirCopy {
public:
    DirCopy(const CopyEntry &src, const CopyEntry &dst, const TERV_COPY_OPTS *opts, int srcType, int dstType,
            int shareSub, int opened)
        : src_(src), dst_(dst), opts_(opts), srcType_(srcType), dstType_(dstType), shareSub_(shareSub),
          opened_(opened)
    {
    }
    ~DirCopy()
    {
        if (ownSrc_ >= 0) close(ownSrc_);
        if (dstFd_ >= 0) close(dstFd_);
    }
    DirCopy(const DirCopy &) = delete;
    DirCopy &operator=(const DirCopy &) = delete;

    int Run()
    {
        if (Moving()) {
            int renamed = RenameWhole();
            if (renamed != 1) return renamed;
        }
        if (!OpenSource()) {
            const int err = errno;
            if (!SourceErrSet(err)) {
                syslog(LOG_ERR, "%s:%d failed to opendir: source dir name = %s, reason=[(%d)%m]", TLIBC_SRC_FILE,
                       __LINE__, Src(), err);
                TLIBC_ERR_SET(TLIBC_ERR_FAILED);
            }
            ReportError(Src());
            return -1;
        }
        if (dstType_ == kFsFat) {
            char fat[TERV_COPY_PATH_MAX];
            if (TERVCopyStrReplaceFatReservedChar(Dst(), fat, sizeof fat) != 0) {
                syslog(LOG_ERR, "%s:%d failed to replace FAT filename=[%s], reason=[0x%04X]", TLIBC_SRC_FILE,
                       __LINE__, Dst(), TLIBCErrGet());
                TLIBC_ERR_SET(TLIBC_ERR_FAILED);
                return -1;
            }
            dst_.shown = fat;
            dst_.name = dst_.shown.substr(dst_.shown.rfind('/') + 1);
        }
        TERV_STAT srcSt{};
        if (TLIBCFileFStat(srcFd_, kStatAll, &srcSt) != 0) {
            const int err = errno;
            syslog(LOG_ERR, "%s:%d TLIBCFileStat: (%s), %s, terverr=%x.", TLIBC_SRC_FILE, __LINE__, Src(),
                   strerror(err), TLIBCErrGet());
            if (!SourceErrSet(err)) TLIBC_ERR_SET(TLIBC_ERR_STAT_FAILED);
            return -1;
        }
        if (MakeDestination(srcSt.st_mode & 07777) != 0) {
            ReportError(Dst());
            return -1;
        }

        bool allMoved = true;
        while (const dirent *e = readdir(dir_.get())) {
            if (LeftOut(e->d_name)) continue;
            if (Cancelled()) return 0;
            int rc = Entry(e->d_name);
            if (rc == 0) {
                if (opts_ != nullptr && opts_->blCleanArchiveBit &&
                    TERVBackupCleanDirArchiveBit(tlibc::FdPath(srcFd_).c_str()) != 0) {
                    syslog(LOG_ERR, "%s:%d TERVBackupCleanDirArchiveBit() failed!! szDir=[%s], terverr=[0x%04X]",
                           TLIBC_SRC_FILE, __LINE__, Src(), TLIBCErrGet());
                }
                continue;
            }
            allMoved = false;
            if (rc < 0 && opts_ != nullptr && opts_->blStopOnError) return -1;
        }
        if (FolderAttributes(srcSt) != 0) return -1;
        if (Moving() && allMoved && (!existed_ || opts_->conflictMode == TERV_COPY_CONFLICT_REPLACE) &&
            OnlyMetadataLeft(dir_.get())) {
            RemoveSource();
        }
        return 0;
    }

private:
    bool Moving() const { return opts_ != nullptr && opts_->blMove != 0; }
    bool Cancelled() const { return opts_ != nullptr && opts_->pfnCancel != nullptr && opts_->pfnCancel() != 0; }
    const char *Src() const { return src_.shown.c_str(); }
    const char *Dst() const { return dst_.shown.c_str(); }

    void ReportError(const char *path) const
    {
        if (opts_ != nullptr && opts_->pfnError != nullptr) opts_->pfnError(path, TLIBCErrGet());
    }

    // 0 moved whole, 1 go on with the copy, -1 failed.
    int RenameWhole()
    {
        int err = src_.dir < 0 ? src_.err : dst_.dir < 0 ? dst_.err : 0;
        if (err == 0 && renameat(src_.dir, src_.name.c_str(), dst_.dir, dst_.name.c_str()) == 0) {
            struct stat st;
            if (fstatat(dst_.dir, dst_.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
                syslog(LOG_ERR, "%s:%d failed to get size of [%s], reason=[(%d)%m]", TLIBC_SRC_FILE, __LINE__, Dst(),
                       errno);
                TLIBC_ERR_SET(TLIBC_ERR_STAT_FAILED);
                return -1;
            }
            if (opts_->pfnProgress != nullptr) {
                // The tree that arrived, walked from its descriptor.
                tlibc::Fd moved(tlibc::OpenFolderAt(dst_.dir, dst_.name.c_str()));
                opts_->pfnProgress(moved.get() < 0 ? 0 : TERVFSFullDirSizeGet(tlibc::FdPath(moved.get()).c_str()), 0);
            }
            CopyMetadata(src_.dir, src_.name, dst_.dir, dst_.name, opts_, srcType_, dstType_, shareSub_);
            return 0;
        }
        if (err == 0) err = errno;
        if (err == EXDEV || err == EBUSY || err == ENOTEMPTY || err == EEXIST) return 1;
        errno = err;
        if (err == EACCES || err == EROFS || err == EPERM || err == ENOENT) {
            syslog(LOG_ERR, "%s:%d rename fail from(%s) to(%s) reason[(%d)%m]", TLIBC_SRC_FILE, __LINE__, Src(), Dst(),
                   err);
            TLIBC_ERR_SET(err == ENOENT ? TLIBC_ERR_FILE_NOT_FOUND : TLIBC_ERR_PERMISSION_DENIED);
        } else {
            syslog(LOG_ERR, "%s:%d rename [%s] to [%s] fail reason[(%d)%m]", TLIBC_SRC_FILE, __LINE__, Src(), Dst(),
                   err);
            TLIBC_ERR_SET(TLIBC_ERR_FAILED);
        }
        return -1;
    }

    // The source folder, as the walk above opened it or opened now beneath
    // its folder; never through a link.
    bool OpenSource()
    {
        if (opened_ >= 0) {
            srcFd_ = opened_;
        } else if (src_.dir < 0) {
            errno = src_.err;
            return false;
        } else {
            ownSrc_ = tlibc::OpenObjectAt(src_.dir, src_.name.c_str(), O_RDONLY | O_DIRECTORY);
            srcFd_ = ownSrc_;
            if (srcFd_ < 0) return false;
        }
        dir_.reset(ListFolder(srcFd_));
        return static_cast<bool>(dir_);
    }

    // Made beneath the destination's folder, or an existing folder there,
    // opened without following a link.
    int MakeDestination(mode_t mode)
    {
        if (dst_.dir < 0) {
            MkdirErrSet(Dst(), dst_.err);
            return -1;
        }
        if (mkdirat(dst_.dir, dst_.name.c_str(), mode) != 0) {
            if (errno != EEXIST) {
                MkdirErrSet(Dst(), errno);
                return -1;
            }
            existed_ = true;
        }
        dstFd_ = tlibc::OpenObjectAt(dst_.dir, dst_.name.c_str(), O_RDONLY | O_DIRECTORY);
        if (dstFd_ >= 0) return 0;
        const int err = errno;
        if (err == ELOOP || err == ENOTDIR || err == EINVAL) {
            TLIBC_ERR_SET(TLIBC_ERR_NOT_DIRECTORY);
        } else if (err == ENOENT) {
            TLIBC_ERR_SET(TLIBC_ERR_NOT_EXIST);
        } else if (err == EACCES) {
            TLIBC_ERR_SET(TLIBC_ERR_PERMISSION_DENIED);
        } else {
            syslog(LOG_ERR, "%s:%d failed to stat destination path = %s, reason=[(%d)%m]", TLIBC_SRC_FILE, __LINE__,
                   Dst(), err);
            TLIBC_ERR_SET(TLIBC_ERR_STAT_FAILED);
        }
        return -1;
    }

    // 0 copied, 1 passed over (not a file or folder, or unreadable), -1 failed.
    int Entry(const char *name)
    {
        CopyEntry childSrc, childDst;
        if (!src_.Child(name, childSrc, srcFd_) || !dst_.Child(name, childDst, dstFd_)) {
            TLIBC_ERR_SET(TLIBC_ERR_PATH_TOO_LONG);
            ReportError(childSrc.shown.c_str());
            return -1;
        }
        // The entry's type is that of what was opened: a name swapped
        // meanwhile changes nothing of what is read or made.
        struct stat st;
        tlibc::Fd child(tlibc::OpenObjectAt(srcFd_, name, O_RDONLY, &st));
        if (child.get() < 0) {
            const int err = errno;
            if (err == ELOOP || err == EINVAL) {
                syslog(LOG_INFO, "%s:%d passed over [%s]: no regular file or folder", TLIBC_SRC_FILE, __LINE__,
                       childSrc.shown.c_str());
                return 1;
            }
            if (err == EACCES) {
                // Unreadable: reported as the copy of it would be.
                TLIBC_ERR_SET(TLIBC_ERR_PERMISSION_DENIED);
                ReportError(childSrc.shown.c_str());
                return -1;
            }
            if (opts_ == nullptr || !opts_->blStopOnError) return 1;
            if (!SourceErrSet(err)) {
                syslog(LOG_ERR, "%s:%d failed to stat destination path = %s, reason=[(%d)%m]", TLIBC_SRC_FILE,
                       __LINE__, Dst(), err);
                TLIBC_ERR_SET(TLIBC_ERR_FAILED);
            }
            return -1;
        }
        if (S_ISREG(st.st_mode)) return CopyFileAt(childSrc, childDst, opts_, dstType_, shareSub_, child.get());
        return CopyDirAt(childSrc, childDst, opts_, srcType_, dstType_, shareSub_, child.get());
    }

    int FolderAttributes(const TERV_STAT &srcSt)
    {
        TERV_STAT now{};
        if (TLIBCFileFStat(srcFd_, kStatAll, &now) != 0) {
            const int err = errno;
            syslog(LOG_ERR, "%s:%d failed to stat source path = %s, reason=[(%d)%m]", TLIBC_SRC_FILE, __LINE__, Src(),
                   err);
            if (!SourceErrSet(err)) TLIBC_ERR_SET(TLIBC_ERR_STAT_FAILED);
            return -1;
        }
        CopySmbBitsSet(dstFd_, now.st_smb_attr, Dst(), LOG_ERR);
        if (opts_ != nullptr && opts_->blCopyAcl) CopyAclRun(srcFd_, dstFd_, Src(), Dst());
        CopyMetadata(src_.dir, src_.name, dst_.dir, dst_.name, opts_, srcType_, dstType_, shareSub_);
        if (dstType_ != kFsFat) CopyOwnerSet(dstFd_, opts_, now.st_uid, now.st_gid);
        CopyTimesSet(dstFd_, Dst(), srcSt);
        return 0;
    }

    // Beneath the folders held: the source's metadata folder, then the
    // source folder itself while its name still holds it.
    void RemoveSource()
    {
        tlibc::RemoveTreeAt(srcFd_, TERV_EA_DIR_NAME);
        if (src_.dir >= 0 && !CopyRemoveHeld(src_.dir, src_.name.c_str(), srcFd_, AT_REMOVEDIR) &&
            errno != ENOENT && errno != EBUSY) {
            syslog(LOG_ERR, "%s:%d failed to remove(%s), reason=[(%d)%m]", TLIBC_SRC_FILE, __LINE__, Src(), errno);
        }
    }

    CopyEntry src_;
    CopyEntry dst_;
    const TERV_COPY_OPTS *opts_;
    int srcType_;
    int dstType_;
    int shareSub_;
    int opened_;
    int srcFd_ = -1;  // the source folder (opened_ or ownSrc_)
    int ownSrc_ = -1;  // closed with the object, as dstFd_
    tlibc::Dir dir_;
    int dstFd_ = -1;
    bool existed_ = false;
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
                          int dstType, int blShareSub, int opened)
{
    return DirCopy(src, dst, pOpts, srcType, dstType, blShareSub, opened).Run();
}

int CopyDirWithFSType(const char *szSrc, const char *szDst, const TERV_COPY_OPTS *pOpts, int srcFsType,
                      int dstFsType, int blShareSub)
{
    if (szSrc == nullptr || szDst == nullptr) {
        TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER);
        return -1;
    }
    tlibc::Beneath srcAt, dstAt;
    return CopyDirAt(CopyEntryOf(szSrc, srcAt), CopyEntryOf(szDst, dstAt), pOpts, srcFsType, dstFsType, blShareSub);
}

namespace {

// The tree copy from the source held in `src` (or the folder `opened`),
// its file-system type and the destination's taken from the held folders,
// under a zero umask.
int TreeCopy(const CopyEntry &src, int opened, const CopyEntry &dst, const TERV_COPY_OPTS *pOpts)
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
    return CopyDirAt(src, dst, pOpts, srcType, dstType, ShareSubfolderFlag(src.shown.c_str()), opened);
}

}  // namespace

int terv_share::CopyDirectoryInto(const CopyEntry &src, int opened, const CopyEntry &dst, const TERV_COPY_OPTS *pOpts)
{
    return TreeCopy(src, opened, dst, pOpts);
}

int TERVCopyFileCopyDirectory(const char *szSrc, const char *szDst, const TERV_COPY_OPTS *pOpts)
{
    if (szSrc == nullptr || szDst == nullptr) {
        TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER);
        return -1;
    }
    tlibc::Beneath srcAt, dstAt;
    return TreeCopy(CopyEntryOf(szSrc, srcAt), -1, CopyEntryOf(szDst, dstAt), pOpts);
}
