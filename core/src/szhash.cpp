// The string-to-string table in one heap block: lookup, insert with growth, removal and key lists.
#include <endian.h>

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "tlibc_check.h"
#include "tlibc_szhash.h"
#include "tlibc_szlist.h"

namespace {

// Keeps a string map in a single calloc'd block: the header, then the buckets, then a pool holding
// the key and value texts. Collisions go to the next bucket, wrapping at the end, and a removed
// entry keeps its value pointer so that searches walk on past it. Pool space is handed out front
// to back and comes back only by clearing or rebuilding. When an insert runs short, Grow builds a
// larger block and the old one is freed, so table pointers and texts obtained earlier become
// invalid.
constexpr int kFirstBuckets = 31;
constexpr int kMinPool = 512;

char *PoolStart(TLIB_SZHASH *pHash)
{
    return reinterpret_cast<char *>(pHash->buckets + pHash->nBucket);
}

// Only such a bucket ends a search. A null key with a value marks a removed entry, and entries
// stored past it must stay reachable.
bool NeverUsed(const TLIB_SZHASH_BUCKET &b)
{
    return b.key == nullptr && b.value == nullptr;
}

int Next(const TLIB_SZHASH *pHash, int i)
{
    return i + 1 == pHash->nBucket ? 0 : i + 1;
}

// Bucket of the live entry with this key, or -1.
int Find(const TLIB_SZHASH *pHash, const char *key)
{
    int home = TLIBCSzHashKeyIndex(key, pHash->nBucket);
    if (home < 0) return -1;
    int i = home;
    do {
        const TLIB_SZHASH_BUCKET &b = pHash->buckets[i];
        if (b.key != nullptr && strcmp(b.key, key) == 0) return i;
        if (NeverUsed(b)) return -1;
        i = Next(pHash, i);
    } while (i != home);
    // Back at home: a table with no never-used bucket ends the search here.
    return -1;
}

struct Slot {
    int index;      // -1: no bucket left
    bool existing;  // the key is live there
};

// Finds where a key lives or where it may be stored. A key found live wins over a free bucket, so
// one key cannot be stored twice.
Slot FindSlot(const TLIB_SZHASH *pHash, const char *key)
{
    int home = TLIBCSzHashKeyIndex(key, pHash->nBucket);
    if (home < 0) return {-1, false};
    const TLIB_SZHASH_BUCKET &atHome = pHash->buckets[home];
    if (atHome.key != nullptr && strcmp(atHome.key, key) == 0) return {home, true};
    if (NeverUsed(atHome)) return {home, false};

    int firstFree = -1;
    for (int i = Next(pHash, home); i != home; i = Next(pHash, i)) {
        const TLIB_SZHASH_BUCKET &b = pHash->buckets[i];
        if (b.key == nullptr) {
            // Notes the first reusable bucket but searches on, as the key may still be live
            // further along.
            if (firstFree < 0) firstFree = i;
            if (b.value == nullptr) break;  // the probe chain ends here
        } else if (strcmp(b.key, key) == 0) {
            return {i, true};
        }
    }
    // A deleted home bucket is the last resort: without it a small table
    // could refuse an entry while it still has room.
    if (firstFree < 0 && atHome.key == nullptr) firstFree = home;
    return {firstFree, false};
}

// Does not check the room: callers must have made sure that len + 1 bytes are free.
char *CopyToPool(TLIB_SZHASH *pHash, const char *text, size_t len)
{
    char *dst = pHash->pszPoolNext;
    memmove(dst, text, len + 1);
    pHash->pszPoolNext += len + 1;
    pHash->cbPoolFree -= static_cast<int>(len + 1);
    return dst;
}

void StoreNew(TLIB_SZHASH *pHash, int index, const char *key, size_t keyLen, const char *value,
              size_t valueLen)
{
    TLIB_SZHASH_BUCKET &b = pHash->buckets[index];
    b.key = CopyToPool(pHash, key, keyLen);
    b.value = CopyToPool(pHash, value, valueLen);
    ++pHash->nItem;
}

// Copies every live entry of pOld into pNew; false when pNew has no room.
bool CopyEntries(const TLIB_SZHASH *pOld, TLIB_SZHASH *pNew)
{
    for (int i = 0; i < pOld->nBucket; ++i) {
        const TLIB_SZHASH_BUCKET &b = pOld->buckets[i];
        if (b.key == nullptr) continue;
        size_t keyLen = strlen(b.key);
        size_t valueLen = strlen(b.value);
        Slot slot = FindSlot(pNew, b.key);
        // A key already in the target counts as failure too. The + 2 is for the two terminators.
        // Entries copied before a failure stay in pNew.
        if (slot.index < 0 || slot.existing ||
            keyLen + valueLen + 2 > static_cast<size_t>(pNew->cbPoolFree)) {
            return false;
        }
        StoreNew(pNew, slot.index, b.key, keyLen, b.value, valueLen);
    }
    return true;
}

// The table to add `need` pool bytes and one entry to: pHash itself, or a
// rebuilt copy while pHash stays allocated (the caller's texts may live in
// it), or null with 0x0200.
TLIB_SZHASH *Grow(TLIB_SZHASH *pHash, long long need)
{
    long long buckets = pHash->nBucket;
    // Adds buckets once fewer than a quarter are free, which keeps searches short. Of 31 buckets,
    // 23 live entries leave 8 / 31 = 0.258 and no change; 24 leave 0.226 and give 4 * 31 - 5 =
    // 119.
    if (static_cast<double>(pHash->nBucket - pHash->nItem) / pHash->nBucket < 0.25) {
        buckets = 4LL * pHash->nBucket - 5;
    }
    long long pool = pHash->cbPool;
    if (need >= pHash->cbPoolFree) {
        long long average = pHash->nItem > 0
                                ? static_cast<long long>(static_cast<double>(pHash->cbPool) / pHash->nItem)
                                : need;
        // Reserves average-sized room for the buckets not holding live entries. With 31 buckets,
        // 10 entries, a pool of 512 and need 40, the average is 51 and the new pool 40 + 512 + 21
        // * 51 = 1623.
        pool = need + pHash->cbPool + static_cast<long long>(pHash->nBucket - pHash->nItem) * average;
    }
    if (buckets == pHash->nBucket && pool == pHash->cbPool) return pHash;
    // The sums are done in long long so that this test comes before the narrowing to int.
    if (buckets > INT_MAX || pool > INT_MAX) {
        TLIBC_ERR_SET(TLIBC_ERR_OUT_OF_MEMORY);
        return nullptr;
    }
    TLIB_SZHASH *pNew = TLIBCSzHashCreate(static_cast<int>(buckets), static_cast<int>(pool));
    if (pNew == nullptr) return nullptr;
    if (!CopyEntries(pHash, pNew)) {
        free(pNew);
        TLIBC_ERR_SET(TLIBC_ERR_OUT_OF_MEMORY);
        return nullptr;
    }
    return pNew;
}

}  // namespace

TLIB_SZHASH *TLIBCSzHashCreate(int buckets, int pool)
{
    if (!TLIBC_ARG_CHECK_QUIET(buckets > 0 && pool >= 0)) return nullptr;
    size_t size = sizeof(TLIB_SZHASH) + sizeof(TLIB_SZHASH_BUCKET) * static_cast<size_t>(buckets) +
                  static_cast<size_t>(pool);
    // The zero fill makes every bucket count as never used.
    auto *pHash = static_cast<TLIB_SZHASH *>(calloc(1, size));
    if (pHash == nullptr) {
        TLIBC_ERR_SET(TLIBC_ERR_OUT_OF_MEMORY);
        return nullptr;
    }
    pHash->cbPool = pool;
    pHash->cbPoolFree = pool;
    pHash->nBucket = buckets;
    pHash->nItem = 0;
    pHash->pszPoolNext = PoolStart(pHash);
    return pHash;
}

TLIB_SZHASH *TLIBCSzHashAlloc(int size)
{
    return TLIBCSzHashCreate(kFirstBuckets, size > kMinPool ? size : kMinPool);
}

void TLIBCSzHashFree(TLIB_SZHASH *pHash)
{
    free(pHash);
}

int TLIBCSzHashKeyIndex(const char *key, int buckets)
{
    if (key == nullptr || buckets <= 0) return -1;
    // Sum of little-endian 32-bit words, the last one padded with zeros.
    size_t len = strlen(key);
    uint32_t sum = 0;
    size_t i = 0;
    for (; i + 4 <= len; i += 4) {
        uint32_t word;
        // Copied out because a key need not be aligned for a 32-bit read.
        memcpy(&word, key + i, 4);
        sum += le32toh(word);
    }
    if (i < len) {
        uint32_t word = 0;
        memcpy(&word, key + i, len - i);
        sum += le32toh(word);
    }
    // The byte order is fixed, so an index is the same on all machines: "a" sums to 97, which in
    // 31 buckets gives 97 % 31 = 4.
    return static_cast<int>(sum % static_cast<uint32_t>(buckets));
}

const char *TLIBCSzHashGetValue(const TLIB_SZHASH *pHash, const char *key)
{
    if (pHash == nullptr || key == nullptr) return nullptr;
    int i = Find(pHash, key);
    return i < 0 ? nullptr : pHash->buckets[i].value;
}

// Returns the entry's bucket index, or -1. Since *ppHash may be replaced, other copies of the
// table pointer must not be used after a call.
int TLIBCSzHashSetValue(TLIB_SZHASH **ppHash, const char *key, const char *value)
{
    if (ppHash == nullptr || *ppHash == nullptr || key == nullptr || value == nullptr) return -1;
    TLIB_SZHASH *pHash = *ppHash;
    const size_t keyLen = strlen(key);
    const size_t valueLen = strlen(value);
    Slot slot = FindSlot(pHash, key);

    if (slot.existing) {
        char *old = pHash->buckets[slot.index].value;
        // The current length is taken as the room available. After "abcdef" is shortened to "ab",
        // setting "abc" takes new pool space.
        if (valueLen <= strlen(old)) {
            memmove(old, value, valueLen + 1);  // the value may be a part of the old text
            return slot.index;
        }
    }
    // A live key keeps its text, so just the longer value needs pool space.
    const size_t need = slot.existing ? valueLen + 1 : keyLen + 1 + valueLen + 1;
    if (need > INT_MAX) {
        TLIBC_ERR_SET(TLIBC_ERR_OUT_OF_MEMORY);
        return -1;
    }
    // key and value may point into the old block: it is freed only after
    // they have been copied.
    TLIB_SZHASH *pTarget = Grow(pHash, static_cast<long long>(need));
    if (pTarget == nullptr) return -1;
    // The index belonged to the old block; another bucket count can put the key elsewhere.
    if (pTarget != pHash) slot = FindSlot(pTarget, key);
    if (slot.index < 0) {
        if (pTarget != pHash) free(pTarget);
        return -1;
    }
    if (slot.existing) pTarget->buckets[slot.index].value = CopyToPool(pTarget, value, valueLen);
    else StoreNew(pTarget, slot.index, key, keyLen, value, valueLen);
    if (pTarget != pHash) {
        free(pHash);
        *ppHash = pTarget;
    }
    return slot.index;
}

// The returned text still lies in the pool, so it must be used before the pool is cleared and
// refilled or the block is freed.
const char *TLIBCSzHashRemoveKey(TLIB_SZHASH *pHash, const char *key)
{
    if (pHash == nullptr || key == nullptr) return nullptr;
    int i = Find(pHash, key);
    if (i < 0) return nullptr;
    pHash->buckets[i].key = nullptr;  // the value stays: a deleted marker
    --pHash->nItem;
    return pHash->buckets[i].value;
}

void TLIBCSzHashClear(TLIB_SZHASH *pHash)
{
    if (pHash == nullptr) return;
    // Value pointers stay, so used buckets count as removed rather than never used. The stale
    // values are not read while the key is null.
    for (int i = 0; i < pHash->nBucket; ++i) pHash->buckets[i].key = nullptr;
    pHash->nItem = 0;
    pHash->cbPoolFree = pHash->cbPool;
    pHash->pszPoolNext = PoolStart(pHash);
}

int TLIBCSzHashEnumKey(const TLIB_SZHASH *pHash, TLIB_SZLIST **ppList)
{
    if (pHash == nullptr) return -1;
    int count = 0;
    for (int i = 0; i < pHash->nBucket; ++i) {
        const char *key = pHash->buckets[i].key;
        if (key == nullptr) continue;
        // Without a list the keys are just counted. They come in bucket order, not in the order of
        // insertion.
        if (ppList != nullptr && TLIBCSzListPush(ppList, key) < 0) return -1;
        ++count;
    }
    return count;
}

// On success the caller must go on with the returned pointer, as the old block may be gone. On
// null the old table is still valid and still the caller's.
TLIB_SZHASH *TLIBCSzHashExpand(TLIB_SZHASH *pHash, int need)
{
    if (pHash == nullptr) return nullptr;
    TLIB_SZHASH *pNew = Grow(pHash, need);
    if (pNew != nullptr && pNew != pHash) free(pHash);
    return pNew;
}

TLIB_SZHASH *TLIBCSzHashRehash(TLIB_SZHASH *pOld, TLIB_SZHASH *pNew)
{
    if (pOld == nullptr || pNew == nullptr || pOld == pNew) return nullptr;
    // pOld is freed only once all its entries are in pNew. On failure the caller keeps both
    // tables, and pNew may hold part of the entries.
    if (!CopyEntries(pOld, pNew)) return nullptr;
    free(pOld);
    return pNew;
}
