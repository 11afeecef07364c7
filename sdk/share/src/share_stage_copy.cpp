// The staging copy of share moves and of copies to external volumes.
#include <syslog.h>

#include "share_move_internal.h"
#include "terv_share_move.h"
#include "tlibc_err.h"

int terv_share::ShareStageCopy(const char *szSrc, const char *szStageDir, const char *szStage, int blKeepDir,
                                      const TERV_COPY_OPTS *pOpts)
{
    if (TERVShareSetDestFolder(szStageDir, blKeepDir, 0777) != 0) {
        syslog(LOG_ERR, "%s:%d Failed to mkdir = %s, terverr=[0x%04X]", TLIBC_SRC_FILE, __LINE__, szStageDir,
               TLIBCErrGet());
        TLIBC_ERR_SET(TLIBC_ERR_MKDIR_FAILED);
        return -1;
    }
    if (SHAREIRemoveDir(szStage, 0) == -1) {
        syslog(LOG_ERR, "%s:%d Failed to clean share at path : %s, terverr=[0x%04X]", TLIBC_SRC_FILE, __LINE__,
               szStage, TLIBCErrGet());
        TLIBC_ERR_SET(TLIBC_ERR_REMOVE_FAILED);
        return -1;
    }
    if (TERVCopyFileCopyDirectory(szSrc, szStage, pOpts) != 0) {
        const int err = TLIBCErrGet();
        SHAREIRemoveDir(szStage, 0);
        syslog(LOG_ERR, "%s:%d Failed to copy share to other volume:%s, szDestPath:%s, terverr=[0x%04X]",
               TLIBC_SRC_FILE, __LINE__, szSrc, szStage, err);
        TLIBC_ERR_SET(TLIBC_ERR_COPY_FAILED);
        return -1;
    }
    return 0;
}
