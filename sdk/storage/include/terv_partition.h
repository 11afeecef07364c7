// Partitions of the data disks, read and changed through the platform's
// sfdisk. Partition 1 holds the system (a member of "/dev/md0" on RAID
// models), partition 2 swap ("/dev/md1"), the rest is data: a primary
// partition 3, or an extended partition 3 with logical partitions 5, 6, ...
// Sizes and starts are 512-byte sectors; disks are device paths ("/dev/sda").
#pragma once

#include <cstdint>

struct TLIB_SZLIST;

struct PARTITION_ENTRY {
    uint64_t ullStart;  // first sector
    uint64_t ullSize;   // sectors
    int type;           // MBR partition type
};

// One known layout: the system and swap sizes and the gap before the data
// partition changed over the product's history.
struct PARTITION_LAYOUT {
    int version;
    int raidFlag;         // 1 for models that support RAID
    uint64_t ullSystemSize;
    uint64_t ullSwapSize;
    uint64_t ullDataGap;  // free sectors between partition 2 and the data partition
    PARTITION_ENTRY partitions[3];  // 1, 2 and 3 as a disk shows them; 3 is not compared (all ones)
    int builtinStorage;   // 1 for models whose "support_buildin_storage" is "yes"
};

enum : int {
    PARTITION_LAYOUT_COUNT = 11,
    // Kinds of partition table.
    PARTITION_TABLE_NONE = 1,  // no MBR signature
    PARTITION_TABLE_MBR = 2,
    PARTITION_TABLE_GPT = 3,   // an MBR holding a GPT protective entry
    // TERVPartitionClean modes.
    PARTITION_CLEAN_SYSTEM = 1,  // partitions 1 and 2
    PARTITION_CLEAN_DATA = 2,    // partitions 3 to 128
    PARTITION_CLEAN_ALL = 3,
    // TERVPartitionExec kinds.
    PARTITION_EXEC_CREATE = 1,
    PARTITION_EXEC_CREATE_BY_NUMBER = 2,
    // TERVPartitionCreate flags.
    PARTITION_CREATE_SYSTEM = 1,  // system and swap
    PARTITION_CREATE_DATA = 2,    // primary data partition 3
};

extern const PARTITION_LAYOUT gPartitionLayouts[PARTITION_LAYOUT_COUNT];

// Where the data area begins for a layout version (fixed by the version
// alone): 1 2634660, 2 6281415, 6 9430155, any other 9437184.
uint64_t TERVPartitionDataAreaStart(int version);

struct PARTITION_EXEC_REQ {
    int partNo;
    int type;          // MBR type
    uint64_t ullGap;   // sectors before the partition
    uint64_t ullSize;  // sectors; 0 to the end of the disk
};

// Size in 512-byte sectors of partition `partNo` of the disk ("sda" or
// "/dev/sda"), with its first sector and MBR type stored; all ones on any
// failure (the outputs are then left alone).
uint64_t RCPartitionConfigs(int partNo, const char *szDisk, uint64_t *pStart, int *pType);

// The row of the layout table for the version (0 counts as 7), the RAID flag
// and this model's built-in-storage flag; -1 when there is none.
int TERVPartitionLayoutIndexGet(int version, int raidFlag);

// 1 with the version stored (when pVersion is not null) when partitions 1
// and 2 of the disk match a row of the RAID flag and this model; else 0.
int TERVPartitionCheckLayout(const char *szDisk, int raidFlag, int *pVersion);

// The layout in use on this machine: that of the system array's members,
// else of the first recognised internal disk, else 7. 0, or -1.
int TERVPartitionLayoutVersionGet(int *pVersion);

// 0 with the version that every disk of the list carries; -1 when a disk is
// not recognised or differs (0x0D00 for bad arguments).
int TERVPartitionLayoutGetByDisk(const TLIB_SZLIST *pDiskList, int *pVersion);

// 0 with the kind of table in sector 0 of the device (PARTITION_TABLE_*), or -1.
int TERVPartitionTableTypeGet(const char *szDevPath, int *pKind);

// Writes an empty MS-DOS partition table. 0, or -1.
int TERVPartitionTableAdd(const char *szDisk);

// Deletes partitions by mode (PARTITION_CLEAN_*). 0 also when the tool
// fails (check with RCPartitionConfigs); -1 for a null disk.
int TERVPartitionClean(const char *szDisk, int mode);

// Creates one partition (PARTITION_EXEC_*). 0, or -1.
int TERVPartitionExec(int kind, const char *szDisk, const PARTITION_EXEC_REQ *pReq);

// Creates the system and swap partitions or the primary data partition
// (PARTITION_CREATE_*; with both the data partition) of the version given,
// or of the one in use when pVersion is null. 0, or -1.
int TERVPartitionCreate(const char *szDisk, int flags, const int *pVersion);

// Creates logical partition partNo (5 and up; 5 first makes the extended
// partition) of ullSize sectors (0 the rest) and MBR type. 0, or -1.
int TERVPartitionLogicalCreate(const char *szDisk, const int *pVersion, int partNo, uint64_t ullSize, int type);
