// Finding a space's layers in the layer status file: their count, paths and the space of a device.
#include <syslog.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "terv_space.h"
#include "terv_vspace.h"
#include "terv_vspace_rows.h"
#include "tlibc_err.h"
#include "tlibc_raii.h"
#include "tlibc_szhash.h"

namespace {

// Answers questions about a space's layers from the layer status file. Lookups by space path go
// through LayerGet into a hash table; lookups by layer id or by device scan the file line by line
// with a visitor that picks the matching entry. A missing entry is told apart from a failure by
// the error code alone, so the code must be read before another call changes it. A table that
// CommonInputGet makes passes to the caller on success.
constexpr int kTableSize = 1024;

// Calls visit(key, entry list, table) for each parsed line of the status
// file under the exclusive lock until it answers false. A line that does
// not parse is logged and, unless skipBad, ends the scan with 0x2A00.
// -1 when the file does not open (0x8100) or a line ended the scan.
template <typename Visit>
int ScanStatusFile(terv_storage::Rows rows, bool skipBad, Visit visit)
{
    FILE *lock = nullptr;
    // The lock is not reentrant: flock treats each open of the lock file apart, so a visitor that
    // took it again would wait out the retries and fail. Visitors must not call LayerGet or the
    // other locking functions.
    if (TERVVSpaceLayerLock(VSPACE_LOCK_EXCLUSIVE, &lock) < 0) return -1;
    tlibc::File fp(terv_storage::StatusFileOpen("r"));
    if (!fp) {
        TERVVSpaceLayerUnlock(&lock);
        TLIBC_ERR_SET(TLIBC_ERR_SYSTEM_FAILED);
        return -1;
    }
    char *line = nullptr;
    size_t cap = 0;
    int rc = 0;
    while (getline(&line, &cap, fp.get()) >= 0) {
        if (line[strspn(line, " \t\r\n")] == '\0') continue;
        std::string key;
        std::string entry;
        // A new table for each line keeps the values of one space from showing up in the next.
        tlibc::SzHash table(TLIBCSzHashAlloc(kTableSize));
        if (table.p == nullptr) {
            TLIBC_ERR_SET(TLIBC_ERR_OUT_OF_MEMORY);
            rc = -1;
            break;
        }
        VSPACE_LAYER_ENTRY *list = nullptr;
        if (!terv_storage::StatusLineSplit(line, key, entry) ||
            terv_storage::EntryParse(rows, entry.c_str(), &table.p, &list) < 0) {
            line[strcspn(line, "\n")] = '\0';
            // Replaces the code EntryParse may have set, before the log line prints it, so callers
            // see one code for a line that does not parse.
            TLIBC_ERR_SET(TLIBC_ERR_EXEC_FAILED);
            syslog(LOG_ERR, "%s:%d failed to parse config entry: [%s] " TLIBC_ERR_FMT, TLIBC_SRC_FILE, __LINE__,
                   line, TLIBC_ERR_ARGS);
            if (skipBad) continue;
            rc = -1;
            break;
        }
        // The list and the table live only for this call, so a visitor must copy out what it
        // needs.
        bool more = visit(list, table.p);
        TERVVSpaceLayerEntryListFree(list);
        if (!more) break;
    }
    free(line);
    TERVVSpaceLayerUnlock(&lock);
    return rc;
}

}  // namespace

namespace terv_storage {

int InfoCheck(Rows rows, SPACE_INFO *pSpace)
{
    if (pSpace == nullptr) {
        TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER);
        return -1;
    }
    // Emptied first, because SpaceInfoFill writes only the paths it finds values for.
    pSpace->szLayerDevPath[0] = '\0';
    pSpace->szOriginDevPath[0] = '\0';
    tlibc::SzHash table(TLIBCSzHashAlloc(kTableSize));
    if (table.p == nullptr) {
        TLIBC_ERR_SET(TLIBC_ERR_OUT_OF_MEMORY);
        syslog(LOG_ERR, "%s:%d Failed to alloc list, " TLIBC_ERR_FMT, TLIBC_SRC_FILE, __LINE__, TLIBC_ERR_ARGS);
        return -1;
    }
    if (LayerGet(rows, VSPACE_LAYER_STATUS_FILE, nullptr, pSpace, &table.p, nullptr) < 0) {
        // No entry means a space without layers, which is a success with both paths empty.
        if (TLIBCErrGet() == TLIBC_ERR_KEY_NOT_FOUND) return 0;
        syslog(LOG_ERR, "%s:%d Failed to fill virtual space [%s]", TLIBC_SRC_FILE, __LINE__, pSpace->szPath);
        return -1;
    }
    if (SpaceInfoFill(rows, table.p, pSpace) < 0) {
        syslog(LOG_ERR, "%s:%d Failed to fill virtual space [%s]", TLIBC_SRC_FILE, __LINE__, pSpace->szPath);
        return -1;
    }
    return 0;
}

int LayerNumGet(Rows rows, SPACE_INFO *pSpace, int *pMask)
{
    if (pSpace == nullptr || pMask == nullptr) {
        TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER);
        return -1;
    }
    // Null makes CommonInputGet allocate the table, which is then freed here; on failure it has
    // already freed it itself.
    TLIB_SZHASH *table = nullptr;
    if (CommonInputGet(rows, pSpace, nullptr, &table) < 0) {
        syslog(LOG_ERR, "%s:%d Failed to get space info " TLIBC_ERR_FMT, TLIBC_SRC_FILE, __LINE__, TLIBC_ERR_ARGS);
        return -1;
    }
    int mask = 0;
    for (Rows row = rows; row->id != 0; ++row) {
        const char *value = LayerValue(table, row);
        // An empty value does not count as a layer. With devices for HA and FCACHE the mask is
        // VSPACE_LAYER_HA | VSPACE_LAYER_FCACHE; a space without an entry gives 0.
        if (value != nullptr && value[0] != '\0') mask |= row->id;
    }
    TLIBCSzHashFree(table);
    *pMask = mask;
    return 0;
}

int LayerPathGet(Rows rows, int id, const char *szReferencePath, const char *szSpacePath, char *szBuf, int size)
{
    if ((szReferencePath == nullptr && szSpacePath == nullptr) || szBuf == nullptr || size <= 0) {
        TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER);
        return -1;
    }
    Rows row = nullptr;
    for (Rows r = rows; r->id != 0; ++r) {
        if (r->id == id) row = r;
    }
    if (row == nullptr) {
        syslog(LOG_ERR, "%s:%d Unknown vspace type: %d ", TLIBC_SRC_FILE, __LINE__, id);
        TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER);
        return -1;
    }
    // The reference path wins when both are given; the space path is then ignored.
    const char *item = szReferencePath != nullptr ? VSPACE_ITEM_REFERENCE : VSPACE_ITEM_SPACE;
    const char *want = szReferencePath != nullptr ? szReferencePath : szSpacePath;
    int found = -1;  // -1 no line, 0 the layer's device, 1 a line without the layer
    int rc = ScanStatusFile(rows, false, [&](const VSPACE_LAYER_ENTRY *, const TLIB_SZHASH *table) {
        const char *value = TLIBCSzHashGetValue(table, item);
        if (value == nullptr || strcmp(value, want) != 0) return true;
        const char *dev = LayerValue(table, row);
        if (dev != nullptr) {
            snprintf(szBuf, size, "%s", dev);
            found = 0;
        } else {
            found = 1;
        }
        // The first matching line ends the scan, with or without the layer, so a bad line after it
        // is never reached.
        return false;
    });
    // SYSTEM_FAILED is how ScanStatusFile reports a status file that does not open; it is treated
    // like a file without the space and ends as NOT_EXIST. Lock, memory and parse failures keep
    // their own code.
    if (rc < 0 && TLIBCErrGet() != TLIBC_ERR_SYSTEM_FAILED) return -1;
    if (found == 0) return 0;
    TLIBC_ERR_SET(found == 1 ? TLIBC_ERR_KEY_NOT_FOUND : TLIBC_ERR_NOT_EXIST);
    return -1;
}

int LayerSpacePathGet(Rows rows, const char *szDevice, char *szBuf, int size)
{
    if (szDevice == nullptr || szBuf == nullptr || size <= 0) {
        TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER);
        return -1;
    }
    bool found = false;
    int rc = ScanStatusFile(rows, true, [&](const VSPACE_LAYER_ENTRY *list, const TLIB_SZHASH *table) {
        // The list holds the space and reference items too, so the space's own path matches as
        // well as a layer's device. The first match in file order wins.
        for (const VSPACE_LAYER_ENTRY *e = list; e != nullptr; e = e->pNext) {
            if (strcmp(e->szValue, szDevice) != 0) continue;
            const char *space = TLIBCSzHashGetValue(table, VSPACE_ITEM_SPACE);
            snprintf(szBuf, size, "%s", space != nullptr ? space : "");
            found = true;
            return false;
        }
        return true;
    });
    if (rc < 0) return -1;
    if (found) return 0;
    TLIBC_ERR_SET(TLIBC_ERR_NOT_EXIST);
    return -1;
}

int CommonInputGet(Rows rows, const SPACE_INFO *pSpace, char **ppUUID, TLIB_SZHASH **ppTable)
{
    if (pSpace == nullptr) {
        TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER);
        return -1;
    }
    // Set only when the table is made here. On failure such a table is freed and the caller's
    // pointer goes back to null, while a table the caller brought stays theirs, with its old
    // contents already cleared.
    TLIB_SZHASH *allocated = nullptr;
    auto fail = [&]() {
        if (allocated != nullptr) {
            TLIBCSzHashFree(*ppTable);
            *ppTable = nullptr;
        }
        return -1;
    };
    if (ppTable != nullptr) {
        if (*ppTable != nullptr) {
            TLIBCSzHashClear(*ppTable);
        } else if ((allocated = *ppTable = TLIBCSzHashAlloc(kTableSize)) == nullptr) {
            TLIBC_ERR_SET(TLIBC_ERR_OUT_OF_MEMORY);
            syslog(LOG_ERR, "%s:%d Failed to alloc list, " TLIBC_ERR_FMT, TLIBC_SRC_FILE, __LINE__, TLIBC_ERR_ARGS);
            return -1;
        }
        if (LayerGet(rows, VSPACE_LAYER_STATUS_FILE, nullptr, pSpace, ppTable, nullptr) < 0) {
            if (TLIBCErrGet() != TLIBC_ERR_KEY_NOT_FOUND) {
                syslog(LOG_ERR, "%s:%d Failed to get vspace mapping list, " TLIBC_ERR_FMT, TLIBC_SRC_FILE, __LINE__,
                       TLIBC_ERR_ARGS);
                return fail();
            }
            // KEY_NOT_FOUND also stands for a status file that does not exist, so the first layer
            // of a space starts from a table with just its two paths.
            if (TERVVSpaceLayerInit(pSpace, ppTable) < 0) return fail();
        }
    }
    if (ppUUID != nullptr && (*ppUUID = TERVSpaceUUIDGet(pSpace)) == nullptr) {
        syslog(LOG_DEBUG, "%s:%d Failed to get uuid of space [%s]", TLIBC_SRC_FILE, __LINE__, pSpace->szPath);
        return fail();
    }
    return 0;
}

}  // namespace terv_storage

using namespace terv_storage;

int TERVVSpaceLayerInit(const SPACE_INFO *pSpace, TLIB_SZHASH **ppTable)
{
    if (pSpace == nullptr || ppTable == nullptr) {
        TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER);
        return -1;
    }
    if (*ppTable == nullptr && (*ppTable = TLIBCSzHashAlloc(kTableSize)) == nullptr) {
        TLIBC_ERR_SET(TLIBC_ERR_OUT_OF_MEMORY);
        return -1;
    }
    // Clears what an earlier lookup left, so that exactly two items remain. LayerSet counts on
    // this to recognise a space with no layers.
    TLIBCSzHashClear(*ppTable);
    if (TLIBCSzHashSetValue(ppTable, VSPACE_ITEM_REFERENCE, pSpace->szReferencePath) < 0 ||
        TLIBCSzHashSetValue(ppTable, VSPACE_ITEM_SPACE, pSpace->szPath) < 0) {
        return -1;
    }
    return 0;
}

// The exported functions from here on only bind VSPACE_LAYER_IMPL as the row table.
int TERVVSpaceInfoCheck(SPACE_INFO *pSpace) { return InfoCheck(VSPACE_LAYER_IMPL, pSpace); }

int TERVVSpaceLayerNumGet(SPACE_INFO *pSpace, int *pMask) { return LayerNumGet(VSPACE_LAYER_IMPL, pSpace, pMask); }

int TERVVSpaceLayerPathGet(int id, const char *szReferencePath, const char *szSpacePath, char *szBuf, int size)
{
    return LayerPathGet(VSPACE_LAYER_IMPL, id, szReferencePath, szSpacePath, szBuf, size);
}

int TERVVSpaceLayerSpacePathGet(const char *szDevice, char *szBuf, int size)
{
    return LayerSpacePathGet(VSPACE_LAYER_IMPL, szDevice, szBuf, size);
}

int TERVVSpaceCommonInputGet(const SPACE_INFO *pSpace, char **ppUUID, TLIB_SZHASH **ppTable)
{
    return CommonInputGet(VSPACE_LAYER_IMPL, pSpace, ppUUID, ppTable);
}
