// Whether a space record matches a filter: its path, arrays or device.
#include <syslog.h>

#include <cstring>

#include "terv_disk_path.h"
#include "terv_lvm.h"
#include "terv_raid.h"
#include "terv_space.h"
#include "tlibc_err.h"

namespace {

// A pool never matches by reference path, and an unknown type is logged and counts as no match.
bool ReferenceMatches(const SPACE_INFO &s, const char *want)
{
    switch (s.spaceType) {
    case SPACE_TYPE_VOLUME:
    case SPACE_TYPE_ISCSI:
    case SPACE_TYPE_SSD_CACHE:
    case SPACE_TYPE_UNUSED: return strcmp(s.szReferencePath, want) == 0;
    case SPACE_TYPE_POOL: return false;
    default:
        syslog(LOG_ERR, "%s:%d bad space type: %d", TLIBC_SRC_FILE, __LINE__, s.spaceType);
        return false;
    }
}

// Only a search result of exactly 1 counts as found, so a failed search is no match.
bool HasArray(const SPACE_INFO &s, const char *name, int mode)
{
    if (s.pRaidList == nullptr) return false;
    RAID_FILTER filter{};
    filter.szName = name;
    filter.mode = mode;
    return TERVRaidListSearch(s.pRaidList, &filter, nullptr) == 1;
}

// Partitions of one disk count as equal: "/dev/sda3" and "/dev/sda5" both reduce to "/dev/sda". A
// path that cannot be reduced matches nothing.
bool SameDisk(const char *a, const char *b)
{
    char diskA[128];
    char diskB[128];
    return TERVDiskPartitionNumRemove(a, diskA, sizeof(diskA)) == 0 &&
           TERVDiskPartitionNumRemove(b, diskB, sizeof(diskB)) == 0 && strcmp(diskA, diskB) == 0;
}

bool DeviceMatches(const SPACE_INFO &s, const char *dev)
{
    switch (s.devType) {
    case 1:
    case 2:
    case 4:
    case 5:
    case 6: return HasArray(s, dev, 2);
    case SPACE_DEV_BASIC: return SameDisk(s.szPath, dev);
    // For the remaining device types the device filter has no say, so the space passes it.
    default: return true;
    }
}

}  // namespace

// Every field that is set has to match, and a null field is not tested. A filter with nothing set
// therefore accepts any space.
int TERVSpaceFilterMatch(const SPACE_FILTER *pFilter, const SPACE_INFO *pSpace)
{
    if (pFilter == nullptr || pSpace == nullptr) return 0;
    const SPACE_FILTER &f = *pFilter;
    const SPACE_INFO &s = *pSpace;
    if (f.szReferencePath != nullptr && !ReferenceMatches(s, f.szReferencePath)) return 0;
    if (f.szPath != nullptr && strcmp(s.szPath, f.szPath) != 0) return 0;
    if (f.szDevPath != nullptr && !DeviceMatches(s, f.szDevPath)) return 0;
    // A space without a volume group fails both volume group filters.
    if (f.szVGPath != nullptr && (s.pVGInfo == nullptr || strcmp(s.pVGInfo->szPath, f.szVGPath) != 0)) return 0;
    if (f.szVGUUID != nullptr && (s.pVGInfo == nullptr || strcmp(s.pVGInfo->szUUID, f.szVGUUID) != 0)) return 0;
    if (f.szRaidPath != nullptr && !HasArray(s, f.szRaidPath, 1)) return 0;
    // A space whose own path is its pool path is refused, so this filter finds the spaces in a
    // pool but not the pool itself.
    if (f.szPoolPath != nullptr && (strcmp(s.szPath, s.szPoolPath) == 0 || strcmp(s.szPoolPath, f.szPoolPath) != 0)) {
        return 0;
    }
    if (f.pRunState != nullptr && s.runState != *f.pRunState) return 0;
    // One shared bit is enough, so a mask of volume and iSCSI accepts either type.
    if (f.pSpaceTypeMask != nullptr && (s.spaceType & *f.pSpaceTypeMask) == 0) return 0;
    return 1;
}
