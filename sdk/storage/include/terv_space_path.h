// Names for new spaces that nothing uses yet, the logical volumes of a
// storage pool and what they carry, and the smallest disk that can stand in
// for a disk of a space.
#pragma once

#include <cstdint>

struct TLIB_SZLIST;
struct SPACE_INFO;
struct TERV_BLOCK;
struct LVM_LV_INFO;

// Kinds of TERVSpacePathUnusedGet.
enum : int {
    SPACE_UNUSED_VOLUME = 1,     // "/volume%d"
    SPACE_UNUSED_MD = 2,         // "/dev/md%d" from 2
    SPACE_UNUSED_VG = 3,         // "/dev/vg%d" from 1
    SPACE_UNUSED_VG_HIGH = 4,    // "/dev/vg%d" from 1000
    SPACE_UNUSED_REUSE_ID = 5,   // "reuse_%d"
    SPACE_UNUSED_SSD_CACHE = 6,  // "ssd_%d"
};

struct SPACE_LV_NAME_CTX {
    const TERV_BLOCK *pBlock;  // the space's super block; required for "lv"
    const LVM_LV_INFO *pLV;    // its name is read
    const char *szVGPath;
};

struct SPACE_MIN_DISK_QUERY {
    SPACE_INFO *pSpace;
    const char *szRaidPath;  // only this array, or null for all
    int version;             // partition layout version
};

// Appends the first `count` unused names of the kind in increasing order.
// 0 (also when a lookup fails and nothing is appended), or -1 for a null
// list or an unknown kind.
int TERVSpacePathUnusedGet(int kind, int count, TLIB_SZLIST **ppList);
// The reference path of the logical volume into the buffer and the space
// type it carries (1 volume, 2 iSCSI target, the block's type for "lv").
// The pool meta area itself gives nothing. 0 or -1.
int TERVSpacePoolLVNameParse(const SPACE_LV_NAME_CTX *pCtx, char *szBuf, int cbBuf, int *pSpaceType);
// Removes a logical volume of the pool (by force when the LVM tools fail)
// and its pool meta key, under the volume-group storage lock. 0 or -1.
int TERVSpacePoolLVDelete(const char *szPoolPath, const char *szLVPath);
// The smallest disk in bytes that can hold the space's share on one disk,
// 0 when it cannot be told. 0, or -1 (0x0D00) without a query or space.
int TERVSpaceMinimalDiskSizeGet(const SPACE_MIN_DISK_QUERY *pQuery, uint64_t *pullSize);
