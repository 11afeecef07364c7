// The single-file copy and move: data, owner, SMB bits, times, access
// control list and Mac metadata.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/vfs.h>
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
#include "tlibc_err.h"
#include "tlibc_file_util.h"
#include "tlibc_proc.h"
#include "tlibc_raii.h"

using namespace terv_share;

namespace {

constexpr int64_t kFatMaxFileSize = 4294967296LL;
constexpr int64_t kFreeSpaceCheckSize = 134217728LL;

void RenameErrSet(const char *src, const char *dst, int err)
{
    switch (err) {
    case EISDIR: TLIBC_ERR_SET(TLIBC_ERR_DEST_IS_DIR); break;
    case EACCES:
    case EROFS:
    case EPERM: TLIBC_ERR_SET(TLIBC_ERR_PERMISSION_DENIED); break;
    case ENOENT: TLIBC_ERR_SET(TLIBC_ERR_FILE_NOT_FOUND); break;
    case ENAMETOOLONG: TLIBC_ERR_SET(TLIBC_ERR_PATH_TOO_LONG); break;
    default:
        syslog(LOG_ERR, "%s:%d rename [%s] to [%s] fail (%d)%m", TLIBC_SRC_FILE, __LINE__, src, dst, err);
        TLIBC_ERR_SET(TLIBC_ERR_FAILED);
    }
}

void DstOpenErrSet(const char *dst, int err)
{
    switch (err) {
    case EISDIR: TLIBC_ERR_SET(TLIBC_ERR_DEST_IS_DIR); break;
    case EPERM:
    case EACCES: TLIBC_ERR_SET(TLIBC_ERR_PERMISSION_DENIED); break;
    case ENAMETOOLONG: TLIBC_ERR_SET(TLIBC_ERR_PATH_TOO_LONG); break;
    case EROFS: TLIBC_ERR_SET(TLIBC_ERR_READ_ONLY_FS); break;
    default:
        syslog(LOG_ERR, "%s:%d open dst: [%s] is not a regular file [(%d)%m]", TLIBC_SRC_FILE, __LINE__, dst, err);
        TLIBC_ERR_SET(TLIBC_ERR_FAILED);
    }
}

void RemovePartial(const char *dst)
{
    if (unlink(dst) != 0 && errno != ENOENT) {
        syslog(LOG_ERR, "%s:%d remove dst: [%s] error(%d)%m", TLIBC_SRC_FILE, __LINE__, dst, errno);
    }
}

bool Cancelled(const TERV_COPY_OPTS *pOpts)
{
    return pOpts != nullptr && pOpts->pfnCancel != nullptr && pOpts->pfnCancel() != 0;
}

enum class Step { kFailed, kSkipped, kDone };

class FileCopy {
public:
    FileCopy(const char *src, const char *dst, const TERV_COPY_OPTS *opts, int dstType, int blFindex)
        : src_(src), dst_(dst), opts_(opts), dstType_(dstType), findex_(blFindex)
    {
    }

    int Run()
    {
        Step step = Copy();
        if (step != Step::kFailed) return 0;
        if (opts_ != nullptr && opts_->pfnError != nullptr) opts_->pfnError(src_, TLIBCErrGet());
        return -1;
    }

private:
    int Conflict() const { return opts_ != nullptr ? opts_->conflictMode : TERV_COPY_CONFLICT_SKIP; }
    bool Moving() const { return opts_ != nullptr && opts_->blMove != 0; }

    Step Copy()
    {
        srcType_ = CopyFsTypeGet(src_);
        if (srcType_ < 0) return Step::kFailed;
        if (Moving()) {
            if (tlibc::ExistsNoFollow(dst_.c_str())) {
                if (Conflict() == TERV_COPY_CONFLICT_FAIL) {
                    TLIBC_ERR_SET(TLIBC_ERR_DEST_EXISTS);
                    return Step::kFailed;
                }
                if (Conflict() == TERV_COPY_CONFLICT_SKIP) return Step::kSkipped;
            }
            if (rename(src_, dst_.c_str()) == 0) return AfterRename();
            if (errno != EXDEV) {
                RenameErrSet(src_, dst_.c_str(), errno);
                return Step::kFailed;
            }
        }
        if (dstType_ == -1) {
            std::string parent = dst_.substr(0, dst_.rfind('/'));
            dstType_ = CopyFsTypeGet(parent.empty() ? "/" : parent.c_str());
            if (dstType_ < 0) return Step::kFailed;
        }
        if (dstType_ == kFsFat) {
            char fat[TERV_COPY_PATH_MAX];
            if (TERVCopyStrReplaceFatReservedChar(dst_.c_str(), fat, sizeof fat) != 0) {
                syslog(LOG_ERR, "%s:%d failed to replace FAT filename = %s, reason=[0x%04X]", TLIBC_SRC_FILE,
                       __LINE__, dst_.c_str(), TLIBCErrGet());
                TLIBC_ERR_SET(TLIBC_ERR_FAILED);
                return Step::kFailed;
            }
            dst_ = fat;
        }
        return CopyData();
    }

    Step AfterRename()
    {
        struct stat st;
        if (lstat(dst_.c_str(), &st) != 0) {
            syslog(LOG_ERR, "%s:%d failed to get size of [%s], reason=[(%d)%m]", TLIBC_SRC_FILE, __LINE__,
                   dst_.c_str(), errno);
            TLIBC_ERR_SET(TLIBC_ERR_STAT_FAILED);
            return Step::kFailed;
        }
        if (srcType_ != kFsFat && opts_ != nullptr && opts_->blKeepOwner == 0 && geteuid() == 0) {
            uid_t uid;
            gid_t gid;
            CopyDefaultOwner(opts_, uid, gid);
            // The moved object itself: a link is not followed.
            if (lchown(dst_.c_str(), uid, gid) != 0) {
                syslog(LOG_ERR, "%s:%d failed to chown destination to uid=%u, gid=%u, errno=%d/%m", TLIBC_SRC_FILE,
                       __LINE__, uid, gid, errno);
            }
        }
        if (opts_ != nullptr && opts_->pfnProgress != nullptr) opts_->pfnProgress(st.st_size, 0);
        Metadata();
        return Step::kDone;
    }

    Step OpenDestination(int &fd, mode_t mode)
    {
        // A final link is never followed, so a link that a share user put
        // where the copy goes fails like any other non-regular destination;
        // a FIFO there does not block.
        const int flags = O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK |
                          (Conflict() == TERV_COPY_CONFLICT_REPLACE ? O_TRUNC : O_EXCL);
        bool renamed = false;
        for (;;) {
            struct stat st;
            fd = TERVCopyOpenAndCheckIsRegular(dst_.c_str(), flags, mode, &st, nullptr);
            if (fd >= 0) return Step::kDone;
            const int err = errno;
            if (err != EEXIST) {
                DstOpenErrSet(dst_.c_str(), err);
                return Step::kFailed;
            }
            if (opts_ != nullptr && opts_->pfnConflictName != nullptr) {
                char name[TERV_COPY_PATH_MAX] = {};
                if (renamed || opts_->pfnConflictName(dst_.c_str(), name, sizeof name) != 0) {
                    TLIBC_ERR_SET(TLIBC_ERR_TARGET_EXISTS);
                    return Step::kFailed;
                }
                dst_ = name;
                renamed = true;
                continue;
            }
            if (Conflict() == TERV_COPY_CONFLICT_FAIL) {
                TLIBC_ERR_SET(TLIBC_ERR_DEST_EXISTS);
                return Step::kFailed;
            }
            return Step::kSkipped;
        }
    }

    Step CopyData()
    {
        struct stat srcSt;
        TERV_STAT srcEx{};
        tlibc::Fd in(TERVCopyOpenAndCheckIsRegular(src_, O_RDONLY, 0644, &srcSt, &srcEx));
        if (in.get() < 0) {
            if (errno == EACCES) {
                TLIBC_ERR_SET(TLIBC_ERR_PERMISSION_DENIED);
            } else {
                syslog(LOG_ERR, "%s:%d failed to check [%s] [(%d)%m]", TLIBC_SRC_FILE, __LINE__, src_, errno);
                TLIBC_ERR_SET(TLIBC_ERR_FAILED);
            }
            return Step::kFailed;
        }
        struct stat dstSt;
        if (stat(dst_.c_str(), &dstSt) == 0 && dstSt.st_dev == srcSt.st_dev && dstSt.st_ino == srcSt.st_ino) {
            return Step::kSkipped;
        }
        int outFd = -1;
        Step opened = OpenDestination(outFd, srcSt.st_mode & 07777);
        if (opened != Step::kDone) return opened;
        tlibc::Fd out(outFd);

        const int64_t size = srcEx.st_size;
        Step step = CheckRoom(out.get(), size);
        if (step == Step::kDone &&
            TERVCopyFileCopyFd(in.get(), out.get(), static_cast<uint64_t>(size),
                               opts_ != nullptr ? opts_->pfnProgress : nullptr,
                               opts_ != nullptr ? opts_->pfnCancel : nullptr) != 0) {
            // A cancelled copy is no error.
            step = Cancelled(opts_) ? Step::kSkipped : Step::kFailed;
        }
        if (step != Step::kDone) {
            out.Reset();
            RemovePartial(dst_.c_str());
            return step;
        }

        if (dstType_ != kFsFat) CopyOwnerSet(out.get(), opts_, srcEx.st_uid, srcEx.st_gid);
        CopySmbBitsSet(out.get(), srcEx.st_smb_attr, dst_.c_str(), LOG_DEBUG);
        CopyTimesSet(dst_.c_str(), srcEx);
        if (opts_ != nullptr && opts_->blCopyAcl) CopyAclRun(src_, dst_.c_str());
        out.Reset();
        in.Reset();
        Metadata();
        if (Moving() && !Cancelled(opts_) && unlink(src_) != 0) {
            syslog(LOG_ERR, "%s:%d remove src: [%s] error(%d)%m", TLIBC_SRC_FILE, __LINE__, src_, errno);
        }
        return Step::kDone;
    }

    // Before any data is written: the FAT size limit, and for large files
    // the free space of the destination.
    Step CheckRoom(int fd, int64_t size)
    {
        if (dstType_ == kFsFat && size >= kFatMaxFileSize) {
            TLIBC_ERR_SET(TLIBC_ERR_FILE_TOO_LARGE);
            return Step::kFailed;
        }
        if (size <= kFreeSpaceCheckSize) return Step::kDone;
        struct statfs sfs;
        if (fstatfs(fd, &sfs) != 0) {
            syslog(LOG_ERR, "%s:%d fstatfs failed. errno=%d/%m", TLIBC_SRC_FILE, __LINE__, errno);
            TLIBC_ERR_SET(TLIBC_ERR_SYSTEM_FAILED);
            return Step::kFailed;
        }
        if (static_cast<uint64_t>(size) > static_cast<uint64_t>(sfs.f_bavail) * sfs.f_bsize) {
            TLIBC_ERR_SET(TLIBC_ERR_NO_SPACE);
            return Step::kFailed;
        }
        return Step::kDone;
    }

    void Metadata()
    {
        TERVEACopy(src_, dst_.c_str(), Moving(), opts_ != nullptr ? opts_->dirMeta : 0, srcType_, dstType_, findex_,
                   opts_ == nullptr || opts_->mediaIndexMode != 1);
    }

    const char *src_;
    std::string dst_;
    const TERV_COPY_OPTS *opts_;
    int dstType_;
    int srcType_ = -1;
    int findex_;
};

}  // namespace

int CopyFileWithFSType(const char *szSrc, const char *szDst, const TERV_COPY_OPTS *pOpts, int dstFsType, int blFindex)
{
    if (szSrc == nullptr || szDst == nullptr) {
        TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER);
        return -1;
    }
    return FileCopy(szSrc, szDst, pOpts, dstFsType, blFindex).Run();
}

int TERVCopyFileCopy(const char *szSrc, const char *szDst, const TERV_COPY_OPTS *pOpts)
{
    const mode_t mask = umask(0);
    int rc = CopyFileWithFSType(szSrc, szDst, pOpts, -1, 1);
    umask(mask);
    if (rc != 0 || pOpts == nullptr) return rc;
    if (pOpts->blCleanArchiveBit) TERVBackupCleanFileArchiveBit(szSrc);
    if (pOpts->blEnforceInherit && TLIBCProcExec(TERV_ACL_TOOL, "-enforce-inherit", szDst, nullptr, nullptr) < 0) {
        syslog(LOG_ERR, "%s:%d Failed to enforce ACL inheritance into [%s]", TLIBC_SRC_FILE, __LINE__, szDst);
    }
    return 0;
}
