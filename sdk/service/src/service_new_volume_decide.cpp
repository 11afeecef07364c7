// The volume a built-in service should live on.
#include <syslog.h>

#include "service_folder_internal.h"
#include "terv_space.h"
#include "terv_volume_list.h"
#include "terv_volume_path.h"
#include "tlibc_conf.h"
#include "tlibc_err.h"

using terv_service::CopyOut;
using terv_service::ServiceFsExclude;
using terv_service::ServiceVolumeAllowed;
using terv_service::ServiceVolumeKinds;

namespace {

// Internal volumes take a service only when their space is on internal
// disks, or the machine lets spaces cross expansion units.
bool SpaceAllows(const TERVVOLINFOLIST &vol)
{
    if ((vol.type & (VOL_TYPE_INTERNAL | VOL_TYPE_VOLUMEX)) == 0) return true;
    // With this key set, the space's location no longer matters and the lookup is skipped.
    if (TLIBCConfDefaultKeyIsYes("supportraidcross")) return true;
    SPACE_FILTER filter{};
    filter.szReferencePath = vol.path;
    SPACE_INFO *spaces = nullptr;
    const int rc = TERVSpaceInfoEnum(&filter, &spaces);
    bool allowed = false;
    // A failed or empty lookup keeps the volume out, as allowed starts as false.
    if (rc < 0 || spaces == nullptr) {
        syslog(LOG_DEBUG, "%s:%d Failed to get space %s info", TLIBC_SRC_FILE, __LINE__, vol.path);
    } else if (spaces->diskContainer != SPACE_CONTAINER_INTERNAL) {
        syslog(LOG_DEBUG, "%s:%d Space container type is %d", TLIBC_SRC_FILE, __LINE__, spaces->diskContainer);
    } else {
        allowed = true;
    }
    TERVSpaceInfoListFree(spaces);
    return allowed;
}

}  // namespace

// Answers 1 with the volume's path in szOut; otherwise the search's own answer comes back with an
// error set.
int TERVServiceNewVolumeDecide(const TERVVOLINFOLIST *pList, const TERV_SERVICE_INFO *pInfo, char *szOut,
                               size_t cbOut)
{
    if (pInfo == nullptr || szOut == nullptr || cbOut < 1) {
        TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER);
        return -1;
    }
    const int kinds = ServiceVolumeKinds(*pInfo);
    const int fsExclude = ServiceFsExclude(*pInfo);

    // The search goes first, so a hit there wins over the choice of a fresh volume below.
    const int found = TERVServiceDataSearch(pList, pInfo, szOut, cbOut);
    if (found == 1) return 1;

    // Volumes are enumerated only when the caller brings no list; owned stays null otherwise, so
    // the caller's list is not freed here.
    TERVVOLINFOLIST *owned = pList == nullptr ? TERVMountVolAllEnum(0, kinds) : nullptr;
    const TERVVOLINFOLIST *vols = pList != nullptr ? pList : owned;
    int answer = found;
    for (const TERVVOLINFOLIST *v = vols; v != nullptr; v = v->next) {
        // The first volume in list order that passes every test is taken, so the order of a
        // caller's list decides between equals.
        if (ServiceVolumeAllowed(*v, kinds, fsExclude) && SpaceAllows(*v) && v->mounted && v->writable) {
            CopyOut(v->path, szOut, cbOut);
            answer = 1;
            break;
        }
    }
    TERVMountVolInfoListFree(owned);
    if (answer != 1) TLIBC_ERR_SET(TLIBC_ERR_VOLUME_INFO);
    return answer;
}
