// A share folder copied to another volume: complete in "<parent>/@tmp"
// before it replaces the destination. Users may write the top of a USB
// volume and the folders on the way: the destination's parent and the
// source's are reached beneath their volumes without following a link and
// held, and the stage, the removal of the old destination, the rename into
// place and the removal of the source all go through those descriptors.
#include <fcntl.h>
#include <sys/stat.h>
#include <syslog.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "share_move_internal.h"
#include "terv_copy.h"
#include "terv_fs_info.h"
#include "terv_service_folder.h"
#include "terv_share_move.h"
#include "tlibc_err.h"
#include "tlibc_raii.h"

using namespace terv_share;

namespace {

void BadParameters()
{
    TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER);
    syslog(LOG_ERR, "%s:%d Parameters error.", TLIBC_SRC_FILE, __LINE__);
}

bool ArgsOk(const char *src, const char *dst)
{
    if (src != nullptr && dst != nullptr && src[0] != '\0' && dst[0] != '\0') return true;
    BadParameters();
    return false;
}

void CopyFailed(const char *src, const char *dst)
{
    syslog(LOG_ERR, "%s:%d Failed to Copy share's data to @tmp: oldpath = %s , newpath = %s, errno=0x%X\n",
           TLIBC_SRC_FILE, __LINE__, src, dst, TLIBCErrGet());
}

void Refused(const char *path)
{
    syslog(LOG_ERR, "%s:%d Refused the destination %s: %m", TLIBC_SRC_FILE, __LINE__, path);
    TLIBC_ERR_SET(TLIBC_ERR_OPEN_FAILED);
}

// The folder of the services' databases on the way: another user's, or one
// others may write, would let him change the copy once it is in place.
bool DatabaseLevelOk(int fd, const char *name, const struct stat &st)
{
    if (strcmp(name, terv_service::kDatabaseFolder) != 0 || terv_service::DatabaseFolderIsClosed(st) ||
        TERVFSKeepsModes(tlibc::FdPath(fd).c_str()) == 0) {
        return true;
    }
    syslog(LOG_ERR, "%s:%d %s (uid %u, mode 0%o) is open to other users", TLIBC_SRC_FILE, __LINE__, name,
           static_cast<unsigned>(st.st_uid), static_cast<unsigned>(st.st_mode & 07777));
    return false;
}

// The copy replaces the folder at the destination's name (a link or anything
// else there is none to replace). 0 or -1.
int PutInPlace(const ShareStage &stage, int boxFd, const char *szDst, const tlibc::Beneath &dst)
{
    if (!ArgsOk(stage.Copy().c_str(), szDst)) return -1;
    // A destination that could not be removed would take the copy inside.
    struct stat st;
    if (!RemoveDirAt(dst.dir, dst.name.c_str(), szDst) ||
        fstatat(dst.dir, dst.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 || errno != ENOENT) {
        syslog(LOG_ERR, "%s:%d Failed to clean share at path : %s, terverr=[0x%04X]", TLIBC_SRC_FILE, __LINE__, szDst,
               TLIBCErrGet());
        TLIBC_ERR_SET(TLIBC_ERR_REMOVE_FAILED);
        return -1;
    }
    // From the box, held since the copy was made, into the parent held since
    // the start ("@tmp" lies in it, on its file system).
    tlibc::Fd moved(ShareStageMoveOut(boxFd, stage, dst.dir, dst.name.c_str(), szDst));
    if (moved.get() < 0) return -1;
    fchmod(moved.get(), 0777);
    return StageDurable(moved.get(), szDst) ? 0 : -1;
}

}  // namespace

int terv_share::CopyDirToExternalAt(const char *szSrc, const tlibc::Beneath *src, const char *szDst,
                                    const tlibc::Beneath &dst, int blKeepSrc, const TERV_COPY_OPTS *pOpts, int held)
{
    if (!ArgsOk(szSrc, szDst)) return -1;
    struct stat st;
    if (fstatat(dst.dir, dst.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISDIR(st.st_mode)) {
        errno = S_ISLNK(st.st_mode) ? ELOOP : ENOTDIR;
        Refused(szDst);
        CopyFailed(szSrc, szDst);
        return -1;
    }
    // The source is opened once: the copy reads that folder, and only that
    // folder goes, never what took its name (or its folder's) meanwhile.
    tlibc::Beneath own;
    CopyEntry from;
    if (src != nullptr) {
        from.dir = src->dir;
        from.name = src->name;
        from.shown = szSrc;
    } else {
        from = CopyEntryOf(szSrc, own);
    }
    tlibc::Fd opened(held >= 0 ? fcntl(held, F_DUPFD_CLOEXEC, 0) : CopyFolderOpen(from));
    const bool removable = !blKeepSrc && src != nullptr && opened.get() >= 0;

    const std::string dstText = szDst;
    const size_t slash = dstText.rfind('/');
    ShareStage stage;
    stage.dir = (slash == std::string::npos ? std::string(".") : dstText.substr(0, slash)) + "/" + kStageDir;
    stage.dirParent = dst.dir;
    stage.name = dst.name;
    StageFds fds;
    if (ShareStageCopy(from, opened.get(), stage, pOpts, &fds) != 0) {
        CopyFailed(szSrc, szDst);
        return -1;
    }
    const int placed = PutInPlace(stage, fds.box, szDst, dst);
    const int err = TLIBCErrGet();
    // Root's own staging folder goes, emptied or not.
    if (!ShareStageRemove(stage, fds) && placed != 0) {
        syslog(LOG_ERR, "%s:%d Failed to remove the dir which path = %s and type = [0]", TLIBC_SRC_FILE, __LINE__,
               stage.Copy().c_str());
    }
    if (placed != 0) {
        TLIBCErrSetCode(err);
        syslog(LOG_ERR, "%s:%d Failed to move share's data from @tmp: oldpath = %s , newpath = %s, errno=0x%X\n",
               TLIBC_SRC_FILE, __LINE__, szSrc, szDst, err);
        return -1;
    }
    if (removable && !(CopyNameHolds(src->dir, src->name.c_str(), opened.get()) &&
                       RemoveDirAt(src->dir, src->name.c_str(), szSrc))) {
        syslog(LOG_ERR, "%s:%d Failed to remove the dir which path =%s and type = [0]", TLIBC_SRC_FILE, __LINE__,
               szSrc);
    }
    return 0;
}

int TERVCopyDirToExternal(const char *szSrc, const char *szDst, int blKeepSrc, const TERV_COPY_OPTS *pOpts)
{
    if (!ArgsOk(szSrc, szDst)) return -1;
    const tlibc::FolderCheck database = DatabaseLevelOk;
    tlibc::Beneath dst;
    if (!VolumeParent(szDst, dst, &database)) {
        if (errno == EINVAL) {
            BadParameters();
        } else if (errno == ENOENT) {
            syslog(LOG_ERR, "%s:%d Failed to mkdir = %s, %m", TLIBC_SRC_FILE, __LINE__, szDst);
            TLIBC_ERR_SET(TLIBC_ERR_MKDIR_FAILED);
        } else {
            Refused(szDst);
        }
        CopyFailed(szSrc, szDst);
        return -1;
    }
    // A source to be removed is reached the same way; only trees below a
    // volume are ever removed.
    tlibc::Beneath src;
    const bool removed = !blKeepSrc && BelowVolume(szSrc);
    const bool held = removed && VolumeParent(szSrc, src, &database);
    if (removed && !held && errno != EINVAL && errno != ENOENT) {
        syslog(LOG_ERR, "%s:%d Refused the source %s: %m", TLIBC_SRC_FILE, __LINE__, szSrc);
        TLIBC_ERR_SET(TLIBC_ERR_OPEN_FAILED);
        return -1;
    }
    return CopyDirToExternalAt(szSrc, held ? &src : nullptr, szDst, dst, blKeepSrc, pOpts);
}
