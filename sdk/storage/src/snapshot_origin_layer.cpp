// The snapshot-origin layer's row of the layer table, and adding or removing it on a space's volumes.
#include <syslog.h>

#include <cstdio>
#include <string>

#include "terv_snapshot_origin.h"
#include "terv_space.h"
#include "terv_vspace.h"
#include "tlibc_err.h"
#include "tlibc_file_key_value.h"
#include "tlibc_raii.h"

namespace {

// Fits the snapshot-origin device into the table of volume layers and switches that layer on or
// off. The TERVSpaceSnapshotOrigin functions here go through TERVVSpaceCreate and TERVVSpaceDelete
// with this layer's id, while the SnapshotOrg_ functions are the layer's handlers: they check a
// request and pass it to the dmsetup functions in snapshot_origin.cpp. This key joins the two
// sides, as enabling sets it and the support check reads it. Enabling therefore writes it before
// touching a volume and takes it back if nothing could be created.
constexpr const char *kEnableKey = "enable_snapshot_origin";

// The caller passes its own __LINE__, so the log points at the check that failed. The -1 can be
// returned as it is.
int BadParameters(int line)
{
    syslog(LOG_ERR, "%s:%d bad parameters", TLIBC_SRC_FILE, line);
    TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER);
    return -1;
}

// The call wants a buffer for a device name, but top is not used afterwards; only success counts
// here.
bool Create(SPACE_INFO *space)
{
    char top[VSPACE_DEV_LEN] = "";
    if (TERVVSpaceCreate(space, VSPACE_LAYER_SNAPSHOT_ORG, nullptr, top, sizeof(top)) == 0) return true;
    syslog(LOG_ERR, "%s:%d failed to create snapshot-origin on [%s] " TLIBC_ERR_FMT, TLIBC_SRC_FILE, __LINE__,
           space->szReferencePath, TLIBC_ERR_ARGS);
    return false;
}

// Failures are logged here, which lets the disable loop drop the result.
bool Remove(SPACE_INFO *space)
{
    char top[VSPACE_DEV_LEN] = "";
    if (TERVVSpaceDelete(space, VSPACE_LAYER_SNAPSHOT_ORG, top, sizeof(top)) == 0) return true;
    syslog(LOG_ERR, "%s:%d failed to delete snapshot_origin on [%s] " TLIBC_ERR_FMT, TLIBC_SRC_FILE, __LINE__,
           space->szReferencePath, TLIBC_ERR_ARGS);
    return false;
}

// Owns the enumerated volume list, with TERVSpaceInfoListFree as its release function, so callers
// only walk p and must not free it.
struct Volumes : tlibc::Slot<SPACE_INFO, TERVSpaceInfoListFree> {
    bool Enum()
    {
        // Zero counts as success: a system without volumes is no error.
        if (TERVSpaceInfoEnumByType(SPACE_TYPE_VOLUME, &p) >= 0) return true;
        syslog(LOG_ERR, "%s:%d Space enumeration fail\n", TLIBC_SRC_FILE, __LINE__);
        return false;
    }
};

}  // namespace

int TERVSpaceSnapshotOriginAdd(SPACE_INFO *pSpace)
{
    if (pSpace == nullptr) return -1;
    return Create(pSpace) ? 0 : -1;
}

int TERVSpaceSnapshotOriginRemove(SPACE_INFO *pSpace)
{
    if (pSpace == nullptr) return -1;
    return Remove(pSpace) ? 0 : -1;
}

// Sets the key, then tries each volume without stopping at a failure. If the key cannot be set or
// the volumes cannot be listed, it goes straight to writing "no" and returns -1.
int TERVSpaceSnapshotOriginEnable()
{
    int created = 0;
    int failed = 0;
    bool listed = false;
    if (TLIBCINFOSetKeyValue(kEnableKey, "yes") < 0) {
        syslog(LOG_ERR, "%s:%d failed to set key value [%s] to yes", TLIBC_SRC_FILE, __LINE__, kEnableKey);
    } else {
        Volumes volumes;
        listed = volumes.Enum();
        for (SPACE_INFO *s = listed ? volumes.p : nullptr; s != nullptr; s = s->pNext) {
            if (Create(s)) {
                ++created;
            } else {
                ++failed;
            }
        }
        // Partial success is enough: with three volumes, one created and two failed returns 0 and
        // the key stays "yes". Two failures out of two fall through to the reset, while no volumes
        // at all is a success.
        if (listed && (failed == 0 || created > 0)) return 0;
    }
    if (TLIBCINFOSetKeyValue(kEnableKey, "no") < 0) {
        syslog(LOG_ERR, "%s:%d failed to set key value [%s] to no", TLIBC_SRC_FILE, __LINE__, kEnableKey);
    }
    return -1;
}

// Works through all volumes and returns 0 even if some removals fail; -1 means only that the list
// could not be read. The key is not changed here.
int TERVSpaceSnapshotOriginDisable()
{
    Volumes volumes;
    if (!volumes.Enum()) return -1;
    for (SPACE_INFO *s = volumes.p; s != nullptr; s = s->pNext) Remove(s);
    return 0;
}

// ---- the row ----

int SnapshotOrg_Create(const VSPACE_LAYER_IMPL_ROW *, const VSPACE_LOAD_REQ *pReq, char *szOutDev)
{
    if (pReq == nullptr || pReq->pSpace == nullptr || pReq->szDevice == nullptr || szOutDev == nullptr) {
        return BadParameters(__LINE__);
    }
    // This also succeeds when the space already has an origin, so a repeated create hands back the
    // same path.
    if (TERVSpaceSnapshotOriginSet(pReq->pSpace, pReq->szDevice) < 0) {
        syslog(LOG_ERR, "%s:%d Failed to create snapshot-origin of %s is failed", TLIBC_SRC_FILE, __LINE__,
               pReq->szDevice);
        return -1;
    }
    // szOutDev must have room for VSPACE_DEV_LEN bytes.
    snprintf(szOutDev, VSPACE_DEV_LEN, "%s", pReq->pSpace->szOriginDevPath);
    return 0;
}

// Device-mapper mappings live in the kernel and are gone after a reboot, so loading has to build
// the device just as creating does.
int SnapshotOrg_Load(const VSPACE_LAYER_IMPL_ROW *pRow, const VSPACE_LOAD_REQ *pReq, char *szOutDev)
{
    return SnapshotOrg_Create(pRow, pReq, szOutDev);
}

namespace {

// Shared by delete and unload, which map a null request to a null space so that one check covers
// both. A space without an origin counts as done.
int DeleteOf(SPACE_INFO *space)
{
    if (space == nullptr) return BadParameters(__LINE__);
    if (TERVSpaceSnapshotOriginDelete(space) < 0) {
        syslog(LOG_ERR, "%s:%d failed to remove snapshot-origin %s", TLIBC_SRC_FILE, __LINE__, space->szPath);
        return -1;
    }
    return 0;
}

}  // namespace

int SnapshotOrg_Delete(const VSPACE_LAYER_IMPL_ROW *, const VSPACE_DELETE_REQ *pReq)
{
    return DeleteOf(pReq != nullptr ? pReq->pSpace : nullptr);
}

int SnapshotOrg_Unload(const VSPACE_LAYER_IMPL_ROW *, const VSPACE_UNLOAD_REQ *pReq)
{
    return DeleteOf(pReq != nullptr ? pReq->pSpace : nullptr);
}

// The length comes from szUnderDev, so the layer below must have been resized before this one.
int SnapshotOrg_OnlineResize(const VSPACE_LAYER_IMPL_ROW *, const VSPACE_RESIZE_REQ *pReq)
{
    if (pReq == nullptr || pReq->pSpace == nullptr || pReq->szUnderDev == nullptr) return BadParameters(__LINE__);
    if (TERVSpaceSnapshotOriginResize(pReq->pSpace, pReq->szUnderDev) < 0) {
        syslog(LOG_ERR, "%s:%d failed to update size on %s", TLIBC_SRC_FILE, __LINE__, pReq->szUnderDev);
        return -1;
    }
    return 0;
}

// Nothing is probed: the layer reports itself alive whatever the request.
int SnapshotOrg_StatusGet(const VSPACE_LAYER_IMPL_ROW *, const VSPACE_STATUS_REQ *, int *pAlive)
{
    if (pAlive != nullptr) *pAlive = 1;
    return 0;
}

// Only phases 1 and 2 do any work; others succeed at once. Running it in both is harmless, as the
// marker file turns the second run into a no-op.
int SnapshotOrg_Init(const VSPACE_LAYER_IMPL_ROW *, int phase)
{
    if ((phase == 1 || phase == 2) && TERVSpaceSnapshotOriginInit() < 0) {
        syslog(LOG_ERR, "%s:%d Failed to init snapshot origin, " TLIBC_ERR_FMT, TLIBC_SRC_FILE, __LINE__,
               TLIBC_ERR_ARGS);
        return -1;
    }
    return 0;
}

// A yes or no answer, so bad parameters give 0 and not -1.
int SnapshotOrg_CanDo(const VSPACE_LAYER_IMPL_ROW *, const VSPACE_CANDO_REQ *pReq)
{
    if (pReq == nullptr) {
        syslog(LOG_ERR, "%s:%d bad parameters", TLIBC_SRC_FILE, __LINE__);
        return 0;
    }
    return pReq->spaceType == SPACE_TYPE_VOLUME ? 1 : 0;
}

// Needs both the shipped default that the model supports snapshots and the switch set by enabling.
// Comparing with 1 makes an error in either lookup count as no.
int SnapshotOrg_IsSupported(const VSPACE_LAYER_IMPL_ROW *)
{
    return TLIBCFileCheckKeyValue("/etc.defaults/tervinfo.conf", "supportsnapshot", "yes", 0) == 1 &&
                   TLIBCFileCheckKeyValue("/etc/tervinfo.conf", kEnableKey, "yes", 0) == 1
               ? 1
               : 0;
}

// The layer keeps no configuration: the search succeeds with a null pointer, and the free below
// has nothing to release.
int SnapshotOrg_ConfSearch(const VSPACE_LAYER_IMPL_ROW *, const VSPACE_CONF_SEARCH_REQ *, void **ppConf)
{
    if (ppConf != nullptr) *ppConf = nullptr;
    return 0;
}

void *SnapshotOrg_ConfGet(const VSPACE_LAYER_IMPL_ROW *) { return nullptr; }

void SnapshotOrg_ConfFree(const VSPACE_LAYER_IMPL_ROW *, void *) {}
