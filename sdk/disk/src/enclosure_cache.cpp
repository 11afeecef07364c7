// The cached enclosure list, rebuilt when the sysfs listings it came from have changed.
#include <syslog.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "terv_enclosure.h"
#include "tlibc_check.h"
#include "tlibc_raii.h"

namespace {

constexpr int kBlockStep = 1024;
constexpr int kBlockTries = 10;

// The packed copy of the last list built, and the sysfs listings it was
// built from.
struct Cache {
    tlibc::HeapPtr<char[]> block;
    size_t size = 0;
    std::vector<std::string> listings[3];
    std::atomic<bool> busy{false};
};
Cache gCache;

const char *const kListings[3] = {"/sys/class/enclosure/*", "/sys/block/*", "/sys/class/sas_device/*"};

// Clears the busy flag on every way out of a rebuild.
struct Busy {
    Busy() { gCache.busy = true; }
    ~Busy() { gCache.busy = false; }
    Busy(const Busy &) = delete;
    Busy &operator=(const Busy &) = delete;
};

// True when the listing differs from the stored one, which it then replaces.
// A listing that fails or is empty changes nothing.
bool ListingChanged(const char *pattern, std::vector<std::string> &stored)
{
    tlibc::Glob found(pattern, 0);
    if (found.count() == 0) return false;
    bool same = stored.size() == found.count();
    for (size_t i = 0; same && i < found.count(); ++i) {
        same = strncmp(stored[i].c_str(), found[i], strlen(found[i])) == 0;
    }
    if (same) return false;
    stored.assign(found.g.gl_pathv, found.g.gl_pathv + found.count());
    return true;
}

bool CacheUsable()
{
    bool usable = gCache.block != nullptr && reinterpret_cast<ENCLOSURE_LIST *>(gCache.block.get())->notReady == 0;
    // Every listing is taken, so that one change costs one rebuild.
    for (int i = 0; i < 3; ++i) {
        if (ListingChanged(kListings[i], gCache.listings[i])) usable = false;
    }
    return usable;
}

int Rebuild()
{
    Busy busy;
    ENCLOSURE_LIST *flat = nullptr;
    int size = TERVEnclosureSerializedListGet(&flat);
    if (size < 0) {
        syslog(LOG_ERR, "%s:%d failed to get serialized enclosure list", TLIBC_SRC_FILE, __LINE__);
        return -1;
    }
    tlibc::HeapPtr<char[]> block(reinterpret_cast<char *>(flat));
    if (TERVEnclosureListPack(flat) != 0) return -1;
    gCache.block = std::move(block);
    gCache.size = static_cast<size_t>(size);
    return 0;
}

}  // namespace

int TERVEnclosureSerializedListGet(ENCLOSURE_LIST **ppFlat)
{
    if (!TLIBC_ARG_CHECK(((void *)0) != ppFlat)) return -1;
    ENCLOSURE_LIST *list = nullptr;
    int complete = 0;
    if (TERVEnclosureEnumByValidLink(&list, &complete) != 0) {
        syslog(LOG_ERR, "%s:%d failed to enum enclosure lists", TLIBC_SRC_FILE, __LINE__);
        return -1;
    }
    int result = -1;
    for (int i = 1; i <= kBlockTries; ++i) {
        int size = i * kBlockStep;
        void *block = calloc(1, size);
        if (block == nullptr) {
            syslog(LOG_ERR, "%s:%d failed to create intra-process memory, %d", TLIBC_SRC_FILE, __LINE__, errno);
            TLIBC_ERR_SET(TLIBC_ERR_OUT_OF_MEMORY);
            break;
        }
        if (TERVEnclosureListSerialize(list, block, size) >= 0) {
            *ppFlat = static_cast<ENCLOSURE_LIST *>(block);
            result = size;
            break;
        }
        free(block);
        if (i == kBlockTries) {
            syslog(LOG_ERR, "%s:%d serialize too many times, exceed our default limit %d, %d", TLIBC_SRC_FILE,
                   __LINE__, kBlockTries, errno);
        }
    }
    TERVEnclosureListFree(list);
    return result;
}

int TERVEnclosureListCacheGet(ENCLOSURE_LIST **ppFlat)
{
    if (!TLIBC_ARG_CHECK(((void *)0) != ppFlat)) return -1;
    while (gCache.busy) usleep(1000);
    if (!CacheUsable() && Rebuild() != 0) {
        // Forget the listings, so that the next call tries again.
        for (auto &listing : gCache.listings) listing.clear();
        return -1;
    }
    auto *copy = static_cast<char *>(malloc(gCache.size));
    if (copy == nullptr) {
        syslog(LOG_ERR, "%s:%d failed to alloc output buffer", TLIBC_SRC_FILE, __LINE__);
        TLIBC_ERR_SET(TLIBC_ERR_OUT_OF_MEMORY);
        return -1;
    }
    memcpy(copy, gCache.block.get(), gCache.size);
    auto *flat = reinterpret_cast<ENCLOSURE_LIST *>(copy);
    TERVEnclosureListUnpack(flat);
    *ppFlat = flat;
    return 0;
}
