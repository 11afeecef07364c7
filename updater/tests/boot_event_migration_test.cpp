// The built updater's migration at the boot events, as the start-up scripts
// run it after an update from an older build.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "txm_test.h"

namespace {

using Lines = std::vector<std::string>;
// Starts the built updater as a separate process with a boot event and a version file, then checks
// the configuration files it changed or left alone. Each test first lays out the files of an older
// system, since the migration reads its input from fixed paths. The build number in the version
// file says which build the update came from.
const std::string kVersion = "/tmp/VERSION";
// Takes the place of /sbin/poweroff in migrated crontab lines.
const std::string kCheck = "/usr/terv/bin/terv_poweroff_feasible_check";

// Clears the log first, so the returned messages belong to this run. Any exit status from 0 up is
// accepted here, and the tests judge the run by its files and messages.
Lines Migrate(const std::string &event)
{
    txmtest::SyslogClear();
    auto r = txmtest::Run({UPDATER_PATH, "-c", event, "-p", kVersion});
    EXPECT_GE(r.status, 0) << r.err;
    return txmtest::SyslogMessages();
}

TEST(BeforeServiceStart, MovesTheTimedJobsTimeSettingsAndInterfaceList)
{
    txmtest::WriteFile(kVersion, "majorversion=\"4\"\nbuildnumber=\"3174\"\n");
    txmtest::WriteFile("/etc/crontab",
                       "0\t3\t*\t*\t*\troot\t/usr/sbin/ntpdate -b pool.example\n"
                       "0\t22\t*\t*\t1,2,3,4,5\troot\t/sbin/poweroff\n"
                       "15\t4\t*\t*\t*\troot\t/usr/terv/bin/autoupdate.php\n"
                       "30\t1\t*\t*\t0,6\troot\t/sbin/poweroff\n");
    txmtest::WriteFile("/etc/ntp.conf", "server a.example iburst\nserver b.example\nrestrict default\n");
    txmtest::MakeDirs("/usr/share/zoneinfo/Timezone");
    txmtest::WriteFile("/usr/share/zoneinfo/Timezone/Fiji", txmtest::ReadFile("/usr/share/zoneinfo/Pacific/Fiji"));
    // Maps a zone name to its TZ text: the entry for Fiji is what should end up in /etc/TZ.
    txmtest::WriteFile("/usr/share/zoneinfo/Timezone/tzlist", "Fiji=FJT-12\n");
    txmtest::WriteFile("/etc/tervinfo.conf", "timezone=\"Fiji\"\n");
    txmtest::WriteFile("/etc.defaults/tervinfo.conf", "maxlanport=\"2\"\n");
    txmtest::WriteFile("/etc/sysconfig/clock", "ZONE=Timezone/UTC\nUTC=false\nARC=false\n");
    // A veth pair provides two interfaces, eth0 and eth1. Nothing creates eth7, so it is the one
    // the interface list should lose.
    auto r = txmtest::RunShell("ip link add eth0 type veth peer name eth1 && ip link set eth0 up && ip link set eth1 up");
    ASSERT_EQ(r.status, 0) << r.err;
    txmtest::WriteFile("/usr/terv/etc/smbinfo.conf", "[global]\n    register nic=eth0,eth7,eth1\n");

    const Lines logged = Migrate("before_service_start");

    // The ntpdate job disappears. Both poweroff jobs keep their times and get the new command, and
    // the update job, which stood between them, now comes last.
    EXPECT_EQ(txmtest::ReadFile("/etc/crontab"), "0\t22\t*\t*\t1,2,3,4,5\troot\t" + kCheck + "\n" +
                                                     "30\t1\t*\t*\t0,6\troot\t" + kCheck + "\n" +
                                                     "15\t4\t*\t*\t*\troot\t/usr/terv/sbin/tervupgrade --fetch-all\n");
    // One server is kept, the first, marked as preferred and written after the remaining lines.
    EXPECT_EQ(txmtest::ReadFile("/etc/ntp.conf"), "restrict default\nserver a.example iburst prefer\n");
    EXPECT_EQ(txmtest::ReadFile("/etc/TZ"), "FJT-12\n");
    // Just the ZONE line changes; the other two settings are carried over.
    EXPECT_EQ(txmtest::ReadFile("/etc/sysconfig/clock"), "ZONE=Timezone/Fiji\nUTC=false\nARC=false\n");
    EXPECT_EQ(txmtest::ReadFile("/etc/localtime"), txmtest::ReadFile("/usr/share/zoneinfo/Timezone/Fiji"));
    const std::string adv = txmtest::ReadFile("/usr/terv/etc/smbinfo.conf");
    EXPECT_NE(adv.find("    register nic=eth0,eth1\n"), std::string::npos) << adv;
    // Searches inside the messages, so a failure text is found whatever surrounds it.
    for (const auto &m : logged) {
        for (const char *failure : {"timezone failed", "poweroff task", "autoupdate schedule", "failed to exec 3174",
                                    "failed to exec 3199"}) {
            EXPECT_EQ(m.find(failure), std::string::npos) << m;
        }
    }
}

TEST(BeforeSpaceAssemble, AModelThatSupportsDomainsStaysInItsDomain)
{
    txmtest::WriteFile(kVersion, "majorversion=\"4\"\nbuildnumber=\"3800\"\n");
    txmtest::WriteFile("/etc.defaults/tervinfo.conf", "supportdomain=\"yes\"\n");
    txmtest::WriteFile("/usr/terv/etc/smb.conf", "[global]\n\tsecurity=ads\n\trealm=CORP.EXAMPLE\n");
    txmtest::WriteFile("/etc/tervinfo.conf", "domainjoined=\"yes\"\nenableduserhome=\"yes\"\n");
    // A snapshot of the whole directory also reveals files that the run would add or remove.
    const auto before = txmtest::ReadFiles({"/usr/terv/etc"});
    const Lines logged = Migrate("before_space_assemble");
    EXPECT_EQ(txmtest::ReadFiles({"/usr/terv/etc"}), before);
    EXPECT_NE(txmtest::ReadFile("/etc/tervinfo.conf").find("domainjoined=\"yes\"\nenableduserhome=\"yes\"\n"),
              std::string::npos);
    bool skipped = false;
    // The searched text ends after the first value, so the rest of the message may vary.
    for (const auto &m : logged) skipped = skipped || m.find("Skip removing domain config (is_support: 1") != std::string::npos;
    EXPECT_TRUE(skipped);
}

}  // namespace
