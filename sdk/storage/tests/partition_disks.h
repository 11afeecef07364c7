// Disks for the partition tests: loop-backed nodes whose tables the sfdisk
// stand-in keeps, on a model with or without RAID.
#pragma once

#include <string>
#include <vector>

#include "txm_md_model.h"
#include "txm_sfdisk_model.h"
#include "txm_stand_in.h"
#include "txm_test.h"

namespace partition_test {

// Partitions 1 and 2 of known layouts.
inline std::vector<txmtest::ModelPartition> RaidV7()
{
    return {{1, 256, 4980480, 0xfd}, {2, 4980736, 4194304, 0xfd}};
}
inline std::vector<txmtest::ModelPartition> RaidV2()
{
    return {{1, 63, 4980087, 0xfd}, {2, 4980150, 1044225, 0xfd}};
}
inline std::vector<txmtest::ModelPartition> RaidV6()
{
    return {{1, 63, 4980087, 0xfd}, {2, 4980150, 4192965, 0xfd}};
}

// The capability keys of the model; RAID support is read once per process,
// so one test case keeps one model.
inline void Model(bool raid, bool builtinStorage = false)
{
    txmtest::WriteFile("/etc.defaults/tervinfo.conf",
                       std::string("supportraid=\"") + (raid ? "yes" : "no") + "\"\n" +
                           (builtinStorage ? "support_buildin_storage=\"yes\"\n" : ""));
    txmtest::InstallGetKeyValue();
    txmtest::PlaceStorageTools();
    txmtest::ClearStandInAnswers();
}

// A RAID model of the "sd" scheme whose disks sda to sdh sit in internal
// bays, with the storage tools in place.
inline void InternalDiskModel()
{
    txmtest::WriteFile("/etc.defaults/tervinfo.conf",
                       "supportraid=\"yes\"\nsupportsas=\"no\"\nusbportcfg=\"0x100000\"\ninternalportcfg=\"0xff\"\n");
    txmtest::InstallGetKeyValue();
    txmtest::PlaceStorageTools();
}

// The argument lists of the sfdisk calls, in order.
inline std::vector<std::vector<std::string>> SfdiskCalls()
{
    std::vector<std::vector<std::string>> calls;
    for (const auto &call : txmtest::StandInCalls("/sbin/sfdisk")) calls.push_back(call.args);
    return calls;
}

inline bool Called(const std::vector<std::string> &args)
{
    for (const auto &call : SfdiskCalls()) {
        if (call == args) return true;
    }
    return false;
}

}  // namespace partition_test
