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

class DirCopy {
public:
    DirCopy(const char *src, const char *dst, const TERV_COPY_OPTS *opts, int srcType, int dstType, int shareSub)
        : src_(src), dst_(dst), opts_(opts), srcType_(srcType), dstType_(dstType), shareSub_(shareSub)
    {
    }

    int Run()
    {
        if (Moving()) {
            int renamed = RenameWhole();
            if (renamed != 1) return renamed;
        }
        tlibc::Dir dir(opendir(src_));
        if (!dir) {
            const int err = errno;
            if (!SourceErrSet(err)) {
                syslog(LOG_ERR, "%s:%d failed to opendir: source dir name = %s, reason=[(%d)%m]", TLIBC_SRC_FILE,
                       __LINE__, src_, err);
                TLIBC_ERR_SET(TLIBC_ERR_FAILED);
            }
            ReportError(src_);
            return -1;
        }
        if (dstType_ == kFsFat) {
            char fat[TERV_COPY_PATH_MAX];
            if (TERVCopyStrReplaceFatReservedChar(dst_.c_str(), fat, sizeof fat) != 0) {
                syslog(LOG_ERR, "%s:%d failed to replace FAT filename=[%s], reason=[0x%04X]", TLIBC_SRC_FILE,
                       __LINE__, dst_.c_str(), TLIBCErrGet());
                TLIBC_ERR_SET(TLIBC_ERR_FAILED);
                return -1;
            }
            dst_ = fat;
        }
        TERV_STAT srcSt{};
        if (TLIBCFileStat(src_, kStatAll, &srcSt) != 0) {
            const int err = errno;
            syslog(LOG_ERR, "%s:%d TLIBCFileStat: (%s), %s, terverr=%x.", TLIBC_SRC_FILE, __LINE__, src_,
                   strerror(err), TLIBCErrGet());
            if (!SourceErrSet(err)) TLIBC_ERR_SET(TLIBC_ERR_STAT_FAILED);
            return -1;
        }
        if (MakeDestination(srcSt.st_mode & 07777) != 0) {
            ReportError(dst_.c_str());
            return -1;
        }

        bool allMoved = true;
        while (const dirent *e = readdir(dir.get())) {
            if (LeftOut(e->d_name)) continue;
            if (Cancelled()) return 0;
            int rc = Entry(e);
            if (rc == 0) {
                if (opts_ != nullptr && opts_->blCleanArchiveBit && TERVBackupCleanDirArchiveBit(src_) != 0) {
                    syslog(LOG_ERR, "%s:%d TERVBackupCleanDirArchiveBit() failed!! szDir=[%s], terverr=[0x%04X]",
                           TLIBC_SRC_FILE, __LINE__, src_, TLIBCErrGet());
                }
                continue;
            }
            allMoved = false;
            if (rc < 0 && opts_ != nullptr && opts_->blStopOnError) return -1;
        }
        if (FolderAttributes(dir.get(), srcSt) != 0) return -1;
        if (Moving() && allMoved && (!existed_ || opts_->conflictMode == TERV_COPY_CONFLICT_REPLACE) &&
            OnlyMetadataLeft(dir.get())) {
            RemoveSource();
        }
        return 0;
    }

private:
    bool Moving() const { return opts_ != nullptr && opts_->blMove != 0; }
    bool Cancelled() const { return opts_ != nullptr && opts_->pfnCancel != nullptr && opts_->pfnCancel() != 0; }
    int MediaIndex() const { return opts_ == nullptr || opts_->mediaIndexMode != 1; }
    int DirMeta() const { return opts_ != nullptr ? opts_->dirMeta : 0; }

    void ReportError(const char *path) const
    {
        if (opts_ != nullptr && opts_->pfnError != nullptr) opts_->pfnError(path, TLIBCErrGet());
    }

    // 0 moved whole, 1 go on with the copy, -1 failed.
    int RenameWhole()
    {
        if (rename(src_, dst_.c_str()) == 0) {
            struct stat st;
            if (lstat(dst_.c_str(), &st) != 0) {
                syslog(LOG_ERR, "%s:%d failed to get size of [%s], reason=[(%d)%m]", TLIBC_SRC_FILE, __LINE__,
                       dst_.c_str(), errno);
                TLIBC_ERR_SET(TLIBC_ERR_STAT_FAILED);
                return -1;
            }
            if (opts_->pfnProgress != nullptr) opts_->pfnProgress(TERVFSFullDirSizeGet(dst_.c_str()), 0);
            TERVEACopy(src_, dst_.c_str(), 1, DirMeta(), srcType_, dstType_, shareSub_, MediaIndex());
            return 0;
        }
        const int err = errno;
        if (err == EXDEV || err == EBUSY || err == ENOTEMPTY || err == EEXIST) return 1;
        if (err == EACCES || err == EROFS || err == EPERM || err == ENOENT) {
            syslog(LOG_ERR, "%s:%d rename fail from(%s) to(%s) reason[(%d)%m]", TLIBC_SRC_FILE, __LINE__, src_,
                   dst_.c_str(), err);
            TLIBC_ERR_SET(err == ENOENT ? TLIBC_ERR_FILE_NOT_FOUND : TLIBC_ERR_PERMISSION_DENIED);
        } else {
            syslog(LOG_ERR, "%s:%d rename [%s] to [%s] fail reason[(%d)%m]", TLIBC_SRC_FILE, __LINE__, src_,
                   dst_.c_str(), err);
            TLIBC_ERR_SET(TLIBC_ERR_FAILED);
        }
        return -1;
    }

    int MakeDestination(mode_t mode)
    {
        if (mkdir(dst_.c_str(), mode) == 0) return 0;
        if (errno != EEXIST) {
            MkdirErrSet(dst_.c_str(), errno);
            return -1;
        }
        // What is there is examined itself: a link to a folder is not one.
        struct stat st;
        if (lstat(dst_.c_str(), &st) != 0) {
            const int err = errno;
            if (err == ENOENT) {
                TLIBC_ERR_SET(TLIBC_ERR_NOT_EXIST);
            } else if (err == EACCES) {
                TLIBC_ERR_SET(TLIBC_ERR_PERMISSION_DENIED);
            } else {
                syslog(LOG_ERR, "%s:%d failed to stat destination path = %s, reason=[(%d)%m]", TLIBC_SRC_FILE,
                       __LINE__, dst_.c_str(), err);
                TLIBC_ERR_SET(TLIBC_ERR_STAT_FAILED);
            }
            return -1;
        }
        if (!S_ISDIR(st.st_mode)) {
            TLIBC_ERR_SET(TLIBC_ERR_NOT_DIRECTORY);
            return -1;
        }
        existed_ = true;
        return 0;
    }

    // 0 copied, 1 passed over (not a file or folder, or unreadable), -1 failed.
    int Entry(const dirent *e)
    {
        char childSrc[TERV_COPY_PATH_MAX], childDst[TERV_COPY_PATH_MAX];
        int n1 = snprintf(childSrc, sizeof childSrc, "%s/%s", src_, e->d_name);
        int n2 = snprintf(childDst, sizeof childDst, "%s/%s", dst_.c_str(), e->d_name);
        if (n1 < 0 || n1 >= static_cast<int>(sizeof childSrc) || n2 < 0 || n2 >= static_cast<int>(sizeof childDst)) {
            TLIBC_ERR_SET(TLIBC_ERR_PATH_TOO_LONG);
            ReportError(childSrc);
            return -1;
        }
        unsigned char type = e->d_type;
        if (srcType_ == 0 || type == DT_UNKNOWN) {
            struct stat st;
            if (lstat(childSrc, &st) != 0) {
                if (opts_ == nullptr || !opts_->blStopOnError) return 1;
                const int err = errno;
                if (!SourceErrSet(err)) {
                    syslog(LOG_ERR, "%s:%d failed to stat destination path = %s, reason=[(%d)%m]", TLIBC_SRC_FILE,
                           __LINE__, dst_.c_str(), err);
                    TLIBC_ERR_SET(TLIBC_ERR_FAILED);
                }
                return -1;
            }
            type = S_ISREG(st.st_mode) ? DT_REG : S_ISDIR(st.st_mode) ? DT_DIR : DT_LNK;
        }
        if (type == DT_REG) return CopyFileWithFSType(childSrc, childDst, opts_, dstType_, shareSub_);
        if (type == DT_DIR) return CopyDirWithFSType(childSrc, childDst, opts_, srcType_, dstType_, shareSub_);
        return 1;
    }

    int FolderAttributes(DIR *dir, const TERV_STAT &srcSt)
    {
        TERV_STAT now{};
        if (TLIBCFileFStat(dirfd(dir), kStatAll, &now) != 0) {
            const int err = errno;
            syslog(LOG_ERR, "%s:%d failed to stat source path = %s, reason=[(%d)%m]", TLIBC_SRC_FILE, __LINE__, src_,
                   err);
            if (!SourceErrSet(err)) TLIBC_ERR_SET(TLIBC_ERR_STAT_FAILED);
            return -1;
        }
        tlibc::Fd out(open(dst_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (out.get() < 0) {
            const int err = errno;
            if (err == EACCES) {
                TLIBC_ERR_SET(TLIBC_ERR_PERMISSION_DENIED);
            } else if (err == ENOENT) {
                TLIBC_ERR_SET(TLIBC_ERR_NOT_EXIST);
            } else {
                syslog(LOG_ERR, "%s:%d failed to open dest path = %s, reason=[(%d)%m]", TLIBC_SRC_FILE, __LINE__,
                       dst_.c_str(), err);
                TLIBC_ERR_SET(TLIBC_ERR_FAILED);
            }
            return -1;
        }
        CopySmbBitsSet(out.get(), now.st_smb_attr, dst_.c_str(), LOG_ERR);
        if (opts_ != nullptr && opts_->blCopyAcl) CopyAclRun(src_, dst_.c_str());
        TERVEACopy(src_, dst_.c_str(), Moving(), DirMeta(), srcType_, dstType_, shareSub_, MediaIndex());
        if (dstType_ != kFsFat) CopyOwnerSet(out.get(), opts_, now.st_uid, now.st_gid);
        CopyTimesSet(dst_.c_str(), srcSt);
        return 0;
    }

    void RemoveSource()
    {
        char eaDir[TERV_COPY_PATH_MAX];
        int n = snprintf(eaDir, sizeof eaDir, "%s/%s", src_, TERV_EA_DIR_NAME);
        if (n > 0 && n < static_cast<int>(sizeof eaDir)) CopyRemoveTree(eaDir);
        if (rmdir(src_) != 0 && errno != ENOENT && errno != EBUSY) {
            syslog(LOG_ERR, "%s:%d failed to remove(%s), reason=[(%d)%m]", TLIBC_SRC_FILE, __LINE__, src_, errno);
        }
    }

    const char *src_;
    std::string dst_;
    const TERV_COPY_OPTS *opts_;
    int srcType_;
    int dstType_;
    int shareSub_;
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

int CopyDirWithFSType(const char *szSrc, const char *szDst, const TERV_COPY_OPTS *pOpts, int srcFsType,
                      int dstFsType, int blShareSub)
{
    if (szSrc == nullptr || szDst == nullptr) {
        TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER);
        return -1;
    }
    return DirCopy(szSrc, szDst, pOpts, srcFsType, dstFsType, blShareSub).Run();
}

int TERVCopyFileCopyDirectory(const char *szSrc, const char *szDst, const TERV_COPY_OPTS *pOpts)
{
    if (szSrc == nullptr || szDst == nullptr) {
        TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER);
        return -1;
    }
    const int srcType = CopyFsTypeGet(szSrc);
    if (srcType < 0) return -1;
    std::string parent = szDst;
    parent.resize(parent.rfind('/') == std::string::npos ? 0 : parent.rfind('/'));
    const int dstType = CopyFsTypeGet(parent.empty() ? "/" : parent.c_str());
    if (dstType < 0) return -1;
    const mode_t mask = umask(0);
    int rc = CopyDirWithFSType(szSrc, szDst, pOpts, srcType, dstType, ShareSubfolderFlag(szSrc));
    umask(mask);
    return rc;
}
