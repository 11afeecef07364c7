// Records of mounted volumes as the volume lists show them.
#pragma once

#include <cstdint>

// One mounted volume of an external (USB or eSATA) disk; the caller owns it.
struct EXT_VOL_INFO {
    uint64_t totalMB;    // file-system size in MiB, rounded up
    uint64_t usedMB;     // totalMB minus the available MiB rounded up
    int status;          // 0 normal, 1 mounted with "corrupt", 2 error
    char shareName[128];
    char sharePath[128];
    char fsType[64];     // "fuseblk" shows as "ntfs"
    char diskName[64];
    char mountPoint[128];
};

// One volume of a list of mounted volumes; nodes are allocated zeroed, one
// by one, and freed with TERVMountVolInfoListFree.
struct TERVVOLINFOLIST {
    int volNum;
    int type;           // volume-type bit
    int diskContainer;  // internal: the space's; 8 looked up external; 0 listed external
    int fsId;           // -1 when not mounted
    char dev[32];
    int mounted;
    char path[32];      // the volume root
    uint64_t freeBytes;   // available to ordinary users
    uint64_t totalBytes;
    int writable;
    TERVVOLINFOLIST *next;
};

// The internal volumes sorted by volume number (only the first space with
// firstOnly), or null for none or a failure.
TERVVOLINFOLIST *TERVMountVolInfoEnum(int firstOnly);
void TERVMountVolInfoListFree(TERVVOLINFOLIST *pList);
// Sorts by ascending volume number, relinking the nodes; returns the head.
TERVVOLINFOLIST *TERVMountVolInfoListSort(TERVVOLINFOLIST *pList);

// 0 with the record (all but next) of the mounted volume that holds
// the absolute path; pOut may be null to ask only whether there is one.
// -1: 0x0D00 not a volume path, 0x0200, 0x0600 not listed or not mounted.
int TERVMountVolInfoGet(const char *szPath, TERVVOLINFOLIST *pOut);

// 1 when the volume that holds the path is mounted writable, else 0.
int TERVVolumeIsWritable(const char *szPath);

// 1 when base/subFolder/folder (base/folder without a sub-folder) holds more
// bytes than are free on the target, 0 when it fits, -1 for bad arguments.
int CheckTargetFolderSize(const char *szFolder, const char *szSubFolder, const char *szBase, const char *szTarget);

// Partitions of one external disk and their volume.
enum { EXT_DISK_MAX_PARTS = 512 };

struct EXT_DISK_PART_INFO {
    int partNo;        // -1 for a file system on the whole disk
    EXT_VOL_INFO vol;  // diskName holds the partition's display name
    int mounted;
};

// All mounted partitions of one external disk. Large: allocate it.
struct EXT_DISK_VOL_INFO {
    uint64_t sizeMB;   // disk size in MiB
    uint64_t usedMB;   // always 0
    int status;        // 2 when the disk cannot be read or numbered; 0 without partitions
    int isBackupDisk;
    int count;         // entries of parts
    int postfix;       // the disk number, -1 when unknown
    char diskName[64];
    char defaultFsName[64];  // of a backup disk without mounted partitions
    char *shareNames[EXT_DISK_MAX_PARTS];
    EXT_DISK_PART_INFO parts[EXT_DISK_MAX_PARTS];
};

// Volume-type bits of TERVMountVolAllEnum.
enum {
    TERV_VOL_ENUM_INTERNAL = 1 | 2,
    TERV_VOL_ENUM_USB = 4,
    TERV_VOL_ENUM_SATA = 8,
};

// Internal volumes, then USB and SD card volumes, then eSATA volumes as
// typeFlags asks (0 means internal only), newest nodes first; with firstOnly
// only until the list has one. Null when there is none.
TERVVOLINFOLIST *TERVMountVolAllEnum(int firstOnly, int typeFlags);

// The mounted partitions of a USB (isUSB 1) or eSATA disk such as "sdq".
// 0, or -1 (0x0D00, 0x0200, 0x0900); what goes wrong with the disk itself
// is told by the status fields.
int TERVVolumePartsInfoGetByDev(const char *szDisk, EXT_DISK_VOL_INFO *pInfo, int isUSB);

// The first mounted volume of a USB disk. 0, or -1 (0x0D00, 0x0900).
int TERVDiskUSBDevGetVolInfo(const char *szDisk, EXT_VOL_INFO *pInfo);
