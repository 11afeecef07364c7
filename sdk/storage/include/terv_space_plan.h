// The plan of data partitions for a space's disks: one node per partition
// number with its size and the disks that carry it.
#pragma once

#include <cstdint>

struct TLIB_SZLIST;

struct SPACE_PARTITION_LIST {
    int partNo;             // 3 primary, 5 and up logical, -1 a whole disk
    uint64_t ullSize;       // sectors
    TLIB_SZLIST *pDisks;    // disk names
    SPACE_PARTITION_LIST *pNext;
};

struct RAID_INFO;
struct SPACE_INFO;

// Plan types.
enum : int {
    SPACE_PLAN_PRIMARY = 1,  // one primary partition 3 per disk
    SPACE_PLAN_HYBRID = 2,   // logical partitions 5, 6, ... cut into slices
    SPACE_PLAN_WHOLE = 3,    // whole disks (partition number -1)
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

// 0 with the plan (possibly empty; the caller frees it with
// TERVSpacePartitionListFree) and its type, or -1 with the outputs untouched.
int TERVSpaceDiskDataPartitionPlan(const SPACE_DISK_INIT_REQ *pReq, SPACE_PARTITION_LIST **ppPlan, int *pType);
// Frees the nodes with their disk lists.
void TERVSpacePartitionListFree(SPACE_PARTITION_LIST *pList);
// One entry per disk and partition of the plan, in order: the disk name for
// a whole-disk node, else the partition's "/dev" path. 0, or -1.
int TERVSpacePartitionDump2List(const SPACE_PARTITION_LIST *pList, TLIB_SZLIST **ppList);
