// The building files of spaces in progress, read into records.
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "terv_space_meta.h"
#include "tlibc_err.h"
#include "tlibc_file_key_value.h"
#include "tlibc_proc.h"
#include "tlibc_raii.h"
#include "tlibc_szhash.h"
#include "tlibc_szlist.h"

namespace {

// Must name each key that Fill looks up, since the file reader is given this list. A key that is
// not read from the file ends up as 0, an empty text or an unchanged list.
const char *const kKeys[] = {"pid",      "space_type",       "device_type",   "build_task",    "step",
                             "path",     "building_devices", "disks",         "pool_path",     "raid_level",
                             "is_add_spare", "reuse_space_id", "target_space_path"};


// Reads leading decimal digits, so "12abc" gives 12 and text without a number gives 0. A missing
// key also gives 0 and cannot be told from a stored zero.
int IntOf(const TLIB_SZHASH *hash, const char *key)
{
    const char *v = TLIBCSzHashGetValue(hash, key);
    return v != nullptr ? static_cast<int>(strtol(v, nullptr, 10)) : 0;
}

// Text longer than the field is cut, and the field is terminated in either case. Passing the value
// through "%s" keeps percent signs in it from being taken as a format.
void TextOf(const TLIB_SZHASH *hash, const char *key, char *field, size_t size)
{
    const char *v = TLIBCSzHashGetValue(hash, key);
    snprintf(field, size, "%s", v != nullptr ? v : "");
}

// An absent or empty value leaves the list as it was. A failed split is only logged, and the
// record is still used.
void ListOf(const TLIB_SZHASH *hash, const char *key, TLIB_SZLIST **ppList)
{
    const char *v = TLIBCSzHashGetValue(hash, key);
    if (v == nullptr || *v == '\0') return;
    if (TLIBCStrTok(v, ",", ppList) < 0) {
        syslog(LOG_ERR, "%s:%d Failed to TLIBCStrTok, val='%s'", TLIBC_SRC_FILE, __LINE__, v);
    }
}

// Expects a record from TERVSpaceBuildFileObjectAlloc, whose two lists already exist. The file id
// is not among the keys; the caller sets it from the file's name.
void Fill(SPACE_BUILD_FILE *f, const TLIB_SZHASH *hash)
{
    f->pid = IntOf(hash, "pid");
    f->space_type = IntOf(hash, "space_type");
    f->device_type = IntOf(hash, "device_type");
    f->build_task = IntOf(hash, "build_task");
    f->step = IntOf(hash, "step");
    TextOf(hash, "path", f->path, sizeof(f->path));
    ListOf(hash, "building_devices", &f->buildingDevices);
    ListOf(hash, "disks", &f->disks);
    TextOf(hash, "pool_path", f->pool_path, sizeof(f->pool_path));
    f->raid_level = IntOf(hash, "raid_level");
    f->is_add_spare = IntOf(hash, "is_add_spare");
    TextOf(hash, "reuse_space_id", f->reuse_space_id, sizeof(f->reuse_space_id));
    TextOf(hash, "target_space_path", f->target_space_path, sizeof(f->target_space_path));
}

}  // namespace

// The zeroed memory leaves pNext null, so a new record is already a valid list of one and can be
// released by the list routine even when only half built.
SPACE_BUILD_FILE *TERVSpaceBuildFileObjectAlloc()
{
    auto *f = static_cast<SPACE_BUILD_FILE *>(calloc(1, sizeof(SPACE_BUILD_FILE)));
    if (f == nullptr) {
        syslog(LOG_ERR, "%s:%d Failed to alloc space building object, errno=%m", TLIBC_SRC_FILE, __LINE__);
        return nullptr;
    }
    f->buildingDevices = TLIBCSzListAlloc(512);
    f->disks = TLIBCSzListAlloc(512);
    if (f->buildingDevices == nullptr || f->disks == nullptr) {
        syslog(LOG_ERR, "%s:%d Failed to alloc space building device, errno=0x%X", TLIBC_SRC_FILE, __LINE__,
               TLIBCErrGet());
        TERVSpaceBuildFileListFree(f);
        return nullptr;
    }
    return f;
}

void TERVSpaceBuildFileListFree(SPACE_BUILD_FILE *pList)
{
    while (pList != nullptr) {
        // Has to be read before the record is freed.
        SPACE_BUILD_FILE *next = pList->pNext;
        TLIBCSzListFree(pList->buildingDevices);
        TLIBCSzListFree(pList->disks);
        free(pList);
        pList = next;
    }
}

// Takes over the record and keeps the head where it is: later records go in right behind it, so
// adding A, B and C gives A, C, B. With a null argument nothing happens and the record stays the
// caller's.
void TERVSpaceBuildFileListInsert(SPACE_BUILD_FILE **ppHead, SPACE_BUILD_FILE *pFile)
{
    if (ppHead == nullptr || pFile == nullptr) return;
    if (*ppHead == nullptr) {
        pFile->pNext = nullptr;
        *ppHead = pFile;
        return;
    }
    pFile->pNext = (*ppHead)->pNext;
    (*ppHead)->pNext = pFile;
}

// The caller's pointer must be null on entry, so a list it still holds is not overwritten. It is
// set only after the whole directory has been read; on a failure the records gathered so far are
// freed.
int TERVSpaceBuildFileGet(SPACE_BUILD_FILE **ppHead)
{
    if (ppHead == nullptr || *ppHead != nullptr) {
        syslog(LOG_ERR, "%s:%d Parameter error", TLIBC_SRC_FILE, __LINE__);
        return -1;
    }
    struct stat sb {};
    if (stat(SPACE_TMP_DIR, &sb) != 0) {
        // No directory means that no space is being built, which is a success with an empty list.
        if (errno == ENOENT) return 0;
        syslog(LOG_ERR, "%s:%d Failed to access " SPACE_TMP_DIR ", errno=%m", TLIBC_SRC_FILE, __LINE__);
        return -1;
    }
    tlibc::Dir dir(opendir(SPACE_TMP_DIR));
    if (!dir) {
        // The directory can still vanish between the stat above and this open.
        if (errno == ENOENT) TLIBC_ERR_SET(TLIBC_ERR_FILE_NOT_FOUND);
        syslog(LOG_ERR, "%s:%d Failed to alloc open dir %s, errno=%m", TLIBC_SRC_FILE, __LINE__, SPACE_TMP_DIR);
        return -1;
    }
    tlibc::SzList keys(TLIBCSzListAlloc(512));
    tlibc::SzHash hash(TLIBCSzHashAlloc(1024));
    bool keysOk = keys.p != nullptr;
    // Once one push has failed, or the list was never allocated, the short circuit skips the
    // remaining pushes.
    for (const char *key : kKeys) keysOk = keysOk && TLIBCSzListPush(&keys.p, key) >= 0;
    if (!keysOk || hash.p == nullptr) {
        syslog(LOG_ERR, "%s:%d Failed to alloc hash, terv_err = 0x%X", TLIBC_SRC_FILE, __LINE__, TLIBCErrGet());
        return -1;
    }
    SPACE_BUILD_FILE *head = nullptr;
    while (struct dirent *entry = readdir(dir.get())) {
        if (strcmp(entry->d_name, ".") == 0 || strcmp(entry->d_name, "..") == 0) continue;
        int pid = 0;
        int fileId = 0;
        // The part behind the prefix is the process id and the file id: "1234_2" gives 1234 and 2.
        // Files with other names are ignored and not deleted.
        if (sscanf(entry->d_name, SPACE_BUILD_FILE_PREFIX "%d_%d", &pid, &fileId) != 2) continue;
        char path[512];
        snprintf(path, sizeof(path), SPACE_TMP_DIR "/%s", entry->d_name);
        // A file whose process is gone is stale. It is deleted and not reported, so this read also
        // cleans up.
        if (!TLIBCProcIsAlive(pid)) {
            unlink(path);
            continue;
        }
        // Without this, a key missing from this file would keep the value of the file read before
        // it.
        TLIBCSzHashClear(hash.p);
        if (TLIBCFileGetKeys(path, keys.p, &hash.p, "=") < 0) {
            // The error is looked at before anything is logged, so that the logging cannot disturb
            // it.
            bool notOpened = TLIBCErrGet() == TLIBC_ERR_OPEN_FAILED;
            syslog(LOG_ERR, "%s:%d Failed to alloc open %s, errno=%m", TLIBC_SRC_FILE, __LINE__, path);
            if (notOpened) TLIBC_ERR_SET(TLIBC_ERR_FILE_NOT_FOUND);
            TERVSpaceBuildFileListFree(head);
            return -1;
        }
        SPACE_BUILD_FILE *f = TERVSpaceBuildFileObjectAlloc();
        if (f == nullptr) {
            TERVSpaceBuildFileListFree(head);
            return -1;
        }
        Fill(f, hash.p);
        f->fileId = fileId;
        TERVSpaceBuildFileListInsert(&head, f);
    }
    *ppHead = head;
    return 0;
}
