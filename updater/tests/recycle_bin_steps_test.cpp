// The old global recycle-bin switch moves onto the shares.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "share_steps_fixture.h"
#include "tlibc_file_key_value.h"
#include "txm_lock_holder.h"
#include "txm_test.h"
#include "updt_recycle_bin_steps.h"

namespace {

// Runs UpdateRecycleBinConf() once with the share database free and once with its lock held, and
// judges it by the return value, the settings file and the start of a logged message.
bool Logged(const std::string &prefix)
{
    const auto messages = txmtest::SyslogMessages();
    return std::any_of(messages.begin(), messages.end(), [&](const std::string &m) { return m.rfind(prefix, 0) == 0; });
}

TEST(RecycleBinConf, TheSwitchGoesAndAFailureIsLogged)
{
    sharestep::WriteShares({{"docs", "/volume1/docs"}});
    txmtest::WriteFile(TLIBC_INFO_FILE, "a=\"1\"\ncifs_recycle_bin_enabled=\"no\"\n");
    EXPECT_EQ(UpdateRecycleBinConf(), 0);
    EXPECT_EQ(txmtest::ReadFile(TLIBC_INFO_FILE), "a=\"1\"\n");
    EXPECT_FALSE(Logged("Upgrade recycle bin conf failed."));

    // The share database is held by another process: the switch stays.
    txmtest::WriteFile(TLIBC_INFO_FILE, "cifs_recycle_bin_enabled=\"yes\"\n");
    txmtest::MakeDirs("/tmp/lock");
    // The lock is held until the test ends, so the step and the checks after it run under it;
    // dropping the key here would lose the setting before the shares have it.
    LockHolder smb("/tmp/lock/lock_smb");
    EXPECT_EQ(UpdateRecycleBinConf(), -1);
    EXPECT_TRUE(Logged("Upgrade recycle bin conf failed. [0x"));
    EXPECT_EQ(txmtest::ReadFile(TLIBC_INFO_FILE), "cifs_recycle_bin_enabled=\"yes\"\n");
}

}  // namespace
