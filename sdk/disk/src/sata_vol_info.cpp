// An eSATA disk's mounted volume and the share on it.
#include <syslog.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "terv_disk_info.h"
#include "terv_mount_lines.h"
#include "terv_share_db.h"
#include "terv_share_record.h"
#include "terv_usb.h"
#include "terv_volume_list.h"
#include "tlibc_err.h"
#include "tlibc_raii.h"
#include "tlibc_str.h"
#include "tlibc_szlist.h"

namespace {

// Fills an EXT_VOL_INFO for one disk from its first mount, the share beneath that mount point and
// the volume's sizes. The record is reset first and filled step by step, so a later failure can
// return -1 with some fields already set. A disk without a mount still succeeds, with the disk
// name and status filled and the mount, share and size fields at their defaults. Status comes from
// checks run in order, and a later check overwrites an earlier result.
constexpr int kEsataShareMask = 4;

// The share on an eSATA volume whose path lies under the mount point.
int FindShare(const char *szMountPoint, EXT_VOL_INFO *pInfo)
{
    tlibc::SzList names(TLIBCSzListAlloc(BUFSIZ));
    if (names.p == nullptr) {
        syslog(LOG_ERR, "%s:%d TLIBCSzListAlloc(BUFSIZ) failed", TLIBC_SRC_FILE, __LINE__);
        return -1;
    }
    // A failed enumeration counts as no share found, so the volume is still reported.
    if (TERVShareEnum(&names.p, kEsataShareMask) < 0) return 0;
    for (int i = 0; i < names.p->nItem; ++i) {
        const char *name = TLIBCSzListGet(names.p, i);
        TERV_SHARE *share = nullptr;
        if (TERVShareGet(name, &share) < 0 || share == nullptr) {
            syslog(LOG_ERR, "%s:%d TERVShareGet(%s) failed.(%X)", TLIBC_SRC_FILE, __LINE__, name, TLIBCErrGet());
            continue;
        }
        // Whole components: the mount "/volumeSATA1/satashare1" does not hold
        // "/volumeSATA1/satashare10".
        const bool under = tlibc::PathWithin(share->szPath, szMountPoint);
        if (under) {
            snprintf(pInfo->shareName, sizeof(pInfo->shareName), "%s", share->szName);
            snprintf(pInfo->sharePath, sizeof(pInfo->sharePath), "%s", share->szPath);
        }
        // The record is freed on a match and on a miss alike, which is why the result is kept in a
        // local before the loop decides whether to stop. The first match wins.
        TERVShareFree(share);
        if (under) break;
    }
    return 0;
}

}  // namespace

int TERVSataGetVolInfo(const char *szDisk, EXT_VOL_INFO *pInfo)
{
    if (szDisk == nullptr || pInfo == nullptr) {
        TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER);
        return -1;
    }
    *pInfo = EXT_VOL_INFO{};
    if (!terv_storage::DiskAnswers(szDisk)) pInfo->status = 2;
    snprintf(pInfo->diskName, sizeof(pInfo->diskName), "%s", "External SATA Disk");

    terv_storage::MountLine line;
    const int found = terv_storage::FirstMountOfDisk(szDisk, &line);
    if (found < 0) return -1;
    // A result other than 1 that is not negative means no mount, which is not an error here.
    const terv_storage::MountLine *mount = found == 1 ? &line : nullptr;
    const bool mounted = mount != nullptr;
    if (mounted) {
        snprintf(pInfo->mountPoint, sizeof(pInfo->mountPoint), "%s", mount->mountPoint.c_str());
        snprintf(pInfo->fsType, sizeof(pInfo->fsType), "%s", terv_storage::ShownFsType(mount->type));
    }
    // Without a mount point every share path would match.
    if (mounted && FindShare(pInfo->mountPoint, pInfo) != 0) return -1;
    if (mounted && mount->options.find("corrupt") != std::string::npos) pInfo->status = 1;
    if (mounted && !terv_storage::SizesMiB(pInfo->mountPoint, &pInfo->totalMB, &pInfo->usedMB)) {
        // Zeroing both sizes keeps a half-filled pair from reaching the caller.
        pInfo->status = 2;
        pInfo->totalMB = 0;
        pInfo->usedMB = 0;
    }
    return 0;
}
