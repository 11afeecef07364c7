// Whether a USB disk is a backup disk: its first partition where backups put it, its file system and marker.
#include <syslog.h>

#include <cstdint>
#include <cstring>

#include "terv_backup.h"
#include "terv_disk_info.h"
#include "terv_fs_info.h"
#include "terv_usb.h"
#include "tlibc_byte_order.h"
#include "tlibc_err.h"
#include "tlibc_file_key_value.h"

namespace {

// Judges a disk by its first sector, read into the caller's buffer, which must hold at least 512
// bytes. The DOS signature, the type and the start of the first partition entry must all fit
// before a file-system id is derived and the marker check gives the final answer.
constexpr int kPartitionEntry = 446;
constexpr uint32_t kBackupStart = 16065;
constexpr uint8_t kNtfs = 0x07;
constexpr uint8_t kFat = 0x0B;
constexpr uint8_t kLinux = 0x83;

// File-system id of a Linux partition 1.
int LinuxFsId(const char *szDisk)
{
    char part[128];
    if (TERVDiskDevicePartitionPathGet(szDisk, 1, part, sizeof(part)) != 0) return -1;
    if (TERVFSRs2FsMagicCheck(part) == 1) return 0;
    int ext = TERVFSDevExtTypeGet(part);
    if (ext == 2 || ext == 3) return ext;
    char fs[64] = "";
    // Neither probe recognised the file system, so the configured default decides, or the first
    // built-in name when none is set.
    if (TLIBCFileGetKeyValue(TLIBC_INFO_DEFAULTS_FILE, "defaultfs", fs, sizeof(fs), 0) <= 0) {
        snprintf(fs, sizeof(fs), "%s", gszTERVFSName[0]);
    }
    int id = TERVFSIdGetByName(fs);
    // Ids 1 and 4 stand for the FAT and NTFS types below, so a default that names one of them is
    // refused for a Linux partition.
    return id == 0 || id == 2 || id == 3 ? id : -1;
}

}  // namespace

int TERVUSBBkpIsDevBkpDisk(const char *szDisk, void *pBuf, int *pFsId)
{
    if (szDisk == nullptr || pBuf == nullptr || pFsId == nullptr) return -1;
    auto *sector = static_cast<uint8_t *>(pBuf);
    if (TERVReadOneSectorFromDev(szDisk, 0, sector) != 0) {
        syslog(LOG_ERR, "%s:%d TERVReadOneSectorFromDev failed. szDevPath=[%s], errno=[0x%04X]", TLIBC_SRC_FILE,
               __LINE__, szDisk, TLIBCErrGet());
        return -1;
    }
    if (sector[510] != 0x55 || sector[511] != 0xAA) {
        syslog(LOG_DEBUG, "%s:%d No DOS signature.", TLIBC_SRC_FILE, __LINE__);
        return -1;
    }
    const uint8_t type = sector[kPartitionEntry + 4];
    if (type != kNtfs && type != kFat && type != kLinux) {
        syslog(LOG_DEBUG, "%s:%d partition type is neither NTFS, FAT nor Linux.", TLIBC_SRC_FILE, __LINE__);
        return -1;
    }
    // The entry holds its start sector as a little-endian number at offset 8, bytes 454 to 457 of
    // the sector.
    if (tlibc::GetLe32(sector + kPartitionEntry + 8) != kBackupStart) return -1;
    const int fsId = type == kNtfs ? 4 : type == kFat ? 1 : LinuxFsId(szDisk);
    if (fsId < 0) return -1;
    *pFsId = fsId;
    // The id is already stored here, so the caller finds it set even if the marker check refuses
    // the disk.
    return TERVBackupDiskMarkerCheck(szDisk, pBuf);
}
