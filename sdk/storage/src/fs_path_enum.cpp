// Mount points chosen by a filter, and whether a path has a mount point.
#include <syslog.h>

#include <cstring>
#include <string>

#include "mount_table.h"
#include "terv_fs_info.h"
#include "tlibc_check.h"
#include "tlibc_str.h"

// Appends to a list the caller has already allocated. The push gets the address of the list
// pointer, so go on with *ppList afterwards, not with an older copy. A null filter takes all
// mounts except aufs. On failure the list may already hold some entries.
int TERVFSPathEnum(const FS_PATH_FILTER *pFilter, TLIB_SZLIST **ppList)
{
    if (ppList == nullptr || *ppList == nullptr) {
        syslog(LOG_DEBUG, "%s:%d bad parameter", TLIBC_SRC_FILE, __LINE__);
        TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER);
        return -1;
    }
    terv_storage::MountTable mounts;
    if (!mounts.ok()) {
        syslog(LOG_DEBUG, "%s:%d Failed to open /proc/mounts, errno=%m", TLIBC_SRC_FILE, __LINE__);
        TLIBC_ERR_SET(TLIBC_ERR_OPEN_FAILED);
        return -1;
    }
    while (const struct mntent *m = mounts.Next()) {
        if (terv_storage::IsAufs(m)) continue;
        if (pFilter != nullptr) {
            // The prefix is compared as text, not by path parts, so /volume1 also lets /volume10
            // through.
            if (pFilter->prefix != nullptr && strncmp(m->mnt_dir, pFilter->prefix, strlen(pFilter->prefix)) != 0) {
                continue;
            }
            if (pFilter->flags != 0) {
                // Flag 1 takes writable mounts, 2 read-only ones and 3 both. A non-zero value with
                // neither bit, such as 4, keeps nothing.
                bool keep = ((pFilter->flags & 1) && terv_storage::OptionsBeginWith(m, "rw")) ||
                            ((pFilter->flags & 2) && terv_storage::OptionsBeginWith(m, "ro"));
                if (!keep) continue;
            }
        }
        // A list that could not take every mount point is no answer.
        if (TLIBCSzListPush(ppList, m->mnt_dir) < 0) return -1;
    }
    return 0;
}

// Returns 1 when a mount point lies at or below szPath, 0 when none does, and -1 on failure.
int TERVFSHasMountPoint(const char *szPath)
{
    if (!TLIBC_ARG_CHECK(((void *)0) != szPath)) return -1;
    TLIB_SZLIST *list = TLIBCSzListAlloc(1024);
    if (list == nullptr) {
        TLIBC_ERR_SET(TLIBC_ERR_BUFFER_TOO_SMALL);
        return -1;
    }
    if (TERVFSPathEnum(nullptr, &list) != 0) {
        TLIBCSzListFree(list);
        // This replaces the error TERVFSPathEnum set, so callers see one code whatever the cause.
        TLIBC_ERR_SET(TLIBC_ERR_CODE_6A00);
        return -1;
    }
    std::string path(szPath);
    if (!path.empty() && path.back() == '/') path.pop_back();
    int found = 0;
    for (int i = 0; i < list->nItem && !found; ++i) {
        if (tlibc::PathWithin(TLIBCSzListGet(list, i), path.c_str())) found = 1;
    }
    TLIBCSzListFree(list);
    return found;
}
