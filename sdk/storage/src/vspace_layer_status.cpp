// The layer status file under its lock: entries parsed and written, archived and deleted.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "terv_space.h"
#include "terv_vspace.h"
#include "terv_vspace_rows.h"
#include "tlibc_err.h"
#include "tlibc_file_key_value.h"
#include "tlibc_file_replace.h"
#include "tlibc_fixed_path.h"
#include "tlibc_raii.h"
#include "tlibc_szhash.h"

namespace {

// Keeps the layers of spaces as lines of a status file, each a key with a quoted comma list of
// name:value items, and mirrors that file to a stored copy. Reads go from LayerGet, by key or by
// space path, to EntryParse; writes go from LayerSet through EntryToStr to the file and then to
// TERVVSpaceLayerArchive. Reads and changes run under an flock on a separate lock file, and the
// status file is claimed before it is opened or changed.
constexpr int kLockTries = 201;
// 201 tries with a 50 ms pause after each failed one bound the wait for the lock at about ten
// seconds: 201 * 50,000 us = 10.05 s.
constexpr int kLockPauseUs = 50 * 1000;
// Bounds an entry read by key, its end byte included; the search by space path reads whole lines
// and has no such bound.
constexpr int kEntryMax = 1024;
constexpr mode_t kStatusMode = 0644;

// The entry's "SPACE" value: the text after "SPACE:" up to the next comma.
bool EntrySpaceValue(const std::string &entry, std::string &value)
{
    size_t at = 0;
    while (true) {
        // Compared only at the start or just after a comma, so the same text inside another item
        // does not match. In "SPACE:/dev/vg1/lv1,HA:/dev/drbd0" it matches at 0, from is 6, comma
        // is 18 and the value is "/dev/vg1/lv1".
        if (entry.compare(at, 6, "SPACE:") == 0) break;
        at = entry.find(',', at);
        if (at == std::string::npos) return false;
        ++at;
    }
    size_t from = at + 6;
    size_t comma = entry.find(',', from);
    // The value must be followed by a comma. EntryToStr ensures this by writing the reference item
    // last.
    if (comma == std::string::npos) return false;
    value = entry.substr(from, comma - from);
    return true;
}

// The entry and key of the first line whose "SPACE" is the path.
int FindBySpace(const char *file, const char *path, std::string &key, std::string &entry)
{
    tlibc::File fp(strcmp(file, VSPACE_LAYER_STATUS_FILE) == 0 ? terv_storage::StatusFileOpen("r")
                                                               : fopen(file, "re"));
    if (!fp) {
        syslog(LOG_ERR, "%s:%d failed to fopen [%s], errno=%m", TLIBC_SRC_FILE, __LINE__, file);
        // A file that does not open counts as one without the space, which callers take as no
        // layers.
        TLIBC_ERR_SET(TLIBC_ERR_KEY_NOT_FOUND);
        return -1;
    }
    char *line = nullptr;
    size_t cap = 0;
    int rc = -1;
    while (getline(&line, &cap, fp.get()) >= 0) {
        std::string value;
        if (terv_storage::StatusLineSplit(line, key, entry) && EntrySpaceValue(entry, value) && value == path) {
            rc = 0;
            break;
        }
    }
    free(line);
    if (rc < 0) TLIBC_ERR_SET(TLIBC_ERR_KEY_NOT_FOUND);
    return rc;
}

int TableItemCount(const TLIB_SZHASH *table) { return table != nullptr ? table->nItem : 0; }

}  // namespace

void TERVVSpaceLayerEntryListFree(VSPACE_LAYER_ENTRY *pList)
{
    while (pList != nullptr) {
        VSPACE_LAYER_ENTRY *next = pList->pNext;
        // Also takes a half-built node from EntryParse: calloc left its unset fields null, which
        // free accepts.
        free(pList->szName);
        free(pList->szValue);
        free(pList);
        pList = next;
    }
}

int TERVVSpaceLayerLock(int mode, FILE **ppLock)
{
    if (ppLock == nullptr || (mode != VSPACE_LOCK_SHARED && mode != VSPACE_LOCK_EXCLUSIVE)) {
        TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER);
        return -1;
    }
    // The lock sits in the world-writable /tmp: never through a final link,
    // never on a FIFO (the open would wait for ever), and never truncated;
    // what another user put there is set aside, and no one else may open it,
    // so no one holds it for root.
    int fd = tlibc::OpenLockFile(VSPACE_LAYER_LOCK_FILE);
    FILE *fp = fd >= 0 ? fdopen(fd, "w") : nullptr;
    if (fp == nullptr) {
        syslog(LOG_ERR, "%s:%d failed to fopen %s, errno=%m", TLIBC_SRC_FILE, __LINE__, VSPACE_LAYER_LOCK_FILE);
        if (fd >= 0) close(fd);
        TLIBC_ERR_SET(TLIBC_ERR_OPEN_FAILED);
        return -1;
    }
    // Without LOCK_NB flock would block with no limit; with it each try returns at once and the
    // loop bounds the wait.
    int op = (mode == VSPACE_LOCK_SHARED ? LOCK_SH : LOCK_EX) | LOCK_NB;
    for (int i = 0; i < kLockTries; ++i) {
        if (flock(fileno(fp), op) == 0) {
            *ppLock = fp;
            return 0;
        }
        syslog(LOG_ERR, "%s:%d failed to lock %s, errno=%m", TLIBC_SRC_FILE, __LINE__, VSPACE_LAYER_LOCK_FILE);
        usleep(kLockPauseUs);
    }
    fclose(fp);
    TLIBC_ERR_SET(TLIBC_ERR_LOCK_FAILED);
    return -1;
}

void TERVVSpaceLayerUnlock(FILE **ppLock)
{
    if (ppLock == nullptr || *ppLock == nullptr) return;
    if (flock(fileno(*ppLock), LOCK_UN) != 0) {
        syslog(LOG_ERR, "%s:%d failed to unlock, errno=%m", TLIBC_SRC_FILE, __LINE__);
    }
    fclose(*ppLock);
    *ppLock = nullptr;
}

// A null result never leaves the lock held, while a stream must go back through
// TERVVSpaceLayerClose with the same ppLock.
FILE *TERVVSpaceLayerOpen(FILE **ppLock, const char *szMode)
{
    if (ppLock == nullptr || szMode == nullptr) {
        TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER);
        return nullptr;
    }
    if (TERVVSpaceLayerLock(VSPACE_LOCK_EXCLUSIVE, ppLock) < 0) return nullptr;
    FILE *fp = terv_storage::StatusFileOpen(szMode);
    if (fp == nullptr) {
        TLIBC_ERR_SET(TLIBC_ERR_OPEN_FAILED);
        TERVVSpaceLayerUnlock(ppLock);
    }
    return fp;
}

void TERVVSpaceLayerClose(FILE *fp, FILE **ppLock)
{
    if (fp != nullptr) {
        // The mode must be read while the descriptor is open. fclose then flushes the written
        // data, so the copy sees it, and the lock is dropped only after the copy. A stream opened
        // just for reading makes no copy.
        int flags = fcntl(fileno(fp), F_GETFL);
        fclose(fp);
        if (flags >= 0 && (flags & O_ACCMODE) != O_RDONLY) TERVVSpaceLayerArchive();
    }
    TERVVSpaceLayerUnlock(ppLock);
}

// Takes no lock itself. Failures are only logged and the result is 0 in either case, so success
// here does not prove that the copy was made.
int TERVVSpaceLayerArchive()
{
    // Without its folder the copy could never land: the stored file would
    // stay stale.
    struct stat st;
    if (stat(VSPACE_LAYER_CONF_DIR, &st) != 0) {
        tlibc::UmaskScope mask(0);
        if (mkdir(VSPACE_LAYER_CONF_DIR, 0755) != 0 && errno != EEXIST) {
            syslog(LOG_ERR, "%s:%d Failed to mkdir : %s , errno=%m", TLIBC_SRC_FILE, __LINE__, VSPACE_LAYER_CONF_DIR);
        }
    }
    // Only root's own regular file is copied, through the descriptor that
    // was checked: a link planted in "/tmp" would copy the file it names,
    // a FIFO would hang the copy.
    tlibc::File from(tlibc::FopenRegular(VSPACE_LAYER_STATUS_FILE, "r"));
    struct stat from_st {};
    // The checks run left to right, so fstat needs an open file and the copy needs a passed check.
    // The mask 07777 drops the file type: a mode of 0100644 is passed on as 0644.
    if (!from || fstat(fileno(from.get()), &from_st) != 0 || !tlibc::IsRootsEntry(from_st, S_IFREG) ||
        !tlibc::FileCopyFrom(from.get(), from_st.st_mode & 07777, VSPACE_LAYER_CONF_FILE)) {
        syslog(LOG_ERR, "%s:%d Failed to copy %s to %s, errno=%m", TLIBC_SRC_FILE, __LINE__, VSPACE_LAYER_STATUS_FILE,
               VSPACE_LAYER_CONF_FILE);
    }
    return 0;
}

int TERVVSpaceLayerDelete(const char *szKey, int archive)
{
    if (!terv_storage::StatusFileClaim(false)) return -1;
    // Checked before the lock is taken, so the file can still vanish before the unlink; ENOENT
    // there is therefore no error.
    if (access(VSPACE_LAYER_STATUS_FILE, F_OK) != 0) return 0;
    FILE *lock = nullptr;
    if (TERVVSpaceLayerLock(VSPACE_LOCK_EXCLUSIVE, &lock) < 0) return -1;
    int rc = 0;
    if (szKey != nullptr) {
        int removed = TLIBCFileRemoveKey(VSPACE_LAYER_STATUS_FILE, szKey);
        if (removed < 0) {
            syslog(LOG_ERR, "%s:%d failed to remove key (%s) of %s. ret = %d " TLIBC_ERR_FMT, TLIBC_SRC_FILE,
                   __LINE__, szKey, VSPACE_LAYER_STATUS_FILE, removed, TLIBC_ERR_ARGS);
            rc = -1;
        }
    } else if (unlink(VSPACE_LAYER_STATUS_FILE) != 0 && errno != ENOENT) {
        TLIBC_ERR_SET(TLIBC_ERR_REMOVE_FAILED);
        rc = -1;
    }
    TERVVSpaceLayerUnlock(&lock);
    if (rc == 0 && archive != 0 && TERVVSpaceLayerArchive() < 0) rc = -1;
    return rc;
}

namespace terv_storage {

bool StatusFileClaim(bool toWrite)
{
    const bool own = toWrite ? tlibc::MakeOwnFile(VSPACE_LAYER_STATUS_FILE, kStatusMode)
                             : tlibc::SetAsideForeign(VSPACE_LAYER_STATUS_FILE, S_IFREG);
    if (!own) TLIBC_ERR_SET(TLIBC_ERR_OPEN_FAILED);
    return own;
}

FILE *StatusFileOpen(const char *szMode)
{
    // Only the first letter decides: "r+" also counts as reading and does not go through
    // MakeOwnFile.
    return StatusFileClaim(szMode[0] != 'r') ? tlibc::FopenRegular(VSPACE_LAYER_STATUS_FILE, szMode) : nullptr;
}

bool StatusLineSplit(const char *szLine, std::string &key, std::string &entry)
{
    const char *open = strstr(szLine, "=\"");
    if (open == nullptr) return false;
    // The last quote ends the entry, so quotes inside it survive. The line u1="SPACE:/a,HA:/b"
    // gives the key u1 and the entry SPACE:/a,HA:/b; the newline after the quote is dropped. A
    // line with no second quote is refused.
    const char *close = strrchr(open + 2, '"');
    if (close == nullptr) return false;
    key.assign(szLine, open - szLine);
    entry.assign(open + 2, close - (open + 2));
    return true;
}

int EntryParse(Rows rows, const char *szEntry, TLIB_SZHASH **ppTable, VSPACE_LAYER_ENTRY **ppList)
{
    // Either output may be left out by a null argument, but a pointer to a null table is refused,
    // since the table is the caller's to allocate.
    if (szEntry == nullptr || (ppTable != nullptr && *ppTable == nullptr)) {
        TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER);
        return -1;
    }
    tlibc::HeapPtr<char> copy(strdup(szEntry));
    if (!copy) {
        syslog(LOG_ERR, "%s:%d failed to strdup entry [%s], errno=%m", TLIBC_SRC_FILE, __LINE__, szEntry);
        TLIBC_ERR_SET(TLIBC_ERR_OUT_OF_MEMORY);
        return -1;
    }
    VSPACE_LAYER_ENTRY *list = nullptr;
    VSPACE_LAYER_ENTRY **tail = &list;
    int rc = 0;
    char *save = nullptr;
    // strtok_r writes into its input, hence the copy, and skips empty items.
    for (char *item = strtok_r(copy.get(), ",", &save); item != nullptr; item = strtok_r(nullptr, ",", &save)) {
        // The first colon splits, so values may hold colons: HA:/dev/a:b gives HA and /dev/a:b.
        char *colon = strchr(item, ':');
        if (colon == nullptr) {
            syslog(LOG_ERR, "%s:%d bad entry [%s]", TLIBC_SRC_FILE, __LINE__, szEntry);
            // rc stays 0: the items before the bad one are kept and the rest is dropped.
            break;
        }
        *colon = '\0';
        const char *value = colon + 1;
        if (ppTable != nullptr && TLIBCSzHashSetValue(ppTable, item, value) < 0) {
            rc = -1;
            break;
        }
        auto *node = static_cast<VSPACE_LAYER_ENTRY *>(calloc(1, sizeof(VSPACE_LAYER_ENTRY)));
        if (node != nullptr) {
            node->szName = strdup(item);
            node->szValue = strdup(value);
        }
        if (node == nullptr || node->szName == nullptr || node->szValue == nullptr) {
            TERVVSpaceLayerEntryListFree(node);
            TLIBC_ERR_SET(TLIBC_ERR_OUT_OF_MEMORY);
            rc = -1;
            break;
        }
        // Stays -1 for items that are no layer, such as the space and reference paths.
        node->type = -1;
        for (Rows row = rows; row->id != 0; ++row) {
            if (strcmp(row->name, item) == 0) node->type = row->id;
        }
        *tail = node;
        tail = &node->pNext;
    }
    // On failure the caller's list pointer is untouched, but the table may already hold the items
    // before the failure.
    if (rc == 0 && ppList != nullptr) {
        *ppList = list;
    } else {
        TERVVSpaceLayerEntryListFree(list);
    }
    return rc;
}

char *EntryToStr(Rows rows, const TLIB_SZHASH *pTable)
{
    if (TableItemCount(pTable) == 0) return nullptr;
    auto item = [pTable](const char *name) {
        const char *value = TLIBCSzHashGetValue(pTable, name);
        return std::string(name) + ":" + (value != nullptr ? value : "");
    };
    // The order is fixed: space, layers in row order, reference. Items under other names, such as
    // the UUID that LayerGet adds, are left out.
    std::string entry = item(VSPACE_ITEM_SPACE);
    for (Rows row = rows; row->id != 0; ++row) {
        if (TLIBCSzHashGetValue(pTable, row->name) != nullptr) entry += "," + item(row->name);
    }
    entry += "," + item(VSPACE_ITEM_REFERENCE);
    char *text = strdup(entry.c_str());
    if (text == nullptr) {
        syslog(LOG_ERR, "%s:%d failed to malloc, err=%m", TLIBC_SRC_FILE, __LINE__);
        TLIBC_ERR_SET(TLIBC_ERR_OUT_OF_MEMORY);
    }
    return text;
}

int LayerGet(Rows rows, const char *szFile, const char *szKey, const SPACE_INFO *pSpace, TLIB_SZHASH **ppTable,
             VSPACE_LAYER_ENTRY **ppList)
{
    if (szFile == nullptr || (szKey == nullptr && pSpace == nullptr) || (ppTable != nullptr && *ppTable == nullptr)) {
        TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER);
        return -1;
    }
    // No file is reported like no entry, so callers need one check for a space without layers.
    if ((strcmp(szFile, VSPACE_LAYER_STATUS_FILE) == 0 && !StatusFileClaim(false)) || access(szFile, F_OK) != 0) {
        TLIBC_ERR_SET(TLIBC_ERR_KEY_NOT_FOUND);
        return -1;
    }
    FILE *lock = nullptr;
    if (TERVVSpaceLayerLock(VSPACE_LOCK_SHARED, &lock) < 0) {
        TLIBC_ERR_SET(TLIBC_ERR_LOCK_FAILED);
        return -1;
    }
    std::string key;
    std::string entry;
    int rc = 0;
    // The key wins when both a key and a space are given.
    if (szKey != nullptr) {
        char value[kEntryMax] = "";
        int got = TLIBCFileGetKeyValue(szFile, szKey, value, sizeof(value), 0);
        if (got > 0) {
            entry = value;
        } else {
            if (got < 0 && TLIBCErrGet() != TLIBC_ERR_OPEN_FAILED) {
                syslog(LOG_ERR, "%s:%d failed to get key (%s) from %s. " TLIBC_ERR_FMT, TLIBC_SRC_FILE, __LINE__,
                       szKey, szFile, TLIBC_ERR_ARGS);
            }
            // A missing key, or a file that could not be opened, becomes KEY_NOT_FOUND; other
            // errors keep the code they came with.
            if (got == 0 || TLIBCErrGet() == TLIBC_ERR_OPEN_FAILED) TLIBC_ERR_SET(TLIBC_ERR_KEY_NOT_FOUND);
            rc = -1;
        }
    } else {
        rc = FindBySpace(szFile, pSpace->szPath, key, entry);
    }
    // The text is already copied, so parsing can run without the lock.
    TERVVSpaceLayerUnlock(&lock);
    if (rc < 0) return -1;
    if (EntryParse(rows, entry.c_str(), ppTable, ppList) < 0) return -1;
    if (ppTable != nullptr && TLIBCSzHashSetValue(ppTable, VSPACE_ITEM_UUID, key.c_str()) < 0) {
        TERVVSpaceLayerEntryListFree(ppList != nullptr ? *ppList : nullptr);
        if (ppList != nullptr) *ppList = nullptr;
        return -1;
    }
    return 0;
}

int LayerSet(Rows rows, const char *szKey, const TLIB_SZHASH *pTable)
{
    if (szKey == nullptr || pTable == nullptr) {
        TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER);
        return -1;
    }
    if (TableItemCount(pTable) == 0) return 0;
    // Built before the lock is taken, so a failure here leaves the file untouched and nobody
    // waiting.
    tlibc::HeapPtr<char> entry(EntryToStr(rows, pTable));
    if (!entry) return -1;
    FILE *lock = nullptr;
    if (TERVVSpaceLayerLock(VSPACE_LOCK_EXCLUSIVE, &lock) < 0) return -1;
    int rc = 0;
    // Just the two paths means there is no layer to record, so the space's line is removed instead
    // of written. With an HA value as well the count is 3 and the line is set.
    bool noLayer = TableItemCount(pTable) == 2 && TLIBCSzHashGetValue(pTable, VSPACE_ITEM_SPACE) != nullptr &&
                   TLIBCSzHashGetValue(pTable, VSPACE_ITEM_REFERENCE) != nullptr;
    // MakeOwnFile is asked for only when a line will be written; a removal has no need of a file
    // that is not there.
    if (!StatusFileClaim(!noLayer)) {
        rc = -1;
    } else if (noLayer) {
        int removed = access(VSPACE_LAYER_STATUS_FILE, F_OK) == 0 ? TLIBCFileRemoveKey(VSPACE_LAYER_STATUS_FILE, szKey)
                                                                   : 0;
        if (removed < 0) {
            syslog(LOG_ERR, "%s:%d failed to remove key (%s) of %s. ret = %d " TLIBC_ERR_FMT, TLIBC_SRC_FILE,
                   __LINE__, szKey, VSPACE_LAYER_STATUS_FILE, removed, TLIBC_ERR_ARGS);
            rc = -1;
        }
    } else if (TLIBCFileSetKeyValue(VSPACE_LAYER_STATUS_FILE, szKey, entry.get(), "%s=\"%s\"\n") < 0) {
        syslog(LOG_ERR, "%s:%d failed to set key value (%s/%s) into %s. " TLIBC_ERR_FMT, TLIBC_SRC_FILE, __LINE__,
               szKey, entry.get(), VSPACE_LAYER_STATUS_FILE, TLIBC_ERR_ARGS);
        rc = -1;
    }
    TERVVSpaceLayerUnlock(&lock);
    if (rc < 0) return -1;
    if (TERVVSpaceLayerArchive() < 0) {
        syslog(LOG_ERR, "%s:%d failed to archive layer file for space[%s]. " TLIBC_ERR_FMT, TLIBC_SRC_FILE, __LINE__,
               szKey, TLIBC_ERR_ARGS);
        return -1;
    }
    return 0;
}

}  // namespace terv_storage

using namespace terv_storage;

// On success the list is the caller's to release with TERVVSpaceLayerEntryListFree.
int TERVVSpaceLayerEntryParse(const char *szEntry, TLIB_SZHASH **ppTable, VSPACE_LAYER_ENTRY **ppList)
{
    return EntryParse(VSPACE_LAYER_IMPL, szEntry, ppTable, ppList);
}

// The text comes from strdup, so the caller releases it with free. An empty or null table gives
// null with no error code.
char *TERVVSpaceLayerEntryToStr(const TLIB_SZHASH *pTable) { return EntryToStr(VSPACE_LAYER_IMPL, pTable); }

int TERVVSpaceLayerGet(const char *szFile, const char *szKey, const SPACE_INFO *pSpace, TLIB_SZHASH **ppTable,
                       VSPACE_LAYER_ENTRY **ppList)
{
    return LayerGet(VSPACE_LAYER_IMPL, szFile, szKey, pSpace, ppTable, ppList);
}

int TERVVSpaceLayerSet(const char *szKey, const TLIB_SZHASH *pTable)
{
    return LayerSet(VSPACE_LAYER_IMPL, szKey, pTable);
}
