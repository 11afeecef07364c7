// Preparing SSDs for a cache: leaving the system arrays and taking a data partition.
#include <syslog.h>

#include "flash_cache_lib.h"
#include "terv_disk_info.h"
#include "terv_flash_cache.h"
#include "terv_partition.h"
#include "terv_raid.h"
#include "terv_raid_ops.h"
#include "tlibc_conf.h"
#include "tlibc_err.h"
#include "tlibc_raii.h"
#include "tlibc_szlist.h"

namespace {

using SystemArrays = tlibc::Held<RAID_SYSTEM_INFO, TERVRaidSystemFree>;

// Takes the disk's member out of a system array; an array left without an
// active member would stop the system, so the disk is refused then.
bool LeaveSystemArray(const RAID_INFO *pRaid, const char *szDisk, const char *szNotEnough, const char *szFailed)
{
    RAID_DISK_LIST *member = nullptr;
    // No array, or a disk that is not a member of it, leaves nothing to remove and counts as
    // success.
    if (pRaid == nullptr || TERVRaidDiskListSearch(pRaid->pDiskList, szDisk, &member) != 1) return true;
    // With two active members the removal goes ahead; with one the disk is refused.
    if (pRaid->activeDisks <= 1) {
        // The texts come from the caller as formats: both must take file, line and disk in this
        // order, and szFailed also the values of TLIBC_ERR_ARGS.
        syslog(LOG_ERR, szNotEnough, TLIBC_SRC_FILE, __LINE__, szDisk);
        return false;
    }
    // Removes the member path that the search found, not the disk path passed in.
    if (TERVRaidRemoveDisk(pRaid->szPath, member->szPath, 1) != 0) {
        syslog(LOG_ERR, szFailed, TLIBC_SRC_FILE, __LINE__, szDisk, TLIBC_ERR_ARGS);
        return false;
    }
    return true;
}

// Works from users to contents: the disk leaves both system arrays and the swap list before its
// partitions are wiped and the new one is made. On success the new partition's path is appended to
// the caller's list.
bool Prepare(const RAID_SYSTEM_INFO &system, const char *szDisk, TLIB_SZLIST **ppParts)
{
    if (!LeaveSystemArray(system.pRoot, szDisk, "%s:%d Not enough root device. Can't remove [%s] from md0",
                          "%s:%d Fail to remove [%s] from root device. " TLIBC_ERR_FMT) ||
        !LeaveSystemArray(system.pSwap, szDisk, "%s:%d Not enough swap device. Can't remove [%s] from md1",
                          "%s:%d Fail to remove [%s] from swap device. " TLIBC_ERR_FMT)) {
        return false;
    }
    // The swap list is touched only if the setting is on; otherwise this step counts as done.
    if (TLIBCConfDefaultKeyIsYes("support_config_swap") && TERVDiskAssignToSwap(szDisk, TERV_SWAP_REMOVE) != 0) {
        syslog(LOG_ERR, "%s:%d Fail to remove [%s] from swap list. " TLIBC_ERR_FMT, TLIBC_SRC_FILE, __LINE__, szDisk,
               TLIBC_ERR_ARGS);
        return false;
    }
    // Must stay behind the steps above, which can still refuse the disk: up to here its partitions
    // are untouched.
    TERVPartitionClean(szDisk, PARTITION_CLEAN_ALL);
    syslog(LOG_INFO, "%s:%d [INFO] Clean all partitions of [%s]", TLIBC_SRC_FILE, __LINE__, szDisk);
    PARTITION_EXEC_REQ whole{1, 0xfd, 256, 0};
    if (TERVPartitionExec(PARTITION_EXEC_CREATE, szDisk, &whole) != 0) {
        syslog(LOG_ERR, "%s:%d failed to create ssd cache on disk [%s]. " TLIBC_ERR_FMT, TLIBC_SRC_FILE, __LINE__,
               szDisk, TLIBC_ERR_ARGS);
        return false;
    }
    char part[128];
    if (TERVDiskDevicePartitionPathGet(szDisk, 1, part, sizeof part) != 0 || TLIBCSzListPush(ppParts, part) < 0) {
        syslog(LOG_ERR, "%s:%d failed to create ssd cache on disk [%s]. " TLIBC_ERR_FMT, TLIBC_SRC_FILE, __LINE__,
               szDisk, TLIBC_ERR_ARGS);
        return false;
    }
    syslog(LOG_INFO, "%s:%d [INFO] Create [%s]", TLIBC_SRC_FILE, __LINE__, part);
    return true;
}

}  // namespace

int TERVSpaceSSDCacheDiskInit(const TLIB_SZLIST *pDisks, TLIB_SZLIST **ppOut)
{
    if (pDisks == nullptr || ppOut == nullptr) {
        syslog(LOG_ERR, "%s:%d Bad parameters", TLIBC_SRC_FILE, __LINE__);
        TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER);
        return -1;
    }
    SystemArrays system;
    // Read once for the whole call; each disk is checked against this same record.
    if (TERVRaidSystemGet(&system.v) != 0) {
        syslog(LOG_DEBUG, "%s:%d Can not render volume status since System RAID can NOT be open.", TLIBC_SRC_FILE,
               __LINE__);
        return -1;
    }
    TLIB_SZLIST *parts = TLIBCSzListAlloc(1024);
    if (parts == nullptr) return -1;
    // The first disk that fails ends the call and frees the list, so the caller's pointer is set
    // only when every disk has been prepared. Without disks the result is an empty list and 0.
    for (int i = 0; i < pDisks->nItem; ++i) {
        if (!Prepare(system.v, TLIBCSzListGet(pDisks, i), &parts)) {
            TLIBCSzListFree(parts);
            return -1;
        }
    }
    *ppOut = parts;
    return 0;
}
