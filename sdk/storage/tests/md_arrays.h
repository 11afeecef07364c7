// Arrays of the md model for the RAID record tests.
#pragma once

#include <string>
#include <vector>

#include "txm_md_model.h"

// A running array of 1 GiB with every slot active.
inline txmtest::MdArray TestArray(int number, int kernelLevel = 1, int raidDisks = 2)
{
    txmtest::MdArray a;
    a.number = number;
    a.kernelLevel = kernelLevel;
    a.raidDisks = raidDisks;
    a.activeDisks = raidDisks;
    a.sizeBytes = 1ULL << 30;
    a.componentKiB = 1048576;
    return a;
}

// Members in sync, in slot order, on partition `part` of the disks.
inline std::vector<txmtest::MdMember> InSyncMembers(const std::vector<std::string> &disks, int part)
{
    std::vector<txmtest::MdMember> members;
    int slot = 0;
    for (const auto &d : disks) members.push_back({d + std::to_string(part), "in_sync", std::to_string(slot++)});
    return members;
}
