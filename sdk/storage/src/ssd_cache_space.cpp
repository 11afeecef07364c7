// The SSD space behind a cached space, with its statistics, and deleting an SSD cache.
#include <syslog.h>

#include <string>

#include "flash_cache_lib.h"
#include "terv_flash_cache.h"
#include "terv_space.h"
#include "terv_space_upkeep.h"
#include "terv_vspace.h"
#include "tlibc_err.h"

namespace {

int BadParameters()
{
    TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER);
    syslog(LOG_ERR, "%s:%d bad parameters", TLIBC_SRC_FILE, __LINE__);
    return -1;
}

// The statistics of the cache on the space's flash-cache layer, released
// with the library's own function.
class CacheStat {
public:
    // Does nothing if Get never received a record. Otherwise the free function is looked up by
    // name in the flash-cache library, the same way as the one that made the record.
    ~CacheStat()
    {
        if (stat_ == nullptr) return;
        FLASH_CACHE_SYMBOL(statFree, StatFreeFn, "TERVFlashCacheStatFree");
        if (statFree) (*statFree)(&stat_);
    }
    // False (logged) when the layer, the library or the cache is missing.
    bool Get(const SSD_CACHE_INFO_REQ &req)
    {
        char layer[VSPACE_DEV_LEN] = "";
        if (TERVVSpaceLayerPathGet(VSPACE_LAYER_FCACHE, req.szReferencePath, req.szPath, layer, sizeof layer) != 0) {
            syslog(LOG_ERR, "%s:%d failed to get layer path of [%s] or [%s]" TLIBC_ERR_FMT, TLIBC_SRC_FILE, __LINE__,
                   req.szPath != nullptr ? req.szPath : "(null)",
                   req.szReferencePath != nullptr ? req.szReferencePath : "(null)", TLIBC_ERR_ARGS);
            return false;
        }
        FLASH_CACHE_SYMBOL(statGet, StatGetFn, "TERVFlashCacheStatGet");
        if (!statGet) return false;
        // Selects by device and points at the local buffer, so it is good for this call only.
        FLASHCACHE_SELECT select{FLASHCACHE_SELECT_DEVICE, 0, 0, layer, nullptr};
        // No cache (0) leaves no status to read either.
        if ((*statGet)(&select, &stat_) <= 0 || stat_ == nullptr || stat_->szSSDPath == nullptr) {
            syslog(LOG_ERR, "%s:%d failed to get status of flashcache [%s]" TLIBC_ERR_FMT, TLIBC_SRC_FILE, __LINE__,
                   layer, TLIBC_ERR_ARGS);
            return false;
        }
        return true;
    }
    // Call only after Get has returned true, which guarantees a record with a path. The text
    // belongs to the record and ends with this object.
    const char *SSDPath() const { return stat_->szSSDPath; }

private:
    FLASHCACHE_STAT *stat_ = nullptr;
};

}  // namespace

// Finds the SSD's path first, then lists the space under that path. The caller receives the list
// and has to free it.
int TERVSpaceSSDCacheInfoGet(const SSD_CACHE_INFO_REQ *pReq, SPACE_INFO **ppList)
{
    if (pReq == nullptr || ppList == nullptr ||
        (pReq->szReferencePath == nullptr && pReq->szPath == nullptr && pReq->szSSDPath == nullptr)) {
        return BadParameters();
    }
    CacheStat stat;
    std::string ssdPath;
    // The cached space takes precedence: szSSDPath is used only if neither of the other two paths
    // is given.
    if (pReq->szReferencePath != nullptr || pReq->szPath != nullptr) {
        if (!stat.Get(*pReq)) return -1;
        ssdPath = stat.SSDPath();
    } else {
        ssdPath = pReq->szSSDPath;
    }
    SPACE_FILTER filter{};
    // Borrows the string's buffer, so ssdPath must stay unchanged until the enumeration is over.
    filter.szPath = ssdPath.c_str();
    SPACE_INFO *list = nullptr;
    int found = TERVSpaceInfoEnum(&filter, &list);
    // Finding nothing is a failure too, not an empty result; *ppList is left as it was then.
    if (found < 1) {
        syslog(LOG_ERR, "%s:%d failed to get SSD space [%s] of flashcache, ret=%d", TLIBC_SRC_FILE, __LINE__,
               ssdPath.c_str(), found);
        TERVSpaceInfoListFree(list);
        return -1;
    }
    *ppList = list;
    return 0;
}

// An SSD cache is deleted like any other space, and the result is passed on unchanged.
int TERVSpaceSSDCacheDelete(const char *szSpacePath)
{
    return TERVSpaceDelete(szSpacePath);
}
