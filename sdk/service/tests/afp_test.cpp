// The Apple file service's transports and the Time Machine share.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "terv_afp.h"
#include "tlibc_err.h"
#include "txm_stand_in.h"
#include "txm_test.h"

namespace {

using Lines = std::vector<std::string>;
const std::string kAvahi = "/usr/terv/etc/rc.d/S99avahi.sh";

// The results add up as 1 for TCP and 2 for DDP. The last case has a first line that names TCP
// only, which gives -1 although the second line names both.
TEST(AfpNetwork, TransportsComeFromTheFirstLine)
{
    struct Case {
        std::string conf;
        int result;
    } cases[] = {
        {"afpd -tcp -noddp\n", 1},
        {"afpd\t-notcp -ddp -x\n", 2},
        {"afpd -tcp -ddp\n-tcp -ddp -ddp\n", 3},
        {"afpd -tcp\n-a -tcp -ddp\n", -1},
    };
    for (const auto &c : cases) {
        txmtest::WriteFile(TERV_AFPD_CONF, c.conf);
        EXPECT_EQ(TERVAFPQueryNetwork(), c.result) << c.conf;
    }
    // A missing file also gives -1, told apart by the error code.
    txmtest::RemoveAll(TERV_AFPD_CONF);
    EXPECT_EQ(TERVAFPQueryNetwork(), -1);
    EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_OPEN_FAILED);
}

TEST(AfpRunning, NeedsTheSwitchAndALiveDaemon)
{
    txmtest::WriteFile("/etc/tervinfo.conf", "runafp=\"yes\"\n");
    EXPECT_EQ(TERVAFPIsRunning(), 0);
    // The daemon lives to the end of the test, so the later zeros come from the switch alone.
    txmtest::StandInDaemon afpd({"/usr/sbin/afpd"}, TERV_AFPD_PID_FILE);
    EXPECT_EQ(TERVAFPIsRunning(), 1);
    txmtest::WriteFile("/etc/tervinfo.conf", "runafp=\"No\"\n");
    EXPECT_EQ(TERVAFPIsRunning(), 0);
    txmtest::WriteFile("/etc/tervinfo.conf", "");
    EXPECT_EQ(TERVAFPIsRunning(), 0);
}

class TimeMachine : public testing::Test {
protected:
    void SetUp() override
    {
        txmtest::PlaceStandIn(kAvahi);
        txmtest::WriteFile("/etc/tervinfo.conf",
                           "time_machine_share=\"backup\"\ntime_machine_share_map=\"backup\"\n");
        // Cleared last, so that a test counts only the calls it causes itself.
        txmtest::ClearStandInCalls();
    }
    static Lines AvahiCalls()
    {
        Lines out;
        // A call without arguments is kept as an empty string, so it still shows up in the
        // comparison.
        for (const auto &c : txmtest::StandInCalls(kAvahi)) out.push_back(c.args.empty() ? "" : c.args[0]);
        return out;
    }
};

TEST_F(TimeMachine, RenameOfTheShareMovesBothKeysAndRestartsAvahi)
{
    // The stored name is "backup", so this also shows that the old name matches in any case.
    ASSERT_EQ(TERVAFPTimeMachineSet("Backup", "TM"), 0);
    EXPECT_EQ(txmtest::ReadFile("/etc/tervinfo.conf"), "time_machine_share=\"TM\"\ntime_machine_share_map=\"TM\"\n");
    EXPECT_EQ(AvahiCalls(), Lines{"restart"});
    char name[64];
    EXPECT_EQ(TERVAFPTimeMachineGet(name, sizeof(name)), 1);
    EXPECT_STREQ(name, "TM");
}

// A share that isn't the Time Machine share is a success with nothing to do: 0 is returned, the
// file stays the same byte for byte and avahi is left alone. A null new name is an error.
TEST_F(TimeMachine, OtherSharesChangeAndRestartNothing)
{
    const std::string before = txmtest::ReadFile("/etc/tervinfo.conf");
    EXPECT_EQ(TERVAFPTimeMachineSet("Photos", "Pictures"), 0);
    EXPECT_EQ(TERVAFPTimeMachineDel("Photos"), 0);
    EXPECT_EQ(txmtest::ReadFile("/etc/tervinfo.conf"), before);
    EXPECT_EQ(AvahiCalls(), Lines{});
    EXPECT_EQ(TERVAFPTimeMachineSet("Photos", nullptr), -1);
    EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_BAD_PARAMETER);
}

TEST_F(TimeMachine, DeleteClearsTheShareButKeepsTheMap)
{
    ASSERT_EQ(TERVAFPTimeMachineDel("BACKUP"), 0);
    EXPECT_EQ(txmtest::ReadFile("/etc/tervinfo.conf"), "time_machine_share=\"\"\ntime_machine_share_map=\"backup\"\n");
    EXPECT_EQ(AvahiCalls(), Lines{"restart"});
    char name[64];
    // An emptied key reads as 0, no share, while a null buffer is the error -1.
    EXPECT_EQ(TERVAFPTimeMachineGet(name, sizeof(name)), 0);
    EXPECT_EQ(TERVAFPTimeMachineGet(nullptr, 8), -1);

    // Without an old name the share is always set.
    txmtest::ClearStandInCalls();
    ASSERT_EQ(TERVAFPTimeMachineSet(nullptr, "TM"), 0);
    EXPECT_EQ(TERVAFPTimeMachineGet(name, sizeof(name)), 1);
    EXPECT_STREQ(name, "TM");
    EXPECT_EQ(AvahiCalls(), Lines{"restart"});
}

}  // namespace
