// What a space allows before it is created, repaired or expanded, and the checks of the disks offered.
#include <syslog.h>

#include <algorithm>

#include "terv_disk_info.h"
#include "terv_partition.h"
#include "terv_raid.h"
#include "terv_space.h"
#include "terv_space_block.h"
#include "terv_space_check.h"
#include "terv_space_path.h"
#include "terv_space_raid_action.h"
#include "tlibc_err.h"
#include "tlibc_raii.h"
#include "tlibc_szlist.h"

namespace {

constexpr int kTaskAny = 3;
constexpr int kTaskAddOnly = 6;
constexpr int kTaskOther21 = 21;
// An upper bound that is compared like any other count, so up to 9999 disks pass in
// TERVSpaceDiskCheckLimit. Only a negative bound switches the comparison off there.
constexpr int kNoLimit = 9999;

// A null limit is accepted, for callers who want only the yes or no. The minimal size is not
// touched, and TERVSpaceDiskCheckLimit reads it, so the caller has to initialise it.
void SetLimit(SPACE_DISK_LIMIT *pLimit, int maxDisks, int minDisks)
{
    if (pLimit == nullptr) return;
    pLimit->maxDisks = maxDisks;
    pLimit->minDisks = minDisks;
}

// The callback returns true to go on and false to end the walk. Nodes without array information
// are skipped, so callbacks get a valid reference.
template <typename F>
void ForEachArray(const SPACE_INFO *pSpace, F f)
{
    for (const RAID_LIST *node = pSpace->pRaidList; node != nullptr; node = node->pNext) {
        if (node->pRaidInfo != nullptr && !f(*node->pRaidInfo)) return;
    }
}

bool HasArrays(const SPACE_INFO *pSpace)
{
    bool any = false;
    // The assignment makes the negated value false, which ends the walk at the first array.
    ForEachArray(pSpace, [&](const RAID_INFO &) { return !(any = true); });
    return any;
}

// 1 with the first allowing array's limit copied, else 0.
int FirstArrayAllows(int task, const SPACE_INFO *pSpace, SPACE_DISK_LIMIT *pLimit)
{
    int result = 0;
    ForEachArray(pSpace, [&](const RAID_INFO &raid) {
        // A fresh limit for each array keeps values from one that refused out of the caller's
        // result. Anything but 1 from the check below, failures included, counts as a refusal.
        SPACE_DISK_LIMIT limit{};
        if (TERVSpaceIsRaidCanDo(task, &raid, &limit) != 1) return true;
        if (pLimit != nullptr) *pLimit = limit;
        result = 1;
        return false;
    });
    return result;
}

int HybridCanDo(int task, const SPACE_INFO *pSpace, SPACE_DISK_LIMIT *pLimit)
{
    if (TERVSpaceInfoIsAbnormal(pSpace) || !HasArrays(pSpace)) return 0;
    int missing = 0;
    ForEachArray(pSpace, [&](const RAID_INFO &raid) {
        // Takes the largest shortage and not the sum, as one disk can be partitioned to serve
        // several arrays. With one array at 3 of 4 active disks and another at 2 of 4, the result
        // is 2.
        missing = std::max(missing, raid.raidDisks - raid.activeDisks);
        return true;
    });
    switch (task) {
    case kTaskAny:
        // Allowed without a limit: the caller's structure stays as it was.
        return 1;
    case SPACE_TASK_REPAIR:
        // Tests only the degraded bit, so other flags may be set beside it, whereas StateAllows
        // wants the degraded flag and nothing else.
        if ((pSpace->stateFlags & SPACE_STATE_DEGRADED) == 0) return 0;
        SetLimit(pLimit, missing, 1);
        return 1;
    case SPACE_TASK_EXPAND:
        if (pSpace->stateFlags != 0) return 0;
        SetLimit(pLimit, kNoLimit, 1);
        return 1;
    case kTaskOther21:
        // The array's limit is not wanted here, so null is passed and the caller's limit stays
        // unset.
        return pSpace->stateFlags == 0 && FirstArrayAllows(task, pSpace, nullptr) ? 1 : 0;
    default:
        return 0;
    }
}

// Asks the arrays themselves. For repair the limits of all willing arrays are added up, while for
// expansion it is enough that one array agrees.
int EboxArraysCanDo(int task, const SPACE_INFO *pSpace, SPACE_DISK_LIMIT *pLimit)
{
    if (!HasArrays(pSpace)) return 0;
    switch (task) {
    case SPACE_TASK_EXPAND:
    case kTaskAddOnly:
        if (pSpace->stateFlags != 0 || !FirstArrayAllows(task, pSpace, nullptr)) return 0;
        SetLimit(pLimit, kNoLimit, task == SPACE_TASK_EXPAND ? 1 : kNoLimit);
        return 1;
    case SPACE_TASK_REPAIR: {
        if (TERVSpaceInfoIsAbnormal(pSpace)) return 0;
        int total = 0;
        bool any = false;
        ForEachArray(pSpace, [&](const RAID_INFO &raid) {
            SPACE_DISK_LIMIT limit{};
            if (TERVSpaceIsRaidCanDo(task, &raid, &limit) == 1) {
                any = true;
                // Each array needs disks of its own here, so two arrays that accept 1 and 2 disks
                // give a maximum of 3. Arrays that refuse add nothing.
                total += limit.maxDisks;
            }
            return true;
        });
        if (!any) return 0;
        SetLimit(pLimit, total, 1);
        return 1;
    }
    default:
        return 0;
    }
}

// Repair needs exactly the degraded state and other tasks need no flags at all. The last argument
// lifts that for task 6 alone, and TERVSpaceCanDo sets it only for spaces of several arrays.
bool StateAllows(int task, int stateFlags, bool anyStateForTask6)
{
    if (task == SPACE_TASK_REPAIR) return stateFlags == SPACE_STATE_DEGRADED;
    if (anyStateForTask6 && task == kTaskAddOnly) return true;
    return stateFlags == 0;
}

}  // namespace

// Returns 1 for allowed, 0 for not allowed and -1 for a null space. The limit may be null, and
// some allowed tasks do not fill it, so it should be initialised before the call.
int TERVSpaceCanDo(int task, const SPACE_INFO *pSpace, SPACE_DISK_LIMIT *pLimit)
{
    if (pSpace == nullptr) {
        syslog(LOG_ERR, "%s:%d Bad parameters for task: %d", TLIBC_SRC_FILE, __LINE__, task);
        return -1;
    }
    switch (pSpace->devType) {
    case SPACE_DEV_HYBRID:
        return HybridCanDo(task, pSpace, pLimit);
    case SPACE_DEV_RAID:
    case 4:
        if (!HasArrays(pSpace) || TERVSpaceInfoIsAbnormal(pSpace)) return 0;
        if (!StateAllows(task, pSpace->stateFlags, false)) return 0;
        return FirstArrayAllows(task, pSpace, pLimit);
    case 5:
        return EboxArraysCanDo(task, pSpace, pLimit);
    case SPACE_DEV_MULTI_RAID:
        if (!HasArrays(pSpace) || TERVSpaceInfoIsAbnormal(pSpace)) return 0;
        // Only these four tasks are put to the arrays; others, kTaskAny among them, give 0 for
        // this kind of space.
        if (task != SPACE_TASK_REPAIR && task != SPACE_TASK_EXPAND && task != kTaskOther21 && task != kTaskAddOnly) {
            return 0;
        }
        if (!StateAllows(task, pSpace->stateFlags, true)) return 0;
        return FirstArrayAllows(task, pSpace, pLimit);
    default:
        return 0;
    }
}

// Counts the disks that are large enough and compares that count with the bounds. A null list
// counts as no disks, which passes only if the minimum allows it.
int TERVSpaceDiskCheckLimit(const TLIB_SZLIST *pDisks, const SPACE_DISK_LIMIT *pLimit)
{
    if (pLimit == nullptr) {
        syslog(LOG_ERR, "%s:%d bad parameters", TLIBC_SRC_FILE, __LINE__);
        return -1;
    }
    int count = 0;
    for (int i = 0; pDisks != nullptr && i < pDisks->nItem; ++i) {
        const char *disk = TLIBCSzListGet(pDisks, i);
        uint64_t sectors = 0;
        if (TERVDiskSizeGet(disk, &sectors) != 1) {
            syslog(LOG_ERR, "%s:%d Failed to get disk information '%s'", TLIBC_SRC_FILE, __LINE__, disk);
            // A disk whose size cannot be read is left out of the count and does not fail the
            // check by itself, though the minimum may then be missed.
            continue;
        }
        // Sizes come in sectors of 512 bytes: 2048 sectors are 1048576 bytes. A minimal size of 0
        // lets every readable disk count.
        if (pLimit->ullMinSize == 0 || sectors * 512 >= pLimit->ullMinSize) ++count;
    }
    // A negative bound is not checked. Both bounds are inclusive, so a minimum of 2 and a maximum
    // of 4 accept 2, 3 or 4 disks.
    if (pLimit->minDisks >= 0 && count < pLimit->minDisks) {
        syslog(LOG_ERR, "%s:%d Disks is not enough for building : diskCount=%d, minimal: %d", TLIBC_SRC_FILE,
               __LINE__, count, pLimit->minDisks);
        return -1;
    }
    if (pLimit->maxDisks >= 0 && count > pLimit->maxDisks) {
        syslog(LOG_ERR, "%s:%d Disks count is too much for building : diskCount=%d, maximal: %d", TLIBC_SRC_FILE,
               __LINE__, count, pLimit->maxDisks);
        return -1;
    }
    return 0;
}

// Returns 1 as soon as one disk belongs to a space, 0 for none or a null list, and -1 when the
// spaces cannot be listed. The spaces are loaded once and searched for each disk.
int TERVSpaceDiskIsInUse(const TLIB_SZLIST *pDisks)
{
    if (pDisks == nullptr) return 0;
    SPACE_INFO *spaces = nullptr;
    if (TERVSpaceInfoEnumByType(SPACE_TYPE_VOLUME | SPACE_TYPE_ISCSI | SPACE_TYPE_POOL, &spaces) < 0) {
        syslog(LOG_ERR, "%s:%d Failed to enum spaces'", TLIBC_SRC_FILE, __LINE__);
        TERVSpaceInfoListFree(spaces);
        return -1;
    }
    int result = 0;
    for (int i = 0; i < pDisks->nItem && result == 0; ++i) {
        SPACE_FILTER filter{};
        filter.szDevPath = TLIBCSzListGet(pDisks, i);
        SPACE_INFO *found = nullptr;
        if (TERVSpaceInfoSearch(spaces, &filter, &found) == 1) result = 1;
    }
    TERVSpaceInfoListFree(spaces);
    return result;
}

// Despite the name, 0 means that the disks are large enough, 1 that one is too small and -1 that
// something failed, so the result must not be used as a plain yes or no.
int TERVSpaceDiskIsSizeEnoughForAction(int task, const SPACE_INFO *pSpace, const TLIB_SZLIST *pDisks)
{
    if (pSpace == nullptr || pDisks == nullptr) {
        TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER);
        syslog(LOG_ERR, "%s:%d bad parameters", TLIBC_SRC_FILE, __LINE__);
        return -1;
    }
    int version = 0;
    if (TERVPartitionLayoutVersionGet(&version) < 0) {
        syslog(LOG_ERR, "%s:%d Failed to get partition layout", TLIBC_SRC_FILE, __LINE__);
        return -1;
    }
    // The query takes a non-const space, hence the cast.
    SPACE_MIN_DISK_QUERY query{const_cast<SPACE_INFO *>(pSpace), nullptr, version};
    uint64_t minBytes = 0;
    if (TERVSpaceMinimalDiskSizeGet(&query, &minBytes) < 0) {
        syslog(LOG_ERR, "%s:%d Failed to get minial disk size of space: [%s]", TLIBC_SRC_FILE, __LINE__,
               pSpace->szPath);
        return -1;
    }
    // A hybrid space grows by a disk as large as one of its own even below
    // the minimal size: that disk takes the same partitions.
    const bool hybridExpand = pSpace->devType == SPACE_DEV_HYBRID && task == SPACE_TASK_EXPAND;
    // Stays null except for a hybrid expansion. The member loop below tests hybridExpand first, so
    // the null list is not touched.
    tlibc::SzList own(nullptr);
    if (hybridExpand) {
        own.p = TLIBCSzListAlloc(512);
        if (own.p == nullptr) {
            syslog(LOG_ERR, "%s:%d Failed to alloc list", TLIBC_SRC_FILE, __LINE__);
            return -1;
        }
        if (TERVSpaceDiskEnum(pSpace, &own.p) < 0) {
            syslog(LOG_ERR, "%s:%d Failed to get space disks", TLIBC_SRC_FILE, __LINE__);
            return -1;
        }
    }
    auto sizeOf = [](const char *disk, uint64_t *sectors) {
        if (TERVDiskSizeGet(disk, sectors) == 1) return true;
        syslog(LOG_ERR, "%s:%d Failed to get disk size: [%s]", TLIBC_SRC_FILE, __LINE__, disk);
        return false;
    };
    for (int i = 0; i < pDisks->nItem; ++i) {
        const char *disk = TLIBCSzListGet(pDisks, i);
        uint64_t sectors = 0;
        // Unlike in TERVSpaceDiskCheckLimit, a size that cannot be read ends the check, and the
        // same goes for a member's size.
        if (!sizeOf(disk, &sectors)) return -1;
        bool sameAsMember = false;
        for (int j = 0; hybridExpand && j < own.p->nItem && !sameAsMember; ++j) {
            uint64_t memberSectors = 0;
            if (!sizeOf(TLIBCSzListGet(own.p, j), &memberSectors)) return -1;
            // The sizes must match to the sector; a disk slightly larger than a member still has
            // to reach the minimum.
            sameAsMember = memberSectors == sectors;
        }
        if (sameAsMember) continue;
        // With a minimum of 600000000 bytes, a disk of 1000000 sectors has 512000000 and gives 1,
        // unless a member of the hybrid space also has 1000000 sectors.
        if (sectors * 512 < minBytes) return 1;
    }
    return 0;
}
