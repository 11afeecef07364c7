// The space task runner: carries out the array actions of a hybrid space's
// expansion or repair in a fixed order, tells the caller its progress,
// waits for the rebuilds and keeps the super blocks and the space map
// current. Bad-sector remapping is on for new arrays while the task runs.
#pragma once

struct RAID_INFO;
struct SPACE_INFO;
struct SPACE_PARTITION_LIST;
struct SPACE_RAID_ACTION;
struct TLIB_SZLIST;

// Progress stages.
enum : int {
    SPACE_STAGE_FIRST_PASS_DONE = 4,   // items: arrays changed by the first pass
    SPACE_STAGE_ARRAYS_CHANGED = 5,    // items: arrays changed (or the array about to stop)
    SPACE_STAGE_VOLUME_DOWN = 8,
    SPACE_STAGE_VOLUME_UP = 9,
    SPACE_STAGE_MIGRATE_BEGIN = 10,    // items: the space's reference path
    SPACE_STAGE_MIGRATE_END = 11,
};

struct SPACE_PROGRESS {
    int stage;
    TLIB_SZLIST *pItems;  // may be empty
    SPACE_INFO *pSpace;
};

using SPACE_PROGRESS_FN = void (*)(SPACE_PROGRESS *pProgress);

struct SPACE_DISK_GROUP {
    TLIB_SZLIST *pDisks;
    void *pTarget;  // the caller's
    SPACE_DISK_GROUP *pNext;
};

struct SPACE_TASK {
    SPACE_INFO *pSpace;
    TLIB_SZLIST *pDisks;
    SPACE_DISK_GROUP *pDiskGroups;  // when present, the disks for the super blocks
    SPACE_PROGRESS_FN pfnProgress;  // or null
};

struct SPACE_MIGRATE_REQ {
    SPACE_INFO *pSpace;
    RAID_INFO *pRaid;        // the RAID 1 array; its szUUID is set to the old UUID
    const char *szMember;    // the member that stays
    const char *szNewDisk;   // the partition that becomes the second member
    SPACE_PROGRESS_FN pfnProgress;
};

// 0 or -1.
int TERVSpaceInternalTaskRun(SPACE_TASK *pTask, SPACE_PARTITION_LIST *pPlan);
int TERVSpaceRaidAddDisk(SPACE_TASK *pTask, SPACE_RAID_ACTION *pAction, TLIB_SZLIST *pPartitions);
int TERVSpaceMigrateRaid1To5(SPACE_MIGRATE_REQ *pReq);
int TERVSpaceExpandByCreateRaid(SPACE_INFO *pSpace, const char *szPath, int level, TLIB_SZLIST *pPartitions);
