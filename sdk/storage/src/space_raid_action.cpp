// Deciding what each array of a space needs before a repair or expansion, and the arrays' disk limits.
#include "terv_space_raid_action.h"

#include <syslog.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "terv_disk_info.h"
#include "terv_disk_path.h"
#include "terv_raid.h"
#include "terv_space.h"
#include "terv_space_path.h"
#include "terv_space_plan.h"
#include "space_common.h"
#include "storage_args.h"
#include "tlibc_err.h"
#include "tlibc_raii.h"
#include "tlibc_szlist.h"

namespace {

using Disks = std::vector<std::string>;

// Owns the actions decided so far; a failed decision frees them.
using ActionList = tlibc::Slot<SPACE_RAID_ACTION, TERVSpaceRaidActionListFree>;

// Disks travel through the rules as whole-disk names; this is where they become partition paths.
// False means that the path was not found or the list could not take it.
bool AddPartition(SPACE_RAID_ACTION *action, const std::string &disk, int partNo)
{
    char path[64];
    if (TERVDiskDevicePartitionPathGet(disk.c_str(), partNo, path, sizeof(path)) != 0) {
        syslog(LOG_ERR, "%s:%d Failed to get partition %d of [%s]", TLIBC_SRC_FILE, __LINE__, partNo, disk.c_str());
        return false;
    }
    return TLIBCSzListPush(&action->pPartitions, path) >= 0;
}

// A node for the array with the partition number of each disk; null on failure.
SPACE_RAID_ACTION *NewAction(int kind, const RAID_INFO *raid, uint64_t size, const Disks &disks, int partNo)
{
    SPACE_RAID_ACTION *action = TERVSpaceRaidActionAlloc();
    if (action == nullptr) return nullptr;
    action->kind = kind;
    action->ullSize = size;
    // Without an array, path and level stay zeroed from the allocation, and CreateRule fills them
    // in afterwards.
    if (raid != nullptr) {
        terv_storage::CopyCut(action->szPath, sizeof(action->szPath), raid->szPath);
        action->level = raid->level;
    }
    // One disk without a partition path discards the node, so a node that is returned holds a
    // partition for each disk passed in.
    for (const std::string &disk : disks) {
        if (!AddPartition(action, disk, partNo)) {
            TERVSpaceRaidActionListFree(action);
            return nullptr;
        }
    }
    return action;
}

// The list is changed only once the node is complete, and from then on the list owns the node.
bool PushNew(SPACE_RAID_ACTION **list, int kind, const RAID_INFO *raid, uint64_t size, const Disks &disks,
             int partNo)
{
    SPACE_RAID_ACTION *action = NewAction(kind, raid, size, disks, partNo);
    if (action == nullptr) return false;
    TERVSpaceRaidActionPush(list, action);
    return true;
}

// The disk of the array's second in-sync member, or "". The member list may
// name a hot spare or a faulty member first, and neither may be paired.
std::string SecondInSyncDisk(const RAID_INFO *raid, int *inSync)
{
    *inSync = 0;
    // Counting ends at the second in-sync member, so *inSync is 0, 1 or 2. With members spare, A
    // in sync, B in sync, the result is B's disk. An empty result with a count of 2 means that the
    // path could not be turned into a disk name.
    for (const RAID_DISK_LIST *m = raid->pDiskList; m != nullptr; m = m->pNext) {
        if (m->state != RAID_DISK_IN_SYNC) continue;
        if (++*inSync != 2) continue;
        char disk[128];
        // The partition number is stripped because AddPartition puts the entry's own number back
        // on.
        if (TERVDiskPartitionNumRemove(m->szPath, disk, sizeof(disk)) != 0) return "";
        return disk;
    }
    return "";
}

// Adds one action with one disk for a RAID 1 of one or two members. A new disk used here is taken
// out of disks, and the caller passes what remains to GrowRule.
bool Raid1Rule(const RAID_INFO *raid, int partNo, uint64_t size, Disks &disks, SPACE_RAID_ACTION **list)
{
    if (raid->level != RAID_LEVEL_1 || disks.empty() || list == nullptr) {
        syslog(LOG_ERR, "%s:%d Bad parameters: level:%d, number of disk: %d", TLIBC_SRC_FILE, __LINE__, raid->level,
               static_cast<int>(disks.size()));
        return false;
    }
    int kind = SPACE_RAID_ACTION_MIGRATE;
    std::string member;
    if (raid->raidDisks == 1) {
        // One member plus one new disk ends as a two-way mirror. With two new disks the first goes
        // into the migration and the second stays for the growth that follows.
        if (disks.size() == 1) kind = SPACE_RAID_ACTION_MIRROR;
        member = disks.front();
        disks.erase(disks.begin());
    } else if (raid->raidDisks == 2) {
        // An array of two already has a partner for the migration, so normally its second in-sync
        // member is named and no new disk is used up.
        int inSync = 0;
        member = SecondInSyncDisk(raid, &inSync);
        if (member.empty()) {
            // A missing second member is accepted only when the array is degraded with exactly one
            // member in sync; a new disk then takes the empty place. Other states give no sure
            // pair and are refused.
            if (raid->status != RAID_STATUS_DEGRADED || inSync != 1) {
                syslog(LOG_ERR, "%s:%d illegal designed disk count: %d , only 1 disk has been seen", TLIBC_SRC_FILE,
                       __LINE__, 2);
                return false;
            }
            member = disks.front();
            disks.erase(disks.begin());
        }
    } else {
        syslog(LOG_ERR, "%s:%d illegal designed disk count: %d ", TLIBC_SRC_FILE, __LINE__, raid->raidDisks);
        return false;
    }
    return PushNew(list, kind, raid, size, {member}, partNo);
}

// Puts all remaining disks into a single action and empties the list, which tells DecideEntry that
// nothing is left to place.
bool GrowRule(const RAID_INFO *raid, int partNo, uint64_t size, Disks &disks, SPACE_RAID_ACTION **list)
{
    bool ok = PushNew(list, SPACE_RAID_ACTION_GROW, raid, size, disks, partNo);
    disks.clear();
    return ok;
}

// A partition number that only the new disks offer becomes a new array.
bool CreateRule(const SPACE_INFO *space, int partNo, uint64_t size, const Disks &disks, SPACE_RAID_ACTION **list)
{
    // The smallest new array depends on the redundancy: two disks for one redundant disk, four for
    // two.
    int minimum = 0;
    switch (space->hybridRedundancy) {
    case 1: minimum = 2; break;
    case 2: minimum = 4; break;
    default:
        syslog(LOG_ERR, "%s:%d redundant disk count (%d) should be 1 or 2", TLIBC_SRC_FILE, __LINE__,
               space->hybridRedundancy);
        syslog(LOG_ERR, "%s:%d Failed to get minimal disk for QMR", TLIBC_SRC_FILE, __LINE__);
        return false;
    }
    // Too few disks is no error: the entry adds no action and the rest of the plan goes on.
    if (static_cast<int>(disks.size()) < minimum) return true;

    SPACE_RAID_ACTION *action = NewAction(SPACE_RAID_ACTION_CREATE, nullptr, size, disks, partNo);
    if (action == nullptr) {
        syslog(LOG_ERR, "%s:%d Failed to search partition number in space RAID: part number = %d ", TLIBC_SRC_FILE,
               __LINE__, partNo);
        return false;
    }
    if (space->hybridRedundancy == 2) {
        action->level = RAID_LEVEL_6;
    } else {
        // With one redundant disk, two disks make a RAID 1, and three or more make a RAID 5.
        action->level = disks.size() < 3 ? RAID_LEVEL_1 : RAID_LEVEL_5;
    }
    // The list wrapper frees the path list on each way out, so only the action needs freeing by
    // hand.
    tlibc::SzList unused(TLIBCSzListAlloc(128));
    bool ok = false;
    if (unused.p == nullptr) {
        syslog(LOG_ERR, "%s:%d Failed to allocate list, errno=%X", TLIBC_SRC_FILE, __LINE__, TLIBCErrGet());
    } else if (TERVSpacePathUnusedGet(SPACE_UNUSED_MD, 1, &unused.p) < 0) {
        syslog(LOG_ERR, "%s:%d Failed to search partition number in space RAID: part number = %d ", TLIBC_SRC_FILE,
               __LINE__, partNo);
    } else if (unused.p->nItem < 1) {
        syslog(LOG_ERR, "%s:%d Failed to get unused RAID Path", TLIBC_SRC_FILE, __LINE__);
    } else {
        ok = true;
    }
    // The action has not been pushed yet, so the caller's list would not free it.
    if (!ok) {
        TERVSpaceRaidActionListFree(action);
        return false;
    }
    terv_storage::CopyCut(action->szPath, sizeof(action->szPath), TLIBCSzListGet(unused.p, 0));
    TERVSpaceRaidActionPush(list, action);
    return true;
}

// Decides one partition number of the plan. No array with that number leads to CreateRule; an
// existing array is first repaired if degraded, then extended with the disks left over. Actions of
// earlier entries are in the same list, and false makes the caller drop them all.
bool DecideEntry(const SPACE_INFO *space, const SPACE_PARTITION_LIST *entry, SPACE_RAID_ACTION **list)
{
    const int partNo = entry->partNo;
    const uint64_t size = entry->ullSize;
    Disks disks;
    if (entry->pDisks != nullptr) {
        for (int i = 0; i < entry->pDisks->nItem; ++i) disks.emplace_back(TLIBCSzListGet(entry->pDisks, i));
    }

    RAID_FILTER filter{};
    // The filter holds a pointer to the local partNo, so partNo must live as long as the search.
    filter.pPartition = &partNo;
    filter.mode = 1;
    RAID_INFO *raid = nullptr;
    int found = TERVRaidListSearch(space->pRaidList, &filter, &raid);
    if (found < 0) {
        syslog(LOG_ERR, "%s:%d Failed to search partition number in space RAID: part number = %d ", TLIBC_SRC_FILE,
               __LINE__, partNo);
        return false;
    }
    if (found == 0) return CreateRule(space, partNo, size, disks, list);
    // An existing array with no disks offered needs no action. The code below may therefore use
    // disks.front().
    if (disks.empty()) return true;

    if (raid->status == RAID_STATUS_CRASHED) {
        syslog(LOG_ERR, "%s:%d RAID should not be crashed", TLIBC_SRC_FILE, __LINE__);
        return false;
    }
    // The repair takes the first disk. A degraded RAID 5 with two new disks gets a REPAIR with one
    // and a GROW with the other. A degraded RAID 1 with several disks takes the migration path
    // instead, where Raid1Rule fills the empty place and GrowRule takes the rest.
    if (raid->status == RAID_STATUS_DEGRADED) {
        if (raid->level != RAID_LEVEL_1 || disks.size() <= 1) {
            if (!PushNew(list, SPACE_RAID_ACTION_REPAIR, raid, size, {disks.front()}, partNo)) return false;
            disks.erase(disks.begin());
        } else if (!Raid1Rule(raid, partNo, size, disks, list) || !GrowRule(raid, partNo, size, disks, list)) {
            return false;
        }
        if (disks.empty()) return true;
    }
    // A degraded RAID 1 has used up its disks by now, so the RAID 1 case here sees arrays that are
    // not degraded. RAID 5 and 6 may come from a repair with disks to spare.
    switch (raid->level) {
    case RAID_LEVEL_1:
        if (!Raid1Rule(raid, partNo, size, disks, list)) return false;
        // A single-member array given one disk is finished after the mirror action. A two-member
        // array still has its new disks, and they grow it.
        return disks.empty() || GrowRule(raid, partNo, size, disks, list);
    case RAID_LEVEL_5:
    case RAID_LEVEL_6: return GrowRule(raid, partNo, size, disks, list);
    default:
        syslog(LOG_ERR, "%s:%d QMR RAID should not contains RAID other than RAID 1/5/6", TLIBC_SRC_FILE, __LINE__);
        return false;
    }
}

// A verdict with its disk counts. The counts reach the caller even when ok is false.
struct Rule {
    bool ok;
    int maxDisks;
    int minDisks;
};

constexpr Rule kRefused{false, 0, 0};

// Holds the tests that differ by task. TERVSpaceIsRaidCanDo has already turned away arrays that
// are rebuilding or have members in its blocking states.
Rule TaskRule(int task, const RAID_INFO *raid)
{
    const int level = raid->level;
    const bool normal = raid->status == RAID_STATUS_NORMAL;
    switch (task) {
    case 4: {
        if (raid->status != RAID_STATUS_DEGRADED) return kRefused;
        // An array designed for 4 disks with 3 in sync lacks 1, so one disk is both the least and
        // the most. With none missing there is nothing to fill and the task is refused.
        int missing = raid->raidDisks - TERVRaidDiskCount(raid->pDiskList, RAID_DISK_IN_SYNC);
        return missing > 0 ? Rule{true, missing, 1} : Rule{false, missing, 0};
    }
    case 5:
        if ((level == RAID_LEVEL_5 || level == RAID_LEVEL_6 || level == RAID_LEVEL_LINEAR) && normal) {
            return {true, 9999, 1};
        }
        return kRefused;
    case 6:
        if (normal && level != RAID_LEVEL_0 && level != RAID_LEVEL_10 && level != RAID_LEVEL_LINEAR) {
            return {true, 0, 0};
        }
        return kRefused;
    case 7: return level == RAID_LEVEL_1 && raid->raidDisks == 1 ? Rule{true, 3, 1} : kRefused;
    case 8:
        if (level != RAID_LEVEL_1) return kRefused;
        // The minimum brings the array to three disks in total: one member needs 2 more, two
        // members need 1, and three or more need none.
        return raid->raidDisks <= 2 ? Rule{true, 9999, 3 - raid->raidDisks} : Rule{true, 9999, 0};
    case 9:
        if (level != RAID_LEVEL_5) return kRefused;
        // A spare already in the array can serve, so the minimum drops from 1 to 0.
        return {true, 9999, TERVRaidDiskCount(raid->pDiskList, RAID_DISK_SPARE) > 0 ? 0 : 1};
    case 10: {
        if (level != RAID_LEVEL_1 || raid->raidDisks < 2) return kRefused;
        // Four members is the ceiling for RAID 1: an array of two can take 2 more, an array of
        // three 1, and an array of four is refused.
        int n = 4 - raid->raidDisks;
        return n > 0 ? Rule{true, n, 1} : Rule{false, n, 0};
    }
    case 11:
        // The total must reach four disks, so an array of two needs at least 2 more.
        if (level == RAID_LEVEL_1) return {true, 9999, 4 - raid->raidDisks};
        if (level == RAID_LEVEL_5 && raid->spareDisks == 0) return {true, 1, 1};
        return kRefused;
    case 21: return (level == RAID_LEVEL_5 || level == RAID_LEVEL_6) && normal ? Rule{true, 0, 0} : kRefused;
    default:
        syslog(LOG_ERR, "%s:%d Bad parameters: task: %d", TLIBC_SRC_FILE, __LINE__, task);
        return kRefused;
    }
}

}  // namespace

SPACE_RAID_ACTION *TERVSpaceRaidActionAlloc()
{
    // Zeroed memory matters: TERVSpaceRaidActionPush leaves pNext alone for the first node, so it
    // must already be null.
    auto *action = static_cast<SPACE_RAID_ACTION *>(calloc(1, sizeof(SPACE_RAID_ACTION)));
    if (action == nullptr) {
        syslog(LOG_ERR, "%s:%d Failed to alloc space building object, errno=%m", TLIBC_SRC_FILE, __LINE__);
        TLIBC_ERR_SET(TLIBC_ERR_OUT_OF_MEMORY);
        return nullptr;
    }
    // A node is never returned without its partition list; if the list fails, the node is freed
    // again.
    action->pPartitions = TLIBCSzListAlloc(128);
    if (action->pPartitions == nullptr) {
        syslog(LOG_ERR, "%s:%d Failed to alloc space building device, errno=0x%X", TLIBC_SRC_FILE, __LINE__,
               TLIBCErrGet());
        free(action);
        return nullptr;
    }
    return action;
}

// Frees each node with its partition list. A null list is accepted, and the next pointer is read
// before its node goes.
void TERVSpaceRaidActionListFree(SPACE_RAID_ACTION *pList)
{
    while (pList != nullptr) {
        SPACE_RAID_ACTION *next = pList->pNext;
        TLIBCSzListFree(pList->pPartitions);
        free(pList);
        pList = next;
    }
}

// The list takes over the node. A new node goes right behind the head, so the first one pushed
// stays first: pushing A, B, C gives A, C, B. The node's pNext is overwritten when the list is not
// empty, so push single nodes, not chains.
void TERVSpaceRaidActionPush(SPACE_RAID_ACTION **ppHead, SPACE_RAID_ACTION *pNode)
{
    if (ppHead == nullptr || pNode == nullptr) return;
    if (*ppHead == nullptr) {
        *ppHead = pNode;
        return;
    }
    pNode->pNext = (*ppHead)->pNext;
    (*ppHead)->pNext = pNode;
}

// Sets the two disk counts and leaves ullMinSize as it was. An unlisted level gets the widest
// range, 0 to 255.
void TERVSpaceRaidLevelLimitGet(int level, SPACE_DISK_LIMIT *pLimit)
{
    if (pLimit == nullptr) return;
    switch (level) {
    case RAID_LEVEL_0:
    case RAID_LEVEL_LINEAR: pLimit->maxDisks = 255, pLimit->minDisks = 2; break;
    case RAID_LEVEL_1: pLimit->maxDisks = 4, pLimit->minDisks = 1; break;
    case RAID_LEVEL_5: pLimit->maxDisks = 255, pLimit->minDisks = 3; break;
    case RAID_LEVEL_6:
    case RAID_LEVEL_10: pLimit->maxDisks = 255, pLimit->minDisks = 4; break;
    default: pLimit->maxDisks = 255, pLimit->minDisks = 0; break;
    }
}

// Returns 1 when the task may run and 0 when not. The early refusals leave *pLimit untouched, so
// its values mean something only once TaskRule has been asked.
int TERVSpaceIsRaidCanDo(int task, const RAID_INFO *pRaid, SPACE_DISK_LIMIT *pLimit)
{
    if (pRaid == nullptr || pRaid->rebuild.kind != 0) return 0;
    // The two states are combined into one mask, so a single member in either of them blocks every
    // task.
    if (TERVRaidDiskCount(pRaid->pDiskList, RAID_DISK_ERROR | RAID_DISK_SPARE_SLOT) > 0) return 0;
    // A degraded array accepts nothing but a repair.
    if (task != SPACE_RAID_TASK_REPAIR && pRaid->status == RAID_STATUS_DEGRADED) return 0;
    Rule rule = TaskRule(task, pRaid);
    if (pLimit != nullptr) {
        pLimit->maxDisks = rule.maxDisks;
        pLimit->minDisks = rule.minDisks;
        // A partition that joins the array must hold one full component, so the component size is
        // the minimum.
        pLimit->ullMinSize = pRaid->ullComponentSize;
    }
    return rule.ok ? 1 : 0;
}

// All or nothing: *ppList is written only after each entry of the plan has been decided, and the
// caller then owns the list.
int TERVSpaceRaidActionDecide(int task, const SPACE_INFO *pSpace, const SPACE_PARTITION_LIST *pPlan,
                              SPACE_RAID_ACTION **ppList)
{
    if (pSpace == nullptr || pPlan == nullptr || ppList == nullptr) {
        syslog(LOG_ERR, "%s:%d Bad parameters", TLIBC_SRC_FILE, __LINE__);
        TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER);
        return -1;
    }
    switch (pSpace->devType) {
    case 1: break;
    case 2:
    case 6: syslog(LOG_ERR, "%s:%d Not support customize and Multiple RAID yet", TLIBC_SRC_FILE, __LINE__); return -1;
    case 3: syslog(LOG_ERR, "%s:%d Single Disk Space can not decide RAID action", TLIBC_SRC_FILE, __LINE__); return -1;
    case 4:
    case 5: syslog(LOG_ERR, "%s:%d Not support old EBox RAID yet", TLIBC_SRC_FILE, __LINE__); return -1;
    // The remaining device types need no array action. This success leaves *ppList untouched, so
    // the caller should set it to null beforehand.
    default: return 0;
    }
    if (task != SPACE_RAID_TASK_REPAIR && task != SPACE_RAID_TASK_EXPAND) {
        syslog(LOG_ERR, "%s:%d Not support task for sysdef RAID: %d", TLIBC_SRC_FILE, __LINE__, task);
        return -1;
    }
    ActionList list;
    for (const SPACE_PARTITION_LIST *entry = pPlan; entry != nullptr; entry = entry->pNext) {
        // Each entry adds to the same list. On failure the early return lets ActionList free what
        // earlier entries added.
        if (!DecideEntry(pSpace, entry, &list.p)) return -1;
    }
    *ppList = list.Release();
    return 0;
}
