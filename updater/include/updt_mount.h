// Mounting a disk's system partition to look at the system installed there.
#pragma once

// Where the updater mounts the system partition of the disk.
#define UPDT_ROOT_MOUNT "/tmpRoot"

// Makes the directory and mounts the device there with "/bin/mount"; a device
// already mounted there counts as done. 0, or the failing command's exit
// status (nonzero).
int UPDTMount(const char *szDevPath, const char *szDir);

// "/bin/umount -f" of the directory; its exit status, which callers ignore.
int UPDTUmount(const char *szDir);
