// Block devices of disks: sizes, existence, model, partition names, the raw
// sector read, the disk information record and temperature, the container
// position, the swap-disk list and the progress of a disk copy.
#pragma once

#include <cstdint>

#include "terv_disk_port.h"

// 1 and the size in 512-byte sectors; 0 when the device does not exist
// (its open fails with ENXIO; nothing is logged); -1 otherwise.
int TERVDiskSizeGet(const char *szDevPath, uint64_t *pSectors);

// 0 and the size of "/dev/<name>" in MiB; -1 with 0x6C00 when the device
// does not open or does not answer, 0x0D00 for null arguments. The output
// is 0 on failure.
int TERVDiskUSBGetInfo(const char *szName, uint64_t *pSizeMiB);

// 1 when the path opens read-only and answers the size request, else 0;
// -1 (0x0D00) for a null path.
int TERVDiskIsExist(const char *szDevPath);

// 0 and the first line of "/sys/block/<name>/device/model" without its
// newline, for the name behind the path's last "/"; the device must open.
// -1 otherwise.
int TERVDiskLnxDiskGetModel(const char *szDevPath, char *szModel, int size);

// 0 and the name of partition partNo of the disk ("/dev/" skipped):
// "sas3p2" on SAS models, "sdq2" otherwise. -1 for null or zero arguments,
// a partition number below 1, the boot device, and a buffer too small for
// the name (0x0100).
int TERVDiskDevicePartitionNameGet(const char *szDisk, int partNo, char *szPartition, int size);

// The same as a device path: "/dev/sdq2".
int TERVDiskDevicePartitionPathGet(const char *szDisk, int partNo, char *szPartitionPath, int size);

// Reads the 512 bytes at sector x 512 of the device into buf. A name that
// does not begin "/dev/" is taken below "/dev/". 0, or -1: 0x0D00 for null
// arguments or a name too long, 0x0900 when the device does not open,
// 0x6C00 for a short read; a failed seek sets no code.
int TERVReadOneSectorFromDev(const char *szDev, uint64_t sector, void *buf);

// ---- disk information ----

// One disk: the parse of the name as given, the whole disk's device path,
// its model, size and temperature. A zero-filled heap block owned by the
// caller and freed with TERVDiskInfoFree.
struct DISK_INFO {
    DISK_PATH_INFO pathInfo;  // partition number included
    char devPath[128];        // "/dev/" plus the name without its partition number
    char model[128];          // empty when sysfs has none
    uint64_t sizeBytes;       // a multiple of 512
    int temperature;          // degrees Celsius; -1 unreadable, 0 for readings above 200
    int sasEncId;             // SAS models: the enclosure id of devPath; else 0
    int sasIdx;               // SAS models: the disk number of devPath; else 0
};

// 1 and a new record in *ppInfo; 0 when the device does not exist (its open
// fails with ENXIO), no record; -1 on error.
int TERVDiskInfoGet(const char *szName, DISK_INFO **ppInfo);
void TERVDiskInfoFree(DISK_INFO *pInfo);

// Degrees Celsius of the disk at "/dev/<name>" while its SCSI state is
// "running": byte 9 of the temperature log page of a SAS disk, else SMART
// attribute 194, then 190. -1 when it cannot be read, 0 above 200.
int TERVDiskTemperatureGet(const char *szDevPath);

// The disk's container index and its number inside the container: an
// expansion-unit disk of the "sd" scheme gets the sequence number of the
// first powered-on unit that lists it and its place there plus 1. 0 or -1.
int TERVDiskGetCnrIdxShift(const DISK_PATH_INFO *pInfo, const char *szName, int *pCnrIdx, int *pIdx);

// ---- swap disks ----

// The "swap_disks" list of "/etc/tervinfo.conf" (disk numbers of internal
// disks whose swap is in use), mirrored in "/tmp/swap_disks".
enum : int {
    TERV_SWAP_ADD = 0,
    TERV_SWAP_REMOVE = 1,  // any other operation only rewrites the list
};
// Changes the list under the settings file's lock. 0, or -1 (also for a disk
// outside the server, and when the lock is not had within 5 seconds).
int TERVDiskAssignToSwap(const char *szName, int op);
// 1 listed, 0 not listed or not an internal disk, 2 no list, -1 on error.
int TERVDiskIsAssignedToSwap(const char *szName);

// ---- disk copy progress ----

// A running copy of the disk keeps "/tmp/tervdd.<name>.<pid>", whose first
// line is "<bytes done>/<bytes in all>". Files of processes that are gone are
// deleted on the way.

// 0 when a live copy exists: its file's path (buffer optional) and process
// id (optional); -1 otherwise.
int TERVDiskDDFileFind(const char *szName, char *szPath, int size, int *pPid);
// 0 and the MiB done and in all, or 0 with both untouched when no copy runs
// or its file does not open; -1 for a null argument or a line that does not
// parse.
int TERVDiskDDStatusGet(const char *szName, uint64_t *pDoneMiB, uint64_t *pTotalMiB);
// Kills the copy with signal 9. 0 when killed or none runs, -1.
int TERVDiskDDStop(const char *szName);
