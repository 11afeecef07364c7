// Volume roots of paths: /volume<n>, /volumeX<n>, and the mount roots of
// USB, SD card and eSATA partitions under /volumeUSB<n> and /volumeSATA<n>.
#pragma once

// Volume-type bits, one per kind of volume root.
enum {
    VOL_TYPE_INTERNAL = 1,  // /volume<n>
    VOL_TYPE_VOLUMEX = 2,   // /volumeX<n>
    VOL_TYPE_USB = 4,       // /volumeUSB<n>/... (USB disks and SD cards)
    VOL_TYPE_SATA = 8,      // /volumeSATA<n>/... and /volumeSATA/... (eSATA)
};

// Filled by TERVVolumePathParse; callers zero it before the call.
typedef struct {
    char root[128];  // the volume root of the path
    int type;        // one volume-type bit
} VOLUME_PATH_INFO;

// Filled by TERVVolumePathNumGet.
typedef struct {
    int num;   // volume number
    int type;  // one volume-type bit
} VOLUME_NUM_INFO;

// 0 with the root and type of the volume that holds the path; -1 when the
// path is of no volume form (no error code), or with 0x0D00 for a null
// argument.
int TERVVolumePathParse(const char *szPath, VOLUME_PATH_INFO *pInfo);

// 1 with the number and type of the volume root the path begins with; 0
// when it is not a volume path; -1 with 0x0D00 for a null argument.
int TERVVolumePathNumGet(const char *szPath, VOLUME_NUM_INFO *pInfo);
