// Mounting and unmounting a disk's system partition.
#include <syslog.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "terv_fs_info.h"
#include "tlibc_err.h"
#include "updt_mount.h"
#include "updt_shell_status.h"

namespace {

// Compares the device name as text, so another name for the same device does not match. A failed
// lookup counts as not mounted.
bool MountedThere(const char *szDevPath, const char *szDir)
{
    FS_INFO *info = nullptr;
    bool same = FSInfoGet(szDir, &info) == 1 && info != nullptr && strcmp(info->device, szDevPath) == 0;
    // Freed only after the comparison, which still reads the device name inside it.
    FSInfoFree(info);
    return same;
}

}  // namespace

int UPDTMount(const char *szDevPath, const char *szDir)
{
    if (szDevPath == nullptr || szDir == nullptr) return -1;

    // Cleared so that an EEXIST left by an earlier call cannot make a failed mkdir pass the test
    // below.
    errno = 0;
    int ret = UPDTToolStatus("/bin/mkdir -p %s > /dev/null 2>&1", {szDir});
    if (ret != 0 && errno != EEXIST) {
        syslog(LOG_ERR, "%s:%d fail to make directory :%s", TLIBC_SRC_FILE, __LINE__, szDir);
        return ret;
    }

    // A repeated call succeeds here without mounting the same device over itself.
    if (MountedThere(szDevPath, szDir)) {
        syslog(LOG_ERR, "%s:%d already mounted. dev=%s, path=%s", TLIBC_SRC_FILE, __LINE__, szDevPath, szDir);
        return 0;
    }

    ret = UPDTToolStatus("/bin/mount %s %s", {szDevPath, szDir});
    if (ret != 0) {
        syslog(LOG_ERR, "%s:%d mount root partition failed. devPath=%s, path=%s", TLIBC_SRC_FILE, __LINE__,
               szDevPath, szDir);
        return ret;
    }
    return 0;
}

int UPDTUmount(const char *szDir)
{
    if (szDir == nullptr) return -1;
    return UPDTToolStatus("/bin/umount -f %s", {szDir});
}
