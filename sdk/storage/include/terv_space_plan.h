// Data partition planning: which data partitions each disk of a new or
// expanded space gets and how large they are. A plan is a list of planned
// partition numbers, each with its size and disks; nothing is partitioned
// here. Sizes and offsets are 512-byte sectors.
#pragma once

#include <cstdint>

struct TLIB_SZLIST;
struct SPACE_INFO;
struct RAID_INFO;

// Plan types.
enum : int {
    SPACE_PLAN_PRIMARY = 1,  // one primary partition 3 per disk
    SPACE_PLAN_HYBRID = 2,   // logical partitions 5, 6, ... cut into slices
    SPACE_PLAN_WHOLE = 3,    // whole disks (partition number -1)
};

// Flags of SPACE_RESERVED_REQ.
enum : int {
    SPACE_RESERVED_GAP = 1,         // the gap before a logical partition
    SPACE_RESERVED_DATA_START = 2,  // the data-area start of the layout version
    SPACE_RESERVED_ALIGN = 4,       // the disk size modulo 32
};

// One planned partition number; nodes are appended at the tail.
struct SPACE_PARTITION_LIST {
    int partNo;            // 3, 5 and up, or -1 for a whole disk
    uint64_t ullSize;
    TLIB_SZLIST *pDisks;   // disk names; owned
    SPACE_PARTITION_LIST *pNext;
};

// What the disk preparation and the planner are asked for.
struct SPACE_DISK_INIT_REQ {
    int hybridRedundancy;  // 1 or 2, for a new hybrid space
    int devType;           // of the space to build; 4 and 5 are old expansion-unit arrays
    TLIB_SZLIST *pDisks;
    int layoutFromDisks;   // 1: the version the disks carry; 0: the one in use
    SPACE_INFO *pSpace;    // the hybrid space being expanded, or null
    RAID_INFO *pRaid;      // required for devType 5
    int *pLevel;           // level bit (plan types 1 and 3)
};

// One disk as the planner sees it.
struct SPACE_DISK_SIZE {
    char szName[32];
    uint64_t ullSize;
    uint64_t ullAligned;  // rounded down to a multiple of 32
    uint64_t ullFree;     // what is still unallocated; 0 for a disk no larger than its reserve
};

// One existing data partition of a space.
struct SPACE_PART_EXTENT {
    int partNo;
    uint64_t ullStart;
    uint64_t ullEnd;   // last sector
    uint64_t ullSize;
};

struct SPACE_RESERVED_REQ {
    int flags;            // SPACE_RESERVED_*
    uint64_t ullDiskSize;
    int *pVersion;        // layout version, or null for the one in use
};

// 0 with the plan (possibly empty; the caller frees it with
// TERVSpacePartitionListFree) and its type, or -1 with the outputs untouched.
int TERVSpaceDiskDataPartitionPlan(const SPACE_DISK_INIT_REQ *pReq, SPACE_PARTITION_LIST **ppPlan, int *pType);
// 0 with the plan type of a device type, or -1.
int TERVSpaceDiskDataPartitionTypeGet(int devType, const RAID_INFO *pRaid, int *pType);
// The number of disks with a SPACE_DISK_SIZE array per disk in *ppSizes
// (which must hold null; the caller frees it), or -1.
int TERVSpaceDiskSizeEnum(const TLIB_SZLIST *pDisks, int version, SPACE_DISK_SIZE **ppSizes);
// Reserved sectors by the request's flags; 0 on failure.
uint64_t TERVSpaceDiskReservedSizeGet(const SPACE_RESERVED_REQ *pReq);
// The number of the space's arrays with one extent per array in *ppExtents,
// by slot (0 for partition 3, number - 5 for a logical one; the caller frees
// it), or -1.
int TERVSpaceDiskDataPartitionLayoutGet(const SPACE_INFO *pSpace, SPACE_PART_EXTENT **ppExtents);

// A zeroed node with an empty disk list, or null.
SPACE_PARTITION_LIST *TERVSpacePartitionListAlloc();
// Appends the node at the tail (0x0D00 for null arguments).
void TERVSpacePartitionListPush(SPACE_PARTITION_LIST **ppHead, SPACE_PARTITION_LIST *pNode);
// Frees the nodes with their disk lists.
void TERVSpacePartitionListFree(SPACE_PARTITION_LIST *pList);
// One entry per disk and partition of the plan, in order: the disk name for
// a whole-disk node, else the partition's "/dev" path. 0, or -1.
int TERVSpacePartitionDump2List(const SPACE_PARTITION_LIST *pList, TLIB_SZLIST **ppList);
