// Shares for the steps that read the share database: the account files it
// is built with and a Samba configuration of the given shares.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "txm_fixture.h"
#include "txm_test.h"

namespace sharestep {

// name -> folder path
using Shares = std::vector<std::pair<std::string, std::string>>;

inline void WriteShares(const Shares &shares)
{
    txmtest::WriteAccountFiles(txmtest::DefaultAccounts());
    txmtest::PlaceEventTool();
    std::string conf = "[global]\n\tworkgroup = WG\n";
    for (const auto &[name, path] : shares) conf += "[" + name + "]\n\tpath = " + path + "\n";
    txmtest::WriteFile("/usr/terv/etc/smb.conf", conf);
}

}  // namespace sharestep
