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
