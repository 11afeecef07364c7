// -d: before a network install writes the disk, is the update at least as
// new as the system already on it?
#include <syslog.h>

#include "disk_root.h"
#include "tlibc_err.h"
#include "updt_modes.h"
#include "updt_result.h"
#include "updt_settings.h"
#include "updt_version.h"

int UPDTDiskCheck()
{
    if (!gNetworkInstall) {
        syslog(LOG_ERR, "%s:%d Bad parameters: is network install: %d", TLIBC_SRC_FILE, __LINE__, gNetworkInstall);
        return -1;
    }

    DiskRootUnmount unmount;
    if (!UPDTDiskRootMount()) return UPDT_RESULT_MOUNT_ROOT;

    UPDT_VERSION_INFO sys{};
    int err = 0;
    // A disk whose system cannot be read has nothing to protect.
    if (UPDTGetSysVersion(UPDT_ROOT_MOUNT, &sys, &err) != 0) return UPDT_RESULT_SUCCESS;

    UPDT_PATCH_VERSION_INFO patch{};
    if (UPDTGetPatchVersion(gVolumePath, &patch, &err) != 0) return err;
    if (UPDTCompareVersion(&sys, &patch, 1, 1, &err) != 0) return err;
    return UPDT_RESULT_SUCCESS;
}
