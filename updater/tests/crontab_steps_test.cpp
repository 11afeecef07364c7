// The crontab steps: the obsolete database vacuum and HTML-log lines go,
// power-off schedules run the feasibility check, the automatic update runs
// the new update command.
#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <vector>

#include "err_messages.h"
#include "tlibc_err.h"
#include "tlibc_str.h"
#include "txm_fault.h"
#include "txm_stand_in.h"
#include "txm_test.h"
#include "updt_crontab_steps.h"

namespace {

const std::string kCrontab = "/etc/crontab";
const std::string kKept =
    "#minute\thour\tmday\tmonth\twday\twho\tcommand\n"
    "0\t0\t*\t*\t*\troot\t/usr/terv/bin/tervupgrade --fetch-all\n"
    "30\t2\t*\t*\t1\troot\t/bin/rm -f /var/log/old.log\n";

TEST(CrondConf, DropsTheObsoleteLines)
{
    struct Case {
        const char *name;
        std::string before, after;
    };
    const Case cases[] = {
        {"mixed",
         "0\t3\t*\t*\t*\troot\t/usr/bin/vacuumdb -a\n" + kKept +
             "10\t4\t*\t*\t*\troot\t/bin/rm -f /var/log/*.html\n",
         kKept},
        {"nothing to drop", kKept, kKept},
        // grep -v selects no line at all: an empty crontab is the right result.
        {"only obsolete lines", "0\t3\t*\t*\t*\troot\t/usr/bin/vacuumdb -a\n", ""},
        // Bytes a text tool takes for binary or for no character at all keep
        // their lines, and every other line with them.
        {"a NUL byte", "0\t3\t*\t*\t*\troot\t/usr/bin/vacuumdb -a\n" + kKept + std::string("# \0 \n", 5) + kKept,
         kKept + std::string("# \0 \n", 5) + kKept},
        {"a Latin-1 comment",
         kKept + "# t\xE9" "l\xE9" "chargement\n10\t4\t*\t*\t*\troot\t/bin/rm -f /var/log/*.html\n",
         kKept + "# t\xE9" "l\xE9" "chargement\n"},
        {"no line break at the end", kKept + "10\t4\t*\t*\t*\troot\t/usr/bin/vacuumdb", kKept},
    };

    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        txmtest::WriteFile(kCrontab, c.before);
        txmtest::SyslogClear();
        EXPECT_EQ(UpdateCrondConf(), 0);
        EXPECT_EQ(txmtest::ReadFile(kCrontab), c.after);
        EXPECT_EQ(ErrMessages(), std::vector<std::string>{"UpdateCrondConf"});
    }
}

// A failed read or write of the rewrite, or a kill at any call: the crontab
// is the old one or the filtered one, whole, and a failure leaves nothing
// beside it.
TEST(CrondConf, AFailedFilterLeavesTheCrontab)
{
    const std::string before = "0\t3\t*\t*\t*\troot\t/usr/bin/vacuumdb -a\n" + kKept;
    const auto beside = [] {
        std::vector<std::string> names;
        for (const auto &[path, content] : txmtest::ReadFiles({"/etc"})) {
            if (tlibc::StartsWith(path, kCrontab + ".")) names.push_back(path);
        }
        return names;
    };
    auto made = txmtest::SweepFaults(
        {{"read", "EIO", kCrontab}, {"write", "ENOSPC"}, {"fsync", "EIO"}, {"rename", "EROFS"}},
        [&] {
            for (const std::string &name : beside()) txmtest::RemoveAll(name);
            txmtest::WriteFile(kCrontab, before);
            txmtest::SyslogClear();
        },
        [] { return txmtest::SaveResult{UpdateCrondConf(), TLIBCErrGet()}; },
        [&](const txmtest::FaultPoint &point, const txmtest::FaultRun &run) {
            SCOPED_TRACE(point.Describe());
            const std::string now = txmtest::ReadFile(kCrontab);
            EXPECT_TRUE(now == before || now == kKept) << now;
            if (point.kill) return;
            EXPECT_EQ(run.saved.result, 0);
            EXPECT_EQ(beside(), std::vector<std::string>{});
            // The first filter's failure is its own line; the second only
            // rewrites what is already filtered.
            if (now == before) {
                const std::vector<std::string> logged = {"Failed to remove vacuumdb from crontab.", "UpdateCrondConf"};
                EXPECT_EQ(ErrMessages(), logged);
            }
        });
    EXPECT_EQ(made["rename"], 2);

    // Without a crontab none is made.
    txmtest::RemoveAll(kCrontab);
    txmtest::SyslogClear();
    EXPECT_EQ(UpdateCrondConf(), 0);
    EXPECT_FALSE(tlibc::ExistsNoFollow(kCrontab));
}

const std::string kCheck = "/usr/terv/bin/terv_poweroff_feasible_check";

TEST(PoweroffTask, EveryPoweroffScheduleRunsTheFeasibilityCheck)
{
    txmtest::WriteFile(kCrontab, kKept +
                                     "0\t22\t*\t*\t1,2,3,4,5\troot\t/sbin/poweroff\n"
                                     "30\t1-23/2\t*\t*\t*\troot\t/sbin/poweroff\n");
    txmtest::StandInDaemon crond({"/usr/sbin/crond"}, "/var/run/crond.pid");
    txmtest::SyslogClear();
    EXPECT_EQ(UpdatePoweroffTask(), 0);
    const std::string after = kKept + "0\t22\t*\t*\t1,2,3,4,5\troot\t" + kCheck + "\n" +
                              "30\t1-23/2\t*\t*\t*\troot\t" + kCheck + "\n";
    EXPECT_EQ(txmtest::ReadFile(kCrontab), after);
    EXPECT_EQ(txmtest::CrontabRejects(after), "");
    EXPECT_TRUE(ErrMessages().empty());
    // Nothing left to move on a second run; cron was never signalled.
    EXPECT_EQ(UpdatePoweroffTask(), 0);
    EXPECT_EQ(txmtest::ReadFile(kCrontab), after);
    EXPECT_EQ(crond.Signals(), std::vector<int>{});
}

TEST(PoweroffTask, AScheduleThatCannotBeWrittenKeepsItsLine)
{
    struct Case {
        const char *name;
        std::string line;
        std::string message;
    };
    const Case cases[] = {
        // One read back but refused as a schedule, one that cannot be read:
        // the old line stays either way.
        {"minute out of range", "75\t3\t*\t*\t*\troot\t/sbin/poweroff\n", "Failed to set poweroff task"},
        {"hour list", "0\t1,3,5\t*\t*\t*\troot\t/sbin/poweroff\n", "Failed to get poweroff task"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        txmtest::WriteFile(kCrontab, kKept + c.line);
        txmtest::SyslogClear();
        EXPECT_EQ(UpdatePoweroffTask(), -1);
        EXPECT_EQ(txmtest::ReadFile(kCrontab), kKept + c.line);
        EXPECT_TRUE(txmtest::SyslogContains(c.message));
    }
}

TEST(AutoUpdateSchedule, MovesTheScheduleToTheNewCommand)
{
    const std::string other = "0\t2\t*\t*\t*\troot\t/usr/terv/bin/tervlocalbkp -a \"daily\"\n";
    txmtest::WriteFile(kCrontab, "15\t4\t*\t*\t0,6\troot\t/usr/terv/bin/autoupdate.php\n" + other);
    txmtest::StandInDaemon crond({"/usr/sbin/crond"}, "/var/run/crond.pid");
    EXPECT_EQ(UpdateAutoUpdateSchedule(), 0);
    const std::string after = other + "15\t4\t*\t*\t0,6\troot\t/usr/terv/sbin/tervupgrade --fetch-all\n";
    EXPECT_EQ(txmtest::ReadFile(kCrontab), after);
    EXPECT_EQ(txmtest::CrontabRejects(after), "");
    EXPECT_EQ(crond.Signals(), (std::vector<int>{SIGHUP, SIGHUP}));

    // Nothing to move: nothing changes.
    EXPECT_EQ(UpdateAutoUpdateSchedule(), 0);
    EXPECT_EQ(txmtest::ReadFile(kCrontab), after);
}

TEST(AutoUpdateSchedule, AScheduleThatCannotBeWrittenIsKept)
{
    // Read back, but hours the schedule writer refuses.
    const std::string refused = "15\t4-2/1\t*\t*\t*\troot\t/usr/terv/bin/autoupdate.php\n";
    txmtest::WriteFile(kCrontab, refused);
    txmtest::SyslogClear();
    EXPECT_EQ(UpdateAutoUpdateSchedule(), -1);
    EXPECT_EQ(txmtest::ReadFile(kCrontab), refused);
    EXPECT_TRUE(txmtest::SyslogContains("Fail to set autoupdate schedule."));
    EXPECT_FALSE(txmtest::SyslogContains("Fail to remove autoupdate schedule."));
}

}  // namespace
