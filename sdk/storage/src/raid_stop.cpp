// Stopping md arrays and clearing their members' superblocks.
#include <syslog.h>

#include <cstring>
#include <string>

#include "storage_args.h"
#include "tlibc_proc_line.h"
#include "terv_raid_ops.h"
#include "tlibc_conf.h"
#include "tlibc_err.h"

using tlibc::ToolRun;

// Shells out to mdadm to stop a running array and to wipe the md superblocks its members leave
// behind. TERVRaidRemove ties the steps together in a fixed order: read the array's UUID, stop the
// array, then scan /proc/partitions and zero each device whose superblock carries that UUID. The
// UUID is the only link back to the members, because a stopped array can no longer be asked for
// them. No state is kept between calls.
int TERVRaidStop(const char *szRaidPath)
{
    if (szRaidPath == nullptr) {
        return TERV_BAD_PARAMETERS();
    }
    if (ToolRun("/sbin/mdadm -S %s > /dev/null 2>&1", {szRaidPath}).Failed()) {
        syslog(LOG_ERR, "%s:%d Failed to mdadm stop '%s'", TLIBC_SRC_FILE, __LINE__, szRaidPath);
        return -1;
    }
    return 0;
}

int TERVRaidZeroSuperblock(const char *szDevPath)
{
    if (szDevPath == nullptr) {
        return TERV_BAD_PARAMETERS();
    }
    if (ToolRun("/sbin/mdadm --zero-superblock %s > /dev/null 2>&1", {szDevPath}).Failed()) {
        syslog(LOG_ERR, "%s:%d Failed to zero RAID superblock '%s'", TLIBC_SRC_FILE, __LINE__, szDevPath);
        return -1;
    }
    return 0;
}

int TERVRaidCleanSuperblock(const RAID_INFO *pRaid, const char *szUUID)
{
    if (pRaid == nullptr || szUUID == nullptr) {
        return TERV_BAD_PARAMETERS();
    }
    // Any answer other than 1 falls back to the "sd" names.
    const char *kind = TLIBCConfSupportSAS() == 1 ? "sas" : "sd";
    auto table = ToolRun("/bin/grep %s /proc/partitions", {kind});
    // Only the start is checked, since grep also exits nonzero when no line matches; that case
    // gives empty output and a return of 0.
    if (!table.started) {
        syslog(LOG_ERR, "%s:%d Failed to do '%s'", TLIBC_SRC_FILE, __LINE__, table.line.c_str());
        return -1;
    }
    size_t from = 0;
    for (size_t end; (end = table.output.find('\n', from)) != std::string::npos; from = end + 1) {
        std::string line = table.output.substr(from, end - from);
        size_t name = line.find(kind);
        if (name == std::string::npos) continue;
        // The name runs from the match to the end of the line: "8 3 2097152 sda3" gives
        // "/dev/sda3". Whole disks and partitions are both tried.
        std::string device = "/dev/" + line.substr(name);
        RAID_SUPERBLOCK_INFO sb{};
        if (TERVRaidSuperblockGet(device.c_str(), &sb) <= 0 || strcmp(sb.szUUID, szUUID) != 0) continue;
        if (TERVRaidZeroSuperblock(device.c_str()) != 0) {
            syslog(LOG_ERR, "%s:%d Failed to clean suerblock of '%s'", TLIBC_SRC_FILE, __LINE__, device.c_str());
            break;
        }
        syslog(LOG_ERR, "%s:%d [Info] Clean RAID superblock on '%s'", TLIBC_SRC_FILE, __LINE__, device.c_str());
    }
    return 0;
}

int TERVRaidRemove(const RAID_INFO *pRaid)
{
    if (pRaid == nullptr) {
        return TERV_BAD_PARAMETERS();
    }
    // The UUID is read while the array still runs; its members are found by
    // it once it has stopped.
    char uuid[64] = "";
    bool haveUUID = TERVRaidUUIDGet(pRaid->szPath, uuid, sizeof uuid) == 1;
    // A failed stop ends here, so the superblocks of an array still in use are left alone.
    if (TERVRaidStop(pRaid->szPath) != 0) return -1;
    // A missing UUID does not block the stop; it only skips the cleaning, as there is nothing to
    // match members by.
    if (haveUUID) {
        syslog(LOG_ERR, "%s:%d [Info] clean RAID superblock of %s", TLIBC_SRC_FILE, __LINE__, pRaid->szPath);
        TERVRaidCleanSuperblock(pRaid, uuid);
    }
    return 0;
}
