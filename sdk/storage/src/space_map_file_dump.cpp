// Building the space map anew from the arrays, their super blocks and the volume groups, and writing it.
#include <syslog.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "terv_disk_sys_path.h"
#include "terv_fs_info.h"
#include "terv_lvm.h"
#include "terv_pool_meta.h"
#include "terv_raid.h"
#include "terv_raid_ops.h"
#include "terv_space.h"
#include "terv_space_block.h"
#include "terv_space_map.h"
#include "terv_space_meta.h"
#include "terv_space_path.h"
#include "tlibc_conf.h"
#include "space_common.h"
#include "tlibc_err.h"
#include "tlibc_raii.h"
#include "tlibc_szhash.h"
#include "tlibc_szlist.h"

namespace {

using terv_storage::CopyCut;
using terv_storage::CopyJoined;

using SpaceList = tlibc::Slot<SPACE_INFO, TERVSpaceInfoListFree>;

using MetaList = tlibc::Slot<SPACE_META, TERVSpaceMetaListFree>;

// Holds the inputs of one dump: the volume groups, the arrays and the one block buffer that
// PlaceArray refills for each array. Every member names its own free function, so the early
// returns of TERVSpaceMapFileDump need no cleanup of their own.
struct Lists {
    tlibc::Slot<LVM_VG_SB_LIST, TERVLvmVGSBListFree> vgs;
    tlibc::Slot<RAID_LIST, TERVRaidListFree> raids;
    tlibc::Slot<TERV_BLOCK, TERVSpaceBlockFree> block;
};

// The reference path a space has in the map, where the enumeration shows
// pools, free areas and SSD caches by what they serve.
void MapReference(SPACE_INFO *space)
{
    // The SSD cache reference in the map carries its target behind the prefix: "/volume1" becomes
    // "@ssd_cache:/volume1", which ReferenceAttr in the parser cuts back to "/volume1". Types
    // without a case keep the reference they came with.
    switch (space->spaceType) {
    case SPACE_TYPE_POOL: CopyCut(space->szReferencePath, sizeof(space->szReferencePath), "@storage_pool"); break;
    case SPACE_TYPE_UNUSED: CopyCut(space->szReferencePath, sizeof(space->szReferencePath), "@unused"); break;
    case SPACE_TYPE_SSD_CACHE:
        if (strncmp(space->szReferencePath, "@ssd_cache", 10) != 0) {
            // The target is copied out first because the same field is both source and destination
            // of the join.
            std::string target = space->szReferencePath;
            CopyJoined(space->szReferencePath, sizeof(space->szReferencePath), "@ssd_cache", ":", target.c_str());
        }
        break;
    default: break;
    }
}

// The old meta of a space taken over from the previous map, appended anew.
void CarryMetaOver(const SPACE_INFO *space, SPACE_META **metas)
{
    SPACE_META_FILTER filter{};
    filter.szPath = space->szPath;
    MetaList old;
    // Finding no old meta is a normal case: the space then enters the new map without one. When
    // there are several matches, the first one is used.
    if (TERVSpaceMetaEnum(&filter, &old.p) <= 0 || old.p == nullptr) return;
    SPACE_META *meta = TERVSpaceMetaAlloc();
    if (meta == nullptr) {
        syslog(LOG_ERR, "%s:%d failed to alloc space meta, errno=%m", TLIBC_SRC_FILE, __LINE__);
        return;
    }
    CopyCut(meta->szPath, sizeof(meta->szPath), space->szPath);
    CopyCut(meta->szDesc, sizeof(meta->szDesc), old.p->szDesc);
    CopyCut(meta->szReuseSpaceId, sizeof(meta->szReuseSpaceId), old.p->szReuseSpaceId);
    TERVSpaceMetaPush(metas, meta);
}

// The descriptions of the pool's volumes from its pool meta area.
void PoolVolumeMetas(const SPACE_INFO *pool, SPACE_META **metas)
{
    tlibc::SzHash hash(TLIBCSzHashAlloc(1024));
    if (hash.p == nullptr) {
        syslog(LOG_ERR, "%s:%d failed to alloc hash", TLIBC_SRC_FILE, __LINE__);
        return;
    }
    if (TERVSpacePoolMetaEnum(pool->szPath, &hash.p) != 0) {
        syslog(LOG_ERR, "%s:%d failed to enum pool meta of '%s'", TLIBC_SRC_FILE, __LINE__, pool->szPath);
        return;
    }
    tlibc::SzList keys(TLIBCSzListAlloc(1024));
    if (keys.p == nullptr) {
        syslog(LOG_ERR, "%s:%d failed to alloc list", TLIBC_SRC_FILE, __LINE__);
        return;
    }
    if (TLIBCSzHashEnumKey(hash.p, &keys.p) < 0) {
        syslog(LOG_ERR, "%s:%d failed to enum key of hash", TLIBC_SRC_FILE, __LINE__);
        return;
    }
    for (int i = 0; i < keys.p->nItem; ++i) {
        const char *key = TLIBCSzListGet(keys.p, i);
        // Only keys that begin with the seven characters "volume_" become metas. For pool
        // "/dev/vg1" and key "volume_1" the path is "/dev/vg1/volume_1", the same form a logical
        // volume's path has in SpaceMapLVAdd.
        if (strncmp(key, "volume_", 7) != 0) continue;
        SPACE_META *meta = TERVSpaceMetaAlloc();
        if (meta == nullptr) {
            syslog(LOG_ERR, "%s:%d failed to alloc space meta, errno=%m", TLIBC_SRC_FILE, __LINE__);
            return;
        }
        CopyJoined(meta->szPath, sizeof(meta->szPath), pool->szPath, "/", key);
        CopyCut(meta->szDesc, sizeof(meta->szDesc), TLIBCSzHashGetValue(hash.p, key));
        TERVSpaceMetaPush(metas, meta);
    }
}

// Adds the space with the meta its type keeps.
void Register(SPACE_INFO *space, const TERV_BLOCK *block, SPACE_INFO **spaces, SPACE_META **metas, int *count)
{
    // A pool gets a meta for each volume found in its meta area and then one of its own from the
    // block. Volumes, iSCSI and unused spaces get just the one from the block, and an SSD cache
    // gets none.
    switch (space->spaceType) {
    case SPACE_TYPE_POOL:
        PoolVolumeMetas(space, metas);
        SpaceMapMetaFromBlock(space, block, metas);
        break;
    case SPACE_TYPE_VOLUME:
    case SPACE_TYPE_ISCSI:
    case SPACE_TYPE_UNUSED: SpaceMapMetaFromBlock(space, block, metas); break;
    default: break;
    }
    TERVSpaceInfoPush(spaces, space);
    ++*count;
}

// Each logical volume named by what it carries.
void NameVolumes(LVM_LV_INFO *list, const TERV_BLOCK *block, const char *vgPath)
{
    // A name that does not parse leaves kind as the copied list had it, and the loop goes on, so
    // one odd volume does not cost the others their names.
    for (LVM_LV_INFO *lv = list; lv != nullptr; lv = lv->pNext) {
        SPACE_LV_NAME_CTX ctx{block, lv, vgPath};
        int type = 0;
        if (TERVSpacePoolLVNameParse(&ctx, lv->szReference, sizeof(lv->szReference), &type) != 0) {
            syslog(LOG_ERR, "%s:%d failed to parse lv name '%s'", TLIBC_SRC_FILE, __LINE__, lv->szName);
            continue;
        }
        lv->kind = type;
    }
}

// A new space of the array as its block describes it; null on failure.
SPACE_INFO *NewSpace(const RAID_INFO *raid, const TERV_BLOCK *block, const LVM_VG_SB *vg)
{
    SPACE_INFO *space = TERVSpaceInfoAlloc();
    if (space == nullptr) {
        syslog(LOG_ERR, "%s:%d Failed to alloc space file obj", TLIBC_SRC_FILE, __LINE__);
        return nullptr;
    }
    space->spaceType = block->spaceType;
    switch (block->spaceType) {
    case SPACE_TYPE_SSD_CACHE:
        CopyJoined(space->szReferencePath, sizeof(space->szReferencePath), "@ssd_cache", ":", block->szReferencePath);
        break;
    case SPACE_TYPE_UNUSED: CopyCut(space->szReferencePath, sizeof(space->szReferencePath), "@unused"); break;
    case SPACE_TYPE_POOL: CopyCut(space->szReferencePath, sizeof(space->szReferencePath), "@storage_pool"); break;
    default: CopyCut(space->szReferencePath, sizeof(space->szReferencePath), block->szReferencePath); break;
    }
    RAID_INFO *copy = TERVRaidInfoDup(raid);
    if (copy == nullptr || TERVRaidListPush(&space->pRaidList, copy) != 0) {
        syslog(LOG_ERR, "%s:%d failed to dup RAID", TLIBC_SRC_FILE, __LINE__);
        TERVRaidInfoFree(copy);
        TERVSpaceInfoListFree(space);
        return nullptr;
    }
    if (!block->isLVM) {
        CopyCut(space->szPath, sizeof(space->szPath), raid->szPath);
        CopyCut(space->szPoolPath, sizeof(space->szPoolPath), space->szPath);
        return space;
    }
    LVM_VG_INFO *info = TERVLvmVGInfoAlloc();
    if (info == nullptr) {
        syslog(LOG_ERR, "%s:%d Failed to alloc LVM VG info, errno=%m", TLIBC_SRC_FILE, __LINE__);
        TERVSpaceInfoListFree(space);
        return nullptr;
    }
    space->pVGInfo = info;
    CopyCut(info->szPath, sizeof(info->szPath), block->szVGPath);
    // The name is what follows the last slash, "vg1" for "/dev/vg1"; a path without a slash is
    // taken whole as the name.
    const char *slash = strrchr(block->szVGPath, '/');
    CopyCut(info->szName, sizeof(info->szName), slash != nullptr ? slash + 1 : block->szVGPath);
    CopyCut(info->szUUID, sizeof(info->szUUID), block->szVGUUID);
    info->designedPVCount = block->designedPVCount;
    info->status = 0;
    if (vg != nullptr) {
        info->ullTotalSize = vg->ullSize;
        info->ullFreeSize = vg->ullFree;
        info->ullPESize = vg->ullExtentSize;
        info->status = 1;
        if (vg->pLVList != nullptr) {
            // NameVolumes writes into the nodes it gets, so it works on a copy and the enumerated
            // volume group stays unchanged.
            info->pLVList = TERVLvmLVInfoListCopy(vg->pLVList);
            NameVolumes(info->pLVList, block, info->szPath);
        }
    }
    // A group that serves a single purpose is addressed by its one logical volume, "/dev/vg1/lv",
    // while a pool is addressed by the group itself, "/dev/vg1".
    switch (block->spaceType) {
    case SPACE_TYPE_VOLUME:
    case SPACE_TYPE_ISCSI:
    case SPACE_TYPE_SSD_CACHE:
    case SPACE_TYPE_UNUSED: CopyJoined(space->szPath, sizeof(space->szPath), info->szPath, "/", "lv"); break;
    case SPACE_TYPE_POOL: CopyCut(space->szPath, sizeof(space->szPath), info->szPath); break;
    default: syslog(LOG_ERR, "%s:%d unknown space type: %d", TLIBC_SRC_FILE, __LINE__, block->spaceType); break;
    }
    // Equal paths mark a space that stands on its own; SpaceMapSpaceCarryOver uses the same
    // comparison to leave out volumes that lie in a pool.
    CopyCut(space->szPoolPath, sizeof(space->szPoolPath), space->szPath);
    return space;
}

// Places one array with members into the spaces.
void PlaceArray(RAID_INFO *raid, TERV_BLOCK *block, LVM_VG_SB_LIST *vgs, SPACE_INFO **spaces, SPACE_META **metas,
                int *count)
{
    if (TERVRaidUUIDGet(raid->szPath, raid->szUUID, sizeof(raid->szUUID)) != 1) return;
    // One block serves all arrays, so whatever the array before left in it has to go before the
    // next read.
    TERVSpaceBlockReset(block);
    int mdId = 0;
    if (sscanf(raid->szPath, "/dev/md%d", &mdId) != 1) {
        syslog(LOG_ERR, "%s:%d Failed to get mdId: %s", TLIBC_SRC_FILE, __LINE__, raid->szPath);
        return;
    }
    int ret = TERVSpaceRaidBlockGet(raid, block);
    if (ret != 1) {
        syslog(LOG_ERR, "%s:%d Failed to get TERV-block of '%s', ret=%d", TLIBC_SRC_FILE, __LINE__, raid->szPath, ret);
        syslog(LOG_ERR, "%s:%d Failed to get terv block: %s", TLIBC_SRC_FILE, __LINE__, raid->szPath);
        return;
    }
    LVM_VG_SB *vg = nullptr;
    // A volume group can span several arrays, yet it is one space. With md2 and md3 in the same
    // group, md2 creates the space and md3 is only added to its RAID list, so count rises by one.
    if (block->isLVM) {
        SPACE_FILTER filter{};
        filter.szVGUUID = block->szVGUUID;
        SPACE_INFO *found = nullptr;
        if (TERVSpaceInfoSearch(*spaces, &filter, &found) == 1) {
            RAID_INFO *copy = TERVRaidInfoDup(raid);
            if (copy == nullptr || TERVRaidListPush(&found->pRaidList, copy) != 0) {
                syslog(LOG_ERR, "%s:%d Failed to push RAID info [%s] into list, errno=%m", TLIBC_SRC_FILE, __LINE__,
                       raid->szPath);
                TERVRaidInfoFree(copy);
            }
            return;
        }
        LVM_VG_SEARCH search{block->szVGUUID, nullptr};
        if (TERVLvmVGSBListSearch(vgs, &search, &vg) != 1) {
            // The group is not among the enumerated ones, so its sizes and volumes are unknown. A
            // previously known space of this array is preferred then; failing that, NewSpace
            // builds one from the block alone, with vg null and status 0.
            vg = nullptr;
            SPACE_INFO *kept = nullptr;
            if (SpaceMapSpaceCarryOver(raid, *spaces, &kept) == 1) {
                Register(kept, block, spaces, metas, count);
                return;
            }
        }
    }
    SPACE_INFO *space = NewSpace(raid, block, vg);
    if (space != nullptr) Register(space, block, spaces, metas, count);
}

// The one space of a model without RAID: 1 made, 0 none, -1 on failure.
int BaseSpace(SPACE_INFO **spaces)
{
    char dev[128] = "";
    if (TERVDiskFirstDataDevicePathGet(dev, sizeof(dev)) != 0) {
        syslog(LOG_ERR, "%s:%d unable to get data partition", TLIBC_SRC_FILE, __LINE__);
        return -1;
    }
    // A device without a recognised type means there is no base space to record, which is no
    // error: the dump goes on with 0.
    if (TERVFSDevExtTypeGet(dev) == -1) {
        syslog(LOG_DEBUG, "%s:%d %s not exist or terv block not found", TLIBC_SRC_FILE, __LINE__, dev);
        return 0;
    }
    SPACE_INFO *space = TERVSpaceInfoAlloc();
    if (space == nullptr) {
        syslog(LOG_ERR, "%s:%d Failed to alloc space file obj", TLIBC_SRC_FILE, __LINE__);
        return -1;
    }
    space->spaceType = SPACE_TYPE_VOLUME;
    CopyCut(space->szReferencePath, sizeof(space->szReferencePath), "/volume1");
    CopyCut(space->szPath, sizeof(space->szPath), dev);
    CopyCut(space->szPoolPath, sizeof(space->szPoolPath), dev);
    if (TERVSpaceInfoPush(spaces, space) != 0) {
        syslog(LOG_ERR, "%s:%d Failed to push map object", TLIBC_SRC_FILE, __LINE__);
        TERVSpaceInfoListFree(space);
        return -1;
    }
    return 1;
}

}  // namespace

// Compares the exact path text. An empty list gives 0, so the first array of a dump can ask with
// nothing built yet.
int SpaceMapListHasPath(const SPACE_INFO *pList, const SPACE_INFO *pSpace)
{
    if (pSpace == nullptr) return 0;
    for (; pList != nullptr; pList = pList->pNext) {
        if (strcmp(pList->szPath, pSpace->szPath) == 0) return 1;
    }
    return 0;
}

// Pushes one meta with the space's path and the block's texts. It returns -1 on null arguments or
// a failed allocation, otherwise the result of the push.
int SpaceMapMetaFromBlock(const SPACE_INFO *pSpace, const TERV_BLOCK *pBlock, SPACE_META **ppMetas)
{
    if (pSpace == nullptr || pBlock == nullptr || ppMetas == nullptr) {
        syslog(LOG_ERR, "%s:%d bad parameters", TLIBC_SRC_FILE, __LINE__);
        return -1;
    }
    SPACE_META *meta = TERVSpaceMetaAlloc();
    if (meta == nullptr) {
        syslog(LOG_ERR, "%s:%d failed to alloc space meta, errno=%m", TLIBC_SRC_FILE, __LINE__);
        return -1;
    }
    CopyCut(meta->szPath, sizeof(meta->szPath), pSpace->szPath);
    CopyCut(meta->szReuseSpaceId, sizeof(meta->szReuseSpaceId), pBlock->szReuseSpaceId);
    CopyCut(meta->szDesc, sizeof(meta->szDesc), pBlock->szDesc);
    return TERVSpaceMetaPush(ppMetas, meta);
}

// Looks for a known space that lies on the array and hands it over: 1 with *ppSpace set, 0 when
// there is none to take, -1 on bad parameters or a failed enumeration. The caller owns the space
// it gets. pBuilt may be null, meaning that nothing is built yet.
int SpaceMapSpaceCarryOver(const RAID_INFO *pRaid, const SPACE_INFO *pBuilt, SPACE_INFO **ppSpace)
{
    if (pRaid == nullptr || ppSpace == nullptr) {
        syslog(LOG_ERR, "%s:%d bad parameters", TLIBC_SRC_FILE, __LINE__);
        return -1;
    }
    SpaceList pools;
    SpaceList volumes;
    if (TERVSpaceInfoEnumByType(SPACE_TYPE_POOL | SPACE_TYPE_SSD_CACHE | SPACE_TYPE_UNUSED, &pools.p) < 0) {
        syslog(LOG_ERR, "%s:%d failed to enum pool. " TLIBC_ERR_FMT, TLIBC_SRC_FILE, __LINE__, TLIBC_ERR_ARGS);
        return -1;
    }
    if (TERVSpaceInfoEnumByType(SPACE_TYPE_VOLUME | SPACE_TYPE_ISCSI, &volumes.p) < 0) {
        syslog(LOG_ERR, "%s:%d failed to enum volume/Lun. " TLIBC_ERR_FMT, TLIBC_SRC_FILE, __LINE__, TLIBC_ERR_ARGS);
        return -1;
    }
    SPACE_FILTER filter{};
    filter.szRaidPath = pRaid->szPath;
    SPACE_INFO *found = nullptr;
    SpaceList *from = &pools;
    // Pools, caches and unused spaces are searched before volumes. The list that had the match is
    // remembered because the split needs that list's head.
    if (TERVSpaceInfoSearch(pools.p, &filter, &found) != 1) {
        from = &volumes;
        if (TERVSpaceInfoSearch(volumes.p, &filter, &found) != 1) return 0;
        // A volume whose path differs from its pool path is part of a pool and no space of its
        // own, so it is not taken.
        if (strcmp(found->szPath, found->szPoolPath) != 0) return 0;
    }
    // A space over several arrays can be found once for each of them. The first array puts it
    // among the built ones, and this test keeps the second from adding it again.
    if (SpaceMapListHasPath(pBuilt, found)) return 0;
    // Splitting takes the space out of the local list, so it outlives that list when this function
    // returns.
    SPACE_INFO *taken = TERVSpaceSplitFromList(&from->p, found);
    if (taken == nullptr) return 0;
    MapReference(taken);
    *ppSpace = taken;
    return 1;
}

// Writes a new map and returns the number of spaces in it, or -1. Arrays with members are placed
// from their block by PlaceArray, those without are taken over from what was known. Both lists go
// to SpaceMapFileWrite only at the end, so a failure before that leaves the existing map file
// alone.
int TERVSpaceMapFileDump()
{
    SpaceList spaces;
    MetaList metas;
    int base = 0;
    if (TLIBCConfSupportRaid() != 1) {
        base = BaseSpace(&spaces.p);
        if (base < 0) return -1;
    }
    Lists lists;
    if (TERVLvmVGSBEnum(&lists.vgs.p) < 0) {
        syslog(LOG_ERR, "%s:%d Failed to enum LVM VG list", TLIBC_SRC_FILE, __LINE__);
        return -1;
    }
    int count = 0;
    if (TERVRaidInfoEnum(&lists.raids.p) > 0) {
        lists.block.p = TERVSpaceBlockAlloc();
        if (lists.block.p == nullptr) {
            syslog(LOG_ERR, "%s:%d Failed to alloc space block", TLIBC_SRC_FILE, __LINE__);
            return -1;
        }
        for (RAID_LIST *node = lists.raids.p; node != nullptr; node = node->pNext) {
            RAID_INFO *raid = node->pRaidInfo;
            // The comparison is exact, so "/dev/md0" and "/dev/md1" are passed over while
            // "/dev/md10" is not.
            if (raid == nullptr || strcmp(raid->szPath, "/dev/md0") == 0 || strcmp(raid->szPath, "/dev/md1") == 0) {
                continue;
            }
            if (raid->pDiskList != nullptr) {
                PlaceArray(raid, lists.block.p, lists.vgs.p, &spaces.p, &metas.p, &count);
                continue;
            }
            SPACE_INFO *kept = nullptr;
            // With no members there is no block to read, so an earlier record is the only source;
            // without one the array adds nothing.
            if (SpaceMapSpaceCarryOver(raid, spaces.p, &kept) != 1) continue;
            CarryMetaOver(kept, &metas.p);
            TERVSpaceInfoPush(&spaces.p, kept);
            ++count;
        }
    }
    if (SpaceMapFileWrite(spaces.p, metas.p) != 0) return -1;
    // BaseSpace does not touch count, so its 0 or 1 is added here: one base space and no arrays
    // give 1 + 0 = 1.
    return base + count;
}
