// Preparing a space's disks: system and swap partitions joining their arrays, data partitions by plan.
#include <syslog.h>

#include <cstring>

#include "terv_disk_info.h"
#include "terv_disk_port.h"
#include "terv_disk_sys_path.h"
#include "terv_partition.h"
#include "terv_raid.h"
#include "terv_raid_ops.h"
#include "terv_space_check.h"
#include "terv_space_plan.h"
#include "terv_space_path.h"
#include "tlibc_conf.h"
#include "tlibc_err.h"
#include "tlibc_szlist.h"

namespace {

// The highest logical partition an MBR disk gets here.
constexpr int kLastLogicalPartition = 15;
// These are the partition type bytes for logical data partitions: 0xfd marks a Linux RAID member
// and 0x83 a plain Linux partition. The choice depends only on whether the model supports RAID.
constexpr int kTypeRaid = 0xfd;
constexpr int kTypeLinux = 0x83;

// The caller passes its own line number, so the log and the error record point at the rejected
// call and not at this helper. The result is -1 so that callers can return it directly.
int BadParameters(int line)
{
    TLIBCErrSet(TLIBC_ERR_BAD_PARAMETER, TLIBC_SRC_FILE, line);
    syslog(LOG_ERR, "%s:%d Bad parameters", TLIBC_SRC_FILE, line);
    return -1;
}

// Deletes every partition and makes the system and swap partitions.
bool MakeSystemPartitions(const char *disk)
{
    // The clean has to come first, because the new layout needs an empty disk. If the create step
    // then fails, the old partitions are already gone and nothing here brings them back.
    if (TERVPartitionClean(disk, PARTITION_CLEAN_ALL) < 0) {
        syslog(LOG_ERR, "%s:%d Failed to clean all partition of %s, errno=0x%X", TLIBC_SRC_FILE, __LINE__, disk,
               TLIBCErrGet());
        return false;
    }
    if (TERVPartitionCreate(disk, PARTITION_CREATE_SYSTEM, nullptr) < 0) {
        syslog(LOG_ERR, "%s:%d Failed to create system partition of %s, errno=0x%X", TLIBC_SRC_FILE, __LINE__, disk,
               TLIBCErrGet());
        return false;
    }
    return true;
}

// The result is false in every case, so the call can stand as the right side of an || or as a
// return value: the failure is logged and passed on in one expression.
bool SystemPartitionsFailed(const char *disk, int line)
{
    syslog(LOG_ERR, "%s:%d Failed to create system partition of disk path '%s', errno=0x%X", TLIBC_SRC_FILE, line,
           disk, TLIBCErrGet());
    return false;
}

// Models without RAID: the disk that holds the system keeps its partitions.
bool PlainHandler(const char *disk)
{
    char sysDev[128] = {};
    // Without the system device no disk can be told safe to wipe.
    if (TERVDiskSysDevicePathGet(sysDev, sizeof(sysDev)) < 0) {
        syslog(LOG_ERR, "%s:%d Failed to get system device path", TLIBC_SRC_FILE, __LINE__);
        return false;
    }
    // Only the length of the disk path is compared, so the partition number of the system device
    // does not matter. With disk "/dev/sda" and system device "/dev/sda1" the first 8 characters
    // agree, and the disk is reported as done without being touched.
    if (strncmp(sysDev, disk, strlen(disk)) == 0) return true;
    return MakeSystemPartitions(disk) || SystemPartitionsFailed(disk, __LINE__);
}

// The partition's path is built first, and the array is touched only if that worked. Either
// failure ends in the same log line, which carries the caller's line number.
bool AddPartition(const char *disk, int partNo, const char *array, int line)
{
    char part[128];
    if (TERVDiskDevicePartitionPathGet(disk, partNo, part, sizeof(part)) == 0 && TERVRaidAdd(array, part) == 0) {
        return true;
    }
    syslog(LOG_ERR, "%s:%d Failed to add %s into %s", TLIBC_SRC_FILE, line, disk, array);
    return false;
}

// Only a status result of 0 leads to repartitioning. Any other result keeps the partitions the
// disk has, and at most adds them back to the arrays they are missing from.
bool RaidHandler(const RAID_SYSTEM_INFO &system, const char *disk, const DISK_PATH_INFO &info)
{
    int status = 0;
    int rc = TERVRaidSystemDiskStatusGet(&system, disk, &status);
    if (rc != 0) {
        // A member already: only an internal disk missing from an array joins it again.
        if (rc != 1 || info.cnr != 1 || status != RAID_STATUS_DEGRADED) return true;
        // Root and swap are looked up separately, because a disk can still be in one array while
        // it is missing from the other. Only the missing half is added.
        int root = 0, swap = 0;
        if (TERVRaidSystemDiskStatusDetailGet(&system, disk, &root, &swap) < 0) {
            syslog(LOG_ERR, "%s:%d Fail to get system raid status of [%s]", TLIBC_SRC_FILE, __LINE__, disk);
            return false;
        }
        // Partition 1 belongs to /dev/md0 and partition 2 to /dev/md1. This numbering has to agree
        // with what MakeSystemPartitions lays out. A failed root add returns before swap is tried.
        if (root == RAID_DISK_NOT_MEMBER && !AddPartition(disk, 1, "/dev/md0", __LINE__)) return false;
        // A disk that is not assigned to swap is left out of /dev/md1, and that counts as success.
        if (swap == RAID_DISK_NOT_MEMBER && TERVDiskIsAssignedToSwap(disk) >= 1 &&
            !AddPartition(disk, 2, "/dev/md1", __LINE__)) {
            return false;
        }
        return true;
    }
    if (!MakeSystemPartitions(disk)) return SystemPartitionsFailed(disk, __LINE__);
    syslog(LOG_ERR, "%s:%d [Info] Create system partition of disk path '%s', diskID.cnr=%d", TLIBC_SRC_FILE,
           __LINE__, disk, info.cnr);
    // With cnr 1 the new system partitions join the arrays at once. With cnr 2 they are made but
    // stay outside the arrays, and any other value is a failure.
    if (info.cnr == 1) {
        if (TERVRaidSystemAdd(disk) == 0) return true;
        syslog(LOG_ERR, "%s:%d Failed to add system partition of %s, errno=0x%X", TLIBC_SRC_FILE, __LINE__, disk,
               TLIBCErrGet());
        return false;
    }
    if (info.cnr == 2) return true;
    syslog(LOG_ERR, "%s:%d Bad disk type: '%s', errno=0x%X", TLIBC_SRC_FILE, __LINE__, disk, TLIBCErrGet());
    return false;
}

// Best effort: the system arrays get a slot for every disk the model takes.
void GrowSystemArray(const RAID_INFO *raid, int maxDisks)
{
    // The count only ever grows, and the call takes the difference, not the target: with 4 slots
    // and a maximum of 12 it is asked for 8 more. An array at or above the maximum, or one without
    // a record, is left alone.
    if (raid == nullptr || maxDisks - raid->raidDisks <= 0) return;
    if (TERVRaidDevCountChange(raid->szPath, maxDisks - raid->raidDisks) < 0) {
        syslog(LOG_ERR, "%s:%d Failed to change RAID [%s] device count to %d, err=" TLIBC_ERR_FMT, TLIBC_SRC_FILE,
               __LINE__, raid->szPath, maxDisks, TLIBC_ERR_ARGS);
    }
}

// Drops the nodes from the first one above the last logical partition on:
// they are never created.
void CutUncreatable(SPACE_PARTITION_LIST **ppPlan)
{
    // Walking the links instead of the nodes lets the head be cut like any other node. Partition
    // numbers 14, 15, 16, 17 become 14, 15. If the head itself is above 15 the plan becomes null,
    // which the create step rejects, so the whole init fails.
    for (SPACE_PARTITION_LIST **link = ppPlan; *link != nullptr; link = &(*link)->pNext) {
        if ((*link)->partNo > kLastLogicalPartition) {
            TERVSpacePartitionListFree(*link);
            *link = nullptr;
            return;
        }
    }
}

}  // namespace

// Disks are handled in list order and the first failure ends the run. Disks already done keep
// their new partitions. An empty list succeeds, though on RAID models the system arrays are still
// grown.
int TERVSpaceDiskSysPartitionCreateJoin(const TLIB_SZLIST *pDisks)
{
    if (pDisks == nullptr) return BadParameters(__LINE__);
    const bool raid = TLIBCConfSupportRaid() != 0;
    // The record starts zeroed because TERVRaidSystemFree also receives it on models without RAID,
    // where it is never filled.
    RAID_SYSTEM_INFO system{};
    if (raid) {
        if (TERVRaidSystemGet(&system) < 0) {
            syslog(LOG_ERR, "%s:%d Failed to get system RAID info for %s, errno=0x%X", TLIBC_SRC_FILE, __LINE__,
                   pDisks->nItem > 0 ? TLIBCSzListGet(pDisks, 0) : "", TLIBCErrGet());
            TERVRaidSystemFree(&system);
            return -1;
        }
        // The arrays are grown before the disk loop, so that a disk joining there finds a slot
        // waiting.
        int maxDisks = TLIBCConfMaxDisksGet();
        GrowSystemArray(system.pRoot, maxDisks);
        GrowSystemArray(system.pSwap, maxDisks);
    }
    int result = 0;
    for (int i = 0; i < pDisks->nItem; ++i) {
        const char *disk = TLIBCSzListGet(pDisks, i);
        DISK_PATH_INFO info{};
        // The handler runs only after the path was parsed, since RaidHandler decides by the fields
        // of info. The log line below covers a failure of either step.
        bool ok = TERVDiskPathParse(disk, &info) == 0 && (raid ? RaidHandler(system, disk, info) : PlainHandler(disk));
        if (!ok) {
            syslog(LOG_ERR, "%s:%d Failed to parse disk path %s, errno=0x%X", TLIBC_SRC_FILE, __LINE__, disk,
                   TLIBCErrGet());
            result = -1;
            break;
        }
    }
    TERVRaidSystemFree(&system);
    return result;
}

// The disks come from the first node alone, so that node has to name every disk to be cleaned. A
// node without a disk list is a success with nothing done, and the first failing disk ends the
// loop.
int TERVSpaceDiskDataPartitionClean(const SPACE_PARTITION_LIST *pPlan)
{
    if (pPlan == nullptr) return BadParameters(__LINE__);
    for (int i = 0; pPlan->pDisks != nullptr && i < pPlan->pDisks->nItem; ++i) {
        const char *disk = TLIBCSzListGet(pPlan->pDisks, i);
        syslog(LOG_ERR, "%s:%d [Info] Clean data partition on %s", TLIBC_SRC_FILE, __LINE__, disk);
        if (TERVPartitionClean(disk, PARTITION_CLEAN_DATA) < 0) {
            syslog(LOG_ERR, "%s:%d Failed to clean data partition of %s", TLIBC_SRC_FILE, __LINE__, disk);
            return -1;
        }
    }
    return 0;
}

// A primary plan gets one data partition per disk, and a hybrid plan gets one logical partition
// per node on each of that node's disks. Other plan types create nothing and return 0, but a null
// plan is refused for every type.
int TERVSpaceDiskDataPartitionCreate(int planType, const SPACE_PARTITION_LIST *pPlan)
{
    if (pPlan == nullptr) return BadParameters(__LINE__);
    if (planType == SPACE_PLAN_PRIMARY) {
        for (const SPACE_PARTITION_LIST *node = pPlan; node != nullptr; node = node->pNext) {
            for (int i = 0; node->pDisks != nullptr && i < node->pDisks->nItem; ++i) {
                const char *disk = TLIBCSzListGet(node->pDisks, i);
                syslog(LOG_ERR, "%s:%d [Info] Create primary data partition on %s", TLIBC_SRC_FILE, __LINE__, disk);
                if (TERVPartitionClean(disk, PARTITION_CLEAN_DATA) < 0 ||
                    TERVPartitionCreate(disk, PARTITION_CREATE_DATA, nullptr) < 0) {
                    syslog(LOG_ERR, "%s:%d Failed to create single primary partition of %s", TLIBC_SRC_FILE,
                           __LINE__, disk);
                    return -1;
                }
            }
        }
        return 0;
    }
    if (planType != SPACE_PLAN_HYBRID) return 0;
    // The layout version is read before the clean below, so a failed read returns before this
    // function has deleted anything.
    int version = 0;
    if (TERVPartitionLayoutVersionGet(&version) < 0) {
        syslog(LOG_ERR, "%s:%d Failed to get partition layout", TLIBC_SRC_FILE, __LINE__);
        return -1;
    }
    const int type = TLIBCConfSupportRaid() ? kTypeRaid : kTypeLinux;
    // The clean runs once, ahead of the loop. Several nodes can name the same disk, and cleaning
    // per node would delete the partitions made for the node before.
    if (TERVSpaceDiskDataPartitionClean(pPlan) < 0) return -1;
    // The loop ends at the first number above the limit and does not skip over it: for 5, 6, 16, 7
    // only 5 and 6 are made. CutUncreatable cuts at the same point, and the two have to stay in
    // step.
    for (const SPACE_PARTITION_LIST *node = pPlan; node != nullptr && node->partNo <= kLastLogicalPartition;
         node = node->pNext) {
        for (int i = 0; node->pDisks != nullptr && i < node->pDisks->nItem; ++i) {
            const char *disk = TLIBCSzListGet(node->pDisks, i);
            syslog(LOG_ERR, "%s:%d [Info] Create multiple logical partition on %s, partNo: %d", TLIBC_SRC_FILE,
                   __LINE__, disk, node->partNo);
            if (TERVPartitionLogicalCreate(disk, &version, node->partNo, node->ullSize, type) < 0) {
                syslog(LOG_ERR, "%s:%d Failed to create multiple logical partition of %s, partNo: %d, size: %llu",
                       TLIBC_SRC_FILE, __LINE__, disk, node->partNo,
                       static_cast<unsigned long long>(node->ullSize));
                return -1;
            }
        }
    }
    return 0;
}

// Either output may be null, but not both. Outputs are written only on success, and the caller
// then owns what it receives. On failure they stay as they were, although the disks may already
// have been changed.
int TERVSpaceDiskInit(const SPACE_DISK_INIT_REQ *pReq, TLIB_SZLIST **ppPartitions, SPACE_PARTITION_LIST **ppPlan)
{
    if (pReq == nullptr || (ppPartitions == nullptr && ppPlan == nullptr)) {
        syslog(LOG_ERR, "%s:%d Bad parameters: no disk", TLIBC_SRC_FILE, __LINE__);
        return -1;
    }
    SPACE_PARTITION_LIST *plan = nullptr;
    int planType = 0;
    TLIB_SZLIST *partitions = nullptr;
    // The capture is by reference, so this frees whatever plan and partitions hold at the moment
    // of the call, not the null values they start with.
    auto fail = [&]() {
        TERVSpacePartitionListFree(plan);
        TLIBCSzListFree(partitions);
        return -1;
    };
    if (TERVSpaceDiskDataPartitionPlan(pReq, &plan, &planType) < 0) {
        syslog(LOG_ERR, "%s:%d Failed to decide data partition layout: %d", TLIBC_SRC_FILE, __LINE__, planType);
        return fail();
    }
    // What is not created is not handed back either, or callers would build
    // arrays on partitions that do not exist.
    if (planType == SPACE_PLAN_HYBRID) CutUncreatable(&plan);
    // A whole-disk plan leaves no room for system partitions, so that step is passed over. The
    // test needs planType, which the planning call above fills in.
    if (planType != SPACE_PLAN_WHOLE && TERVSpaceDiskSysPartitionCreateJoin(pReq->pDisks) < 0) {
        syslog(LOG_ERR, "%s:%d failed to init disks for system", TLIBC_SRC_FILE, __LINE__);
        return fail();
    }
    // Primary and hybrid plans are cleaned again inside the create step, which checks the result.
    // For other plan types this is the only cleaning.
    TERVSpaceDiskDataPartitionClean(plan);
    if (TERVSpaceDiskDataPartitionCreate(planType, plan) < 0) {
        syslog(LOG_ERR, "%s:%d Failed to create partition: %d", TLIBC_SRC_FILE, __LINE__, planType);
        return fail();
    }
    if (ppPartitions != nullptr) {
        partitions = TLIBCSzListAlloc(128);
        if (partitions == nullptr) {
            syslog(LOG_ERR, "%s:%d Failed to allocate list, errno=%X", TLIBC_SRC_FILE, __LINE__, TLIBCErrGet());
            return fail();
        }
        // The list goes in by address, so the pointer is read back from partitions afterwards,
        // both for the output and for the cleanup in fail.
        if (TERVSpacePartitionDump2List(plan, &partitions) < 0) {
            syslog(LOG_ERR, "%s:%d Failed to dump partition element to list", TLIBC_SRC_FILE, __LINE__);
            return fail();
        }
        *ppPartitions = partitions;
    }
    if (ppPlan != nullptr) {
        *ppPlan = plan;
    } else {
        // The caller did not ask for the plan, so nobody else would free it.
        TERVSpacePartitionListFree(plan);
    }
    return 0;
}
