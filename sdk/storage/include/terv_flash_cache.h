// SSD caches: the run-time binding to the flash-cache library
// "/lib/libtervflashcache.so", the records shared with it, the preparation
// and sizing of SSD cache spaces, and the "FCACHE" row of the layer table.
#pragma once

#include <cstdint>

#include "terv_vspace.h"

struct SPACE_INFO;
struct TLIB_SZLIST;

#define TERV_FLASH_CACHE_LIBRARY "/lib/libtervflashcache.so"

// ---- records shared with the library (native types, its word order) ----

// One stored cache configuration; the library hands out a list of them.
// Words the layer does not use are the library's own.
struct FLASHCACHE_CONF {
    char *szSSDUUID;        // 0: UUID of the SSD-cache space
    char *szSSDDevPath;     // 1: the SSD-cache space's device
    char *szRaidUUID;       // 2: RAID UUID of the cached space
    char *szCachedDevPath;  // 3: the cached device
    char *szReferencePath;  // 4: reference path of the cached space
    int params[4];          // 5 to 8, copied as one block into a create request;
                            // params[0] is 1 when the cache exists and is loaded
    void *pLibrary9;
    void *pLibrary10;
    char *szDiskList;       // 11: "CNR-IDX" of each SSD member, "," joined
    void *pLibrary12;
    void *pLibrary13;
    int ssdNotCrashed;      // 14: 1 unless the SSD space's array is crashed
    FLASHCACHE_CONF *pNext;
};

// Kinds of a selection.
enum : int {
    FLASHCACHE_SELECT_RAID_UUID = 2,  // szKey3 a RAID UUID
    FLASHCACHE_SELECT_REFERENCE = 5,  // szKey4 a reference path
    FLASHCACHE_SELECT_DEVICE = 6,     // szKey3 a cache device
};

// Selection of the library's search, statistics and delete functions: five
// words, zero but the kind and its key.
struct FLASHCACHE_SELECT {
    int kind;
    int word1;
    int word2;
    const char *szKey3;
    const char *szKey4;
};

struct FLASHCACHE_CREATE_REQ {
    const char *szSSDDevPath;  // 0
    const char *szDevice;      // 1: the device to cache
    int word2;                 // 2: zero
    uint64_t ullCacheSizeKB;   // 3 and 4
    int params[4];             // 5 to 8: the configuration's params
};

struct FLASHCACHE_STAT {
    char *szSSDPath;  // 0: the SSD-cache space's path
    void *pLibrary1;
    int destroyOnDelete;  // 2: 1 when deleting switches off fast removal and destroys the cache
};

// ---- run-time binding ----

// The symbol's address in the library, opened into *ppHandle on first use
// (lazy binding, kept loaded); null: 0x0D00 bad arguments, 0x0900 not
// opened, 0x8000 no such symbol (the handle is then not stored).
void *TERVSpaceDlSymGet(void **ppHandle, const char *szLibPath, const char *szSymbol);
void TERVSpaceDlClose(void *pHandle);

// ---- SSD cache spaces ----

struct SSD_CACHE_INFO_REQ {
    char *szReferencePath;  // the cached volume's reference path, or null
    char *szPath;           // the cached space's path, or null
    char *szSSDPath;        // the SSD space's path, or null
};

// Takes each disk out of the system arrays (and the swap list), wipes it and
// gives it partition 1 of type fd; the partitions go to *ppOut. 0, or -1
// at the first disk that fails (those before keep their partition).
int TERVSpaceSSDCacheDiskInit(const TLIB_SZLIST *pDisks, TLIB_SZLIST **ppOut);
// The SSD space behind a cached space, or of the SSD path. 0, or -1.
int TERVSpaceSSDCacheInfoGet(const SSD_CACHE_INFO_REQ *pReq, SPACE_INFO **ppList);
// Bytes that memory still allows for SSD caches and whether that is enough
// for a new cache (1) or not (0). 0, or -1.
int TERVSpaceSSDCacheSizeEvaluate(uint64_t *pullSize, int *pEnough);
int TERVSpaceSSDCacheDelete(const char *szSpacePath);

// ---- the "FCACHE" row ----

int FlashCache_Create(const VSPACE_LAYER_IMPL_ROW *pRow, const VSPACE_LOAD_REQ *pReq, char *szOutDev);
int FlashCache_Delete(const VSPACE_LAYER_IMPL_ROW *pRow, const VSPACE_DELETE_REQ *pReq);
int FlashCache_Load(const VSPACE_LAYER_IMPL_ROW *pRow, const VSPACE_LOAD_REQ *pReq, char *szOutDev);
int FlashCache_Unload(const VSPACE_LAYER_IMPL_ROW *pRow, const VSPACE_UNLOAD_REQ *pReq);
int FlashCache_Change(const VSPACE_LAYER_IMPL_ROW *pRow, const VSPACE_CHANGE_REQ *pReq);
int FlashCache_StatusGet(const VSPACE_LAYER_IMPL_ROW *pRow, const VSPACE_STATUS_REQ *pReq, int *pAlive);
int FlashCache_Init(const VSPACE_LAYER_IMPL_ROW *pRow, int phase);
int FlashCache_CanDo(const VSPACE_LAYER_IMPL_ROW *pRow, const VSPACE_CANDO_REQ *pReq);
int FlashCache_IsSupported(const VSPACE_LAYER_IMPL_ROW *pRow);
int FlashCache_ConfSearch(const VSPACE_LAYER_IMPL_ROW *pRow, const VSPACE_CONF_SEARCH_REQ *pReq, void **ppConf);
void *FlashCache_ConfGet(const VSPACE_LAYER_IMPL_ROW *pRow);
void FlashCache_ConfFree(const VSPACE_LAYER_IMPL_ROW *pRow, void *pConfList);
int FlashCache_Extra(const VSPACE_LAYER_IMPL_ROW *pRow);
