// The PPPoE link: its account in the PPP files, the switch with its start
// and stop tools, and the state test.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "terv_pppoe.h"
#include "tlibc_err.h"
#include "tlibc_file_key_value.h"
#include "txm_stand_in.h"
#include "txm_test.h"

namespace {

const std::string kStart = "/usr/sbin/adsl-start";
const std::string kStop = "/usr/sbin/adsl-stop";
const char kPassword[] = "pw#1 x*y";

TERV_PPPOE_CONF Account(const char *user, const char *password)
{
    TERV_PPPOE_CONF c{};
    snprintf(c.eth, sizeof c.eth, "eth0");
    snprintf(c.user, sizeof c.user, "%s", user);
    snprintf(c.password, sizeof c.password, "%s", password);
    return c;
}

mode_t Mode(const std::string &path)
{
    struct stat st{};
    return stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

std::string Enabled()
{
    char value[16] = {};
    TLIBCFileGetKeyValue("/etc/tervinfo.conf", "pppoe_enable", value, sizeof value, 0);
    return value;
}

class Pppoe : public testing::Test {
protected:
    void SetUp() override
    {
        txmtest::MakeDirs("/etc/ppp");
        txmtest::WriteFile("/etc/tervinfo.conf", "");
        txmtest::PlaceStandIn(kStart);
        txmtest::PlaceStandIn(kStop);
        txmtest::PlaceProcessListing();
    }
};

TEST_F(Pppoe, AccountWithHashIsStoredEscapedAndReadBack)
{
    // A stale temporary of a wider mode must not carry the new password.
    txmtest::WriteFile(TERV_PPPOE_SECRETS_FILE ".tmp", "old\n", 0644);
    TERV_PPPOE_CONF conf = Account("a#b", kPassword);
    ASSERT_EQ(TERVServicePPPoESet(&conf), 0);
    EXPECT_EQ(txmtest::ReadFile(TERV_PPPOE_CONF_FILE), "ETH=eth0\nUSER=a\\#b\n");
    EXPECT_EQ(txmtest::ReadFile(TERV_PPPOE_SECRETS_FILE), std::string("a\\#b\t*\t") + kPassword + "\n");
    EXPECT_EQ(Mode(TERV_PPPOE_SECRETS_FILE), 0600u);
    EXPECT_FALSE(tlibc::ExistsNoFollow(TERV_PPPOE_SECRETS_FILE ".tmp"));
    EXPECT_EQ(txmtest::SecretLeaks(kPassword, {TERV_PPPOE_CONF_FILE, "/etc/tervinfo.conf"}), "");

    TERV_PPPOE_CONF read;
    memset(&read, 'x', sizeof read);
    ASSERT_EQ(TERVServicePPPoEGet(&read), 0);
    EXPECT_STREQ(read.eth, "eth0");
    EXPECT_STREQ(read.user, "a#b");
    EXPECT_STREQ(read.password, kPassword);

    // The matching line is the one of the stored account, comments left out.
    txmtest::WriteFile(TERV_PPPOE_SECRETS_FILE, "# a\\#b * commented\nother\t*\tnope\n a\\#b \t*\t \"quoted pw\" \n");
    ASSERT_EQ(TERVServicePPPoEGet(&read), 0);
    EXPECT_STREQ(read.user, "a#b");
    EXPECT_STREQ(read.password, "quoted pw");

    // No line of the stored account: no account read; no account stored:
    // only the interface.
    txmtest::WriteFile(TERV_PPPOE_SECRETS_FILE, "other\t*\tnope\n");
    ASSERT_EQ(TERVServicePPPoEGet(&read), 0);
    EXPECT_STREQ(read.user, "");
    EXPECT_STREQ(read.password, "");
    txmtest::WriteFile(TERV_PPPOE_CONF_FILE, "ETH=eth1\n");
    ASSERT_EQ(TERVServicePPPoEGet(&read), 0);
    EXPECT_STREQ(read.eth, "eth1");
    txmtest::WriteFile(TERV_PPPOE_CONF_FILE, "USER=u\n");
    EXPECT_EQ(TERVServicePPPoEGet(&read), -1);
    EXPECT_EQ(TERVServicePPPoEGet(nullptr), -1);
}

TEST_F(Pppoe, LineBreaksInTheAccountAreRefusedBeforeAnyFileIsWritten)
{
    auto before = txmtest::SnapshotTree({"/etc"});
    for (auto [user, password] : {std::pair{"u\nbad", "pw"}, std::pair{"u", "pw\nevil\t*\tpw"},
                                  std::pair{"u\r", "pw"}}) {
        TERV_PPPOE_CONF conf = Account(user, password);
        EXPECT_EQ(TERVServicePPPoESet(&conf), -1);
        EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_BAD_PARAMETER);
    }
    EXPECT_EQ(TERVServicePPPoESet(nullptr), -1);
    EXPECT_EQ(txmtest::SnapshotTree({"/etc"}), before);
}

TEST_F(Pppoe, SwitchRunsTheToolsAndPutsTheKeyBackOnFailure)
{
    struct Case {
        int on;
        int status;  // of the tool
        int result;
        const char *enabled;
        std::string tool;
    };
    const Case cases[] = {
        {1, 0, 0, "yes", kStart},
        {1, 19, 19, "no", kStart},
        {1, 1, -1, "no", kStart},
        {0, 1, 0, "no", kStop},  // stopping never fails on the tool's status
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.on) + " " + std::to_string(c.status));
        txmtest::WriteFile("/etc/tervinfo.conf", c.on == 1 ? "pppoe_enable=\"no\"\n" : "pppoe_enable=\"yes\"\n");
        txmtest::ClearStandInAnswers();
        txmtest::ClearStandInCalls();
        txmtest::AnswerStandIn(c.tool, {}, {{.status = c.status}});
        EXPECT_EQ(TERVServicePPPoEEnable(c.on), c.result);
        EXPECT_EQ(Enabled(), c.enabled);
        auto calls = txmtest::StandInCalls();
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].path, c.tool);
        EXPECT_TRUE(calls[0].args.empty());
    }
    EXPECT_EQ(TERVServicePPPoEEnable(2), -1);
    EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_BAD_PARAMETER);
}

TEST_F(Pppoe, StateTestStopsAStrayLinkAndRepairsTheSwitch)
{
    struct Case {
        const char *name;
        const char *settings;
        bool linkRuns;
        int repair;
        int result;
        bool stopped;
        const char *enabledAfter;
    };
    const Case cases[] = {
        {"disabled while the link runs", "pppoe_enable=\"no\"\n", true, 0, 0, true, "no"},
        {"disabled and idle", "pppoe_enable=\"NO\"\n", false, 0, 0, false, "NO"},
        {"enabled and running", "pppoe_enable=\"Yes\"\n", true, 1, 1, false, "Yes"},
        {"enabled, idle, no repair", "pppoe_enable=\"yes\"\n", false, 0, 0, false, "yes"},
        {"enabled, idle, repaired", "pppoe_enable=\"yes\"\n", false, 1, 0, false, "no"},
        {"never set", "", true, 1, 0, false, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        txmtest::WriteFile("/etc/tervinfo.conf", c.settings);
        txmtest::ClearStandInCalls();
        std::unique_ptr<txmtest::StandInDaemon> link;
        if (c.linkRuns) {
            link = std::make_unique<txmtest::StandInDaemon>(
                std::vector<std::string>{"/bin/sh", "/usr/sbin/adsl-connect"}, "/var/run/adsl.pid");
        }
        EXPECT_EQ(c.repair != 0 ? TERVServicePPPoECheck() : TERVServicePPPoEIsConnected(0), c.result);
        EXPECT_EQ(txmtest::StandInCalls(kStop).size(), c.stopped ? 1u : 0u);
        EXPECT_EQ(Enabled(), c.enabledAfter);
    }
    txmtest::RemoveAll("/etc/tervinfo.conf");
    EXPECT_EQ(TERVServicePPPoEIsConnected(0), -1);
}

}  // namespace
