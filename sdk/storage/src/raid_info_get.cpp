// One array read from the kernel, and its state files.
#include <fcntl.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "raid_common.h"
#include "terv_raid.h"
#include "tlibc_check.h"
#include "tlibc_raii.h"

namespace {

using RaidInfoPtr = tlibc::Owner<RAID_INFO, TERVRaidInfoFree>;

}  // namespace

// Fills a new record from the array's descriptor, its disk list and its rebuild state. Returns 1
// with a record the caller frees with TERVRaidInfoFree, 0 when the device exists but runs no
// array, and -1 on failure; *ppRaid is written only with 1.
int TERVRaidInfoGet(const char *szPath, RAID_INFO **ppRaid)
{
    if (szPath == nullptr || ppRaid == nullptr) {
        TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER);
        return -1;
    }
    int mdNum = -1;
    if (!terv_storage::ArrayNumber(szPath, &mdNum, TLIBC_SRC_FILE, __LINE__)) return -1;
    // Zeroed memory matters: an early return frees the record through its owner, and
    // TERVRaidInfoFree follows pDiskList, which must be null until the list has been read.
    RaidInfoPtr raid(static_cast<RAID_INFO *>(calloc(1, sizeof(RAID_INFO))));
    if (!raid) {
        syslog(LOG_DEBUG, "%s:%d Failed to calloc, errno=%m", TLIBC_SRC_FILE, __LINE__);
        TLIBC_ERR_SET(TLIBC_ERR_OUT_OF_MEMORY);
        return -1;
    }
    raid->mdNum = mdNum;
    snprintf(raid->szPath, sizeof raid->szPath, "%s", szPath);

    tlibc::Fd fd(terv_storage::OpenArray(szPath, TLIBC_SRC_FILE, __LINE__));
    if (fd.get() < 0) return -1;

    RAID_KERNEL_ARRAY_INFO info{};
    if (TERVRaidIoctlInfo(fd.get(), &info) != 0) {
        // TERVRaidIoctlInfo reports ENODEV as this code, which is what separates a stopped array
        // from a real failure.
        if (TLIBCErrGet() == TLIBC_ERR_NOT_EXIST) return 0;  // the device holds no running array
        syslog(LOG_DEBUG, "%s:%d Failed to ioctl for raid status, errno=0X%X", TLIBC_SRC_FILE, __LINE__,
               TLIBCErrGet());
        return -1;
    }
    raid->verMajor = info.majorVersion;
    raid->verMinor = info.minorVersion;
    // LevelBit turns the kernel's level number into a RAID_LEVEL_ value, 0 when it has none. That
    // is only logged here, but for levels other than 10 TERVRaidDecideStatus maps the number again
    // and fails, so no record comes out.
    raid->level = terv_storage::LevelBit(info.level);
    if (raid->level == 0) {
        syslog(LOG_DEBUG, "%s:%d Not supported RAID level: %d", TLIBC_SRC_FILE, __LINE__, info.level);
    }
    raid->raidDisks = info.raidDisks;
    raid->activeDisks = info.activeDisks;
    raid->spareDisks = info.spareDisks;

    if (TERVRaidIoctlSize(fd.get(), &raid->ullSize) != 0) {
        syslog(LOG_DEBUG, "%s:%d Failed to get size of %s, errno=0X%X", TLIBC_SRC_FILE, __LINE__, szPath,
               TLIBCErrGet());
        return -1;
    }

    // The record's size field (KB, 32 bits) holds the member size only for
    // small arrays of newer superblocks; sysfs knows it for all.
    uint64_t componentKiB = static_cast<unsigned>(info.size);
    // Superblock major version 0 keeps the record's own figure. For the others sysfs is asked once
    // the array reaches 4294967295 bytes or the field is 0. TERVRaidComponentSizeGet answers in
    // 512-byte sectors, hence the halving to KiB.
    if (info.majorVersion != 0 && (raid->ullSize >= 0xFFFFFFFFULL || info.size == 0)) {
        componentKiB = TERVRaidComponentSizeGet(fd.get()) / 2;
    }
    // RAID 0 and linear arrays report 0, whatever was read above.
    if (raid->level == RAID_LEVEL_0 || raid->level == RAID_LEVEL_LINEAR) componentKiB = 0;
    // KiB to bytes: 1048576 KiB is stored as 1073741824.
    raid->ullComponentSize = componentKiB * 1024;

    // The chain belongs to the record from here on and is freed with it. It must be read before
    // the status, which is decided from the member states.
    if (TERVRaidDiskListGet(szPath, &raid->pDiskList) != 0) {
        syslog(LOG_DEBUG, "%s:%d Failed to get disk list of md%d, errno=0X%X", TLIBC_SRC_FILE, __LINE__, mdNum,
               TLIBCErrGet());
        return -1;
    }
    if (TERVRaidRebuildStatusGet(fd.get(), &raid->rebuild) != 0) {
        syslog(LOG_DEBUG, "%s:%d Failed to get rebuild status of md%d, errno=0X%X", TLIBC_SRC_FILE, __LINE__,
               mdNum, TLIBCErrGet());
        return -1;
    }

    // This compares the kernel's raw level, not the converted one. For RAID 10 a count of lost
    // disks isn't enough: two of four may be both halves of one mirror or one half of each. The
    // kernel is asked instead.
    if (info.level == 10) {
        if (TERVRaidIoctlStatus(fd.get(), &raid->status) != 0) {
            syslog(LOG_DEBUG, "%s:%d Failed to get raid status for /dev/md%d, errno=0X%X", TLIBC_SRC_FILE,
                   __LINE__, mdNum, TLIBCErrGet());
            return -1;
        }
    } else if (TERVRaidDecideStatus(&info, raid->pDiskList, &raid->status) != 0) {
        syslog(LOG_DEBUG, "%s:%d Failed to decide raid status for /dev/md%d, errno=0X%X", TLIBC_SRC_FILE,
               __LINE__, mdNum, TLIBCErrGet());
        return -1;
    }
    *ppRaid = raid.release();
    // The owner has let go of the record by now, so returning no longer frees it.
    return 1;
}

// Tells whether a running array stands behind the path: 1 for yes, 0 when the device answers that
// it has none, -1 when it can't be opened or the request fails otherwise. It reads no members, so
// it costs far less than TERVRaidInfoGet.
int TERVRaidIsDetected(const char *szPath)
{
    if (szPath == nullptr) {
        TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER);
        return -1;
    }
    tlibc::Fd fd(terv_storage::OpenArray(szPath, TLIBC_SRC_FILE, __LINE__));
    if (fd.get() < 0) return -1;
    RAID_KERNEL_ARRAY_INFO info{};
    if (TERVRaidIoctlInfo(fd.get(), &info) == 0) return 1;
    if (TLIBCErrGet() == TLIBC_ERR_NOT_EXIST) return 0;
    syslog(LOG_DEBUG, "%s:%d Failed to ioctl %s, errno=0X%X", TLIBC_SRC_FILE, __LINE__, szPath, TLIBCErrGet());
    return -1;
}

// Reads array_state from sysfs without opening the device. Returns 1 for "clean", 0 for other
// states and -1 when the path or the file can't be read.
int TERVRaidCheckActive(const char *szPath)
{
    if (szPath == nullptr) {
        TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER);
        return -1;
    }
    int mdNum = -1;
    if (!terv_storage::PathNumber(szPath, &mdNum)) {
        TLIBC_ERR_SET(TLIBC_ERR_BAD_PATH);
        return -1;
    }
    char file[128];
    snprintf(file, sizeof file, "/sys/block/md%d/md/array_state", mdNum);
    tlibc::File fp(fopen(file, "re"));
    if (!fp) {
        TLIBC_ERR_SET(TLIBC_ERR_OPEN_FAILED);
        return -1;
    }
    char line[64];
    if (fgets(line, sizeof line, fp.get()) == nullptr) {
        syslog(LOG_ERR, "%s:%d Fail to get result from [%s]", TLIBC_SRC_FILE, __LINE__, file);
        TLIBC_ERR_SET(TLIBC_ERR_READ_FAILED);
        return -1;
    }
    // Comparing five characters leaves the trailing newline out. Every other text gives 0,
    // "active" included.
    return strncmp(line, "clean", 5) == 0 ? 1 : 0;
}

// Stores the position of the kernel's sync_action word in kActions, so "idle" gives 0, "resync" 3
// and "recover" 6. On failure *pAction keeps its old value.
int TERVRaidSyncActionGet(int mdNum, int *pAction)
{
    if (pAction == nullptr) {
        TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER);
        return -1;
    }
    char file[128];
    snprintf(file, sizeof file, "/sys/block/md%d/md/sync_action", mdNum);
    tlibc::File fp(fopen(file, "re"));
    if (!fp) {
        syslog(LOG_ERR, "%s:%d open \"%s\" failed", TLIBC_SRC_FILE, __LINE__, file);
        TLIBC_ERR_SET(TLIBC_ERR_OPEN_FAILED);
        return -1;
    }
    char line[64];
    if (fgets(line, sizeof line, fp.get()) == nullptr) {
        syslog(LOG_ERR, "%s:%d failed to get line from \"%s\"", TLIBC_SRC_FILE, __LINE__, file);
        TLIBC_ERR_SET(TLIBC_ERR_READ_FAILED);
        return -1;
    }
    size_t len = strlen(line);
    // sysfs ends the word with a newline; left in place, it would be part of the comparison and no
    // action would match.
    if (len > 0 && line[len - 1] == '\n') line[--len] = '\0';
    // The order is part of the interface, since callers receive the index. Moving or inserting an
    // entry changes the meaning of the numbers they get.
    static const char *const kActions[] = {"idle", "frozen", "reshape", "resync", "check", "repair", "recover"};
    for (int i = 0; i < static_cast<int>(sizeof kActions / sizeof kActions[0]); ++i) {
        if (strncmp(kActions[i], line, len) == 0) {
            *pAction = i;
            return 0;
        }
    }
    syslog(LOG_DEBUG, "%s:%d unknown sync action \"%s\" in \"%s\"", TLIBC_SRC_FILE, __LINE__, line, file);
    TLIBC_ERR_SET(TLIBC_ERR_FAILED);
    return -1;
}
