// The time steps: the configured zone applied again, and the NTP daemon's
// settings rewritten around one preferred server.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <syslog.h>

#include <algorithm>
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

// The setter's lambda captures nothing and leaves its argument here. The start value of 1 differs
// from the expected offset, so a call that never came would be noticed.
int gKernelMinutesWest = 1;

class ZoneInfo : public testing::Test {
protected:
    void SetUp() override
    {
        // A TZ variable would take precedence over /etc/localtime, and the zone loaded below would
        // then depend on the environment of the test run.
        unsetenv("TZ");
        txmtest::MakeDirs(kZoneDir);
        txmtest::WriteFile(kZoneDir + "Fiji", txmtest::ReadFile("/usr/share/zoneinfo/Pacific/Fiji"));
        // The part after the equals sign is what the test later expects in /etc/TZ.
        txmtest::WriteFile(kZoneDir + "tzlist", "Fiji=FJT-12\n");
        txmtest::WriteFile("/etc/localtime", txmtest::ReadFile("/usr/share/zoneinfo/Etc/UTC"));
        txmtest::WriteFile("/etc/sysconfig/clock", "ZONE=Timezone/Fiji\nUTC=true\nARC=false\n");
        // Loads UTC as the zone in force before the update. It must come after /etc/localtime is
        // written, or the C library would keep what it had read earlier.
        tzset();
        // Records the offset instead of changing the time zone of the kernel the tests run on; 0
        // reports success.
        TERVKernelTimeZoneSetterSet([](int minutesWest) {
            gKernelMinutesWest = minutesWest;
            return 0;
        });
    }
    // Takes the recording function out again so that it does not stay in place for tests that
    // follow.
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
    // Minutes are counted west of Greenwich, so twelve hours east give -(12 * 60) = -720.
    EXPECT_EQ(gKernelMinutesWest, -720);
    EXPECT_TRUE(ErrMessages().empty());
    bool announced = false;
    for (const auto &e : txmtest::SyslogEntries()) {
        // A syslog priority is the facility times eight plus the level, so the remainder is the
        // level: 12, a user message, gives 4, which is LOG_WARNING.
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
    // The two cases stop at different steps: the first finds no timezone key, the second a name
    // without a file in the zone directory. Either way the clock file keeps its old content and no
    // /etc/TZ appears.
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
    // The prefix "server " has 7 characters, so 7 + 121 = 128. The line below has 7 + 118 = 125,
    // which can still be read, but " prefer" would bring it to 132. In both cases the outcome is
    // the same: no server is dropped.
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
        // Written anew for each case, since every run is expected to delete it.
        txmtest::WriteFile("/etc/ntp.conf.pool", "server pool.example\n");
        // Leaving the servers alone because of an overlong line is still a success.
        EXPECT_EQ(UpdateNtpConf(), 0);
        EXPECT_EQ(txmtest::ReadFile(kNtp), c.after);
        // The pool goes once no line includes it.
        EXPECT_FALSE(tlibc::ExistsNoFollow("/etc/ntp.conf.pool"));
    }
    // A second run keeps the preferred line.
    txmtest::WriteFile(kNtp, "server a.example prefer\n");
    EXPECT_EQ(UpdateNtpConf(), 0);
    EXPECT_EQ(txmtest::ReadFile(kNtp), "server a.example prefer\n");
}

// The daemon's words of a line: split at blanks and tabs, up to a "#".
Lines NtpdWords(const std::string &line)
{
    Lines words;
    std::string word;
    // The added blank ends the last word inside the loop, so a line without trailing blanks needs
    // no special treatment.
    for (char ch : line + " ") {
        if (ch == '#') break;
        if (ch == ' ' || ch == '\t') {
            if (!word.empty()) words.push_back(word);
            word.clear();
        } else {
            word += ch;
        }
    }
    // Needed for a word that touches the comment sign: "server a#b" leaves the loop with "a" still
    // pending and must give the words "server" and "a".
    if (!word.empty()) words.push_back(word);
    return words;
}

// Lines are known by their first word and "prefer" as an option, as the
// daemon reads them: a word that merely holds "server", "prefer" or a
// removed keyword changes nothing, and the daemon finds one server line,
// marked prefer.
TEST(NtpConf, LinesAreKnownByTheirFirstWord)
{
    struct Case {
        const char *name;
        std::string before, after;
    };
    // Each case has a line that a plain search for the keyword would get wrong. "server prefer"
    // names a host, so the line is not yet marked and becomes "server prefer prefer". Indentation
    // and options survive, and the mark is put at the end. Of the included files only
    // /etc/ntp.conf.pool is dropped; the keys file stays.
    const Case cases[] = {
        {"restrict line naming a server host", "restrict ntpserver.example nomodify\nserver a.example\n",
         "restrict ntpserver.example nomodify\nserver a.example prefer\n"},
        {"host name holding prefer", "server preferred.example\nserver b.example prefer\n", "server b.example prefer\n"},
        {"prefer as the host's name", "server prefer\nserver b.example\n", "server prefer prefer\n"},
        {"manycastserver kept", "manycastserver 224.0.1.1\nserver a.example\n",
         "manycastserver 224.0.1.1\nserver a.example prefer\n"},
        {"commented server kept", "# server old.example prefer\nserver a.example\n",
         "# server old.example prefer\nserver a.example prefer\n"},
        {"indented server lines", "\tserver a.example iburst\n  server b.example\n", "\tserver a.example iburst prefer\n"},
        {"keywords inside other lines", "restrict logfile.example\nrestrict fudge.example\nlogfile /var/log/ntp\n"
         "restrict driftfile.example\nfudge 127.127.1.0 stratum 10\ndriftfile /var/lib/ntp/drift\nserver a.example\n",
         "restrict logfile.example\nrestrict fudge.example\nrestrict driftfile.example\nserver a.example prefer\n"},
        {"another included file", "includefile /etc/ntp.conf.keys\nincludefile /etc/ntp.conf.pool\nserver a.example\n",
         "includefile /etc/ntp.conf.keys\nserver a.example prefer\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        txmtest::WriteFile(kNtp, c.before);
        txmtest::WriteFile("/etc/ntp.conf.pool", "server pool.example\n");
        EXPECT_EQ(UpdateNtpConf(), 0);
        const std::string after = txmtest::ReadFile(kNtp);
        EXPECT_EQ(after, c.after);
        EXPECT_FALSE(tlibc::ExistsNoFollow("/etc/ntp.conf.pool"));
        int servers = 0;
        for (const std::string &line : txmtest::Lines(after)) {
            const Lines words = NtpdWords(line);
            if (words.empty() || words[0] != "server") continue;
            ++servers;
            // The search starts at the third word, past the keyword and the host, so a host called
            // prefer does not pass for the option. It relies on a server line having at least two
            // words, as the expected texts above do.
            EXPECT_NE(std::find(words.begin() + 2, words.end(), "prefer"), words.end()) << line;
        }
        EXPECT_EQ(servers, 1) << after;
    }
}

TEST(NtpConf, DropsTheNtpdateLineAndLogsWhatWasMissing)
{
    const std::string kept = "0\t3\t*\t*\t*\troot\t/usr/terv/bin/tervupgrade --fetch-all\n";
    // Only the ntpdate line may go; the upgrade job behind it has to survive byte for byte, tabs
    // included.
    txmtest::WriteFile(kCrontab, "0\t*/1\t*\t*\t*\troot\t/usr/sbin/ntpdate -b pool.example\n" + kept);
    txmtest::WriteFile(kNtp, "server a.example\n");
    txmtest::SyslogClear();
    EXPECT_EQ(UpdateNtpConf(), 0);
    EXPECT_EQ(txmtest::ReadFile(kCrontab), kept);
    EXPECT_EQ(txmtest::ReadFile(kNtp), "server a.example prefer\n");
    const Lines logged = ErrMessages();
    // The configuration has none of these four entries. Each missing one is logged, yet the update
    // still succeeds.
    const Lines want = {"Failed to remove logfile in /etc/ntp.conf.", "Failed to remove fudge in /etc/ntp.conf.",
                        "Failed to remove driftfile in /etc/ntp.conf.",
                        "Failed to remove includefile /etc/ntp.conf.pool"};
    size_t next = 0;
    for (const auto &line : logged) {
        // Finding the text at position 0 with rfind is a test for a prefix. The index moves on
        // only at a match, so it reaches four only if all wanted messages occur in this order;
        // other messages may stand between them.
        if (next < want.size() && line.rfind(want[next], 0) == 0) ++next;
    }
    EXPECT_EQ(next, want.size()) << testing::PrintToString(logged);

    // Without the daemon's file only the crontab line goes.
    txmtest::RemoveAll(kNtp);
    txmtest::WriteFile(kCrontab, "0\t*/1\t*\t*\t*\troot\t/usr/sbin/ntpdate -b pool.example\n" + kept);
    // A missing daemon file is no error, and the step must not create one, not even with the local
    // clock line it would add to a file without servers.
    EXPECT_EQ(UpdateNtpConf(), 0);
    EXPECT_EQ(txmtest::ReadFile(kCrontab), kept);
    EXPECT_FALSE(tlibc::ExistsNoFollow(kNtp));
}

}  // namespace
