// Sorting string lists, and finding an item by halving a sorted list or walking an unsorted one.
#include <cstdlib>
#include <cstring>

#include "szlist_internal.h"
#include "tlibc_check.h"
#include "tlibc_unicode.h"

using tlibc_detail::SzListSlotEmpty;
using tlibc_detail::SzListText;

namespace {
// Linear search from the front; empty slots never match.
template <typename Equal>
int FindLinear(const TLIB_SZLIST *list, const char *text, Equal equal)
{
    for (int i = 0; i < list->nItem; ++i) {
        if (!SzListSlotEmpty(list, i) && equal(SzListText(list, i), text)) return i;
    }
    return -1;
}
}  // namespace

int TLIBCSzListCmp(const void *a, const void *b)
{
    // qsort hands over addresses of array elements, which are themselves text pointers, hence the
    // double indirection.
    return strcmp(*static_cast<const char *const *>(a), *static_cast<const char *const *>(b));
}

int TLIBCSzListCaseCmp(const void *a, const void *b)
{
    int r = TLIBCUnicodeUTF8StrCaseCmp(*static_cast<const char *const *>(a), *static_cast<const char *const *>(b));
    // A failed comparison counts as less, so the result stays within -1 to 1.
    return r == -2 ? -1 : r;
}

// Just the offsets are reordered; the texts stay where they are, so pointers to them remain good.
// Equal texts may end up in either order, as qsort promises no stability. sortMode is left to the
// caller.
bool tlibc_detail::SzListSortItems(TLIB_SZLIST *list, int mode)
{
    int n = list->nItem;
    if (n < 2) return true;
    // qsort sees the texts; the slots are rewritten from the sorted order.
    auto *texts = static_cast<const char **>(malloc(static_cast<size_t>(n) * sizeof(const char *)));
    if (texts == nullptr) {
        TLIBC_ERR_SET(TLIBC_ERR_OUT_OF_MEMORY);
        return false;
    }
    for (int i = 0; i < n; ++i) texts[i] = SzListText(list, i);
    qsort(texts, static_cast<size_t>(n), sizeof(const char *),
          mode == TLIBC_SZLIST_SORT_CASELESS ? TLIBCSzListCaseCmp : TLIBCSzListCmp);
    const char *base = reinterpret_cast<const char *>(list);
    for (int i = 0; i < n; ++i) list->ofsItem[i] = static_cast<uint32_t>(texts[i] - base);
    free(texts);
    return true;
}

// Returns the index of a match, or -(insertion point) - 1. Searching c in b, d: b is smaller so lo
// = 1, d is larger so hi = 0, and the result -2 stands for index 1. The range must already be
// sorted by the same comparison, and `hi` comes before `lo`.
int TLIBCSzListSearchPos(const TLIB_SZLIST *pList, int hi, int lo, const char *text, int caseless)
{
    // An empty list arrives as hi = -1, and the -1 returned also reads as insertion point 0.
    if (hi == -1) return -1;
    if (!TLIBC_ARG_CHECK_QUIET(((void *)0) != pList)) return -1;
    if (!TLIBC_ARG_CHECK_QUIET(((void *)0) != text)) return -1;
    if (!TLIBC_ARG_CHECK_QUIET(0 <= lo && hi < pList->nItem)) return -1;
    while (lo <= hi) {
        int mid = lo + (hi - lo) / 2;
        const char *item = SzListText(pList, mid);
        int c = caseless ? TLIBCUnicodeUTF8StrCaseCmp(item, text) : strcmp(item, text);
        // In the caseless case -2 means the comparison failed; from strcmp it is an ordinary
        // "less".
        if (c == -2 && caseless) break;
        if (c == 0) return mid;
        if (c < 0) {
            lo = mid + 1;
        } else {
            hi = mid - 1;
        }
    }
    return -lo - 1;
}

namespace {
// A list sorted in the search's own order is searched by halving.
int FindIn(const TLIB_SZLIST *list, const char *text, bool caseless)
{
    int own = caseless ? TLIBC_SZLIST_SORT_CASELESS : TLIBC_SZLIST_SORT_BYTE;
    if (list->sortMode == own) {
        int pos = TLIBCSzListSearchPos(list, list->nItem - 1, 0, text, caseless);
        // A miss becomes a plain -1 here, as the insertion point is of no use to a find.
        return pos >= 0 ? pos : -1;
    }
    if (caseless) {
        return FindLinear(list, text, [](const char *a, const char *b) { return TLIBCUnicodeUTF8StrCaseCmp(a, b) == 0; });
    }
    return FindLinear(list, text, [](const char *a, const char *b) { return strcmp(a, b) == 0; });
}
}  // namespace

int TLIBCSzListFind(const TLIB_SZLIST *pList, const char *text)
{
    if (!TLIBC_ARG_CHECK_QUIET(((void *)0) != pList)) return -1;
    if (!TLIBC_ARG_CHECK_QUIET(((void *)0) != text)) return -1;
    // Halving by strcmp needs byte order, so a list in caseless order is refused.
    if (!TLIBC_ARG_CHECK_QUIET(TLIBC_SZLIST_SORT_CASELESS != pList->sortMode)) return -1;
    return FindIn(pList, text, false);
}

int TLIBCSzListCaseFind(const TLIB_SZLIST *pList, const char *text)
{
    if (!TLIBC_ARG_CHECK_QUIET(((void *)0) != pList)) return -1;
    if (!TLIBC_ARG_CHECK_QUIET(((void *)0) != text)) return -1;
    if (!TLIBC_ARG_CHECK_QUIET(TLIBC_SZLIST_SORT_BYTE != pList->sortMode)) return -1;
    return FindIn(pList, text, true);
}

// Empty slots are dropped before an unsorted list is sorted, and the byte order is tested first if
// `mode` has both bits. If sorting fails the list stays marked unsorted. Passing
// TLIBC_SZLIST_SORT_NONE for a sorted list moves nothing, but later inserts go by index.
void TLIBCSzListSort(TLIB_SZLIST *pList, int mode)
{
    if (pList == nullptr) return;
    // A sorted list keeps its order; only an unsorted one is sorted.
    if (pList->sortMode == TLIBC_SZLIST_SORT_NONE) {
        int by = (mode & TLIBC_SZLIST_SORT_BYTE) ? TLIBC_SZLIST_SORT_BYTE
                 : (mode & TLIBC_SZLIST_SORT_CASELESS) ? TLIBC_SZLIST_SORT_CASELESS
                                                       : TLIBC_SZLIST_SORT_NONE;
        if (by != TLIBC_SZLIST_SORT_NONE) {
            TLIBCSzListCompact(pList);
            // Without the order in place the mode would mislead every search.
            if (!tlibc_detail::SzListSortItems(pList, by)) return;
        }
    }
    pList->sortMode = mode;
}
