// The system installed on the disk, mounted at "/tmpRoot" for a comparison.
#pragma once

#include "updt_mount.h"

// Mounts the disk's system partition; false, logged, when the model names
// no system device or the mount fails.
bool UPDTDiskRootMount();

// Unmounts "/tmpRoot" when it goes out of scope, whatever happened before:
// the updater never leaves it mounted.
class DiskRootUnmount {
public:
    DiskRootUnmount() = default;
    DiskRootUnmount(const DiskRootUnmount &) = delete;
    DiskRootUnmount &operator=(const DiskRootUnmount &) = delete;
    ~DiskRootUnmount() { UPDTUmount(UPDT_ROOT_MOUNT); }
};
