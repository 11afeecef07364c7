// Expanding a space with a new array over new partitions.
#include <syslog.h>

#include "terv_disk_path.h"
#include "terv_lvm.h"
#include "terv_raid.h"
#include "terv_raid_ops.h"
#include "terv_space.h"
#include "terv_space_block.h"
#include "terv_space_upkeep.h"
#include "terv_space_task.h"
#include "tlibc_err.h"
#include "tlibc_raii.h"
#include "tlibc_szlist.h"

namespace {

// Nodes without array information are skipped, and null means that the space has no usable array.
const RAID_INFO *FirstArray(const SPACE_INFO *space)
{
    for (const RAID_LIST *node = space->pRaidList; node != nullptr; node = node->pNext) {
        if (node->pRaidInfo != nullptr) return node->pRaidInfo;
    }
    return nullptr;
}

// Failures are only logged: the array already serves the space.
void WriteBlocks(SPACE_INFO *space, const char *path, const TLIB_SZLIST *partitions)
{
    TERV_BLOCK *block = TERVSpaceBlockAlloc();
    if (block == nullptr) {
        syslog(LOG_ERR, "%s:%d Failed to alloc space block", TLIBC_SRC_FILE, __LINE__);
        return;
    }
    SPACE_BLOCK_INIT_REQ init{};
    init.kind = 0;
    init.pSpace = space;
    init.szRaidPath = path;
    // A block that was not filled would replace the disks' good ones.
    if (TERVSpaceBlockInit(&init, block) < 0) {
        syslog(LOG_ERR, "%s:%d Failed to init terv block of space [%s]", TLIBC_SRC_FILE, __LINE__, space->szPath);
        TERVSpaceBlockFree(block);
        return;
    }
    // A failure here does not end the function, since the disks can still receive the block
    // directly.
    if (TERVSpaceBlockSet(space, block) < 0) {
        syslog(LOG_ERR, "%s:%d Failed to set terv block on space [%s]", TLIBC_SRC_FILE, __LINE__, space->szPath);
    }
    tlibc::SzList disks(TLIBCSzListAlloc(64));
    if (disks.p == nullptr) {
        syslog(LOG_ERR, "%s:%d Failed to alloc list for RAID migrate", TLIBC_SRC_FILE, __LINE__);
        TERVSpaceBlockFree(block);
        return;
    }
    // The block is written per disk, so the partition number is stripped from each path. A
    // partition whose disk cannot be worked out is left off the list.
    for (int i = 0; i < partitions->nItem; ++i) {
        char disk[128];
        if (TERVDiskPartitionNumRemove(TLIBCSzListGet(partitions, i), disk, sizeof(disk)) == 0) {
            TLIBCSzListPush(&disks.p, disk);
        }
    }
    if (TERVSpaceDiskBlockSet(disks.p, block) < 0) {
        syslog(LOG_ERR, "%s:%d Failed to set terv block", TLIBC_SRC_FILE, __LINE__);
    }
    TERVSpaceBlockFree(block);
}

}  // namespace

// The steps build on each other: the array, a physical volume on it, the volume group, then the
// logical volume. Only an array that is not active after creation is removed again. Later failures
// return with the array still in place.
int TERVSpaceExpandByCreateRaid(SPACE_INFO *pSpace, const char *szPath, int level, TLIB_SZLIST *pPartitions)
{
    // A null space also gives a null first, so the one check below covers both, and pSpace can be
    // used freely after it.
    const RAID_INFO *first = pSpace != nullptr ? FirstArray(pSpace) : nullptr;
    if (szPath == nullptr || pPartitions == nullptr || first == nullptr) {
        syslog(LOG_ERR, "%s:%d bad parameters type", TLIBC_SRC_FILE, __LINE__);
        return -1;
    }
    // The new array takes the metadata version of the space's first array, so that both use the
    // same format.
    const int version[2] = {first->verMajor, first->verMinor};
    RAID_CREATE_INFO create{szPath, version, level, 0, pPartitions->nItem, 0, pPartitions, 1};
    if (TERVRaidCreate(&create) < 0) {
        syslog(LOG_ERR, "%s:%d Failed to create RAID on '%s'. Device count=%d", TLIBC_SRC_FILE, __LINE__, szPath,
               pPartitions->nItem);
        return -1;
    }
    int active = TERVRaidCheckActive(szPath);
    if (active != 1) {
        syslog(LOG_ERR, "%s:%d Chech RAID [%s] state result is [%d], not active right after creation, stop it. (0x%X)",
               TLIBC_SRC_FILE, __LINE__, szPath, active, TLIBCErrGet());
        // Removal needs the array's full record, so that is fetched first. The pointer starts null
        // because the free below runs whether or not the fetch worked.
        RAID_INFO *raid = nullptr;
        int got = TERVRaidInfoGet(szPath, &raid);
        if (got != 1) {
            syslog(LOG_ERR, "%s:%d Get RAID [%s] info result is [%d], fail to get RAID info. (0x%X)", TLIBC_SRC_FILE,
                   __LINE__, szPath, got, TLIBCErrGet());
        } else if (TERVRaidRemove(raid) < 0) {
            syslog(LOG_ERR, "%s:%d Fail to remove RAID [%s]. (0x%X)", TLIBC_SRC_FILE, __LINE__, szPath,
                   TLIBCErrGet());
        }
        TERVRaidInfoFree(raid);
        return -1;
    }
    // LVM accepts a device into a volume group only once it is a physical volume, so this has to
    // precede the expand.
    if (TERVLvmPVCreate(szPath) < 0) {
        syslog(LOG_ERR, "%s:%d Failed to create pv on %s ", TLIBC_SRC_FILE, __LINE__, szPath);
        return -1;
    }
    // The empty string only keeps the log line valid: without a volume group the test below fails
    // before the name is used.
    const char *vg = pSpace->pVGInfo != nullptr ? pSpace->pVGInfo->szPath : "";
    if (pSpace->pVGInfo == nullptr || TERVLvmVGExpand(vg, szPath) < 0) {
        syslog(LOG_ERR, "%s:%d Failed to add %s into %s ", TLIBC_SRC_FILE, __LINE__, szPath, vg);
        return -1;
    }
    // The blocks are written once the volume group has taken the array. Nothing is returned, so
    // the expansion goes on whatever happens there.
    WriteBlocks(pSpace, szPath, pPartitions);
    // A pool is finished once its volume group has grown. Other spaces also have their volume "lv"
    // expanded, or the new capacity would stay unused.
    if (pSpace->spaceType != SPACE_TYPE_POOL && TERVLvmLVExpand(vg, "lv", 0) < 0) {
        syslog(LOG_ERR, "%s:%d Failed to expand %s", TLIBC_SRC_FILE, __LINE__, vg);
        return -1;
    }
    return 0;
}
