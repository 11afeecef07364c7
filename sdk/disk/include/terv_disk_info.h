// Block devices of disks: sizes, existence, model, partition names and the
// raw sector read.
#pragma once

#include <cstdint>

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
