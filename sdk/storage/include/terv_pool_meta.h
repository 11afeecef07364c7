// The pool meta area: key/value records kept inside a storage pool's volume
// group, in the logical volume "terv_vg_reserved_area".
#pragma once

#include <cstdint>

struct TLIB_SZHASH;

#define POOL_META_MAGIC "TERVALON_POOL_META_SUPER_BLOCK"
#define POOL_META_AREA_NAME "terv_vg_reserved_area"
#define POOL_META_DELETED_KEY "@deleted"
#define POOL_META_HEADER_SIZE 72
#define POOL_META_FIELD_SIZE 1024

struct POOL_META_HEADER {
    char szMagic[64];
    uint32_t version;
    uint32_t count;  // live records
};

// An open area; the caller provides the storage.
struct POOL_META {
    int fd;  // -1 when closed
    char szAreaPath[260];
    POOL_META_HEADER header;
};

// The operations of one area version. Each walks the records from the
// descriptor's position and never goes back to the first one, so one open
// serves one operation.
struct POOL_META_OPS {
    int (*pfnAdd)(POOL_META *pMeta, const char *szKey, const char *szValue);  // 0 or -1
    int (*pfnValueGetByKey)(POOL_META *pMeta, const char *szKey, char *szValue, int cbValue);  // 1, 0, -1
    int (*pfnKeyGetByValue)(POOL_META *pMeta, const char *szValue, char *szKey, int cbKey);    // 1, 0, -1
    int (*pfnValueSet)(POOL_META *pMeta, const char *szKey, const char *szValue);              // 1, 0, -1
    int (*pfnDelete)(POOL_META *pMeta, const char *szKey);                                     // 1, 0, -1
    int (*pfnEnumToHash)(POOL_META *pMeta, TLIB_SZHASH **ppHash);                              // 0 or -1
};

// What TERVSpacePoolMetaGet looks up: the value of a key, or else the key
// of a value.
struct POOL_META_QUERY {
    const char *szKey;
    const char *szValue;
};

// flags: 0 read-only, 2 read-write. Leaves the descriptor at the first
// record. 0 or -1.
int TERVSpacePoolMetaOpen(const char *szVGPath, int flags, POOL_META *pMeta, POOL_META_OPS *pOps);
void TERVSpacePoolMetaClose(POOL_META *pMeta);
int TERVSpacePoolMetaHeaderRead(int fd, POOL_META_HEADER *pHeader);
// At the current position; callers seek to 0 first.
int TERVSpacePoolMetaHeaderSet(POOL_META *pMeta);

// Every live key and value into the existing hash. 0 or -1.
int TERVSpacePoolMetaEnum(const char *szVGPath, TLIB_SZHASH **ppHash);
// 0 whether or not the key (or value) is there; the buffer is written only
// when it is. -1 on failure.
int TERVSpacePoolMetaGet(const char *szVGPath, const POOL_META_QUERY *pQuery, char *szBuf, int cbBuf);
// 0, also when the key is not there, or -1.
int TERVSpacePoolMetaDelete(const char *szVGPath, const char *szKey);

int PoolMetaV1Add(POOL_META *pMeta, const char *szKey, const char *szValue);
int PoolMetaV1ValueGetByKey(POOL_META *pMeta, const char *szKey, char *szValue, int cbValue);
int PoolMetaV1KeyGetByValue(POOL_META *pMeta, const char *szValue, char *szKey, int cbKey);
int PoolMetaV1ValueSet(POOL_META *pMeta, const char *szKey, const char *szValue);
int PoolMetaV1Delete(POOL_META *pMeta, const char *szKey);
int PoolMetaV1EnumToHash(POOL_META *pMeta, TLIB_SZHASH **ppHash);

// Exact-width texts and big-endian words at the descriptor's position.
int PoolMetaStrRead(int fd, char *szBuf, int width);
int PoolMetaStrWrite(int fd, const char *szBuf, int width);
int PoolMetaIntRead(int fd, uint32_t *pValue);
int PoolMetaIntWrite(int fd, uint32_t value);
