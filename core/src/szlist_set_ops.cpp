// Intersection and union of two string lists, sorted or not.
#include <climits>
#include <cstdint>
#include <cstring>

#include "szlist_internal.h"
#include "tlibc_check.h"
#include "tlibc_unicode.h"

using tlibc_detail::SzListSlotEmpty;
using tlibc_detail::SzListSorted;
using tlibc_detail::SzListText;

namespace {
// Equals the error value of TLIBCUnicodeUTF8StrCaseCmp and lies outside the -1 to 1 that stand for
// an order.
constexpr int kCompareError = -2;

// Sign of the comparison in a sorted mode; kCompareError for a caseless
// comparison that failed.
int Compare(int mode, const char *a, const char *b)
{
    if (mode == TLIBC_SZLIST_SORT_CASELESS) return TLIBCUnicodeUTF8StrCaseCmp(a, b);
    int c = strcmp(a, b);
    // strcmp may return any negative number, -2 included, so it is cut to its sign lest it pass
    // for the error.
    return (c > 0) - (c < 0);
}

// Looks a text up with the search that fits the list's mode.
bool Holds(const TLIB_SZLIST *list, int mode, const char *text)
{
    // The mode is passed in because OrSortedFirst switches the list's own sortMode off for a
    // while. Each find function refuses a list sorted the other way.
    return (mode == TLIBC_SZLIST_SORT_CASELESS ? TLIBCSzListCaseFind(list, text) : TLIBCSzListFind(list, text)) >= 0;
}

bool CheckModes(const TLIB_SZLIST *a, const TLIB_SZLIST *b)
{
    bool differ = SzListSorted(a->sortMode) && SzListSorted(b->sortMode) && a->sortMode != b->sortMode;
    return TLIBC_ARG_CHECK_QUIET(!differ);
}

TLIB_SZLIST *NewResult(int64_t size)
{
    if (size > INT_MAX) {
        TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER);
        return nullptr;
    }
    return TLIBCSzListAlloc(static_cast<int>(size));
}

// Includes the header and the bytes of removed texts, so it is an upper bound for what the live
// items need.
int64_t UsedBytes(const TLIB_SZLIST *list)
{
    return int64_t{list->cbSize} - list->cbFree;
}

// The result of a failed operation: a new list is dropped, an in-place one
// keeps what was done.
TLIB_SZLIST *Fail(TLIB_SZLIST *fresh)
{
    TLIBCSzListFree(fresh);
    return nullptr;
}

// Merge walk of two lists sorted in the same mode.
bool AndSorted(TLIB_SZLIST *a, const TLIB_SZLIST *b, TLIB_SZLIST **ppOut)
{
    int mode = a->sortMode;
    int i = 0;
    int j = 0;
    while (i < a->nItem) {
        if (j >= b->nItem) {
            // The second list is used up, so nothing from `i` on can match; in place that tail has
            // to go.
            if (ppOut == nullptr) {
                while (a->nItem > i) TLIBCSzListPop(a);
            }
            break;
        }
        int c = Compare(mode, SzListText(a, i), SzListText(b, j));
        if (c == kCompareError) return false;
        if (c > 0) {
            ++j;
        } else if (c == 0) {
            // A match uses up one item on each side: x, x against x keeps one x. A new list gets
            // the copy from `b`, while in place the one in `a` stays.
            if (ppOut != nullptr && TLIBCSzListPush(ppOut, SzListText(b, j)) < 0) return false;
            ++i;
            ++j;
        } else if (ppOut != nullptr) {
            ++i;
        } else {
            // The next item slides into slot `i`, so the index stays.
            TLIBCSzListRemove(a, i);
        }
    }
    // Until here the new list's mode was none, so each push appended without a search. Setting the
    // mode directly saves a sort.
    if (ppOut != nullptr) (*ppOut)->sortMode = mode;  // pushed in order
    return true;
}

bool AndUnsorted(TLIB_SZLIST *a, const TLIB_SZLIST *b, TLIB_SZLIST **ppOut)
{
    bool sortedB = SzListSorted(b->sortMode);
    int i = 0;
    while (i < a->nItem) {
        if (SzListSlotEmpty(a, i)) {
            ++i;
            continue;
        }
        const char *text = SzListText(a, i);
        bool found = false;
        if (sortedB) {
            found = Holds(b, b->sortMode, text);
            if (found && ppOut != nullptr && TLIBCSzListPush(ppOut, text) < 0) return false;
        } else {
            for (int j = 0; j < b->nItem; ++j) {
                if (SzListSlotEmpty(b, j) || strcmp(text, SzListText(b, j)) != 0) continue;
                found = true;
                // The walk does not stop at the first match: a new list receives each matching
                // item of `b`, so x against x, x gives two.
                if (ppOut != nullptr && TLIBCSzListPush(ppOut, SzListText(b, j)) < 0) return false;
            }
        }
        if (found || ppOut != nullptr) {
            ++i;
        } else {
            TLIBCSzListRemove(a, i);
        }
    }
    return true;
}

// Pushes the non-empty items of a list.
bool PushAll(TLIB_SZLIST **ppOut, const TLIB_SZLIST *from)
{
    for (int i = 0; i < from->nItem; ++i) {
        if (!SzListSlotEmpty(from, i) && TLIBCSzListPush(ppOut, SzListText(from, i)) < 0) return false;
    }
    return true;
}

// Both sorted in the same mode. In place the list is unsorted while items
// are appended and sorted again at the end.
bool OrSorted(TLIB_SZLIST **ppA, const TLIB_SZLIST *b, TLIB_SZLIST **ppOut)
{
    bool fresh = ppOut != ppA;
    int mode = (*ppA)->sortMode;
    // With the order on, a push would insert among the items still to be walked and shift them
    // under `i`. With it off, pushes append behind the first nA items.
    if (!fresh) (*ppA)->sortMode = TLIBC_SZLIST_SORT_NONE;
    int nA = (*ppA)->nItem;
    int i = 0;
    int j = 0;
    while (i < nA || j < b->nItem) {
        const TLIB_SZLIST *a = *ppA;  // in place it moves as it grows
        // A used-up side loses the comparison, so the other is taken. For a, c and b, c in place:
        // a stays, b is appended, c matches c, and the final sort gives a, b, c.
        int c = i >= nA ? 1 : j >= b->nItem ? -1 : Compare(mode, SzListText(a, i), SzListText(b, j));
        if (c == kCompareError) return false;
        if (c <= 0) {
            if (fresh && TLIBCSzListPush(ppOut, SzListText(a, i)) < 0) return false;
            ++i;
            if (c == 0) ++j;
        } else {
            if (TLIBCSzListPush(ppOut, SzListText(b, j)) < 0) return false;
            ++j;
        }
    }
    TLIBCSzListSort(*ppOut, mode);
    // TLIBCSzListSort returns nothing. When it cannot get its scratch array the mode stays none,
    // which is how a failure shows.
    return (*ppOut)->sortMode == mode;
}

// The first list sorted, the other not.
bool OrSortedFirst(TLIB_SZLIST **ppA, const TLIB_SZLIST *b, TLIB_SZLIST **ppOut)
{
    bool fresh = ppOut != ppA;
    int mode = (*ppA)->sortMode;
    if (fresh) {
        if (!PushAll(ppOut, *ppA)) return false;
    } else {
        (*ppA)->sortMode = TLIBC_SZLIST_SORT_NONE;
    }
    for (int j = 0; j < b->nItem; ++j) {
        if (SzListSlotEmpty(b, j)) continue;
        const char *text = SzListText(b, j);
        // The lookup covers items already added, so repeats within `b` go in once. The output's
        // mode is none at this point, which makes it a linear search.
        if (!Holds(*ppOut, mode, text) && TLIBCSzListPush(ppOut, text) < 0) return false;
    }
    if (!fresh) {
        TLIBCSzListSort(*ppA, mode);
        if ((*ppA)->sortMode != mode) return false;
    }
    return true;
}

// Neither list sorted.
bool OrUnsorted(TLIB_SZLIST **ppA, const TLIB_SZLIST *b, TLIB_SZLIST **ppOut)
{
    if (ppOut != ppA && !PushAll(ppOut, *ppA)) return false;
    for (int j = 0; j < b->nItem; ++j) {
        if (SzListSlotEmpty(b, j)) continue;
        const char *text = SzListText(b, j);
        // In place, the searched list also holds what was appended so far; with a new list it
        // holds just its own items.
        if (TLIBCSzListFind(*ppA, text) < 0 && TLIBCSzListPush(ppOut, text) < 0) return false;
    }
    return true;
}

// The first list unsorted, the other sorted: the other's copies win.
bool OrSortedSecond(TLIB_SZLIST **ppA, const TLIB_SZLIST *b, TLIB_SZLIST **ppOut)
{
    int nA = (*ppA)->nItem;
    if (!PushAll(ppOut, b)) return false;
    if (ppOut == ppA) {
        // Going down from the last of the list's own items, a removal shifts just slots already
        // checked or appended. x, y with y, z becomes x, y, y, z, and dropping index 1 leaves x,
        // y, z.
        for (int i = nA - 1; i >= 0; --i) {
            if (Holds(b, b->sortMode, SzListText(*ppA, i))) TLIBCSzListRemove(*ppA, i);
        }
        return true;
    }
    for (int i = 0; i < nA; ++i) {
        const TLIB_SZLIST *a = *ppA;
        if (SzListSlotEmpty(a, i)) continue;
        const char *text = SzListText(a, i);
        if (!Holds(b, b->sortMode, text) && TLIBCSzListPush(ppOut, text) < 0) return false;
    }
    return true;
}
}  // namespace

// Without the new-list flag the first list itself is cut down and returned. With it that list is
// left as it is and the caller owns the result.
TLIB_SZLIST *TLIBCSzListAnd(TLIB_SZLIST *pListA, const TLIB_SZLIST *pListB, int flags)
{
    if (!TLIBC_ARG_CHECK_QUIET(((void *)0) != pListA)) return nullptr;
    if (!TLIBC_ARG_CHECK_QUIET(((void *)0) != pListB)) return nullptr;
    if (!CheckModes(pListA, pListB)) return nullptr;
    TLIB_SZLIST *fresh = nullptr;
    if (flags & TLIBC_SZLIST_NEW_LIST) {
        fresh = NewResult(UsedBytes(pListA));
        if (fresh == nullptr) return nullptr;
    } else {
        TLIBCSzListCompact(pListA);
    }
    TLIB_SZLIST **ppOut = fresh != nullptr ? &fresh : nullptr;
    bool ok = SzListSorted(pListA->sortMode) && SzListSorted(pListB->sortMode)
                  ? AndSorted(pListA, pListB, ppOut)
                  : AndUnsorted(pListA, pListB, ppOut);
    if (!ok) return Fail(fresh);
    return fresh != nullptr ? fresh : pListA;
}

TLIB_SZLIST *TLIBCSzListOr(TLIB_SZLIST **ppListA, const TLIB_SZLIST *pListB, int flags)
{
    if (!TLIBC_ARG_CHECK_QUIET(((void *)0) != ppListA)) return nullptr;
    if (!TLIBC_ARG_CHECK_QUIET(((void *)0) != *ppListA)) return nullptr;
    if (!TLIBC_ARG_CHECK_QUIET(((void *)0) != pListB)) return nullptr;
    if (!CheckModes(*ppListA, pListB)) return nullptr;
    TLIB_SZLIST *fresh = nullptr;
    if (flags & TLIBC_SZLIST_NEW_LIST) {
        // Room for both lists in full, so the pushes need no growth.
        fresh = NewResult(UsedBytes(*ppListA) + UsedBytes(pListB));
        if (fresh == nullptr) return nullptr;
    } else {
        TLIBCSzListCompact(*ppListA);
    }
    // Working in place is marked by ppOut being ppListA itself, and a growth then updates the
    // caller's pointer.
    TLIB_SZLIST **ppOut = fresh != nullptr ? &fresh : ppListA;
    bool sortedA = SzListSorted((*ppListA)->sortMode);
    bool sortedB = SzListSorted(pListB->sortMode);
    bool ok = sortedA && sortedB ? OrSorted(ppListA, pListB, ppOut)
              : sortedA          ? OrSortedFirst(ppListA, pListB, ppOut)
              : sortedB          ? OrSortedSecond(ppListA, pListB, ppOut)
                                 : OrUnsorted(ppListA, pListB, ppOut);
    if (!ok) return Fail(fresh);
    return *ppOut;
}
