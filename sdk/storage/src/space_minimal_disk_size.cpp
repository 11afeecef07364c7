// The smallest disk that can stand in for a disk of a space.
#include <syslog.h>

#include <cstring>
#include <string>

#include "terv_disk_path.h"
#include "terv_disk_port.h"
#include "terv_partition.h"
#include "terv_raid.h"
#include "terv_raid_ops.h"
#include "terv_space.h"
#include "terv_space_block.h"
#include "terv_space_path.h"
#include "terv_space_plan.h"
#include "tlibc_err.h"
#include "tlibc_raii.h"
#include "tlibc_szlist.h"

namespace {

// What md keeps on every member beyond the component size.
constexpr uint64_t kMdReserve = 65536;
constexpr uint64_t kSector = 512;
constexpr uint64_t kNoPartition = ~0ULL;

// The disk of a member device, or "" when the name has none.
std::string DiskOf(const char *member)
{
    char disk[128];
    return TERVDiskPartitionNumRemove(member, disk, sizeof(disk)) == 0 ? disk : "";
}

// The disk missing from the space's first degraded array: its failed
// member's, else the first disk of the space that no member of the array
// is on and that the array still claims. "" when none is found.
std::string MissingDisk(SPACE_INFO *space)
{
    tlibc::SzList disks(TLIBCSzListAlloc(128));
    if (disks.p == nullptr) {
        syslog(LOG_ERR, "%s:%d Failed to alloc space disks, errno=0x%X", TLIBC_SRC_FILE, __LINE__, TLIBCErrGet());
        return "";
    }
    if (TERVSpaceDiskEnum(space, &disks.p) < 0) {
        syslog(LOG_ERR, "%s:%d Failed to enum disk of space [%s]", TLIBC_SRC_FILE, __LINE__, space->szPath);
        return "";
    }
    RAID_INFO *degraded = nullptr;
    for (RAID_LIST *node = space->pRaidList; node != nullptr && degraded == nullptr; node = node->pNext) {
        if (node->pRaidInfo != nullptr && node->pRaidInfo->status == RAID_STATUS_DEGRADED) degraded = node->pRaidInfo;
    }
    if (degraded == nullptr) return "";
    for (const RAID_DISK_LIST *m = degraded->pDiskList; m != nullptr; m = m->pNext) {
        std::string disk = DiskOf(m->szPath);
        if (m->state == RAID_DISK_FAULTY) return disk;
        int at = TLIBCSzListFind(disks.p, disk.c_str());
        if (at >= 0) TLIBCSzListRemove(disks.p, at);
    }
    for (int i = 0; i < disks.p->nItem; ++i) {
        const char *disk = TLIBCSzListGet(disks.p, i);
        if (TERVRaidIsDiskBelongTo(degraded, 0, disk) == 1) return disk;
    }
    return "";
}

// A hybrid space: the end of its highest data partition on the disk that
// counts, in bytes; a degraded space counts the arrays the missing disk was
// in.
uint64_t HybridMinimalSize(SPACE_INFO *space)
{
    if (space->pRaidList == nullptr || TERVRaidListCount(space->pRaidList) <= 0) {
        syslog(LOG_ERR, "%s:%d Bad parameters", TLIBC_SRC_FILE, __LINE__);
        return 0;
    }
    const bool spaceDegraded = (space->stateFlags & SPACE_STATE_DEGRADED) != 0;
    std::string missing = spaceDegraded ? MissingDisk(space) : "";

    int maxPartNo = 0;
    std::string maxDisk;
    for (RAID_LIST *node = space->pRaidList; node != nullptr; node = node->pNext) {
        RAID_INFO *raid = node->pRaidInfo;
        if (raid == nullptr) continue;
        const char *first = raid->pDiskList != nullptr ? raid->pDiskList->szPath : "";
        DISK_PATH_INFO info{};
        if (TERVDiskPathParse(first, &info) < 0 || info.partNo <= 0) {
            syslog(LOG_ERR, "%s:%d Bad disk path [%s]", TLIBC_SRC_FILE, __LINE__, first);
            continue;
        }
        bool counts = !spaceDegraded;
        if (spaceDegraded) {
            counts = !missing.empty() ? TERVRaidIsDiskBelongTo(raid, 0, missing.c_str()) == 1
                                      : raid->status == RAID_STATUS_DEGRADED;
        }
        if (counts && info.partNo > maxPartNo) {
            maxPartNo = info.partNo;
            maxDisk = DiskOf(first);
        }
    }
    if (maxPartNo <= 0) {
        syslog(LOG_ERR, "%s:%d Failed to get max partition num of space [%s], maxPartNo=%d", TLIBC_SRC_FILE,
               __LINE__, space->szPath, maxPartNo);
        return 0;
    }
    uint64_t start = 0;
    int type = 0;
    uint64_t size = RCPartitionConfigs(maxPartNo, maxDisk.c_str(), &start, &type);
    if (size == kNoPartition) {
        syslog(LOG_ERR, "%s:%d Failed to get partition info of [%s%d]", TLIBC_SRC_FILE, __LINE__, maxDisk.c_str(),
               maxPartNo);
        return 0;
    }
    return (start + size) * kSector;
}

// Arrays over one partition per disk: the smallest member and md's reserve
// on a disk with the version's data area in front.
uint64_t ArrayMinimalSize(const SPACE_MIN_DISK_QUERY *query)
{
    int version = query->version;
    SPACE_RESERVED_REQ req{SPACE_RESERVED_DATA_START, 0, &version};
    const uint64_t reserved = TERVSpaceDiskReservedSizeGet(&req) * kSector;
    uint64_t smallest = 0;
    for (const RAID_LIST *node = query->pSpace->pRaidList; node != nullptr; node = node->pNext) {
        const RAID_INFO *raid = node->pRaidInfo;
        if (raid == nullptr || raid->ullComponentSize == 0) continue;
        if (query->szRaidPath != nullptr && strcmp(raid->szPath, query->szRaidPath) != 0) continue;
        uint64_t total = raid->ullComponentSize + kMdReserve + reserved;
        if (smallest == 0 || total < smallest) smallest = total;
    }
    return smallest;
}

}  // namespace

int TERVSpaceMinimalDiskSizeGet(const SPACE_MIN_DISK_QUERY *pQuery, uint64_t *pullSize)
{
    if (pQuery == nullptr || pQuery->pSpace == nullptr || pullSize == nullptr) {
        syslog(LOG_ERR, "%s:%d Bad parameters", TLIBC_SRC_FILE, __LINE__);
        TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER);
        return -1;
    }
    SPACE_INFO *space = pQuery->pSpace;
    uint64_t size = 0;
    if (space->spaceType == SPACE_TYPE_SSD_CACHE) {
        const RAID_INFO *raid = space->pRaidList != nullptr ? space->pRaidList->pRaidInfo : nullptr;
        if (raid == nullptr) {
            TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER);
        } else {
            size = raid->ullComponentSize + 256 + kMdReserve;
        }
    } else {
        switch (space->devType) {
        case SPACE_DEV_BASIC:
            break;
        case SPACE_DEV_HYBRID:
            size = HybridMinimalSize(space);
            break;
        case SPACE_DEV_RAID:
        case 4:
        case 5:
        case SPACE_DEV_MULTI_RAID:
            size = ArrayMinimalSize(pQuery);
            break;
        default:
            syslog(LOG_DEBUG, "%s:%d unsupport space type: %d", TLIBC_SRC_FILE, __LINE__, space->devType);
            break;
        }
    }
    *pullSize = size;
    return 0;
}
