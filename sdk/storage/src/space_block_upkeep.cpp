// Keeping disks' super blocks in step with their spaces: made from a space or device, updated, removed.
#include <syslog.h>

#include <climits>
#include <cstdio>
#include <cstring>

#include "terv_disk_path.h"
#include "terv_lvm.h"
#include "terv_raid.h"
#include "terv_raid_ops.h"
#include "terv_space.h"
#include "terv_space_block.h"
#include "terv_space_path.h"
#include "terv_space_upkeep.h"
#include "space_common.h"
#include "storage_args.h"
#include "tlibc_err.h"
#include "tlibc_raii.h"
#include "tlibc_szlist.h"

namespace {

using terv_storage::CopyCut;

using terv_storage::BlockOwner;

// The block's UUID list replaced by a copy of the given one.
bool CopyUUIDs(TERV_BLOCK *block, const TLIB_SZLIST *uuids)
{
    // A list the block already has is reused and emptied first, so the copy replaces the old UUIDs
    // instead of following them. After a failed push the list holds only the first part of the
    // copy.
    if (block->pRaidUUIDList == nullptr && (block->pRaidUUIDList = TLIBCSzListAlloc(512)) == nullptr) return false;
    TLIBCSzListClear(block->pRaidUUIDList);
    for (int i = 0; i < uuids->nItem; ++i) {
        if (TLIBCSzListPush(&block->pRaidUUIDList, TLIBCSzListGet(uuids, i)) < 0) return false;
    }
    return true;
}

// 1 with the UUID appended, else the failing result (logged).
int AppendUUID(TERV_BLOCK *block, const char *raidPath)
{
    char uuid[64] = {};
    int ret = TERVRaidUUIDGet(raidPath, uuid, sizeof(uuid));
    // Any lookup result other than 1 is passed on as it is, and that may be 0; a failed push after
    // a good lookup becomes -1. Callers therefore have to compare with 1 and not just test for a
    // negative value.
    if (ret != 1 || TLIBCSzListPush(&block->pRaidUUIDList, uuid) < 0) {
        syslog(LOG_ERR, "%s:%d Failed to get RAID UUID: ret = %d", TLIBC_SRC_FILE, __LINE__, ret);
        return ret == 1 ? -1 : ret;
    }
    return 1;
}

// Volumes and iSCSI spaces qualify only when their own path and their pool path are the same
// string. Pools and unused spaces qualify whatever their paths, and other types do not.
bool NeedsReuseId(const SPACE_INFO *space)
{
    switch (space->spaceType) {
    case SPACE_TYPE_VOLUME:
    case SPACE_TYPE_ISCSI: return strcmp(space->szPath, space->szPoolPath) == 0;
    case SPACE_TYPE_POOL:
    case SPACE_TYPE_UNUSED: return true;
    default: return false;
    }
}

// A failure to name one leaves the block without a reuse id.
void GiveReuseId(TERV_BLOCK *block)
{
    tlibc::SzList ids(TLIBCSzListAlloc(128));
    if (ids.p == nullptr) {
        syslog(LOG_ERR, "%s:%d Failed to allocate list, errno=%X", TLIBC_SRC_FILE, __LINE__, TLIBCErrGet());
    } else if (TERVSpacePathUnusedGet(SPACE_UNUSED_REUSE_ID, 1, &ids.p) < 0) {
        syslog(LOG_ERR, "%s:%d failed to find RAID path", TLIBC_SRC_FILE, __LINE__);
    } else if (ids.p->nItem < 1) {
        syslog(LOG_ERR, "%s:%d failed to get unused ID from list", TLIBC_SRC_FILE, __LINE__);
    } else {
        // One id was asked for, so the first entry is the one to take. The branch above has made
        // sure that the list is not empty, which a non-negative result alone does not prove.
        CopyCut(block->szReuseSpaceId, sizeof(block->szReuseSpaceId), TLIBCSzListGet(ids.p, 0));
    }
}

// The fallback of InitFromSpace for when no block could be read from the space's disks: the block
// is rebuilt from what the space's own record says about its type, volume group, reference path
// and arrays.
void FillFromSpace(const SPACE_INFO *space, TERV_BLOCK *block)
{
    TERVSpaceBlockReset(block);
    // Written after the reset, so that the magic is present whatever the reset clears.
    strcpy(block->szMagic, TERV_BLOCK_MAGIC);
    block->spaceType = space->spaceType;
    if (space->pVGInfo != nullptr) {
        block->isLVM = 1;
        CopyCut(block->szVGPath, sizeof(block->szVGPath), space->pVGInfo->szPath);
        CopyCut(block->szVGUUID, sizeof(block->szVGUUID), space->pVGInfo->szUUID);
        block->designedPVCount = space->pVGInfo->designedPVCount;
    } else {
        // No volume group, so no designed count to carry.
        block->isLVM = 0;
        block->designedPVCount = 0;
    }
    CopyCut(block->szReferencePath, sizeof(block->szReferencePath), space->szReferencePath);
    for (const RAID_LIST *node = space->pRaidList; node != nullptr; node = node->pNext) {
        // The result is not looked at: an array whose UUID cannot be read is logged by AppendUUID
        // and left out, and the fill carries on with the next one.
        if (node->pRaidInfo != nullptr) AppendUUID(block, node->pRaidInfo->szPath);
    }
    if (NeedsReuseId(space)) GiveReuseId(block);
}

// A disk that is already listed counts as success without a push. Unlike a full list, a member
// whose disk name cannot be derived also gives false, and InitFromSpace then gives up on the
// array.
bool AddDisk(TLIB_SZLIST **disks, const char *member)
{
    char disk[128];
    if (TERVDiskPartitionNumRemove(member, disk, sizeof(disk)) != 0) return false;
    return TLIBCSzListFind(*disks, disk) >= 0 || TLIBCSzListPush(disks, disk) >= 0;
}

// Prefers the block already on the space's disks, so that what it carries is kept, and rebuilds
// one only when that read gives anything but 1. With a RAID path the block is then extended for
// that array: its disks join the container check, the designed count rises by one and its UUID is
// appended.
int InitFromSpace(const SPACE_BLOCK_INIT_REQ *req, TERV_BLOCK *block)
{
    if (req->pSpace == nullptr) {
        return TERV_BAD_PARAMETERS();
    }
    tlibc::SzList disks(TLIBCSzListAlloc(128));
    if (disks.p == nullptr) {
        syslog(LOG_ERR, "%s:%d Failed to alloc space disks, errno=0x%X", TLIBC_SRC_FILE, __LINE__, TLIBCErrGet());
        return -1;
    }
    int ret = TERVSpaceDiskEnum(req->pSpace, &disks.p);
    // A space without disks is refused before the block is read or filled.
    if (ret <= 0) {
        syslog(LOG_ERR, "%s:%d Failed to enum space disks, ret=%d", TLIBC_SRC_FILE, __LINE__, ret);
        return -1;
    }
    if (TERVSpaceBlockGet(req->pSpace, block) != 1) FillFromSpace(req->pSpace, block);
    // Without an array to add the block stays as read or rebuilt, and crossEBox is not computed
    // here. TERVSpaceBlockUpdate sets it afterwards from its own disk list.
    if (req->szRaidPath == nullptr) return 0;

    RAID_INFO *raid = nullptr;
    if (TERVRaidInfoGet(req->szRaidPath, &raid) != 1) {
        syslog(LOG_ERR, "%s:%d Failed to get RAID [%s] info", TLIBC_SRC_FILE, __LINE__, req->szRaidPath);
        TERVRaidInfoFree(raid);
        return -1;
    }
    bool listed = true;
    // The walk ends at the first disk that cannot be listed, because a partial list could give the
    // wrong container type.
    for (const RAID_DISK_LIST *m = raid->pDiskList; m != nullptr && listed; m = m->pNext) {
        listed = AddDisk(&disks.p, m->szPath);
    }
    // Freed before the outcome is tested, so both the failing and the succeeding path release it.
    TERVRaidInfoFree(raid);
    if (!listed) {
        syslog(LOG_ERR, "%s:%d Failed to add disks of [%s]", TLIBC_SRC_FILE, __LINE__, req->szRaidPath);
        return -1;
    }
    // Has to follow the loop above, since the answer depends on the space's disks and the new
    // array's disks together.
    block->crossEBox = TERVSpaceIsCrossEBox(disks.p);
    // The count comes from the disks' block: a damaged one cannot take one more.
    if (block->designedPVCount == INT_MAX) {
        syslog(LOG_ERR, "%s:%d Bad parameters", TLIBC_SRC_FILE, __LINE__);
        TLIBC_ERR_SET(TLIBC_ERR_BAD_FORMAT);
        return -1;
    }
    // A block that carries 2 now carries 3. One rebuilt for a space without a volume group starts
    // from 0 and gets 1.
    block->designedPVCount += 1;
    return AppendUUID(block, req->szRaidPath) == 1 ? 0 : -1;
}

// Takes its values from the request and never looks at an existing space. A null RAID path list is
// allowed and adds no UUIDs, but a listed array whose UUID cannot be had fails the whole fill.
int InitNewSpace(const SPACE_BLOCK_INIT_REQ *req, TERV_BLOCK *block)
{
    if (req->pDisks == nullptr) {
        return TERV_BAD_PARAMETERS();
    }
    block->spaceType = req->spaceType;
    block->cacheMode = req->cacheMode;
    CopyCut(block->szCacheUUID, sizeof(block->szCacheUUID), req->szCacheUUID);
    CopyCut(block->szReferencePath, sizeof(block->szReferencePath), req->szReferencePath);
    CopyCut(block->szDesc, sizeof(block->szDesc), req->szDesc);
    CopyCut(block->szReuseSpaceId, sizeof(block->szReuseSpaceId), req->szReuseSpaceId);
    block->crossEBox = TERVSpaceIsCrossEBox(req->pDisks);
    // When the request is not for LVM, the block's volume group fields are left as the caller
    // passed them in.
    if (req->isLVM) {
        block->isLVM = req->isLVM;
        block->designedPVCount = req->designedPVCount;
        CopyCut(block->szVGPath, sizeof(block->szVGPath), req->szVGPath);
        CopyCut(block->szVGUUID, sizeof(block->szVGUUID), req->szVGUUID);
    }
    if (req->pRaidPathList == nullptr) return 0;
    for (int i = 0; i < req->pRaidPathList->nItem; ++i) {
        // The UUIDs are added to whatever the block's list already holds; nothing here clears it,
        // unlike CopyUUIDs.
        if (AppendUUID(block, TLIBCSzListGet(req->pRaidPathList, i)) != 1) return -1;
    }
    return 0;
}

// Meant for a block that already has contents: the UUID list, crossEBox and version are replaced
// here, while type, paths, description and the volume group fields stay as they were.
int InitNewUUIDs(const SPACE_BLOCK_INIT_REQ *req, TERV_BLOCK *block)
{
    if (req->pRaidUUIDList == nullptr || req->pDisks == nullptr) {
        return TERV_BAD_PARAMETERS();
    }
    if (!CopyUUIDs(block, req->pRaidUUIDList)) return -1;
    block->crossEBox = TERVSpaceIsCrossEBox(req->pDisks);
    // Set only once the list has been copied, so a failed copy leaves the old version in place.
    // TERVSpaceBlockInit leaves the version alone for this kind for that reason.
    block->version = TERV_BLOCK_VERSION_LATEST;
    return 0;
}

// The number behind the prefix, which must make up the rest of the path.
bool DeviceNumber(const char *path, const char *prefix, int *number)
{
    size_t len = strlen(prefix);
    if (strncmp(path, prefix, len) != 0) return false;
    int consumed = 0;
    // %n stores how many characters the number took, and the path must end right there. Behind the
    // prefix "/dev/vg", "1000" takes 4 characters and passes, while "1a" converts to 1 but leaves
    // the "a" and fails. The number may have been written even when the result is false.
    return sscanf(path + len, "%d%n", number, &consumed) == 1 && path[len + consumed] == '\0';
}

// Derives a volume's block from a device path alone, without any space record. The reference path
// comes from the number in the device name; a path that is neither a volume group nor an md array
// leaves the block's reference path unchanged.
int InitFromDevice(const SPACE_BLOCK_INIT_REQ *req, TERV_BLOCK *block)
{
    if (req->pRaidUUIDList == nullptr || req->szDevPath == nullptr || req->pDisks == nullptr) {
        return TERV_BAD_PARAMETERS();
    }
    if (req->isLVM) {
        block->isLVM = 1;
        block->designedPVCount = req->designedPVCount;
        CopyCut(block->szVGUUID, sizeof(block->szVGUUID), req->szVGUUID);
        CopyCut(block->szVGPath, sizeof(block->szVGPath), req->szVGPath);
    } else {
        block->isLVM = 0;
    }
    block->spaceType = SPACE_TYPE_VOLUME;
    block->crossEBox = TERVSpaceIsCrossEBox(req->pDisks);
    int n = 0;
    // The 7 is the length of the prefix. For example, /dev/vg1 gives /volume1 and /dev/vg2 gives
    // /volume2, while /dev/vg1000 gives 1000 - 999 and so /volume1 again, and /dev/vg1001 gives
    // /volume2.
    if (strncmp(req->szDevPath, "/dev/vg", 7) == 0) {
        if (!DeviceNumber(req->szDevPath, "/dev/vg", &n)) {
            syslog(LOG_ERR, "%s:%d Bad VG path: [%s]", TLIBC_SRC_FILE, __LINE__, req->szDevPath);
            return -1;
        }
        // Groups from 1000 up belong to the volumes from 1 up after the first.
        snprintf(block->szReferencePath, sizeof(block->szReferencePath), "/volume%d", n >= 1000 ? n - 999 : n);
    } else if (strncmp(req->szDevPath, "/dev/md", 7) == 0) {
        if (!DeviceNumber(req->szDevPath, "/dev/md", &n)) {
            syslog(LOG_ERR, "%s:%d Bad RAID path: [%s]", TLIBC_SRC_FILE, __LINE__, req->szDevPath);
            return -1;
        }
        // Array numbers run one ahead of the volume numbers: /dev/md2 gives /volume1 and /dev/md3
        // gives /volume2.
        snprintf(block->szReferencePath, sizeof(block->szReferencePath), "/volume%d", n - 1);
    }
    return CopyUUIDs(block, req->pRaidUUIDList) ? 0 : -1;
}

}  // namespace

// Returns 1 only when the disks' containers are mixed. A null list and a failed lookup both give
// 0, so a caller cannot tell them from disks that share one kind of container.
int TERVSpaceIsCrossEBox(const TLIB_SZLIST *pDisks)
{
    if (pDisks == nullptr) return 0;
    SPACE_CONTAINER_RESULT result{};
    if (TERVSpaceDiskListContainerType(pDisks, &result) != 0) {
        syslog(LOG_ERR, "%s:%d Failed to get disk container type", TLIBC_SRC_FILE, __LINE__);
        return 0;
    }
    return result.container == SPACE_CONTAINER_MIXED ? 1 : 0;
}

// Does what the kinds have in common, then hands over to the one asked for. On failure the block
// may be partly filled, so it must not be written to disks unless the result is 0.
int TERVSpaceBlockInit(const SPACE_BLOCK_INIT_REQ *pReq, TERV_BLOCK *pBlock)
{
    if (pReq == nullptr || pBlock == nullptr) {
        return TERV_BAD_PARAMETERS();
    }
    strcpy(pBlock->szMagic, TERV_BLOCK_MAGIC);
    if (pReq->kind != SPACE_BLOCK_NEW_UUIDS) pBlock->version = TERV_BLOCK_VERSION_LATEST;
    // The list must exist before the switch, because AppendUUID pushes to it without checking.
    if (pBlock->pRaidUUIDList == nullptr && (pBlock->pRaidUUIDList = TLIBCSzListAlloc(512)) == nullptr) return -1;
    switch (pReq->kind) {
    case SPACE_BLOCK_FROM_SPACE: return InitFromSpace(pReq, pBlock);
    case SPACE_BLOCK_NEW_SPACE: return InitNewSpace(pReq, pBlock);
    case SPACE_BLOCK_NEW_UUIDS: return InitNewUUIDs(pReq, pBlock);
    case SPACE_BLOCK_FROM_DEVICE: return InitFromDevice(pReq, pBlock);
    // Needs nothing from the request but its kind. The block's UUID list is left as it was.
    case SPACE_BLOCK_DEFAULT_VOLUME:
        strcpy(pBlock->szReferencePath, "/volume1");
        pBlock->spaceType = SPACE_TYPE_VOLUME;
        pBlock->crossEBox = 0;
        return 0;
    default: return -1;
    }
}

// Completes the new block in memory before the first disk is written, so a failure up to that
// point changes nothing on the disks. Once writing has begun, a failure returns at once and blocks
// already written stay.
int TERVSpaceBlockUpdate(const SPACE_BLOCK_UPDATE_REQ *pReq)
{
    if (pReq == nullptr || pReq->pSpace == nullptr) {
        return TERV_BAD_PARAMETERS();
    }
    BlockOwner block(TERVSpaceBlockAlloc());
    if (block.p == nullptr) {
        syslog(LOG_ERR, "%s:%d Failed to alloc for TERV-Block", TLIBC_SRC_FILE, __LINE__);
        return -1;
    }
    tlibc::SzList spaceDisks(TLIBCSzListAlloc(64));
    if (spaceDisks.p == nullptr) {
        syslog(LOG_ERR, "%s:%d Failed to alloc list for RAID migrate", TLIBC_SRC_FILE, __LINE__);
        return -1;
    }
    tlibc::SzList allDisks(TLIBCSzListAlloc(256));
    if (allDisks.p == nullptr) {
        syslog(LOG_ERR, "%s:%d Failed to alloc list", TLIBC_SRC_FILE, __LINE__);
        return -1;
    }
    int ret = TERVSpaceDiskEnum(pReq->pSpace, &spaceDisks.p);
    if (ret <= 0) {
        syslog(LOG_ERR, "%s:%d Failed to enum space disk: ret=%d", TLIBC_SRC_FILE, __LINE__, ret);
        return -1;
    }
    SPACE_BLOCK_INIT_REQ init{};
    init.kind = SPACE_BLOCK_FROM_SPACE;
    init.pSpace = pReq->pSpace;
    init.szRaidPath = pReq->szRaidPath;
    // A fill that failed may hold no more than magic and version, which
    // must not replace the blocks on the disks.
    if (TERVSpaceBlockInit(&init, block.p) != 0) {
        syslog(LOG_ERR, "%s:%d Failed to init terv block of space '%s'", TLIBC_SRC_FILE, __LINE__,
               pReq->pSpace->szPath);
        return -1;
    }
    // The casts give both entries one pointer type, which the braced list needs. A null pNewDisks
    // is legal and is skipped by the loop condition below.
    for (const TLIB_SZLIST *list : {static_cast<const TLIB_SZLIST *>(spaceDisks.p),
                                    static_cast<const TLIB_SZLIST *>(pReq->pNewDisks)}) {
        for (int i = 0; list != nullptr && i < list->nItem; ++i) {
            if (TLIBCSzListPush(&allDisks.p, TLIBCSzListGet(list, i)) < 0) {
                syslog(LOG_ERR, "%s:%d Failed to alloc list", TLIBC_SRC_FILE, __LINE__);
                return -1;
            }
        }
    }
    // Replaces the value from the init, which did not take the request's new disks into account.
    block.p->crossEBox = TERVSpaceIsCrossEBox(allDisks.p);
    if (pReq->szOldRaidUUID != nullptr) {
        // An old UUID that the block does not list is passed over without an error. One that is
        // listed needs a new UUID to take its slot, so a null new UUID then fails before any disk
        // is written.
        int index = TLIBCSzListFind(block.p->pRaidUUIDList, pReq->szOldRaidUUID);
        if (index >= 0 && (pReq->szNewRaidUUID == nullptr ||
                           TLIBCSzListSet(&block.p->pRaidUUIDList, index, pReq->szNewRaidUUID) < 0)) {
            syslog(LOG_ERR, "%s:%d Fail to update RAID UUID of tervblock", TLIBC_SRC_FILE, __LINE__);
            return -1;
        }
    }
    // The new disks are written first and by name, separately from the space's own disks, which
    // the call below lists afresh.
    if (pReq->pNewDisks != nullptr && TERVSpaceDiskBlockSet(pReq->pNewDisks, block.p) != 0) {
        syslog(LOG_ERR, "%s:%d Failed to set disk terv block", TLIBC_SRC_FILE, __LINE__);
        return -1;
    }
    if (TERVSpaceBlockSet(pReq->pSpace, block.p) != 0) {
        syslog(LOG_ERR, "%s:%d Failed to set space terv block", TLIBC_SRC_FILE, __LINE__);
        return -1;
    }
    return 0;
}

// Removal is a write: each disk's block is overwritten with a blank one through the same routine
// that stores real blocks.
int TERVSpaceDiskBlockRemove(const TLIB_SZLIST *pDisks)
{
    if (pDisks == nullptr) {
        return TERV_BAD_PARAMETERS();
    }
    // An unfilled block: no magic, version 0.
    BlockOwner cleared(TERVSpaceBlockAlloc());
    if (cleared.p == nullptr) {
        syslog(LOG_ERR, "%s:%d Failed to alloc terv block", TLIBC_SRC_FILE, __LINE__);
        return -1;
    }
    if (TERVSpaceDiskBlockSet(pDisks, cleared.p) != 0) {
        syslog(LOG_ERR, "%s:%d Failed to clean terv block", TLIBC_SRC_FILE, __LINE__);
        return -1;
    }
    return 0;
}

int TERVSpaceBlockRemove(const SPACE_INFO *pSpace)
{
    if (pSpace == nullptr) return TERV_BAD_PARAMETERS();
    BlockOwner cleared(TERVSpaceBlockAlloc());
    if (cleared.p == nullptr) {
        syslog(LOG_ERR, "%s:%d Failed to alloc terv block", TLIBC_SRC_FILE, __LINE__);
        return -1;
    }
    // The writer lists the space's disks and stops at the first that fails.
    if (TERVSpaceBlockSet(pSpace, cleared.p) != 0) {
        syslog(LOG_ERR, "%s:%d Failed to remove terv-block of space '%s'", TLIBC_SRC_FILE, __LINE__, pSpace->szPath);
        return -1;
    }
    return 0;
}
