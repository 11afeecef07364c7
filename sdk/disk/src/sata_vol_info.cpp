#include <errno.h>
#include <sys/statfs.h>
#include <syslog.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "terv_disk_info.h"
#include "terv_share_db.h"
#include "terv_share_record.h"
#include "terv_usb.h"
#include "terv_volume_list.h"
#include "tlibc_err.h"
#include "tlibc_raii.h"
#include "tlibc_szlist.h"
#include "usb_tab.h"

namespace {

constexpr int kEsataShareMask = 4;
constexpr uint64_t kMiB = 1048576;

struct MountLine {
    std::string device, mountPoint, type, options;
};

bool SplitMount(const std::string &line, MountLine *pOut)
{
    std::vector<std::string> fields;
    size_t at = 0;
    while ((at = line.find_first_not_of(" \t\n", at)) != std::string::npos) {
        size_t end = line.find_first_of(" \t\n", at);
        fields.push_back(line.substr(at, end == std::string::npos ? std::string::npos : end - at));
        at = end;
    }
    if (fields.size() != 6) return false;
    *pOut = {fields[0], fields[1], fields[2], fields[3]};
    return true;
}

// The share on an eSATA volume whose path lies under the mount point.
int FindShare(const char *szMountPoint, EXT_VOL_INFO *pInfo)
{
    tlibc::SzList names(TLIBCSzListAlloc(BUFSIZ));
    if (names.p == nullptr) {
        syslog(LOG_ERR, "%s:%d TLIBCSzListAlloc(BUFSIZ) failed", TLIBC_SRC_FILE, __LINE__);
        return -1;
    }
    if (TERVShareEnum(&names.p, kEsataShareMask) < 0) return 0;
    const size_t len = strlen(szMountPoint);
    for (int i = 0; i < names.p->nItem; ++i) {
        const char *name = TLIBCSzListGet(names.p, i);
        TERV_SHARE *share = nullptr;
        if (TERVShareGet(name, &share) < 0 || share == nullptr) {
            syslog(LOG_ERR, "%s:%d TERVShareGet(%s) failed.(%X)", TLIBC_SRC_FILE, __LINE__, name, TLIBCErrGet());
            continue;
        }
        const bool under = strncmp(share->szPath, szMountPoint, len) == 0;
        if (under) {
            snprintf(pInfo->shareName, sizeof(pInfo->shareName), "%s", share->szName);
            snprintf(pInfo->sharePath, sizeof(pInfo->sharePath), "%s", share->szPath);
        }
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
    uint64_t sizeMiB = 0;
    unsigned char sector[512];
    if (TERVDiskUSBGetInfo(szDisk, &sizeMiB) != 0 || TERVReadOneSectorFromDev(szDisk, 0, sector) != 0) {
        pInfo->status = 2;
    }
    snprintf(pInfo->diskName, sizeof(pInfo->diskName), "%s", "External SATA Disk");

    tlibc::File fp(fopen("/proc/mounts", "r"));
    if (!fp) {
        syslog(LOG_ERR, "%s:%d Failed to open %s. (errno = %d)", TLIBC_SRC_FILE, __LINE__, "/proc/mounts", errno);
        TLIBC_ERR_SET(TLIBC_ERR_OPEN_FAILED);
        return -1;
    }
    const std::string prefix = std::string("/dev/") + szDisk;
    std::string line;
    MountLine mount;
    bool mounted = false;
    while (!mounted && terv_usb::ReadLine(fp.get(), &line)) {
        mounted = SplitMount(line, &mount) && mount.type != "aufs" && mount.device.compare(0, prefix.size(), prefix) == 0;
    }
    fp.reset();
    if (mounted) {
        snprintf(pInfo->mountPoint, sizeof(pInfo->mountPoint), "%s", mount.mountPoint.c_str());
        snprintf(pInfo->fsType, sizeof(pInfo->fsType), "%s", mount.type == "fuseblk" ? "ntfs" : mount.type.c_str());
    }
    // Without a mount point every share path would match.
    if (mounted && FindShare(pInfo->mountPoint, pInfo) != 0) return -1;
    if (mounted && mount.options.find("corrupt") != std::string::npos) pInfo->status = 1;
    if (mounted) {
        struct statfs fs{};
        if (statfs(pInfo->mountPoint, &fs) != 0) {
            pInfo->status = 2;
            pInfo->totalMB = 0;
            pInfo->usedMB = 0;
        } else {
            const uint64_t block = static_cast<uint64_t>(fs.f_bsize);
            pInfo->totalMB = (block * fs.f_blocks + kMiB - 1) / kMiB;
            pInfo->usedMB = pInfo->totalMB - (block * fs.f_bavail + kMiB - 1) / kMiB;
        }
    }
    return 0;
}
