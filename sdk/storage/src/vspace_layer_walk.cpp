// Loading, unloading, creating and deleting layers one by one or above a given one.
#include <syslog.h>

#include <cstdio>
#include <cstring>

#include "terv_space.h"
#include "terv_vspace.h"
#include "terv_vspace_rows.h"
#include "tlibc_err.h"
#include "tlibc_szhash.h"

namespace terv_storage {

namespace {

// Writes a result string to an optional caller buffer. A null buffer or a size of 0 or less writes
// nothing, and null text becomes an empty string. snprintf cuts to fit, so a size of 8 keeps at
// most 7 characters plus the terminator.
void CopyOut(char *buf, int size, const char *text)
{
    if (buf != nullptr && size > 0) snprintf(buf, size, "%s", text != nullptr ? text : "");
}

// Counts an entry with an empty device string as present. The walks that must skip such entries
// use PresentWithDevice instead.
bool Present(const TLIB_SZHASH *table, Rows row) { return LayerValue(table, row) != nullptr; }

// Stricter than Present: the entry must exist and hold at least one character, so a value of ""
// gives false here but true there.
bool PresentWithDevice(const TLIB_SZHASH *table, Rows row)
{
    const char *value = LayerValue(table, row);
    return value != nullptr && value[0] != '\0';
}

// The row of an id the walks are asked about; 0xBC00 for one not in the table.
Rows WalkRow(Rows rows, int id)
{
    Rows row = RowGet(rows, id);
    // The error is set here, so callers that get null only have to return -1.
    if (row == nullptr) TLIBC_ERR_SET(TLIBC_ERR_CODE_BC00);
    return row;
}

// Shared result for a row whose operation pointer is null. It returns -1 so that it can stand in
// for the operation's own return value in a conditional expression. The logged line number is the
// one in this helper, so the layer name and operation identify the case.
int MissingOperation(Rows row, const char *what)
{
    syslog(LOG_ERR, "%s:%d layer [%s] has no %s operation", TLIBC_SRC_FILE, __LINE__, row->name, what);
    TLIBC_ERR_SET(TLIBC_ERR_NO_OPERATION);
    return -1;
}

// dev receives the path of the loaded layer. Callers pass a buffer of VSPACE_DEV_LEN that already
// holds an empty string, so it is readable even if Load writes nothing.
int CallLoad(Rows row, const VSPACE_LOAD_REQ &req, char *dev)
{
    return row->Load != nullptr ? row->Load(row, &req, dev) : MissingOperation(row, "Load");
}

int CallUnload(Rows row, const VSPACE_UNLOAD_REQ &req)
{
    return row->Unload != nullptr ? row->Unload(row, &req) : MissingOperation(row, "Unload");
}

// A row without CanDo gives 0, and callers proceed only on exactly 1, so a missing check refuses
// the action. The last request field is 1 for the create action and 0 for the others.
int CallCanDo(Rows row, const SPACE_INFO *space, void *conf, int action)
{
    if (row->CanDo == nullptr) return 0;
    VSPACE_CANDO_REQ req{space->spaceType, conf, action, action == VSPACE_ACTION_CREATE ? 1 : 0};
    return row->CanDo(row, &req);
}

// Sets "REFERENCE", "SPACE" and the layer's device.
int StoreLayer(TLIB_SZHASH **ppTable, const SPACE_INFO *space, Rows row, const char *dev)
{
    // The calls run in this order and stop at the first failure, so entries set before it stay in
    // the table. The table pointer is passed by address, so callers must go on with *ppTable
    // rather than an older copy of the pointer.
    if (TLIBCSzHashSetValue(ppTable, VSPACE_ITEM_REFERENCE, space->szReferencePath) < 0 ||
        TLIBCSzHashSetValue(ppTable, VSPACE_ITEM_SPACE, space->szPath) < 0 ||
        TLIBCSzHashSetValue(ppTable, row->name, dev) < 0) {
        return -1;
    }
    return 0;
}

// Logs, sets the error and returns -1, so that a failed argument check can end with a single
// return statement.
int BadParameters()
{
    syslog(LOG_ERR, "%s:%d Bad Parameters", TLIBC_SRC_FILE, __LINE__);
    TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER);
    return -1;
}

// The row of a single-layer step, after its argument checks.
Rows StepRow(Rows rows, int id, const char *dev, const SPACE_INFO *space, TLIB_SZHASH **ppTable)
{
    if (dev == nullptr || space == nullptr || ppTable == nullptr || *ppTable == nullptr) {
        // The -1 is dropped because this function reports failure as null; the error code has
        // already been set.
        BadParameters();
        return nullptr;
    }
    return WalkRow(rows, id);
}

}  // namespace

// Unloads the present layers that come after the row of id, from the end of the table down, so
// that no layer is removed while one above it is still loaded. The table is left unchanged, which
// lets LoadAbove see later which layers to bring back. szOutDev gets the device to continue on,
// chosen by mode.
int UnloadAbove(Rows rows, const char *szUUID, SPACE_INFO *pSpace, int id, const TLIB_SZHASH *pTable, int mode,
                char *szOutDev, int size)
{
    (void)szUUID;
    if (pSpace == nullptr || pTable == nullptr) return BadParameters();
    // This must come before the walk: with an unknown id the loop would never reach its stopping
    // row and would unload every present layer.
    if (WalkRow(rows, id) == nullptr) return -1;
    char current[VSPACE_DEV_LEN];
    // The space's own path is the answer when the mode is neither of the two below, or when the
    // own device is asked for but the layer is absent.
    snprintf(current, sizeof(current), "%s", pSpace->szPath);
    for (int i = RowCount(rows) - 1; i >= 0; --i) {
        Rows row = &rows[i];
        if (row->id == id) {
            // Two modes replace the default: one gives the device beneath this layer, the other
            // the layer's own device. The row itself is not unloaded in either case. With rows 1,
            // 2, 4 present and id 1, layer 4 is unloaded first, then 2, and the walk stops at 1.
            if (mode == VSPACE_UNLOAD_ABOVE_UNDER) {
                if (UnderPathGet(rows, id, pTable, current, sizeof(current)) < 0) return -1;
            } else if (mode == VSPACE_UNLOAD_ABOVE_OWN && Present(pTable, row)) {
                snprintf(current, sizeof(current), "%s", LayerValue(pTable, row));
            }
            break;
        }
        if (!Present(pTable, row)) continue;
        const char *dev = LayerValue(pTable, row);
        if (CallUnload(row, {dev, pSpace}) < 0) {
            syslog(LOG_ERR, "%s:%d Failed to unload layer [%s] on [%s/%s]", TLIBC_SRC_FILE, __LINE__, row->name,
                   pSpace->szPath, dev);
            // Layers unloaded earlier in the walk stay unloaded, and szOutDev is not written.
            return -1;
        }
    }
    CopyOut(szOutDev, size, current);
    return 0;
}

// Counterpart of UnloadAbove: loads the present layers after the row of id, lowest first, each on
// the device the previous one returned. pTable only tells which layers exist; the new device paths
// are not written back to it.
int LoadAbove(Rows rows, int id, const char *szDevice, const char *szUUID, SPACE_INFO *pSpace, TLIB_SZHASH *pTable,
              char *szOutDev, int size)
{
    if (szDevice == nullptr || szUUID == nullptr || pSpace == nullptr || pTable == nullptr) return BadParameters();
    char current[VSPACE_DEV_LEN];
    // If no layer above is present, or id is not in the table, nothing is loaded and this starting
    // device is returned as the top.
    snprintf(current, sizeof(current), "%s", szDevice);
    bool above = false;
    // The row table ends with an entry whose id is 0.
    for (Rows row = rows; row->id != 0; ++row) {
        if (!above) {
            // The row of id only switches the flag; it is not loaded itself, because szDevice
            // already stands for the stack up to it.
            above = row->id == id;
            continue;
        }
        if (!Present(pTable, row)) continue;
        void *list = row->ConfGet != nullptr ? row->ConfGet(row) : nullptr;
        void *conf = nullptr;
        if (list != nullptr) {
            VSPACE_CONF_SEARCH_REQ search{pSpace, list};
            // A missing configuration is logged but does not end the walk; Load is then called
            // with a null conf and decides for itself.
            if (row->ConfSearch == nullptr || row->ConfSearch(row, &search, &conf) != 1) {
                syslog(LOG_ERR, "%s:%d Failed to find config of [%s] on space [%s]", TLIBC_SRC_FILE, __LINE__,
                       row->name, pSpace->szPath);
                conf = nullptr;
            }
        }
        char dev[VSPACE_DEV_LEN] = "";
        int rc = CallLoad(row, {current, pSpace, conf}, dev);
        // The list is freed only after Load has run, because conf was obtained by searching it.
        // This happens before the result check so that a failed load releases it too.
        if (row->ConfFree != nullptr) row->ConfFree(row, list);
        if (rc < 0) {
            syslog(LOG_ERR, "%s:%d Failed to load [%s] on [%s]", TLIBC_SRC_FILE, __LINE__, row->name, current);
            return -1;
        }
        // The device just produced becomes the base of the next layer. Starting from "/dev/a", a
        // first layer that returns "/dev/b" makes the second load on "/dev/b", and the second
        // one's path is the final result.
        snprintf(current, sizeof(current), "%s", dev);
    }
    // A caller that wants no result may pass a null buffer with size -1, as Reload does in the
    // stack code.
    if (szOutDev != nullptr && size >= 0) CopyOut(szOutDev, size, current);
    return 0;
}

// Offers the change to each row that is selected in mask and has a Change operation. Failures are
// only logged and the result is 0 in every case, so callers can't detect a layer that refused.
int Change(Rows rows, SPACE_INFO *pSpace, int flags, const char *szNewReference, const char *szUUID,
           const char *szNewRaidUUID, int mask)
{
    for (Rows row = rows; row->id != 0; ++row) {
        // Row ids are tested as bits of mask: a mask of 5 selects the rows with ids 1 and 4 and
        // passes over 2.
        if ((mask & row->id) == 0 || row->Change == nullptr) continue;
        VSPACE_CHANGE_REQ req{flags, pSpace, szUUID, szNewRaidUUID, szNewReference};
        int rc = row->Change(row, &req);
        // VSPACE_NOTHING_DONE is an ordinary answer from a layer with nothing to change, so it is
        // kept out of the log.
        if (rc < 0 && rc != VSPACE_NOTHING_DONE) {
            syslog(LOG_ERR, "%s:%d Failed to change on vspace [%s] of space [%s]", TLIBC_SRC_FILE, __LINE__,
                   row->name, pSpace != nullptr ? pSpace->szPath : "");
        }
    }
    return 0;
}

// Resizes the layers selected in mask from the bottom of the table upward, so a lower device has
// its new size before the layer on it is handled. The first failure ends the walk, leaving layers
// already resized as they are.
int OnlineResize(Rows rows, SPACE_INFO *pSpace, int mask, const TLIB_SZHASH *pTable, char *szOutDev, int size)
{
    if (pSpace == nullptr || pTable == nullptr) return BadParameters();
    char last[VSPACE_DEV_LEN];
    // With no layer selected, the space's own path is reported as the resulting device.
    snprintf(last, sizeof(last), "%s", pSpace->szPath);
    for (Rows row = rows; row->id != 0; ++row) {
        if ((mask & row->id) == 0) continue;
        char under[VSPACE_DEV_LEN] = "";
        if (UnderPathGet(rows, row->id, pTable, under, sizeof(under)) < 0) return -1;
        VSPACE_RESIZE_REQ req{pSpace, under};
        int rc = row->OnlineResize != nullptr ? row->OnlineResize(row, &req) : MissingOperation(row, "OnlineResize");
        if (rc < 0) {
            syslog(LOG_ERR, "%s:%d Failed to online resize of flashcache on %s of space [%s]", TLIBC_SRC_FILE,
                   __LINE__, under, pSpace->szPath);
            return -1;
        }
        if (!Present(pTable, row)) {
            syslog(LOG_ERR, "%s:%d vspace [%s] is not alive in space [%s]", TLIBC_SRC_FILE, __LINE__, row->name,
                   pSpace->szPath);
            return -1;
        }
        // Overwritten on each pass, so after the loop it holds the device of the highest selected
        // layer.
        snprintf(last, sizeof(last), "%s", LayerValue(pTable, row));
    }
    CopyOut(szOutDev, size, last);
    return 0;
}

// Creates one layer on szUnderDev and records it in the table. It touches neither the layers above
// nor the stored configuration, so the caller has to unload above first and save the table
// afterwards.
int CreateById(Rows rows, int id, const char *szUnderDev, SPACE_INFO *pSpace, void *pConf, TLIB_SZHASH **ppTable,
               char *szOutDev, int size)
{
    Rows row = StepRow(rows, id, szUnderDev, pSpace, ppTable);
    if (row == nullptr) return -1;
    char dev[VSPACE_DEV_LEN] = "";
    VSPACE_LOAD_REQ req{szUnderDev, pSpace, pConf};
    // A row without Create is represented by VSPACE_NOTHING_DONE, which then goes through the same
    // rc < 0 test as a real result.
    int rc = row->Create != nullptr ? row->Create(row, &req, dev) : VSPACE_NOTHING_DONE;
    // The table is changed only after creation succeeded. The error path also covers a failed
    // table update, in which case the logged ret is not negative.
    if (rc < 0 || StoreLayer(ppTable, pSpace, row, dev) < 0) {
        syslog(LOG_ERR, "%s:%d Failed to create layer on device [%s] of space [%s], ret=%d", TLIBC_SRC_FILE,
               __LINE__, szUnderDev, pSpace->szPath, rc);
        return -1;
    }
    CopyOut(szOutDev, size, dev);
    return 0;
}

// Deletes one layer and drops its table entry. szOutDev tells the caller where to rebuild the
// layers above: the device beneath on success, or the layer's own device when the deletion failed.
int DeleteById(Rows rows, int id, const char *szLayerDev, SPACE_INFO *pSpace, TLIB_SZHASH **ppTable,
               char *szOutDev, int size)
{
    Rows row = StepRow(rows, id, szLayerDev, pSpace, ppTable);
    if (row == nullptr) return -1;
    char under[VSPACE_DEV_LEN] = "";
    // The path beneath is worked out while the layer is still in the table, and Delete needs it in
    // its request. If the lookup fails, Delete is not called.
    int rc = UnderPathGet(rows, id, *ppTable, under, sizeof(under));
    if (rc == 0) {
        VSPACE_DELETE_REQ req{szLayerDev, pSpace, under};
        rc = row->Delete != nullptr ? row->Delete(row, &req) : MissingOperation(row, "Delete");
    }
    if (rc < 0) {
        syslog(LOG_ERR, "%s:%d Failed to delete [%s] of [%s]", TLIBC_SRC_FILE, __LINE__, row->name,
               pSpace->szPath);
        // The layer is treated as still being there, so its own device is handed back as the base
        // for reloading.
        CopyOut(szOutDev, size, szLayerDev);
        return -1;
    }
    // Removed only after a successful deletion, so a failed one leaves the table describing the
    // layer.
    TLIBCSzHashRemoveKey(*ppTable, row->name);
    CopyOut(szOutDev, size, under);
    return 0;
}

// Unloads one layer and removes its entry from the in-memory table. On failure the entry stays and
// szOutDev is not written, unlike DeleteById, which then reports the layer's device.
int UnloadById(Rows rows, int id, const char *szLayerDev, SPACE_INFO *pSpace, TLIB_SZHASH **ppTable,
               char *szOutDev, int size)
{
    Rows row = StepRow(rows, id, szLayerDev, pSpace, ppTable);
    if (row == nullptr) return -1;
    char under[VSPACE_DEV_LEN] = "";
    // The lookup comes first and short-circuits: if the device beneath can't be determined, the
    // layer is not unloaded.
    if (UnderPathGet(rows, id, *ppTable, under, sizeof(under)) < 0 || CallUnload(row, {szLayerDev, pSpace}) < 0) {
        syslog(LOG_ERR, "%s:%d Failed to unload [%s] of [%s]", TLIBC_SRC_FILE, __LINE__, row->name, pSpace->szPath);
        return -1;
    }
    TLIBCSzHashRemoveKey(*ppTable, row->name);
    CopyOut(szOutDev, size, under);
    return 0;
}

// Loads one layer with the configuration given by the caller, without searching for one or asking
// CanDo. On success the table gets the reference, the space path and the layer's new device.
int LoadById(Rows rows, int id, SPACE_INFO *pSpace, const char *szUnderDev, void *pConf, TLIB_SZHASH **ppTable,
             char *szOutDev, int size)
{
    if (pSpace == nullptr || szUnderDev == nullptr || ppTable == nullptr || *ppTable == nullptr) {
        syslog(LOG_ERR, "%s:%d Bad Parameters, space(%s), under(%s), hash(%s), hash content(%s)", TLIBC_SRC_FILE,
               __LINE__, pSpace ? "Not NULL" : "NULL", szUnderDev ? "Not NULL" : "NULL",
               ppTable ? "Not NULL" : "NULL", ppTable && *ppTable ? "Not NULL" : "NULL");
        TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER);
        return -1;
    }
    Rows row = WalkRow(rows, id);
    if (row == nullptr) return -1;
    char dev[VSPACE_DEV_LEN] = "";
    // StoreLayer runs only after Load succeeded, so a failed load leaves the table as it was.
    if (CallLoad(row, {szUnderDev, pSpace, pConf}, dev) < 0 || StoreLayer(ppTable, pSpace, row, dev) < 0) {
        syslog(LOG_ERR, "%s:%d Failed to load [%s] on [%s]", TLIBC_SRC_FILE, __LINE__, row->name, szUnderDev);
        return -1;
    }
    CopyOut(szOutDev, size, dev);
    return 0;
}

// Brings up one row by loading it if the row allows that, otherwise by creating it. Support is
// checked first, then the configuration is looked up, because both CanDo questions and the request
// need it. Only the layer's own entry is stored, not the reference and space entries that LoadById
// also sets.
int LoadOrCreate(Rows rows, Rows row, const char *szUnderDev, SPACE_INFO *pSpace, void *pConf,
                 TLIB_SZHASH **ppTable, char *szOutDev, int size)
{
    (void)rows;
    if (row == nullptr || szUnderDev == nullptr || pSpace == nullptr || ppTable == nullptr || *ppTable == nullptr) {
        syslog(LOG_ERR, "%s:%d BAD PARAMETERS", TLIBC_SRC_FILE, __LINE__);
        TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER);
        return -1;
    }
    // Only an answer of exactly 1 counts as supported; a row without IsSupported is refused.
    if (row->IsSupported == nullptr || row->IsSupported(row) != 1) {
        TLIBC_ERR_SET(TLIBC_ERR_INDEX_NOT_SUPPORTED);
        return -1;
    }
    void *conf = nullptr;
    if (row->ConfSearch != nullptr) {
        // Here pConf is the list to search, and conf is the entry found in it. Without a match, or
        // without ConfSearch, the layer works with a null conf.
        VSPACE_CONF_SEARCH_REQ search{pSpace, pConf};
        if (row->ConfSearch(row, &search, &conf) != 1) conf = nullptr;
    }
    char dev[VSPACE_DEV_LEN] = "";
    VSPACE_LOAD_REQ req{szUnderDev, pSpace, conf};
    // Load is asked first, so create is considered only when loading isn't permitted. A load that
    // was permitted but failed returns -1 and does not fall back to create.
    if (CallCanDo(row, pSpace, conf, VSPACE_ACTION_LOAD) == 1) {
        if (CallLoad(row, req, dev) < 0) {
            syslog(LOG_ERR, "%s:%d Failed to load virtual space of space [%s]", TLIBC_SRC_FILE, __LINE__,
                   pSpace->szPath);
            return -1;
        }
    } else if (CallCanDo(row, pSpace, conf, VSPACE_ACTION_CREATE) == 1) {
        int rc = row->Create != nullptr ? row->Create(row, &req, dev) : VSPACE_NOTHING_DONE;
        if (rc < 0) {
            syslog(LOG_ERR, "%s:%d Failed to create layer [%s] on device [%s] of space [%s], ret=%d",
                   TLIBC_SRC_FILE, __LINE__, row->name, szUnderDev, pSpace->szPath, rc);
            return -1;
        }
    } else {
        // Reached when CanDo gave 1 for neither action, which includes a row that has no CanDo at
        // all.
        TLIBC_ERR_SET(TLIBC_ERR_PERMISSION_DENIED);
        return -1;
    }
    if (TLIBCSzHashSetValue(ppTable, row->name, dev) < 0) return -1;
    CopyOut(szOutDev, size, dev);
    return 0;
}

// Unloads a given row after asking its CanDo, which UnloadById doesn't do. It does not look up the
// device beneath, so the caller gets only success or failure.
int UnloadChecked(Rows rows, Rows row, const char *szLayerDev, SPACE_INFO *pSpace, TLIB_SZHASH **ppTable)
{
    (void)rows;
    if (row == nullptr || szLayerDev == nullptr || pSpace == nullptr || ppTable == nullptr || *ppTable == nullptr) {
        return BadParameters();
    }
    if (CallCanDo(row, pSpace, nullptr, VSPACE_ACTION_UNLOAD) != 1) {
        // Set before the log call, whose message includes the current error through
        // TLIBC_ERR_ARGS.
        TLIBC_ERR_SET(TLIBC_ERR_PERMISSION_DENIED);
        syslog(LOG_ERR, "%s:%d Not allow to to unload [%s] on [%s] " TLIBC_ERR_FMT, TLIBC_SRC_FILE, __LINE__,
               row->name, szLayerDev, TLIBC_ERR_ARGS);
        return -1;
    }
    if (CallUnload(row, {szLayerDev, pSpace}) < 0) {
        syslog(LOG_ERR, "%s:%d Failed to unload [%s] of [%s]", TLIBC_SRC_FILE, __LINE__, row->name, pSpace->szPath);
        return -1;
    }
    TLIBCSzHashRemoveKey(*ppTable, row->name);
    return 0;
}

// Unloads the layers that have a device, top first, using only the table and the space path. pMask
// collects the ids unloaded so far and is written on failure too, so the caller knows how far the
// walk got.
int UnloadAll(Rows rows, const char *szSpacePath, TLIB_SZHASH **ppTable, char *szOutDev, int size, int *pMask)
{
    if (szSpacePath == nullptr || ppTable == nullptr || *ppTable == nullptr) return BadParameters();
    // The layers see the space as its path and reference.
    SPACE_INFO space{};
    snprintf(space.szPath, sizeof(space.szPath), "%s", szSpacePath);
    // A table without a reference entry gives an empty reference path.
    const char *reference = TLIBCSzHashGetValue(*ppTable, VSPACE_ITEM_REFERENCE);
    snprintf(space.szReferencePath, sizeof(space.szReferencePath), "%s", reference != nullptr ? reference : "");
    char current[VSPACE_DEV_LEN];
    snprintf(current, sizeof(current), "%s", szSpacePath);
    int mask = 0;
    for (int i = RowCount(rows) - 1; i >= 0; --i) {
        Rows row = &rows[i];
        // An entry with an empty device is passed over: it is not unloaded, stays in the table and
        // adds nothing to the mask.
        if (!PresentWithDevice(*ppTable, row)) continue;
        char dev[VSPACE_DEV_LEN];
        // The copy keeps the device text independent of the table, whose entry UnloadById removes.
        snprintf(dev, sizeof(dev), "%s", LayerValue(*ppTable, row));
        // Each success sets current to the device beneath the unloaded layer, so after the last
        // one it holds the lowest device reached. If no layer was unloaded it is still
        // szSpacePath.
        if (UnloadById(rows, row->id, dev, &space, ppTable, current, sizeof(current)) < 0) {
            // The layer that would not unload is now the top of what remains, so its device is the
            // one reported.
            CopyOut(szOutDev, size, dev);
            syslog(LOG_ERR, "%s:%d Failed to unload layer [%s] of flashcache on [%s] of space [%s]", TLIBC_SRC_FILE,
                   __LINE__, row->name, dev, szSpacePath);
            if (pMask != nullptr) *pMask = mask;
            return -1;
        }
        // Added only after success: unloading ids 4 and 1 gives a mask of 5.
        mask |= row->id;
    }
    if (pMask != nullptr) *pMask = mask;
    CopyOut(szOutDev, size, current);
    return 0;
}

// Saves the table under szKey, then fills pSpace from it and reports the top device. The saving
// comes first, so a failure to fill leaves the line stored.
int LayerSetAndFill(Rows rows, const char *szKey, const TLIB_SZHASH *pTable, SPACE_INFO *pSpace, char *szOutDev,
                    int size)
{
    if (szKey == nullptr || pTable == nullptr || pSpace == nullptr) {
        TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER);
        return -1;
    }
    if (LayerSet(rows, szKey, pTable) < 0) {
        TLIBC_ERR_SET(TLIBC_ERR_SYSTEM_FAILED);
        return -1;
    }
    if (SpaceInfoFill(rows, pTable, pSpace) < 0) {
        syslog(LOG_ERR, "%s:%d Failed to fill virtual space [%s]", TLIBC_SRC_FILE, __LINE__, pSpace->szPath);
        return -1;
    }
    // Without layers the space's own device is the top.
    CopyOut(szOutDev, size, pSpace->szPath);
    if (szOutDev != nullptr && TopPathGet(rows, pTable, szOutDev, size) < 0) {
        // Only logged: the table is saved and the space filled by now, so the function still
        // returns 0.
        syslog(LOG_ERR, "%s:%d Failed to get mount path of space [%s]", TLIBC_SRC_FILE, __LINE__, pSpace->szPath);
    }
    return 0;
}

}  // namespace terv_storage

using namespace terv_storage;

// The functions from here on bind the walks to the VSPACE_LAYER_IMPL table; the walks take the
// rows as a parameter and can run on another table. szUUID is accepted but not used by
// UnloadAbove.
int TERVVSpaceImplUnloadAbove(const char *szUUID, SPACE_INFO *pSpace, int id, const TLIB_SZHASH *pTable, int mode,
                              char *szOutDev, int size)
{
    return UnloadAbove(VSPACE_LAYER_IMPL, szUUID, pSpace, id, pTable, mode, szOutDev, size);
}

int TERVVSpaceImplLoadAbove(int id, const char *szDevice, const char *szUUID, SPACE_INFO *pSpace,
                            TLIB_SZHASH *pTable, char *szOutDev, int size)
{
    return LoadAbove(VSPACE_LAYER_IMPL, id, szDevice, szUUID, pSpace, pTable, szOutDev, size);
}

int TERVVSpaceImplChange(SPACE_INFO *pSpace, int flags, const char *szNewReference, const char *szUUID,
                         const char *szNewRaidUUID, int mask)
{
    return Change(VSPACE_LAYER_IMPL, pSpace, flags, szNewReference, szUUID, szNewRaidUUID, mask);
}

int TERVVSpaceImplOnlineResize(SPACE_INFO *pSpace, int mask, const TLIB_SZHASH *pTable, char *szOutDev, int size)
{
    return OnlineResize(VSPACE_LAYER_IMPL, pSpace, mask, pTable, szOutDev, size);
}

int TERVVSpaceImplCreateById(int id, const char *szUnderDev, SPACE_INFO *pSpace, void *pConf, TLIB_SZHASH **ppTable,
                             char *szOutDev, int size)
{
    return CreateById(VSPACE_LAYER_IMPL, id, szUnderDev, pSpace, pConf, ppTable, szOutDev, size);
}

int TERVVSpaceImplDeleteById(int id, const char *szLayerDev, SPACE_INFO *pSpace, TLIB_SZHASH **ppTable,
                             char *szOutDev, int size)
{
    return DeleteById(VSPACE_LAYER_IMPL, id, szLayerDev, pSpace, ppTable, szOutDev, size);
}

int TERVVSpaceImplUnloadById(int id, const char *szLayerDev, SPACE_INFO *pSpace, TLIB_SZHASH **ppTable,
                             char *szOutDev, int size)
{
    return UnloadById(VSPACE_LAYER_IMPL, id, szLayerDev, pSpace, ppTable, szOutDev, size);
}

int TERVVSpaceImplLoadById(int id, SPACE_INFO *pSpace, const char *szUnderDev, void *pConf, TLIB_SZHASH **ppTable,
                           char *szOutDev, int size)
{
    return LoadById(VSPACE_LAYER_IMPL, id, pSpace, szUnderDev, pConf, ppTable, szOutDev, size);
}

// pRow is used directly rather than looked up by id, so it must point to a complete row. The bound
// table plays no part in this call.
int TERVVSpaceImplLoadOrCreate(const VSPACE_LAYER_IMPL_ROW *pRow, const char *szUnderDev, SPACE_INFO *pSpace,
                               void *pConf, TLIB_SZHASH **ppTable, char *szOutDev, int size)
{
    return LoadOrCreate(VSPACE_LAYER_IMPL, pRow, szUnderDev, pSpace, pConf, ppTable, szOutDev, size);
}

// As with the load-or-create call, the caller supplies the row, and a null one is rejected as a
// bad parameter.
int TERVVSpaceImplUnloadChecked(const VSPACE_LAYER_IMPL_ROW *pRow, const char *szLayerDev, SPACE_INFO *pSpace,
                                TLIB_SZHASH **ppTable)
{
    return UnloadChecked(VSPACE_LAYER_IMPL, pRow, szLayerDev, pSpace, ppTable);
}

int TERVVSpaceImplUnloadAll(const char *szSpacePath, TLIB_SZHASH **ppTable, char *szOutDev, int size, int *pMask)
{
    return UnloadAll(VSPACE_LAYER_IMPL, szSpacePath, ppTable, szOutDev, size, pMask);
}

int TERVVSpaceImplLayerSetAndFill(const char *szKey, const TLIB_SZHASH *pTable, SPACE_INFO *pSpace, char *szOutDev,
                                  int size)
{
    return LayerSetAndFill(VSPACE_LAYER_IMPL, szKey, pTable, pSpace, szOutDev, size);
}
