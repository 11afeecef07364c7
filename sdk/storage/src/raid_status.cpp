// Overall array status from the members, parity counts, and the status of a
// disk in the system arrays.
#include <syslog.h>

#include "raid_common.h"
#include "terv_disk_info.h"
#include "terv_raid.h"
#include "tlibc_check.h"

// Judges the health of an array from its members, and that of a disk from its place in the two
// system arrays. The parity count says how many disks a level can lose, and TERVRaidDecideStatus
// weighs it against the disks that aren't in sync. For a system disk, the detailed call finds its
// state in the root and swap arrays, and the summary call reduces the two to one status.
int TERVRaidParityDiskCount(int level, int raidDisks)
{
    if (raidDisks < 0) {
        syslog(LOG_DEBUG, "%s:%d bad parameters: raid disks='%d'", TLIBC_SRC_FILE, __LINE__, raidDisks);
        TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER);
        return -1;
    }
    switch (level) {
    case RAID_LEVEL_0:
    case RAID_LEVEL_LINEAR: return 0;
    case RAID_LEVEL_1: return raidDisks - 1;
    case RAID_LEVEL_5: return 1;
    case RAID_LEVEL_6: return 2;
    case RAID_LEVEL_10: return raidDisks / 2;
    default:
        syslog(LOG_DEBUG, "%s:%d bad parameters: unknown raid level='%d'", TLIBC_SRC_FILE, __LINE__, level);
        TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER);
        return -1;
    }
}

int TERVRaidDecideStatus(const RAID_KERNEL_ARRAY_INFO *pInfo, const RAID_DISK_LIST *pList, int *pStatus)
{
    if (pInfo == nullptr || pStatus == nullptr) {
        TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER);
        return -1;
    }
    // Every node counts as a member, but only those in sync count towards the slots. A spare or a
    // disk being rebuilt doesn't make up for a missing one.
    int members = 0, inSync = 0, errors = 0;
    for (const RAID_DISK_LIST *disk = pList; disk != nullptr; disk = disk->pNext) {
        ++members;
        if (disk->state == RAID_DISK_IN_SYNC) ++inSync;
        if (disk->state == RAID_DISK_ERROR) ++errors;
    }
    int level = terv_storage::LevelBit(pInfo->level);
    if (level == 0) {
        syslog(LOG_ERR, "%s:%d unknown raid level: %d", TLIBC_SRC_FILE, __LINE__, pInfo->level);
        TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER);
        return -1;
    }
    // md never counts fewer than no disks: such an answer is unreadable.
    if (pInfo->raidDisks < 0) {
        syslog(LOG_ERR, "%s:%d bad raid disk count: %d", TLIBC_SRC_FILE, __LINE__, pInfo->raidDisks);
        TLIBC_ERR_SET(TLIBC_ERR_BAD_FORMAT);
        return -1;
    }
    // Four RAID 5 slots with three in sync miss 1, which the parity of 1 covers: degraded. With
    // two in sync, 2 are missing and the array is crashed.
    int missing = pInfo->raidDisks - inSync;
    int parity = TERVRaidParityDiskCount(level, pInfo->raidDisks);
    // Comes before the counts: an empty list or a single member in the error state means crashed,
    // even if enough disks are in sync.
    if (members == 0 || errors > 0) {
        *pStatus = RAID_STATUS_CRASHED;
    } else if (missing <= 0) {
        *pStatus = RAID_STATUS_NORMAL;
    } else if (parity >= missing) {
        *pStatus = RAID_STATUS_DEGRADED;
    } else {
        *pStatus = RAID_STATUS_CRASHED;
    }
    return 0;
}

// Writes the disk's state in each array, RAID_DISK_NOT_MEMBER where it is absent, and returns 1 if
// it is in at least one, otherwise 0. Both arrays must be loaded, as TERVRaidSystemGet leaves them
// on success.
int TERVRaidSystemDiskStatusDetailGet(const RAID_SYSTEM_INFO *pSystem, const char *szDisk, int *pRootState,
                                      int *pSwapState)
{
    if (pSystem == nullptr || szDisk == nullptr || pRootState == nullptr || pSwapState == nullptr ||
        pSystem->pRoot == nullptr || pSystem->pSwap == nullptr) {
        TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER);
        return -1;
    }
    struct Which {
        const RAID_INFO *raid;
        int *state;
        const char *failure;
    };
    const Which arrays[] = {{pSystem->pRoot, pRootState, "%s:%d Fail to check root RAID"},
                            {pSystem->pSwap, pSwapState, "%s:%d Fail to check swap RAID"}};
    int member = 0;
    for (const Which &w : arrays) {
        RAID_DISK_LIST *node = nullptr;
        int found = TERVRaidDiskListSearch(w.raid->pDiskList, szDisk, &node);
        if (found < 0) {
            // The root state may already have been written when the swap search fails, so the
            // outputs count only if the result isn't -1.
            syslog(LOG_ERR, w.failure, TLIBC_SRC_FILE, __LINE__);
            return -1;
        }
        *w.state = found == 1 ? node->state : RAID_DISK_NOT_MEMBER;
        if (found == 1) member = 1;
    }
    return member;
}

// The return value decides how to read *pStatus: with 1 it holds a RAID_STATUS_ value, with 0 it
// is RAID_DISK_NOT_MEMBER.
int TERVRaidSystemDiskStatusGet(const RAID_SYSTEM_INFO *pSystem, const char *szDisk, int *pStatus)
{
    if (pSystem == nullptr || szDisk == nullptr || pStatus == nullptr || pSystem->pRoot == nullptr ||
        pSystem->pSwap == nullptr) {
        TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER);
        return -1;
    }
    int root = 0, swap = 0;
    int member = TERVRaidSystemDiskStatusDetailGet(pSystem, szDisk, &root, &swap);
    if (member < 0) {
        syslog(LOG_ERR, "%s:%d Fail to get system disk detail status", TLIBC_SRC_FILE, __LINE__);
        return -1;
    }
    if (member == 0) {
        *pStatus = RAID_DISK_NOT_MEMBER;
        return 0;
    }
    auto good = [](int state) {
        return state != RAID_DISK_NOT_MEMBER && state != RAID_DISK_FAULTY && state != RAID_DISK_ERROR;
    };
    // A disk counts as assigned to swap also when no list says otherwise (2).
    int assigned = TERVDiskIsAssignedToSwap(szDisk);
    // The root partition must be good in any case. A disk assigned to swap needs a good swap
    // partition as well, while one that isn't must be absent from the swap array. A negative
    // answer fits neither branch and gives degraded.
    bool ok = good(root) && ((assigned >= 1 && good(swap)) || (assigned == 0 && swap == RAID_DISK_NOT_MEMBER));
    *pStatus = ok ? RAID_STATUS_NORMAL : RAID_STATUS_DEGRADED;
    return 1;
}
