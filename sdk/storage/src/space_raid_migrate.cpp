// Moving a space's RAID 1 array to RAID 5, its volume and layers kept.
#include <syslog.h>

#include <string>

#include "raid_common.h"
#include "space_task_progress.h"
#include "terv_lvm.h"
#include "terv_md_io.h"
#include "terv_raid.h"
#include "terv_raid_ops.h"
#include "terv_space.h"
#include "terv_space_upkeep.h"
#include "terv_space_lock.h"
#include "terv_space_task.h"
#include "terv_vspace.h"
#include "tlibc_err.h"
#include "tlibc_raii.h"
#include "tlibc_szlist.h"

namespace {

using terv_storage::SendItem;

constexpr int kLockTimeout = 10;

// A volume sits on the space: the space is one, or a pool serves one.
bool CarriesVolume(const SPACE_INFO &space)
{
    // A volume directly on the space answers at once. For a pool, one logical volume of kind 1 is
    // enough, and a pool without group information counts as carrying none.
    if (space.spaceType == SPACE_TYPE_VOLUME) return true;
    if (space.spaceType != SPACE_TYPE_POOL || space.pVGInfo == nullptr) return false;
    for (const LVM_LV_INFO *lv = space.pVGInfo->pLVList; lv != nullptr; lv = lv->pNext) {
        if (lv->kind == 1) return true;
    }
    return false;
}

bool ActivateGroup(const char *vg)
{
    if (TERVLvmVGActivate(vg) == 0) return true;
    syslog(LOG_ERR, "%s:%d Failed to activate %s", TLIBC_SRC_FILE, __LINE__, vg);
    return false;
}

// Holds references into the caller's request, so the request must outlive the object, and the UUID
// stored in raid_ lands in the caller's record. One object serves one run: Run takes the lock and
// the destructor gives it back.
class Migration {
public:
    explicit Migration(SPACE_MIGRATE_REQ *req) : req_(*req), space_(*req->pSpace), raid_(*req->pRaid) {}

    // Steps from the lock to its release; true when the new array is in place.
    int Run(bool *reachedEnd)
    {
        // Returns 0 or -1. The order is fixed: lock, group down, old UUID read, array stopped,
        // mirror created and synced, level changed, records updated, group up.
        semid_ = TERVSpaceLock(SPACE_LOCK_LVM_VG, kLockTimeout);
        if (semid_ < 0) {
            syslog(LOG_ERR, "%s:%d lock 'storage manager failed, terverr=" TLIBC_ERR_FMT, TLIBC_SRC_FILE, __LINE__,
                   TLIBC_ERR_ARGS);
            return -1;
        }
        if (space_.pVGInfo != nullptr) {
            // An active volume group keeps the array open, and md does not stop an array in use.
            if (TERVLvmVGDeactivate(space_.pVGInfo->szPath) < 0) {
                syslog(LOG_ERR, "%s:%d Failed to deactivate %s", TLIBC_SRC_FILE, __LINE__, space_.pVGInfo->szPath);
                return -1;
            }
            // Set only after success, so that Failed and Finish bring back just the group that
            // this run took down.
            deactivated_ = true;
        }
        SendItem(req_.pfnProgress, SPACE_STAGE_ARRAYS_CHANGED, raid_.szPath, req_.pSpace);
        // Kept in the record, so that a reassembly names the old array.
        if (TERVRaidUUIDGet(raid_.szPath, raid_.szUUID, sizeof(raid_.szUUID)) != 1) {
            syslog(LOG_ERR, "%s:%d Failed to get original UUID of RAID: %s", TLIBC_SRC_FILE, __LINE__, raid_.szPath);
            return Failed(false);
        }
        // The old UUID has to be read before this point: the reassembly needs it, and Finish
        // passes it on as the identity to replace.
        if (TERVRaidStop(raid_.szPath) < 0) {
            syslog(LOG_ERR, "%s:%d Failed to stop '%s'", TLIBC_SRC_FILE, __LINE__, raid_.szPath);
            return Failed(false);
        }
        // Here the old array is stopped and its replacement did not come up, so this is the one
        // failure that asks for a reassembly.
        if (!Recreate()) return Failed(true);
        // The new disk must hold a full copy before the level changes; until then the kept member
        // may be the only good one.
        if (TERVRaidRebuildWait(raid_.szPath, RAID_STATUS_NORMAL) < 0) {
            syslog(LOG_ERR, "%s:%d RAID '%s' rebuilding err. Stop waiting", TLIBC_SRC_FILE, __LINE__, raid_.szPath);
            return Failed(false);
        }
        if (!SwitchToRaid5()) return Failed(false);
        *reachedEnd = true;
        return Finish();
    }

    // Covers each return from Run. A negative id means that the lock was never obtained and there
    // is nothing to release.
    ~Migration()
    {
        if (semid_ >= 0) TERVSpaceUnlock(semid_);
    }

private:
    SPACE_MIGRATE_REQ &req_;
    SPACE_INFO &space_;
    RAID_INFO &raid_;
    int semid_ = -1;
    bool deactivated_ = false;

    // The same array path as a RAID 1 of the kept member and the new disk.
    bool Recreate()
    {
        tlibc::SzList members(TLIBCSzListAlloc(64));
        if (members.p == nullptr || TLIBCSzListPush(&members.p, req_.szMember) < 0 ||
            TLIBCSzListPush(&members.p, req_.szNewDisk) < 0) {
            syslog(LOG_ERR, "%s:%d Failed to alloc list for RAID create", TLIBC_SRC_FILE, __LINE__);
            return false;
        }
        // The old array's metadata version and component size are carried over, so that the data
        // area of the kept member stays where it was.
        const int version[2] = {raid_.verMajor, raid_.verMinor};
        // Two members in sync hold the same data; otherwise the new one is copied.
        const int resync = TERVRaidDiskCount(raid_.pDiskList, RAID_DISK_IN_SYNC) <= 1 ? 1 : 0;
        // Designed for two disks with no spare. If the old record shows one member in sync, resync
        // is 1 and the new disk is filled from the kept one; with two in sync it is 0.
        RAID_CREATE_INFO create{raid_.szPath, version, RAID_LEVEL_1, 0, 2, raid_.ullComponentSize, members.p, resync};
        if (TERVRaidCreate(&create) < 0) {
            syslog(LOG_ERR, "%s:%d Failed to create %s (RAID-1): designed: 2, spare: 0", TLIBC_SRC_FILE, __LINE__,
                   raid_.szPath);
            return false;
        }
        return true;
    }

    // The change works in place because in a RAID 5 of two disks the parity of a single data block
    // equals that block, so both disks already look like a mirror.
    bool SwitchToRaid5()
    {
        int number = 0;
        // Goes into the log on failure: -1 means that no write was tried, 1 that the write failed.
        int code = -1;
        // For an array numbered 3 the attribute is "/sys/block/md3/md/level".
        if (terv_storage::PathNumber(raid_.szPath, &number)) {
            std::string attribute = "/sys/block/md" + std::to_string(number) + "/md/level";
            if (attribute.size() <= 127) code = terv_storage::md_io::WriteAttribute(attribute.c_str(), "raid5") == 0 ? 0 : 1;
        }
        if (code == 0) return true;
        syslog(LOG_ERR, "%s:%d Failed to change '%s' (RAID-1) to (RAID-5), errno=%d", TLIBC_SRC_FILE, __LINE__,
               raid_.szPath, code);
        return false;
    }

    // Returns -1 for Run to pass on. The array is put back before the group is activated, because
    // the group lies on it.
    int Failed(bool reassemble)
    {
        if (reassemble) TERVRaidAssembleByInfo(&raid_);
        syslog(LOG_ERR, "%s:%d failed to migrate RAID %s", TLIBC_SRC_FILE, __LINE__, raid_.szPath);
        if (deactivated_) ActivateGroup(space_.pVGInfo->szPath);
        return -1;
    }

    // The array is already a RAID 5 here, so nothing is rolled back. A failure skips the remaining
    // record updates and sets the result, but the group is still activated.
    int Finish()
    {
        int result = 0;
        char newUUID[64] = {};
        if (TERVRaidUUIDGet(raid_.szPath, newUUID, sizeof(newUUID)) != 1) {
            syslog(LOG_ERR, "%s:%d Failed to get new UUID of RAID: %s", TLIBC_SRC_FILE, __LINE__, raid_.szPath);
            result = -1;
        }
        // Without the new UUID there is nothing to record, so the list stays null and the update
        // is skipped.
        tlibc::SzList disks(result == 0 ? TLIBCSzListAlloc(256) : nullptr);
        if (result == 0 && (disks.p == nullptr || TLIBCSzListPush(&disks.p, req_.szNewDisk) < 0)) {
            syslog(LOG_ERR, "%s:%d Fail to allocate list", TLIBC_SRC_FILE, __LINE__);
            result = -1;
        }
        if (result == 0) {
            // Names the old UUID, its replacement and the disk that joined. A failed update is
            // logged and does not change the result.
            SPACE_BLOCK_UPDATE_REQ update{req_.pSpace, nullptr, raid_.szUUID, newUUID, disks.p};
            if (TERVSpaceBlockUpdate(&update) < 0) {
                syslog(LOG_ERR, "%s:%d Failed to update terv-block of %s and %s", TLIBC_SRC_FILE, __LINE__,
                       req_.szNewDisk, space_.szPath);
            }
        }
        // The volume group must come back, or the space is lost to its users.
        if (deactivated_ && !ActivateGroup(space_.pVGInfo->szPath)) {
            // A second attempt for the users' sake; the result stays -1 even if it succeeds.
            ActivateGroup(space_.pVGInfo->szPath);
            result = -1;
        }
        return result;
    }
};

// A single array without a volume group is named by its UUID in the layers.
void ChangeLayerUUID(SPACE_INFO *space, const char *path)
{
    // With a volume group the layers do not depend on the array's UUID, so nothing has to change.
    if (space->devType != SPACE_DEV_RAID || space->pVGInfo != nullptr) return;
    char uuid[64] = {};
    if (TERVRaidUUIDGet(path, uuid, sizeof(uuid)) != 1) {
        syslog(LOG_ERR, "%s:%d Failed to get New RAID UUID [%s]", TLIBC_SRC_FILE, __LINE__, path);
        return;
    }
    VSPACE_CHANGE_INFO change{VSPACE_CHANGE_RAID_UUID, space, nullptr, uuid, nullptr};
    // A failure is logged and does not reach the caller's result.
    if (TERVVSpaceChangeAll(&change) < 0) {
        syslog(LOG_ERR, "%s:%d failed to change UUID of all virtual spaces on %s", TLIBC_SRC_FILE, __LINE__,
               space->szReferencePath);
    }
}

}  // namespace

// Checks the request, reports the stages and runs the migration between them. Returns 0 or -1.
int TERVSpaceMigrateRaid1To5(SPACE_MIGRATE_REQ *pReq)
{
    if (pReq == nullptr || pReq->pRaid == nullptr || pReq->pSpace == nullptr || pReq->szMember == nullptr ||
        pReq->szNewDisk == nullptr) {
        syslog(LOG_ERR, "%s:%d bad parameters", TLIBC_SRC_FILE, __LINE__);
        return -1;
    }
    SPACE_INFO *space = pReq->pSpace;
    // Worked out once and kept, so that the volume-down and volume-up stages are sent as a pair.
    const bool volumeStages = CarriesVolume(*space);
    if (volumeStages) SendItem(pReq->pfnProgress, SPACE_STAGE_VOLUME_DOWN, nullptr, space);
    SendItem(pReq->pfnProgress, SPACE_STAGE_MIGRATE_BEGIN, space->szReferencePath, space);
    bool reachedEnd = false;
    int result;
    {
        Migration migration(pReq);
        result = migration.Run(&reachedEnd);
    }  // the lock goes here
    // Tests reachedEnd, not the result: once the level has changed the array has its new UUID,
    // even if Finish then failed. The lock has been released by this time.
    if (reachedEnd) ChangeLayerUUID(space, pReq->pRaid->szPath);
    // The closing stages are sent after a failure too, so a listener that saw the beginning also
    // sees the end.
    SendItem(pReq->pfnProgress, SPACE_STAGE_MIGRATE_END, space->szReferencePath, space);
    if (volumeStages) SendItem(pReq->pfnProgress, SPACE_STAGE_VOLUME_UP, nullptr, space);
    return result;
}
