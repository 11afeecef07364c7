// The machine a disk comparison runs on: the model's capabilities and what
// its system device "/dev/md0" holds.
#pragma once

#include <string>

#include "txm_fixture.h"
#include "txm_test.h"

namespace disktest {

// What /dev/md0 holds: nothing, a raw device (the system partition's size,
// but no file system), a system partition with a system's version files, or
// one whose system has its model file but no "VERSION".
enum class Disk { None, Raw, System, NoVersion };

// The stand-in tools and the capabilities of the defaults file.
inline void SetModel(bool raid, bool sas = false)
{
    txmtest::PlaceStandInTools();
    txmtest::WriteFile("/etc.defaults/tervinfo.conf",
                       std::string(raid ? "supportraid=\"yes\"\n" : "") + (sas ? "supportsas=\"yes\"\n" : ""));
}

// The image lives in /run, outside the trees a test compares: mounting
// writes its file system's super block.
inline void AttachDisk(Disk disk, const txmtest::SystemVersion &version = {})
{
    const txmtest::PartitionRecipe recipe = txmtest::SystemPartition();
    if (disk == Disk::None) return;
    if (disk == Disk::Raw) {
        txmtest::WriteFile("/run/md0.img", std::string(recipe.sizeKiB * 1024, '\0'));
        txmtest::AttachBlockDevice(recipe.node, "/run/md0.img");
        return;
    }
    txmtest::MakeDirs("/run/disk");
    txmtest::WriteSystemVersion("/run/disk", version);
    if (disk == Disk::NoVersion) txmtest::RemoveAll("/run/disk/etc.defaults/VERSION");
    txmtest::BuildPartition("/run/md0.img", "/run/disk", recipe);
}

inline bool Mounted(const std::string &point)
{
    return txmtest::ReadFile("/proc/self/mounts").find(" " + point + " ") != std::string::npos;
}

}  // namespace disktest
