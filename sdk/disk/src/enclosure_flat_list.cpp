// The flat form of enclosure lists: laid out in one block, checked, packed to offsets and back.
#include <syslog.h>

#include <cinttypes>
#include <cstdlib>
#include <cstring>

#include "enclosure_flat.h"
#include "terv_enclosure.h"
#include "tlibc_check.h"

using terv_disk::enc::FlatLayout;
using terv_disk::enc::FlatLayoutOf;
using terv_disk::enc::kNodeSize;
using terv_disk::enc::SlotGet;
using terv_disk::enc::SlotSet;

namespace {

// Turns a linked enclosure list into one contiguous block and back into usable form after a copy.
// Serialize writes each node, its info and its tables one after another with real pointers. Pack
// replaces those pointers by distances, so the block can be copied to another address, and Unpack
// turns them into pointers there. The check compares every pointer with the computed layout, and
// Pack and the free functions refuse a list that fails it. Serialize, the check and the id lookup
// all take their offsets from the same layout function, so they must keep agreeing on it.
size_t Present(const void *table, int count)
{
    return table != nullptr && count > 0 ? static_cast<size_t>(count) : 0;
}

FlatLayout LayoutOf(const ENCLOSURE_INFO *info)
{
    return terv_disk::enc::FlatLayoutOfInfo(info);
}

// A table pointer lies in place when it is null or points at its offset.
bool InPlace(const void *table, const ENCLOSURE_INFO *info, size_t offset)
{
    // An absent table takes no room in the layout, so null fits at any offset.
    return table == nullptr || table == reinterpret_cast<const char *>(info) + offset;
}

// Stores the distance from base in the slot: base 1000 and target 1040 give 40. 0 can stand for
// null because every part lies behind its base, so no real distance is 0.
template <typename T>
void ToOffset(T *&slot, const void *base)
{
    uintptr_t v = slot == nullptr ? 0 : static_cast<uintptr_t>(reinterpret_cast<char *>(slot) - static_cast<const char *>(base));
    SlotSet(slot, v);
}

template <typename T>
void ToPointer(T *&slot, void *base)
{
    uintptr_t v = SlotGet(slot);
    slot = v == 0 ? nullptr : reinterpret_cast<T *>(static_cast<char *>(base) + v);
}

}  // namespace

FlatLayout terv_disk::enc::FlatLayoutOfInfo(const ENCLOSURE_INFO *info)
{
    return FlatLayoutOf(Present(info->diskIds, info->diskCount), Present(info->cacheIds, info->cacheCount),
                        Present(info->ports, info->portCount));
}

size_t terv_disk::enc::FlatPut(char *at, const ENCLOSURE_INFO *info, int notReady, int id)
{
    auto *node = reinterpret_cast<ENCLOSURE_LIST *>(at);
    node->info = nullptr;
    node->next = nullptr;
    node->notReady = notReady;
    // A node without info takes just its own size, with no tables and no id behind it.
    if (info == nullptr) return kNodeSize;
    const FlatLayout l = LayoutOf(info);
    char *base = at + kNodeSize;
    auto *copy = reinterpret_cast<ENCLOSURE_INFO *>(base);
    node->info = copy;
    memcpy(copy, info, sizeof *info);
    // The memcpy brought the source's pointers along. They are cleared because only the embedded
    // expander is carried over, and because an absent table must be null here, not point into the
    // source.
    copy->expander.next = nullptr;
    copy->diskIds = nullptr;
    copy->cacheIds = nullptr;
    copy->ports = nullptr;
    if (size_t n = Present(info->diskIds, info->diskCount)) {
        copy->diskIds = reinterpret_cast<int *>(base + l.diskIds);
        memcpy(copy->diskIds, info->diskIds, n * sizeof(int));
    }
    if (size_t n = Present(info->cacheIds, info->cacheCount)) {
        copy->cacheIds = reinterpret_cast<int *>(base + l.cacheIds);
        memcpy(copy->cacheIds, info->cacheIds, n * sizeof(int));
    }
    if (size_t n = Present(info->ports, info->portCount)) {
        copy->ports = reinterpret_cast<ENCLOSURE_PORT *>(base + l.ports);
        memcpy(copy->ports, info->ports, n * sizeof(ENCLOSURE_PORT));
    }
    // The id has no field in the info. It is found only through the layout, as
    // TERVEnclosureSnapshotIdGet does.
    memcpy(base + l.id, &id, sizeof id);
    return kNodeSize + l.end;
}

int TERVEnclosureListSerialize(const ENCLOSURE_LIST *pList, void *pBuf, int cbBuf)
{
    if (!TLIBC_ARG_CHECK(((void *)0) != pList) || !TLIBC_ARG_CHECK(((void *)0) != pBuf) ||
        !TLIBC_ARG_CHECK(0 < cbBuf)) {
        return -1;
    }
    auto *buf = static_cast<char *>(pBuf);
    const size_t size = static_cast<size_t>(cbBuf);
    memset(buf, 0, size);
    if (size <= kNodeSize) {
        TLIBC_ERR_SET(TLIBC_ERR_BUFFER_TOO_SMALL);
        return -1;
    }
    size_t off = 0;
    ENCLOSURE_LIST *prev = nullptr;
    for (const ENCLOSURE_LIST *node = pList; node != nullptr; node = node->next) {
        const ENCLOSURE_INFO *info = node->info;
        if (!TLIBC_ARG_CHECK(((void *)0) != info)) return -1;
        // Each node is measured before it is written, so off never passes size and the subtraction
        // below cannot wrap.
        const FlatLayout l = LayoutOf(info);
        // A cut table or a missing id would leave a list that no reader can walk.
        if (size - off < kNodeSize + l.end) {
            TLIBC_ERR_SET(TLIBC_ERR_BUFFER_TOO_SMALL);
            return -1;
        }
        int id = 0;
        if (TERVEnclosureIdGet(info, &id) != 0) {
            syslog(LOG_ERR, "%s:%d Failed to get enclosure id, it may not be assigned yet %llx", TLIBC_SRC_FILE,
                   __LINE__, static_cast<unsigned long long>(info->sasAddress));
            // An enclosure without an id is still listed, with 0 in its place.
            id = 0;
        }
        auto *copy = reinterpret_cast<ENCLOSURE_LIST *>(buf + off);
        off += terv_disk::enc::FlatPut(buf + off, info, node->notReady, id);
        // FlatPut leaves next null, so the link is made once the following node exists and the
        // last node ends the list.
        if (prev != nullptr) prev->next = copy;
        prev = copy;
    }
    // This is the number of bytes used, which may be less than cbBuf.
    return static_cast<int>(off);
}

// Returns 0 when the info is null or a table is not at its offset. A real size is never 0, since
// it covers at least the info itself.
int TERVEnclosureFlatInfoSize(const ENCLOSURE_INFO *pInfo)
{
    if (pInfo == nullptr) return 0;
    const FlatLayout l = LayoutOf(pInfo);
    if (!InPlace(pInfo->diskIds, pInfo, l.diskIds) || !InPlace(pInfo->cacheIds, pInfo, l.cacheIds) ||
        !InPlace(pInfo->ports, pInfo, l.ports)) {
        return 0;
    }
    return static_cast<int>(l.end);
}

int TERVEnclosureFlatListCheck(const ENCLOSURE_LIST *pFlat)
{
    if (pFlat == nullptr) return 0;
    for (const ENCLOSURE_LIST *node = pFlat;;) {
        const char *end = reinterpret_cast<const char *>(node) + kNodeSize;
        if (node->info != nullptr) {
            if (reinterpret_cast<const char *>(node->info) != end) return 0;
            int size = TERVEnclosureFlatInfoSize(node->info);
            if (size == 0) return 0;
            end += size;
        }
        if (node->next == nullptr) return 1;
        // The next node must start exactly where this enclosure ends. That also keeps the walk
        // moving forward, so a list that loops back fails here.
        if (reinterpret_cast<const char *>(node->next) != end) return 0;
        node = node->next;
    }
}

int TERVEnclosureListPack(ENCLOSURE_LIST *pFlat)
{
    if (!TLIBC_ARG_CHECK(((void *)0) != pFlat)) return -1;
    // A list that is already packed fails as well when its first node has info: that slot then
    // holds a distance, not the address behind the node.
    if (TERVEnclosureFlatListCheck(pFlat) != 1) {
        TLIBC_ERR_SET(TLIBC_ERR_BAD_FORMAT);
        return -1;
    }
    for (ENCLOSURE_LIST *node = pFlat; node != nullptr;) {
        // Taken before the slots change: afterwards node->next is a distance and cannot be
        // followed.
        ENCLOSURE_LIST *next = node->next;
        if (ENCLOSURE_INFO *info = node->info) {
            ToOffset(info->diskIds, info);
            ToOffset(info->cacheIds, info);
            ToOffset(info->ports, info);
        }
        ToOffset(node->info, node);
        ToOffset(node->next, node);
        node = next;
    }
    return 0;
}

// Must run once on a packed list. Nothing here tells distances from pointers, so a second run
// would add the bases again.
int TERVEnclosureListUnpack(ENCLOSURE_LIST *pFlat)
{
    if (!TLIBC_ARG_CHECK(((void *)0) != pFlat)) return -1;
    for (ENCLOSURE_LIST *node = pFlat; node != nullptr; node = node->next) {
        // The info slot comes first, because the tables are reached through it.
        ToPointer(node->info, node);
        if (ENCLOSURE_INFO *info = node->info) {
            ToPointer(info->diskIds, info);
            ToPointer(info->cacheIds, info);
            ToPointer(info->ports, info);
        }
        // The loop step follows node->next, so it has to be a pointer by then.
        ToPointer(node->next, node);
    }
    return 0;
}

int TERVEnclosureFlatListFree(ENCLOSURE_LIST *pFlat)
{
    if (!TLIBC_ARG_CHECK(((void *)0) != pFlat)) return -1;
    if (TERVEnclosureFlatListCheck(pFlat) != 1) {
        TLIBC_ERR_SET(TLIBC_ERR_BAD_FORMAT);
        return -1;
    }
    // All nodes, infos and tables share one block, so this single free releases them all.
    free(pFlat);
    return 0;
}

int TERVEnclosureCacheListFree(ENCLOSURE_LIST *pFlat)
{
    return TERVEnclosureFlatListFree(pFlat);
}

int TERVEnclosureSnapshotListFree(ENCLOSURE_LIST *pFlat)
{
    return TERVEnclosureFlatListFree(pFlat);
}

int TERVEnclosureSnapshotIdGet(const ENCLOSURE_INFO *pInfo, int *pId)
{
    if (!TLIBC_ARG_CHECK(((void *)0) != pId)) return -1;
    // A null info also has size 0 and is refused here.
    if (TERVEnclosureFlatInfoSize(pInfo) == 0) {
        TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER);
        return -1;
    }
    memcpy(pId, reinterpret_cast<const char *>(pInfo) + LayoutOf(pInfo).id, sizeof *pId);
    return 0;
}
