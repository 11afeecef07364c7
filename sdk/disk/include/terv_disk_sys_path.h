// Device paths of the system partition and of the first data partition,
// chosen by the model's capabilities alone.
#pragma once

// 0 and "/dev/md0" on RAID models, "/dev/sda1" on models without RAID and
// without SAS; -1 (buffer untouched) on SAS models without RAID, for a null
// buffer, a size of 0 or a buffer too small for the path.
int TERVDiskSysDevicePathGet(char *szDevPath, int size);

// The same choice for the first data device: "/dev/md2" or "/dev/sda3".
int TERVDiskFirstDataDevicePathGet(char *szDevPath, int size);
