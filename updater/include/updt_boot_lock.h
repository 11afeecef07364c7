// Claiming and mounting the boot device's partitions at "/tmp/bootmnt".
//
// Unlocking takes the system-wide claim (a System V semaphore, with undo, and
// one count on the kernel's install flag) and mounts the partition read-write;
// locking unmounts it and gives the claim back. An unlock that cannot have the
// semaphore fails before it makes the mount point; an install flag that
// cannot be raised only shows in the log. One partition at a time: lock each
// one before the next unlock.
#pragma once

#include "tlibc_tmp_names.h"

// Where an unlocked partition is mounted.
#define UPDT_BOOT_MOUNT TLIBC_TMP_BOOT_MOUNT

// 1 when the boot device carries the boot and factory partitions.
int TERVBootPartitionsExist();

// "/dev/tervboot2": unlock gives 0 or -1, lock always 0.
int TERVBootPartitionUnlock();
int TERVBootPartitionLock();

// "/dev/tervboot1", the same way.
int TERVFactoryPartitionUnlock();
int TERVFactoryPartitionLock();

// The common operation: a null device means "/dev/tervboot2"; blUnlock 1
// unlocks, any other value locks.
int TERVBootDeviceLock(const char *szDevice, int blUnlock);

// Gives this process's claim back; 1 when the install flag was lowered.
int TERVBootDeviceRelease();

// The claim's semaphore, root's own (tlibc::SystemSemGet), created with the
// value 1 when missing: 1 with its id, 0 on failure.
int TERVBootSemGet(int *pSemId);

// Raises the semaphore by one (with undo): 1, or 0 on failure.
int TERVBootSemOp();
