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
