// The device a volume path is mounted from, never cut to the buffer.
#include <climits>
#include <cstdlib>
#include <cstring>

#include "mount_table.h"
#include "terv_fs_info.h"
#include "tlibc_check.h"
#include "tlibc_str.h"

namespace {

// A device path cut to the buffer would name another device.
int CopyDevice(const char *dev, char *buf, int size)
{
    if (strlen(dev) >= static_cast<size_t>(size)) {
        TLIBC_ERR_SET(TLIBC_ERR_BUFFER_TOO_SMALL);
        return -1;
    }
    strcpy(buf, dev);
    return 0;
}

}  // namespace

int TERVFSVolPathToDevPath(const char *szPath, char *szDevPath, int size)
{
    if (!TLIBC_ARG_CHECK(((void *)0) != szPath) || !TLIBC_ARG_CHECK(((void *)0) != szDevPath) ||
        !TLIBC_ARG_CHECK(0 < size)) {
        return -1;
    }
    if (strncmp(szPath, "/dev/", 5) == 0) return CopyDevice(szPath, szDevPath, size);

    char resolved[PATH_MAX];
    if (realpath(szPath, resolved) == nullptr) {
        TLIBC_ERR_SET(TLIBC_ERR_EXEC_FAILED);
        return -1;
    }
    terv_storage::MountTable mounts;
    if (!mounts.ok()) {
        TLIBC_ERR_SET(TLIBC_ERR_OPEN_FAILED);
        return -1;
    }
    while (const struct mntent *m = mounts.Next()) {
        if (strncmp(m->mnt_dir, "/volume", 7) != 0 || terv_storage::IsAufs(m)) continue;
        // Whole components, so /volume1 never claims /volume10.
        if (tlibc::PathWithin(resolved, m->mnt_dir)) {
            return CopyDevice(m->mnt_fsname, szDevPath, size);
        }
    }
    TLIBC_ERR_SET(TLIBC_ERR_NOT_EXIST);
    return -1;
}
