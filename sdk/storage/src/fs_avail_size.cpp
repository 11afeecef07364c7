// The free bytes of the file system that holds a path.
#include <sys/vfs.h>
#include <syslog.h>

#include "terv_fs_info.h"
#include "tlibc_check.h"

uint64_t TERVFSAvailSizeGet(const char *szPath)
{
    if (szPath == nullptr) {
        syslog(LOG_ERR, "%s(%d)bad parameter", "TERVFSAvailSizeGet", __LINE__);
        TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER);
        return 0;
    }
    struct statfs sfs;
    if (statfs(szPath, &sfs) != 0) {
        TLIBC_ERR_SET(TLIBC_ERR_STAT_FAILED);
        return 0;
    }
    return static_cast<uint64_t>(sfs.f_bsize) * static_cast<uint64_t>(sfs.f_bavail);
}
