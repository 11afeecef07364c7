// Keeping the disk super blocks in step with their spaces, and deleting a
// space with everything under it.
#pragma once

struct SPACE_INFO;
struct TERV_BLOCK;
struct TLIB_SZLIST;

// Kinds of TERVSpaceBlockInit.
enum : int {
    SPACE_BLOCK_FROM_SPACE = 0,
    SPACE_BLOCK_NEW_SPACE = 1,
    SPACE_BLOCK_NEW_UUIDS = 2,
    SPACE_BLOCK_FROM_DEVICE = 3,
    SPACE_BLOCK_DEFAULT_VOLUME = 4,
};

struct SPACE_BLOCK_INIT_REQ {
    int kind;
    SPACE_INFO *pSpace;            // kind 0
    const char *szRaidPath;        // kind 0: an array joining the space, or null
    int spaceType;                 // kind 1
    char szReferencePath[256];     // kind 1
    char szReuseSpaceId[128];      // kind 1
    char szDesc[512];              // kind 1
    int cacheMode;                 // kind 1
    char szCacheUUID[256];         // kind 1
    int isLVM;                     // kinds 1, 3
    char szVGPath[128];            // kinds 1, 3
    char szVGUUID[256];            // kinds 1, 3
    int designedPVCount;           // kinds 1, 3
    TLIB_SZLIST *pRaidUUIDList;    // kinds 2, 3
    TLIB_SZLIST *pRaidPathList;    // kind 1
    TLIB_SZLIST *pDisks;           // kinds 1, 2, 3
    const char *szDevPath;         // kind 3: "/dev/vg%d" or "/dev/md%d"
};

struct SPACE_BLOCK_UPDATE_REQ {
    SPACE_INFO *pSpace;
    const char *szRaidPath;        // an array joining the space, or null
    const char *szOldRaidUUID;     // or null
    const char *szNewRaidUUID;
    TLIB_SZLIST *pNewDisks;        // disks joining the space, or null
};

// 0 or -1.
int TERVSpaceBlockInit(const SPACE_BLOCK_INIT_REQ *pReq, TERV_BLOCK *pBlock);
// Writes the space's block, changed as asked, to the new disks and to the
// space's disks. 0 or -1; a failed fill writes nothing.
int TERVSpaceBlockUpdate(const SPACE_BLOCK_UPDATE_REQ *pReq);
// Erases the blocks of the space's disks. 0 or -1.
int TERVSpaceBlockRemove(const SPACE_INFO *pSpace);
// Erases the blocks of the disks, stopping at the first failure. 0 or -1.
int TERVSpaceDiskBlockRemove(const TLIB_SZLIST *pDisks);
// 1 when the disks span internal disks and expansion units, or several
// expansion ports; else 0.
int TERVSpaceIsCrossEBox(const TLIB_SZLIST *pDisks);

// Deletes the space of the path: 0 (also when no space has it), -1.
int TERVSpaceDelete(const char *szSpacePath);
// Drops the space's SSD cache settings. 0 or -1.
int TERVSpaceCacheInfoDelete(const SPACE_INFO *pSpace);
// 1 with the spaces whose path is szPath in *ppList (which must be null),
// 0 none, -1.
int TERVSpaceInfoGet(const char *szPath, SPACE_INFO **ppList);
