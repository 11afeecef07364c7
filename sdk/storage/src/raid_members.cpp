// Adding members to md arrays, the system arrays included, removing them, and changing their count.
#include <syslog.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "raid_common.h"
#include "storage_args.h"
#include "tlibc_proc_line.h"
#include "terv_disk_info.h"
#include "terv_md_io.h"
#include "terv_raid_ops.h"
#include "tlibc_clock.h"
#include "tlibc_err.h"
#include "tlibc_tmp_names.h"

using tlibc::ToolResult;
using tlibc::ToolRun;

namespace {

// The array, or null after the message that nothing can be added to it.
RAID_INFO *ArrayToChange(const char *path)
{
    RAID_INFO *raid = nullptr;
    // A stopped array (0) is refused just like a failed read (-1).
    if (TERVRaidInfoGet(path, &raid) != 1) {
        syslog(LOG_ERR, "%s:%d Failed to get RAID '%s' info. Can not add disk into it. ", TLIBC_SRC_FILE, __LINE__,
               path);
        return nullptr;
    }
    return raid;
}

// Takes the caller's line, so the log points to the step that failed, the faulting or the removal.
void RemoveFailed(int line, const char *dev, const char *path, const ToolResult &run)
{
    syslog(LOG_ERR, "%s:%d Failed to remove '%s' from '%s', WEXITSTATUS(err) = %d, err = %d", TLIBC_SRC_FILE, line,
           dev, path, run.ExitCode(), run.status);
}

}  // namespace

// Reads the array's level first, because it decides which mdadm command can take the disk. Returns
// 0 once mdadm succeeds, -1 otherwise.
int TERVRaidAdd(const char *szRaidPath, const char *szDevPath)
{
    if (szRaidPath == nullptr || szDevPath == nullptr) {
        return TERV_BAD_PARAMETERS();
    }
    RAID_INFO *raid = ArrayToChange(szRaidPath);
    if (raid == nullptr) return -1;
    // Copied out because the record is freed before the command runs.
    int level = raid->level;
    TERVRaidInfoFree(raid);

    ToolResult run;
    switch (level) {
    case RAID_LEVEL_1:
    case RAID_LEVEL_5:
    case RAID_LEVEL_6:
    case RAID_LEVEL_10:
        // For levels with redundancy the disk is simply added. The output goes to a log file here,
        // while the linear case discards it.
        run = ToolRun("/sbin/mdadm %s -a %s > " TLIBC_TMP_RAID_ADD_LOG " 2>&1", {szRaidPath, szDevPath});
        break;
    case RAID_LEVEL_LINEAR:
        // A linear array has no use for a spare, so adding a disk means growing the array.
        run = ToolRun("/sbin/mdadm --grow %s -a %s > /dev/null 2>&1", {szRaidPath, szDevPath});
        break;
    default:
        // RAID 0 ends up here too, as does any level without a case above.
        syslog(LOG_ERR, "%s:%d Bad raid level to add disk: %d", TLIBC_SRC_FILE, __LINE__, level);
        return -1;
    }
    if (run.Failed()) {
        syslog(LOG_ERR, "%s:%d Failed to '%s', WEXITSTATUS(err) = %d, ret = %d", TLIBC_SRC_FILE, __LINE__,
               run.line.c_str(), run.ExitCode(), run.status);
        return -1;
    }
    return 0;
}

// Adds a disk's partitions to the two system arrays, /dev/md0 first. A failure on /dev/md1 returns
// -1 but doesn't take the first partition out of /dev/md0 again.
int TERVRaidSystemAdd(const char *szDisk)
{
    if (szDisk == nullptr) {
        return TERV_BAD_PARAMETERS();
    }
    // Partition 1 serves the system array, partition 2 the swap array.
    auto addPartition = [szDisk](int partNo, const char *array, int line) {
        char part[128];
        // When no partition path can be built, the disk's own name goes into the buffer just for
        // the message below, and nothing is added.
        if (TERVDiskDevicePartitionPathGet(szDisk, partNo, part, sizeof part) != 0) snprintf(part, sizeof part, "%s", szDisk);
        else if (TERVRaidAdd(array, part) == 0) return true;
        syslog(LOG_ERR, "%s:%d Failed to add %s into %s", TLIBC_SRC_FILE, line, part, array);
        return false;
    };
    if (!addPartition(1, "/dev/md0", __LINE__)) return -1;
    // Positive answers, including the "no list says otherwise" value 2, add the swap partition.
    // With 0 or a negative answer the swap array is left alone and the call still succeeds.
    if (TERVDiskIsAssignedToSwap(szDisk) > 0 && !addPartition(2, "/dev/md1", __LINE__)) return -1;
    return 0;
}

// Removes a member, on request marking it faulty first, since mdadm refuses to remove one that is
// still in use. If the removal then fails, the member stays faulty.
int TERVRaidRemoveDisk(const char *szRaidPath, const char *szDevPath, int faultFirst)
{
    if (szRaidPath == nullptr || szDevPath == nullptr) {
        return TERV_BAD_PARAMETERS();
    }
    if (faultFirst) {
        ToolResult fault = ToolRun("/sbin/mdadm %s -f %s > /dev/null 2>&1", {szRaidPath, szDevPath});
        if (fault.Failed()) {
            RemoveFailed(__LINE__, szDevPath, szRaidPath, fault);
            return -1;
        }
        // md takes a moment to move a faulted member out of the in-sync and
        // spare states.
        for (int read = 1;; ++read) {
            RAID_DISK_LIST *list = nullptr;
            if (TERVRaidDiskListGet(szRaidPath, &list) != 0) {
                syslog(LOG_DEBUG, "%s:%d Failed to get disk list for %s, errno=0X%X", TLIBC_SRC_FILE, __LINE__,
                       szRaidPath, TLIBCErrGet());
                return -1;
            }
            // Stays false when the device is no longer in the list, so a member that has vanished
            // also ends the wait.
            bool stillActive = false;
            for (const RAID_DISK_LIST *d = list; d != nullptr; d = d->pNext) {
                // The path must be spelled exactly as the disk list spells it; partition numbers
                // aren't stripped here as they are in TERVRaidDiskListSearch.
                if (strcmp(d->szPath, szDevPath) != 0) continue;
                stillActive = d->state == RAID_DISK_IN_SYNC || d->state == RAID_DISK_SPARE_SLOT ||
                              d->state == RAID_DISK_SPARE;
                break;
            }
            // Each round reads a fresh list, so it must be freed before the loop goes on or
            // leaves.
            TERVRaidDiskListFree(list);
            if (!stillActive) break;
            // Gives up at the sixth read, after five pauses, without trying the removal.
            if (read == 6) {
                syslog(LOG_DEBUG, "%s:%d Failed to fault dev %s, errno=0X%X", TLIBC_SRC_FILE, __LINE__, szDevPath,
                       TLIBCErrGet());
                return -1;
            }
            terv_storage::md_io::Pause(1);
        }
    }
    ToolResult remove = ToolRun("/sbin/mdadm %s -r %s > /dev/null 2>&1", {szRaidPath, szDevPath});
    if (remove.Failed()) {
        RemoveFailed(__LINE__, szDevPath, szRaidPath, remove);
        return -1;
    }
    return 0;
}

// Grows the array by addCount slots, so the argument is an increase and not the new total; it must
// be at least 1.
int TERVRaidDevCountChange(const char *szRaidPath, int addCount)
{
    if (szRaidPath == nullptr || addCount < 1) {
        syslog(LOG_ERR, "%s:%d Bad parameters: diskCount=%d ", TLIBC_SRC_FILE, __LINE__, addCount);
        TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER);
        return -1;
    }
    RAID_INFO *raid = ArrayToChange(szRaidPath);
    if (raid == nullptr) return -1;
    int level = raid->level;
    // mdadm wants the total: an array of 4 disks with addCount 1 gives "-n 5".
    int slots = raid->raidDisks + addCount;
    int number = raid->mdNum;
    TERVRaidInfoFree(raid);

    std::string backup;
    if (level == RAID_LEVEL_5 || level == RAID_LEVEL_6) {
        // A reshape keeps its critical section in a file that outlives a
        // crash; one per array and start.
        time_t now = TLIBCClockNow();
        struct tm local {};
        localtime_r(&now, &local);
        char stamp[32];
        strftime(stamp, sizeof stamp, "%Y%m%d_%H%M%S", &local);
        // The backup file needs its directory. The result isn't checked, so a missing directory
        // shows up only when the grow command fails.
        ToolRun("/bin/mkdir -p /etc/raid/bkp_reshape >/dev/null 2>&1", {});
        // The array number keeps two arrays apart, and the time, exact to the second, keeps
        // successive reshapes of one array apart.
        backup = "--backup-file=/etc/raid/bkp_reshape/md" + std::to_string(number) + "_" + stamp;
    }
    ToolResult run = ToolRun("/sbin/mdadm --grow %s -n %s %s >/dev/null 2>&1",
                             {szRaidPath, std::to_string(slots), backup});
    if (run.Failed()) {
        syslog(LOG_ERR, "%s:%d mdadm failed to [%s], errno=%d", TLIBC_SRC_FILE, __LINE__, run.line.c_str(),
               run.ExitCode());
        return -1;
    }
    // Reached only after mdadm accepted the change. Success means that the command was taken, not
    // that a reshape has finished.
    terv_storage::md_io::Pause(2);
    return 0;
}
