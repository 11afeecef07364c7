// The volume that holds a service's data folder.
#include <syslog.h>

#include "service_folder_internal.h"
#include "terv_share.h"
#include "terv_volume_list.h"
#include "tlibc_err.h"

using terv_service::CopyOut;
using terv_service::Format;
using terv_service::ServiceFsExclude;
using terv_service::ServiceVolumeAllowed;
using terv_service::ServiceVolumeKinds;

namespace {

// The first usable volume that holds the folder: 1, 0 none, -1.
int ScanVolumes(const TERVVOLINFOLIST *pList, const TERV_SERVICE_INFO &info, char *szOut, size_t cbOut)
{
    // Without a share name the path built below would be the volume's own top folder, and the scan
    // would match on that.
    if (info.share_name[0] == '\0' || szOut == nullptr || cbOut < 1) {
        TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER);
        return -1;
    }
    const int kinds = ServiceVolumeKinds(info);
    const int fsExclude = ServiceFsExclude(info);
    // The volumes are enumerated only when the caller passes no list. `owned` stays null
    // otherwise, so the caller's list is never handed to the free call below.
    TERVVOLINFOLIST *owned = pList == nullptr ? TERVMountVolAllEnum(0, kinds) : nullptr;
    int answer = 0;
    for (const TERVVOLINFOLIST *v = pList != nullptr ? pList : owned; v != nullptr; v = v->next) {
        // Mount state, write access, kind and file system are tested first, so the folder check
        // runs only on volumes that could be the answer.
        if (!v->mounted || !v->writable || !ServiceVolumeAllowed(*v, kinds, fsExclude)) continue;
        char folder[4096];
        // For a volume at /volume1 and the share name db this checks /volume1/db. A path that does
        // not fit the buffer skips the volume, since a cut path could name another folder.
        if (!Format(folder, "%s/%s", v->path, info.share_name) || TERVShareCheckFolderState(folder) <= 0) continue;
        CopyOut(v->path, szOut, cbOut);
        answer = 1;
        // List order decides when several volumes hold the folder.
        break;
    }
    TERVMountVolInfoListFree(owned);
    return answer;
}

}  // namespace

int TERVServiceDataSearch(const TERVVOLINFOLIST *pList, const TERV_SERVICE_INFO *pInfo, char *szOut, size_t cbOut)
{
    if (pInfo == nullptr) {
        TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER);
        return -1;
    }
    int rc;
    switch (pInfo->folder_type) {
    case TERV_SERVICE_FOLDER_SHARE:
        // A share is looked up by its name, so pList plays no part here.
        rc = TERVServiceVolumeGetByShare(pInfo->share_name, szOut, cbOut);
        if (rc < 0) {
            syslog(LOG_ERR, "%s(%d)[%X] Failed to Get Volume by Share path for service: share name = %s",
                   TLIBC_SRC_FILE, __LINE__, TLIBCErrGet(), pInfo->share_name);
        }
        return rc;
    case TERV_SERVICE_FOLDER_HIDDEN:
    case TERV_SERVICE_FOLDER_DATABASE:
        // Hidden and database folders are found by looking on the volumes themselves; 0 means that
        // none holds the folder and is not logged.
        rc = ScanVolumes(pList, *pInfo, szOut, cbOut);
        if (rc < 0) {
            syslog(LOG_ERR, "%s(%d)[%X] Failed to Get Volume by Scan all volumes for service: share name = %s",
                   TLIBC_SRC_FILE, __LINE__, TLIBCErrGet(), pInfo->share_name);
        }
        return rc;
    default:
        syslog(LOG_ERR, "%s(%d)[%X] Bad Share type %d for service: share name = %s", TLIBC_SRC_FILE, __LINE__,
               TLIBCErrGet(), pInfo->folder_type, pInfo->share_name);
        TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER);
        return -1;
    }
}
