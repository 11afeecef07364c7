// How much memory still allows for SSD caches, and whether that is enough for a new one.
#include <syslog.h>

#include <cstdint>
#include <cstdlib>

#include "flash_cache_lib.h"
#include "terv_flash_cache.h"
#include "terv_mem_info.h"
#include "tlibc_err.h"
#include "tlibc_file_key_value.h"

namespace {

// The key of the settings as an unsigned number; a key that cannot be read,
// is missing or reads 0 gives the default.
uint64_t Setting(const char *szKey, uint64_t def)
{
    char value[64] = "";
    int got = TLIBCFileGetKeyValue(TLIBC_INFO_FILE, szKey, value, sizeof value, 0);
    if (got < 0) {
        syslog(LOG_ERR, "%s:%d Fail to get [%s] from [%s]", TLIBC_SRC_FILE, __LINE__, szKey, TLIBC_INFO_FILE);
        return def;
    }
    uint64_t n = got > 0 ? strtoull(value, nullptr, 10) : 0;
    return n != 0 ? n : def;
}

void NoRoom(uint64_t *pullSize, int *pEnough)
{
    *pullSize = 0;
    *pEnough = 0;
}

}  // namespace

int TERVSpaceSSDCacheSizeEvaluate(uint64_t *pullSize, int *pEnough)
{
    if (pullSize == nullptr || pEnough == nullptr) {
        TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER);
        return -1;
    }
    uint64_t factor = Setting("mem_for_cache_factor", 4);
    // A line out of place leaves its figure as it was: start from nothing.
    TERV_MEM_INFO mem{};
    if (TERVSystemMemInfoGet(&mem) != 0) {
        syslog(LOG_ERR, "%s:%d Fail to get system momory info", TLIBC_SRC_FILE, __LINE__);
        return -1;
    }
    uint64_t total = static_cast<uint64_t>(mem.memTotal) * 1024;

    FLASH_CACHE_SYMBOL(countByMem, CountByMemSizeFn, "TERVFlashCacheCountByMemSize");
    if (!countByMem) return -1;
    uint64_t maxCache = 0;
    if ((*countByMem)(total / factor, 4096, 0, 0, &maxCache) < 0) {
        syslog(LOG_ERR, "%s:%d TERVFlashCacheCountByMemSize fail", TLIBC_SRC_FILE, __LINE__);
        return -1;
    }
    FLASH_CACHE_SYMBOL(cacheSizeGet, CacheSizeGetFn, "TERVFlashCacheCacheSizeGet");
    if (!cacheSizeGet) return -1;
    uint64_t used = 0;
    if ((*cacheSizeGet)(nullptr, &used) < 0) {
        syslog(LOG_ERR, "%s:%d Fail to get total cache size", TLIBC_SRC_FILE, __LINE__);
        return -1;
    }
    // Caches configured beyond the budget leave no room (never a wrapped
    // difference).
    if (used >= maxCache) {
        NoRoom(pullSize, pEnough);
        return 0;
    }
    *pullSize = maxCache - used;
    uint64_t threshold = Setting("free_mem_threshold_factor", 10);
    uint64_t available = (static_cast<uint64_t>(mem.memFree) + mem.buffers + mem.cached) * 1024;
    if (available < total / threshold) {
        NoRoom(pullSize, pEnough);
        return 0;
    }
    if (*pullSize >= Setting("min_cache_size_gb", 10737418240ULL)) {
        *pEnough = 1;
    } else {
        NoRoom(pullSize, pEnough);
    }
    return 0;
}
