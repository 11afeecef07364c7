// A member's md superblock as mdadm reports it, an array's UUID, and which array a disk serves.
#include <syslog.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "raid_common.h"
#include "storage_args.h"
#include "tlibc_proc_line.h"
#include "terv_disk_info.h"
#include "terv_disk_port.h"
#include "terv_raid_ops.h"
#include "tlibc_err.h"
#include "tlibc_str.h"

namespace {

// Runs "mdadm -E" on a device and turns its text report into a RAID_SUPERBLOCK_INFO, then answers
// questions from that record. TERVRaidSuperblockGet splits the report into lines and passes each
// key and value to ParseField, which fills one part of the record. The UUID lookup reads the
// superblock of an array's first member, and the membership test compares that UUID with the one
// found on a candidate disk. Results of 1, 0 and -1 stand for found, nothing reported and error in
// the superblock reader, so callers here compare with 1 rather than test for nonzero.
template <size_t N>
void Copy(char (&to)[N], const char *from)
{
    // Cuts the text at N - 1 characters and always terminates it; N is deduced from the array
    // passed in.
    snprintf(to, N, "%s", from);
}

// Needs an exact match. A name outside the table, "raid4" for one, yields RAID_LEVEL_5, so that
// result does not prove the name was known.
int LevelOfName(const char *name)
{
    static const struct {
        const char *name;
        int level;
    } kLevels[] = {{"raid0", RAID_LEVEL_0}, {"raid1", RAID_LEVEL_1},   {"raid5", RAID_LEVEL_5},
                   {"raid6", RAID_LEVEL_6}, {"raid10", RAID_LEVEL_10}, {"linear", RAID_LEVEL_LINEAR}};
    for (const auto &l : kLevels) {
        if (strcmp(name, l.name) == 0) return l.level;
    }
    return RAID_LEVEL_5;
}

// One "key : value" line of the report; false on a format error.
bool ParseField(char *key, char *val, RAID_SUPERBLOCK_INFO *info)
{
    if (strcmp(key, "Version") == 0) {
        // The first dot splits the version: "1.2" gives 1 and 2, and "0.90.00" gives 0 and 90
        // because atoi stops at the second dot. Without a dot the whole report is rejected.
        char *dot = strchr(val, '.');
        if (dot == nullptr) {
            syslog(LOG_ERR, "%s:%d bad version format: '%s'.", TLIBC_SRC_FILE, __LINE__, val);
            return false;
        }
        info->verMajor = atoi(val);
        info->verMinor = atoi(dot + 1);
    } else if (strcmp(key, "Array UUID") == 0 || strcmp(key, "UUID") == 0) {
        // "uuid (local to host box)": the text before the blank ahead of "(".
        if (char *paren = strchr(val, '('); paren != nullptr) *(paren > val ? paren - 1 : paren) = '\0';
        // "Device UUID" is deliberately not among the keys matched here: it names the single
        // member, while this field must be equal on all members of an array.
        Copy(info->szUUID, val);
    } else if (strcmp(key, "Raid Devices") == 0) {
        info->raidDevices = atoi(val);
    } else if (strcmp(key, "Raid Level") == 0) {
        info->level = LevelOfName(val);
    } else if (strcmp(key, "Name") == 0 || strcmp(key, "Preferred Minor") == 0) {
        // "box:3 (local to host box)" or "3".
        const char *colon = strrchr(val, ':');
        // The host part ends at the last colon, so "box:3" leaves "3" and the device becomes
        // "/dev/md3". A name that does not start with a number after the colon, such as
        // "box:data", leaves szDevice as it was and is no error.
        const char *number = colon != nullptr ? colon + 1 : val;
        int md = 0;
        if (sscanf(number, "%d", &md) == 1) snprintf(info->szDevice, sizeof(info->szDevice), "/dev/md%d", md);
    } else if (strcmp(key, "Device Role") == 0) {
        static const char kActive[] = "Active device ";
        if (strncmp(val, kActive, sizeof(kActive) - 1) == 0) {
            // sizeof counts the terminator, hence the - 1: the prefix is 14 characters long, and
            // "Active device 2" gives role 2.
            info->role = atoi(val + sizeof(kActive) - 1);
        } else if (strncmp(val, "spare", 5) == 0) {
            // A spare has no slot, so -1 keeps it apart from slot 0.
            info->role = -1;
        } else {
            syslog(LOG_ERR, "%s:%d bad device order format: '%s'.", TLIBC_SRC_FILE, __LINE__, val);
            return false;
        }
    } else if (strcmp(key, "Events") == 0) {
        info->events = atoi(val);
    }
    // Keys not matched above are passed over as success, since a report holds many more lines than
    // this record needs.
    return true;
}

}  // namespace

// Returns 1 when the report had lines and they parsed, 0 when mdadm printed nothing, and -1 on a
// failure to start or a malformed line. Only fields whose key turns up are written, so the caller
// should pass a zeroed record, as the callers here do. After -1 the record may be partly filled.
int TERVRaidSuperblockGet(const char *szDevPath, RAID_SUPERBLOCK_INFO *pInfo)
{
    if (szDevPath == nullptr || pInfo == nullptr) {
        return TERV_BAD_PARAMETERS();
    }
    auto report = tlibc::ToolRun("/sbin/mdadm -E %s 2>/dev/null", {szDevPath});
    // mdadm's exit status is not consulted. Its error text is discarded, so a device it has
    // nothing to say about shows up as empty output and ends as 0 below.
    if (!report.started) {
        syslog(LOG_ERR, "%s:%d Failed to popen cmd = '%s', errno=%m.", TLIBC_SRC_FILE, __LINE__,
               report.line.c_str());
        return -1;
    }
    auto lines = tlibc::ToolLines(report.output);
    for (const auto &text : lines) {
        // Lines as a 1024-byte buffer holds them.
        std::vector<char> line(text.begin(), text.begin() + static_cast<long>(std::min<size_t>(text.size(), 1023)));
        line.push_back('\0');
        // The cut is at the first colon only, so values keep their own: "Array UUID : 1a2b:3c4d"
        // gives the key "Array UUID" and the value "1a2b:3c4d".
        char *colon = strchr(line.data(), ':');
        if (colon != nullptr) {
            *colon = '\0';
            char *key = line.data();
            char *val = colon + 1;
            if (TLIBCStrTrimSpace(key, nullptr) < 0 || TLIBCStrTrimSpace(val, nullptr) < 0) {
                syslog(LOG_ERR, "%s:%d Failed to trim key:'%s' or val: '%s'.", TLIBC_SRC_FILE, __LINE__, key, val);
                return -1;
            }
            if (!ParseField(key, val, pInfo)) return -1;
        } else if (strncmp(line.data(), "this", 4) == 0) {
            char *val = line.data() + 4;
            if (TLIBCStrTrimSpace(val, nullptr) < 0) {
                syslog(LOG_ERR, "%s:%d Failed to trim val: '%s'.", TLIBC_SRC_FILE, __LINE__, val);
                return -1;
            }
            // The device row of the older report format has no colon. atoi takes its first number,
            // so "this 2 8 35 2 active sync" gives role 2.
            pInfo->role = atoi(val);
        }
    }
    return lines.empty() ? 0 : 1;
}

// Returns 1 with szUUID filled, or -1; when TERVRaidInfoGet does not return 1, its own result is
// handed on, so callers should test for 1. A UUID longer than size - 1 is cut.
int TERVRaidUUIDGet(const char *szRaidPath, char *szUUID, int size)
{
    if (szRaidPath == nullptr || szUUID == nullptr || size <= 0) {
        TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER);
        return -1;
    }
    RAID_INFO *raid = nullptr;
    int ret = TERVRaidInfoGet(szRaidPath, &raid);
    if (ret != 1) {
        syslog(LOG_ERR, "%s:%d Failed to get RAID info [%s], ret = %d", TLIBC_SRC_FILE, __LINE__, szRaidPath, ret);
        return ret;
    }
    // From here on there is one way out, so that raid is freed whether or not a UUID was found.
    int result = -1;
    if (raid->pDiskList == nullptr) {
        TLIBC_ERR_SET(TLIBC_ERR_RAID_INFO);
    } else {
        RAID_SUPERBLOCK_INFO sb{};
        // Members of one array share its UUID, so the first one stands for all. A result of 0, no
        // report, is turned into -1 for the caller.
        ret = TERVRaidSuperblockGet(raid->pDiskList->szPath, &sb);
        if (ret != 1) {
            syslog(LOG_ERR, "%s:%d Disk [%s] in RAID [%s] has no RAID superblock, ret=%d", TLIBC_SRC_FILE, __LINE__,
                   raid->pDiskList->szPath, szRaidPath, ret);
        } else {
            snprintf(szUUID, static_cast<size_t>(size), "%s", sb.szUUID);
            result = 1;
        }
    }
    TERVRaidInfoFree(raid);
    return result;
}

// Returns 1 for the first of partitions 3 and 5 whose superblock yields an md number, 0 if neither
// does, and -1 for a null disk. The number comes from what the superblock records, which does not
// tell whether that array is running. pMdNum may be null and is written only together with a
// return of 1.
int TERVRaidDiskIsUsedByRaid(const char *szDisk, int *pMdNum)
{
    if (szDisk == nullptr) return -1;
    for (int partNo : {3, 5}) {
        char part[128];
        // A partition that cannot be resolved or read is passed over, so a failure on 3 still lets
        // 5 be tried.
        if (TERVDiskDevicePartitionPathGet(szDisk, partNo, part, sizeof part) != 0) continue;
        RAID_SUPERBLOCK_INFO sb{};
        if (TERVRaidSuperblockGet(part, &sb) != 1) continue;
        int number = 0;
        if (!terv_storage::PathNumber(sb.szDevice, &number)) {
            syslog(LOG_ERR, "%s:%d Failed to sscanf [%s], errno=%m", TLIBC_SRC_FILE, __LINE__, sb.szDevice);
            continue;
        }
        if (pMdNum != nullptr) *pMdNum = number;
        return 1;
    }
    return 0;
}

// Tells whether szDisk, or its partition partNo, carries the superblock of pRaid's array. Failures
// return 0 just like a plain no. As a side effect pRaid->szUUID is refreshed from the first
// member.
int TERVRaidIsDiskBelongTo(RAID_INFO *pRaid, int partNo, const char *szDisk)
{
    if (pRaid == nullptr || szDisk == nullptr) {
        syslog(LOG_ERR, "%s:%d Bad parameters", TLIBC_SRC_FILE, __LINE__);
        return 0;
    }
    if (partNo <= 0) {
        const char *first = pRaid->pDiskList != nullptr ? pRaid->pDiskList->szPath : "";
        DISK_PATH_INFO info{};
        if (TERVDiskPathParse(first, &info) != 0) {
            syslog(LOG_ERR, "%s:%d Bad disk path [%s]", TLIBC_SRC_FILE, __LINE__, first);
            return 0;
        }
        // The candidate must be compared at the same partition as the existing members: if the
        // first one is on partition 3, partition 3 of szDisk is examined.
        partNo = info.partNo;
    }
    if (TERVRaidUUIDGet(pRaid->szPath, pRaid->szUUID, sizeof(pRaid->szUUID)) != 1) {
        syslog(LOG_ERR, "%s:%d Failed to get RAID uuid [%s]", TLIBC_SRC_FILE, __LINE__, pRaid->szPath);
        return 0;
    }
    char device[128];
    // A number still not above 0 means there is no partition to resolve, and szDisk itself is
    // examined.
    if (partNo > 0) {
        if (TERVDiskDevicePartitionPathGet(szDisk, partNo, device, sizeof device) != 0) return 0;
    } else {
        snprintf(device, sizeof device, "%s", szDisk);
    }
    RAID_SUPERBLOCK_INFO sb{};
    return TERVRaidSuperblockGet(device, &sb) == 1 && strcmp(sb.szUUID, pRaid->szUUID) == 0 ? 1 : 0;
}
