// The single-file copy and move: data, owner, SMB bits, times, access
// control list and Mac metadata, all through the descriptors of the two
// files, beneath the folders that hold them.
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
#include "tlibc_err.h"
#include "tlibc_path_beneath.h"
#include "tlibc_proc.h"
#include "tlibc_raii.h"

using namespace terv_share;

namespace {

// 4 GiB, itself already too large: CheckRoom refuses a size equal to it, so 4294967295 bytes is
// the largest file let through to FAT.
constexpr int64_t kFatMaxFileSize = 4294967296LL;
// 128 MiB. Up to and including this size no free space is looked up, and a full volume shows only
// when a write fails.
constexpr int64_t kFreeSpaceCheckSize = 134217728LL;

// Takes the error as an argument, since the caller may have it from a folder that could not be
// reached rather than from the last call. The default branch puts it back into errno so that %m
// prints the right text.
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
        errno = err;
        syslog(LOG_ERR, "%s:%d rename [%s] to [%s] fail (%d)%m", TLIBC_SRC_FILE, __LINE__, src, dst, err);
        TLIBC_ERR_SET(TLIBC_ERR_FAILED);
    }
}

// A destination that is a link, a FIFO, a device or a file with a second
// name (EMLINK) takes the last branch: logged, 0x8000.
void DstOpenErrSet(const char *dst, int err)
{
    switch (err) {
    case EISDIR: TLIBC_ERR_SET(TLIBC_ERR_DEST_IS_DIR); break;
    case EPERM:
    case EACCES: TLIBC_ERR_SET(TLIBC_ERR_PERMISSION_DENIED); break;
    case ENAMETOOLONG: TLIBC_ERR_SET(TLIBC_ERR_PATH_TOO_LONG); break;
    case EROFS: TLIBC_ERR_SET(TLIBC_ERR_READ_ONLY_FS); break;
    default:
        errno = err;
        syslog(LOG_ERR, "%s:%d open dst: [%s] is not a regular file [(%d)%m]", TLIBC_SRC_FILE, __LINE__, dst, err);
        TLIBC_ERR_SET(TLIBC_ERR_FAILED);
    }
}

bool Cancelled(const TERV_COPY_OPTS *pOpts)
{
    return pOpts != nullptr && pOpts->pfnCancel != nullptr && pOpts->pfnCancel() != 0;
}

// kSkipped is a success to the caller, as Run returns 0 for it; where a skip matters it is told
// through CopyLeft instead. Only kFailed carries an error code.
enum class Step { kFailed, kSkipped, kDone };

void Close(int &fd)
{
    if (fd >= 0) close(fd);
    fd = -1;
}

// One copy or move of one file, used once: Run does the work, then SourceKept and Finish may be
// asked while the descriptors are still open. It owns ownIn_ and out_, while opened_ stays the
// caller's to close. Copying the object is disabled because two of them would close the same
// descriptors, and left_ may refer to the object's own member.
class FileCopy {
public:
    FileCopy(const CopyEntry &src, const CopyEntry &dst, const TERV_COPY_OPTS *opts, int dstType, int blFindex,
             int opened, CopyLeft *left)
        : src_(src), dst_(dst), opts_(opts), dstType_(dstType), findex_(blFindex), opened_(opened),
          left_(left != nullptr ? *left : ownLeft_)
    {
    }
    ~FileCopy()
    {
        Close(ownIn_);
        Close(out_);
    }
    FileCopy(const FileCopy &) = delete;
    FileCopy &operator=(const FileCopy &) = delete;

    int Run()
    {
        Step step = Copy();
        // A skip has several causes, so the callback is asked once more to tell a cancelled copy
        // from a name already taken.
        if (step == Step::kSkipped && Cancelled(opts_)) left_.cancelled = true;
        if (step != Step::kFailed) return 0;
        // Large enough for the text with a code of eight hex digits: 28 characters and the final
        // zero.
        char why[32];
        snprintf(why, sizeof why, "its copy failed (0x%04X)", TLIBCErrGet());
        left_.Add(src_.shown, why);
        if (opts_ != nullptr && opts_->pfnError != nullptr) opts_->pfnError(src_.shown.c_str(), TLIBCErrGet());
        return -1;
    }

    // Whether the move left its source (which a single-file copy tells).
    bool SourceKept() const { return sourceKept_; }

    // What the public copy does after a success: through the files that
    // were copied, or the entries as they stand now, never followed.
    void Finish()
    {
        // opts_ is used here without a null check: callers must have options before they call
        // Finish. After a skipped copy there may be no open file, so the entry is opened by its
        // name for the length of this block.
        if (opts_->blCleanArchiveBit) {
            tlibc::Fd own(in_ < 0 && src_.dir >= 0 ? tlibc::OpenObjectAt(src_.dir, src_.name.c_str(), O_RDONLY) : -1);
            const int fd = in_ >= 0 ? in_ : own.get();
            if (fd < 0) {
                syslog(LOG_ERR, "%s:%d open() failed!! szFile=[%s], errno=[%d/%m]", TLIBC_SRC_FILE, __LINE__,
                       src_.shown.c_str(), errno);
            } else {
                TERVBackupCleanFileArchiveBit(tlibc::FdPath(fd).c_str());
            }
        }
        if (opts_->blEnforceInherit) {
            // Never into a file that has another name elsewhere.
            tlibc::Fd own(out_ < 0 && dst_.dir >= 0
                              ? tlibc::OpenObjectAt(dst_.dir, dst_.name.c_str(), O_RDONLY, nullptr, true)
                              : -1);
            const CopyInherited to(out_ >= 0 ? out_ : own.get());
            if ((out_ < 0 && own.get() < 0) ||
                TLIBCProcExec(TERV_ACL_TOOL, "-enforce-inherit", to.Path().c_str(), nullptr, nullptr) < 0) {
                syslog(LOG_ERR, "%s:%d Failed to enforce ACL inheritance into [%s]", TLIBC_SRC_FILE, __LINE__,
                       dst_.shown.c_str());
            }
        }
    }

private:
    // Without options an existing destination is left alone, and nothing is moved.
    int Conflict() const { return opts_ != nullptr ? opts_->conflictMode : TERV_COPY_CONFLICT_SKIP; }
    bool Moving() const { return opts_ != nullptr && opts_->blMove != 0; }

    Step Copy()
    {
        if (!SourceType()) return Step::kFailed;
        if (Moving()) {
            if (dst_.dir < 0) {
                RenameErrSet(src_.shown.c_str(), dst_.shown.c_str(), dst_.err);
                return Step::kFailed;
            }
            struct stat st;
            // Looked up before the rename, because renameat would replace an existing file without
            // a word. Under the replace mode that is what is wanted, so the code goes on.
            if (fstatat(dst_.dir, dst_.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
                if (Conflict() == TERV_COPY_CONFLICT_FAIL) {
                    TLIBC_ERR_SET(TLIBC_ERR_DEST_EXISTS);
                    return Step::kFailed;
                }
                if (Conflict() == TERV_COPY_CONFLICT_SKIP) return NameTaken();
            }
            // A name moves, whatever it holds: nothing is followed.
            if (renameat(src_.dir, src_.name.c_str(), dst_.dir, dst_.name.c_str()) == 0) return AfterRename();
            // EXDEV means the two names lie on different file systems, where a rename cannot work.
            // The move then becomes a copy below, followed by RemoveSource.
            if (errno != EXDEV) {
                RenameErrSet(src_.shown.c_str(), dst_.shown.c_str(), errno);
                return Step::kFailed;
            }
        }
        // -1 stands for a type not known yet. A caller that copies many files into one folder can
        // pass the type and save this lookup for each of them.
        if (dstType_ == -1) {
            if (dst_.dir < 0) {
                CopyFsTypeFail(dst_.ShownFolder().c_str(), dst_.err);
                return Step::kFailed;
            }
            dstType_ = CopyFsTypeOf(dst_.dir, dst_.ShownFolder().c_str());
            if (dstType_ < 0) return Step::kFailed;
        }
        if (dstType_ == kFsFat) {
            char fat[TERV_COPY_PATH_MAX];
            if (TERVCopyStrReplaceFatReservedChar(dst_.shown.c_str(), fat, sizeof fat) != 0) {
                syslog(LOG_ERR, "%s:%d failed to replace FAT filename = %s, reason=[0x%04X]", TLIBC_SRC_FILE,
                       __LINE__, dst_.shown.c_str(), TLIBCErrGet());
                TLIBC_ERR_SET(TLIBC_ERR_FAILED);
                return Step::kFailed;
            }
            // Both forms of the name must change together: shown goes into logs and callbacks,
            // name is what gets opened. Without a slash rfind gives npos, and npos + 1 wraps to 0,
            // so the whole string becomes the name.
            dst_.shown = fat;
            dst_.name = dst_.shown.substr(dst_.shown.rfind('/') + 1);
        }
        return CopyData();
    }

    // The source's file system, from the entry itself (a link is not
    // followed).
    bool SourceType()
    {
        if (opened_ >= 0) {
            srcType_ = CopyFsTypeOf(opened_, src_.shown.c_str());
            return srcType_ >= 0;
        }
        srcType_ = CopyFsTypeOfEntry(src_);
        return srcType_ >= 0;
    }

    // Finishes a move made by renaming alone. The file has its data already, so only the owner,
    // the progress call and the metadata are left. Once the rename is done, a failed chown is
    // logged and lost metadata is noted in left_, but neither fails the move.
    Step AfterRename()
    {
        struct stat st;
        if (fstatat(dst_.dir, dst_.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            syslog(LOG_ERR, "%s:%d failed to get size of [%s], reason=[(%d)%m]", TLIBC_SRC_FILE, __LINE__,
                   dst_.shown.c_str(), errno);
            TLIBC_ERR_SET(TLIBC_ERR_STAT_FAILED);
            return Step::kFailed;
        }
        // The moved object itself, opened again: a link, a FIFO or a file
        // with another name elsewhere gets no owner.
        tlibc::Fd moved(tlibc::OpenObjectAt(dst_.dir, dst_.name.c_str(), O_RDONLY, nullptr, true));
        // Only root may give a file away, and a file from FAT brings no owner of its own to
        // replace. With blKeepOwner set the rename has kept the owner already.
        if (srcType_ != kFsFat && opts_ != nullptr && opts_->blKeepOwner == 0 && geteuid() == 0) {
            uid_t uid;
            gid_t gid;
            CopyDefaultOwner(opts_, uid, gid);
            if (moved.get() < 0 || fchown(moved.get(), uid, gid) != 0) {
                syslog(LOG_ERR, "%s:%d failed to chown destination to uid=%u, gid=%u, errno=%d/%m", TLIBC_SRC_FILE,
                       __LINE__, uid, gid, errno);
            }
        }
        if (opts_ != nullptr && opts_->pfnProgress != nullptr) opts_->pfnProgress(st.st_size, 0);
        if (!Metadata()) left_.Add(dst_.shown, "its metadata was not carried");
        // Handed over to out_ so that Finish works on this very file; the destructor closes it.
        out_ = moved.Release();
        return Step::kDone;
    }

    // A free name from the callback: in the folder held when it names the
    // same folder, else beneath the folder it names.
    void TakeConflictName(const char *name)
    {
        const std::string path = name;
        const size_t slash = path.rfind('/');
        // The folder must match in full: with "/v/a" held, "/v/a/x1" stays in it, while "/v/ab/x1"
        // has its slash at 5, compares "/v/ab" with "/v/a" and takes the other branch.
        if (slash != std::string::npos && path.compare(0, slash, dst_.ShownFolder()) == 0 &&
            dst_.ShownFolder().size() == slash) {
            dst_.shown = path;
            dst_.name = path.substr(slash + 1);
        } else {
            // The folder is kept in a member, not a local, because dst_ is used long after this
            // method returns: for the open, the metadata, and the removal of a broken copy.
            dst_ = CopyEntryOf(name, renamedAt_);
        }
    }

    Step OpenDestination(mode_t mode)
    {
        // Never through a link, never waiting on a FIFO, and a file with a
        // second name is not written: a replace truncates only after the
        // checks.
        const int flags = O_WRONLY | O_CREAT | (Conflict() == TERV_COPY_CONFLICT_REPLACE ? O_TRUNC : O_EXCL);
        // The callback gets one chance. If the name it gave is taken as well, the second round
        // fails with TLIBC_ERR_TARGET_EXISTS, so a callback that repeats itself cannot loop
        // forever.
        bool renamed = false;
        for (;;) {
            struct stat st;
            out_ = dst_.dir < 0 ? -1
                                : CopyOpenRegularAt(dst_.dir, dst_.name.c_str(), flags, mode, &st, nullptr,
                                                    dst_.shown.c_str());
            if (out_ >= 0) return Step::kDone;
            // A folder that was never reached has its reason in dst_.err; errno would belong to
            // some other call. This can also happen in the second round, when the callback named a
            // folder that cannot be reached.
            const int err = dst_.dir < 0 ? dst_.err : errno;
            if (err != EEXIST) {
                DstOpenErrSet(dst_.shown.c_str(), err);
                return Step::kFailed;
            }
            if (opts_ != nullptr && opts_->pfnConflictName != nullptr) {
                char name[TERV_COPY_PATH_MAX] = {};
                if (renamed || opts_->pfnConflictName(dst_.shown.c_str(), name, sizeof name) != 0) {
                    TLIBC_ERR_SET(TLIBC_ERR_TARGET_EXISTS);
                    return Step::kFailed;
                }
                TakeConflictName(name);
                renamed = true;
                continue;
            }
            if (Conflict() == TERV_COPY_CONFLICT_FAIL) {
                TLIBC_ERR_SET(TLIBC_ERR_DEST_EXISTS);
                return Step::kFailed;
            }
            return NameTaken();
        }
    }

    // The destination has the name already: the entry stays uncopied.
    Step NameTaken()
    {
        left_.Add(src_.shown, "the destination has its name already");
        return Step::kSkipped;
    }

    bool OpenSource(struct stat &srcSt, TERV_STAT &srcEx)
    {
        // A descriptor from the caller is only borrowed: it goes into in_ but not into ownIn_, so
        // the destructor leaves it open.
        if (opened_ >= 0) {
            in_ = opened_;
            if (fstat(in_, &srcSt) == 0 && TLIBCFileFStat(in_, 1 | 2 | 8, &srcEx) == 0 && S_ISREG(srcEx.st_mode)) {
                return true;
            }
            // A file that is not regular fails the test above without any call setting errno.
            // EINVAL gives the log a reason; this relies on CopyData clearing errno first.
            if (errno == 0) errno = EINVAL;
            return false;
        }
        ownIn_ = CopyOpenRegularAt(src_.dir, src_.name.c_str(), O_RDONLY, 0644, &srcSt, &srcEx, src_.shown.c_str());
        in_ = ownIn_;
        return in_ >= 0;
    }

    Step CopyData()
    {
        struct stat srcSt;
        TERV_STAT srcEx{};
        errno = 0;
        if (!OpenSource(srcSt, srcEx)) {
            if (errno == EACCES) {
                TLIBC_ERR_SET(TLIBC_ERR_PERMISSION_DENIED);
            } else {
                syslog(LOG_ERR, "%s:%d failed to check [%s] [(%d)%m]", TLIBC_SRC_FILE, __LINE__, src_.shown.c_str(),
                       errno);
                TLIBC_ERR_SET(TLIBC_ERR_FAILED);
            }
            return Step::kFailed;
        }
        struct stat dstSt;
        // Must come before OpenDestination: if both names lead to the same inode, by one path or
        // by a hard link, O_TRUNC would empty the source before a byte was read. Nothing is copied
        // and nothing is added to left_.
        if (dst_.dir >= 0 && fstatat(dst_.dir, dst_.name.c_str(), &dstSt, AT_SYMLINK_NOFOLLOW) == 0 &&
            dstSt.st_dev == srcSt.st_dev && dstSt.st_ino == srcSt.st_ino) {
            return Step::kSkipped;
        }
        Step opened = OpenDestination(srcSt.st_mode & 07777);
        if (opened != Step::kDone) return opened;

        const int64_t size = srcEx.st_size;
        // Checked after the open because fstatfs needs a descriptor on the destination. If there
        // is no room, the new file is removed below like any broken copy.
        Step step = CheckRoom(out_, size);
        // The cancel callback is asked again after a failure, so once it has answered nonzero it
        // has to keep doing so; otherwise the cancelled copy is reported as failed.
        if (step == Step::kDone &&
            TERVCopyFileCopyFd(in_, out_, static_cast<uint64_t>(size),
                               opts_ != nullptr ? opts_->pfnProgress : nullptr,
                               opts_ != nullptr ? opts_->pfnCancel : nullptr) != 0) {
            // A cancelled copy is no error.
            step = Cancelled(opts_) ? Step::kSkipped : Step::kFailed;
        }
        if (step != Step::kDone) {
            // Only the file this copy wrote, if its name still holds it.
            if (!CopyRemoveHeld(dst_.dir, dst_.name.c_str(), out_, 0) && errno != ENOENT) {
                syslog(LOG_ERR, "%s:%d remove dst: [%s] error(%d)%m", TLIBC_SRC_FILE, __LINE__, dst_.shown.c_str(),
                       errno);
            }
            // Closed only after the removal, which needs the descriptor to tell whether the name
            // still holds this file.
            Close(out_);
            return step;
        }

        // FAT stores no owner. The times are set after the data, since each write would move the
        // modification time again.
        if (dstType_ != kFsFat) CopyOwnerSet(out_, opts_, srcEx.st_uid, srcEx.st_gid);
        CopySmbBitsSet(out_, srcEx.st_smb_attr, dst_.shown.c_str(), LOG_DEBUG);
        CopyTimesSet(out_, dst_.shown.c_str(), srcEx);
        if (opts_ != nullptr && opts_->blCopyAcl) CopyAclRun(in_, out_, src_.shown.c_str(), dst_.shown.c_str());
        const bool carried = Metadata();
        // Lost metadata does not fail the copy, but passed on as carried it keeps a move from
        // removing its source.
        if (!carried) left_.Add(src_.shown, "its metadata was not carried");
        if (Moving() && !Cancelled(opts_)) RemoveSource(srcSt, carried);
        return Step::kDone;
    }

    // The source goes only once its copy is whole and durable, while it is
    // as it was when the copy began and its name still holds it.
    void RemoveSource(const struct stat &was, bool carried)
    {
        // Assumed kept until the removal has worked, so each early return below leaves it true and
        // TERVCopyFileCopy can report it.
        sourceKept_ = true;
        if (!carried) return;
        struct stat now;
        // ctime is compared too because a writer can set mtime back, but not ctime. The access
        // time is left out, as the copy's own reading may change it.
        if (fstat(in_, &now) != 0 || now.st_size != was.st_size || now.st_mtim.tv_sec != was.st_mtim.tv_sec ||
            now.st_mtim.tv_nsec != was.st_mtim.tv_nsec || now.st_ctim.tv_sec != was.st_ctim.tv_sec ||
            now.st_ctim.tv_nsec != was.st_ctim.tv_nsec) {
            left_.Add(src_.shown, "it changed during its move");
            return;
        }
        // fsync on the file covers its data but not its name in the folder, hence the second step
        // on the destination's folder. Without both, a power cut after the removal could lose the
        // file in both places.
        if (fsync(out_) != 0 || !left_.Durable(dst_.dir)) {
            syslog(LOG_ERR, "%s:%d fsync dst: [%s] error(%d)%m", TLIBC_SRC_FILE, __LINE__, dst_.shown.c_str(), errno);
            left_.Add(src_.shown, "its copy could not be made durable");
            return;
        }
        if (!CopyRemoveHeld(src_.dir, src_.name.c_str(), in_, 0)) {
            syslog(LOG_ERR, "%s:%d remove src: [%s] error(%d)%m", TLIBC_SRC_FILE, __LINE__, src_.shown.c_str(),
                   errno);
            // With ENOENT the name is gone already and there is nothing left behind to list.
            if (errno != ENOENT) left_.Add(src_.shown, "its name holds another file by now");
            return;
        }
        sourceKept_ = false;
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
        // f_bavail leaves out the blocks reserved for root. Both factors are widened so that the
        // product does not overflow 32 bits. With 50000 blocks of 4096 bytes, 204800000 bytes
        // still fit and one more is refused.
        if (static_cast<uint64_t>(size) > static_cast<uint64_t>(sfs.f_bavail) * sfs.f_bsize) {
            TLIBC_ERR_SET(TLIBC_ERR_NO_SPACE);
            return Step::kFailed;
        }
        return Step::kDone;
    }

    bool Metadata() { return CopyMetadata(src_.dir, src_.name, dst_.dir, dst_.name, opts_, srcType_, dstType_, findex_); }

    CopyEntry src_;
    CopyEntry dst_;
    const TERV_COPY_OPTS *opts_;
    int dstType_;
    int srcType_ = -1;
    int findex_;
    int opened_;
    int in_ = -1;              // the source read from (opened_ or ownIn_)
    int ownIn_ = -1;           // closed with the object, as out_
    int out_ = -1;             // the destination written, or moved there
    tlibc::Beneath renamedAt_;  // the folder of a free name elsewhere
    CopyLeft ownLeft_;
    // Bound to the caller's list or to ownLeft_, so the code can add to it without a null check.
    // Declared after ownLeft_, which is therefore constructed first.
    CopyLeft &left_;
    bool sourceKept_ = false;
};

}  // namespace

// For callers that hold the folders already. The temporary object closes what it opened before
// this returns; opened is still the caller's. Finish is not run, and a source left in place shows
// only in left.
int terv_share::CopyFileAt(const CopyEntry &src, const CopyEntry &dst, const TERV_COPY_OPTS *pOpts, int dstType,
                           int blFindex, int opened, CopyLeft *left)
{
    return FileCopy(src, dst, pOpts, dstType, blFindex, opened, left).Run();
}

// Runs under the caller's umask, unlike TERVCopyFileCopy, so a source mode of 0666 under umask 022
// creates a file with 0644.
int CopyFileWithFSType(const char *szSrc, const char *szDst, const TERV_COPY_OPTS *pOpts, int dstFsType, int blFindex)
{
    if (szSrc == nullptr || szDst == nullptr) {
        TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER);
        return -1;
    }
    tlibc::Beneath srcAt, dstAt;
    return CopyFileAt(CopyEntryOf(szSrc, srcAt), CopyEntryOf(szDst, dstAt), pOpts, dstFsType, blFindex);
}

int TERVCopyFileCopy(const char *szSrc, const char *szDst, const TERV_COPY_OPTS *pOpts)
{
    if (szSrc == nullptr || szDst == nullptr) {
        TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER);
        return -1;
    }
    tlibc::Beneath srcAt, dstAt;
    // A named object instead of CopyFileAt, because Finish and SourceKept are needed after Run.
    // srcAt and dstAt are declared before it and so outlive it.
    FileCopy copy(CopyEntryOf(szSrc, srcAt), CopyEntryOf(szDst, dstAt), pOpts, -1, 1, -1, nullptr);
    int rc;
    {
        // With a umask of 0 the new file gets exactly the mode bits of its source. The umask
        // belongs to the whole process, so the scope ends before Finish starts the ACL tool.
        tlibc::UmaskScope mask(0);
        rc = copy.Run();
    }
    if (rc == 0 && pOpts != nullptr) copy.Finish();
    if (rc == 0 && copy.SourceKept()) {
        // A move that copied and could not remove its source.
        TLIBC_ERR_SET(TLIBC_ERR_COPY_FAILED);
        return -1;
    }
    return rc;
}
