// The layer table's rows by id, and the values and paths they take from a space's layer entry.
#include <syslog.h>

#include <cstdio>
#include <cstring>

#include "terv_flash_cache.h"
#include "terv_snapshot_origin.h"
#include "terv_space.h"
#include "terv_vspace.h"
#include "terv_vspace_rows.h"
#include "tlibc_err.h"
#include "tlibc_szhash.h"

// Holds the ordered layer table and the helpers that read it. Row order is stacking order, lowest
// layer first: the top path is the last row with a value, and the path under a layer is found by
// walking back from it. A row's name is also the key of its device in a space's hash table. Its id
// serves for lookup and as a bit in layer masks, so ids must not share bits. The row with id 0
// ends the walks and must stay last.
const VSPACE_LAYER_IMPL_ROW VSPACE_LAYER_IMPL[] = {
    {VSPACE_LAYER_HA, "HA", HA_Create, HA_Delete, HA_Load, HA_UnLoad, nullptr, HA_OnlineResize, HA_StatusGet,
     HA_Init, HA_CanDo, HA_IsSupported, HA_ConfSearch, HA_ConfGet, HA_ConfFree, nullptr},
    {VSPACE_LAYER_SNAPSHOT_ORG, "SNAPSHOT_ORG", SnapshotOrg_Create, SnapshotOrg_Delete, SnapshotOrg_Load,
     SnapshotOrg_Unload, nullptr, SnapshotOrg_OnlineResize, SnapshotOrg_StatusGet, SnapshotOrg_Init,
     SnapshotOrg_CanDo, SnapshotOrg_IsSupported, SnapshotOrg_ConfSearch, SnapshotOrg_ConfGet, SnapshotOrg_ConfFree,
     nullptr},
    {VSPACE_LAYER_FCACHE, "FCACHE", FlashCache_Create, FlashCache_Delete, FlashCache_Load, FlashCache_Unload,
     FlashCache_Change, nullptr, FlashCache_StatusGet, FlashCache_Init, FlashCache_CanDo, FlashCache_IsSupported,
     FlashCache_ConfSearch, FlashCache_ConfGet, FlashCache_ConfFree, FlashCache_Extra},
    {0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
     nullptr, nullptr, nullptr},
};

namespace terv_storage {

int RowCount(Rows rows)
{
    int n = 0;
    while (rows[n].id != 0) ++n;
    return n;
}

// Id 0 is never found, as the walk stops at the end row before comparing. A miss is logged and
// gives null without an error code.
Rows RowGet(Rows rows, int id)
{
    for (Rows row = rows; row->id != 0; ++row) {
        if (row->id == id) return row;
    }
    syslog(LOG_ERR, "%s:%d Not found implementation of %d", TLIBC_SRC_FILE, __LINE__, id);
    return nullptr;
}

// Null covers three cases alike: no table, no row and no entry for the layer. Callers can
// therefore pass RowGet's result on unchecked.
const char *LayerValue(const TLIB_SZHASH *pTable, Rows row)
{
    return pTable != nullptr && row != nullptr ? TLIBCSzHashGetValue(pTable, row->name) : nullptr;
}

void *ConfGetById(Rows rows, int id)
{
    Rows row = RowGet(rows, id);
    return row != nullptr && row->ConfGet != nullptr ? row->ConfGet(row) : nullptr;
}

void *ConfSearchById(Rows rows, int id, const VSPACE_CONF_SEARCH_REQ *pReq)
{
    Rows row = RowGet(rows, id);
    void *conf = nullptr;
    if (row == nullptr || row->ConfSearch == nullptr || pReq == nullptr) return nullptr;
    // A result other than exactly 1 gives null, whatever the callback left in conf.
    return row->ConfSearch(row, pReq, &conf) == 1 ? conf : nullptr;
}

void ConfFreeById(Rows rows, int id, void *pConfList)
{
    if (pConfList == nullptr) return;
    Rows row = RowGet(rows, id);
    if (row != nullptr && row->ConfFree != nullptr) row->ConfFree(row, pConfList);
}

// A row whose bit is in the mask must have an OnlineResize callback; one without it makes the
// answer 0. With the table above, a mask holding VSPACE_LAYER_FCACHE gives 0 and one of just the
// other two layers gives 1. An empty mask gives 1.
int CanOnlineResize(Rows rows, int mask)
{
    for (Rows row = rows; row->id != 0; ++row) {
        if ((mask & row->id) != 0 && row->OnlineResize == nullptr) return 0;
    }
    return 1;
}

int LayerValueGet(Rows rows, const TLIB_SZHASH *pTable, int id, char *szBuf, int size)
{
    if (pTable == nullptr || szBuf == nullptr || size <= 0) {
        syslog(LOG_ERR, "%s:%d BAD PARAMETERS", TLIBC_SRC_FILE, __LINE__);
        TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER);
        return -1;
    }
    Rows row = RowGet(rows, id);
    const char *value = LayerValue(pTable, row);
    if (value == nullptr) return -1;
    snprintf(szBuf, size, "%s", value);
    return 0;
}

int TopPathGet(Rows rows, const TLIB_SZHASH *pTable, char *szBuf, int size)
{
    if (pTable == nullptr || szBuf == nullptr || size <= 0) {
        syslog(LOG_ERR, "%s:%d BAD PARAMETERS", TLIBC_SRC_FILE, __LINE__);
        TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER);
        return -1;
    }
    // Later rows overwrite earlier ones, so with values for HA and FCACHE the FCACHE path wins. An
    // empty string counts as a value here, unlike in UnderPathGet.
    const char *top = nullptr;
    for (Rows row = rows; row->id != 0; ++row) {
        const char *value = LayerValue(pTable, row);
        if (value != nullptr) top = value;
    }
    // Without any layer the buffer is left as it was and the call still succeeds, so callers must
    // set it beforehand, as InfoCheck does.
    if (top != nullptr) snprintf(szBuf, size, "%s", top);
    return 0;
}

int SpaceInfoFill(Rows rows, const TLIB_SZHASH *pTable, SPACE_INFO *pSpace)
{
    if (pTable == nullptr || pSpace == nullptr) {
        TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER);
        return -1;
    }
    if (TopPathGet(rows, pTable, pSpace->szLayerDevPath, sizeof(pSpace->szLayerDevPath)) < 0) return -1;
    const char *origin = TLIBCSzHashGetValue(pTable, "SNAPSHOT_ORG");
    if (origin != nullptr) snprintf(pSpace->szOriginDevPath, sizeof(pSpace->szOriginDevPath), "%s", origin);
    return 0;
}

int UnderPathGet(Rows rows, int id, const TLIB_SZHASH *pTable, char *szBuf, int size)
{
    if (pTable == nullptr || szBuf == nullptr || size <= 0) {
        TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER);
        return -1;
    }
    // For FCACHE, i = 2 only sets passed; i = 1 then tries SNAPSHOT_ORG and i = 0 tries HA, and
    // the first nonempty value wins. For HA the match comes at i = 0, the loop ends and the
    // space's own path is used. An id that is in no row ends there too.
    bool passed = false;
    for (int i = RowCount(rows) - 1; i >= 0; --i) {
        if (passed) {
            const char *value = LayerValue(pTable, &rows[i]);
            if (value != nullptr && value[0] != '\0') {
                snprintf(szBuf, size, "%s", value);
                return 0;
            }
        }
        // Set after the check above, so that a layer never gets its own device as the one beneath
        // it.
        if (rows[i].id == id) passed = true;
    }
    const char *space = TLIBCSzHashGetValue(pTable, VSPACE_ITEM_SPACE);
    if (space == nullptr) {
        syslog(LOG_ERR, "%s:%d Failed to load [%s] for layer [%X]", TLIBC_SRC_FILE, __LINE__, VSPACE_ITEM_SPACE, id);
        TLIBC_ERR_SET(TLIBC_ERR_KEY_NOT_FOUND);
        return -1;
    }
    snprintf(szBuf, size, "%s", space);
    return 0;
}

}  // namespace terv_storage

using namespace terv_storage;

// Gives a pointer into the static table, so it must not be freed.
const VSPACE_LAYER_IMPL_ROW *TERVVSpaceImplGet(int id) { return RowGet(VSPACE_LAYER_IMPL, id); }

const char *TERVVSpaceImplNameGet(int id)
{
    Rows row = RowGet(VSPACE_LAYER_IMPL, id);
    return row != nullptr ? row->name : nullptr;
}

void *TERVVSpaceImplConfGetById(int id) { return ConfGetById(VSPACE_LAYER_IMPL, id); }

void *TERVVSpaceImplConfSearchById(int id, const VSPACE_CONF_SEARCH_REQ *pReq)
{
    return ConfSearchById(VSPACE_LAYER_IMPL, id, pReq);
}

void TERVVSpaceImplConfFreeById(int id, void *pConfList) { ConfFreeById(VSPACE_LAYER_IMPL, id, pConfList); }

int TERVVSpaceImplCanOnlineResize(int mask) { return CanOnlineResize(VSPACE_LAYER_IMPL, mask); }

int TERVVSpaceImplLayerValueGet(const TLIB_SZHASH *pTable, int id, char *szBuf, int size)
{
    return LayerValueGet(VSPACE_LAYER_IMPL, pTable, id, szBuf, size);
}

int TERVVSpaceImplTopPathGet(const TLIB_SZHASH *pTable, char *szBuf, int size)
{
    return TopPathGet(VSPACE_LAYER_IMPL, pTable, szBuf, size);
}

int TERVVSpaceImplSpaceInfoFill(const TLIB_SZHASH *pTable, SPACE_INFO *pSpace)
{
    return SpaceInfoFill(VSPACE_LAYER_IMPL, pTable, pSpace);
}

int TERVVSpaceImplUnderPathGet(int id, const TLIB_SZHASH *pTable, char *szBuf, int size)
{
    return UnderPathGet(VSPACE_LAYER_IMPL, id, pTable, szBuf, size);
}
