// The texts of a string list, for comparing in tests.
#pragma once

#include <string>
#include <vector>

#include "tlibc_szlist.h"

using Items = std::vector<std::string>;

inline Items ItemsOf(const TLIB_SZLIST *list)
{
    Items items;
    for (int i = 0; i < list->nItem; ++i) items.emplace_back(TLIBCSzListGet(list, i));
    return items;
}
