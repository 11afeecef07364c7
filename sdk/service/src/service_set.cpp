// Putting a built-in service on a volume: its folder, moved when it lived elsewhere, and its link.
#include <syslog.h>

#include <cstring>

#include "service_folder_internal.h"
#include "terv_share.h"
#include "tlibc_check.h"
#include "tlibc_err.h"

using terv_service::FolderAt;
using terv_service::FolderOpen;
using terv_service::Format;

namespace {

// The service's folder on the volume, created when it is not there yet.
bool FolderPrepare(const TERV_SERVICE_INFO &info, const char *szVolPath, char (&folder)[52])
{
    bool exists = false;
    bool fits = false;
    switch (info.folder_type) {
    case TERV_SERVICE_FOLDER_SHARE: {
        TERV_SHARE *share = nullptr;
        exists = TERVShareGet(info.name, &share) == 0 && share != nullptr;
        fits = Format(folder, "%s/%s", szVolPath, exists ? share->szName : info.name);
        TERVShareFree(share);
        break;
    }
    case TERV_SERVICE_FOLDER_HIDDEN:
        fits = Format(folder, "%s/@%s", szVolPath, info.name);
        break;
    case TERV_SERVICE_FOLDER_DATABASE:
        fits = Format(folder, "%s/@%s/%s", szVolPath, "database", info.name);
        break;
    default:
        syslog(LOG_ERR, "%s:%d Error share type for service = %d", TLIBC_SRC_FILE, __LINE__, info.id);
        TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER);
        return false;
    }
    // A cut path would name some other folder.
    if (!fits) {
        syslog(LOG_ERR, "%s:%d Folder path too long: %s", TLIBC_SRC_FILE, __LINE__, folder);
        TLIBC_ERR_SET(TLIBC_ERR_BUFFER_TOO_SMALL);
        return false;
    }
    // Users may write the volume's top: what stands there is looked at
    // beneath the volume, and a link or another type refuses the call.
    FolderAt at;
    const int state = FolderOpen(szVolPath, folder, at);
    if (state < 0) return false;
    if (info.folder_type != TERV_SERVICE_FOLDER_SHARE) exists = state > 0;
    if (!exists && TERVServiceVolumeSet(&info, folder) != 0) {
        syslog(LOG_ERR, "%s:%d [%X] Failed to TERVServiceVolumeSet : VolPath = %s , szVol=%s", TLIBC_SRC_FILE,
               __LINE__, TLIBCErrGet(), szVolPath, folder);
        return false;
    }
    return true;
}

}  // namespace

int TERVServiceSet(int id, const char *szVolPath)
{
    if (!TLIBC_ARG_CHECK(((void *)0) != szVolPath) || !TLIBC_ARG_CHECK(0 != *szVolPath)) return -1;
    TERV_SERVICE_INFO info{};
    if (TERVServiceSettingGet(id, &info) < 0) {
        syslog(LOG_ERR, "%s:%d [%X] Failed to Get info of service id = %d: VolPath = %s", TLIBC_SRC_FILE, __LINE__,
               TLIBCErrGet(), id, szVolPath);
        return -1;
    }
    // A placed service moves only to another volume; one not placed gets
    // its link on this one.
    const bool move = info.link_exists && strcmp(szVolPath, info.volume) != 0;
    const bool setLink = !info.link_exists || move;

    char folder[52];
    if (!FolderPrepare(info, szVolPath, folder)) return -1;
    if (move && TERVServiceVolumeChange(&info, szVolPath) != 0) return -1;
    // The link's target is looked at once more as it is now, after the
    // folder was made or moved there.
    FolderAt target;
    if (setLink && FolderOpen(szVolPath, folder, target) < 0) return -1;
    if (setLink && TERVServiceLinkSet(id, folder) != 0) {
        syslog(LOG_ERR, "%s:%d [%X] Failed to Set link for sharename = %s", TLIBC_SRC_FILE, __LINE__, TLIBCErrGet(),
               info.share_name);
        return -1;
    }
    return 0;
}
