// The analysis before a full update: version, model, and room on the system partition and volume.
#include <syslog.h>

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "disk_root.h"
#include "extra_message.h"
#include "terv_fs_info.h"
#include "terv_volume_path.h"
#include "tlibc_err.h"
#include "tlibc_raii.h"
#include "tlibc_szlist.h"
#include "updt_analysis.h"
#include "updt_result.h"
#include "updt_settings.h"

namespace {

constexpr const char *kFunc = "CheckPackageSize";

// Some internal volume of the list must hold twice the unpacked packages.
// Volumes of USB and eSATA disks do not count; with none but those the
// check passes.
bool InternalVolumeHasRoom(const TLIB_SZLIST *list, int64_t packageKB)
{
    // In 128 bits: the size comes from the update's text.
    const __int128 wanted = static_cast<__int128>(packageKB) * 2;
    bool room = false;
    int listed = list->nItem, skipped = 0;
    for (int i = 0; i < listed && !room; ++i) {
        const char *path = TLIBCSzListGet(list, i);
        VOLUME_NUM_INFO vol{};
        if (TERVVolumePathNumGet(path, &vol) != 1 || vol.type != VOL_TYPE_INTERNAL) {
            ++skipped;
            continue;
        }
        room = static_cast<__int128>(TERVFSAvailSizeGet(path) / 1024) > wanted;
    }
    if (listed == skipped) return true;

    syslog(LOG_ERR, "%s:%d [%s] Find [%d] internal volume, external volume count= [%d]", TLIBC_SRC_FILE, __LINE__,
           kFunc, listed, skipped);
    if (!room) {
        char text[160];
        snprintf(text, sizeof text,
                 "Insufficient capacity for update. Please make sure the volume has at least %.2f MB available.",
                 static_cast<double>(wanted / 1024 + 1));
        UPDTExtraMessageSet(text);
    }
    return room;
}

// The read-write mounts under "/volume" and their free space.
bool VolumeHasRoom(int64_t packageKB)
{
    bool room = false;
    tlibc::SzList list(TLIBCSzListAlloc(1024));
    FS_PATH_FILTER filter{"/volume", 1};
    if (list.p != nullptr) {
        if (TERVFSPathEnum(&filter, &list.p) == 0) {
            room = InternalVolumeHasRoom(list.p, packageKB);
        } else {
            syslog(LOG_ERR, "%s:%d Failed to enumerate file system path, errno=%d \n", TLIBC_SRC_FILE, __LINE__,
                   TLIBCErrGet());
        }
    }
    syslog(LOG_ERR, "%s:%d %s, err=%d", TLIBC_SRC_FILE, __LINE__, kFunc, room ? 0 : -1);
    return room;
}

int Analyse(int blNetworkInstall, UPDT_PATCH_VERSION_INFO *pInfo)
{
    int err = 0;
    memset(pInfo, 0, sizeof *pInfo);
    if (UPDTGetPatchVersion(gUpdateDir, pInfo, &err) != 0) return err;

    if (!UPDTCheckSysPartitionSpace(pInfo->extractsize)) {
        UPDTExtraMessageSet(
            "System volume is insufficient to extract upgrade patch, please backup all files and restore to factory "
            "default.");
        return UPDT_RESULT_SPACE;
    }

    UPDT_VERSION_INFO sys{};
    if (UPDTGetSysVersion("/", &sys, &err) != 0) return err;
    // The installer runs from whatever the machine booted: no floors there.
    if (UPDTCompareVersion(&sys, pInfo, blNetworkInstall, 0, &err) != 0) return err;

    if (strncmp(sys.unique, pInfo->unique, UPDT_UNIQUE_SIZE - 1) != 0) {
        syslog(LOG_ERR, "%s:%d Org Unique = [%s], New Unique=[%s]", TLIBC_SRC_FILE, __LINE__, sys.unique,
               pInfo->unique);
        return UPDT_RESULT_MODEL;
    }

    if (!VolumeHasRoom(pInfo->packageextractsize)) return UPDT_RESULT_SPACE;

    if (!blNetworkInstall) return UPDT_RESULT_SUCCESS;
    if (!UPDTDiskRootMount()) return UPDT_RESULT_MOUNT_ROOT;
    UPDT_VERSION_INFO disk{};
    // A disk whose system cannot be read has nothing to protect.
    if (UPDTGetSysVersion(UPDT_ROOT_MOUNT, &disk, &err) != 0) return UPDT_RESULT_SUCCESS;
    if (UPDTCompareVersion(&disk, pInfo, 1, 1, &err) != 0) return err;
    return UPDT_RESULT_SUCCESS;
}

}  // namespace

int CheckPackageSize(int blNetworkInstall, UPDT_PATCH_VERSION_INFO *pInfo)
{
    UPDT_PATCH_VERSION_INFO scratch;
    if (pInfo == nullptr) pInfo = &scratch;
    if (!blNetworkInstall) return Analyse(0, pInfo);
    DiskRootUnmount unmount;
    return Analyse(1, pInfo);
}
