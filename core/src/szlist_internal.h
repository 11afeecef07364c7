// Shared by the string list's source files.
#pragma once

#include "tlibc_szlist.h"

namespace tlibc_detail {

constexpr int kSzListHeader = 24;
constexpr int kSzListSlot = 4;

inline char *SzListText(TLIB_SZLIST *list, int i)
{
    return reinterpret_cast<char *>(list) + list->ofsItem[i];
}
inline const char *SzListText(const TLIB_SZLIST *list, int i)
{
    return reinterpret_cast<const char *>(list) + list->ofsItem[i];
}
inline bool SzListSlotEmpty(const TLIB_SZLIST *list, int i)
{
    return list->ofsItem[i] == list->ofsEmpty;
}
inline bool SzListSorted(int mode)
{
    return mode == TLIBC_SZLIST_SORT_BYTE || mode == TLIBC_SZLIST_SORT_CASELESS;
}

// Sorts the slots with the mode's comparison; false (0x0200) when the
// scratch array cannot be had.
bool SzListSortItems(TLIB_SZLIST *list, int mode);

}  // namespace tlibc_detail
