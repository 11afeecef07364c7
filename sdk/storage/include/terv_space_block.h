// The super block at byte 20480 of every disk that carries a storage space:
// which space the disk belongs to and which md arrays make it up.
#pragma once

struct TLIB_SZLIST;
struct SPACE_INFO;
struct RAID_INFO;

#define TERV_BLOCK_MAGIC "TERVALON_SUPER_BLOCK"
#define TERV_BLOCK_OFFSET 20480
#define TERV_BLOCK_VERSION_LATEST 5

// In memory; the fields follow the version-5 layout on disk. Fields an
// older version lacks stay as the reset left them.
struct TERV_BLOCK {
    char szMagic[64];
    int version;
    int spaceType;
    char szReferencePath[256];
    char szReuseSpaceId[128];
    char szDesc[512];
    int crossEBox;        // the disks span internal disks and expansion units
    int cacheMode;        // 3: no SSD cache
    char szCacheUUID[256];
    int isLVM;
    char szVGPath[128];
    char szVGUUID[256];
    int designedPVCount;
    TLIB_SZLIST *pRaidUUIDList;  // the arrays' UUIDs in block order; owned
};

// Zeroed, cacheMode 3, an empty UUID list; null on failure.
TERV_BLOCK *TERVSpaceBlockAlloc();
void TERVSpaceBlockFree(TERV_BLOCK *pBlock);
// Version 5, magic and fields cleared, cacheMode 3, the list emptied.
void TERVSpaceBlockReset(TERV_BLOCK *pBlock);

// The block of the disk that holds the member (a disk or one of its
// partitions): 1 read, 0 the disk has none, -1 on an error.
int TERVSpaceDiskBlockGet(const char *szMemberPath, TERV_BLOCK *pBlock);
// Writes the block to the disk of every member, in list order; stops at the
// first failure (-1). A cleared block (version 0, no magic) removes the
// block from the disks.
int TERVSpaceDiskBlockSet(const TLIB_SZLIST *pMembers, const TERV_BLOCK *pBlock);

// Exact-width fields at the descriptor's position. Integers are big-endian;
// for a block version of 0 or 1 an integer whose first byte is not zero is
// little-endian. 0 or -1 (a failed integer read stores 0).
int TERVSpaceBlockStrRead(int fd, char *szBuf, int width);
int TERVSpaceBlockIntRead(int fd, int version, int *pValue);
int TERVSpaceBlockStrWrite(int fd, const char *szBuf, int width);
int TERVSpaceBlockIntWrite(int fd, int value);

// The space's disks into the list, which becomes sorted: the disk of a
// basic space's partition, else the disk of every member of its arrays,
// each once. The number of entries, or -1.
int TERVSpaceDiskEnum(const SPACE_INFO *pSpace, TLIB_SZLIST **ppList);
// The block of the first member that has one: 1, 0 none, -1 bad arguments.
int TERVSpaceRaidBlockGet(const RAID_INFO *pRaid, TERV_BLOCK *pBlock);
// The first block found on the space's arrays (a basic space: its disk):
// 1, 0 none, -1 bad arguments.
int TERVSpaceBlockGet(const SPACE_INFO *pSpace, TERV_BLOCK *pBlock);
// Writes the block to every disk of the space. 0 or -1.
int TERVSpaceBlockSet(const SPACE_INFO *pSpace, const TERV_BLOCK *pBlock);
