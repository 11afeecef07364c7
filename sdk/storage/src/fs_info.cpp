// Mount records of mount points, read from the mount table and the file systems.
#include <sys/vfs.h>
#include <syslog.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "fs_magic.h"
#include "mount_table.h"
#include "terv_fs_info.h"
#include "tlibc_check.h"

namespace {

// Slots that were never filled are null from calloc, which free accepts, so a partly filled array
// can be passed.
void FreeAll(FS_INFO **records, int n)
{
    for (int i = 0; i < n; ++i) free(records[i]);
    free(records);
}

// Slot of the list item equal to the mount directory, searched from `from`
// round to it: a list in mount-table order matches in one step a line.
int FindSlot(const TLIB_SZLIST *list, int n, int from, const char *dir)
{
    // With n = 3 and from = 2 the order is 2, 0, 1, so each item is tested once. A from equal to n
    // wraps to 0, and an empty list never reaches the modulo.
    for (int k = 0; k < n; ++k) {
        int i = (from + k) % n;
        const char *item = TLIBCSzListGet(list, i);
        if (item != nullptr && strcmp(item, dir) == 0) return i;
    }
    return -1;
}

}  // namespace

// Returns how many slots were filled and hands over an array with one slot per list item, in list
// order. A slot stays null when its item is not mounted, cannot be queried or has an unknown file
// system, so callers must test each slot. The caller owns both the records and the array. On
// failure the array pointer is null.
int FSInfoGetAll(TLIB_SZLIST *pMountPoints, FS_INFO ***prgpFSInfo)
{
    if (pMountPoints == nullptr || prgpFSInfo == nullptr) {
        syslog(LOG_ERR, "%s:%d null input found in FSInfoGetAll()", TLIBC_SRC_FILE, __LINE__);
        TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER);
        if (prgpFSInfo != nullptr) *prgpFSInfo = nullptr;
        return -1;
    }
    *prgpFSInfo = nullptr;
    terv_storage::MountTable mounts;
    if (!mounts.ok()) {
        syslog(LOG_ERR, "%s:%d Failed to open /proc/mounts, errno=%m", TLIBC_SRC_FILE, __LINE__);
        TLIBC_ERR_SET(TLIBC_ERR_OPEN_FAILED);
        return -1;
    }
    const int n = pMountPoints->nItem;
    // At least one element is asked for, because calloc of zero elements may return null and would
    // then be taken for lack of memory.
    auto **records = static_cast<FS_INFO **>(calloc(n > 0 ? n : 1, sizeof(FS_INFO *)));
    if (records == nullptr) {
        syslog(LOG_ERR, "%s:%d Failed to calloc for FS_INFO pointer array", TLIBC_SRC_FILE, __LINE__);
        TLIBC_ERR_SET(TLIBC_ERR_OUT_OF_MEMORY);
        return -1;
    }

    int filled = 0;
    int from = 0;
    while (const struct mntent *m = mounts.Next()) {
        if (terv_storage::IsAufs(m)) continue;
        int slot = FindSlot(pMountPoints, n, from, m->mnt_dir);
        if (slot < 0) continue;
        // The next search starts behind this match; at the last slot this equals n, which FindSlot
        // wraps round.
        from = slot + 1;
        const char *mountPoint = TLIBCSzListGet(pMountPoints, slot);

        auto *rec = static_cast<FS_INFO *>(calloc(1, sizeof(FS_INFO)));
        if (rec == nullptr) {
            syslog(LOG_ERR, "%s:%d Failed to calloc for %s", TLIBC_SRC_FILE, __LINE__, mountPoint);
            TLIBC_ERR_SET(TLIBC_ERR_OUT_OF_MEMORY);
            FreeAll(records, n);
            return -1;
        }
        snprintf(rec->mountPoint, sizeof(rec->mountPoint), "%s", mountPoint);
        snprintf(rec->device, sizeof(rec->device), "%s", m->mnt_fsname);
        // 2 marks a mount whose options begin with ro, 1 marks the rest.
        rec->rwMode = terv_storage::OptionsBeginWith(m, "ro") ? 2 : 1;

        struct statfs sfs;
        // A file system that cannot be queried costs only this record; the walk goes on and the
        // slot keeps what it had.
        if (statfs(mountPoint, &sfs) != 0) {
            syslog(LOG_ERR, "%s:%d Failed to statfs %s", TLIBC_SRC_FILE, __LINE__, mountPoint);
            free(rec);
            continue;
        }
        // f_bavail leaves out blocks reserved for root. The casts come before the multiplication
        // so that it is done in 64 bits: 2,000,000 blocks of 4096 bytes are 8,192,000,000, too
        // many for 32.
        rec->freeBytes = static_cast<uint64_t>(sfs.f_bsize) * static_cast<uint64_t>(sfs.f_bavail);
        rec->totalBytes = static_cast<uint64_t>(sfs.f_bsize) * static_cast<uint64_t>(sfs.f_blocks);
        // ext4 shares its magic with ext2 and ext3; only the type text tells.
        rec->fsId = strcmp(m->mnt_type, "ext4") == 0
                        ? 3
                        : terv_storage::FSIdFromMagic(static_cast<unsigned long>(sfs.f_type));
        if (rec->fsId < 0) {
            free(rec);
            continue;
        }
        // A file system mounted over another: the later line holds.
        if (records[slot] != nullptr) {
            // The slot was counted when it was first filled, so replacing its record must not
            // raise the count again.
            free(records[slot]);
        } else {
            ++filled;
        }
        records[slot] = rec;
    }
    *prgpFSInfo = records;
    return filled;
}

// Puts the one mount point in a list for FSInfoGetAll. Returns 1 with a record the caller releases
// through FSInfoFree, 0 with a null record when nothing usable is mounted there, and -1 on
// failure, which leaves *ppFSInfo untouched.
int FSInfoGet(const char *szMountPoint, FS_INFO **ppFSInfo)
{
    if (szMountPoint == nullptr || ppFSInfo == nullptr) {
        syslog(LOG_ERR, "%s:%d bad parameter", TLIBC_SRC_FILE, __LINE__);
        TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER);
        return -1;
    }
    TLIB_SZLIST *list = TLIBCSzListAlloc(1024);
    if (list == nullptr) return -1;
    if (TLIBCSzListPush(&list, szMountPoint) < 0) {
        TLIBCSzListFree(list);
        return -1;
    }
    FS_INFO **records = nullptr;
    int ret = FSInfoGetAll(list, &records);
    TLIBCSzListFree(list);
    if (ret < 0 || records == nullptr) {
        syslog(LOG_ERR, "%s:%d FSInfoGetAll(): rgpFSInfo is NULL", TLIBC_SRC_FILE, __LINE__);
        return -1;
    }
    *ppFSInfo = records[0];
    // Only the pointer array goes here; the record now belongs to the caller.
    free(records);
    return ret;
}

void FSInfoFree(FS_INFO *pFSInfo)
{
    free(pFSInfo);
}
