// Whole layer stacks of a space: made, deleted, changed, checked, and the layers' configurations.
#include <syslog.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "terv_raid.h"
#include "terv_space.h"
#include "terv_vspace.h"
#include "terv_vspace_rows.h"
#include "tlibc_err.h"
#include "tlibc_raii.h"
#include "tlibc_szhash.h"

namespace {

using terv_storage::Rows;

// The space's UUID and layer table, as every stack operation starts.
struct CommonInput {
    // Set by Get and dereferenced without a null check, so it may be used only after Get returned
    // true. It can be an empty string, which is the case LineKey handles.
    tlibc::HeapPtr<char> uuid;
    // Operations that add entries pass the address of table.p, so later steps must read in.table.p
    // again instead of keeping an earlier pointer.
    tlibc::SzHash table{nullptr};

    // Must succeed before the other members are used. It logs the failure itself, so callers just
    // return -1.
    bool Get(Rows rows, const SPACE_INFO *space)
    {
        char *id = nullptr;
        if (terv_storage::CommonInputGet(rows, space, &id, &table.p) < 0) {
            syslog(LOG_ERR, "%s:%d Failed to get space info " TLIBC_ERR_FMT, TLIBC_SRC_FILE, __LINE__, TLIBC_ERR_ARGS);
            return false;
        }
        uuid.reset(id);
        return true;
    }

    // The key of the space's line: its UUID, or the key the line was read under.
    const char *LineKey() const
    {
        // A UUID takes precedence. Otherwise the key comes from the table, and null means that the
        // space has no stored line to address.
        if (uuid.get()[0] != '\0') return uuid.get();
        const char *key = TLIBCSzHashGetValue(table.p, VSPACE_ITEM_UUID);
        return key != nullptr && key[0] != '\0' ? key : nullptr;
    }
};

// A row's configuration list, freed with the row's ConfFree.
struct ConfList {
    Rows row;
    void *list;
    // Accepts a null row or one without ConfGet, and then holds a null list, for which Search
    // returns null and the destructor does nothing. The row is initialized before the list because
    // it is declared first.
    explicit ConfList(Rows r) : row(r), list(r != nullptr && r->ConfGet != nullptr ? r->ConfGet(r) : nullptr) {}
    ~ConfList()
    {
        if (list != nullptr && row->ConfFree != nullptr) row->ConfFree(row, list);
    }
    // Copying is disabled because two objects with the same list would both free it.
    ConfList(const ConfList &) = delete;
    ConfList &operator=(const ConfList &) = delete;

    // The result comes from a search of the held list, so this object must outlive its use. Any
    // answer other than 1 counts as not found.
    void *Search(SPACE_INFO *space) const
    {
        void *conf = nullptr;
        if (list == nullptr || row->ConfSearch == nullptr) return nullptr;
        VSPACE_CONF_SEARCH_REQ req{space, list};
        return row->ConfSearch(row, &req, &conf) == 1 ? conf : nullptr;
    }
};

void Fail(int code) { TLIBC_ERR_SET(code); }

// Both path fields are cleared first so that values from the former stack can't survive if the
// fill doesn't set them. A failed fill is only logged, since the operation itself is already done.
void RefreshSpace(Rows rows, const TLIB_SZHASH *table, SPACE_INFO *space)
{
    space->szLayerDevPath[0] = '\0';
    space->szOriginDevPath[0] = '\0';
    if (terv_storage::SpaceInfoFill(rows, table, space) < 0) {
        syslog(LOG_ERR, "%s:%d Failed to check space info of [%s]", TLIBC_SRC_FILE, __LINE__, space->szPath);
    }
}

// Brings back the layers above id after a create or delete. A failure is only logged and does not
// alter the caller's result. A null top is passed with size -1, so LoadAbove writes no device
// path.
void Reload(Rows rows, int id, const char *dev, const CommonInput &in, SPACE_INFO *space, char *top, int size)
{
    if (terv_storage::LoadAbove(rows, id, dev, in.uuid.get(), space, in.table.p, top, top != nullptr ? size : -1) < 0) {
        syslog(LOG_ERR, "%s:%d failed to reload layer for [%X] on device [%s] of space [%s]", TLIBC_SRC_FILE,
               __LINE__, id, dev, space->szPath);
    }
}

int BadSpace()
{
    TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER);
    return -1;
}

}  // namespace

namespace terv_storage {

// Inserts a layer into an existing stack: checks permission, unloads what lies above, creates the
// layer, saves the table and reloads the upper layers on the new device. The upper layers' entries
// stay in the table throughout, since the reload depends on them.
int Create(Rows rows, SPACE_INFO *pSpace, int id, void *pConf, char *szTopDev, int size)
{
    if (pSpace == nullptr) return BadSpace();
    CommonInput in;
    if (!in.Get(rows, pSpace)) return -1;
    // CanDo gives 0 for a refusal and -1 for a null space, so the test is against 1 and not for a
    // negative value.
    if (CanDo(rows, pSpace, VSPACE_ACTION_CREATE, id, nullptr) != 1) return -1;
    char under[VSPACE_DEV_LEN] = "";
    // The device beneath the position of id is requested, because the new layer is built on it.
    if (UnloadAbove(rows, in.uuid.get(), pSpace, id, in.table.p, VSPACE_UNLOAD_ABOVE_UNDER, under, sizeof(under)) <
        0) {
        syslog(LOG_ERR, "%s:%d Failed to unload top layer of space type [%X] of space [%s]", TLIBC_SRC_FILE, __LINE__,
               id, pSpace->szPath);
        Fail(TLIBC_ERR_SYSTEM_FAILED);
        return -1;
    }
    // The row's list is fetched only if the caller gave no configuration. Declared at function
    // level, it stays alive while CreateById uses the entry found in it.
    ConfList confs(pConf == nullptr ? RowGet(rows, id) : nullptr);
    void *conf = pConf != nullptr ? pConf : confs.Search(pSpace);
    char dev[VSPACE_DEV_LEN] = "";
    int rc = 0;
    bool created = CreateById(rows, id, under, pSpace, conf, &in.table.p, dev, sizeof(dev)) == 0;
    // The table is saved only if the layer was created. A save that fails makes the result -1 but
    // does not remove the new layer.
    if (!created || LayerSet(rows, in.uuid.get(), in.table.p) < 0) {
        Fail(TLIBC_ERR_SYSTEM_FAILED);
        rc = -1;
    }
    // Runs after a failure too, because the upper layers were unloaded above. They go on the new
    // device if it was created, otherwise back on the one beneath.
    Reload(rows, id, created ? dev : under, in, pSpace, szTopDev, size);
    if (rc == 0) RefreshSpace(rows, in.table.p, pSpace);
    return rc;
}

// Takes one layer out of the stack: unloads those above it, deletes it, saves the remaining table
// and reloads the upper layers on what lies beneath.
int Delete(Rows rows, SPACE_INFO *pSpace, int id, char *szTopDev, int size)
{
    if (pSpace == nullptr) return BadSpace();
    CommonInput in;
    if (!in.Get(rows, pSpace)) return -1;
    if (CanDo(rows, pSpace, VSPACE_ACTION_DELETE, id, nullptr) != 1) return -1;
    // A layer the space does not have is not deleted: its Delete would get
    // the space's own device.
    Rows row = RowGet(rows, id);
    if (row == nullptr || LayerValue(in.table.p, row) == nullptr) {
        Fail(row == nullptr ? TLIBC_ERR_CODE_BC00 : TLIBC_ERR_KEY_NOT_FOUND);
        return -1;
    }
    char layer[VSPACE_DEV_LEN] = "";
    // Here the layer's own device is requested, because that is what DeleteById has to act on.
    if (UnloadAbove(rows, in.uuid.get(), pSpace, id, in.table.p, VSPACE_UNLOAD_ABOVE_OWN, layer, sizeof(layer)) < 0) {
        syslog(LOG_ERR, "%s:%d Failed to unload top layer of space type [%X] of space [%s]", TLIBC_SRC_FILE, __LINE__,
               id, pSpace->szPath);
        Fail(TLIBC_ERR_SYSTEM_FAILED);
        return -1;
    }
    char rebuild[VSPACE_DEV_LEN] = "";
    int rc = 0;
    if (DeleteById(rows, id, layer, pSpace, &in.table.p, rebuild, sizeof(rebuild)) < 0) {
        Fail(TLIBC_ERR_SYSTEM_FAILED);
        rc = -1;
    } else {
        const char *key = in.LineKey();
        // With a UUID the remaining entries are saved again under it. Without one the stored line
        // is removed under the key it was read with, and if there is no such key, nothing is
        // stored and that counts as success.
        int stored = in.uuid.get()[0] != '\0' ? LayerSet(rows, key, in.table.p)
                                              : (key != nullptr ? TERVVSpaceLayerDelete(key, 1) : 0);
        if (stored < 0) {
            Fail(TLIBC_ERR_SYSTEM_FAILED);
            rc = -1;
        }
    }
    // rebuild holds the device beneath after a deletion, or the layer's own device if it failed,
    // so the upper layers return to the right base in both cases.
    Reload(rows, id, rebuild, in, pSpace, szTopDev, size);
    return rc;
}

// Deletes each layer that has a device, from the top down, then removes the stored line and
// reports the space's path. The table is not modified during the loop, so the path beneath each
// layer can still be derived from it.
int DeleteAll(Rows rows, SPACE_INFO *pSpace, char *szSpacePath, int size)
{
    if (pSpace == nullptr) return BadSpace();
    CommonInput in;
    if (!in.Get(rows, pSpace)) return -1;
    for (int i = RowCount(rows) - 1; i >= 0; --i) {
        Rows row = &rows[i];
        const char *dev = LayerValue(in.table.p, row);
        if (dev == nullptr || dev[0] == '\0') continue;
        char under[VSPACE_DEV_LEN] = "";
        if (UnderPathGet(rows, row->id, in.table.p, under, sizeof(under)) < 0) {
            syslog(LOG_ERR, "%s:%d Fail to get under dev path", TLIBC_SRC_FILE, __LINE__);
        }
        VSPACE_DELETE_REQ req{dev, pSpace, under};
        if (row->Delete == nullptr || row->Delete(row, &req) < 0) {
            syslog(LOG_ERR, "%s:%d Failed to delete [%s]", TLIBC_SRC_FILE, __LINE__, row->name);
            if (row->Delete == nullptr) Fail(TLIBC_ERR_NO_OPERATION);
            // Stops before the stored line is removed, so the configuration remains even though
            // layers above this one may already be deleted.
            return -1;
        }
    }
    const char *key = in.LineKey();
    // A space without a key has no stored line to remove, and this is not an error.
    if (key != nullptr && TERVVSpaceLayerDelete(key, 1) < 0) {
        Fail(TLIBC_ERR_SYSTEM_FAILED);
        return -1;
    }
    const char *space = TLIBCSzHashGetValue(in.table.p, VSPACE_ITEM_SPACE);
    if (szSpacePath != nullptr && size > 0) snprintf(szSpacePath, size, "%s", space != nullptr ? space : "");
    return 0;
}

// Gives a space a new reference path, a new RAID UUID or both. The layers are changed first, then
// the stored line, and the caller's structures only once storing has succeeded, so a failure to
// store leaves pSpace with its old values.
int ChangeAll(Rows rows, const VSPACE_CHANGE_INFO *pInfo)
{
    if (pInfo == nullptr || pInfo->pSpace == nullptr || pInfo->flags == 0) return BadSpace();
    SPACE_INFO *space = pInfo->pSpace;
    bool newReference = (pInfo->flags & VSPACE_CHANGE_REFERENCE) != 0;
    bool newUUID = (pInfo->flags & VSPACE_CHANGE_RAID_UUID) != 0;
    // Each requested change must bring its new value; a flag with a null string is rejected before
    // anything is touched.
    if ((newReference && pInfo->szNewReferencePath == nullptr) || (newUUID && pInfo->szNewRaidUUID == nullptr)) {
        return BadSpace();
    }
    if (CanDo(rows, space, VSPACE_ACTION_CHANGE, VSPACE_LAYER_ALL, nullptr) != 1) return -1;
    CommonInput in;
    if (!in.Get(rows, space)) return -1;
    int mask = 0;
    // The mask of the layers this space has limits the change to those rows.
    if (LayerNumGet(rows, space, &mask) < 0) {
        Fail(TLIBC_ERR_SYSTEM_FAILED);
        return -1;
    }
    Change(rows, space, pInfo->flags, pInfo->szNewReferencePath, in.uuid.get(), pInfo->szNewRaidUUID, mask);
    if (newReference && TLIBCSzHashSetValue(&in.table.p, VSPACE_ITEM_REFERENCE, pInfo->szNewReferencePath) < 0) {
        return -1;
    }
    int stored = 0;
    if (newUUID) {
        // The line is written under the new UUID before the old one is removed, so a failed write
        // leaves the old line in place.
        stored = LayerSet(rows, pInfo->szNewRaidUUID, in.table.p);
        // If both UUIDs are equal, removing the old line would delete the one just written.
        if (stored == 0 && strcmp(pInfo->szNewRaidUUID, in.uuid.get()) != 0) {
            stored = TERVVSpaceLayerDelete(in.uuid.get(), 1);
        }
    } else {
        stored = LayerSet(rows, in.uuid.get(), in.table.p);
    }
    if (stored < 0) {
        Fail(TLIBC_ERR_SYSTEM_FAILED);
        return -1;
    }
    if (newUUID) {
        RAID_LIST *first = space->pRaidList;
        // Only the first RAID of the list gets the new UUID. If there is none, this is logged and
        // the call still succeeds, as the line is already stored.
        if (first == nullptr || first->pRaidInfo == nullptr) {
            syslog(LOG_ERR, "%s:%d Not found RAID. Failed to change RAID UUID [%s] of space [%s]", TLIBC_SRC_FILE,
                   __LINE__, pInfo->szNewRaidUUID, space->szPath);
        } else {
            snprintf(first->pRaidInfo->szUUID, sizeof(first->pRaidInfo->szUUID), "%s", pInfo->szNewRaidUUID);
        }
    }
    if (newReference) {
        snprintf(space->szReferencePath, sizeof(space->szReferencePath), "%s", pInfo->szNewReferencePath);
    }
    return 0;
}

// Returns 1 if the action is allowed, 0 with an error set if it is refused, and -1 for a null
// space. For a specific layer the row must support and permit the action; after that the layers
// present decide, and also whether the stack must be unloaded first.
int CanDo(Rows rows, SPACE_INFO *pSpace, int action, int id, int *pMustUnload)
{
    if (pSpace == nullptr) return BadSpace();
    // Cleared at the start so that a refusal leaves 0 here.
    if (pMustUnload != nullptr) *pMustUnload = 0;
    // An id of 0 or VSPACE_LAYER_ALL names no single row, so the support and permission checks are
    // skipped.
    if (id != 0 && id != VSPACE_LAYER_ALL) {
        Rows row = RowGet(rows, id);
        if (row == nullptr) {
            Fail(TLIBC_ERR_CODE_BC00);
            return 0;
        }
        ConfList confs(row);
        void *conf = confs.Search(pSpace);
        if (row->IsSupported == nullptr || row->IsSupported(row) != 1) {
            Fail(TLIBC_ERR_INDEX_NOT_SUPPORTED);
            return 0;
        }
        VSPACE_CANDO_REQ req{pSpace->spaceType, conf, action, action == VSPACE_ACTION_CREATE ? 1 : 0};
        if (row->CanDo == nullptr || row->CanDo(row, &req) != 1) {
            Fail(TLIBC_ERR_PERMISSION_DENIED);
            return 0;
        }
    }
    int mask = 0;
    if (LayerNumGet(rows, pSpace, &mask) < 0) {
        Fail(TLIBC_ERR_SYSTEM_FAILED);
        return 0;
    }
    if (action < 0 || action > VSPACE_ACTION_CHANGE) {
        syslog(LOG_ERR, "%s:%d bad action (%d) [%s]", TLIBC_SRC_FILE, __LINE__, action, pSpace->szPath);
        Fail(TLIBC_ERR_BAD_PARAMETER);
        return 0;
    }
    bool present = mask != 0;
    // With layers 1 and 4 present the mask is 5: id 4 is a hit and id 2 is not.
    bool hit = (mask & id) != 0;
    int mustUnload = 0;
    int allowed = 1;
    switch (action) {
    // These actions are refused when the layer named by id is already present.
    case 0: case 2: case 5: case 7: case 8:
        allowed = hit ? 0 : 1;
        break;
    // These actions are allowed with or without layers, but any layer present means unloading
    // first.
    case 1: case 3: case 6: case 9: case 10:
        mustUnload = present;
        break;
    // Refused unless the layer named by id is present, and it requires unloading.
    case 4:
        allowed = hit ? 1 : 0;
        mustUnload = 1;
        break;
    case VSPACE_ACTION_ONLINE_RESIZE:
        // Unloading is needed only if layers exist and CanOnlineResize gives 0 for the combination
        // present.
        mustUnload = present && CanOnlineResize(rows, mask) == 0;
        break;
    default:
        break;
    }
    if (!allowed) {
        Fail(TLIBC_ERR_ACTION_NOT_ALLOWED);
        return 0;
    }
    if (pMustUnload != nullptr) *pMustUnload = mustUnload;
    return 1;
}

// Returns the number of rows and an array the caller must release with ConfFree. Rows without
// ConfGet keep their place with a null list, so array indexes match row indexes.
int ConfEnum(Rows rows, VSPACE_CONF_ENTRY **ppArray)
{
    if (ppArray == nullptr) return BadSpace();
    int n = RowCount(rows);
    // The extra zeroed element has id 0 and ends the array; ConfFree relies on it because it gets
    // no count.
    auto *array = static_cast<VSPACE_CONF_ENTRY *>(calloc(n + 1, sizeof(VSPACE_CONF_ENTRY)));
    if (array == nullptr) {
        syslog(LOG_ERR, "%s:%d failed to calloc, errno=%m", TLIBC_SRC_FILE, __LINE__);
        Fail(TLIBC_ERR_OUT_OF_MEMORY);
        return -1;
    }
    for (int i = 0; i < n; ++i) {
        array[i].id = rows[i].id;
        array[i].pConfList = rows[i].ConfGet != nullptr ? rows[i].ConfGet(&rows[i]) : nullptr;
    }
    *ppArray = array;
    return n;
}

// Frees each row's list by its id and then the array. Null is accepted, but any other pointer must
// come from ConfEnum, since the loop runs until it finds id 0.
void ConfFree(Rows rows, VSPACE_CONF_ENTRY *pArray)
{
    if (pArray == nullptr) return;
    for (VSPACE_CONF_ENTRY *e = pArray; e->id != 0; ++e) ConfFreeById(rows, e->id, e->pConfList);
    free(pArray);
}

}  // namespace terv_storage

using namespace terv_storage;

// The public calls from here on run the stack operations on the VSPACE_LAYER_IMPL table.
int TERVVSpaceCreate(SPACE_INFO *pSpace, int id, void *pConf, char *szTopDev, int size)
{
    return Create(VSPACE_LAYER_IMPL, pSpace, id, pConf, szTopDev, size);
}

int TERVVSpaceDelete(SPACE_INFO *pSpace, int id, char *szTopDev, int size)
{
    return Delete(VSPACE_LAYER_IMPL, pSpace, id, szTopDev, size);
}

int TERVVSpaceDeleteAll(SPACE_INFO *pSpace, char *szSpacePath, int size)
{
    return DeleteAll(VSPACE_LAYER_IMPL, pSpace, szSpacePath, size);
}

int TERVVSpaceChangeAll(const VSPACE_CHANGE_INFO *pInfo) { return ChangeAll(VSPACE_LAYER_IMPL, pInfo); }

int TERVVSpaceCanDo(SPACE_INFO *pSpace, int action, int id, int *pMustUnload)
{
    return CanDo(VSPACE_LAYER_IMPL, pSpace, action, id, pMustUnload);
}

int TERVVSpaceConfEnum(VSPACE_CONF_ENTRY **ppArray) { return ConfEnum(VSPACE_LAYER_IMPL, ppArray); }

// Uses the same row table as the enumeration, so each id leads back to the row that produced the
// list.
void TERVVSpaceConfFree(VSPACE_CONF_ENTRY *pArray) { ConfFree(VSPACE_LAYER_IMPL, pArray); }
