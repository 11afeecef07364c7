// Where the data partitions under a space's arrays lie on their disks.
#include <syslog.h>

#include <cstdlib>

#include "storage_args.h"
#include "terv_disk_path.h"
#include "terv_disk_port.h"
#include "terv_partition.h"
#include "terv_raid.h"
#include "terv_space.h"
#include "terv_space_plan.h"
#include "tlibc_err.h"
#include "tlibc_raii.h"

namespace {

// Builds a table of partition extents by walking the space's array list and asking, for the first
// member of an array, where its partition starts and how long it is. The partition number picks
// the table slot, so the order of the arrays in the list does not matter. The table goes to the
// caller only when the whole walk succeeded; on a failure it is freed and the output pointer stays
// untouched.
constexpr uint64_t kNoPartition = ~0ULL;

// The extent of the data partition that the array's first member is. 0, or -1.
int ReadExtent(const RAID_INFO *raid, int count, SPACE_PART_EXTENT *extents)
{
    const char *member = raid->pDiskList != nullptr ? raid->pDiskList->szPath : "";
    DISK_PATH_INFO info{};
    if (TERVDiskPathParse(member, &info) < 0) {
        syslog(LOG_ERR, "%s:%d Failed to get disk path '%s'", TLIBC_SRC_FILE, __LINE__, member);
        return -1;
    }
    char disk[128];
    if (TERVDiskPartitionNumRemove(member, disk, sizeof(disk)) < 0) {
        syslog(LOG_ERR, "%s:%d Failed to get disk path '%s'", TLIBC_SRC_FILE, __LINE__, member);
        return -1;
    }
    uint64_t start = 0;
    int type = 0;
    uint64_t size = RCPartitionConfigs(info.partNo, disk, &start, &type);
    if (size == kNoPartition) {
        syslog(LOG_ERR, "%s:%d Failed to get partition '%s' size", TLIBC_SRC_FILE, __LINE__, member);
        return -1;
    }
    int partNo = info.partNo;
    // Partition 3 takes slot 0, and logical partitions count from 5: 5 gives slot 0, 6 gives 1, 7
    // gives 2. With two arrays, partition 7 is refused because slot 2 lies outside the table.
    int slot = partNo == 3 ? 0 : partNo - 5;
    if ((partNo != 3 && partNo < 5) || slot >= count) {
        syslog(LOG_ERR, "%s:%d Bad partition number: %d", TLIBC_SRC_FILE, __LINE__, partNo);
        TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER);
        return -1;
    }
    // The end is the last sector inside the partition: start 2048 with size 1000 ends at 3047.
    extents[slot] = {partNo, start, start + size - 1, size};
    return 0;
}

}  // namespace

int TERVSpaceDiskDataPartitionLayoutGet(const SPACE_INFO *pSpace, SPACE_PART_EXTENT **ppExtents)
{
    if (pSpace == nullptr || ppExtents == nullptr) return TERV_BAD_PARAMETERS();
    int count = TERVRaidListCount(pSpace->pRaidList);
    if (count <= 0) {
        syslog(LOG_ERR, "%s:%d Space '%s' has no RAID", TLIBC_SRC_FILE, __LINE__, pSpace->szPath);
        TLIBC_ERR_SET(TLIBC_ERR_RAID_INFO);
        return -1;
    }
    // Zeroed, so a slot that no array fills reads as partition 0 of size 0.
    tlibc::HeapPtr<SPACE_PART_EXTENT> extents(
        static_cast<SPACE_PART_EXTENT *>(calloc(count, sizeof(SPACE_PART_EXTENT))));
    if (extents == nullptr) {
        syslog(LOG_ERR, "%s:%d Failed to alloc space partition, errno=%m", TLIBC_SRC_FILE, __LINE__);
        TLIBC_ERR_SET(TLIBC_ERR_OUT_OF_MEMORY);
        return -1;
    }
    for (const RAID_LIST *node = pSpace->pRaidList; node != nullptr; node = node->pNext) {
        if (node->pRaidInfo == nullptr) continue;
        if (ReadExtent(node->pRaidInfo, count, extents.get()) < 0) return -1;
    }
    *ppExtents = extents.release();
    return count;
}
