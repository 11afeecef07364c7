// Where the parts of one enclosure lie in a flat list: the node, its info
// right behind it, then the disk-id, cache-id and port tables and the id,
// each at the next offset its type's alignment allows.
#pragma once

#include <cstddef>
#include <cstdint>

#include "terv_enclosure.h"

namespace terv_disk::enc {

constexpr size_t AlignUp(size_t offset, size_t alignment)
{
    return (offset + alignment - 1) / alignment * alignment;
}

// Bytes from a node to its info.
inline constexpr size_t kNodeSize = AlignUp(sizeof(ENCLOSURE_LIST), alignof(ENCLOSURE_INFO));

// Offsets from the info; a table that is absent takes no room.
struct FlatLayout {
    size_t diskIds, cacheIds, ports, id, end;  // end: where the next node starts
};

inline FlatLayout FlatLayoutOf(size_t diskCount, size_t cacheCount, size_t portCount)
{
    FlatLayout l{};
    l.diskIds = AlignUp(sizeof(ENCLOSURE_INFO), alignof(int));
    l.cacheIds = l.diskIds + diskCount * sizeof(int);
    l.ports = AlignUp(l.cacheIds + cacheCount * sizeof(int), alignof(ENCLOSURE_PORT));
    l.id = AlignUp(l.ports + portCount * sizeof(ENCLOSURE_PORT), alignof(int));
    l.end = AlignUp(l.id + sizeof(int), alignof(ENCLOSURE_LIST));
    return l;
}

// Writes at `at` one enclosure of an unpacked flat list: a node (next null)
// and, when info is given, a copy of it with its present tables and the id.
// The room needed is kNodeSize plus the end of the info's layout. Returns the
// bytes written.
size_t FlatPut(char *at, const ENCLOSURE_INFO *info, int notReady, int id);
FlatLayout FlatLayoutOfInfo(const ENCLOSURE_INFO *info);

// Pointer slots of a packed list hold distances instead of addresses.
template <typename T>
uintptr_t SlotGet(T *const &slot)
{
    uintptr_t v;
    static_assert(sizeof v == sizeof slot);
    __builtin_memcpy(&v, &slot, sizeof v);
    return v;
}

template <typename T>
void SlotSet(T *&slot, uintptr_t v)
{
    __builtin_memcpy(&slot, &v, sizeof v);
}

}  // namespace terv_disk::enc
