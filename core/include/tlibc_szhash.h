// String-to-string table in one heap block: header, bucket array, string pool.
// Open addressing with linear probing. Operations that may grow the table
// take it by address and store the moved block there; texts handed out stay
// valid until the table grows, is cleared or is freed.
#pragma once

struct TLIB_SZLIST;

// key and value null: never used; both set: live; key null, value set:
// deleted (keeps probe chains intact).
struct TLIB_SZHASH_BUCKET {
    char *key;
    char *value;
};

struct TLIB_SZHASH {
    int cbPool;             // size of the string pool in bytes
    int cbPoolFree;         // pool bytes not yet used
    int nBucket;
    int nItem;              // live entries
    char *pszPoolNext;      // next free pool byte; the pool follows the buckets
    TLIB_SZHASH_BUCKET buckets[];
};

TLIB_SZHASH *TLIBCSzHashAlloc(int size);
TLIB_SZHASH *TLIBCSzHashCreate(int buckets, int pool);
void TLIBCSzHashFree(TLIB_SZHASH *pHash);

const char *TLIBCSzHashGetValue(const TLIB_SZHASH *pHash, const char *key);
// The entry's bucket index, or -1.
int TLIBCSzHashSetValue(TLIB_SZHASH **ppHash, const char *key, const char *value);
// The removed value (still in the pool), or null.
const char *TLIBCSzHashRemoveKey(TLIB_SZHASH *pHash, const char *key);
void TLIBCSzHashClear(TLIB_SZHASH *pHash);

// Pushes every live key in bucket order onto *ppList when ppList is given;
// the number of live keys, or -1 (null table, failed push).
int TLIBCSzHashEnumKey(const TLIB_SZHASH *pHash, TLIB_SZLIST **ppList);

// Home bucket of a key, or -1.
int TLIBCSzHashKeyIndex(const char *key, int buckets);

// Growth before `need` more pool bytes and possibly one more entry: returns
// the same table, or a rebuilt one (the old block is freed), or null with
// 0x0200 (the old table stays).
TLIB_SZHASH *TLIBCSzHashExpand(TLIB_SZHASH *pHash, int need);
// Inserts every live entry of pOld into pNew in bucket order and frees pOld;
// pNew, or null when it has no room (pOld is then kept).
TLIB_SZHASH *TLIBCSzHashRehash(TLIB_SZHASH *pOld, TLIB_SZHASH *pNew);
