// The migration mode's record of the steps that change their settings again
// at every run: a migration run again for the same update skips them once
// they succeeded, and runs everything else as before.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "tlibc_file_util.h"
#include "tlibc_str.h"
#include "txm_test.h"
#include "updt_account_steps.h"
#include "updt_config_update.h"
#include "updt_settings_key_steps.h"

namespace {

const std::string kPrevious = "/tmp/VERSION";
const std::string kRunning = "/etc.defaults/VERSION";
const std::string kRecord = "/etc/tervmigrate.record";
const std::string kInfo = "/etc/tervinfo.conf";
const std::string kDdns = "/etc/ddns.conf";

int gEveryTime = 0;
int gChecked = 0;

int EveryTime()
{
    ++gEveryTime;
    return 0;
}

int Check()
{
    ++gChecked;
    return 0;
}

int Other()
{
    return 0;
}

// The three recorded rows at their builds, among rows the record leaves
// alone: a build-0 row, another row and the check table's.
const UPDT_CONFIG_STEP kSteps[] = {
    {0, EveryTime, UPDT_CONFIG_BEFORE_SERVICE_START},
    {2615, UpdateNtpClientServerKeys, UPDT_CONFIG_BEFORE_SERVICE_START},
    {3000, Other, UPDT_CONFIG_BEFORE_SERVICE_START},
    {3767, UpdateWarningPercentKeys, UPDT_CONFIG_BEFORE_SERVICE_START},
    {3798, UpdateDDNSPasswd, UPDT_CONFIG_BEFORE_SERVICE_START},
    {0, nullptr, UPDT_CONFIG_ALL},
};
const UPDT_CONFIG_STEP kChecks[] = {
    {0, Check, UPDT_CONFIG_BEFORE_SERVICE_START},
    {0, nullptr, UPDT_CONFIG_ALL},
};

const std::string kPercentKeys =
    "usb_disk_warning_percent=\"1\"\nsdcard_warning_percent=\"2\"\nesata_disk_warning_percent=\"3\"\n"
    "usb_partition_warning_percent=\"4\"\nsdcard_partition_warning_percent=\"5\"\n"
    "esata_partition_warning_percent=\"6\"\n";
const std::vector<int> kAll = {2615, 3000, 3767, 3798};

class MigrationRecord : public testing::Test {
protected:
    void SetUp() override
    {
        txmtest::WriteFile(kPrevious, "buildnumber=\"2600\"\nsmallfixnumber=\"3\"\n");
        txmtest::WriteFile(kRunning, "buildnumber=\"3900\"\nsmallfixnumber=\"1\"\n");
        txmtest::WriteFile(kInfo, "run_ntpd=\"yes\"\n" + kPercentKeys);
        txmtest::WriteFile(kDdns, "[Tervalon]\n\tusername=me\n\tpasswd=s3cret\n");
    }

    // The builds of the rows the run took, as the walk logs them.
    static std::vector<int> Migrate(const char *event, int expected = 0)
    {
        gEveryTime = gChecked = 0;
        txmtest::SyslogClear();
        EXPECT_EQ(UPDTConfigMigrate(kPrevious.c_str(), event, kSteps, kChecks), expected);
        EXPECT_EQ(gEveryTime, 1) << "the build-0 row runs every time";
        EXPECT_EQ(gChecked, 1) << "the check table runs every time";
        std::vector<int> builds;
        const std::string prefix = "update config for version: ";
        for (const std::string &m : txmtest::SyslogMessages()) {
            const size_t at = m.find(prefix);
            if (at != std::string::npos) builds.push_back(std::stoi(m.substr(at + prefix.size())));
        }
        return builds;
    }
};

TEST_F(MigrationRecord, ARunAgainForTheSameUpdateSkipsTheRecordedSteps)
{
    struct Case {
        const char *name;
        std::function<void()> between;  // after the first run
        std::vector<int> again;         // the rows the second run takes
        const char *first = "before_service_start";
    };
    const Case cases[] = {
        {"the same key", [] {}, {3000}},
        // A boot's earlier events record nothing and keep the record.
        {"an earlier boot event between",
         [] { EXPECT_EQ(UPDTConfigMigrate(kPrevious.c_str(), "before_network_start", kSteps, kChecks), 0); },
         {3000}},
        {"another running small-fix number",
         [] { txmtest::WriteFile(kRunning, "buildnumber=\"3900\"\nsmallfixnumber=\"2\"\n"); }, kAll},
        {"another running build",
         [] { txmtest::WriteFile(kRunning, "buildnumber=\"3901\"\nsmallfixnumber=\"1\"\n"); }, kAll},
        {"no running small-fix number", [] { txmtest::WriteFile(kRunning, "buildnumber=\"3900\"\n"); }, kAll},
        {"another previous small-fix number",
         [] { txmtest::WriteFile(kPrevious, "buildnumber=\"2600\"\nsmallfixnumber=\"4\"\n"); }, kAll},
        {"a torn record", [] { ASSERT_EQ(truncate(kRecord.c_str(), 12), 0); }, kAll},
        {"a record torn in its last line",
         [] {
             const std::string record = txmtest::ReadFile(kRecord);
             ASSERT_TRUE(tlibc::StartsWith(record, "from="));
             txmtest::WriteFile(kRecord, record.substr(0, record.find('\n') + 1) +
                                             "UpdateNtpClientServerKeys\nUpdateWarningPerc");
         },
         {3000, 3767, 3798}},
        {"a record that is no file",
         [] {
             txmtest::RemoveAll(kRecord);
             ASSERT_EQ(mkfifo(kRecord.c_str(), 0600), 0);
         },
         kAll},
        // The event is part of the key.
        {"\"all\" first", [] {}, kAll, "all"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        txmtest::RemoveAll(kRecord);
        EXPECT_EQ(Migrate(c.first), kAll);
        c.between();
        // What an administrator changes after the migration stays, unless a
        // step runs again.
        txmtest::WriteFile(kInfo, "run_ntp_client=\"yes\"\nrun_ntp_server=\"yes\"\n" + kPercentKeys);
        const std::string ddns = txmtest::ReadFile(kDdns);
        EXPECT_EQ(Migrate("before_service_start"), c.again);
        const auto again = [&](int build) { return std::count(c.again.begin(), c.again.end(), build) == 1; };
        const std::string info = txmtest::ReadFile(kInfo);
        EXPECT_EQ(info.find("run_ntp_server=\"yes\"") == std::string::npos, again(2615)) << info;
        EXPECT_EQ(info.find("usb_disk_warning_percent=\"1\"") == std::string::npos, again(3767)) << info;
        EXPECT_EQ(txmtest::ReadFile(kDdns) != ddns, again(3798));
    }
}

// Only a step that succeeded is recorded: a failed one runs again.
TEST_F(MigrationRecord, AFailedStepRunsAgain)
{
    txmtest::WriteFile(kInfo, "run_ntpd=\"yes\"\nusb_disk_warning_percent=\"1\"\n");
    EXPECT_EQ(Migrate("before_service_start", -1), kAll);
    txmtest::WriteFile(kInfo, kPercentKeys);
    EXPECT_EQ(Migrate("before_service_start"), (std::vector<int>{3000, 3767}));
    EXPECT_NE(txmtest::ReadFile(kInfo), kPercentKeys);
    EXPECT_EQ(Migrate("before_service_start"), std::vector<int>{3000});
}

// The record is root's alone, beside the settings.
TEST_F(MigrationRecord, IsRootsAloneBesideTheSettings)
{
    const mode_t mask = umask(0);
    Migrate("before_service_start");
    umask(mask);
    struct stat st;
    ASSERT_EQ(lstat(kRecord.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(st.st_uid, geteuid());
    for (const auto &[path, content] : txmtest::ReadFiles({"/tmp", "/etc"})) {
        EXPECT_EQ(path.find("tervmigrate.record."), std::string::npos) << path;
    }
}

// Without the running build nothing is recorded and every row runs as it
// always did; the full update's walk keeps no record either.
TEST_F(MigrationRecord, WithoutTheRunningBuildOrInTheFullUpdateEveryStepRuns)
{
    txmtest::RemoveAll(kRunning);
    EXPECT_EQ(Migrate("before_service_start"), kAll);
    EXPECT_EQ(Migrate("before_service_start"), kAll);
    EXPECT_FALSE(tlibc::ExistsNoFollow(kRecord));

    txmtest::WriteFile(kRunning, "buildnumber=\"3900\"\n");
    txmtest::WriteFile(kInfo, kPercentKeys);
    for (int run = 0; run < 2; ++run) EXPECT_EQ(UPDTConfigUpdate(2600, UPDT_CONFIG_ALL, kSteps), 0);
    EXPECT_FALSE(tlibc::ExistsNoFollow(kRecord));
    EXPECT_NE(txmtest::ReadFile(kInfo).find("usb_disk_warning_percent=\"3\""), std::string::npos)
        << "rotated twice: " << txmtest::ReadFile(kInfo);
}

}  // namespace
