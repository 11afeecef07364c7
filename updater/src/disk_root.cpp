// Mounting the system installed on the disk for a comparison.
#include "disk_root.h"

#include <syslog.h>

#include "terv_disk.h"
#include "tlibc_err.h"

bool UPDTDiskRootMount()
{
    char dev[32];
    // A model without a system device has no disk to mount.
    if (TERVDiskSysDevicePathGet(dev, sizeof dev) != 0 || UPDTMount(dev, UPDT_ROOT_MOUNT) != 0) {
        syslog(LOG_ERR, "%s:%d fail to mount root partition at %s", TLIBC_SRC_FILE, __LINE__, UPDT_ROOT_MOUNT);
        return false;
    }
    return true;
}
