// A share folder copied to another volume: complete in "<parent>/@tmp"
// before it replaces the destination.
#include <sys/stat.h>
#include <syslog.h>

#include <string>

#include "share_move_internal.h"
#include "terv_copy.h"
#include "terv_share_db.h"
#include "terv_share_move.h"
#include "tlibc_err.h"
#include "tlibc_raii.h"

using namespace terv_share;

namespace {

bool ArgsOk(const char *src, const char *dst)
{
    if (src != nullptr && dst != nullptr && src[0] != '\0' && dst[0] != '\0') return true;
    TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER);
    syslog(LOG_ERR, "%s:%d Parameters error.", TLIBC_SRC_FILE, __LINE__);
    return false;
}

// The finished copy replaces the destination. 0 or -1.
int PutInPlace(const ShareStage &stage, int boxFd, const char *dst)
{
    if (!ArgsOk(stage.Copy().c_str(), dst)) return -1;
    // A destination that could not be removed would take the copy inside.
    if (SHAREIRemoveDir(dst, 0) == -1 || TERVShareCheckFolderState(dst) != 0) {
        syslog(LOG_ERR, "%s:%d Failed to clean share at path : %s, terverr=[0x%04X]", TLIBC_SRC_FILE, __LINE__, dst,
               TLIBCErrGet());
        TLIBC_ERR_SET(TLIBC_ERR_REMOVE_FAILED);
        return -1;
    }
    // A rename beneath the box's descriptor, held since the copy was made
    // ("@tmp" lies beside the destination, on its file system), so the copy
    // cannot be swapped.
    tlibc::Fd moved(ShareStageMoveOut(boxFd, stage, dst));
    if (moved.get() < 0) return -1;
    fchmod(moved.get(), 0777);
    return 0;
}

}  // namespace

int TERVCopyDirToExternal(const char *szSrc, const char *szDst, int blKeepSrc, const TERV_COPY_OPTS *pOpts)
{
    if (!ArgsOk(szSrc, szDst)) return -1;
    const std::string dst = szDst;
    const size_t slash = dst.rfind('/');
    const std::string parent = slash == std::string::npos ? std::string() : dst.substr(0, slash);
    ShareStage stage;
    stage.dir = parent + "/@tmp";
    stage.name = dst.substr(slash == std::string::npos ? 0 : slash + 1);

    StageFds fds;
    if (ShareStageCopy(szSrc, stage, pOpts, &fds) != 0) {
        syslog(LOG_ERR, "%s:%d Failed to Copy share's data to @tmp: oldpath = %s , newpath = %s, errno=0x%X\n",
               TLIBC_SRC_FILE, __LINE__, szSrc, szDst, TLIBCErrGet());
        return -1;
    }
    const int placed = PutInPlace(stage, fds.box, szDst);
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
    if (!blKeepSrc && SHAREIRemoveDir(szSrc, 0) < 0) {
        syslog(LOG_ERR, "%s:%d Failed to remove the dir which path =%s and type = [0]", TLIBC_SRC_FILE, __LINE__,
               szSrc);
    }
    return 0;
}
