// md RAID arrays as records: one array's state read from the kernel, all
// arrays, and the searches and counts over them. Nothing here changes an
// array. Failures log at priority debug and set the error state.
#pragma once

#include <cstdint>

#include "tlibc_szlist.h"

// Level bits.
enum : int {
    RAID_LEVEL_0 = 1,
    RAID_LEVEL_1 = 2,
    RAID_LEVEL_5 = 4,
    RAID_LEVEL_6 = 8,
    RAID_LEVEL_10 = 16,
    RAID_LEVEL_LINEAR = 32,
};

// Array status.
enum : int {
    RAID_STATUS_NORMAL = 1,
    RAID_STATUS_DEGRADED = 2,
    RAID_STATUS_CRASHED = 4,
};

// Member state; 32 marks a disk that is no member (system-disk status).
enum : int {
    RAID_DISK_IN_SYNC = 1,
    RAID_DISK_FAULTY = 2,
    RAID_DISK_ERROR = 4,
    RAID_DISK_SPARE_SLOT = 8,   // being rebuilt into the array
    RAID_DISK_SPARE = 16,       // hot spare, no slot
    RAID_DISK_NOT_MEMBER = 32,
};

struct RAID_REBUILD_STATUS {
    int kind;            // 0 none running; 1 running with progress; 2 running, nothing done yet
    uint64_t ullDone;    // sectors
    uint64_t ullTotal;
};

struct RAID_DISK_LIST {
    char szPath[128];    // "/dev/sda5"
    int state;
    int slot;            // -1 without a slot
    RAID_DISK_LIST *pNext;
};

struct RAID_INFO {
    int mdNum;
    char szPath[128];    // "/dev/md%d"
    char szUUID[64];     // empty after TERVRaidInfoGet
    int level;           // level bit, 0 for a level not in the table
    int verMajor;
    int verMinor;
    int status;
    RAID_REBUILD_STATUS rebuild;
    uint64_t ullSize;            // bytes
    uint64_t ullComponentSize;   // bytes on each member; 0 for RAID 0 and linear
    int raidDisks;
    int activeDisks;
    int spareDisks;
    RAID_DISK_LIST *pDiskList;   // owned
};

struct RAID_LIST {
    RAID_INFO *pRaidInfo;  // owned
    RAID_LIST *pNext;
    int useCount;          // holders of the whole list; the first node's counts
};

struct RAID_FILTER {
    const char *szName;
    const int *pRebuilding;
    const int *pPartition;
    int mode;  // 1: szName is an array path; 2: a member device
};

struct RAID_SYSTEM_INFO {
    RAID_INFO *pRoot;  // "/dev/md0"
    RAID_INFO *pSwap;  // "/dev/md1"
};

// The kernel's array-info record (GET_ARRAY_INFO), 18 ints.
struct RAID_KERNEL_ARRAY_INFO {
    int majorVersion, minorVersion, patchVersion;
    int ctime;
    int level;
    int size;        // KB
    int nrDisks;
    int raidDisks;
    int mdMinor;
    int notPersistent;
    int utime;
    int state;
    int activeDisks, workingDisks, failedDisks, spareDisks;
    int layout;
    int chunkSize;
};

// Records.
RAID_INFO *TERVRaidInfoAlloc();
void TERVRaidInfoFree(RAID_INFO *pRaid);
RAID_INFO *TERVRaidInfoDup(const RAID_INFO *pRaid);
RAID_DISK_LIST *TERVRaidDiskListAlloc();
int TERVRaidDiskListPush(RAID_DISK_LIST **ppHead, RAID_DISK_LIST *pNode);
void TERVRaidDiskListFree(RAID_DISK_LIST *pHead);
int TERVRaidListPush(RAID_LIST **ppHead, RAID_INFO *pRaid);
int TERVRaidListFree(RAID_LIST *pHead);
int TERVRaidListCount(const RAID_LIST *pHead);

// One array.
int TERVRaidInfoGet(const char *szPath, RAID_INFO **ppRaid);
int TERVRaidIoctlInfo(int fd, RAID_KERNEL_ARRAY_INFO *pInfo);
int TERVRaidIoctlSize(int fd, uint64_t *pSize);
int TERVRaidIoctlStatus(int fd, int *pStatus);
int TERVRaidRebuildStatusGet(int fd, RAID_REBUILD_STATUS *pStatus);
uint64_t TERVRaidComponentSizeGet(int fd);
int TERVRaidSyncActionGet(int mdNum, int *pAction);
int TERVRaidDiskListGet(const char *szPath, RAID_DISK_LIST **ppList);
int TERVRaidDiskCreate(const char *szDirPath, RAID_DISK_LIST **ppNode);
int TERVRaidDecideStatus(const RAID_KERNEL_ARRAY_INFO *pInfo, const RAID_DISK_LIST *pList, int *pStatus);
int TERVRaidParityDiskCount(int level, int raidDisks);
int TERVRaidIsDetected(const char *szPath);
int TERVRaidCheckActive(const char *szPath);

// Enumeration.
int TERVRaidPathEnum(TLIB_SZLIST **ppList);
int TERVRaidInfoEnum(RAID_LIST **ppList);
int TERVRaidSystemGet(RAID_SYSTEM_INFO *pSystem);
void TERVRaidSystemFree(RAID_SYSTEM_INFO *pSystem);

// Searches and counts.
int TERVRaidListSearch(const RAID_LIST *pList, const RAID_FILTER *pFilter, RAID_INFO **ppRaid);
int TERVRaidDiskListSearch(const RAID_DISK_LIST *pList, const char *szDevice, RAID_DISK_LIST **ppNode);
int TERVRaidDiskCount(const RAID_DISK_LIST *pList, int stateMask);
int TERVRaidSystemDiskStatusDetailGet(const RAID_SYSTEM_INFO *pSystem, const char *szDisk, int *pRootState,
                                      int *pSwapState);
int TERVRaidSystemDiskStatusGet(const RAID_SYSTEM_INFO *pSystem, const char *szDisk, int *pStatus);
uint64_t TERVRaidReservedSizeGet(const RAID_INFO *pRaid);
int TERVRaidRebuildProgressCalculate(const TLIB_SZLIST *pList, uint64_t *pDone, uint64_t *pTotal);
