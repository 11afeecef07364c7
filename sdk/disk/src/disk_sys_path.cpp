// The device paths of the system partition and the first data partition.
#include <syslog.h>

#include <cstdio>
#include <cstring>

#include "terv_disk_sys_path.h"
#include "tlibc_check.h"
#include "tlibc_conf.h"

namespace {

// `raidDevice` on RAID models, else partition `partNo` of the first disk.
int DevicePathGet(char *szDevPath, int size, const char *raidDevice, int partNo)
{
    if (szDevPath == nullptr || size <= 0) {
        syslog(LOG_ERR, "%s:%d out put szDevPath can not be NULL and path length can't be zero", TLIBC_SRC_FILE,
               __LINE__);
        TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER);
        return -1;
    }
    char path[32];
    if (TLIBCConfSupportRaid()) {
        snprintf(path, sizeof(path), "%s", raidDevice);
    } else if (TLIBCConfSupportSAS()) {
        syslog(LOG_ERR,
               "%s:%d SAS model should goes here ! Please check tervinfo.conf or implement 1 bay sas logic here",
               TLIBC_SRC_FILE, __LINE__);
        TLIBC_ERR_SET(TLIBC_ERR_NOT_SUPPORTED);
        return -1;
    } else {
        snprintf(path, sizeof(path), "%s/%sa%d", "/dev", "sd", partNo);
    }
    // A cut path would name another device.
    if (strlen(path) >= static_cast<size_t>(size)) {
        TLIBC_ERR_SET(TLIBC_ERR_BUFFER_TOO_SMALL);
        return -1;
    }
    strcpy(szDevPath, path);
    return 0;
}

}  // namespace

int TERVDiskSysDevicePathGet(char *szDevPath, int size)
{
    return DevicePathGet(szDevPath, size, "/dev/md0", 1);
}

int TERVDiskFirstDataDevicePathGet(char *szDevPath, int size)
{
    return DevicePathGet(szDevPath, size, "/dev/md2", 3);
}
