// Stage 'C' on update directories built by the fixture, with the volume on a
// tmpfs of its own so that its free space is known.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <ostream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "txm_fixture.h"
#include "txm_test.h"
#include "updt_settings.h"
#include "updt_system_archive.h"
#include "updt_version.h"

namespace fs = std::filesystem;

namespace {

using Names = std::set<std::string>;

constexpr const char *kUpdateDir = "/tmp/upd@te";
constexpr const char *kVolume = "/volume2";
constexpr const char *kProgress = "/tmp/update.progress";

Names List(const std::string &dir)
{
    Names names;
    for (const auto &entry : fs::directory_iterator(dir)) names.insert(entry.path().filename().string());
    return names;
}

// The blanks after the second colon belong to the line, because the tests compare the whole
// progress file with this string.
std::string Progress(int value)
{
    return "C:" + std::to_string(value) + ":      ";
}

// A test mounts the volume, adjusts recipe_ if it needs to, calls Build and then runs
// UPDTCopyStage. Changes to recipe_ after Build have no effect on the update directory, so later
// changes go straight to the files.
class CopyStage : public testing::Test {
protected:
    void SetUp() override
    {
        recipe_ = txmtest::DefaultUpdate(UPDATER_PATH);
        // UPDTCopyStage gets only the sizes and the flag as arguments; the update directory and
        // the volume reach it through these two globals, so they must be set before it runs.
        snprintf(gUpdateDir, sizeof gUpdateDir, "%s", kUpdateDir);
        snprintf(gVolumePath, sizeof gVolumePath, "%s", kVolume);
    }

    // Call this before anything is put into the volume: the mount hides what the directory held
    // before. A failed ASSERT leaves only this helper, not the test that called it.
    void MountVolume(const std::string &size)
    {
        txmtest::MakeDirs(kVolume);
        ASSERT_EQ(txmtest::RunShell("mount -t tmpfs -o size=" + size + " txm-volume2 " + kVolume).status, 0);
    }

    void Build()
    {
        txmtest::BuildUpdateDir(kUpdateDir, recipe_);
        // Drops what was logged while the directory was built, so that later checks see the
        // messages of the stage alone.
        txmtest::SyslogClear();
    }

    // Free KB of the volume as the stage measures it.
    static long long FreeKB()
    {
        struct statfs st {};
        EXPECT_EQ(statfs(kVolume, &st), 0);
        // The blocks are those open to ordinary users, f_bavail and not f_bfree, and the division
        // rounds down to whole KB. The cases that are one KB apart depend on using the same figure
        // as the stage.
        return static_cast<long long>(st.f_bavail) * st.f_bsize / 1024;
    }

    static UPDT_PATCH_VERSION_INFO Sizes(long long extract, long long packages, long long indexdb)
    {
        // All other members stay zero. The three sizes are in KB, the unit the stage compares with
        // the free space.
        UPDT_PATCH_VERSION_INFO patch{};
        patch.extractsize = extract;
        patch.packageextractsize = packages;
        patch.indexdbextractsize = indexdb;
        return patch;
    }

    // Runs the stage with -x and a stand-in decompressor for an archive of
    // 100 KB unpacked.
    int DecompressWith(const char *script)
    {
        MountVolume("20m");
        Build();
        // What the script writes to its standard output becomes TervUpgrade.tar. The real archive
        // from Build is still there but its content no longer matters.
        txmtest::PlaceTool("/usr/bin/xz", script);
        UPDT_PATCH_VERSION_INFO patch = Sizes(100, 1, 1);
        return UPDTCopyStage(&patch, 1);
    }

    static std::string UpdateFile(const std::string &name) { return std::string(kUpdateDir) + "/" + name; }
    static std::string VolumeFile(const std::string &name) { return std::string(kVolume) + "/" + name; }

    txmtest::UpdateRecipe recipe_;
};

struct PlaceCase {
    const char *name;
    bool decompress;
    std::optional<long long> spareKB;  // free KB beyond the need and its 10240; nullopt: no sizes
    const char *placed;                // the archive's name in the volume; null: no archive
};

// Found by googletest through the argument's namespace; without it a failing case would be shown
// as the raw bytes of the struct.
void PrintTo(const PlaceCase &c, std::ostream *os)
{
    *os << c.name;
}

class CopyStagePlace : public CopyStage, public testing::WithParamInterface<PlaceCase> {};

TEST_P(CopyStagePlace, DecompressesWhereThereIsRoomAndMovesOtherwise)
{
    const PlaceCase &c = GetParam();
    MountVolume("20m");
    if (c.placed == nullptr) recipe_.archive.clear();
    Build();
    // Both forms of the archive are read before the stage runs, since moving the archive takes it
    // out of the update directory.
    const std::string archive = c.placed != nullptr ? txmtest::ReadFile(UpdateFile("hda1.tgz")) : "";
    const std::string tar = c.placed != nullptr ? txmtest::Run({"/usr/bin/xz", "-cd", UpdateFile("hda1.tgz")}).out : "";

    const long long freeKB = FreeKB();
    UPDT_PATCH_VERSION_INFO patch{};
    if (c.spareKB) {
        // Works back from the free space to sizes that leave exactly spareKB. With 20480 KB free
        // and a spare of 0 the need is 10240, split as 10238 + 1 + 1, and with the reserve of
        // 10240 it fills the volume exactly. A spare of -1 makes the need 10241, one KB too many.
        long long need = freeKB - 10240 - *c.spareKB;
        patch = Sizes(need - 2, 1, 1);
    }
    EXPECT_EQ(UPDTCopyStage(&patch, c.decompress), 0);

    // Packages and index database move in every case, also when there is no archive to place.
    Names expected = {"TervUpgradeIndexdb.tgz", "TervUpgradePackages"};
    if (c.placed != nullptr) expected.insert(c.placed);
    EXPECT_EQ(List(kVolume), expected);
    const std::string placed = c.placed != nullptr ? c.placed : "";
    if (placed == "TervUpgrade.tar") {
        EXPECT_EQ(txmtest::ReadFile(VolumeFile("TervUpgrade.tar")), tar);
        // Decompression leaves the packed archive in the update directory, while a move takes it
        // away. This tells the two ways apart beyond the name in the volume.
        EXPECT_TRUE(tlibc::ExistsNoFollow(UpdateFile("hda1.tgz")));
    } else if (placed == "TervUpgrade.tar.gz") {
        EXPECT_EQ(txmtest::ReadFile(VolumeFile("TervUpgrade.tar.gz")), archive);
        EXPECT_FALSE(tlibc::ExistsNoFollow(UpdateFile("hda1.tgz")));
    }
    EXPECT_EQ(txmtest::ReadFile(VolumeFile("TervUpgradePackages/base.spk")), recipe_.packages["base.spk"]);
    EXPECT_FALSE(tlibc::ExistsNoFollow(UpdateFile("packages")));
    EXPECT_FALSE(tlibc::ExistsNoFollow(UpdateFile("indexdb.tgz")));
    EXPECT_EQ(txmtest::ReadFile(kProgress), Progress(70));
    // No system partition here: the migration copy only logs.
    EXPECT_TRUE(txmtest::SyslogContains("fail to mount root partition at /tmpRoot"));
    // A mount that failed must not leave anything mounted at /tmpRoot either.
    EXPECT_EQ(txmtest::MountedFsType("/tmpRoot"), "");

    // Sizes that are all zero are logged as bad parameters and lead to the move, not to an error.
    // Without an archive the sizes are not asked for in this table.
    if (!c.spareKB && c.placed != nullptr) {
        EXPECT_TRUE(txmtest::SyslogContains("Bad parameters 0"));
    }
    // The logged requirement includes the reserve, so it is the free space plus what is lacking:
    // for a spare of -1 it is freeKB + 1. The forced case is left out, as the flag decides there
    // and not the room.
    if (c.spareKB && *c.spareKB < 0 && !c.decompress) {
        std::ostringstream msg;
        msg << "Require " << freeKB - *c.spareKB << " KB > free space " << freeKB << " KB";
        EXPECT_TRUE(txmtest::SyslogContains(msg.str())) << msg.str();
    }
}

// ForcedWithoutRoom claims about 2^30 KB more than the volume has and is still decompressed,
// because the flag overrides the comparison. The names become part of the test names, so they may
// hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Volumes, CopyStagePlace,
                         testing::Values(PlaceCase{"ExactRoom", false, 0, "TervUpgrade.tar"},
                                         PlaceCase{"OneKBShort", false, -1, "TervUpgrade.tar.gz"},
                                         PlaceCase{"NoSizes", false, std::nullopt, "TervUpgrade.tar.gz"},
                                         PlaceCase{"ForcedWithoutRoom", true, -(1LL << 30), "TervUpgrade.tar"},
                                         PlaceCase{"NoArchive", false, 0, nullptr}),
                         [](const testing::TestParamInfo<PlaceCase> &info) { return std::string(info.param.name); });

// An update whose sizes add up past 64 bits (its index database claims
// 2^63-1 KB) needs more room than the volume has: the archive is moved.
TEST_F(CopyStage, SizesWhoseSumOverflowsNeedMoreRoomThanAnyVolume)
{
    MountVolume("20m");
    // Set before Build so that it is written into the update's version data and comes back through
    // UPDTGetPatchVersion, which must carry the full 64-bit value.
    recipe_.version["indexdbextractsize"] = "9223372036854775807";
    Build();
    UPDT_PATCH_VERSION_INFO patch{};
    int err = 0;
    ASSERT_EQ(UPDTGetPatchVersion(kUpdateDir, &patch, &err), 0);
    ASSERT_EQ(patch.indexdbextractsize, INT64_MAX);
    // Sums only the parts that are small. Adding the index size here in signed arithmetic would
    // overflow.
    const long long need = patch.extractsize + patch.packageextractsize + 10240;
    ASSERT_GT(need, 0);
    const long long freeKB = FreeKB();

    EXPECT_EQ(UPDTCopyStage(&patch, 0), 0);
    EXPECT_TRUE(tlibc::ExistsNoFollow(VolumeFile("TervUpgrade.tar.gz")));
    EXPECT_FALSE(tlibc::ExistsNoFollow(VolumeFile("TervUpgrade.tar")));
    std::ostringstream msg;
    // Added as unsigned numbers, where 2^63-1 plus this small need still fits. The message must
    // show that large positive sum, not the negative number a signed addition would tend to give.
    msg << "Require " << 9223372036854775807ULL + static_cast<unsigned long long>(need) << " KB > free space "
        << freeKB << " KB";
    EXPECT_TRUE(txmtest::SyslogContains(msg.str())) << msg.str();
}

// The next boot installs whatever stands below "packages" and an
// "indexdb.tgz" that is a folder: a folder with an entry another user may
// change, or a link, stays where it is and is logged; the rest of the stage
// goes on.
TEST_F(CopyStage, AFolderWithAnEntryOthersMayChangeStaysInTheUpdate)
{
    struct Case {
        const char *what;
        std::function<void()> change;
        bool packagesMoved;
        bool indexMoved;
        std::string logged;  // "": nothing refused
    };
    const std::string packages = UpdateFile("packages");
    const std::string index = UpdateFile("indexdb.tgz");
    // Returns nothing because ASSERT_EQ can only be used in a function or lambda returning void.
    // The mode is set after the owner, so it is the final word on the permission bits.
    auto own = [](const std::string &path, uid_t uid, mode_t mode) {
        ASSERT_EQ(chown(path.c_str(), uid, uid), 0);
        ASSERT_EQ(chmod(path.c_str(), mode), 0);
    };
    // Build leaves indexdb.tgz as a file; it has to go before a folder of the same name can take
    // its place.
    auto indexFolder = [&] {
        txmtest::RemoveAll(index);
        txmtest::WriteFile(index + "/db/index.tgz", "index\n");
    };
    const std::string refused = "the folder is taken for missing";
    // One unfit entry at any depth keeps the whole folder back, and packages and index are judged
    // separately. In the second case both the folder and the file in it belong to uid 65534, yet
    // only the folder, met first on the way down, is logged. Owner root is not enough: a
    // group-writable file (0664), a folder with mode 01777 despite its sticky bit, and a link are
    // refused as well.
    const Case cases[] = {
        {"root's folders and files", [&] {
             txmtest::WriteFile(packages + "/sub/extra.spk", "extra\n");
             indexFolder();
         }, true, true, ""},
        {"a folder of another user", [&] {
             txmtest::WriteFile(packages + "/sub/his.spk", "his\n");
             own(packages + "/sub", 65534, 0777);
             own(packages + "/sub/his.spk", 65534, 0644);
         }, false, true, packages + ": " + packages + "/sub of uid 65534 with mode 0777"},
        {"a file of another user deep below", [&] {
             txmtest::WriteFile(packages + "/a/b/c/his.spk", "his\n");
             own(packages + "/a/b/c/his.spk", 65534, 0644);
         }, false, true, packages + ": " + packages + "/a/b/c/his.spk of uid 65534 with mode 0644"},
        {"root's file the group may write", [&] { own(packages + "/base.spk", 0, 0664); }, false, true,
         packages + ": " + packages + "/base.spk of uid 0 with mode 0664"},
        {"root's folder others may write", [&] {
             txmtest::MakeDirs(packages + "/open");
             own(packages + "/open", 0, 01777);
         }, false, true, packages + ": " + packages + "/open of uid 0 with mode 1777"},
        {"a link", [&] { ASSERT_EQ(symlink("/etc/shadow", (packages + "/shadow.spk").c_str()), 0); }, false, true,
         packages + ": the link " + packages + "/shadow.spk of uid 0"},
        {"an index folder with a file of another user", [&] {
             indexFolder();
             own(index + "/db/index.tgz", 65534, 0644);
         }, true, false, index + ": " + index + "/db/index.tgz of uid 65534 with mode 0644"},
    };
    MountVolume("20m");
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        txmtest::RemoveAll(kUpdateDir);
        // List returns a finished set of names, so removing the entries does not disturb a
        // directory iteration. The tmpfs itself stays mounted for all cases; only its content is
        // reset.
        for (const auto &name : List(kVolume)) txmtest::RemoveAll(VolumeFile(name));
        Build();
        c.change();
        // Taken after the change, so the comparison below covers the odd owners, modes and links
        // the case has just made.
        const auto packagesBefore = txmtest::SnapshotTree({packages});
        const auto indexBefore = txmtest::SnapshotTree({index});
        // Without sizes the archive is moved, not decompressed, so its arrival as
        // TervUpgrade.tar.gz shows that a refused folder does not stop the stage.
        UPDT_PATCH_VERSION_INFO patch = Sizes(0, 0, 0);
        EXPECT_EQ(UPDTCopyStage(&patch, 0), 0);
        EXPECT_TRUE(tlibc::ExistsNoFollow(VolumeFile("TervUpgrade.tar.gz")));
        EXPECT_EQ(tlibc::ExistsNoFollow(VolumeFile("TervUpgradePackages")), c.packagesMoved);
        EXPECT_EQ(tlibc::ExistsNoFollow(packages), !c.packagesMoved);
        EXPECT_EQ(tlibc::ExistsNoFollow(VolumeFile("TervUpgradeIndexdb.tgz")), c.indexMoved);
        EXPECT_EQ(tlibc::ExistsNoFollow(index), !c.indexMoved);
        // What stays is left as it was.
        if (!c.packagesMoved) {
            EXPECT_EQ(txmtest::SnapshotTree({packages}), packagesBefore);
        }
        if (!c.indexMoved) {
            EXPECT_EQ(txmtest::SnapshotTree({index}), indexBefore);
        }
        const auto messages = txmtest::SyslogMessages();
        // Counting the messages also catches a folder that is refused twice, or one refused along
        // with the folder meant by the case.
        const auto logged = std::count_if(messages.begin(), messages.end(),
                                          [&](const std::string &m) { return m.find(refused) != std::string::npos; });
        if (c.logged.empty()) {
            EXPECT_EQ(logged, 0);
        } else {
            EXPECT_EQ(logged, 1);
            EXPECT_TRUE(txmtest::SyslogContains(c.logged)) << c.logged;
        }
    }
}

// What a failed archive step leaves: nothing of the update in the volume,
// also not what an earlier run had put there.
class CopyStageFailure : public CopyStage {
protected:
    // The volume has to be empty, and the sources must still stand in the update directory: the
    // archive step fails before packages are moved away.
    void ExpectCleanVolume()
    {
        EXPECT_EQ(List(kVolume), Names{});
        EXPECT_TRUE(tlibc::ExistsNoFollow(UpdateFile("hda1.tgz")));
        EXPECT_TRUE(tlibc::ExistsNoFollow(UpdateFile("packages/base.spk")));
        EXPECT_TRUE(txmtest::SyslogContains("Fail to move/extract hda1 and packages!!"));
    }
};

TEST_F(CopyStageFailure, DecompressionIntoAFullVolumeLeavesNothing)
{
    MountVolume("64k");
    // One MiB of the same letter packs to very little but cannot be unpacked into 64 KB. The flag
    // forces decompression, so the failure comes while writing and not from the comparison of
    // sizes.
    recipe_.archive = {{"usr/lib/txm/big", std::string(1 << 20, 'x')}};
    Build();
    // Both names are ones the stage itself would use, planted to show that a failure clears the
    // leftovers of an earlier run too.
    txmtest::WriteFile(VolumeFile("TervUpgradePackages/old.spk"), "from an earlier run\n");
    txmtest::WriteFile(VolumeFile("TervUpgrade.tar.gz"), "from an earlier run\n");

    UPDT_PATCH_VERSION_INFO patch = Sizes(1024, 1, 1);
    EXPECT_EQ(UPDTCopyStage(&patch, 1), -1);
    ExpectCleanVolume();
}

// The script climbs from its own parent through the fourth field of /proc/PID/stat, the parent's
// pid, until it meets a process called updt_tests. That nearest one is the child waiting for xz,
// so the test process above it survives to see the stage return -1. Renaming the test program
// would break the loop's condition.
TEST_F(CopyStageFailure, DecompressorKilledBySignalLeavesNothing)
{
    // Writes a little, then kills the updater's child that waits for it.
    EXPECT_EQ(DecompressWith(R"sh(#!/bin/sh
head -c 4096 /dev/zero
p=$PPID
while [ "$(cat /proc/$p/comm)" != updt_tests ]; do p=$(cut -d' ' -f4 /proc/$p/stat); done
kill -KILL $p
)sh"),
              -1);
    ExpectCleanVolume();
}

TEST_F(CopyStageFailure, AnArchiveXzRefusesEndsTheStepWhenXzEnds)
{
    MountVolume("20m");
    Build();
    // Here the real xz runs and gives up at once on the missing stream header, unlike the scripts
    // of the other tests.
    txmtest::WriteFile(UpdateFile("hda1.tgz"), "no xz stream\n");

    UPDT_PATCH_VERSION_INFO patch = Sizes(100, 1, 1);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(UPDTCopyStage(&patch, 1), -1);
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    // The poll before xz ended shows nothing grown; the stage never gets to 70.
    if (tlibc::ExistsNoFollow(kProgress)) {
        EXPECT_EQ(txmtest::ReadFile(kProgress), Progress(0));
    }
    // The limit shows that the wait ends together with xz instead of sleeping through a whole
    // polling interval first.
    EXPECT_LT(took.count(), 0.5);
    ExpectCleanVolume();
}

// The value shown is the size of the growing tar against the extract size of 100 KB, scaled to 70:
// 30 of 100 KB give 21, 60 give 42. The pauses give the stage time to poll between the steps.
// Sizes other than 100 in DecompressWith would change the expected lines.
TEST_F(CopyStage, DecompressionShowsHowFarTheArchiveHasGrown)
{
    // Writes the 100 KB in three steps and notes the progress line after each
    // of the first two (30 KB and 60 KB: 21 and 42 of the stage's 70).
    EXPECT_EQ(DecompressWith(R"sh(#!/bin/sh
for step in 1 2; do
  head -c 30720 /dev/zero
  sleep 2.5
  cat /tmp/update.progress >> /tmp/progress.seen; echo >> /tmp/progress.seen
done
head -c 40960 /dev/zero
)sh"),
              0);
    EXPECT_EQ(txmtest::ReadFile("/tmp/progress.seen"), Progress(21) + "\n" + Progress(42) + "\n");
    // Two steps of 30720 bytes and one of 40960 make 102400, so the output arrived whole.
    EXPECT_EQ(fs::file_size(VolumeFile("TervUpgrade.tar")), 102400u);
    EXPECT_EQ(txmtest::ReadFile(kProgress), Progress(70));
}

}  // namespace
