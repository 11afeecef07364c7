// The high-availability layer's row of the layer table.
#include <syslog.h>

#include "terv_ha.h"
#include "terv_space.h"
#include "terv_vspace.h"
#include "tlibc_err.h"

namespace {

// Supplies the table callbacks for a layer that puts a DRBD device over a space's device. Create
// builds that device and then, like load, asks for its name by the space's path, so both answer
// with a device through szOutDev. No state is kept here; the path is what identifies the device in
// later calls. Callbacks that take a request check it first and fail through one helper, which
// logs, sets the error code and gives -1.
int BadParameters()
{
    syslog(LOG_ERR, "%s:%d bad parameters", TLIBC_SRC_FILE, __LINE__);
    TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER);
    return -1;
}

// szOutDev must have room for VSPACE_DEV_LEN bytes: that length is passed on without a size from
// the caller.
int DrbdName(const SPACE_INFO *space, char *szOutDev)
{
    if (TERVDrbdNameGet(space->szPath, szOutDev, VSPACE_DEV_LEN) < 0) {
        syslog(LOG_ERR, "%s:%d failed to get drbd dev name for %s", TLIBC_SRC_FILE, __LINE__, space->szPath);
        return -1;
    }
    return 0;
}

}  // namespace

int HA_Create(const VSPACE_LAYER_IMPL_ROW *, const VSPACE_LOAD_REQ *pReq, char *szOutDev)
{
    syslog(LOG_DEBUG, "%s:%d HA_Create.", TLIBC_SRC_FILE, __LINE__);
    if (pReq == nullptr || pReq->szDevice == nullptr || pReq->pSpace == nullptr || szOutDev == nullptr) {
        return BadParameters();
    }
    if (TERVHASpaceCreate(pReq->pSpace->szPath, pReq->szDevice) < 0) {
        syslog(LOG_ERR, "%s:%d failed to create drbd %s", TLIBC_SRC_FILE, __LINE__, pReq->pSpace->szPath);
        return -1;
    }
    // The name is asked for only once the create has succeeded, as it is looked up by the same
    // space path.
    return DrbdName(pReq->pSpace, szOutDev);
}

int HA_Delete(const VSPACE_LAYER_IMPL_ROW *, const VSPACE_DELETE_REQ *pReq)
{
    syslog(LOG_DEBUG, "%s:%d HA_Delete.", TLIBC_SRC_FILE, __LINE__);
    if (pReq == nullptr || pReq->pSpace == nullptr) return BadParameters();
    if (TERVHASpaceDelete(pReq->pSpace->szPath) != 0) {
        syslog(LOG_ERR, "%s:%d failed to remove drbd %s", TLIBC_SRC_FILE, __LINE__, pReq->pSpace->szPath);
        return -1;
    }
    return 0;
}

// Only looks the name up; szDevice must be set although the lookup goes by the space's path alone.
int HA_Load(const VSPACE_LAYER_IMPL_ROW *, const VSPACE_LOAD_REQ *pReq, char *szOutDev)
{
    syslog(LOG_DEBUG, "%s:%d HA_Load.", TLIBC_SRC_FILE, __LINE__);
    if (pReq == nullptr || pReq->szDevice == nullptr || pReq->pSpace == nullptr || szOutDev == nullptr) {
        return BadParameters();
    }
    return DrbdName(pReq->pSpace, szOutDev);
}

int HA_UnLoad(const VSPACE_LAYER_IMPL_ROW *, const VSPACE_UNLOAD_REQ *pReq)
{
    syslog(LOG_DEBUG, "%s:%d HA_UnLoad.", TLIBC_SRC_FILE, __LINE__);
    return pReq == nullptr ? BadParameters() : 0;
}

int HA_OnlineResize(const VSPACE_LAYER_IMPL_ROW *, const VSPACE_RESIZE_REQ *pReq)
{
    if (pReq == nullptr || pReq->pSpace == nullptr || pReq->szUnderDev == nullptr) return BadParameters();
    if (TERVHASpaceExpandResize(pReq->pSpace->szPath, pReq->szUnderDev) < 0) {
        syslog(LOG_ERR, "%s:%d failed to update size on %s", TLIBC_SRC_FILE, __LINE__, pReq->szUnderDev);
        return -1;
    }
    return 0;
}

int HA_StatusGet(const VSPACE_LAYER_IMPL_ROW *, const VSPACE_STATUS_REQ *pReq, int *)
{
    // Gives -1 for a valid request too, but without setting an error code; the status output is
    // never written.
    return pReq == nullptr ? BadParameters() : -1;
}

int HA_Init(const VSPACE_LAYER_IMPL_ROW *, int) { return 0; }

int HA_CanDo(const VSPACE_LAYER_IMPL_ROW *, const VSPACE_CANDO_REQ *pReq)
{
    if (pReq == nullptr) {
        // The helper's -1 is dropped because this is a yes or no answer, where a nonzero -1 would
        // test as true.
        BadParameters();
        return 0;
    }
    return pReq->spaceType == SPACE_TYPE_VOLUME || pReq->spaceType == SPACE_TYPE_ISCSI ? 1 : 0;
}

int HA_IsSupported(const VSPACE_LAYER_IMPL_ROW *) { return TERVHAIsRunning(); }

int HA_ConfSearch(const VSPACE_LAYER_IMPL_ROW *, const VSPACE_CONF_SEARCH_REQ *pReq, void **)
{
    // Zero means nothing found: ConfSearchById takes only 1 as a hit and otherwise gives null.
    if (pReq == nullptr) BadParameters();
    return 0;
}

void *HA_ConfGet(const VSPACE_LAYER_IMPL_ROW *) { return nullptr; }

void HA_ConfFree(const VSPACE_LAYER_IMPL_ROW *, void *) {}
