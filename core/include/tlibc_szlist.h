// Ordered list of strings in one heap block: a 24-byte header, item slots
// growing upward and the texts copied downward from the block's end.
#pragma once

#include <cstdint>

// Positions are 32-bit offsets from the start of the block, so the block is
// the same in every process and its stored form is a plain copy.
struct TLIB_SZLIST {
    int cbSize;           // size of the whole block, at least 512
    int nItem;            // item slots in use
    int cbFree;           // bytes between the last slot and the string area
    int sortMode;         // TLIBC_SZLIST_SORT_*
    uint32_t ofsStrTop;   // lowest byte of the string area
    uint32_t ofsEmpty;    // the block's last byte, always 0: text of an empty slot
    uint32_t ofsItem[];   // each item's text
};
static_assert(sizeof(TLIB_SZLIST) == 24);

enum : int {
    TLIBC_SZLIST_SORT_NONE = 0,
    TLIBC_SZLIST_SORT_BYTE = 1,         // strcmp
    TLIBC_SZLIST_SORT_CASELESS = 16,    // TLIBCUnicodeUTF8StrCaseCmp
    TLIBC_SZLIST_NEW_LIST = 0x1000,     // And/Or: leave the first list alone
};

// Operations that may add text take the list by address and store the moved
// block there. Texts handed out belong to the list and stay valid until it
// grows, is cleared or freed, or the slot is overwritten. Failures set the
// error state (0x0D00 for bad arguments, without a log line).

TLIB_SZLIST *TLIBCSzListAlloc(int size);
void TLIBCSzListFree(TLIB_SZLIST *pList);
void TLIBCSzListClear(TLIB_SZLIST *pList);

// Index of the new item, or -1. Sorted lists ignore the index. An index past
// the end fills the gap with empty slots.
int TLIBCSzListInsert(TLIB_SZLIST **ppList, int index, const char *text);
int TLIBCSzListPush(TLIB_SZLIST **ppList, const char *text);
int TLIBCSzListUnshift(TLIB_SZLIST **ppList, const char *text);

const char *TLIBCSzListGet(const TLIB_SZLIST *pList, int index);
// Take a slot out and return its text, which stays in the block.
const char *TLIBCSzListRemove(TLIB_SZLIST *pList, int index);
const char *TLIBCSzListPop(TLIB_SZLIST *pList);
const char *TLIBCSzListShift(TLIB_SZLIST *pList);

// Replaces an item's text; a sorted list is sorted again and the item's new
// index returned.
int TLIBCSzListSet(TLIB_SZLIST **ppList, int index, const char *text);

// Index of an equal item or -1: byte order (not on caseless lists) or
// Unicode caseless (not on byte-order lists).
int TLIBCSzListFind(const TLIB_SZLIST *pList, const char *text);
int TLIBCSzListCaseFind(const TLIB_SZLIST *pList, const char *text);
// Binary search over items lo..hi: the index of an equal item, or
// -(insert position) - 1.
int TLIBCSzListSearchPos(const TLIB_SZLIST *pList, int hi, int lo, const char *text, int caseless);

// Sorts an unsorted list (dropping empty slots) and records the mode; a list
// already sorted only takes the new mode.
void TLIBCSzListSort(TLIB_SZLIST *pList, int mode);
// qsort comparators over arrays of const char *.
int TLIBCSzListCmp(const void *a, const void *b);
int TLIBCSzListCaseCmp(const void *a, const void *b);

void TLIBCSzListCompact(TLIB_SZLIST *pList);
// A block of twice the size with the texts repacked; the old one is freed.
// Null when that fails (the old list stays valid).
TLIB_SZLIST *TLIBCSzListExpand(TLIB_SZLIST *pList);

// Items joined by the separator into the caller's heap buffer (enlarged when
// needed). Returns the sum of item and separator lengths plus 1, 0 for an
// empty list, or -1.
int TLIBCSzListJoin(const TLIB_SZLIST *pList, const char *separator, char **pszBuf, int *pcbBuf);

// Intersection and union. Flags 0 change the first list in place;
// TLIBC_SZLIST_NEW_LIST returns a new list. Null on failure.
TLIB_SZLIST *TLIBCSzListAnd(TLIB_SZLIST *pListA, const TLIB_SZLIST *pListB, int flags);
TLIB_SZLIST *TLIBCSzListOr(TLIB_SZLIST **ppListA, const TLIB_SZLIST *pListB, int flags);

// The stored form: the block in 32-bit little-endian words. Pack returns a
// new block of `size` bytes (pass cbSize) to be released with free().
void *TLIBCListDBPack(const TLIB_SZLIST *pList, int size);
// A live list from a stored form; a form that is not consistent fails with
// 0x4000.
TLIB_SZLIST *TLIBCListDBUnpack(const void *packed, int size);

// Split a copy of the text and push the pieces: at every separator
// character (empty pieces kept), at separators skipping empty pieces, or at
// the first "=" into a trimmed key and value. Return the number of pieces
// (0 for the pair), or -1.
int TLIBCStrSep(const char *text, const char *separators, TLIB_SZLIST **ppList);
int TLIBCStrTok(const char *text, const char *separators, TLIB_SZLIST **ppList);
int TLIBCStrSepPair(const char *line, TLIB_SZLIST **ppList);
