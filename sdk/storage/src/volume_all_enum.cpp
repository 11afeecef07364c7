// Every mounted volume, internal, USB and eSATA, with whether a USB disk may be written yet.
#include <errno.h>
#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "terv_disk_info.h"
#include "terv_disk_port.h"
#include "terv_fs_info.h"
#include "terv_usb.h"
#include "terv_volume_list.h"
#include "terv_volume_path.h"
#include "tlibc_err.h"
#include "tlibc_file_key_value.h"
#include "tlibc_raii.h"
#include "tlibc_szlist.h"
#include "tlibc_platform_file.h"
#include "tlibc_tmp_names.h"

namespace {

// Key-value file with the disk name as key and the state of the work on it as value.
constexpr const char *kApplyingFile = TLIBC_TMP_USB_APPLYING;
// Bytes per unit of the totalMB and usedMB figures.
constexpr uint64_t kMiB = 1048576;

// Whether a USB disk may be written: not while the hot-plug handling
// checks, formats or sets it up, nor after that failed.
int TERVUSBDiskApplyingStatusCheck(const char *szDisk)
{
    char value[32] = "";
    const int rc = tlibc::PlatformFileGetKeyValue(kApplyingFile, szDisk, value, sizeof(value), 0);
    // No file: no disk is being worked on.
    if (rc < 0 && TLIBCErrGet() == TLIBC_ERR_OPEN_FAILED && errno == ENOENT) return 1;
    // A state that cannot be read counts as busy, so the disk is reported as not writable.
    if (rc < 0) {
        syslog(LOG_ERR, "%s (%d) Failed to get usb disk [%s] status", TLIBC_SRC_FILE, __LINE__, szDisk);
        return 0;
    }
    // The file has no entry for this disk, so nothing is being done to it.
    if (rc <= 0) return 1;
    // The whole value has to match: "fsck" blocks writing, while any word outside this list lets
    // it through.
    for (const char *busy : {"fail", "fsck", "formatting", "init"}) {
        if (strcmp(value, busy) == 0) return 0;
    }
    return 1;
}

// Adds at the head, so the list runs in reverse order of finding: A then B gives B, A.
void Push(TERVVOLINFOLIST **ppHead, TERVVOLINFOLIST *node)
{
    node->next = *ppHead;
    *ppHead = node;
}

// The node is zeroed, so fields that a caller leaves out read as 0 or empty. withSize only chooses
// the log text. Until Push links the node, the caller has to free it.
TERVVOLINFOLIST *NewNode(bool withSize)
{
    auto *node = static_cast<TERVVOLINFOLIST *>(calloc(1, sizeof(TERVVOLINFOLIST)));
    if (node == nullptr && withSize) {
        syslog(LOG_ERR, "%s:%d Failed to malloc TERVVOLINFOLIST (%zd)", TLIBC_SRC_FILE, __LINE__,
               sizeof(TERVVOLINFOLIST));
    } else if (node == nullptr) {
        syslog(LOG_ERR, "%s:%d Failed to malloc TERVVOLINFOLIST", TLIBC_SRC_FILE, __LINE__);
    }
    return node;
}

// The mount record of a volume: 1 mounted, 0 not, -1 logged.
int MountOf(const char *szMountPoint, FS_INFO **ppFs)
{
    *ppFs = nullptr;
    const int rc = FSInfoGet(szMountPoint, ppFs);
    if (rc < 0) syslog(LOG_ERR, "%s:%d Failed to FSInfoGet (%s)", TLIBC_SRC_FILE, __LINE__, szMountPoint);
    // A result of 1 without a record counts as not mounted, so callers may use the record untested
    // after a 1.
    return rc < 0 ? -1 : rc == 1 && *ppFs != nullptr ? 1 : 0;
}

// Number and type of a mount point into the node; false logged.
bool NumberOf(const char *szMountPoint, TERVVOLINFOLIST *node)
{
    VOLUME_NUM_INFO num{};
    if (TERVVolumePathNumGet(szMountPoint, &num) < 1) {
        syslog(LOG_ERR, "%s:%d Failed to check volume type: path = %s, errno=0x%X\n", TLIBC_SRC_FILE, __LINE__,
               szMountPoint, TLIBCErrGet());
        return false;
    }
    node->volNum = num.num;
    node->type = num.type;
    return true;
}

// usedMB must not exceed totalMB, because the difference is unsigned. A total of 1000 with 400
// used gives 600 * 1048576 = 629145600 free bytes.
void FillMounted(TERVVOLINFOLIST *node, const char *szMountPoint, uint64_t totalMB, uint64_t usedMB, int fsId)
{
    snprintf(node->path, sizeof(node->path), "%.31s", szMountPoint);
    node->freeBytes = (totalMB - usedMB) * kMiB;
    node->totalBytes = totalMB * kMiB;
    node->fsId = fsId;
}

// Adds a node per mounted partition entry at the head of the list; with
// firstOnly only the first. Returns the head.
TERVVOLINFOLIST *TERVMountVolPartsAppend(int firstOnly, TERVVOLINFOLIST *pList, const EXT_DISK_VOL_INFO *pParts,
                                         const char *szDisk)
{
    // Asked once, as the state is kept per disk and holds for all its partitions.
    const int usable = TERVUSBDiskApplyingStatusCheck(szDisk);
    for (int i = 0; i < pParts->count; ++i) {
        const EXT_DISK_PART_INFO &part = pParts->parts[i];
        FS_INFO *fs = nullptr;
        const int mounted = MountOf(part.vol.mountPoint, &fs);
        // Releases the mount record at the end of each turn, also on continue and break.
        tlibc::HeapPtr<FS_INFO> owner(fs);
        // An error ends the disk but keeps the nodes added so far, while a partition that is
        // merely not mounted is skipped.
        if (mounted < 0) break;
        if (mounted == 0) continue;
        TERVVOLINFOLIST *node = NewNode(true);
        if (node == nullptr) break;
        if (!NumberOf(part.vol.mountPoint, node)) {
            // The node is not linked into the list yet, so nothing else would free it.
            free(node);
            break;
        }
        FillMounted(node, part.vol.mountPoint, part.vol.totalMB, part.vol.usedMB, fs->fsId);
        node->mounted = part.mounted;
        snprintf(node->dev, sizeof(node->dev), "%s", szDisk);
        // All conditions must hold together: one of the two refused volume states, a mount that is
        // not read-write or work going on at the disk is enough for 0.
        node->writable = part.mounted && part.vol.status != 1 && part.vol.status != 2 && fs->rwMode == 1 && usable
                             ? 1
                             : 0;
        Push(&pList, node);
        if (firstOnly) break;
    }
    return pList;
}

// What the pass does after a disk: Next moves on to the following one, EndPass returns with the
// list built so far.
enum class DiskStep { Next, EndPass, Single };

// The partition nodes of one disk of a pass. Single: the disk has no
// partition entries, the caller adds the node of its volume.
DiskStep PartitionNodes(const char *szDisk, bool usb, int firstOnly, EXT_DISK_VOL_INFO *parts,
                        TERVVOLINFOLIST **ppList)
{
    // Only there for the check to write into; its contents are not used here.
    unsigned char sector[512];
    int fsId = -1;
    // A backup disk is not a volume; on eSATA it also ends the pass.
    if (TERVUSBBkpIsDevBkpDisk(szDisk, sector, &fsId) == 0) return usb ? DiskStep::Next : DiskStep::EndPass;
    if (TERVVolumePartsInfoGetByDev(szDisk, parts, usb ? 1 : 0) != 0) return DiskStep::Next;
    if (parts->count == 0) return DiskStep::Single;
    *ppList = TERVMountVolPartsAppend(firstOnly, *ppList, parts, szDisk);
    return firstOnly ? DiskStep::EndPass : DiskStep::Next;
}

// The USB disk names of the hot-plug table.
std::vector<std::string> UsbDisks()
{
    int need = 0;
    // The first call has no buffer and only reports the count and the bytes needed; the second one
    // fills a block of that size.
    const int count = TERVUSBDevEnum(TERV_USB_KIND_DISK, nullptr, 0, &need);
    if (count < 0) {
        syslog(LOG_ERR, "%s:%d Failed to enum USB device.", TLIBC_SRC_FILE, __LINE__);
        return {};
    }
    if (count == 0) return {};
    tlibc::HeapPtr<char *> block(static_cast<char **>(calloc(1, static_cast<size_t>(need))));
    if (!block) {
        syslog(LOG_ERR, "%s:%d Failed to calloc(%d).", TLIBC_SRC_FILE, __LINE__, need);
        return {};
    }
    int filled = 0;
    const int again = TERVUSBDevEnum(TERV_USB_KIND_DISK, block.get(), need, &filled);
    if (again < 0) {
        syslog(LOG_ERR, "%s:%d Failed to enum USB device.", TLIBC_SRC_FILE, __LINE__);
        return {};
    }
    std::vector<std::string> names;
    // The table can change between the two calls, so the smaller count is taken: 3 announced and 2
    // filled reads 2 names, and 2 announced and 3 filled also reads 2. The names are copied
    // because the block is released on return.
    for (int i = 0; i < std::min(count, again); ++i) names.emplace_back(block.get()[i]);
    return names;
}

void UsbPass(int firstOnly, EXT_DISK_VOL_INFO *parts, TERVVOLINFOLIST **ppList)
{
    for (const std::string &name : UsbDisks()) {
        const char *disk = name.c_str();
        USB_DEV_INFO dev{};
        // A disk whose device record cannot be read is skipped, whereas missing volume information
        // below ends the whole pass.
        if (TERVUSBDevGetInfo(disk, &dev) != 0) continue;
        EXT_VOL_INFO vol{};
        if (TERVDiskUSBDevGetVolInfo(disk, &vol) != 0) {
            syslog(LOG_ERR, "%s:%d Failed to get USB volume info.", TLIBC_SRC_FILE, __LINE__);
            return;
        }
        const DiskStep step = PartitionNodes(disk, true, firstOnly, parts, ppList);
        if (step == DiskStep::EndPass) return;
        if (step == DiskStep::Next) continue;
        FS_INFO *fs = nullptr;
        const int mounted = MountOf(vol.mountPoint, &fs);
        tlibc::HeapPtr<FS_INFO> owner(fs);
        if (mounted < 0) return;
        if (mounted == 0) continue;
        TERVVOLINFOLIST *node = NewNode(false);
        if (node == nullptr) return;
        if (!NumberOf(vol.mountPoint, node)) {
            free(node);
            return;
        }
        // Has to follow NumberOf, which sets a type of its own; the volume number found there is
        // kept.
        node->type = VOL_TYPE_USB;
        node->mounted = 1;
        FillMounted(node, vol.mountPoint, vol.totalMB, vol.usedMB, fs->fsId);
        snprintf(node->dev, sizeof(node->dev), "%s", disk);
        uint64_t sizeMiB = 0;
        // The size is not used: the call serves as a test that the disk still answers.
        node->writable = TERVDiskUSBGetInfo(disk, &sizeMiB) == 0 && vol.status != 1 &&
                                 TERVUSBDiskApplyingStatusCheck(disk) && fs->rwMode == 1
                             ? 1
                             : 0;
        Push(ppList, node);
        if (firstOnly) return;
    }
}

void SataPass(int firstOnly, EXT_DISK_VOL_INFO *parts, TERVVOLINFOLIST **ppList)
{
    if (TERVSataDevEnum() != 1) return;
    tlibc::SzList names(TLIBCSzListAlloc(1024));
    if (names.p == nullptr) return;
    TERVExternalDiskPortEnum(DISK_PORT_ESATA, &names.p);
    // With no port reported, the fixed name "hdc" is tried as the only disk.
    if (names.p->nItem == 0) TLIBCSzListPush(&names.p, "hdc");
    for (int i = 0; i < names.p->nItem; ++i) {
        const char *disk = TLIBCSzListGet(names.p, i);
        EXT_VOL_INFO vol{};
        if (TERVSataGetVolInfo(disk, &vol) != 0) continue;
        const DiskStep step = PartitionNodes(disk, false, firstOnly, parts, ppList);
        if (step == DiskStep::EndPass) return;
        if (step == DiskStep::Next) continue;
        FS_INFO *fs = nullptr;
        const int mounted = MountOf(vol.mountPoint, &fs);
        tlibc::HeapPtr<FS_INFO> owner(fs);
        // Stricter than the USB pass: a volume that is not mounted ends this pass just as an error
        // does.
        if (mounted != 1) return;
        TERVVOLINFOLIST *node = NewNode(false);
        if (node == nullptr) return;
        // No number is looked up for these volumes, so NumberOf is not needed here.
        node->volNum = 0;
        node->type = VOL_TYPE_SATA;
        node->mounted = 1;
        FillMounted(node, vol.mountPoint, vol.totalMB, vol.usedMB, fs->fsId);
        node->writable =
            vol.status != 1 && vol.status != 2 && TERVUSBDiskApplyingStatusCheck(disk) && fs->rwMode == 1 ? 1 : 0;
        Push(ppList, node);
        if (firstOnly) return;
    }
}

}  // namespace

// Builds one list from up to three sources. Since the passes add at the head, SATA volumes come
// before USB ones and the internal ones last. The caller owns the list; null means that nothing
// was found.
TERVVOLINFOLIST *TERVMountVolAllEnum(int firstOnly, int typeFlags)
{
    if (typeFlags == 0) typeFlags = VOL_TYPE_INTERNAL;
    TERVVOLINFOLIST *list = nullptr;
    if (typeFlags & TERV_VOL_ENUM_INTERNAL) list = TERVMountVolInfoEnum(firstOnly);
    const bool external = typeFlags & (TERV_VOL_ENUM_USB | TERV_VOL_ENUM_SATA);
    // With firstOnly an internal volume settles the search, and the external disks are not
    // touched.
    if (!external || (firstOnly && list != nullptr)) return list;

    // One record serves both passes and is refilled for each disk. If it cannot be allocated, the
    // internal volumes found so far are still returned.
    auto *parts = static_cast<EXT_DISK_VOL_INFO *>(calloc(1, sizeof(EXT_DISK_VOL_INFO)));
    if (parts == nullptr) {
        syslog(LOG_ERR, "%s:%d Failed to calloc(%zu).", TLIBC_SRC_FILE, __LINE__, sizeof(EXT_DISK_VOL_INFO));
        return list;
    }
    if (typeFlags & TERV_VOL_ENUM_USB) UsbPass(firstOnly, parts, &list);
    // With firstOnly the SATA pass runs only if nothing has been found before it, which keeps the
    // result to one source.
    if ((typeFlags & TERV_VOL_ENUM_SATA) && (!firstOnly || list == nullptr)) SataPass(firstOnly, parts, &list);
    free(parts);
    return list;
}
