// The flash cache layer's row of the layer table: caches made and loaded over the flash-cache library.
#include <syslog.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "flash_cache_lib.h"
#include "terv_disk_info.h"
#include "terv_disk_path.h"
#include "terv_disk_port.h"
#include "terv_flash_cache.h"
#include "terv_raid.h"
#include "terv_space.h"
#include "terv_space_upkeep.h"
#include "terv_space_block.h"
#include "terv_vspace.h"
#include "tlibc_conf.h"
#include "tlibc_err.h"
#include "tlibc_file_key_value.h"
#include "tlibc_raii.h"
#include "tlibc_szlist.h"

namespace {

// Takes the caller's line so that the log points at the guard that failed. The -1 can be returned
// directly; callers with another failure value drop it. The error code is not set here.
int BadParameters(int line)
{
    syslog(LOG_ERR, "%s:%d bad parameters", TLIBC_SRC_FILE, line);
    return -1;
}

// Passing null to a %s conversion is undefined, so optional words go through here before they are
// logged.
const char *Text(const char *s)
{
    return s != nullptr ? s : "(null)";
}

// Replaces a text word of a library record; the record frees its words.
void SetWord(char **ppWord, const char *szValue)
{
    // The old word is gone before the copy is made, so szValue must not point into it. If strdup
    // fails the word is left null.
    free(*ppWord);
    *ppWord = strdup(szValue);
}

// szOutDev must have room for VSPACE_DEV_LEN bytes; a longer name is cut to fit.
void CopyOut(char *szOutDev, const char *szDevice)
{
    snprintf(szOutDev, VSPACE_DEV_LEN, "%s", szDevice);
}

// KB of the device; 0 (logged) when it cannot be had.
uint64_t DeviceKB(const char *szDevice)
{
    uint64_t bytes = 0;
    if (szDevice == nullptr || TERVSpaceDeviceSizeGet(szDevice, &bytes) != 0) {
        syslog(LOG_ERR, "%s:%d Failed to get size of [%s] " TLIBC_ERR_FMT, TLIBC_SRC_FILE, __LINE__, Text(szDevice),
               TLIBC_ERR_ARGS);
        return 0;
    }
    // Rounds down to whole KB, so the result never exceeds the device.
    return bytes / 1024;
}

// The largest cache in KB over the SSD device in front of the cached one:
// neither device, the model's "max_cache_gb" nor the memory may be exceeded.
uint64_t CacheSizeKB(const char *szSSDDev, const char *szCachedDev)
{
    // A device whose size cannot be had counts as 0, and 0 survives each later minimum. The
    // callers take 0 as failure.
    uint64_t size = std::min(DeviceKB(szSSDDev), DeviceKB(szCachedDev));
    char value[32] = "";
    if (TLIBCFileGetKeyValue(TLIBC_INFO_DEFAULTS_FILE, "max_cache_gb", value, sizeof value, 0) > 0) {
        // The setting is in GB and the size in KB, hence 1048576: a value of "2" caps the cache at
        // 2097152 KB. Text that does not start with a number reads as 0 and so forbids the cache,
        // while a missing key sets no cap.
        size = std::min<uint64_t>(size, strtoull(value, nullptr, 10) * 1048576);
    }
    uint64_t memory = 0;
    int enough = 0;
    // A failed evaluation is only logged, and the size found so far stands. A successful one that
    // reports too little memory gives 0, which stops the caller.
    if (TERVSpaceSSDCacheSizeEvaluate(&memory, &enough) != 0) {
        syslog(LOG_ERR, "%s:%d Fail to evaluate cache size", TLIBC_SRC_FILE, __LINE__);
    } else if (enough == 0) {
        return 0;
    } else {
        // The memory limit comes in bytes and is brought to KB before the comparison.
        size = std::min(size, memory / 1024);
    }
    return size;
}

// Packs both devices, the size in KB and the record's params into one request for the library.
// szOut receives the name of the new cache device and must hold VSPACE_DEV_LEN bytes. A library
// function that cannot be had gives -1, as in the other wrappers here that return int.
int CreateCache(const char *szSSDDev, const char *szDevice, uint64_t ullSizeKB, const FLASHCACHE_CONF *pConf,
                char *szOut)
{
    FLASH_CACHE_SYMBOL(create, CreateFn, "TERVFlashCacheCreate");
    if (!create) return -1;
    FLASHCACHE_CREATE_REQ req{szSSDDev, szDevice, 0, ullSizeKB, {}};
    memcpy(req.params, pConf->params, sizeof req.params);
    if ((*create)(&req, szOut, VSPACE_DEV_LEN) < 0) {
        syslog(LOG_ERR, "%s:%d Fail to create SSD cache of [%s]", TLIBC_SRC_FILE, __LINE__, Text(szDevice));
        return -1;
    }
    return 0;
}

// Stores the record through the library. Changes made to a record in memory, such as by SetWord or
// DiskListSet, last only once this has succeeded, so callers finish their edits first.
int ConfigSet(FLASHCACHE_CONF *pConf)
{
    FLASH_CACHE_SYMBOL(configSet, ConfigSetFn, "TERVFlashCacheConfigSet");
    if (!configSet) return -1;
    if ((*configSet)(pConf) < 0) {
        syslog(LOG_ERR, "%s:%d Fail to set cache config of [%s]", TLIBC_SRC_FILE, __LINE__,
               Text(pConf->szCachedDevPath));
        return -1;
    }
    return 0;
}

// Logs nothing when the library call fails, as the callers know which key they asked for and log
// it themselves.
int ConfigDelete(const FLASHCACHE_SELECT &select)
{
    FLASH_CACHE_SYMBOL(configDelete, ConfigDeleteFn, "TERVFlashCacheConfigDelete");
    return configDelete ? (*configDelete)(&select) : -1;
}

// The caller owns the returned list and gives it back through ConfigFree. Rows found in it by
// ConfigOfReference are part of the list and are not freed on their own.
FLASHCACHE_CONF *ConfigGet()
{
    FLASH_CACHE_SYMBOL(configGet, ConfigGetFn, "TERVFlashCacheConfigGet");
    FLASHCACHE_CONF *conf = nullptr;
    if (!configGet || (*configGet)(0, &conf) < 0) {
        syslog(LOG_ERR, "%s:%d Failed to get cache config", TLIBC_SRC_FILE, __LINE__);
        return nullptr;
    }
    return conf;
}

// Accepts null, so it can serve as the deleter of an Owner. The record must go back to the library
// that made it rather than to free().
void ConfigFree(FLASHCACHE_CONF *pConf)
{
    if (pConf == nullptr) return;
    FLASH_CACHE_SYMBOL(configFree, ConfigFreeFn, "TERVFlashCacheConfigFree");
    if (configFree) (*configFree)(pConf);
}

// The row of the space's reference path in the configuration, or null.
FLASHCACHE_CONF *ConfigOfReference(FLASHCACHE_CONF *pConf, const char *szReferencePath)
{
    FLASH_CACHE_SYMBOL(confSearch, ConfSearchFn, "TERVFlashCacheConfSearch");
    if (!confSearch) return nullptr;
    FLASHCACHE_SELECT select{FLASHCACHE_SELECT_REFERENCE, 0, 0, nullptr, szReferencePath};
    FLASHCACHE_CONF *match = nullptr;
    // Only a result of exactly 1 is a match; errors and no match both become null. The row lives
    // as long as pConf does.
    return (*confSearch)(&select, pConf, &match) == 1 ? match : nullptr;
}

// The statistics of a cache device, released with the library's function.
struct Stat {
    FLASHCACHE_STAT *p = nullptr;
    // Above 0 means the cache was found, 0 that there is none, and below 0 that the query failed.
    // It stays -1 when the library function cannot be had.
    int result = -1;

    // Runs the query at once, so callers check result first, and p as well before reading the
    // record.
    explicit Stat(const char *szDevice)
    {
        FLASH_CACHE_SYMBOL(statGet, StatGetFn, "TERVFlashCacheStatGet");
        if (!statGet) return;
        FLASHCACHE_SELECT select{FLASHCACHE_SELECT_DEVICE, 0, 0, szDevice, nullptr};
        result = (*statGet)(&select, &p);
    }
    ~Stat()
    {
        // Nothing was handed out when the query failed or found no record, so there is nothing to
        // give back.
        if (p == nullptr) return;
        FLASH_CACHE_SYMBOL(statFree, StatFreeFn, "TERVFlashCacheStatFree");
        if (statFree) (*statFree)(&p);
    }
    // Two copies would release the same record twice.
    Stat(const Stat &) = delete;
    Stat &operator=(const Stat &) = delete;
};

using SpaceList = tlibc::Slot<SPACE_INFO, TERVSpaceInfoListFree>;

using Raid = tlibc::Slot<RAID_INFO, TERVRaidInfoFree>;

// The SSD-cache space whose UUID is the configuration's (0x8100 when none).
SPACE_INFO *SSDSpaceOfUUID(SPACE_INFO *pList, const char *szUUID)
{
    // The UUID string of each space is heap memory that is freed at the end of its round. A space
    // without a UUID, or a null szUUID, matches nothing. The result points into pList and must not
    // outlive it.
    for (SPACE_INFO *s = pList; s != nullptr; s = s->pNext) {
        tlibc::HeapPtr<char> uuid(TERVSpaceUUIDGet(s));
        if (uuid != nullptr && szUUID != nullptr && strcmp(uuid.get(), szUUID) == 0) return s;
    }
    return nullptr;
}

// "CNR-IDX" of each member of the array, "," joined into the record's word.
bool DiskListSet(const RAID_INFO *pRaid, FLASHCACHE_CONF *pConf)
{
    tlibc::SzList items(TLIBCSzListAlloc(512));
    if (items.p == nullptr) {
        syslog(LOG_ERR, "%s:%d Fail to allocate list", TLIBC_SRC_FILE, __LINE__);
        return false;
    }
    // Each member goes from partition path to disk path to location. The first one that cannot be
    // resolved ends the whole call, so a partial list is never stored.
    for (const RAID_DISK_LIST *m = pRaid->pDiskList; m != nullptr; m = m->pNext) {
        char disk[128];
        DISK_PATH_INFO info{};
        int cnr = 0;
        int idx = 0;
        // A member may be a partition, while the location belongs to the whole disk, so the
        // partition number goes first.
        if (TERVDiskPartitionNumRemove(m->szPath, disk, sizeof disk) != 0) {
            syslog(LOG_ERR, "%s:%d Fail to remove partition number of [%s]. " TLIBC_ERR_FMT, TLIBC_SRC_FILE, __LINE__,
                   m->szPath, TLIBC_ERR_ARGS);
            return false;
        }
        if (TERVDiskPathParse(disk, &info) != 0) {
            syslog(LOG_ERR, "%s:%d Failed to get disk info. " TLIBC_ERR_FMT, TLIBC_SRC_FILE, __LINE__,
                   TLIBC_ERR_ARGS);
            return false;
        }
        if (TERVDiskGetCnrIdxShift(&info, disk, &cnr, &idx) != 0) {
            syslog(LOG_ERR, "%s:%d Failed to get the disk location. " TLIBC_ERR_FMT, TLIBC_SRC_FILE, __LINE__,
                   TLIBC_ERR_ARGS);
            return false;
        }
        // Container 0 and index 3 give "0-3"; with a second member at index 4 the joined word is
        // "0-3,0-4".
        std::string item = std::to_string(static_cast<unsigned>(cnr)) + "-" + std::to_string(static_cast<unsigned>(idx));
        if (TLIBCSzListPush(&items.p, item.c_str()) < 0) return false;
    }
    int cb = 4096;
    tlibc::HeapPtr<char> joined(static_cast<char *>(calloc(1, cb)));
    if (joined == nullptr) {
        syslog(LOG_ERR, "%s:%d Fail to allocate memory", TLIBC_SRC_FILE, __LINE__);
        return false;
    }
    // The join gets the address of the pointer and may change it, so the owner lets go first and
    // then takes whatever comes back, even on failure. Otherwise a moved buffer would be freed
    // twice or lost.
    char *buf = joined.release();
    int n = TLIBCSzListJoin(items.p, ",", &buf, &cb);
    joined.reset(buf);
    if (n < 0) {
        syslog(LOG_ERR, "%s:%d Fail to join new disk list. " TLIBC_ERR_FMT, TLIBC_SRC_FILE, __LINE__,
               TLIBC_ERR_ARGS);
        return false;
    }
    // The old word is replaced only here, after every member was resolved and joined, so a failure
    // leaves the record as it was.
    SetWord(&pConf->szDiskList, joined.get());
    return true;
}

// Writes the new RAID UUID into the reference path of the SSD space's
// super block, which is how that block names the space it caches.
void SSDBlockRaidUUIDSet(const SPACE_INFO *pSpace, const char *szNewRaidUUID)
{
    // The request's fields are not const, hence the casts. The space's reference path and device
    // path identify the SSD space in front of it.
    SSD_CACHE_INFO_REQ req{const_cast<char *>(pSpace->szReferencePath), const_cast<char *>(pSpace->szPath),
                           nullptr};
    SpaceList ssd;
    // Failures here and below are logged but not returned, so FlashCache_Change goes on to update
    // the configuration either way.
    if (TERVSpaceSSDCacheInfoGet(&req, &ssd.p) != 0) {
        syslog(LOG_ERR, "%s:%d failed to get SSD Space by space path [%s]", TLIBC_SRC_FILE, __LINE__, pSpace->szPath);
        return;
    }
    tlibc::Owner<TERV_BLOCK, TERVSpaceBlockFree> block(TERVSpaceBlockAlloc());
    if (block == nullptr) {
        syslog(LOG_ERR, "%s:%d failed to alloc SSD tervblock for space path [%s]", TLIBC_SRC_FILE, __LINE__,
               pSpace->szPath);
        return;
    }
    // The block is read before it is written, so that only the reference path changes and the
    // other fields go back as they were.
    if (TERVSpaceBlockGet(ssd.p, block.get()) != 1) {
        syslog(LOG_ERR, "%s:%d failed to get SSD tervblock of SSD space path [%s]", TLIBC_SRC_FILE, __LINE__,
               ssd.p->szPath);
        return;
    }
    snprintf(block->szReferencePath, sizeof block->szReferencePath, "%s", szNewRaidUUID);
    if (TERVSpaceBlockSet(ssd.p, block.get()) != 0) {
        syslog(LOG_ERR, "%s:%d failed to set SSD tervblock of SSD space path [%s]", TLIBC_SRC_FILE, __LINE__,
               ssd.p->szPath);
    }
}

}  // namespace

// The list is handed out as an opaque pointer, null on failure. The caller passes it to
// FlashCache_ConfSearch and releases it with FlashCache_ConfFree.
void *FlashCache_ConfGet(const VSPACE_LAYER_IMPL_ROW *)
{
    return ConfigGet();
}

void FlashCache_ConfFree(const VSPACE_LAYER_IMPL_ROW *, void *pConfList)
{
    ConfigFree(static_cast<FLASHCACHE_CONF *>(pConfList));
}

// Returns 1 and sets *ppConf on a match. Otherwise it returns 0 and leaves *ppConf alone, for bad
// parameters as well as for no match. The row belongs to pConfList and is valid only while that
// list is.
int FlashCache_ConfSearch(const VSPACE_LAYER_IMPL_ROW *, const VSPACE_CONF_SEARCH_REQ *pReq, void **ppConf)
{
    if (pReq == nullptr || pReq->pSpace == nullptr || ppConf == nullptr) {
        BadParameters(__LINE__);
        return 0;
    }
    // No configuration at all is an ordinary case, so it is not logged as a bad parameter.
    if (pReq->pConfList == nullptr) return 0;
    FLASHCACHE_CONF *match = ConfigOfReference(static_cast<FLASHCACHE_CONF *>(pReq->pConfList),
                                               pReq->pSpace->szReferencePath);
    if (match == nullptr) return 0;
    *ppConf = match;
    return 1;
}

int FlashCache_IsSupported(const VSPACE_LAYER_IMPL_ROW *)
{
    return TLIBCConfDefaultKeyIsYes("support_ssd_cache") ? 1 : 0;
}

// The checks run from general to specific: the space type first, then the create bit, then the
// action. A set create bit answers yes before the configuration is looked at.
int FlashCache_CanDo(const VSPACE_LAYER_IMPL_ROW *, const VSPACE_CANDO_REQ *pReq)
{
    if (pReq == nullptr) {
        BadParameters(__LINE__);
        return 0;
    }
    // Only volumes and iSCSI spaces can carry a cache; other types are refused even when being
    // created.
    if (pReq->spaceType != SPACE_TYPE_VOLUME && pReq->spaceType != SPACE_TYPE_ISCSI) return 0;
    if ((pReq->isCreate & 1) != 0) return 1;
    switch (pReq->action) {
    case VSPACE_ACTION_CREATE:
    case VSPACE_ACTION_LOAD:
    case 4:
        // These actions work from a stored configuration, so a space that has none is refused. The
        // remaining actions are allowed without one.
        return pReq->pConf != nullptr ? 1 : 0;
    default:
        return 1;
    }
}

// Sets *pAlive to 1 only when the library knows the cache. In the other cases it returns -1 and
// leaves *pAlive untouched, so the caller must not read it then.
int FlashCache_StatusGet(const VSPACE_LAYER_IMPL_ROW *, const VSPACE_STATUS_REQ *pReq, int *pAlive)
{
    if (pReq == nullptr || pReq->pSpace == nullptr || pAlive == nullptr) return BadParameters(__LINE__);
    // The cache is the top layer: the space's layer device.
    const char *device = pReq->pSpace->szLayerDevPath;
    Stat stat(device);
    if (stat.result > 0) {
        *pAlive = 1;
        return 0;
    }
    // No cache and a failed query differ only in the log; both return -1.
    if (stat.result == 0) {
        syslog(LOG_ERR, "%s:%d no flashcache found for space [%s]", TLIBC_SRC_FILE, __LINE__, pReq->pSpace->szPath);
    } else {
        syslog(LOG_ERR, "%s:%d failed to get statistic of flashcache %s", TLIBC_SRC_FILE, __LINE__, device);
    }
    return -1;
}

int FlashCache_Init(const VSPACE_LAYER_IMPL_ROW *, int)
{
    return 0;
}

int FlashCache_Extra(const VSPACE_LAYER_IMPL_ROW *)
{
    return 1;
}

// Takes down the cache device only. The configuration row and the SSD space stay, which is what
// FlashCache_Load needs to bring the cache up again; FlashCache_Delete removes them too.
int FlashCache_Unload(const VSPACE_LAYER_IMPL_ROW *, const VSPACE_UNLOAD_REQ *pReq)
{
    if (pReq == nullptr || pReq->szLayerDev == nullptr) return BadParameters(__LINE__);
    FLASH_CACHE_SYMBOL(unload, UnloadFn, "TERVFlashCacheUnload");
    if (!unload) return -1;
    if ((*unload)(pReq->szLayerDev) < 0) {
        syslog(LOG_ERR, "%s:%d failed to unload flashcache %s " TLIBC_ERR_FMT, TLIBC_SRC_FILE, __LINE__,
               pReq->szLayerDev, TLIBC_ERR_ARGS);
        return -1;
    }
    return 0;
}

// Sizes the cache, creates it over szDevice, then stores the configuration. szOutDev is filled
// only when both the creation and the store have succeeded.
int FlashCache_Create(const VSPACE_LAYER_IMPL_ROW *, const VSPACE_LOAD_REQ *pReq, char *szOutDev)
{
    if (pReq == nullptr || pReq->pSpace == nullptr || pReq->szDevice == nullptr || szOutDev == nullptr) {
        TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER);
        return -1;
    }
    auto *conf = static_cast<FLASHCACHE_CONF *>(pReq->pConf);
    // A space without a cache configuration is a success with no layer added: 0 is returned and
    // szOutDev keeps what the caller put there.
    if (conf == nullptr) {
        syslog(LOG_DEBUG, "%s:%d No configuration specified [%s]", TLIBC_SRC_FILE, __LINE__, "FlashCache_Create");
        return 0;
    }
    uint64_t size = CacheSizeKB(conf->szSSDDevPath, conf->szCachedDevPath);
    // 0 stands for an unreadable device size, a model cap of 0 or too little memory; CacheSizeKB
    // does not say which.
    if (size == 0) {
        syslog(LOG_ERR, "%s:%d Failed to get max cache size", TLIBC_SRC_FILE, __LINE__);
        return -1;
    }
    char out[VSPACE_DEV_LEN] = "";
    if (CreateCache(conf->szSSDDevPath, pReq->szDevice, size, conf, out) != 0) return -1;
    if (ConfigSet(conf) != 0) return -1;
    CopyOut(szOutDev, out);
    return 0;
}

// Finds the SSD space by UUID, refreshes the record from its RAID, stores it, and only then brings
// the cache up. pConf is changed in place, so the caller's record carries the new disk list and
// crash state afterwards.
int FlashCache_Load(const VSPACE_LAYER_IMPL_ROW *, const VSPACE_LOAD_REQ *pReq, char *szOutDev)
{
    if (pReq == nullptr || pReq->szDevice == nullptr || pReq->pConf == nullptr || szOutDev == nullptr) {
        TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER);
        return BadParameters(__LINE__);
    }
    auto *conf = static_cast<FLASHCACHE_CONF *>(pReq->pConf);
    SpaceList ssds;
    // Zero spaces is a failure as well as an error, since a configured cache cannot come up
    // without its SSD space.
    if (TERVSpaceInfoEnumByType(SPACE_TYPE_SSD_CACHE, &ssds.p) <= 0) {
        syslog(LOG_ERR, "%s:%d No SSD Cache found, " TLIBC_ERR_FMT, TLIBC_SRC_FILE, __LINE__, TLIBC_ERR_ARGS);
        TLIBC_ERR_SET(TLIBC_ERR_SYSTEM_FAILED);
        return -1;
    }
    // The UUID is the key here, so the space is found even if its device path differs from the one
    // in the record. The result points into ssds, which has to stay alive until the end.
    SPACE_INFO *ssd = SSDSpaceOfUUID(ssds.p, conf->szSSDUUID);
    if (ssd == nullptr) {
        syslog(LOG_ERR, "%s:%d No SSD Cache space found, UUID: %s" TLIBC_ERR_FMT, TLIBC_SRC_FILE, __LINE__,
               Text(conf->szSSDUUID), TLIBC_ERR_ARGS);
        TLIBC_ERR_SET(TLIBC_ERR_SYSTEM_FAILED);
        return -1;
    }
    Raid raid;
    int found = TERVRaidInfoGet(ssd->szPath, &raid.p);
    if (found < 0) {
        syslog(LOG_ERR, "%s:%d Fail to find RAID info of [%s]. " TLIBC_ERR_FMT, TLIBC_SRC_FILE, __LINE__,
               ssd->szPath, TLIBC_ERR_ARGS);
        return -1;
    }
    // 0 means that the query worked but found no array. It gets its own message, without the error
    // code.
    if (found == 0 || raid.p == nullptr) {
        syslog(LOG_ERR, "%s:%d RAID info of [%s] not found", TLIBC_SRC_FILE, __LINE__, ssd->szPath);
        return -1;
    }
    bool crashed = raid.p->status == RAID_STATUS_CRASHED;
    // The flag is the inverse of the state: 0 for a crashed array, 1 for anything else.
    conf->ssdNotCrashed = crashed ? 0 : 1;
    if (!DiskListSet(raid.p, conf)) return -1;
    // Stored before the crash check below, so that the configuration records the crash even though
    // loading then stops. Swapping the two would leave the old state on record.
    if (ConfigSet(conf) != 0) return -1;
    if (crashed) {
        syslog(LOG_ERR, "%s:%d SSD cache crashed, skip loading", TLIBC_SRC_FILE, __LINE__);
        return -1;
    }
    char out[VSPACE_DEV_LEN] = "";
    // With this value the existing cache is loaded from the SSD device named in the record. With
    // any other value a cache is created anew over the SSD space just found.
    if (conf->params[0] == 1) {
        FLASH_CACHE_SYMBOL(load, LoadFn, "TERVFlashCacheLoad");
        if (!load) return -1;
        if ((*load)(conf->szSSDDevPath, pReq->szDevice, out, VSPACE_DEV_LEN) < 0) {
            syslog(LOG_ERR, "%s:%d Fail to load SSD cache", TLIBC_SRC_FILE, __LINE__);
            return -1;
        }
    } else {
        // Creating needs a size, and it is worked out afresh, so changed devices, model cap or
        // memory take effect at each load.
        uint64_t size = CacheSizeKB(ssd->szPath, conf->szCachedDevPath);
        if (size == 0) {
            syslog(LOG_ERR, "%s:%d Failed to get max cache size", TLIBC_SRC_FILE, __LINE__);
            return -1;
        }
        if (CreateCache(ssd->szPath, pReq->szDevice, size, conf, out) != 0) return -1;
    }
    CopyOut(szOutDev, out);
    return 0;
}

// The order matters: read the statistics, prepare, unload, destroy, delete the SSD space, drop the
// configuration. Each step needs the one before it, and the first failure ends the call with the
// later steps undone.
int FlashCache_Delete(const VSPACE_LAYER_IMPL_ROW *, const VSPACE_DELETE_REQ *pReq)
{
    if (pReq == nullptr || pReq->szLayerDev == nullptr || pReq->pSpace == nullptr || pReq->szUnderDev == nullptr) {
        return BadParameters(__LINE__);
    }
    // Must come before the unload, because the SSD path is taken from the statistics of the
    // running cache.
    Stat stat(pReq->szLayerDev);
    if (stat.result <= 0 || stat.p == nullptr || stat.p->szSSDPath == nullptr) {
        syslog(LOG_ERR, "%s:%d failed to get statistic of flashcache [%s], ret=%d " TLIBC_ERR_FMT, TLIBC_SRC_FILE,
               __LINE__, pReq->szLayerDev, stat.result, TLIBC_ERR_ARGS);
        return -1;
    }
    // Borrowed from the statistics record, which stat keeps until the function returns, so it is
    // still valid after the cache is unloaded.
    const char *ssdPath = stat.p->szSSDPath;
    bool destroy = stat.p->destroyOnDelete == 1;
    if (destroy) {
        FLASH_CACHE_SYMBOL(sysctls, DoSysctlsFn, "TERVFlashCacheDoSysctls");
        // Has to happen while the cache is still loaded, as the setting is addressed by its SSD
        // path and the device under it.
        if (!sysctls || (*sysctls)(4, 0, ssdPath, pReq->szUnderDev) < 0) {
            syslog(LOG_ERR, "%s:%d failed to set fast_remove to 0 of cache [%s]. " TLIBC_ERR_FMT, TLIBC_SRC_FILE,
                   __LINE__, ssdPath, TLIBC_ERR_ARGS);
            return -1;
        }
    }
    {
        FLASH_CACHE_SYMBOL(unload, UnloadFn, "TERVFlashCacheUnload");
        if (!unload || (*unload)(pReq->szLayerDev) < 0) {
            syslog(LOG_ERR, "%s:%d failed to unload cache [%s]. " TLIBC_ERR_FMT, TLIBC_SRC_FILE, __LINE__,
                   pReq->szLayerDev, TLIBC_ERR_ARGS);
            return -1;
        }
    }
    // Runs only after the unload, when the cache device no longer uses the SSD. Caches without the
    // flag skip both this and the setting above.
    if (destroy) {
        FLASH_CACHE_SYMBOL(destroyFn, DestroyFn, "TERVFlashCacheDestroy");
        if (!destroyFn || (*destroyFn)(ssdPath) < 0) {
            syslog(LOG_ERR, "%s:%d failed to destory cache [%s]. " TLIBC_ERR_FMT, TLIBC_SRC_FILE, __LINE__, ssdPath,
                   TLIBC_ERR_ARGS);
            return -1;
        }
    }
    // The space under the cache can go only once the cache on it has been unloaded.
    if (TERVSpaceDelete(ssdPath) != 0) {
        syslog(LOG_ERR, "%s:%d Fail to delete SSD cache space. " TLIBC_ERR_FMT, TLIBC_SRC_FILE, __LINE__,
               TLIBC_ERR_ARGS);
        return -1;
    }
    // The row goes last, so a failure in an earlier step leaves the space's configuration in
    // place.
    FLASHCACHE_SELECT select{FLASHCACHE_SELECT_REFERENCE, 0, 0, nullptr, pReq->pSpace->szReferencePath};
    if (ConfigDelete(select) < 0) {
        syslog(LOG_ERR, "%s:%d failed to remove cache config of %s", TLIBC_SRC_FILE, __LINE__,
               pReq->pSpace->szReferencePath);
        return -1;
    }
    return 0;
}

// Carries a new reference path, a new RAID UUID or both into the cache configuration. The edits
// are made in memory and stored with one ConfigSet, so a missing argument for either change
// returns before any row is written.
int FlashCache_Change(const VSPACE_LAYER_IMPL_ROW *, const VSPACE_CHANGE_REQ *pReq)
{
    if (pReq == nullptr || pReq->pSpace == nullptr || pReq->flags == 0) return BadParameters(__LINE__);
    // Other kinds of change do not concern the cache and count as success.
    if ((pReq->flags & (VSPACE_CHANGE_REFERENCE | VSPACE_CHANGE_RAID_UUID)) == 0) return 0;
    // Owns the whole list and frees it on each return below; conf is only a row in it.
    tlibc::Owner<FLASHCACHE_CONF, ConfigFree> all(ConfigGet());
    if (all == nullptr) return -1;
    // Searched by the reference path the space has now, so it must run before that word is
    // replaced.
    FLASHCACHE_CONF *conf = ConfigOfReference(all.get(), pReq->pSpace->szReferencePath);
    // A space without a cache gets its own result, so the caller can tell it from a failure.
    if (conf == nullptr) return VSPACE_NOTHING_DONE;
    if ((pReq->flags & VSPACE_CHANGE_REFERENCE) != 0) {
        if (pReq->szNewReference == nullptr) {
            syslog(LOG_ERR, "%s:%d bad parameters, please provide szNewReferencePath", TLIBC_SRC_FILE, __LINE__);
            return -1;
        }
        SetWord(&conf->szReferencePath, pReq->szNewReference);
    }
    bool replaced = false;
    if ((pReq->flags & VSPACE_CHANGE_RAID_UUID) != 0) {
        if (pReq->szUUID == nullptr || pReq->szNewRaidUUID == nullptr) {
            syslog(LOG_ERR, "%s:%d bad parameters, please provide RAID UUID (old: %s, new: %s)", TLIBC_SRC_FILE,
                   __LINE__, Text(pReq->szUUID), Text(pReq->szNewRaidUUID));
            return -1;
        }
        // Done even when the record already carries the new UUID, so a repeated call also writes
        // the block again.
        SSDBlockRaidUUIDSet(pReq->pSpace, pReq->szNewRaidUUID);
        // Only a real change marks the old row for removal. If the record already holds the new
        // UUID, nothing is deleted below.
        if (conf->szRaidUUID == nullptr || strcmp(conf->szRaidUUID, pReq->szNewRaidUUID) != 0) {
            SetWord(&conf->szRaidUUID, pReq->szNewRaidUUID);
            replaced = true;
        }
    }
    // The new row is stored before the old one is deleted. Going from UUID A to B, a failure here
    // leaves the row of A in place, while the reverse order could lose both.
    if (ConfigSet(conf) != 0) return -1;
    if (replaced) {
        FLASHCACHE_SELECT select{FLASHCACHE_SELECT_RAID_UUID, 0, 0, pReq->szUUID, nullptr};
        // The new row is already stored at this point, so a leftover old row is logged and the
        // change still counts as done.
        if (ConfigDelete(select) < 0) {
            syslog(LOG_ERR, "%s:%d failed to remove cache config by space UUID [%s]", TLIBC_SRC_FILE, __LINE__,
                   pReq->szUUID);
        }
    }
    return 0;
}
