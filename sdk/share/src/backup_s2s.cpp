// Notices to the share-to-share synchronisation tools when a share changes
// or goes away.
#include <syslog.h>

#include <memory>
#include <string>

#include "terv_backup.h"
#include "terv_share_enc.h"
#include "tlibc_conf.h"
#include "tlibc_err.h"
#include "tlibc_file_util.h"
#include "tlibc_proc.h"


namespace {

// Runs external tools when a share is changed or deleted, and does nothing unless support_s2s is
// set to yes. An update compares the folders holding the data before and after: a different or
// unknown folder has the share removed and added again, while an unchanged one leads at most to a
// notice about SHARE_AUTODECRYPT. Both entry points remove through RemoveWatched, and a negative
// result from a tool run makes them return -1.
const char *EncFlag(const TERV_SHARE *s)
{
    return (s->flags & SHARE_ENCRYPTED) ? "1" : "0";
}

// The folder that holds the share's data: the lower folder of an encrypted
// share. False when it cannot be told.
bool RealFolder(const TERV_SHARE *s, std::string &out)
{
    if ((s->flags & SHARE_ENCRYPTED) == 0) {
        out = s->szPath;
        return true;
    }
    // The lookup works on a copy, so what it writes to the structure's own fields does not reach
    // the caller's share.
    TERV_SHARE copy = *s;
    auto ctx = std::make_unique<TERV_SHARE_ENC_CTX>();
    ctx->pShare = &copy;
    if (TERVShareEncryptionAction(SHARE_ENC_ACT_PATH_GET, ctx.get()) != 0) {
        syslog(LOG_ERR, "get encpath [%s] failed.", s->szName);
        return false;
    }
    out = ctx->szEncPath;
    return true;
}

int RemoveWatched(const TERV_SHARE *s, const char *szPurge)
{
    const int rc = tlibc::ProcExitStatus({TERV_S2S_RM_WATCHED, s->szName, s->szPath, EncFlag(s), szPurge});
    if (rc < 0) {
        syslog(LOG_ERR, "%s:%d Failed to remove S2S fake shares. shareName:[%s]  ret:[%d]", TLIBC_SRC_FILE, __LINE__,
               s->szName, rc);
        return -1;
    }
    return 0;
}

}  // namespace

int TERVBackupS2sWatchedShareUpdate(const TERV_SHARE *pBefore, const TERV_SHARE *pAfter)
{
    if (pBefore == nullptr || pAfter == nullptr) {
        TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER);
        return -1;
    }
    if (TLIBCConfDefaultKeyIsYes("support_s2s") != 1 || pBefore->szName[0] == '\0') return 0;
    // All three tools must be there before any of them runs; one missing makes the update a
    // successful no-op.
    for (const char *tool : {TERV_S2S_RM_WATCHED, TERV_S2S_ADD_WATCHED, TERV_S2S_SYNC_REALTIME}) {
        if (TLIBCFileIsRegular(tool) != 1) return 0;
    }
    std::string before, after;
    // The single & runs both lookups even when the first fails, so each failure is logged.
    const bool known = RealFolder(pBefore, before) & RealFolder(pAfter, after);
    if (!known || before != after) {
        // Removal comes first and uses the old share; if it fails, nothing is added.
        if (RemoveWatched(pBefore, "0") != 0) return -1;
        const int rc =
            tlibc::ProcExitStatus({TERV_S2S_ADD_WATCHED, pBefore->szName, pAfter->szName, pAfter->szPath, EncFlag(pAfter)});
        if (rc < 0) {
            syslog(LOG_ERR, "%s:%d Failed to create S2S fake shares. shareName:[%s]  ret:[%d]", TLIBC_SRC_FILE,
                   __LINE__, pAfter->szName, rc);
            return -1;
        }
        return 0;
    }
    // The XOR keeps the bit only where the two shares differ: 1 and 0 send the notice, 1 and 1 do
    // not.
    if (((pBefore->flags ^ pAfter->flags) & SHARE_AUTODECRYPT) != 0) {
        const int rc = tlibc::ProcExitStatus({TERV_S2S_SYNC_REALTIME, pAfter->szName});
        if (rc < 0) {
            syslog(LOG_ERR, "%s:%d Sync AutoMount-changed share error. shareName:[%s]  ret:[%d]", TLIBC_SRC_FILE,
                   __LINE__, pAfter->szName, rc);
            return -1;
        }
    }
    return 0;
}

int TERVBackupS2sWatchedShareDelete(const TERV_SHARE *pShare)
{
    if (pShare == nullptr) {
        TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER);
        return -1;
    }
    if (TLIBCConfDefaultKeyIsYes("support_s2s") != 1) return 0;
    // Only the removal tool matters here, and its absence counts as success.
    if (TLIBCFileIsRegular(TERV_S2S_RM_WATCHED) == 1 && RemoveWatched(pShare, "1") != 0) return -1;
    return 0;
}
