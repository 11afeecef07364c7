// Copies of map records refreshed from the live arrays and volume groups, and merges with building records.
#include "space_info_dup.h"

#include <syslog.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "terv_disk_info.h"
#include "terv_disk_path.h"
#include "terv_disk_port.h"
#include "terv_lvm.h"
#include "terv_raid.h"
#include "terv_space.h"
#include "tlibc_err.h"
#include "tlibc_raii.h"
#include "tlibc_str.h"
#include "tlibc_szlist.h"

namespace {

// RAID 0, linear and one-disk arrays copy rather than resync.
bool CopiesData(const RAID_INFO &raid)
{
    return raid.level == RAID_LEVEL_0 || raid.level == RAID_LEVEL_LINEAR || raid.raidDisks == 1;
}

const RAID_INFO *FirstArray(const RAID_LIST *list)
{
    return list != nullptr ? list->pRaidInfo : nullptr;
}

// List nodes without an array are not counted.
int ArrayCount(const RAID_LIST *list)
{
    int n = 0;
    for (; list != nullptr; list = list->pNext) {
        if (list->pRaidInfo != nullptr) ++n;
    }
    return n;
}

// Reads the record's arrays and volume group, so both must be in place before the call. Paths
// under "/dev/md" and those outside "/dev/vg" are settled by the path alone; the rest depend on
// the partition numbers of the array members.
void DevTypeSet(SPACE_INFO *space)
{
    space->devType = 0;
    space->hybridRedundancy = 0;
    const char *path = space->szPath;
    if (tlibc::StartsWith(path, "/dev/md")) {
        space->devType = SPACE_DEV_RAID;
        return;
    }
    if (!tlibc::StartsWith(path, "/dev/vg")) {
        DISK_PORT_TYPE port = TERVExternalDiskPortCheck(path);
        // A device whose port is the boot port or is not found counts as RAID; one on any other
        // port is basic.
        space->devType = port == DISK_PORT_BOOT || port == DISK_PORT_NOT_FOUND ? SPACE_DEV_RAID : SPACE_DEV_BASIC;
        return;
    }
    const RAID_INFO *first = FirstArray(space->pRaidList);
    // Partition 5 is looked for before partition 3, so a group whose members include both is
    // hybrid. Several arrays on partition 3 make a multi-RAID space only if there is a volume
    // group too.
    if (first != nullptr && first->pDiskList != nullptr && SpaceHasMemberPartition(space->pRaidList, 5)) {
        space->devType = SPACE_DEV_HYBRID;
    } else if (space->pVGInfo != nullptr && ArrayCount(space->pRaidList) > 1 &&
               SpaceHasMemberPartition(space->pRaidList, 3)) {
        space->devType = SPACE_DEV_MULTI_RAID;
    } else {
        space->devType = SPACE_DEV_RAID;
    }
    if (space->devType != SPACE_DEV_HYBRID) return;
    // The first array alone gives the redundancy: RAID 6 in front gives 2, and anything else gives
    // 1, including a level that is logged as unknown.
    const int level = first != nullptr ? first->level : 0;
    if (level == RAID_LEVEL_6) {
        space->hybridRedundancy = 2;
    } else {
        if (first != nullptr && level != RAID_LEVEL_5 && level != RAID_LEVEL_1) {
            syslog(LOG_ERR, "%s:%d unknown RAID level: %d", TLIBC_SRC_FILE, __LINE__, level);
        }
        space->hybridRedundancy = 1;
    }
}

// Adds up the progress of the arrays and replaces the flags, run state and progress that came with
// the copied record.
void StateSet(SPACE_INFO *space)
{
    int flags = 0;
    uint64_t done = 0;
    uint64_t total = 0;
    for (const RAID_LIST *r = space->pRaidList; r != nullptr; r = r->pNext) {
        const RAID_INFO *raid = r->pRaidInfo;
        if (raid == nullptr) continue;
        if (raid->status == RAID_STATUS_CRASHED) {
            flags |= SPACE_STATE_CRASHED;
            // A crashed array adds no progress, but the arrays after it still do.
            continue;
        }
        if (raid->rebuild.kind == 1) {
            done += raid->rebuild.ullDone;
            total += raid->rebuild.ullTotal;
        } else if (raid->rebuild.kind == 2) {
            // Only the total grows here, so this array counts as not started: one array at 30 of
            // 100 and one of this kind with a total of 100 give 30 of 200.
            total += raid->rebuild.ullTotal;
        } else if (raid->rebuild.kind == 0 && CopiesData(*raid)) {
            uint64_t copyDone = 0;
            uint64_t copyTotal = 0;
            // These arrays report no rebuild, so their progress is asked of the disk copy; if that
            // fails, they add nothing.
            if (TERVDiskDDStatusGet(raid->szPath, &copyDone, &copyTotal) == 0) {
                done += copyDone;
                total += copyTotal;
            }
        }
        if (raid->status == RAID_STATUS_DEGRADED) flags |= SPACE_STATE_DEGRADED;
    }
    const RAID_INFO *first = FirstArray(space->pRaidList);
    // A total of 0 means that nothing is running. Otherwise the first array picks the task, even
    // if the progress comes from another one.
    if (total != 0) {
        space->runState = SPACE_RUN_SYNC;
        space->buildTask = -1;
        if (first != nullptr) {
            // Tested before the levels, so a RAID 1 array with one disk gets task 14, not 12.
            if (CopiesData(*first)) {
                space->buildTask = 14;
            } else if (first->level == RAID_LEVEL_5 || first->level == RAID_LEVEL_6 ||
                       first->level == RAID_LEVEL_10) {
                space->buildTask = 13;
            } else if (first->level == RAID_LEVEL_1) {
                space->buildTask = 12;
            }
        }
    } else {
        space->runState = SPACE_RUN_IDLE;
        space->buildTask = -1;
    }
    if (space->pVGInfo != nullptr && space->pVGInfo->status != 1) flags |= SPACE_STATE_VG_ABNORMAL;
    space->stateFlags = flags;
    space->ullDone = done;
    space->ullTotal = total;
}

// Relies on devType, so it must run after DevTypeSet. On failure the container copied from the map
// record stays.
void ContainerSet(SPACE_INFO *space)
{
    if (space->devType == SPACE_DEV_BASIC) {
        space->diskContainer = SPACE_CONTAINER_INTERNAL;
        return;
    }
    tlibc::SzList disks(TLIBCSzListAlloc(64));
    bool ok = disks.p != nullptr;
    for (const RAID_LIST *r = space->pRaidList; ok && r != nullptr; r = r->pNext) {
        if (r->pRaidInfo == nullptr) continue;
        for (const RAID_DISK_LIST *d = r->pRaidInfo->pDiskList; ok && d != nullptr; d = d->pNext) {
            // One failed push ends both loops, so a partial disk list is not classified.
            ok = TLIBCSzListPush(&disks.p, d->szPath) >= 0;
        }
    }
    SPACE_CONTAINER_RESULT result{};
    if (!ok || TERVSpaceDiskListContainerType(disks.p, &result) < 0) {
        syslog(LOG_DEBUG, "%s:%d Failed to alloc disk list", TLIBC_SRC_FILE, __LINE__);
        return;
    }
    space->diskContainer = result.container;
}

// The volume group's total is preferred to the device's own size. If the device can't be read, the
// size from the map record stays, while a pool without a group gets 0.
void SizeSet(SPACE_INFO *space)
{
    switch (space->spaceType) {
    case SPACE_TYPE_VOLUME:
    case SPACE_TYPE_ISCSI:
    case SPACE_TYPE_SSD_CACHE:
    case SPACE_TYPE_UNUSED:
        if (space->pVGInfo != nullptr) {
            space->ullSize = space->pVGInfo->ullTotalSize;
        } else {
            uint64_t size = 0;
            if (TERVSpaceDeviceSizeGet(space->szPath, &size) == 0) space->ullSize = size;
        }
        break;
    case SPACE_TYPE_POOL: space->ullSize = space->pVGInfo != nullptr ? space->pVGInfo->ullTotalSize : 0; break;
    default: syslog(LOG_ERR, "%s:%d bad space type: %d", TLIBC_SRC_FILE, __LINE__, space->spaceType); break;
    }
}

}  // namespace

// Compares the partition number parsed from each member's path: a member "/dev/sda5" answers true
// for part 5. The base name is only written to the buffer and not used.
bool SpaceHasMemberPartition(const RAID_LIST *pList, int part)
{
    for (; pList != nullptr; pList = pList->pNext) {
        if (pList->pRaidInfo == nullptr) continue;
        for (const RAID_DISK_LIST *d = pList->pRaidInfo->pDiskList; d != nullptr; d = d->pNext) {
            char base[128];
            if (TERVDiskPartitionNumGet(d->szPath, base, sizeof(base)) == part) return true;
        }
    }
    return false;
}

RAID_LIST *SpaceRaidListRefresh(const RAID_LIST *pList)
{
    RAID_LIST *head = nullptr;
    RAID_LIST **tail = &head;
    for (; pList != nullptr; pList = pList->pNext) {
        if (pList->pRaidInfo == nullptr) continue;
        RAID_INFO *raid = nullptr;
        // An array that can't be read again is left out, so the new list may be shorter than the
        // map's.
        if (TERVRaidInfoGet(pList->pRaidInfo->szPath, &raid) != 1 || raid == nullptr) continue;
        // The UUID is the one field carried over from the map's record; the rest is what was read
        // just now.
        memcpy(raid->szUUID, pList->pRaidInfo->szUUID, sizeof(raid->szUUID));
        auto *node = static_cast<RAID_LIST *>(calloc(1, sizeof(RAID_LIST)));
        if (node == nullptr) {
            syslog(LOG_ERR, "%s:%d failed to alloc, errno=%m", TLIBC_SRC_FILE, __LINE__);
            TERVRaidInfoFree(raid);
            continue;
        }
        // Kept in the map's order: the first array tells the space's kind.
        node->pRaidInfo = raid;
        *tail = node;
        tail = &node->pNext;
    }
    // The count sits on the head node and stands for the whole list; sharers raise it there.
    if (head != nullptr) head->useCount = 1;
    return head;
}

LVM_VG_INFO *SpaceVGInfoDup(const LVM_VG_INFO *pVG)
{
    if (pVG == nullptr) return nullptr;
    LVM_VG_INFO *vg = TERVLvmVGInfoAlloc();
    if (vg == nullptr) return nullptr;
    vg->useCount = 1;
    memcpy(vg->szName, pVG->szName, sizeof(vg->szName));
    memcpy(vg->szPath, pVG->szPath, sizeof(vg->szPath));
    memcpy(vg->szUUID, pVG->szUUID, sizeof(vg->szUUID));
    vg->designedPVCount = pVG->designedPVCount;
    vg->ullTotalSize = pVG->ullTotalSize;
    vg->ullFreeSize = pVG->ullFreeSize;
    vg->ullPESize = pVG->ullPESize;
    vg->status = pVG->status;
    if (pVG->pLVList != nullptr) {
        // The volumes are copied as a list of their own, because the loop below changes their
        // sizes and the source must stay as it is.
        vg->pLVList = TERVLvmLVInfoListCopy(pVG->pLVList);
        if (vg->pLVList == nullptr) {
            TERVLvmVGInfoFree(vg);
            return nullptr;
        }
    }
    for (LVM_LV_INFO *lv = vg->pLVList; lv != nullptr; lv = lv->pNext) {
        // The 16 extra bytes hold the 12 characters of "/dev/mapper/", the hyphen and the
        // terminator.
        char mapper[sizeof(vg->szName) + sizeof(lv->szName) + 16];
        snprintf(mapper, sizeof(mapper), "/dev/mapper/%s-%s", vg->szName, lv->szName);
        uint64_t size = 0;
        // A volume whose mapper device can't be read keeps the size copied from the source.
        if (TERVSpaceDeviceSizeGet(mapper, &size) == 0) lv->ullSize = size;
    }
    // A null list of physical volumes is allowed and leaves the copy's list null. A failed push
    // gives up the whole copy, so no caller sees a group with some of them missing.
    for (int i = 0; pVG->pPVList != nullptr && i < pVG->pPVList->nItem; ++i) {
        if (TLIBCSzListPush(&vg->pPVList, TLIBCSzListGet(pVG->pPVList, i)) < 0) {
            TERVLvmVGInfoFree(vg);
            return nullptr;
        }
    }
    return vg;
}

SPACE_INFO *SpaceInfoDup(const SPACE_INFO *pSpace, bool full)
{
    if (pSpace == nullptr) return nullptr;
    SPACE_INFO *space = TERVSpaceInfoAlloc();
    if (space == nullptr) return nullptr;
    *space = *pSpace;
    // The assignment above also copied the pointers. They are cleared so that the copy doesn't
    // share the source's arrays and group without being counted as a user of them.
    space->pNext = nullptr;
    space->pVGInfo = nullptr;
    space->pRaidList = nullptr;
    if (full) {
        // Arrays and group come first, since the steps below read them; the container step also
        // needs the device type. A null result is accepted, so a full copy may lack either one.
        space->pRaidList = SpaceRaidListRefresh(pSpace->pRaidList);
        space->pVGInfo = SpaceVGInfoDup(pSpace->pVGInfo);
        SizeSet(space);
        DevTypeSet(space);
        StateSet(space);
        ContainerSet(space);
    }
    // This reference path is a placeholder and is replaced by the path of the pool.
    if (strcmp(space->szReferencePath, "@storage_pool") == 0) {
        snprintf(space->szReferencePath, sizeof(space->szReferencePath), "%s", space->szPoolPath);
    }
    space->szOriginDevPath[0] = '\0';
    return space;
}

void SpaceInfoStatusMerge(SPACE_INFO *pTarget, const SPACE_INFO *pSource)
{
    if (pTarget == nullptr || pSource == nullptr) return;
    // The flags are kept aside because the block is copied whole and they may have to be put back.
    // With target flags 4 and source flags 0 the target ends with 4, but its run state, task and
    // progress are the source's, even where those are 0.
    const int oldFlags = pTarget->stateFlags;
    pTarget->stateFlags = pSource->stateFlags;
    pTarget->runState = pSource->runState;
    pTarget->buildTask = pSource->buildTask;
    pTarget->step = pSource->step;
    pTarget->ullDone = pSource->ullDone;
    pTarget->ullTotal = pSource->ullTotal;
    pTarget->pid = pSource->pid;
    if (pSource->stateFlags <= 0) pTarget->stateFlags = oldFlags;
}

// Volumes and iSCSI spaces are compared by reference path, since a building record of theirs has
// an empty szPath or the pool's path there. The other types are compared by device path. The
// building record's type picks the rule; the type of the map record isn't checked.
bool SpaceInfoSameSpace(const SPACE_INFO *pBuilding, const SPACE_INFO *pSpace)
{
    if (pBuilding == nullptr || pSpace == nullptr) return false;
    switch (pBuilding->spaceType) {
    case SPACE_TYPE_POOL:
    case SPACE_TYPE_SSD_CACHE:
    case SPACE_TYPE_UNUSED: return strcmp(pBuilding->szPath, pSpace->szPath) == 0;
    case SPACE_TYPE_VOLUME:
    case SPACE_TYPE_ISCSI: return strcmp(pBuilding->szReferencePath, pSpace->szReferencePath) == 0;
    default: return false;
    }
}
