// Time zone and NTP settings.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <string>
#include <vector>

#include "terv_kernel_time.h"
#include "terv_time.h"
#include "tlibc_err.h"
#include "txm_fault.h"
#include "txm_test.h"

namespace {

// Runs TERVZoneSet against files under /etc and a zone directory holding copies of two system
// zones and a tzlist, then reads back what the call changed. The fixture lays those files afresh
// before each of its tests and installs a kernel setter that records its argument. LoadZone picks
// the zone the process has loaded and has to run before the call under test, because the clock
// file's UTC flag depends on it. One test repeats the call under injected faults. The last test
// needs no fixture and edits /etc/ntp.conf line by line.
const std::string kZoneDir = TERV_ZONE_DIR;
// Written by the setter that SetUp installs and not reset between tests, so it holds the last
// offset passed.
int gKernelMinutesWest = 1;  // no real offset is odd

class TimeZone : public testing::Test {
protected:
    void SetUp() override
    {
        // The zone the process loads comes from "/etc/localtime".
        unsetenv("TZ");
        txmtest::MakeDirs(kZoneDir);
        fiji_ = txmtest::ReadFile("/usr/share/zoneinfo/Pacific/Fiji");
        txmtest::WriteFile(kZoneDir + "Fiji", fiji_);
        txmtest::WriteFile(kZoneDir + "Amsterdam", txmtest::ReadFile("/usr/share/zoneinfo/Europe/Amsterdam"));
        // The short zones use the POSIX sign, which counts hours west: Fiji at UTC+12 is "FJT-12",
        // and -12 * 60 gives the -720 minutes west expected of the kernel setter.
        txmtest::WriteFile(kZoneDir + "tzlist", "Fiji=FJT-12\nAmsterdam=CET-1CEST,M3.5.0,M10.5.0/3\n");
        txmtest::WriteFile("/etc/tervinfo.conf", "timezone=\"Amsterdam\"\n");
        txmtest::WriteFile("/etc/sysconfig/clock", "ZONE=Timezone/Amsterdam\nUTC=true\nARC=false\n");
        txmtest::WriteFile("/etc/TZ", "old\n");
        TERVKernelTimeZoneSetterSet([](int minutesWest) {
            gKernelMinutesWest = minutesWest;
            return 0;
        });
    }
    // Clears the recording setter so that it does not stay installed after the test.
    void TearDown() override { TERVKernelTimeZoneSetterSet(nullptr); }

    // Makes the process's loaded zone the given file.
    static void LoadZone(const std::string &zoneFile)
    {
        // The old entry is removed first, so that the new file is a regular one of its own even
        // where a symlink stood.
        txmtest::RemoveAll("/etc/localtime");
        txmtest::WriteFile("/etc/localtime", txmtest::ReadFile(zoneFile));
        // With TZ unset, the C library takes its zone from the file just written; without this
        // call the process could go on with the zone loaded earlier.
        tzset();
    }

    std::string fiji_;
};

// Kwajalein has no file in the zone directory, yet the call succeeds and every place records Fiji.
TEST_F(TimeZone, KwajaleinSetsFijiEverywhere)
{
    LoadZone("/usr/share/zoneinfo/Etc/UTC");
    ASSERT_EQ(TERVZoneSet("Kwajalein"), 1);
    EXPECT_EQ(txmtest::ReadFile("/etc/tervinfo.conf"), "timezone=\"Fiji\"\n");
    EXPECT_EQ(txmtest::ReadFile("/etc/TZ"), "FJT-12\n");
    // With UTC loaded beforehand the flag becomes false; the next test loads Amsterdam and gets
    // true for the same new zone.
    EXPECT_EQ(txmtest::ReadFile("/etc/sysconfig/clock"), "ZONE=Timezone/Fiji\nUTC=false\nARC=false\n");
    EXPECT_EQ(txmtest::ReadFile("/etc/localtime"), fiji_);
    EXPECT_EQ(gKernelMinutesWest, -720);

    char zone[16];
    size_t len = 0;
    // A null buffer of size 0 only asks for the length, which counts the terminator: four letters
    // and one make 5.
    ASSERT_EQ(TERVZoneGet(nullptr, 0, &len), 0);
    EXPECT_EQ(len, 5u);
    // Four bytes would hold the letters but not the terminator, so the call fails rather than
    // cutting the name short.
    EXPECT_EQ(TERVZoneGet(zone, 4, &len), -1);
    EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_BUFFER_TOO_SMALL);
    ASSERT_EQ(TERVZoneGet(zone, sizeof zone, &len), 0);
    EXPECT_STREQ(zone, "Fiji");
    // Starts at -1 so that the 0 checked below must have been written by the call.
    int dst = -1;
    ASSERT_EQ(TERVZoneIsDayLightSaving(&dst), 0);
    EXPECT_EQ(dst, 0);
}

TEST_F(TimeZone, UtcFlagFollowsTheZoneLoadedBefore)
{
    LoadZone("/usr/share/zoneinfo/Europe/Amsterdam");
    ASSERT_EQ(TERVZoneSet("Fiji"), 1);
    EXPECT_EQ(txmtest::ReadFile("/etc/sysconfig/clock"), "ZONE=Timezone/Fiji\nUTC=true\nARC=false\n");
    // The answer follows the UTC flag in this file, and the value is read without regard to case:
    // "TRUE" gives 1, where "false" gave 0 in the test above.
    txmtest::WriteFile("/etc/sysconfig/clock", "UTC=TRUE\n");
    int dst = 0;
    ASSERT_EQ(TERVZoneIsDayLightSaving(&dst), 0);
    EXPECT_EQ(dst, 1);
}

TEST_F(TimeZone, RefusesLinkedAndEscapingZoneFiles)
{
    LoadZone("/usr/share/zoneinfo/Etc/UTC");
    const std::string before = txmtest::ReadFile("/etc/localtime");
    // The link leads to a valid zone file, so the refusal can only come from its being a link.
    ASSERT_EQ(symlink("Fiji", (kZoneDir + "Linked").c_str()), 0);
    txmtest::WriteFile("/tmp/.txm-not-a-zone", "not a zone");
    for (const char *zone : {"Linked", "../x", "../../../../tmp/.txm-not-a-zone", "Missing", ""}) {
        SCOPED_TRACE(zone);
        EXPECT_EQ(TERVZoneSet(zone), -1);
        EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_BAD_PARAMETER);
    }
    EXPECT_EQ(TERVZoneSet(nullptr), -1);
    EXPECT_EQ(txmtest::ReadFile("/etc/localtime"), before);
    EXPECT_EQ(txmtest::ReadFile("/etc/tervinfo.conf"), "timezone=\"Amsterdam\"\n");
}

TEST_F(TimeZone, ReplacesALinkedLocaltimeWithoutWritingThroughIt)
{
    const std::string utc = txmtest::ReadFile("/usr/share/zoneinfo/Etc/UTC");
    txmtest::RemoveAll("/etc/localtime");
    ASSERT_EQ(symlink("/usr/share/zoneinfo/Etc/UTC", "/etc/localtime"), 0);
    // This list lacks Fiji, so there is no short zone to write; the call still returns 1 and
    // changes the rest.
    txmtest::WriteFile(kZoneDir + "tzlist", "Other=X\n");
    ASSERT_EQ(TERVZoneSet("Fiji"), 1);
    EXPECT_EQ(txmtest::ReadFile("/usr/share/zoneinfo/Etc/UTC"), utc);
    struct stat st;
    // lstat looks at the entry itself; stat would follow a link and report its target as a regular
    // file.
    ASSERT_EQ(lstat("/etc/localtime", &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(txmtest::ReadFile("/etc/localtime"), fiji_);
    // A zone the list does not know keeps the old short zone.
    EXPECT_EQ(txmtest::ReadFile("/etc/TZ"), "old\n");
}

// Both zone files are root's 0644 whatever the umask and the zone file's
// mode; a run that finds them right writes neither.
TEST_F(TimeZone, ZoneFilesThatAreRightAreNotWritten)
{
    LoadZone("/usr/share/zoneinfo/Etc/UTC");
    chmod((kZoneDir + "Fiji").c_str(), 0600);
    // The zone file's 0600 and this mask would each deny group and others read access if either
    // reached the new files, so 0644 shows that the mode is set explicitly.
    const mode_t mask = umask(077);
    ASSERT_EQ(TERVZoneSet("Fiji"), 1);
    struct stat tz, localtime;
    ASSERT_EQ(lstat("/etc/TZ", &tz), 0);
    ASSERT_EQ(lstat("/etc/localtime", &localtime), 0);
    EXPECT_EQ(tz.st_mode & 07777, 0644u);
    EXPECT_EQ(localtime.st_mode & 07777, 0644u);

    ASSERT_EQ(TERVZoneSet("Fiji"), 1);
    struct stat again;
    ASSERT_EQ(lstat("/etc/TZ", &again), 0);
    // Replacing a file by rename gives it another inode, so an unchanged number shows that no new
    // file took its place.
    EXPECT_EQ(again.st_ino, tz.st_ino);
    ASSERT_EQ(lstat("/etc/localtime", &again), 0);
    EXPECT_EQ(again.st_ino, localtime.st_ino);

    // The right content with another mode gets the mode.
    chmod("/etc/TZ", 0600);
    ASSERT_EQ(TERVZoneSet("Fiji"), 1);
    ASSERT_EQ(lstat("/etc/TZ", &again), 0);
    EXPECT_EQ(again.st_mode & 07777, 0644u);
    EXPECT_EQ(txmtest::ReadFile("/etc/TZ"), "FJT-12\n");
    umask(mask);
}

// Killed at any call, or any call failing, the zone files are the old ones
// or the new ones, whole, and neither is ever missing.
TEST_F(TimeZone, AKillOrAFailureLeavesTheOldZoneFilesOrTheNew)
{
    const std::string amsterdam = txmtest::ReadFile("/usr/share/zoneinfo/Europe/Amsterdam");
    // Puts back the old state before a run, including the removal of temporary files that an
    // interrupted run may have left beside the two targets.
    const auto lay = [&] {
        for (const char *name : {"/etc/localtime", "/etc/TZ"}) txmtest::RemoveAll(name);
        txmtest::WriteFile("/etc/localtime", amsterdam);
        txmtest::WriteFile("/etc/TZ", "old\n");
        for (const auto &[path, content] : txmtest::ReadFiles({"/etc"})) {
            // rfind with position 0 can match only at the start, so this is a prefix test.
            if (path.rfind("/etc/TZ.", 0) == 0 || path.rfind("/etc/localtime.", 0) == 0) txmtest::RemoveAll(path);
        }
    };
    // Each file is judged by itself: a new /etc/TZ beside an old /etc/localtime is accepted, a
    // partial or missing file is not.
    const auto check = [&](const txmtest::FaultPoint &point, const txmtest::FaultRun &) {
        SCOPED_TRACE(point.Describe());
        const std::string tz = txmtest::ReadFile("/etc/TZ");
        const std::string localtime = txmtest::ReadFile("/etc/localtime");
        EXPECT_TRUE(tz == "old\n" || tz == "FJT-12\n") << tz;
        EXPECT_TRUE(localtime == amsterdam || localtime == fiji_);
    };
    std::vector<txmtest::FaultCall> calls = txmtest::SaveCalls();
    calls.push_back({"fsync", "EIO"});
    const auto made = txmtest::SweepFaults(
        calls, lay, [] { return txmtest::SaveResult{TERVZoneSet("Fiji"), TLIBCErrGet()}; }, check);
    // Guards against a sweep that passes because it hardly reached the saves; at() throws if no
    // rename was recorded at all.
    EXPECT_GE(made.at("rename"), 3);
}

TEST(NtpConf, ReplacesAppendsAndRemovesOneLine)
{
    // This line is 7 + 200 + 7 = 214 characters long. The short server line that replaces it must
    // leave none of it behind.
    const std::string longServer = "server " + std::string(200, 'n') + " iburst";
    txmtest::WriteFile("/etc/ntp.conf", "driftfile /var/lib/ntp.drift\n");
    ASSERT_EQ(TERVTimeUpdateConf("server", "server pool.example iburst"), 0);
    ASSERT_EQ(TERVTimeUpdateConf("server", longServer.c_str()), 0);
    ASSERT_EQ(TERVTimeUpdateConf("server", "server time.example"), 0);
    EXPECT_EQ(txmtest::ReadFile("/etc/ntp.conf"), "driftfile /var/lib/ntp.drift\nserver time.example\n");
    // A null line removes the entry. Doing it again finds nothing to remove and returns -1.
    ASSERT_EQ(TERVTimeUpdateConf("server", nullptr), 0);
    EXPECT_EQ(txmtest::ReadFile("/etc/ntp.conf"), "driftfile /var/lib/ntp.drift\n");
    EXPECT_EQ(TERVTimeUpdateConf("server", nullptr), -1);
    EXPECT_EQ(TERVTimeUpdateConf(nullptr, "x"), -1);
    EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_BAD_PARAMETER);
}

}  // namespace
