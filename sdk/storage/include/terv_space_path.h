// Unused names for new spaces and the logical volumes of storage pools.
#pragma once

struct TLIB_SZLIST;

// Kinds of TERVSpacePathUnusedGet.
enum : int {
    SPACE_UNUSED_VOLUME = 1,     // "/volume%d"
    SPACE_UNUSED_MD = 2,         // "/dev/md%d" from 2
    SPACE_UNUSED_VG = 3,         // "/dev/vg%d" from 1
    SPACE_UNUSED_VG_HIGH = 4,    // "/dev/vg%d" from 1000
    SPACE_UNUSED_REUSE_ID = 5,   // "reuse_%d"
    SPACE_UNUSED_SSD_CACHE = 6,  // "ssd_%d"
};

// Appends the first count unused names of the kind. 0 or -1.
int TERVSpacePathUnusedGet(int kind, int count, TLIB_SZLIST **ppList);
// Removes a logical volume of the pool and its pool meta key. 0 or -1.
int TERVSpacePoolLVDelete(const char *szPoolPath, const char *szLVPath);

struct LVM_LV_INFO;
struct TERV_BLOCK;

// What names a pool's logical volume: the space's super block (needed only
// for "lv"), the volume and its volume-group path.
struct SPACE_LV_NAME_CTX {
    const TERV_BLOCK *pBlock;
    const LVM_LV_INFO *pLV;
    const char *szVGPath;
};

// The reference path the logical volume carries, and its space type. 0 or -1.
int TERVSpacePoolLVNameParse(const SPACE_LV_NAME_CTX *pCtx, char *szBuf, int size, int *pType);

#include <cstdint>

struct SPACE_INFO;

struct SPACE_MIN_DISK_QUERY {
    SPACE_INFO *pSpace;
    const char *szRaidPath;  // only this array, or null for all
    int version;             // partition layout version
};

// The smallest disk in bytes that can hold the space's share on one disk,
// 0 when it cannot be told. 0, or -1 (0x0D00) without a query or space.
int TERVSpaceMinimalDiskSizeGet(const SPACE_MIN_DISK_QUERY *pQuery, uint64_t *pullSize);
