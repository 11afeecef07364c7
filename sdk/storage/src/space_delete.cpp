// Deleting a space with its layers, volume group and arrays, and finding the space at a path.
#include <syslog.h>

#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "terv_disk_info.h"
#include "terv_ha.h"
#include "terv_lvm.h"
#include "terv_pool_meta.h"
#include "terv_raid.h"
#include "terv_raid_ops.h"
#include "terv_space.h"
#include "terv_space_block.h"
#include "terv_space_map.h"
#include "terv_space_path.h"
#include "terv_space_upkeep.h"
#include "terv_vspace.h"
#include "space_common.h"
#include "storage_args.h"
#include "tlibc_err.h"
#include "tlibc_raii.h"

namespace {

using SpaceList = tlibc::Slot<SPACE_INFO, TERVSpaceInfoListFree>;

using terv_storage::BlockOwner;

// Takes a space apart from the top down: the layers on it first, then its high-availability
// resource, then the storage below, and at the end the space map is dumped again. A space whose
// path differs from its pool path is a volume carved from a pool, so only that volume and its
// cache records go; otherwise the volume group and the arrays are removed. Failures that would
// leave something in use stop the deletion, while failed clean-up of side records is mostly just
// logged. The path lookup supplies the record that the steps work from, and that record stays in
// memory until the deletion is over.
bool CarvedFromPool(const SPACE_INFO *space)
{
    return strcmp(space->szPath, space->szPoolPath) != 0;
}

bool DeleteLayers(SPACE_INFO *space)
{
    // A failure makes the callers stop, so that the storage under a layer that is still there is
    // not removed.
    char top[256] = "";
    if (TERVVSpaceDeleteAll(space, top, sizeof(top)) == 0) return true;
    syslog(LOG_ERR, "%s:%d failed to delete virtual space on %s. " TLIBC_ERR_FMT, TLIBC_SRC_FILE, __LINE__,
           space->szPath, TLIBC_ERR_ARGS);
    return false;
}

// The layers of every volume carved from the pool.
bool DeletePoolLayers(const SPACE_INFO *pool)
{
    // Without the volume group the carved volumes cannot be listed, so the pool is refused, not
    // taken as empty.
    if (pool->pVGInfo == nullptr) {
        syslog(LOG_ERR, "%s:%d space %s has no VG", TLIBC_SRC_FILE, __LINE__, pool->szPath);
        return false;
    }
    for (const LVM_LV_INFO *lv = pool->pVGInfo->pLVList; lv != nullptr; lv = lv->pNext) {
        // A fresh owner for each volume: TERVSpaceInfoGet refuses an output that is not null, and
        // the record is freed before the next lookup.
        SpaceList carved;
        if (TERVSpaceInfoGet(lv->szPath, &carved.p) != 1) continue;
        if (!DeleteLayers(carved.p)) return false;
    }
    return true;
}

// The volume group and the arrays under a space of its own.
bool DeleteArrays(SPACE_INFO *space)
{
    // The volume group lies on the arrays and so has to go first; when that fails, no array has
    // been touched. A space without a volume group goes straight to its arrays.
    if (space->pVGInfo != nullptr && TERVLvmRemove(space->pVGInfo->szPath, space->pVGInfo->pPVList) != 0) {
        syslog(LOG_ERR, "%s:%d failed to remove lvm on %s (0x%X)", TLIBC_SRC_FILE, __LINE__, space->pVGInfo->szPath,
               TLIBCErrGet());
        return false;
    }
    for (const RAID_LIST *node = space->pRaidList; node != nullptr; node = node->pNext) {
        const RAID_INFO *raid = node->pRaidInfo;
        if (raid == nullptr) continue;
        TERVLvmRmLVPath(raid->szPath);
        TERVDiskDDStop(raid->szPath);
        // The first array that cannot be removed ends the loop with a failure; those before it are
        // already gone.
        if (TERVRaidRemove(raid) != 0) {
            syslog(LOG_ERR, "%s:%d failed to remove %s (0x%X)", TLIBC_SRC_FILE, __LINE__, raid->szPath, TLIBCErrGet());
            return false;
        }
        // The array no longer exists at this point, so a leftover file is logged and does not stop
        // the deletion.
        if (TERVRaidRemoveDataScrubbing(raid->szPath) != 0) {
            syslog(LOG_ERR, "%s:%d failed to remove data scrubbing tmp file %s", TLIBC_SRC_FILE, __LINE__,
                   raid->szPath);
        }
        TERVLvmOrphanPVRemove();
    }
    // The space record is still valid in memory although its arrays are gone. A block that stays
    // behind is logged, and the deletion counts as done.
    if (TERVSpaceBlockRemove(space) != 0) {
        syslog(LOG_ERR, "%s:%d failed to remove terv block on space '%s'", TLIBC_SRC_FILE, __LINE__, space->szPath);
    }
    return true;
}

int DeleteOne(SPACE_INFO *space)
{
    // The type decides which layers have to go before the storage. An SSD cache has no such step,
    // and an unknown type is refused before anything has been changed.
    switch (space->spaceType) {
    case SPACE_TYPE_VOLUME:
    case SPACE_TYPE_ISCSI:
    case SPACE_TYPE_UNUSED:
        if (!DeleteLayers(space)) return -1;
        break;
    case SPACE_TYPE_POOL:
        if (!DeletePoolLayers(space)) return -1;
        break;
    case SPACE_TYPE_SSD_CACHE: break;
    default:
        syslog(LOG_ERR, "%s:%d unknown space type : %d of space %s", TLIBC_SRC_FILE, __LINE__, space->spaceType,
               space->szPath);
        return -1;
    }
    // Tested from left to right, so the delete call is made only for a pool or an unused space,
    // and only while high availability reports 1. Its failure does not hold up the rest.
    if ((space->spaceType == SPACE_TYPE_POOL || space->spaceType == SPACE_TYPE_UNUSED) && TERVHAIsRunning() == 1 &&
        TERVHASpaceDelete(space->szPath) != 0) {
        syslog(LOG_ERR, "%s:%d failed to delete drbd %s", TLIBC_SRC_FILE, __LINE__, space->szPath);
    }
    // For a carved volume the cache records are deleted after the volume itself; they are found
    // through the path and group in the record, not through the device.
    if (CarvedFromPool(space)) {
        if (TERVSpacePoolLVDelete(space->szPoolPath, space->szPath) != 0) return -1;
        if (TERVSpaceCacheInfoDelete(space) != 0) {
            syslog(LOG_ERR, "%s:%d Fail to delete cache info of space [%s]", TLIBC_SRC_FILE, __LINE__, space->szPath);
            return -1;
        }
    } else if (!DeleteArrays(space)) {
        return -1;
    }
    // Comes last, so that the dump is made after the space is gone. A failed dump cannot bring the
    // space back and is therefore only logged.
    if (TERVSpaceMapFileDump() < 0) syslog(LOG_ERR, "%s:%d failed to re-dump files of space", TLIBC_SRC_FILE, __LINE__);
    return 0;
}

}  // namespace

// Returns 1 with a list the caller must free with TERVSpaceInfoListFree, 0 when no space is at the
// path, and -1 on failure. The output must be null on entry, so that a list the caller still holds
// is not overwritten and lost.
int TERVSpaceInfoGet(const char *szPath, SPACE_INFO **ppList)
{
    if (szPath == nullptr || ppList == nullptr || *ppList != nullptr) {
        syslog(LOG_ERR, "%s:%d Bad parameters", TLIBC_SRC_FILE, __LINE__);
        TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER);
        return -1;
    }
    SPACE_FILTER filter{};
    filter.szPath = szPath;
    SpaceList found;
    int count = TERVSpaceInfoEnum(&filter, &found.p);
    if (count < 0) {
        syslog(LOG_DEBUG, "%s:%d Failed to FILTER space info: %s", TLIBC_SRC_FILE, __LINE__, szPath);
        return -1;
    }
    if (count == 0 || found.p == nullptr) return 0;
    *ppList = found.p;
    // The list now belongs to the caller; without this the owner would free it on return.
    found.p = nullptr;
    return 1;
}

// Cache records live in one of two places: as keys in the pool's metadata for a carved volume, or
// in the super block for a space of its own. Space types outside the three tested have none, which
// counts as success.
int TERVSpaceCacheInfoDelete(const SPACE_INFO *pSpace)
{
    if (pSpace == nullptr) {
        return TERV_BAD_PARAMETERS();
    }
    if (pSpace->spaceType != SPACE_TYPE_VOLUME && pSpace->spaceType != SPACE_TYPE_ISCSI &&
        pSpace->spaceType != SPACE_TYPE_SSD_CACHE) {
        return 0;
    }
    if (CarvedFromPool(pSpace)) {
        if (pSpace->pVGInfo == nullptr) {
            return TERV_BAD_PARAMETERS();
        }
        int vg = 0;
        char lv[64] = "";
        // From "/dev/vg1/volume_2" this takes 1 and "volume_2". The width of 63 leaves room for
        // the terminator in lv, and a path of another form is an error.
        if (sscanf(pSpace->szPath, "/dev/vg%d/%63s", &vg, lv) != 2) {
            syslog(LOG_ERR, "%s:%d Fail to parse lv name from [%s]", TLIBC_SRC_FILE, __LINE__, pSpace->szPath);
            return -1;
        }
        // For "volume_2" the keys are "volume_2_cache_mode" and "volume_2_cache_uuid". When the
        // second cannot be deleted, the first is already gone.
        for (const char *suffix : {"_cache_mode", "_cache_uuid"}) {
            char key[128];
            snprintf(key, sizeof(key), "%s%s", lv, suffix);
            if (TERVSpacePoolMetaDelete(pSpace->pVGInfo->szPath, key) != 0) {
                syslog(LOG_ERR, "%s:%d Fail to delete space meta [%s] of [%s]. " TLIBC_ERR_FMT, TLIBC_SRC_FILE,
                       __LINE__, key, pSpace->pVGInfo->szPath, TLIBC_ERR_ARGS);
                return -1;
            }
        }
        return 0;
    }
    BlockOwner block(TERVSpaceBlockAlloc());
    if (block.p == nullptr) {
        syslog(LOG_ERR, "%s:%d Fail to allocate space block. " TLIBC_ERR_FMT, TLIBC_SRC_FILE, __LINE__, TLIBC_ERR_ARGS);
        return -1;
    }
    // The block is read before it is written, so that the fields other than the two cache fields
    // keep their values. A result of 0, no block found, is a failure here too.
    if (TERVSpaceBlockGet(pSpace, block.p) != 1) {
        syslog(LOG_ERR, "%s:%d Fail to get tervblock of space [%s]", TLIBC_SRC_FILE, __LINE__, pSpace->szPath);
        return -1;
    }
    block.p->cacheMode = 3;
    block.p->szCacheUUID[0] = '\0';
    if (TERVSpaceBlockSet(pSpace, block.p) != 0) {
        syslog(LOG_ERR, "%s:%d Fail to set tervblock of space [%s]", TLIBC_SRC_FILE, __LINE__, pSpace->szPath);
        return -1;
    }
    return 0;
}

// A path without a space returns 0, so deleting the same space again succeeds. The owner frees the
// record on every return, after DeleteOne has finished with it.
int TERVSpaceDelete(const char *szSpacePath)
{
    if (szSpacePath == nullptr) {
        return TERV_BAD_PARAMETERS();
    }
    SpaceList spaces;
    int found = TERVSpaceInfoGet(szSpacePath, &spaces.p);
    if (found < 0) {
        syslog(LOG_ERR, "%s:%d Failed to get space info: space path='%s'", TLIBC_SRC_FILE, __LINE__, szSpacePath);
        return -1;
    }
    if (found == 0) return 0;
    return DeleteOne(spaces.p);
}
