// Changes to md arrays, all through mdadm: creating, assembling, members,
// stopping and removing, superblocks, the rebuild wait, the bad-sector remap
// switch and the data-scrubbing marker. Logs go to the system log at
// priority err unless said otherwise.
#pragma once

#include <cstdint>

#include "terv_raid.h"

struct TLIB_SZLIST;

struct RAID_CREATE_INFO {
    const char *szPath;        // "/dev/md%d"
    const int *pVersion;       // superblock major and minor; null: "1.2"
    int level;                 // level bit
    int spareDisks;            // spares among the devices
    int raidDisks;             // member slots
    uint64_t ullSize;          // bytes on each member; 0: the size hint decides
    TLIB_SZLIST *pDiskList;    // the devices, in mdadm's order
    int resync;                // 0: no initial resync where the level allows it
};

struct RAID_ASSEMBLE_INFO {
    const char *szPath;
    const char *szUUID;        // or null
    int force;                 // not 0: "-f"
    TLIB_SZLIST *pDiskList;    // at least one member
};

// What "mdadm -E" tells of one member; the caller zeroes it.
struct RAID_SUPERBLOCK_INFO {
    int verMajor;
    int verMinor;
    char szUUID[64];
    char szDevice[64];         // the array it belongs to, "/dev/md%d"
    int level;                 // level bit
    int raidDevices;
    int role;                  // slot; -1 for a spare
    int events;
};

int TERVRaidCreate(const RAID_CREATE_INFO *pCreate);
// 0 once the command ran (its outcome is read from the array afterwards).
int TERVRaidAssemble(const RAID_ASSEMBLE_INFO *pAssemble);
int TERVRaidAssembleByInfo(const RAID_INFO *pRaid);

int TERVRaidAdd(const char *szRaidPath, const char *szDevPath);
// Partition 1 of the disk into "/dev/md0", partition 2 into "/dev/md1" when
// the disk is assigned to swap.
int TERVRaidSystemAdd(const char *szDisk);
int TERVRaidRemoveDisk(const char *szRaidPath, const char *szDevPath, int faultFirst);
// Grows the member slots by the count (RAID 5 and 6 with a reshape backup file).
int TERVRaidDevCountChange(const char *szRaidPath, int addCount);

int TERVRaidStop(const char *szRaidPath);
// Stops the array and clears its members' superblocks; 0 once stopped.
int TERVRaidRemove(const RAID_INFO *pRaid);
// Zeroes the superblock of every partition that carries the UUID.
int TERVRaidCleanSuperblock(const RAID_INFO *pRaid, const char *szUUID);
int TERVRaidZeroSuperblock(const char *szDevPath);

// Waits while a resync or rebuild runs; 0 when the status then has a bit of
// the mask (or the mask is 0), else -1.
int TERVRaidRebuildWait(const char *szRaidPath, int statusMask);
int TERVRaidBadSectorRemap(const char *szRaidPath, int enable);

// "/.scrubbing.md2" for "/dev/md2", "/.scrubbing.vg1.lv" for "/dev/vg1/lv".
int TERVRaidGenDataScrubbingFilePath(const char *szPath, char *szBuf, int size);
int TERVRaidRemoveDataScrubbing(const char *szPath);

// 1 read, 0 no superblock (no output), -1.
int TERVRaidSuperblockGet(const char *szDevPath, RAID_SUPERBLOCK_INFO *pInfo);
// 1 with the UUID of the array's first member, 0 no running array, -1.
int TERVRaidUUIDGet(const char *szRaidPath, char *szUUID, int size);
// 1 (with the array number when asked) when partition 3, or else 5, of the
// disk is an array member; 0 otherwise; -1 for a null disk.
int TERVRaidDiskIsUsedByRaid(const char *szDisk, int *pMdNum);
// 1 when the disk's partition carries the array's UUID (stored in the
// record), else 0. A partition number of 0 or less takes the first member's.
int TERVRaidIsDiskBelongTo(RAID_INFO *pRaid, int partNo, const char *szDisk);
