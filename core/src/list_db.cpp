// A string list's packed stored form, and its unpacking that refuses a block that is not consistent.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "szlist_internal.h"
#include "tlibc_byte_order.h"
#include "tlibc_check.h"

using tlibc_detail::kSzListHeader;
using tlibc_detail::kSzListSlot;

namespace {
// Header words in stored order.
enum { kWordSize, kWordItems, kWordFree, kWordMode, kWordStrTop, kWordEmpty, kWords };

// A stored form comes from a file: it is only taken when every position
// stays inside the block and every text ends inside it.
bool Consistent(const unsigned char *p, int size, uint32_t (&w)[kWords])
{
    // The words are read before any length is compared, so the caller must already know that the
    // block holds a whole header.
    for (int k = 0; k < kWords; ++k) w[k] = tlibc::GetLe32(p + 4 * k);
    int64_t cb = w[kWordSize];
    // A stored count above INT32_MAX turns negative here and is refused below; 64-bit arithmetic
    // keeps the slot product from overflowing.
    int64_t n = static_cast<int32_t>(w[kWordItems]);
    int64_t top = w[kWordStrTop];
    if (cb <= kSzListHeader || cb > size || n < 0) return false;
    int64_t slotsEnd = kSzListHeader + kSzListSlot * n;
    // The layout is header, slots, free gap, then texts from top to cb. With slots ending at 40
    // and top at 100, the stored free count must be 60.
    if (top > cb || slotsEnd > top) return false;
    if (static_cast<int32_t>(w[kWordFree]) != top - slotsEnd) return false;
    // The last byte is the shared empty text, and its zero also ends any text that starts before
    // it. With cb 128 its position must be 127.
    if (w[kWordEmpty] != cb - 1 || p[cb - 1] != 0) return false;
    for (int64_t i = 0; i < n; ++i) {
        int64_t ofs = tlibc::GetLe32(p + kSzListHeader + kSzListSlot * i);
        // Thus a start inside the text area is enough, with no search for each text's end. The
        // last byte is also accepted when top equals cb and the text area is empty.
        if (ofs != cb - 1 && (ofs < top || ofs >= cb)) return false;
    }
    return true;
}
}  // namespace

void *TLIBCListDBPack(const TLIB_SZLIST *pList, int size)
{
    if (!TLIBC_ARG_CHECK_QUIET(((void *)0) != pList)) return nullptr;
    if (!TLIBC_ARG_CHECK_QUIET(0 != size)) return nullptr;
    // A shorter block would cut off texts that its positions still name.
    if (!TLIBC_ARG_CHECK_QUIET(size >= pList->cbSize)) return nullptr;
    // Zeroed, so that the bytes past cbSize are defined when a larger block is asked for. The
    // caller owns the block.
    auto *p = static_cast<unsigned char *>(calloc(1, static_cast<size_t>(size)));
    if (p == nullptr) {
        TLIBC_ERR_SET(TLIBC_ERR_OUT_OF_MEMORY);
        return nullptr;
    }
    // These offsets must match the order of the kWord names, since Consistent reads word k at 4 *
    // k.
    tlibc::PutLe32(p + 0, static_cast<uint32_t>(pList->cbSize));
    tlibc::PutLe32(p + 4, static_cast<uint32_t>(pList->nItem));
    tlibc::PutLe32(p + 8, static_cast<uint32_t>(pList->cbFree));
    tlibc::PutLe32(p + 12, static_cast<uint32_t>(pList->sortMode));
    tlibc::PutLe32(p + 16, pList->ofsStrTop);
    tlibc::PutLe32(p + 20, pList->ofsEmpty);
    for (int i = 0; i < pList->nItem; ++i) tlibc::PutLe32(p + kSzListHeader + kSzListSlot * i, pList->ofsItem[i]);
    size_t body = kSzListHeader + static_cast<size_t>(kSzListSlot) * pList->nItem;
    // Positions count from the start of the block in both forms, so the gap and texts are copied
    // unchanged to the same offset.
    memcpy(p + body, reinterpret_cast<const unsigned char *>(pList) + body, pList->cbSize - body);
    return p;
}

TLIB_SZLIST *TLIBCListDBUnpack(const void *packed, int size)
{
    if (!TLIBC_ARG_CHECK_QUIET(((void *)0) != packed)) return nullptr;
    if (!TLIBC_ARG_CHECK_QUIET(0 != size)) return nullptr;
    const auto *p = static_cast<const unsigned char *>(packed);
    uint32_t w[kWords];
    if (size < kSzListHeader || !Consistent(p, size, w)) {
        TLIBC_ERR_SET(TLIBC_ERR_BAD_FORMAT);
        return nullptr;
    }
    // The cast cannot overflow: Consistent has held the stored size to at most size, which is an
    // int.
    int cb = static_cast<int>(w[kWordSize]);
    // Only cb bytes are kept, so padding that Pack added after the list is dropped here. The
    // caller owns the new list.
    auto *list = static_cast<TLIB_SZLIST *>(malloc(static_cast<size_t>(cb)));
    if (list == nullptr) {
        TLIBC_ERR_SET(TLIBC_ERR_OUT_OF_MEMORY);
        return nullptr;
    }
    list->cbSize = cb;
    list->nItem = static_cast<int>(w[kWordItems]);
    list->cbFree = static_cast<int>(w[kWordFree]);
    list->sortMode = static_cast<int>(w[kWordMode]);
    list->ofsStrTop = w[kWordStrTop];
    list->ofsEmpty = w[kWordEmpty];
    for (int i = 0; i < list->nItem; ++i) list->ofsItem[i] = tlibc::GetLe32(p + kSzListHeader + kSzListSlot * i);
    size_t body = kSzListHeader + static_cast<size_t>(kSzListSlot) * list->nItem;
    memcpy(reinterpret_cast<unsigned char *>(list) + body, p + body, cb - body);
    return list;
}
