// Storage spaces: volumes, iSCSI targets, storage pools, SSD caches and free
// areas, as records and lists of records.
#pragma once

#include <cstdint>

struct LVM_VG_INFO;
struct RAID_LIST;
struct TLIB_SZLIST;

// Space types, also used as a bit mask.
enum : int {
    SPACE_TYPE_VOLUME = 1,
    SPACE_TYPE_ISCSI = 2,
    SPACE_TYPE_POOL = 4,
    SPACE_TYPE_SSD_CACHE = 8,
    SPACE_TYPE_UNUSED = 16,
};

// Device types.
enum : int {
    SPACE_DEV_HYBRID = 1,
    SPACE_DEV_RAID = 2,
    SPACE_DEV_BASIC = 3,
    SPACE_DEV_MULTI_RAID = 6,
};

// Bits of stateFlags.
enum : int {
    SPACE_STATE_CRASHED = 1,
    SPACE_STATE_DEGRADED = 2,
    SPACE_STATE_VG_ABNORMAL = 4,
    SPACE_STATE_BUILDING = 8,
};

// Run states.
enum : int {
    SPACE_RUN_IDLE = 1,
    SPACE_RUN_SYNC = 2,
    SPACE_RUN_BUILDING = 3,
};

// Where the member disks are (also the result of the container check).
enum : int {
    SPACE_CONTAINER_MIXED = 1,      // internal and expansion-unit disks, or several unit ports
    SPACE_CONTAINER_INTERNAL = 2,
    SPACE_CONTAINER_EBOX = 4,       // the disks of one expansion-unit port
};

struct SPACE_INFO {
    char szPath[128];           // md device, volume group, logical volume or partition
    char szReferencePath[257];  // mount path, iSCSI target, pool path, "@unused", SSD-cache target
    char szPoolPath[128];       // the pool it is carved from, else szPath
    char szOriginDevPath[128];  // snapshot origin of its virtual-space layers
    char szLayerDevPath[128];   // top of its virtual-space layers
    int devType;
    // The status block, copied from record to record as a whole.
    int stateFlags;
    int runState;
    int buildTask;              // -1 nothing; 12, 13, 14 syncs and copies; else the building file's
    int step;
    uint64_t ullDone;
    uint64_t ullTotal;
    int pid;
    int diskContainer;
    int spaceType;
    int hybridRedundancy;       // disks a hybrid array may lose
    uint64_t ullSize;           // bytes
    LVM_VG_INFO *pVGInfo;       // shared by use count
    RAID_LIST *pRaidList;       // shared by use count
    SPACE_INFO *pNext;
};

// Null or zero fields are not tested.
struct SPACE_FILTER {
    const char *szReferencePath;
    const char *szPath;
    const char *szDevPath;   // a member device (basic spaces: the same disk)
    const char *szVGPath;
    const char *szVGUUID;
    const char *szRaidPath;
    const char *szPoolPath;  // spaces carved from this pool
    const int *pRunState;
    const int *pSpaceTypeMask;
};

struct SPACE_CONTAINER_RESULT {
    int container;  // SPACE_CONTAINER_*
    int internalCount;
    int eboxCount;
};

SPACE_INFO *TERVSpaceInfoAlloc();
// Appends at the tail. 0, or -1 (0x0D00).
int TERVSpaceInfoPush(SPACE_INFO **ppHead, SPACE_INFO *pSpace);
// Frees every record, dropping one use of its volume group and arrays.
void TERVSpaceInfoListFree(SPACE_INFO *pList);
// 1 when every set field matches, else 0.
int TERVSpaceFilterMatch(const SPACE_FILTER *pFilter, const SPACE_INFO *pSpace);
// A UUID text the caller frees, or null.
char *TERVSpaceUUIDGet(const SPACE_INFO *pSpace);
// Bytes of a block device. 0 or -1.
int TERVSpaceDeviceSizeGet(const char *szDevPath, uint64_t *pullSize);
int TERVSpaceDiskListContainerType(const TLIB_SZLIST *pDisks, SPACE_CONTAINER_RESULT *pResult);
// 1 for a null space or one crashed, with an abnormal volume group, or
// being built; else 0.
int TERVSpaceInfoIsAbnormal(const SPACE_INFO *pSpace);
// 1 and the first match, 0 none (*ppFound null), -1 for a null filter.
int TERVSpaceInfoSearch(SPACE_INFO *pList, const SPACE_FILTER *pFilter, SPACE_INFO **ppFound);
// Takes the record out of the list; null when it is not there.
SPACE_INFO *TERVSpaceSplitFromList(SPACE_INFO **ppHead, SPACE_INFO *pSpace);

// The storage spaces that the filter (or null) selects, refreshed from the
// live arrays and volume groups; *ppList must be null. The record count, or
// -1.
int TERVSpaceInfoEnum(const SPACE_FILTER *pFilter, SPACE_INFO **ppList);
// TERVSpaceInfoEnum with only the space-type mask set.
int TERVSpaceInfoEnumByType(int spaceTypeMask, SPACE_INFO **ppList);
