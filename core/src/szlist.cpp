// The ordered string list in one heap block: growth, insert, remove, push and pop, join.
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include <syslog.h>

#include "szlist_internal.h"
#include "tlibc_check.h"
#include "tlibc_raii.h"
#include "tlibc_str.h"

using tlibc_detail::kSzListHeader;
using tlibc_detail::kSzListSlot;
using tlibc_detail::SzListSlotEmpty;
using tlibc_detail::SzListSorted;
using tlibc_detail::SzListText;

namespace {
constexpr int kMinBytes = 512;

using HeapText = tlibc::HeapPtr<char>;

bool InBlock(const TLIB_SZLIST *list, const char *p)
{
    auto base = reinterpret_cast<uintptr_t>(list);
    auto at = reinterpret_cast<uintptr_t>(p);
    return at >= base && at < base + static_cast<uintptr_t>(list->cbSize);
}

// Grows the list until `need` bytes are free, storing every new block through
// ppList. A text that lives in the list is copied first, as growth frees it.
bool MakeRoom(TLIB_SZLIST **ppList, int64_t need, const char **pText, HeapText &keep)
{
    TLIB_SZLIST *list = *ppList;
    if (int64_t{list->cbSize} - list->cbFree + need > INT_MAX) {
        TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER);
        return false;
    }
    if (list->cbFree >= need) return true;
    // `keep` belongs to the caller, so the copy outlives this function. Without growth the text
    // stays put and no copy is made.
    if (InBlock(list, *pText)) {
        keep.reset(strdup(*pText));
        if (!keep) {
            TLIBC_ERR_SET(TLIBC_ERR_OUT_OF_MEMORY);
            return false;
        }
        *pText = keep.get();
    }
    // Each round doubles the block: an empty list of 512 bytes has 488 free, and a request for
    // 1000 is met after one round, as 1024 - 24 = 1000. *ppList is updated at once because the old
    // block is already freed and a later round may still fail.
    while (list->cbFree < need) {
        TLIB_SZLIST *grown = TLIBCSzListExpand(list);
        if (grown == nullptr) return false;
        list = grown;
        *ppList = list;
    }
    return true;
}

// Copies a text into the string area; the room must be there.
uint32_t StoreText(TLIB_SZLIST *list, const char *text, size_t len)
{
    // Texts grow downward from the end of the block while slots grow upward from the header.
    // cbFree is not touched here; the caller has to settle it. The source may lie in this same
    // block, hence the memmove.
    list->ofsStrTop -= static_cast<uint32_t>(len + 1);
    memmove(reinterpret_cast<char *>(list) + list->ofsStrTop, text, len + 1);
    return list->ofsStrTop;
}

// Keeps cbSize and sortMode. cbFree is the gap between the last slot and the lowest text,
// ofsStrTop - 24 - 4 * nItem, and each change to the list has to keep it so.
void Reset(TLIB_SZLIST *list)
{
    list->nItem = 0;
    list->cbFree = list->cbSize - kSzListHeader;
    list->ofsStrTop = static_cast<uint32_t>(list->cbSize);
    // Empty slots share this last byte as their text. It is not taken off cbFree because the first
    // stored text puts its own terminator there: "abc" in 512 bytes starts at 508 and has its NUL
    // at 511.
    list->ofsEmpty = static_cast<uint32_t>(list->cbSize - 1);
    reinterpret_cast<char *>(list)[list->ofsEmpty] = '\0';
}
}  // namespace

TLIB_SZLIST *TLIBCSzListAlloc(int size)
{
    if (size < kMinBytes) size = kMinBytes;
    auto *list = static_cast<TLIB_SZLIST *>(calloc(1, static_cast<size_t>(size)));
    if (list == nullptr) {
        TLIBC_ERR_SET(TLIBC_ERR_OUT_OF_MEMORY);
        return nullptr;
    }
    list->cbSize = size;
    list->sortMode = TLIBC_SZLIST_SORT_NONE;
    Reset(list);
    return list;
}

void TLIBCSzListFree(TLIB_SZLIST *pList)
{
    free(pList);
}

void TLIBCSzListClear(TLIB_SZLIST *pList)
{
    if (pList == nullptr) return;
    Reset(pList);
}

// Copies into a block of twice the size and frees the old one, so after success the old pointer
// and texts taken from it are dead. On null the old list is untouched and still the caller's.
TLIB_SZLIST *TLIBCSzListExpand(TLIB_SZLIST *pList)
{
    if (!TLIBC_ARG_CHECK_QUIET(((void *)0) != pList)) return nullptr;
    if (pList->cbSize > INT_MAX / 2) {
        TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER);
        return nullptr;
    }
    int size = pList->cbSize * 2;
    auto *grown = static_cast<TLIB_SZLIST *>(calloc(1, static_cast<size_t>(size)));
    if (grown == nullptr) {
        TLIBC_ERR_SET(TLIBC_ERR_OUT_OF_MEMORY);
        return nullptr;
    }
    grown->cbSize = size;
    grown->sortMode = pList->sortMode;
    Reset(grown);
    grown->nItem = pList->nItem;
    // Only texts still referenced move, which drops those of removed items.
    for (int i = 0; i < pList->nItem; ++i) {
        if (SzListSlotEmpty(pList, i)) {
            grown->ofsItem[i] = grown->ofsEmpty;
            continue;
        }
        const char *text = SzListText(pList, i);
        grown->ofsItem[i] = StoreText(grown, text, strlen(text));
    }
    // Recomputed from the layout, which also wins back the bytes of dropped texts. With "abc" and
    // "de" in 1024 bytes the texts start at 1017, leaving 1017 - 24 - 8 = 985.
    grown->cbFree = static_cast<int>(grown->ofsStrTop) - kSzListHeader - kSzListSlot * grown->nItem;
    free(pList);
    return grown;
}

// Returns the index the text ended up at, or -1. In a sorted list the given index must still be
// non-negative, but the order then decides the place.
int TLIBCSzListInsert(TLIB_SZLIST **ppList, int index, const char *text)
{
    if (!TLIBC_ARG_CHECK_QUIET(((void *)0) != ppList)) return -1;
    if (!TLIBC_ARG_CHECK_QUIET(((void *)0) != *ppList)) return -1;
    if (!TLIBC_ARG_CHECK_QUIET(((void *)0) != text)) return -1;
    if (!TLIBC_ARG_CHECK_QUIET(0 <= index)) return -1;
    TLIB_SZLIST *list = *ppList;
    if (SzListSorted(list->sortMode)) {
        int pos = TLIBCSzListSearchPos(list, list->nItem - 1, 0, text,
                                       list->sortMode == TLIBC_SZLIST_SORT_CASELESS);
        // A match puts the new text in front of the equal one. A miss gives the complement of the
        // insertion point, so -3 means index 2, and the -1 of an empty list means index 0.
        index = pos >= 0 ? pos : ~pos;
    }
    size_t len = strlen(text);
    int64_t gap = index > list->nItem ? int64_t{index} - list->nItem : 0;
    // An index past the end also needs slots for the gap. With 3 items, index 5 and "abc" that is
    // 2 slots of gap, 1 for the item and 4 text bytes: 8 + 4 + 4 = 16.
    int64_t need = kSzListSlot * gap + kSzListSlot + static_cast<int64_t>(len) + 1;
    HeapText keep;
    if (!MakeRoom(ppList, need, &text, keep)) return -1;
    list = *ppList;

    uint32_t ofs = StoreText(list, text, len);
    if (index < list->nItem) {
        memmove(&list->ofsItem[index + 1], &list->ofsItem[index],
                static_cast<size_t>(list->nItem - index) * sizeof(uint32_t));
        ++list->nItem;
    } else {
        for (int i = list->nItem; i < index; ++i) list->ofsItem[i] = list->ofsEmpty;
        list->nItem = index + 1;
    }
    list->ofsItem[index] = ofs;
    list->cbFree -= static_cast<int>(need);
    return index;
}

int TLIBCSzListPush(TLIB_SZLIST **ppList, const char *text)
{
    if (!TLIBC_ARG_CHECK_QUIET(((void *)0) != ppList)) return -1;
    if (!TLIBC_ARG_CHECK_QUIET(((void *)0) != *ppList)) return -1;
    return TLIBCSzListInsert(ppList, (*ppList)->nItem, text);
}

int TLIBCSzListUnshift(TLIB_SZLIST **ppList, const char *text)
{
    return TLIBCSzListInsert(ppList, 0, text);
}

// The text lies inside the block, so the pointer dies with the next growth. An empty slot yields
// an empty string, not null.
const char *TLIBCSzListGet(const TLIB_SZLIST *pList, int index)
{
    if (!TLIBC_ARG_CHECK_QUIET(((void *)0) != pList)) return nullptr;
    if (!TLIBC_ARG_CHECK_QUIET(0 <= index && index < pList->nItem)) return nullptr;
    return SzListText(pList, index);
}

const char *TLIBCSzListRemove(TLIB_SZLIST *pList, int index)
{
    if (!TLIBC_ARG_CHECK_QUIET(((void *)0) != pList)) return nullptr;
    if (!TLIBC_ARG_CHECK_QUIET(0 <= index && index < pList->nItem)) return nullptr;
    const char *text = SzListText(pList, index);
    memmove(&pList->ofsItem[index], &pList->ofsItem[index + 1],
            static_cast<size_t>(pList->nItem - index - 1) * sizeof(uint32_t));
    --pList->nItem;
    // Just the slot comes back. The text bytes stay readable for the caller and are won back when
    // the list grows or is cleared.
    pList->cbFree += kSzListSlot;
    return text;
}

const char *TLIBCSzListPop(TLIB_SZLIST *pList)
{
    if (!TLIBC_ARG_CHECK_QUIET(((void *)0) != pList)) return nullptr;
    return TLIBCSzListRemove(pList, pList->nItem - 1);
}

const char *TLIBCSzListShift(TLIB_SZLIST *pList)
{
    return TLIBCSzListRemove(pList, 0);
}

int TLIBCSzListSet(TLIB_SZLIST **ppList, int index, const char *text)
{
    if (!TLIBC_ARG_CHECK_QUIET(((void *)0) != ppList)) return -1;
    if (!TLIBC_ARG_CHECK_QUIET(((void *)0) != text)) return -1;
    if (!TLIBC_ARG_CHECK_QUIET(((void *)0) != *ppList)) return -1;
    TLIB_SZLIST *list = *ppList;
    if (!TLIBC_ARG_CHECK_QUIET(0 <= index && index < list->nItem)) return -1;

    size_t len = strlen(text);
    char *old = SzListText(list, index);
    // A text that fits overwrites the old one. An empty slot has length 0, so a non-empty text is
    // stored anew and never lands on the shared end byte.
    if (len <= strlen(old)) {
        memmove(old, text, len + 1);  // the text may be part of the old one
    } else {
        int64_t need = static_cast<int64_t>(len) + 1;
        HeapText keep;
        if (!MakeRoom(ppList, need, &text, keep)) return -1;
        list = *ppList;
        list->ofsItem[index] = StoreText(list, text, len);
        list->cbFree -= static_cast<int>(need);
    }
    if (!SzListSorted(list->sortMode)) return index;

    // Find by the stored copy: the caller's text may have gone with a growth.
    const char *stored = SzListText(list, index);
    if (!tlibc_detail::SzListSortItems(list, list->sortMode)) return -1;
    // Sorting may have moved the item, so its index is looked up again; among equal texts it can
    // be that of another one.
    return list->sortMode == TLIBC_SZLIST_SORT_BYTE ? TLIBCSzListFind(list, stored)
                                                    : TLIBCSzListCaseFind(list, stored);
}

void TLIBCSzListCompact(TLIB_SZLIST *pList)
{
    if (pList == nullptr) return;
    int kept = 0;
    for (int i = 0; i < pList->nItem; ++i) {
        // `kept` never runs ahead of `i`, so no unread slot is overwritten. Text, empty, text
        // becomes two slots and 4 more free bytes.
        if (!SzListSlotEmpty(pList, i)) pList->ofsItem[kept++] = pList->ofsItem[i];
    }
    pList->cbFree += kSzListSlot * (pList->nItem - kept);
    pList->nItem = kept;
}

// Returns the buffer size the join calls for, not the string length. *pszBuf must be a block of
// *pcbBuf bytes that can be reallocated. An empty list returns 0 and leaves the buffer as it was.
int TLIBCSzListJoin(const TLIB_SZLIST *pList, const char *separator, char **pszBuf, int *pcbBuf)
{
    if (pList == nullptr || separator == nullptr || pszBuf == nullptr || *pszBuf == nullptr ||
        pcbBuf == nullptr || *pcbBuf < 0) {
        syslog(LOG_ERR, "%s:%d Parameter error", TLIBC_SRC_FILE, __LINE__);
        TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER);
        return -1;
    }
    if (pList->nItem == 0) return 0;
    size_t sepLen = strlen(separator);
    // A separator is counted after each item, the last included, plus one NUL: "a" and "bc" joined
    // by "," count 1 + 2 + 3 = 6 for a result of 4 characters.
    int64_t total = 1;
    for (int i = 0; i < pList->nItem; ++i) {
        total += static_cast<int64_t>(strlen(SzListText(pList, i)) + sepLen);
        if (total > INT_MAX) {
            TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER);
            return -1;
        }
    }
    if (*pcbBuf < total) {
        *pszBuf = static_cast<char *>(TLIBCRealloc(*pszBuf, static_cast<size_t>(total)));
        if (*pszBuf == nullptr) {
            syslog(LOG_ERR, "%s:%d Out of memory!!", TLIBC_SRC_FILE, __LINE__);
            TLIBC_ERR_SET(TLIBC_ERR_OUT_OF_MEMORY);
            return -1;
        }
        *pcbBuf = static_cast<int>(total);
    }
    char *out = *pszBuf;
    memset(out, 0, static_cast<size_t>(*pcbBuf));
    size_t at = 0;
    for (int i = 0; i < pList->nItem; ++i) {
        const char *text = SzListText(pList, i);
        size_t len = strlen(text);
        memcpy(out + at, text, len);
        memcpy(out + at + len, separator, sepLen);
        at += len + sepLen;
    }
    out[at - sepLen] = '\0';
    return static_cast<int>(total);
}
