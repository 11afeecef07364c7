// The spaces of the space map and those being built, filtered, pools expanded into their volumes.
#include <syslog.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "space_info_dup.h"
#include "terv_disk_info.h"
#include "terv_fs_info.h"
#include "terv_lvm.h"
#include "terv_raid.h"
#include "terv_space.h"
#include "terv_space_map.h"
#include "terv_space_meta.h"
#include "terv_vspace.h"
#include "tlibc_conf.h"
#include "tlibc_err.h"
#include "tlibc_raii.h"
#include "tlibc_szlist.h"

namespace {

using SpaceList = tlibc::Slot<SPACE_INFO, TERVSpaceInfoListFree>;
using BuildFiles = tlibc::Slot<SPACE_BUILD_FILE, TERVSpaceBuildFileListFree>;

// Cut to the field, as the records keep paths.
void Copy(char *field, size_t size, const char *text)
{
    // One byte is held back for the terminator: a field of 5 bytes keeps "abcd" of "abcdef". Null
    // text gives an empty field.
    const size_t n = text != nullptr ? strnlen(text, size - 1) : 0;
    if (n > 0) memcpy(field, text, n);
    field[n] = '\0';
}

// Takes over the record in either case: the list has it afterwards, or it is freed, so the caller
// must not use it again.
void PushOrFree(SPACE_INFO **list, SPACE_INFO *space, const SPACE_FILTER &filter)
{
    if (TERVSpaceFilterMatch(&filter, space) && TERVSpaceInfoPush(list, space) == 0) return;
    TERVSpaceInfoListFree(space);
}

// One record per logical volume of the pool, sharing one copy of its volume
// group and one of its arrays; then the pool itself.
void PoolExpand(SPACE_INFO *pool, const SPACE_FILTER &filter, SPACE_INFO **result)
{
    // Without a group or arrays the pool is dropped whole: neither its volumes nor the pool itself
    // are listed.
    if (pool->pVGInfo == nullptr || pool->pRaidList == nullptr) {
        TERVSpaceInfoListFree(pool);
        return;
    }
    LVM_VG_INFO *sharedVG = nullptr;
    RAID_LIST *sharedRaids = nullptr;
    for (const LVM_LV_INFO *lv = pool->pVGInfo->pLVList; lv != nullptr; lv = lv->pNext) {
        // A bare copy is enough, as it brings the pool's plain fields, and those that differ for a
        // volume are set just below.
        SPACE_INFO *volume = SpaceInfoDup(pool, false);
        if (volume == nullptr) continue;
        // Only the two lowest bits of the kind give the space type: a kind of 5 gives type 1.
        volume->spaceType = lv->kind & 3;
        volume->ullSize = lv->ullSize;
        Copy(volume->szReferencePath, sizeof(volume->szReferencePath), lv->szReference);
        Copy(volume->szPath, sizeof(volume->szPath), lv->szPath);
        // Matched with the pool's group and arrays in view, so that a filter
        // on them finds the pool's volumes.
        volume->pVGInfo = pool->pVGInfo;
        volume->pRaidList = pool->pRaidList;
        const bool match = TERVSpaceFilterMatch(&filter, volume);
        // The pointers were only lent for the match. They must be cleared before the volume is
        // freed, or freeing it would also drop the pool's group and arrays, which are still in use
        // here.
        volume->pVGInfo = nullptr;
        volume->pRaidList = nullptr;
        if (!match) {
            TERVSpaceInfoListFree(volume);
            continue;
        }
        // The shared copies are made at the first match, so a pool without matching volumes costs
        // none. A copy starts with a use count of 1 and each further volume adds one: three
        // volumes give 3, and freeing the last of them frees the copy.
        if (sharedVG == nullptr) {
            sharedVG = SpaceVGInfoDup(pool->pVGInfo);
        } else {
            ++sharedVG->useCount;
        }
        if (sharedRaids == nullptr) {
            sharedRaids = SpaceRaidListRefresh(pool->pRaidList);
        } else {
            ++sharedRaids->useCount;
        }
        volume->pVGInfo = sharedVG;
        volume->pRaidList = sharedRaids;
        TERVSpaceInfoPush(result, volume);
    }
    // The pool keeps its own group and arrays, apart from the volumes' shared ones, and is freed
    // here if the filter doesn't match it.
    PushOrFree(result, pool, filter);
}

// Appends copies of the map's records to the result, while the parsed list itself is freed on
// return. A record that can't be copied, or has an unknown type, is left out without failing the
// read.
int MapSpacesRead(const SPACE_FILTER &filter, SPACE_INFO **result)
{
    SpaceList map;
    if (TERVSpaceMapFileParse(SPACE_MAP_FILE, &map.p) < 0) {
        syslog(LOG_ERR, "%s:%d failed to parse spaces of %s", TLIBC_SRC_FILE, __LINE__, SPACE_MAP_FILE);
        syslog(LOG_ERR, "%s:%d Failed to enum spaces from mapping file", TLIBC_SRC_FILE, __LINE__);
        return -1;
    }
    for (const SPACE_INFO *s = map.p; s != nullptr; s = s->pNext) {
        switch (s->spaceType) {
        case SPACE_TYPE_VOLUME:
        case SPACE_TYPE_ISCSI:
        case SPACE_TYPE_SSD_CACHE:
        case SPACE_TYPE_UNUSED: {
            SPACE_INFO *copy = SpaceInfoDup(s, true);
            if (copy != nullptr) PushOrFree(result, copy, filter);
            break;
        }
        case SPACE_TYPE_POOL: {
            SPACE_INFO *pool = SpaceInfoDup(s, true);
            if (pool != nullptr) PoolExpand(pool, filter, result);
            break;
        }
        default:
            syslog(LOG_ERR, "%s:%d bad space type: %s(%d) ", TLIBC_SRC_FILE, __LINE__, s->szPath, s->spaceType);
            break;
        }
    }
    return 0;
}

const char *FirstItem(const TLIB_SZLIST *list)
{
    return list != nullptr && list->nItem > 0 ? TLIBCSzListGet(list, 0) : nullptr;
}

// Works out the progress from the build step. The record comes zeroed, so a step that finds
// nothing to report leaves 0 of 0.
void ProgressSet(const SPACE_BUILD_FILE &f, SPACE_INFO *t)
{
    const char *first = FirstItem(f.buildingDevices);
    if (first == nullptr) return;
    switch (f.step) {
    case 2: {
        // The first item may name several devices separated by spaces, and their copies are added
        // up: 10 of 50 and 20 of 50 give 30 of 100.
        TLIB_SZLIST *devices = nullptr;
        if (TLIBCStrTok(first, " ", &devices) >= 0 && devices != nullptr) {
            for (int i = 0; i < devices->nItem; ++i) {
                uint64_t done = 0;
                uint64_t total = 0;
                if (TERVDiskDDStatusGet(TLIBCSzListGet(devices, i), &done, &total) == 0) {
                    t->ullDone += done;
                    t->ullTotal += total;
                }
            }
        }
        TLIBCSzListFree(devices);
        break;
    }
    case 3:
    case 4:
    case 5: {
        uint64_t done = 0;
        uint64_t total = 0;
        // Takes the whole device list, unlike the other steps, which look at its first item only.
        if (TERVRaidRebuildProgressCalculate(f.buildingDevices, &done, &total) < 0) {
            syslog(LOG_ERR, "%s:%d Failed to get RAID building status", TLIBC_SRC_FILE, __LINE__);
        } else {
            t->ullDone = done;
            t->ullTotal = total;
        }
        break;
    }
    case 6: {
        uint64_t done = 0;
        uint64_t total = 0;
        if (TERVFSMkfsStatusGet(first, &done, &total) == 0) {
            t->ullDone = done;
            t->ullTotal = total;
        }
        break;
    }
    case 7: {
        float percent = 0;
        TERVFSExpandProgressGet(first, &percent);
        // The fraction is cut off, so 42.7 percent is stored as 42 of 100, and a value below zero
        // becomes 0.
        t->ullDone = percent > 0 ? static_cast<uint64_t>(percent) : 0;
        t->ullTotal = 100;
        break;
    }
    default:
        // The total stays 0 for these steps, so a reader must not divide by it.
        if (f.step >= 8 && f.step <= 13) {
            t->ullDone = 1;
        } else if (f.step >= 14 && f.step <= 16) {
            t->ullDone = 0;
        }
        break;
    }
}

// The array a new space is being built as: in sync members, the last one a
// spare when the builder adds one.
bool NewArraySet(const SPACE_BUILD_FILE &f, SPACE_INFO *t)
{
    RAID_INFO *raid = TERVRaidInfoAlloc();
    if (raid == nullptr) {
        syslog(LOG_ERR, "%s:%d failed to alloc RAID info", TLIBC_SRC_FILE, __LINE__);
        return false;
    }
    raid->level = f.raid_level;
    const int disks = f.disks != nullptr ? f.disks->nItem : 0;
    // The spare is not counted as an array disk: four disks with a spare give raidDisks 3, though
    // all four are listed as members.
    raid->raidDisks = f.is_add_spare ? disks - 1 : disks;
    RAID_DISK_LIST **tail = &raid->pDiskList;
    for (int i = 0; i < disks; ++i) {
        RAID_DISK_LIST *member = TERVRaidDiskListAlloc();
        if (member == nullptr) {
            syslog(LOG_ERR, "%s:%d failed to alloc, errno=%m", TLIBC_SRC_FILE, __LINE__);
            TERVRaidInfoFree(raid);
            return false;
        }
        Copy(member->szPath, sizeof(member->szPath), TLIBCSzListGet(f.disks, i));
        member->state = f.is_add_spare && i == disks - 1 ? RAID_DISK_SPARE : RAID_DISK_IN_SYNC;
        *tail = member;
        tail = &member->pNext;
    }
    // Until the push succeeds the array belongs to this function, which must free it on failure;
    // afterwards it goes with the space's list.
    if (TERVRaidListPush(&t->pRaidList, raid) < 0) {
        syslog(LOG_ERR, "%s:%d failed to alloc, errno=%m", TLIBC_SRC_FILE, __LINE__);
        TERVRaidInfoFree(raid);
        return false;
    }
    // The record is the only user of this list, so its release on freeing the record must be the
    // last one.
    t->pRaidList->useCount = 1;
    return true;
}

// Turns one entry of the build file into a space record of its own. The entry is only read, so the
// file list can be freed afterwards.
SPACE_INFO *BuildingSpace(const SPACE_BUILD_FILE &f)
{
    SPACE_INFO *t = TERVSpaceInfoAlloc();
    if (t == nullptr) {
        syslog(LOG_ERR, "%s:%d Failed to alloc for space '%s'(type: '%d'). errno=%m", TLIBC_SRC_FILE, __LINE__,
               f.path, f.space_type);
        return nullptr;
    }
    t->runState = SPACE_RUN_BUILDING;
    t->spaceType = f.space_type;
    t->devType = f.device_type;
    switch (f.space_type) {
    case SPACE_TYPE_VOLUME:
    case SPACE_TYPE_ISCSI:
        Copy(t->szReferencePath, sizeof(t->szReferencePath), f.path);
        Copy(t->szPoolPath, sizeof(t->szPoolPath), f.pool_path);
        // With RAID group support the volume also carries its pool's path as szPath, which lets
        // BuildingMerge pass the volume's progress on to that pool.
        if (TLIBCConfSupportRaidGroup() == 1) Copy(t->szPath, sizeof(t->szPath), f.pool_path);
        break;
    case SPACE_TYPE_POOL:
    case SPACE_TYPE_UNUSED:
        Copy(t->szPath, sizeof(t->szPath), f.path);
        Copy(t->szPoolPath, sizeof(t->szPoolPath), f.path);
        break;
    case SPACE_TYPE_SSD_CACHE: Copy(t->szPath, sizeof(t->szPath), f.path); break;
    default: break;
    }
    t->buildTask = f.build_task;
    t->step = f.step;
    t->pid = f.pid;
    // Other tasks leave the flags at 0, and a merge then keeps the flags found on the map's space.
    t->stateFlags = f.build_task == 3 || f.build_task == 15 ? SPACE_STATE_BUILDING : 0;
    ProgressSet(f, t);
    // Only a space being built by task 1 gets an array described from the build file. A failure
    // there is logged, and the record is still returned, without arrays.
    if (f.build_task == 1 && (f.device_type == SPACE_DEV_HYBRID || f.device_type == SPACE_DEV_RAID ||
                              f.device_type == SPACE_DEV_MULTI_RAID)) {
        NewArraySet(f, t);
    }
    return t;
}

int BuildingSpacesRead(SPACE_INFO **building)
{
    BuildFiles files;
    if (TERVSpaceBuildFileGet(&files.p) < 0) {
        syslog(LOG_ERR, "%s:%d failed to parse building space file", TLIBC_SRC_FILE, __LINE__);
        syslog(LOG_ERR, "%s:%d Failed to enum spaces from building file", TLIBC_SRC_FILE, __LINE__);
        return -1;
    }
    // The records keep the file's order, which decides the outcome when several match the same
    // space: the later one is merged last.
    for (const SPACE_BUILD_FILE *f = files.p; f != nullptr; f = f->pNext) {
        SPACE_INFO *t = BuildingSpace(*f);
        if (t != nullptr) TERVSpaceInfoPush(building, t);
    }
    return 0;
}

bool SameAsAny(const SPACE_INFO *t, const SPACE_INFO *list)
{
    for (; list != nullptr; list = list->pNext) {
        if (SpaceInfoSameSpace(t, list)) return true;
    }
    return false;
}

// The building state wins over the map's.
void BuildingMerge(SPACE_INFO **result, SPACE_INFO **building)
{
    // A pool takes the status of a record for the pool itself, or of one whose device path is the
    // pool's path, such as a volume being built on it.
    for (const SPACE_INFO *t = *building; t != nullptr; t = t->pNext) {
        for (SPACE_INFO *s = *result; s != nullptr; s = s->pNext) {
            if (s->spaceType == SPACE_TYPE_POOL &&
                (SpaceInfoSameSpace(t, s) || strcmp(t->szPath, s->szPoolPath) == 0)) {
                SpaceInfoStatusMerge(s, t);
            }
        }
    }
    for (const SPACE_INFO *t = *building; t != nullptr; t = t->pNext) {
        for (SPACE_INFO *s = *result; s != nullptr; s = s->pNext) {
            // Pools are left out because the loop above has dealt with them.
            if (s->spaceType != SPACE_TYPE_POOL && SpaceInfoSameSpace(t, s)) SpaceInfoStatusMerge(s, t);
        }
    }
    // A volume that is being cached shows its progress on its cache.
    for (const SPACE_INFO *s = *result; s != nullptr; s = s->pNext) {
        // Reads the task that the merges above have just stored, so this step must come after
        // them.
        if ((s->spaceType != SPACE_TYPE_VOLUME && s->spaceType != SPACE_TYPE_ISCSI) ||
            (s->buildTask != 3 && s->buildTask != 18)) {
            continue;
        }
        char *uuid = TERVSpaceUUIDGet(s);
        if (uuid == nullptr) continue;
        for (SPACE_INFO *c = *result; c != nullptr; c = c->pNext) {
            // The cache's reference path is compared with the volume's UUID, and only the first
            // cache that matches takes the status.
            if (c->spaceType == SPACE_TYPE_SSD_CACHE && strcmp(c->szReferencePath, uuid) == 0) {
                SpaceInfoStatusMerge(c, s);
                break;
            }
        }
        // The UUID string belongs to the caller and is freed once for each volume, whether or not
        // a cache was found.
        free(uuid);
    }
    // Spaces that are only being created.
    for (SPACE_INFO **at = building; *at != nullptr;) {
        SPACE_INFO *t = *at;
        const int task = t->buildTask;
        // The record is unlinked before it is pushed, because the push clears its pNext and the
        // rest of the building list would be lost. The link then already points to the next
        // record, so it isn't advanced. Records moved earlier are part of the result, so a second
        // record for the same new space stays behind.
        if ((task == 1 || task == 2 || task == 15 || task == 17) && !SameAsAny(t, *result)) {
            *at = t->pNext;
            TERVSpaceInfoPush(result, t);
        } else {
            at = &t->pNext;
        }
    }
}

}  // namespace

// Returns the number of spaces listed, which may be 0 with a null list, or -1 with the caller's
// pointer left as it was. That pointer must be null on entry, so that an existing list isn't
// overwritten and lost. The caller owns the list and frees it with TERVSpaceInfoListFree.
int TERVSpaceInfoEnum(const SPACE_FILTER *pFilter, SPACE_INFO **ppList)
{
    if (ppList == nullptr || *ppList != nullptr) {
        syslog(LOG_ERR, "%s:%d Bad parameters", TLIBC_SRC_FILE, __LINE__);
        TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER);
        return -1;
    }
    // A copy of the filter is used, so that its path can be replaced below without changing the
    // caller's.
    SPACE_FILTER filter{};
    if (pFilter != nullptr) filter = *pFilter;
    // A layer device (a cache on a volume) stands for the space under it.
    char spacePath[VSPACE_DEV_LEN] = "";
    if (filter.szPath != nullptr &&
        TERVVSpaceLayerSpacePathGet(filter.szPath, spacePath, sizeof(spacePath)) == 0 && spacePath[0] != '\0') {
        filter.szPath = spacePath;
    }

    SpaceList result;
    // Both lists are held by owners that free them on an early return, so a failure in either file
    // gives no partial list.
    if (MapSpacesRead(filter, &result.p) < 0) return -1;
    SpaceList building;
    if (BuildingSpacesRead(&building.p) < 0) return -1;
    BuildingMerge(&result.p, &building.p);

    int count = 0;
    // The filter is applied again, since the merge has changed states and tasks and has added
    // records for new spaces that were not matched before.
    for (SPACE_INFO **at = &result.p; *at != nullptr;) {
        SPACE_INFO *s = *at;
        if (!TERVSpaceFilterMatch(&filter, s)) {
            *at = s->pNext;
            // The link must be cleared first, as the free runs along pNext and would take the rest
            // of the result with it.
            s->pNext = nullptr;
            TERVSpaceInfoListFree(s);
            continue;
        }
        ++count;
        // A failed check is only logged: the space stays in the list and in the count.
        if (TERVVSpaceInfoCheck(s) < 0) {
            syslog(LOG_ERR, "%s:%d failed to check virtual space. " TLIBC_ERR_FMT, TLIBC_SRC_FILE, __LINE__,
                   TLIBC_ERR_ARGS);
        }
        at = &s->pNext;
    }
    *ppList = result.Release();
    return count;
}

int TERVSpaceInfoEnumByType(int spaceTypeMask, SPACE_INFO **ppList)
{
    SPACE_FILTER filter{};
    // The filter holds the address of the parameter, which is valid only during this call; the
    // enumeration must not keep it.
    filter.pSpaceTypeMask = &spaceTypeMask;
    return TERVSpaceInfoEnum(&filter, ppList);
}
