// The time steps: the configured zone applied again, and the NTP daemon's
// settings rewritten around one preferred server.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <syslog.h>

#include <ctime>
#include <string>
#include <vector>

#include "err_messages.h"
#include "terv_kernel_time.h"
#include "txm_test.h"
#include "updt_time_steps.h"

namespace {

using Lines = std::vector<std::string>;
const std::string kZoneDir = "/usr/share/zoneinfo/Timezone/";
const std::string kNtp = "/etc/ntp.conf";
const std::string kCrontab = "/etc/crontab";

int gKernelMinutesWest = 1;

class ZoneInfo : public testing::Test {
protected:
    void SetUp() override
    {
        unsetenv("TZ");
        txmtest::MakeDirs(kZoneDir);
        txmtest::WriteFile(kZoneDir + "Fiji", txmtest::ReadFile("/usr/share/zoneinfo/Pacific/Fiji"));
        txmtest::WriteFile(kZoneDir + "tzlist", "Fiji=FJT-12\n");
        txmtest::WriteFile("/etc/localtime", txmtest::ReadFile("/usr/share/zoneinfo/Etc/UTC"));
        txmtest::WriteFile("/etc/sysconfig/clock", "ZONE=Timezone/Fiji\nUTC=true\nARC=false\n");
        tzset();
        TERVKernelTimeZoneSetterSet([](int minutesWest) {
            gKernelMinutesWest = minutesWest;
            return 0;
        });
    }
    void TearDown() override { TERVKernelTimeZoneSetterSet(nullptr); }
};

TEST_F(ZoneInfo, AppliesTheConfiguredZoneAgain)
{
    txmtest::WriteFile("/etc/tervinfo.conf", "timezone=\"Fiji\"\n");
    txmtest::SyslogClear();
    ASSERT_EQ(UpdateZoneInfo(), 0);
    EXPECT_EQ(txmtest::ReadFile("/etc/localtime"), txmtest::ReadFile(kZoneDir + "Fiji"));
    EXPECT_EQ(txmtest::ReadFile("/etc/TZ"), "FJT-12\n");
    // The flag comes from the zone loaded before, UTC, not from the old
    // clock file's "UTC=true".
    EXPECT_EQ(txmtest::ReadFile("/etc/sysconfig/clock"), "ZONE=Timezone/Fiji\nUTC=false\nARC=false\n");
    EXPECT_EQ(gKernelMinutesWest, -720);
    EXPECT_TRUE(ErrMessages().empty());
    bool announced = false;
    for (const auto &e : txmtest::SyslogEntries()) {
        if (e.message == "update zoneinfo: Fiji") announced = e.priority % 8 == LOG_WARNING;
    }
    EXPECT_TRUE(announced);
}

TEST_F(ZoneInfo, FailsWithoutAZoneOrItsFile)
{
    struct Case {
        const char *name;
        std::string info;
        std::string message;
    };
    const Case cases[] = {
        {"no zone configured", "maxlanport=\"2\"\n", "get timezone failed"},
        {"no zone file", "timezone=\"Atlantis\"\n", "set timezone failed"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        txmtest::WriteFile("/etc/tervinfo.conf", c.info);
        txmtest::SyslogClear();
        EXPECT_EQ(UpdateZoneInfo(), -1);
        EXPECT_TRUE(txmtest::SyslogContains(c.message));
        EXPECT_EQ(txmtest::ReadFile("/etc/sysconfig/clock"), "ZONE=Timezone/Fiji\nUTC=true\nARC=false\n");
        EXPECT_FALSE(tlibc::ExistsNoFollow("/etc/TZ"));
    }
}

TEST(NtpConf, LeavesOnePreferredServer)
{
    const std::string longServer = "server " + std::string(121, 'a');  // 128 characters: cannot be read
    const std::string fullServer = "server " + std::string(118, 'b');  // 125: "%s prefer" does not fit
    struct Case {
        const char *name;
        std::string before, after;
    };
    const Case cases[] = {
        {"first server becomes preferred",
         "driftfile /var/lib/ntp/drift\nserver a.example\nlogfile /var/log/ntp\nserver b.example\n"
         "fudge 127.127.1.0 stratum 10\nrestrict default\n",
         "restrict default\nserver a.example prefer\n"},
        {"preferred line kept in place of the others",
         "server a.example\nserver b.example prefer iburst\nrestrict default\n",
         "restrict default\nserver b.example prefer iburst\n"},
        // Not a server line: it is replaced where it stands.
        {"preferred peer", "peer p.example prefer\nserver a.example\nrestrict default\n",
         "peer p.example prefer\nrestrict default\n"},
        {"no server: the local clock", "restrict default\n", "restrict default\nserver 127.127.1.0 prefer\n"},
        {"includefile dropped", "includefile /etc/ntp.conf.pool\nserver a.example prefer\n",
         "server a.example prefer\n"},
        {"unreadable server line keeps every server", longServer + "\nserver a.example\n",
         longServer + "\nserver a.example\n"},
        {"unreadable preferred line keeps every server", "server a.example\n" + longServer + " prefer\n",
         "server a.example\n" + longServer + " prefer\n"},
        {"server line too long to mark", fullServer + "\nserver a.example\n", fullServer + "\nserver a.example\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        txmtest::WriteFile(kNtp, c.before);
        txmtest::WriteFile("/etc/ntp.conf.pool", "server pool.example\n");
        EXPECT_EQ(UpdateNtpConf(), 0);
        EXPECT_EQ(txmtest::ReadFile(kNtp), c.after);
        // The pool goes with the line that includes it, and only then.
        EXPECT_EQ(tlibc::ExistsNoFollow("/etc/ntp.conf.pool"), c.before.find("includefile") == std::string::npos);
    }
    // A second run keeps the preferred line.
    txmtest::WriteFile(kNtp, "server a.example prefer\n");
    EXPECT_EQ(UpdateNtpConf(), 0);
    EXPECT_EQ(txmtest::ReadFile(kNtp), "server a.example prefer\n");
}

TEST(NtpConf, DropsTheNtpdateLineAndLogsWhatWasMissing)
{
    const std::string kept = "0\t3\t*\t*\t*\troot\t/usr/terv/bin/tervupgrade --fetch-all\n";
    txmtest::WriteFile(kCrontab, "0\t*/1\t*\t*\t*\troot\t/usr/sbin/ntpdate -b pool.example\n" + kept);
    txmtest::WriteFile(kNtp, "server a.example\n");
    txmtest::SyslogClear();
    EXPECT_EQ(UpdateNtpConf(), 0);
    EXPECT_EQ(txmtest::ReadFile(kCrontab), kept);
    EXPECT_EQ(txmtest::ReadFile(kNtp), "server a.example prefer\n");
    const Lines logged = ErrMessages();
    const Lines want = {"Failed to remove logfile in /etc/ntp.conf.", "Failed to remove fudge in /etc/ntp.conf.",
                        "Failed to remove driftfile in /etc/ntp.conf.",
                        "Failed to remove includefile /etc/ntp.conf.pool"};
    size_t next = 0;
    for (const auto &line : logged) {
        if (next < want.size() && line.rfind(want[next], 0) == 0) ++next;
    }
    EXPECT_EQ(next, want.size()) << testing::PrintToString(logged);

    // Without the daemon's file only the crontab line goes.
    txmtest::RemoveAll(kNtp);
    txmtest::WriteFile(kCrontab, "0\t*/1\t*\t*\t*\troot\t/usr/sbin/ntpdate -b pool.example\n" + kept);
    EXPECT_EQ(UpdateNtpConf(), 0);
    EXPECT_EQ(txmtest::ReadFile(kCrontab), kept);
    EXPECT_FALSE(tlibc::ExistsNoFollow(kNtp));
}

}  // namespace
