// The UUID of a space, from its logical volume or its array.
#include <syslog.h>

#include <cstring>

#include "terv_lvm.h"
#include "terv_raid.h"
#include "terv_space.h"
#include "tlibc_err.h"

namespace {

// The copy is on the heap, so whoever gets it has to release it with free. Null means that memory
// ran out, with the error set.
char *Copy(const char *text)
{
    char *copy = strdup(text);
    if (copy == nullptr) TLIBC_ERR_SET(TLIBC_ERR_OUT_OF_MEMORY);
    return copy;
}

char *LVUUID(const char *lvPath)
{
    char uuid[256] = "";
    // An empty UUID counts as a failure, so callers never get an empty text from here.
    if (TERVLvmLVUUIDGet(lvPath, uuid, sizeof(uuid)) < 0 || uuid[0] == '\0') return nullptr;
    return Copy(uuid);
}

}  // namespace

char *TERVSpaceUUIDGet(const SPACE_INFO *pSpace)
{
    if (pSpace == nullptr) {
        TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER);
        return nullptr;
    }
    const SPACE_INFO &s = *pSpace;
    switch (s.spaceType) {
    case SPACE_TYPE_POOL: return s.pVGInfo != nullptr ? Copy(s.pVGInfo->szUUID) : nullptr;
    case SPACE_TYPE_VOLUME:
    case SPACE_TYPE_ISCSI:
    case SPACE_TYPE_SSD_CACHE:
    case SPACE_TYPE_UNUSED:
        // A basic device has its path returned in place of a UUID.
        if (s.devType == SPACE_DEV_BASIC) return Copy(s.szPath);
        if (s.devType == SPACE_DEV_HYBRID) return LVUUID(s.szPath);
        // When the space is its own pool, there is no logical volume to ask, so the UUID of the
        // first array in the list is used.
        if (strcmp(s.szPath, s.szPoolPath) == 0) {
            const RAID_LIST *first = s.pRaidList;
            return first != nullptr && first->pRaidInfo != nullptr ? Copy(first->pRaidInfo->szUUID) : nullptr;
        }
        return LVUUID(s.szPath);
    default:
        syslog(LOG_ERR, "%s:%d Unknown space type: [%s]/[%d]", TLIBC_SRC_FILE, __LINE__, s.szPath, s.spaceType);
        return nullptr;
    }
}
