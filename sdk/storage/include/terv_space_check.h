// Checks before a space is created, repaired or expanded, and the
// preparation of its disks: system and swap partitions joining "/dev/md0"
// and "/dev/md1", and data partitions by plan. Disks are device paths
// ("/dev/sda").
#pragma once

struct SPACE_DISK_INIT_REQ;
struct SPACE_DISK_LIMIT;
struct SPACE_INFO;
struct SPACE_PARTITION_LIST;
struct TLIB_SZLIST;

// Task codes.
enum : int {
    SPACE_TASK_REPAIR = 4,
    SPACE_TASK_EXPAND = 5,
};

// 1 allowed (the limit filled when given), 0 not allowed, -1 for a null space.
int TERVSpaceCanDo(int task, const SPACE_INFO *pSpace, SPACE_DISK_LIMIT *pLimit);
// 0 when the disks of at least the limit's size are within its bounds, else -1.
int TERVSpaceDiskCheckLimit(const TLIB_SZLIST *pDisks, const SPACE_DISK_LIMIT *pLimit);
// 1 some disk belongs to a space, 0 none, -1 the spaces cannot be listed.
int TERVSpaceDiskIsInUse(const TLIB_SZLIST *pDisks);
// 0 every disk is large enough, 1 some disk is too small, -1.
int TERVSpaceDiskIsSizeEnoughForAction(int task, const SPACE_INFO *pSpace, const TLIB_SZLIST *pDisks);

// Plans and makes the partitions; hands back the partitions made and/or the
// plan (at least one output). 0 or -1.
int TERVSpaceDiskInit(const SPACE_DISK_INIT_REQ *pReq, TLIB_SZLIST **ppPartitions, SPACE_PARTITION_LIST **ppPlan);
int TERVSpaceDiskSysPartitionCreateJoin(const TLIB_SZLIST *pDisks);
// Deletes partitions 3 to 128 of the disks of the plan's first node.
int TERVSpaceDiskDataPartitionClean(const SPACE_PARTITION_LIST *pPlan);
int TERVSpaceDiskDataPartitionCreate(int planType, const SPACE_PARTITION_LIST *pPlan);
