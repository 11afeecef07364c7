// The mounted volumes of a USB or eSATA disk: their shares or backup folders, sizes and partitions.
#include <syslog.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "terv_disk_info.h"
#include "terv_fs_info.h"
#include "terv_mount_lines.h"
#include "terv_share_map.h"
#include "terv_share_record.h"
#include "terv_usb.h"
#include "terv_volume_list.h"
#include "tlibc_conf.h"
#include "tlibc_err.h"
#include "tlibc_file_key_value.h"
#include "tlibc_platform_file.h"

namespace {

using terv_storage::MountLine;

// The words of one kind of external disk.
struct DiskKind {
    // Searched for inside mount points, and also the folder name that NamesByMarker appends to a
    // mount point.
    const char *shareWord;
    const char *backupWord;
    const char *rootWord;
    // Key-value file that gives a disk's GUID under its device name; ShareFromMap builds its share
    // map keys from it.
    const char *guidTable;
    DISK_PORT_TYPE port;
    bool usb;
};

// The words are matched as plain substrings of a mount point, so they must agree with the folder
// names used when the disks are mounted.
constexpr DiskKind kUsb{"usbshare", "usbbackup", "/volumeUSB", TERV_USB_GUID_TAB, DISK_PORT_USB, true};
constexpr DiskKind kSata{"satashare", "satabackup", "/volumeSATA", TERV_ESATA_GUID_TAB, DISK_PORT_ESATA, false};

// The disk's backup-disk marker, read once per disk.
class Marker {
public:
    // Keeps the pointer, not a copy, so the disk name must outlive the marker.
    explicit Marker(const char *disk) : disk_(disk) {}
    bool Present()
    {
        // The disk is read at the first question only; later calls answer from the stored result,
        // even when no marker was found.
        if (!read_) {
            unsigned char buf[512];
            present_ = TERVUSBBkpIsDevBkpDisk(disk_, buf, &fsId_) == 0;
            read_ = true;
        }
        return present_;
    }
    int FsId()
    {
        // Makes sure the marker has been read, since the id stays -1 until then.
        Present();
        return fsId_;
    }

private:
    const char *disk_;
    bool read_ = false;
    bool present_ = false;
    int fsId_ = -1;
};

// Cuts text that is too long for the field and still ends it with a null; size must be the full
// size of the destination.
void Copy(char *dst, size_t size, const std::string &text)
{
    snprintf(dst, size, "%s", text.c_str());
}

// The shared folder of the volume from the share map, keyed by the disk's
// GUID and the mount point's text after its last "-".
bool ShareFromMap(const DiskKind &kind, const char *disk, const std::string &mountPoint, EXT_VOL_INFO *vol)
{
    char guid[128] = "";
    // Without a GUID no key can be built, so the caller falls back to naming the volume by its
    // mount point.
    if (tlibc::PlatformFileGetKeyValue(kind.guidTable, disk, guid, sizeof(guid), 0) <= 0) return false;
    const size_t dash = mountPoint.rfind('-');
    // With GUID "G", a mount point ending in "usbshare1-2" gives the key "G|2"; one without a dash
    // gives "G|".
    const std::string key =
        std::string(guid) + "|" + (dash == std::string::npos ? std::string() : mountPoint.substr(dash + 1));
    TERV_SHARE *share = nullptr;
    const int rc = TERVShareMapGet(key.c_str(), &share);
    if ((rc != 1 && rc != 2) || share == nullptr) return false;
    // The names are copied into the caller's record because the share is freed just below.
    snprintf(vol->shareName, sizeof(vol->shareName), "%s", share->szName != nullptr ? share->szName : "");
    snprintf(vol->sharePath, sizeof(vol->sharePath), "%s", share->szPath != nullptr ? share->szPath : "");
    TERVShareFree(share);
    return true;
}

// From the word on; when the word ends the mount point a USB disk adds its
// number (usbshare3).
std::string FromWord(const DiskKind &kind, const std::string &mountPoint, size_t at, const char *word, int number)
{
    std::string name = mountPoint.substr(at);
    // The word ends the path when its position plus its length equals the path's length: in
    // "/volumeUSB3/usbshare", 12 + 8 = 20, so number 3 gives "usbshare3". A path that goes on
    // after the word, such as "usbshare1-2", is kept as it is.
    if (kind.usb && at + strlen(word) == mountPoint.size()) name += std::to_string(number);
    return name;
}

// Names of a volume whose mount point has neither word: a backup disk's
// backup folder, else the share folder named by the root's number. True for
// a backup disk.
bool NamesByMarker(const DiskKind &kind, const std::string &mountPoint, Marker *marker, EXT_VOL_INFO *vol)
{
    if (marker->Present()) {
        Copy(vol->shareName, sizeof(vol->shareName), kind.backupWord);
        Copy(vol->sharePath, sizeof(vol->sharePath), mountPoint + "/" + kind.backupWord);
        return true;
    }
    std::string name = kind.shareWord;
    const size_t root = mountPoint.find(kind.rootWord);
    const size_t after = root == std::string::npos ? std::string::npos : root + strlen(kind.rootWord);
    // When the root word is missing, after is npos, which is never below the size, so the name
    // stays the bare share word. "/volumeUSB2/data" gives "usbshare2".
    if (after < mountPoint.size()) name += mountPoint[after];
    Copy(vol->shareName, sizeof(vol->shareName), name);
    Copy(vol->sharePath, sizeof(vol->sharePath), mountPoint + "/" + kind.shareWord);
    return false;
}

// Leaves the status alone on success, so an error noted earlier stays; on failure both sizes are
// zeroed so that no partial figures are shown.
void FillSizes(const char *mountPoint, EXT_VOL_INFO *vol)
{
    if (!terv_storage::SizesMiB(mountPoint, &vol->totalMB, &vol->usedMB)) {
        vol->status = 2;
        vol->totalMB = 0;
        vol->usedMB = 0;
    }
}

// The caller must have set part->partNo as well as the disk's diskName and postfix, because the
// names are built from them. The share map wins over the mount point's words, and the marker on
// the disk is consulted only when neither word occurs.
void FillPartition(const DiskKind &kind, const char *disk, const MountLine &line, bool cardReader,
                   Marker *marker, EXT_DISK_VOL_INFO *info, EXT_DISK_PART_INFO *part)
{
    EXT_VOL_INFO *vol = &part->vol;
    Copy(vol->mountPoint, sizeof(vol->mountPoint), line.mountPoint);
    Copy(vol->fsType, sizeof(vol->fsType), terv_storage::ShownFsType(line.type));
    const std::string &mp = line.mountPoint;
    if (!ShareFromMap(kind, disk, mp, vol)) {
        const size_t share = mp.find(kind.shareWord);
        const size_t backup = mp.find(kind.backupWord);
        if (share != std::string::npos && cardReader) {
            // A file system on the whole card has number -1 and shows as "sdshare1"; partition 2
            // shows as "sdshare1-2".
            if (part->partNo < 1) {
                snprintf(vol->shareName, sizeof(vol->shareName), "%s%d", "sdshare", 1);
            } else {
                snprintf(vol->shareName, sizeof(vol->shareName), "%s%d-%d", "sdshare", 1, part->partNo);
            }
        } else if (share != std::string::npos) {
            Copy(vol->shareName, sizeof(vol->shareName), FromWord(kind, mp, share, kind.shareWord, info->postfix));
        } else if (backup != std::string::npos) {
            Copy(vol->shareName, sizeof(vol->shareName), FromWord(kind, mp, backup, kind.backupWord, info->postfix));
        } else if (NamesByMarker(kind, mp, marker, vol)) {
            info->isBackupDisk = 1;
        }
    }
    if (part->partNo != -1) {
        snprintf(vol->diskName, sizeof(vol->diskName), "%s Partition %d", info->diskName, part->partNo);
    } else {
        Copy(vol->diskName, sizeof(vol->diskName), info->diskName);
    }
    FillSizes(vol->mountPoint, vol);
    // Checked after FillSizes, so "corrupt" replaces the error status that unreadable sizes would
    // have set.
    if (line.options.find("corrupt") != std::string::npos) vol->status = 1;
    part->mounted = 1;
}

}  // namespace

// Settles the disk's own name and number first, then turns each mount line of the disk into one
// entry of parts, and reads the disk size last. Trouble with the disk is noted in status and the
// work goes on; only bad arguments or unreadable mount lines return -1.
int TERVVolumePartsInfoGetByDev(const char *szDisk, EXT_DISK_VOL_INFO *pInfo, int isUSB)
{
    if (szDisk == nullptr || pInfo == nullptr) {
        TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER);
        return -1;
    }
    const DiskKind &kind = isUSB ? kUsb : kSata;
    // The zeroing also gives empty names, null shareNames and a count of 0, which the loop below
    // relies on.
    memset(pInfo, 0, sizeof(*pInfo));
    pInfo->postfix = -1;
    const bool cardReader = TERVUSBIsCardReader(szDisk) == 1;
    uint64_t sizeMiB = 0;
    unsigned char sector[512];
    if (isUSB && TERVDiskUSBGetInfo(szDisk, &sizeMiB) != 0) pInfo->status = 2;
    if (TERVReadOneSectorFromDev(szDisk, 0, sector) != 0) pInfo->status = 2;

    const char *prefix = cardReader ? "SD Card " : isUSB ? "USB Disk " : "External SATA Disk";
    int number = -1;
    if (TERVDiskDevGetPostfixNumber(szDisk, &number, kind.port) != 0) {
        syslog(LOG_ERR, "%s:%d Dev:%s cannot find PostfixNumber.", TLIBC_SRC_FILE, __LINE__, szDisk);
        snprintf(pInfo->diskName, sizeof(pInfo->diskName), "%s", prefix);
        pInfo->status = 2;
    } else {
        pInfo->postfix = number;
        // A card reader is always shown as number 1, in line with the "sdshare1" names, while
        // postfix keeps the real number.
        snprintf(pInfo->diskName, sizeof(pInfo->diskName), "%s%d", prefix, cardReader ? 1 : number);
    }

    std::vector<MountLine> lines;
    if (!terv_storage::ReadMountLines(&lines)) return -1;
    const bool sas = TLIBCConfSupportSAS() == 1;
    // One marker serves all partitions, so the disk is read for it at most once here.
    Marker marker(szDisk);
    for (const MountLine &line : lines) {
        const int partNo = terv_storage::PartitionOfDisk(line.device, szDisk, sas);
        // -2 means the mount belongs to another disk; -1 is kept, as it stands for a file system
        // on the whole disk.
        if (partNo == -2) continue;
        // Mounts beyond the table's room are left out.
        if (pInfo->count >= EXT_DISK_MAX_PARTS) break;
        EXT_DISK_PART_INFO *part = &pInfo->parts[pInfo->count];
        part->partNo = partNo;
        FillPartition(kind, szDisk, line, cardReader, &marker, pInfo, part);
        // Points into pInfo itself: nothing is to be freed, but a byte copy of the record would
        // still point at the original.
        pInfo->shareNames[pInfo->count] = part->vol.shareName;
        ++pInfo->count;
    }
    if (pInfo->count == 0) {
        // Without mounted partitions, any error status set above is dropped.
        pInfo->status = 0;
        if (marker.Present()) {
            pInfo->isBackupDisk = 1;
            const int id = marker.FsId();
            // The range check keeps the id inside the name table; an id still at -1 leaves the
            // default name empty.
            if (id >= 0 && id <= 4) snprintf(pInfo->defaultFsName, sizeof(pInfo->defaultFsName), "%s", gszTERVFSName[id]);
        }
    }
    uint64_t sectors = 0;
    const std::string diskDev = std::string("/dev/") + szDisk;
    // Success is 1 here, not 0. A failure is only logged, leaving sizeMB at 0 and the result at 0.
    if (TERVDiskSizeGet(diskDev.c_str(), &sectors) != 1) {
        syslog(LOG_ERR, "%s:%d failed to get disk '%s' size", TLIBC_SRC_FILE, __LINE__, szDisk);
    } else {
        // 2048 sectors of 512 bytes make one MiB, so 2097152 sectors give 1024.
        pInfo->sizeMB = sectors >> 11;
    }
    return 0;
}

int TERVDiskUSBDevGetVolInfo(const char *szDisk, EXT_VOL_INFO *pInfo)
{
    if (szDisk == nullptr || pInfo == nullptr) {
        TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER);
        return -1;
    }
    *pInfo = EXT_VOL_INFO{};
    if (!terv_storage::DiskAnswers(szDisk)) pInfo->status = 2;
    MountLine line;
    // 1 means a mount was found and a negative value is a failure; otherwise the disk has no
    // mounted volume and only its name and status are filled.
    const int mounted = terv_storage::FirstMountOfDisk(szDisk, &line);
    if (mounted < 0) return -1;
    const MountLine *found = mounted == 1 ? &line : nullptr;
    if (found == nullptr) {
        int number = -1;
        if (TERVDiskDevGetPostfixNumber(szDisk, &number, DISK_PORT_USB) != 0) {
            syslog(LOG_ERR, "%s:%d Dev:%s cannot find PostfixNumber.\n", TLIBC_SRC_FILE, __LINE__, szDisk);
            snprintf(pInfo->diskName, sizeof(pInfo->diskName), "%s", "USB Crashed disk");
            pInfo->status = 2;
        } else {
            snprintf(pInfo->diskName, sizeof(pInfo->diskName), "USB Disk %d", number);
        }
        return 0;
    }
    const std::string &mp = found->mountPoint;
    Copy(pInfo->mountPoint, sizeof(pInfo->mountPoint), mp);
    // A default that stays unless the share map or NamesByMarker supplies a more exact folder.
    Copy(pInfo->sharePath, sizeof(pInfo->sharePath), mp);
    Copy(pInfo->fsType, sizeof(pInfo->fsType), terv_storage::ShownFsType(found->type));
    if (!ShareFromMap(kUsb, szDisk, mp, pInfo)) {
        const size_t share = mp.find(kUsb.shareWord);
        if (share != std::string::npos) {
            // /volumeUSB1/usbshare shows as usbshare1.
            std::string name = kUsb.shareWord;
            // Steps back over the slash to the character before it; the check keeps the index from
            // wrapping below zero.
            if (share >= 2) name += mp[share - 2];
            Copy(pInfo->shareName, sizeof(pInfo->shareName), name);
        } else if (mp.find(kUsb.backupWord) != std::string::npos) {
            Copy(pInfo->shareName, sizeof(pInfo->shareName), kUsb.backupWord);
        } else {
            Marker marker(szDisk);
            // The result is not needed, as this record has no backup-disk flag.
            NamesByMarker(kUsb, mp, &marker, pInfo);
        }
    }
    if (mp.compare(0, strlen(kUsb.rootWord), kUsb.rootWord) == 0) {
        // The number comes from the mount point, not the device: atoi stops at the slash, so
        // "/volumeUSB12/usbshare" gives 12. Mounts elsewhere leave diskName empty.
        snprintf(pInfo->diskName, sizeof(pInfo->diskName), "USB Disk %d", atoi(mp.c_str() + strlen(kUsb.rootWord)));
    }
    if (found->options.find("corrupt") != std::string::npos) pInfo->status = 1;
    // Runs after the "corrupt" check, so here unreadable sizes override status 1 with 2, the
    // reverse of FillPartition.
    FillSizes(pInfo->mountPoint, pInfo);
    return 0;
}
