// What has to happen to each md array of a space before it is repaired or
// expanded: the per-array rules and the ordered list of array actions.
#pragma once

#include <cstdint>

struct RAID_INFO;
struct SPACE_INFO;
struct SPACE_PARTITION_LIST;
struct TLIB_SZLIST;

// Action kinds.
enum : int {
    SPACE_RAID_ACTION_CREATE = 1,   // a new array from the partitions
    SPACE_RAID_ACTION_REPAIR = 4,   // add a partition to a degraded array
    SPACE_RAID_ACTION_GROW = 5,     // add members and slots
    SPACE_RAID_ACTION_MIRROR = 7,   // a one-member RAID 1 gets its mirror
    SPACE_RAID_ACTION_MIGRATE = 8,  // RAID 1 to RAID 5
};

// Task codes of the per-array rules.
enum : int {
    SPACE_RAID_TASK_REPAIR = 4,
    SPACE_RAID_TASK_EXPAND = 5,
    SPACE_RAID_TASK_BASIC_TO_RAID1 = 7,
    SPACE_RAID_TASK_RAID1_TO_RAID5 = 8,
};

struct SPACE_RAID_ACTION {
    char szPath[64];           // the array; for kind 1 the one to create
    int level;                 // level bit; for kind 1 the level to create
    int kind;
    TLIB_SZLIST *pPartitions;  // partition device paths; owned
    uint64_t ullSize;          // sectors of the planned partition
    SPACE_RAID_ACTION *pNext;
};

struct SPACE_DISK_LIMIT {
    int maxDisks;        // negative: no limit
    int minDisks;        // negative: no minimum
    uint64_t ullMinSize; // bytes; 0 any size
};

// A zeroed node with an empty partition list, or null.
SPACE_RAID_ACTION *TERVSpaceRaidActionAlloc();
void TERVSpaceRaidActionListFree(SPACE_RAID_ACTION *pList);
// The first node pushed stays the head; each later one goes right after it.
void TERVSpaceRaidActionPush(SPACE_RAID_ACTION **ppHead, SPACE_RAID_ACTION *pNode);
// The disk counts for building an array of the level.
void TERVSpaceRaidLevelLimitGet(int level, SPACE_DISK_LIMIT *pLimit);
// 1 when the array allows the task (with the limit filled when given), else 0.
int TERVSpaceIsRaidCanDo(int task, const RAID_INFO *pRaid, SPACE_DISK_LIMIT *pLimit);
// The actions that bring the plan's partitions into a hybrid space's arrays
// (task 4 or 5). 0 with the list stored (none for device types without
// rules), or -1 with *ppList as it was.
int TERVSpaceRaidActionDecide(int task, const SPACE_INFO *pSpace, const SPACE_PARTITION_LIST *pPlan,
                              SPACE_RAID_ACTION **ppList);
