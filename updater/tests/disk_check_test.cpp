// updater -d: the system on the disk against an update directory, in a
// network install.
#include <gtest/gtest.h>

#include <syslog.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "disk_system.h"
#include "txm_fixture.h"
#include "txm_test.h"
#include "updt_mount.h"
#include "updt_report.h"

namespace {

using disktest::Disk;
using txmtest::SystemVersion;

// Runs the built updater with -d against a prepared disk and update directory and checks its exit
// status, its log and what it leaves behind. Each row of the table describes one situation as
// differences from a default: a network install, a readable system on the disk and a newer update.
// The test body sets up the model, disk, directory and install marker from the row, clears the
// log, and only then starts the program, so the log holds that run alone.
const std::string kUpdater = UPDATER_PATH;
const std::string kUpdateDir = "/volume1/upd@te";

// The defaults let a row name only what differs from the passing case. Designated initializers
// must follow the order of the members, so moving a member can break the rows below.
struct Row {
    const char *name;
    int status;
    std::vector<std::string> messages;  // after the start-up line
    std::vector<std::string> args = {"-d", kUpdateDir};
    bool network = true;
    Disk disk = Disk::System;
    SystemVersion diskSystem = {};
    std::map<std::string, std::optional<std::string>> update = {};  // VERSION keys changed
    std::string updateDir = kUpdateDir;
    bool raid = true, sas = false;
};

// gtest finds this by argument lookup when it prints a parameter; without it a failure would show
// the row as raw bytes.
void PrintTo(const Row &r, std::ostream *os)
{
    *os << r.name;
}

// Model and the fourth number stay fixed, so rows vary only the major, minor and build.
SystemVersion Sys(int major, int minor, int build)
{
    return {txmtest::kFixtureModel, major, minor, 0, build};
}

class DiskCheck : public testing::TestWithParam<Row> {};

TEST_P(DiskCheck, ExitsWithTheComparisonsResult)
{
    const Row &r = GetParam();
    disktest::SetModel(r.raid, r.sas);
    disktest::AttachDisk(r.disk, r.diskSystem);
    txmtest::UpdateRecipe recipe = txmtest::DefaultUpdate("");
    // The directory is built without an updater and without a BIOS; the rows that exit with 0 show
    // that the comparison needs neither.
    recipe.omit.insert("updater");
    recipe.bios.present = false;
    // A key set to nullopt stands for one missing from VERSION, as in NoUpdateModel, which differs
    // from a key with a bad value such as build 0.
    for (const auto &[key, value] : r.update) recipe.version[key] = value;
    txmtest::BuildUpdateDir(r.updateDir, recipe);
    // The presence of /initrd makes the program see an installed system. Rows share the file
    // system, so the other branch has to remove what an earlier row may have left.
    if (!r.network) txmtest::WriteFile("/initrd", "");
    else txmtest::RemoveAll("/initrd");
    txmtest::SyslogClear();

    std::vector<std::string> argv = {kUpdater};
    argv.insert(argv.end(), r.args.begin(), r.args.end());
    EXPECT_EQ(txmtest::Run(argv).status, r.status);

    std::vector<std::string> messages = {"Start of the updater..."};
    messages.insert(messages.end(), r.messages.begin(), r.messages.end());
    // The whole log is compared, so NoUpdateModel with its empty list demands that status 9 comes
    // without a message of its own.
    EXPECT_EQ(txmtest::SyslogMessages(), messages);
    // A syslog priority is the facility times 8 plus the severity, so the remainder is the
    // severity: 11 is facility 1 with severity 3, which is LOG_ERR. Even the plain build
    // comparison is logged at that level.
    for (const auto &e : txmtest::SyslogEntries()) EXPECT_EQ(e.priority % 8, LOG_ERR) << e.raw;
    EXPECT_EQ(txmtest::ReadFile(UPDT_PROGRESS_FILE), "A:0:      ");
    EXPECT_FALSE(tlibc::ExistsNoFollow(UPDT_MESSAGE_FILE));
    // The disk's root has to be unmounted again on every outcome, including a comparison that
    // fails after the mount.
    EXPECT_FALSE(disktest::Mounted(UPDT_ROOT_MOUNT));
    if (!r.network) {
        // An installed system is refused before the mount point is even created.
        EXPECT_FALSE(tlibc::ExistsNoFollow(UPDT_ROOT_MOUNT));
    }
}

const std::string kNoMount = "fail to mount root partition at /tmpRoot";
// The prefix has 9 characters and 22 more make 31. The row using it expects 10, the status for an
// older update; a shortened path would miss the directory and end in 7, as NoUpdateDirectory does.
const std::string kLongDir = "/volume1/" + std::string(22, 'u');  // 31 characters, the longest kept

// An equal build passes, 3900 against 3900, while 4000 on the disk against 3900 gives 10. A disk
// that cannot be mounted gives 5, but one that mounts without a readable version passes with 0.
// The two rows with -c show that -d decides the mode whichever of them comes first. The lambda
// turns each row's name into the test's name, so names must be unique and made of letters and
// digits.
INSTANTIATE_TEST_SUITE_P(
    Cases, DiskCheck,
    testing::Values(
        Row{.name = "NewerUpdate", .status = 0, .messages = {"orgBuildNumber = 3800, newBuildNumber=3900"}},
        Row{.name = "EqualBuild", .status = 0, .messages = {"orgBuildNumber = 3900, newBuildNumber=3900"},
            .diskSystem = Sys(4, 2, 3900)},
        Row{.name = "OlderUpdate", .status = 10, .messages = {"orgBuildNumber = 4000, newBuildNumber=3900"},
            .diskSystem = Sys(4, 2, 4000)},
        // Neither the oldest system an update installs on nor the model counts here.
        Row{.name = "DiskBelowFloorsOtherModel", .status = 0,
            .messages = {"orgBuildNumber = 3800, newBuildNumber=3900"}, .diskSystem = Sys(2, 0, 3800),
            .update = {{"unique", "tervalon_x86_tx415"}}},
        Row{.name = "DiskMajorOne", .status = 13, .messages = {"orgMajorVersion=1, patch version: 4"},
            .diskSystem = Sys(1, 9, 3800)},
        Row{.name = "UnreadableDiskVersion", .status = 0,
            .messages = {"fail to read major version in /tmpRoot/etc.defaults/VERSION"}, .disk = Disk::NoVersion},
        // The disk's system is read first: an unreadable one passes whatever the update holds.
        Row{.name = "UnreadableDiskBeforeUpdate", .status = 0,
            .messages = {"fail to read major version in /tmpRoot/etc.defaults/VERSION"}, .disk = Disk::NoVersion,
            .update = {{"buildnumber", "0"}}},
        Row{.name = "NoFileSystem", .status = 5,
            .messages = {"mount root partition failed. devPath=/dev/md0, path=/tmpRoot", kNoMount},
            .disk = Disk::Raw},
        Row{.name = "NoDisk", .status = 5,
            .messages = {"mount root partition failed. devPath=/dev/md0, path=/tmpRoot", kNoMount},
            .disk = Disk::None},
        Row{.name = "NoSystemDevice", .status = 5,
            .messages = {"SAS model should goes here ! Please check tervinfo.conf or implement 1 bay sas logic here",
                         kNoMount},
            .disk = Disk::None, .raid = false, .sas = true},
        Row{.name = "UpdateBuildZero", .status = 7,
            .messages = {"bad buildnumber or version of patch in [/volume1/upd@te/VERSION]: 0, 4, 2"},
            .update = {{"buildnumber", "0"}}},
        Row{.name = "NoUpdateModel", .status = 9, .messages = {}, .update = {{"unique", std::nullopt}}},
        Row{.name = "NoUpdateDirectory", .status = 7, .messages = {"the file [/volume1/none/VERSION]"},
            .args = {"-d", "/volume1/none"}},
        Row{.name = "InstalledSystem", .status = 255, .messages = {"Bad parameters: is network install: 0"},
            .network = false},
        Row{.name = "BeforeConfigOption", .status = 0, .messages = {"orgBuildNumber = 3800, newBuildNumber=3900"},
            .args = {"-d", kUpdateDir, "-c", "all"}},
        Row{.name = "AfterConfigOption", .status = 255, .messages = {"Bad parameters: is network install: 0"},
            .args = {"-c", "all", "-d", kUpdateDir}, .network = false},
        // -v after -d names the directory that is checked: the last one wins.
        Row{.name = "LaterVolumeWins", .status = 0, .messages = {"orgBuildNumber = 3800, newBuildNumber=3900"},
            .args = {"-d", "/volume1/none", "-v", kUpdateDir}},
        Row{.name = "LongestDirectory", .status = 10, .messages = {"orgBuildNumber = 3800, newBuildNumber=3700"},
            .args = {"-d", kLongDir}, .update = {{"buildnumber", "3700"}}, .updateDir = kLongDir}),
    [](const testing::TestParamInfo<Row> &info) { return info.param.name; });

}  // namespace
