// The analysis before a full update, one refusal (or pass) per row, on the
// fixture's update and system.
#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/stat.h>
#include <syslog.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "disk_system.h"
#include "txm_fixture.h"
#include "txm_test.h"
#include "update_log.h"
#include "updt_analysis.h"
#include "updt_mount.h"
#include "updt_report.h"
#include "updt_settings.h"

namespace {

using txmtest::SystemVersion;

// Must stand above kVersionFile, whose initializer reads it: within one source file, objects at
// namespace scope are set up in the order they are defined. The expected messages spell the path
// out, as kNoVersion does, so a change here has to be made there too.
const std::string kUpdateDir = "/tmp/upd@te";
const std::string kVersionFile = kUpdateDir + "/VERSION";
// Exactly 32 characters. ModelsEqualInTheirFirst32 runs on this model and offers an update for the
// same name with "_and_more" behind it; that passes, so a difference past character 32 does not
// count.
constexpr const char *kModel32 = "tervalon_x86_tx1215+_long_name32";

using disktest::Disk;

// The three spoilt states expect the same result 7 and the same kNoVersion message: the analysis
// does not tell a missing VERSION from an empty or unreadable one.
enum class VersionFile { Written, Missing, Empty, Unreadable };

// Mounted as a tmpfs of this size. Keep kib a multiple of 4 where a row depends on the exact size,
// because tmpfs rounds up to whole pages.
struct Volume {
    std::string path;
    unsigned kib;
    bool readOnly = false;
};

// Designated initializers must follow the order of declaration, so a new or moved field has to fit
// the order the rows already use. The defaults alone describe a local update that passes: build
// 3800 runs and 3900 is offered.
struct Row {
    const char *name;
    // Expected codes: 0 passes, 5 no root partition mounted, 6 bad running version, 7 unusable
    // VERSION in the update, 8 no running model, 9 no update model, 10 build not newer, 12 another
    // model, 13 major version 1 on one side, 16 too little room, 20 running version below a floor.
    int result;
    // Compared as a whole and in order, so one extra line fails the row. The last line also shows
    // how far the analysis came before it refused.
    std::vector<std::string> messages;      // the system log, without "file:line "
    std::string extramsg = "";              // the message file's sentence; "" for no file
    std::vector<std::string> updateLog = {};  // the updater's log, without time stamps
    bool network = false;
    // With nullopt, Prepare writes no system version, and the row expects result 8.
    std::optional<SystemVersion> running = SystemVersion{};
    // A nullopt value is for a key the update lacks, as in NoExtractSize. Keys not named here keep
    // the recipe's value.
    std::map<std::string, std::optional<std::string>> update = {};  // VERSION keys changed
    VersionFile versionFile = VersionFile::Written;
    // A Raw disk cannot be mounted. Local rows pass with it because they never mount the disk; a
    // network row ends in result 5.
    Disk disk = Disk::Raw;
    SystemVersion diskSystem = {};
    bool raid = true, sas = false;
    std::vector<Volume> volumes = {};  // replace the sandbox's /volume1; empty keeps it
    // Puts a file system on the mount point before the call, to show that even a refusal that
    // comes before the disk is mounted leaves nothing mounted there.
    bool rootMountedBefore = false;
};

// GoogleTest finds this through argument-dependent lookup, so it must stay in Row's namespace.
// Without it, a failing row would be printed as raw bytes.
void PrintTo(const Row &r, std::ostream *os)
{
    *os << r.name;
}

SystemVersion Sys(int major, int minor, int build, std::string unique = txmtest::kFixtureModel)
{
    // The fixed 0 is the third number of the logged version: Sys(4, 2, 3900) shows up as
    // 4.2.0.3900.
    return {unique, major, minor, 0, build};
}

void MountTmpfs(const Volume &v)
{
    txmtest::MakeDirs(v.path);
    const std::string options = "size=" + std::to_string(v.kib) + "k";
    // A failed ASSERT leaves only this function, and Prepare carries on. The test still stops,
    // because ASSERT_NO_FATAL_FAILURE around Prepare also sees fatal failures from nested calls.
    ASSERT_EQ(mount("tmpfs", v.path.c_str(), "tmpfs", v.readOnly ? MS_RDONLY : 0, options.c_str()), 0)
        << v.path << ": " << strerror(errno);
}

// The order matters: VERSION can be spoilt only after BuildUpdateDir has written it, and the
// sandbox's own volume must go before the row's volumes are mounted.
void Prepare(const Row &r)
{
    // Rows with raid off are measured by the sfdisk tool placed below: 4980480 sectors of 512
    // bytes make the 2490240 KB in their message. The raid rows about the system partition expect
    // 65536 KB instead.
    disktest::SetModel(r.raid, r.sas);
    if (r.running) txmtest::WriteSystemVersion("/", *r.running);
    // Partition 1 of a disk model: 2490240 KB, not of a resizable layout.
    txmtest::PlaceTool("/sbin/sfdisk",
                       "#!/bin/sh\n"
                       "case \"$3\" in\n"
                       "  -N1) echo '/dev/hda1 256 4980735 4980480 83 Linux' ;;\n"
                       "  -N3) echo '/dev/hda3 9437184 9437283 100 83 Linux' ;;\n"
                       "esac\n");

    txmtest::UpdateRecipe recipe = txmtest::DefaultUpdate("");
    recipe.omit.insert("updater");
    recipe.bios.present = false;
    for (const auto &[key, value] : r.update) recipe.version[key] = value;
    txmtest::BuildUpdateDir(kUpdateDir, recipe);
    if (r.versionFile == VersionFile::Missing) txmtest::RemoveAll(kVersionFile);
    if (r.versionFile == VersionFile::Empty) txmtest::WriteFile(kVersionFile, "");
    if (r.versionFile == VersionFile::Unreadable) chmod(kVersionFile.c_str(), 0200);

    disktest::AttachDisk(r.disk, r.diskSystem);

    if (!r.volumes.empty()) {
        // MNT_DETACH takes the volume out of the tree even while it is in use. If it stayed,
        // OnlyUsbVolumes would find an internal volume after all.
        ASSERT_EQ(umount2("/volume1", MNT_DETACH), 0) << strerror(errno);
    }
    for (const auto &v : r.volumes) MountTmpfs(v);
    if (r.rootMountedBefore) MountTmpfs({UPDT_ROOT_MOUNT, 1024});
}

// What the analysis may not write: everything but the message file and the
// updater's log.
txmtest::TreeSnapshot Unwritten()
{
    // Taken before and after the call and compared. The row that starts with a mounted root has it
    // only in the first snapshot, so the mount point's own entry must be dropped for the two to be
    // equal.
    auto snapshot = txmtest::SnapshotTree({"/tmp", "/etc", "/etc.defaults", "/var", "/volume1", "/volume2",
                                           "/volumeUSB1", UPDT_ROOT_MOUNT});
    snapshot.erase(UPDT_MESSAGE_FILE);
    snapshot.erase(UPDT_LOG_FILE);
    snapshot.erase(UPDT_ROOT_MOUNT);  // made as the mount point of a network install
    return snapshot;
}

// One test body serves both suites. The names become
// Installed/CheckPackage.GivesItsResultAndReportsOnlyThat/Passes and the like, so a row name must
// be unique in its suite and hold only letters, digits and underscores.
class CheckPackage : public testing::TestWithParam<Row> {};

TEST_P(CheckPackage, GivesItsResultAndReportsOnlyThat)
{
    const Row &r = GetParam();
    ASSERT_NO_FATAL_FAILURE(Prepare(r));
    // CheckPackageSize is given no path. It finds the update through this global, which must
    // therefore be set before the call.
    snprintf(gUpdateDir, sizeof gUpdateDir, "%s", kUpdateDir.c_str());
    // The snapshot and the clearing of the log both follow Prepare, so that nothing the setup
    // wrote is held against the analysis.
    const auto before = Unwritten();
    txmtest::SyslogClear();

    UPDT_PATCH_VERSION_INFO info{};
    EXPECT_EQ(CheckPackageSize(r.network ? 1 : 0, &info), r.result);

    EXPECT_EQ(txmtest::SyslogMessages(), r.messages);
    // A syslog priority is the facility plus the severity, with facilities in steps of 8. LOG_USER
    // with LOG_ERR is 8 + 3 = 11, and 11 % 8 gives back 3.
    for (const auto &e : txmtest::SyslogEntries()) EXPECT_EQ(e.priority % 8, LOG_ERR) << e.raw;
    // A row without a sentence must leave no message file at all; an empty one would fail too.
    if (r.extramsg.empty()) EXPECT_FALSE(tlibc::ExistsNoFollow(UPDT_MESSAGE_FILE));
    else EXPECT_EQ(txmtest::ReadFile(UPDT_MESSAGE_FILE), "extramsg=\"" + r.extramsg + "\"\n");
    EXPECT_EQ(UpdateLogTexts(), r.updateLog);
    EXPECT_EQ(Unwritten(), before);
    EXPECT_FALSE(disktest::Mounted(UPDT_ROOT_MOUNT));
    // A local analysis may not even make the mount point, while a network one may leave the bare
    // folder behind.
    if (!r.network) {
        EXPECT_FALSE(tlibc::ExistsNoFollow(UPDT_ROOT_MOUNT));
    }
    // A pass must also hand the update's build number to the caller. After a refusal the rows say
    // nothing about info.
    if (r.result == 0) {
        EXPECT_EQ(info.buildnumber, 3900);
    }
}

const std::string kBuilds = "orgBuildNumber = 3800, newBuildNumber=3900";
const std::string kFound1 = "[CheckPackageSize] Find [1] internal volume, external volume count= [0]";
const std::string kPassed = "CheckPackageSize, err=0";
const std::string kRefused = "CheckPackageSize, err=-1";
// Logged once the version checks are passed but before models and volumes are compared:
// AnotherModel and VolumeExactlyTwice are refused with this line already written, EqualBuild
// without it.
const std::string kUpgrade = "Upgrade from version 4.2.0.3800 to version 4.2.0.3900";
const std::string kNoVersion = "the file [/tmp/upd@te/VERSION]";
const std::string kNoMount = "fail to mount root partition at /tmpRoot";
// The need is extractsize plus 10240 KB. With 65536 KB there, 55296 + 10240 = 65536 just fits, and
// 55297 gives 65537, 1 KB too many. On the disk model, 2480001 + 10240 = 2490241 exceeds 2490240.
const std::string kSystemFull =
    "System volume is insufficient to extract upgrade patch, please backup all files and restore to factory default.";
// A volume must have more than twice packageextractsize. For 4096 that is 8192 KB, so a volume of
// exactly 8192 KB is refused, while 4095 needs 8190 and passes. The sentence names 9.00 MB, one
// above the 8 MB that do not suffice.
const std::string kVolumeFull9MB =
    "Insufficient capacity for update. Please make sure the volume has at least 9.00 MB available.";

// Each row changes one thing about a passing local update. One internal volume with room is
// enough, as the second one of 16384 KB shows. A read-only volume is counted in the "Find" line,
// but its room is not used, and neither is that of a USB volume. With no internal volume the space
// check is passed over. The floors are compared as major * 100 + minor, so 3.9 is logged as 309.
INSTANTIATE_TEST_SUITE_P(
    Installed, CheckPackage,
    testing::Values(
        Row{.name = "Passes", .result = 0, .messages = {kBuilds, kFound1, kPassed}, .updateLog = {kUpgrade}},
        Row{.name = "MissingVersion", .result = 7, .messages = {kNoVersion}, .versionFile = VersionFile::Missing},
        Row{.name = "EmptyVersion", .result = 7, .messages = {kNoVersion}, .versionFile = VersionFile::Empty},
        Row{.name = "UnreadableVersion", .result = 7, .messages = {kNoVersion},
            .versionFile = VersionFile::Unreadable},
        Row{.name = "BuildZero", .result = 7,
            .messages = {"bad buildnumber or version of patch in [/tmp/upd@te/VERSION]: 0, 4, 2"},
            .update = {{"buildnumber", "0"}}},
        Row{.name = "NoExtractSize", .result = 7, .messages = {"Fail to get patch size"},
            .update = {{"extractsize", std::nullopt}}},
        Row{.name = "NoUpdateModel", .result = 9, .messages = {}, .update = {{"unique", std::nullopt}}},
        Row{.name = "SystemPartitionShortBy1KB", .result = 16,
            .messages = {"System Partition is not sufficient. (65536 < 65537)"}, .extramsg = kSystemFull,
            .update = {{"extractsize", "55297"}}},
        Row{.name = "SystemPartitionJustFits", .result = 0, .messages = {kBuilds, kFound1, kPassed},
            .updateLog = {kUpgrade}, .update = {{"extractsize", "55296"}}},
        Row{.name = "DiskModelPartitionShort", .result = 16,
            .messages = {"System Partition is not resizeable. (9437184)",
                         "System Partition is not sufficient. (2490240 < 2490241)"},
            .extramsg = kSystemFull, .update = {{"extractsize", "2480001"}}, .disk = Disk::None, .raid = false},
        Row{.name = "NoRunningModel", .result = 8,
            .messages = {"fail to read company in //etc.defaults/tervinfo.conf"}, .running = std::nullopt},
        Row{.name = "RunningBuildZero", .result = 6,
            .messages = {"bad buildnumber or version of system in [/]: 0, 4, 2"}, .running = Sys(4, 2, 0)},
        Row{.name = "EqualBuild", .result = 10, .messages = {"orgBuildNumber = 3900, newBuildNumber=3900"},
            .running = Sys(4, 2, 3900)},
        Row{.name = "OlderBuild", .result = 10, .messages = {"orgBuildNumber = 4000, newBuildNumber=3900"},
            .running = Sys(4, 2, 4000)},
        Row{.name = "UpdateMajorOne", .result = 13, .messages = {"orgMajorVersion=4, patch version: 1"},
            .update = {{"majorversion", "1"}}},
        Row{.name = "Running20", .result = 20, .messages = {"orgTXMVersion=200"},
            .extramsg = "Please upgrade to TXM 2.2 first.", .running = Sys(2, 0, 3800)},
        Row{.name = "Running39", .result = 20, .messages = {"orgTXMVersion=309"},
            .extramsg = "Please upgrade to TXM 4.0 first.", .running = Sys(3, 9, 3800)},
        Row{.name = "AnotherModel", .result = 12,
            .messages = {kBuilds, "Org Unique = [tervalon_x86_tx1215+], New Unique=[tervalon_x86_tx415]"},
            .updateLog = {kUpgrade}, .update = {{"unique", "tervalon_x86_tx415"}}},
        Row{.name = "ModelsEqualInTheirFirst32", .result = 0, .messages = {kBuilds, kFound1, kPassed},
            .updateLog = {kUpgrade}, .running = Sys(4, 2, 3800, kModel32),
            .update = {{"unique", std::string(kModel32) + "_and_more"}}},
        Row{.name = "VolumeExactlyTwice", .result = 16, .messages = {kBuilds, kFound1, kRefused},
            .extramsg = kVolumeFull9MB, .updateLog = {kUpgrade}, .update = {{"packageextractsize", "4096"}},
            .volumes = {{"/volume1", 8192}}},
        Row{.name = "VolumeOneKBMore", .result = 0, .messages = {kBuilds, kFound1, kPassed}, .updateLog = {kUpgrade},
            .update = {{"packageextractsize", "4095"}}, .volumes = {{"/volume1", 8192}}},
        Row{.name = "SecondVolumeHasRoom", .result = 0,
            .messages = {kBuilds, "[CheckPackageSize] Find [2] internal volume, external volume count= [0]", kPassed},
            .updateLog = {kUpgrade}, .update = {{"packageextractsize", "4096"}},
            .volumes = {{"/volume1", 4096}, {"/volume2", 16384}}},
        Row{.name = "OnlyUsbVolumes", .result = 0, .messages = {kBuilds, kPassed}, .updateLog = {kUpgrade},
            .update = {{"packageextractsize", "4096"}}, .volumes = {{"/volumeUSB1/usbshare1-1", 4096}}},
        Row{.name = "UsbAndReadOnlyVolumesDoNotCount", .result = 16,
            .messages = {kBuilds, "[CheckPackageSize] Find [2] internal volume, external volume count= [1]",
                         kRefused},
            .extramsg = kVolumeFull9MB, .updateLog = {kUpgrade}, .update = {{"packageextractsize", "4096"}},
            .volumes = {{"/volume1", 8192}, {"/volumeUSB1/usbshare1-1", 65536}, {"/volume2", 65536, true}}}),
    [](const testing::TestParamInfo<Row> &info) { return info.param.name; });

// Reads the same as kBuilds because the system on the disk also has build 3800 in these rows. It
// stands after kPassed, since the disk is compared last.
const std::string kDiskBuilds = "orgBuildNumber = 3800, newBuildNumber=3900";

// The running system is checked first, then the one on the disk, mounted at /tmpRoot. Here the
// disk may hold an equal build, and only a newer one is refused with 10. The floors do not apply:
// 2.0 on both sides passes. A disk system whose version cannot be read passes as well, but a
// partition that cannot be mounted gives 5.
INSTANTIATE_TEST_SUITE_P(
    NetworkInstall, CheckPackage,
    testing::Values(
        Row{.name = "DiskOlder", .result = 0, .messages = {kBuilds, kFound1, kPassed, kDiskBuilds},
            .updateLog = {kUpgrade, kUpgrade}, .network = true, .disk = Disk::System},
        Row{.name = "DiskEqual", .result = 0,
            .messages = {kBuilds, kFound1, kPassed, "orgBuildNumber = 3900, newBuildNumber=3900"},
            .updateLog = {kUpgrade, "Upgrade from version 4.2.0.3900 to version 4.2.0.3900"}, .network = true,
            .disk = Disk::System, .diskSystem = Sys(4, 2, 3900)},
        Row{.name = "DiskNewer", .result = 10,
            .messages = {kBuilds, kFound1, kPassed, "orgBuildNumber = 4000, newBuildNumber=3900"},
            .updateLog = {kUpgrade}, .network = true, .disk = Disk::System, .diskSystem = Sys(4, 2, 4000)},
        Row{.name = "DiskMajorOne", .result = 13,
            .messages = {kBuilds, kFound1, kPassed, "orgMajorVersion=1, patch version: 4"}, .updateLog = {kUpgrade},
            .network = true, .disk = Disk::System, .diskSystem = Sys(1, 9, 3800)},
        Row{.name = "RunningAndDiskBelowFloors", .result = 0,
            .messages = {kBuilds, kFound1, kPassed, kDiskBuilds},
            .updateLog = {"Upgrade from version 2.0.0.3800 to version 4.2.0.3900",
                          "Upgrade from version 2.0.0.3800 to version 4.2.0.3900"},
            .network = true, .running = Sys(2, 0, 3800), .disk = Disk::System, .diskSystem = Sys(2, 0, 3800)},
        Row{.name = "DiskSystemUnreadable", .result = 0,
            .messages = {kBuilds, kFound1, kPassed, "fail to read major version in /tmpRoot/etc.defaults/VERSION"},
            .updateLog = {kUpgrade}, .network = true, .disk = Disk::NoVersion},
        Row{.name = "DiskUnmountable", .result = 5,
            .messages = {kBuilds, kFound1, kPassed, "mount root partition failed. devPath=/dev/md0, path=/tmpRoot",
                         kNoMount},
            .updateLog = {kUpgrade}, .network = true, .disk = Disk::Raw},
        Row{.name = "NoSystemDevice", .result = 5,
            .messages = {"System Partition is not resizeable. (9437184)", kBuilds, kFound1, kPassed,
                         "SAS model should goes here ! Please check tervinfo.conf or implement 1 bay sas logic here",
                         kNoMount},
            .updateLog = {kUpgrade}, .network = true, .disk = Disk::None, .raid = false, .sas = true},
        Row{.name = "EarlyRefusalStillUnmounts", .result = 7, .messages = {kNoVersion}, .network = true,
            .versionFile = VersionFile::Missing, .rootMountedBefore = true}),
    [](const testing::TestParamInfo<Row> &info) { return info.param.name; });

}  // namespace
