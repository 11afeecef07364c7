// The staging copy of share moves and of copies to external volumes.
#include <fcntl.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>

#include "share_move_internal.h"
#include "terv_share_move.h"
#include "tlibc_err.h"
#include "tlibc_raii.h"
#include "tlibc_stage_folder.h"

namespace {

// Clears the name for a fresh folder: a leftover staging folder goes with its
// content, anything else at the name is unlinked, not followed.
bool ClearName(int dirFd, const terv_share::ShareStage &stage)
{
    struct stat st;
    if (fstatat(dirFd, stage.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT;
    if (S_ISDIR(st.st_mode)) return SHAREIRemoveDir(stage.Box().c_str(), 0) != -1;
    return unlinkat(dirFd, stage.name.c_str(), 0) == 0;
}

}  // namespace

int terv_share::ShareStageCopy(const char *szSrc, const ShareStage &stage, const TERV_COPY_OPTS *pOpts)
{
    tlibc::Fd dir(tlibc::OpenStickyFolder(stage.dir.c_str()));
    if (dir.get() < 0) {
        syslog(LOG_ERR, "%s:%d Failed to mkdir = %s, terverr=[0x%04X]", TLIBC_SRC_FILE, __LINE__,
               stage.dir.c_str(), TLIBCErrGet());
        TLIBC_ERR_SET(TLIBC_ERR_MKDIR_FAILED);
        return -1;
    }
    if (!ClearName(dir.get(), stage)) {
        syslog(LOG_ERR, "%s:%d Failed to clean share at path : %s, terverr=[0x%04X]", TLIBC_SRC_FILE, __LINE__,
               stage.Box().c_str(), TLIBCErrGet());
        TLIBC_ERR_SET(TLIBC_ERR_REMOVE_FAILED);
        return -1;
    }
    // Made afresh: whatever took the name meanwhile is not used.
    tlibc::Fd box(tlibc::MakeFreshFolderAt(dir.get(), stage.name.c_str()));
    if (box.get() < 0) {
        syslog(LOG_ERR, "%s:%d Failed to mkdir = %s, %m", TLIBC_SRC_FILE, __LINE__, stage.Box().c_str());
        TLIBC_ERR_SET(TLIBC_ERR_MKDIR_FAILED);
        return -1;
    }
    if (TERVCopyFileCopyDirectory(szSrc, stage.Copy().c_str(), pOpts) != 0) {
        const int err = TLIBCErrGet();
        SHAREIRemoveDir(stage.Box().c_str(), 0);
        syslog(LOG_ERR, "%s:%d Failed to copy share to other volume:%s, szDestPath:%s, terverr=[0x%04X]",
               TLIBC_SRC_FILE, __LINE__, szSrc, stage.Copy().c_str(), err);
        TLIBC_ERR_SET(TLIBC_ERR_COPY_FAILED);
        return -1;
    }
    return 0;
}

int terv_share::ShareStageOpen(const ShareStage &stage, bool lostIsError)
{
    tlibc::Fd dir(open(stage.dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat st;
    if (dir.get() >= 0 && (fstat(dir.get(), &st) != 0 || st.st_uid != geteuid())) dir.Reset();
    const int box = dir.get() < 0 ? -1 : tlibc::OpenPrivateFolderAt(dir.get(), stage.name.c_str());
    if (box < 0 && lostIsError) {
        syslog(LOG_ERR, "%s:%d The staged copy %s is no longer root's own folder, %m", TLIBC_SRC_FILE, __LINE__,
               stage.Box().c_str());
        TLIBC_ERR_SET(TLIBC_ERR_MOVE_FAILED);
    }
    return box;
}

int terv_share::ShareStageMoveOut(int boxFd, const ShareStage &stage, const char *dst)
{
    const int fd = tlibc::MoveFolderOut(boxFd, stage.name.c_str(), dst);
    if (fd < 0) {
        syslog(LOG_ERR, "%s:%d Failed to change share to other volume:%s, szDestPath:%s, errno=%d/%m",
               TLIBC_SRC_FILE, __LINE__, stage.Copy().c_str(), dst, errno);
        TLIBC_ERR_SET(TLIBC_ERR_MOVE_FAILED);
    }
    return fd;
}
