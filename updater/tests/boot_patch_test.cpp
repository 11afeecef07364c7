// The boot images on a loop-backed boot partition: what the update carries,
// backup, install, verification and restore.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "txm_fixture.h"
#include "txm_test.h"
#include "updt_boot_lock.h"
#include "updt_boot_patch.h"
#include "updt_settings.h"

namespace {

namespace fs = std::filesystem;
using Names = std::vector<std::string>;

// EnterUpdate makes this the current directory as well as gUpdateDir. Both matter: the failed grep
// in InstallFailsWithoutALineForACarriedImage names checksum.terv without a directory, while the
// version failure in InstallNeedsBothVersions names the full path.
constexpr const char *kUpdateDir = "/volume1/upd@te";
constexpr const char *kMount = "/tmp/bootmnt";
// The backup goes to "tervb@ckup" below gVolumePath. The tests that use this constant do not set
// gVolumePath, so they need it to name /volume1 when they start; BackupOutcomes sets it for each
// of its cases.
constexpr const char *kBackup = "/volume1/tervb@ckup";

// What the partition boots before the update; it has no "hda1.tgz" and no
// "updater", which the update adds.
txmtest::Tree OldBoot()
{
    // No "vender" here either. A test that wants an image which the partition has and the update
    // lacks adds it itself.
    return {{"zImage", "kernel image of build 3800\n"},
            {"rd.gz", "ram disk of build 3800\n"},
            {"grub_cksum.terv", "boot loader checksums of build 3800\n"},
            {"VERSION", "buildnumber=\"3800\"\n"}};
}

// The names in a directory, sorted; none when it is missing.
Names NamesIn(const std::string &dir)
{
    Names names;
    // A path below a regular file counts as missing too, which BackupOutcomes needs for its volume
    // that is a file.
    if (!fs::is_directory(dir)) return names;
    for (const auto &entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename());
    // A directory iterator gives no fixed order. Sorting by bytes puts upper case first, so the
    // expected lists start with "VERSION".
    std::sort(names.begin(), names.end());
    return names;
}

// The mounted boot partition: every entry with its mode and content.
txmtest::TreeSnapshot Boot()
{
    return txmtest::SnapshotTree({kMount});
}

// The line of a list that names the file.
std::string LineOf(const std::string &list, const std::string &name)
{
    // The name is the third word of an entry, as in "1 10 zImage 14 200", and is compared whole,
    // so "zImage" does not find a line for "zImage.old". The line comes back without its newline,
    // and an empty string stands for no match.
    for (const std::string &line : txmtest::Lines(list)) {
        std::istringstream words(line);
        std::string w1, w2, w3;
        if (words >> w1 >> w2 >> w3 && w3 == name) return line;
    }
    return "";
}

class BootImages : public testing::Test {
protected:
    void SetUp() override
    {
        txmtest::PlaceStandInTools();
        // The entries are copied whole, present marks included, so a listing made earlier leaves
        // no mark behind. Present() walks this copy up to count.
        std::copy(std::begin(gBootPatchInfo), std::end(gBootPatchInfo), gPatchInfo.patch);
        gPatchInfo.count = UPDT_BOOT_PATCH_COUNT;
        // TERVBootInstallPatch fails with 6 when the running system has no version, so each test
        // starts with one.
        txmtest::WriteSystemVersion("/");
    }

    void TearDown() override
    {
        TERVBootPartitionLock();
        // EnterUpdate has made the update directory current; leaving it keeps relative names in
        // later code from resolving there.
        chdir("/");
    }

    // The boot partition made from the tree and its list, unlocked.
    void MountBoot(const txmtest::Tree &tree = OldBoot())
    {
        // The source tree is built from nothing each time. An image that a case erases, such as
        // rd.gz in BackupOutcomes, would otherwise still be there from the case before and end up
        // on the partition.
        txmtest::RemoveAll("/tmp/bootsrc");
        txmtest::WriteTree("/tmp/bootsrc", tree);
        txmtest::BuildPartition("/tmp/boot.img", "/tmp/bootsrc", txmtest::BootPartition());
        ASSERT_EQ(TERVBootPartitionUnlock(), 0);
    }

    // Each call returns a fresh recipe, so a case can change its copy without touching the next
    // one's.
    static txmtest::UpdateRecipe Update() { return txmtest::DefaultUpdate("/bin/true"); }

    // Builds the update and makes it the current and the update directory.
    static void EnterUpdate(const txmtest::UpdateRecipe &recipe = Update())
    {
        txmtest::BuildUpdateDir(kUpdateDir, recipe);
        ASSERT_EQ(chdir(kUpdateDir), 0);
        strcpy(gUpdateDir, kUpdateDir);
    }

    // Reads the marks that TERVBootInitPatch sets, so it has a meaning after that call. The names
    // come in table order, which the expected lists of InitMarksTheImagesTheUpdateCarries and
    // ExpectedList() follow.
    static Names Present()
    {
        Names names;
        for (int i = 0; i < gPatchInfo.count; ++i) {
            if (gPatchInfo.patch[i].present) names.push_back(gPatchInfo.patch[i].file);
        }
        return names;
    }

    // The update's lines of the present images, in table order.
    static std::string ExpectedList()
    {
        const std::string update = txmtest::ReadFile(std::string(kUpdateDir) + "/checksum.terv");
        std::string list;
        for (const std::string &name : Present()) {
            // The list has no line for itself. LineOf strips the newline, so it is added back here
            // to compare byte for byte with the installed list.
            if (name != "checksum.terv") list += LineOf(update, name) + "\n";
        }
        return list;
    }

    // Lists, backs up and installs; each step must pass.
    void Install(int replaceLines)
    {
        // Backup and install work from the images marked here, so the listing comes first, and the
        // backup must be taken before the install overwrites the partition. A failed ASSERT
        // returns from this helper alone; the calling test records the failure and runs on.
        ASSERT_EQ(TERVBootInitPatch(), 0);
        ASSERT_EQ(TERVBootBackupPatch(), 0);
        ASSERT_EQ(TERVBootInstallPatch(replaceLines), 0);
    }
};

// Optional images may be missing from the update, but without rd.gz or grub_cksum.terv the listing
// fails and logs the name.
TEST_F(BootImages, InitMarksTheImagesTheUpdateCarries)
{
    const Names carried = {"zImage", "rd.gz", "grub_cksum.terv", "hda1.tgz", "updater", "VERSION", "checksum.terv"};
    struct Case {
        const char *name;
        std::function<void(txmtest::UpdateRecipe &)> change;
        std::function<void()> partition;  // before the listing
        int result;
        Names present;    // on success
        const char *log;  // on failure
    } cases[] = {
        {"a full update", [](auto &) {}, [] {}, 0, carried, nullptr},
        {"with vender", [](auto &s) { s.files["vender"] = "vendor data\n"; }, [] {}, 0,
         {"zImage", "rd.gz", "vender", "grub_cksum.terv", "hda1.tgz", "updater", "VERSION", "checksum.terv"}, nullptr},
        {"without an optional image", [](auto &s) { s.omit.insert("hda1.tgz"); }, [] {}, 0,
         {"zImage", "rd.gz", "grub_cksum.terv", "updater", "VERSION", "checksum.terv"}, nullptr},
        {"without the ram disk", [](auto &s) { s.omit.insert("rd.gz"); }, [] {}, -1, {},
         "Lake of rd.gz for upgrade"},
        {"without the boot loader list", [](auto &s) { s.omit.insert("grub_cksum.terv"); }, [] {}, -1, {},
         "Lake of grub_cksum.terv for upgrade"},
        {"partition image cannot be examined", [](auto &) {},
         [] { txmtest::WriteFile(kMount, "not a directory"); }, -1, {}, "Failed to stat file /tmp/bootmnt/vender"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // No partition is mounted in this test. In the first case vender is neither in the update
        // nor below the mount point, and the listing still passes. The last case puts a regular
        // file at the mount point, so looking up vender below it fails with "not a directory"
        // instead of "not found", and that ends the listing with -1. Removing the path here gives
        // each case a clean start.
        txmtest::RemoveAll(kMount);
        txmtest::UpdateRecipe recipe = Update();
        c.change(recipe);
        EnterUpdate(recipe);
        c.partition();
        // Cleared right before the call, so that a message found afterwards comes from this case.
        txmtest::SyslogClear();
        ASSERT_EQ(TERVBootInitPatch(), c.result);
        if (c.result == 0) {
            EXPECT_EQ(Present(), c.present);
        } else {
            EXPECT_TRUE(txmtest::SyslogContains(c.log));
        }
    }
}

// With replaceLines 0 the partition's old list is given up as a whole: what remains are the
// update's lines for the marked images, in table order, and none of the old ones.
TEST_F(BootImages, InstallListsExactlyTheUpdatesLinesOfTheInstalledImages)
{
    MountBoot();
    EnterUpdate();
    Install(0);

    const std::string list = txmtest::ReadFile(std::string(kMount) + "/checksum.terv");
    EXPECT_EQ(list, ExpectedList());
    // Seven images are carried, and checksum.terv has no line for itself, which leaves six.
    EXPECT_EQ(txmtest::Lines(list).size(), 6u);
    EXPECT_EQ(txmtest::VerifyChecksumFile(kMount), "");
    for (const std::string &name : Present()) {
        // The two lists differ by design, since the partition's holds just the lines picked from
        // the update's.
        if (name == "checksum.terv") continue;
        // Comparing with the update's files shows that the images themselves are the new ones, not
        // merely that list and images agree.
        EXPECT_EQ(txmtest::ReadFile(std::string(kMount) + "/" + name),
                  txmtest::ReadFile(std::string(kUpdateDir) + "/" + name))
            << name;
    }

    // Through a lock and unlock, as the full update verifies.
    TERVBootPartitionLock();
    ASSERT_EQ(TERVBootPartitionUnlock(), 0);
    EXPECT_EQ(TERVBootVerifyPatch(), 0);

    // The list keeps the line of the intact rd.gz, so the verification must now fail on the
    // image's content.
    txmtest::WriteFile(std::string(kMount) + "/rd.gz", "ram disk of build 3900, damaged\n");
    txmtest::SyslogClear();
    EXPECT_EQ(TERVBootVerifyPatch(), -1);
    // The message is matched in two pieces around the text between its brackets, which may change
    // without breaking the test.
    EXPECT_TRUE(txmtest::SyslogContains("TERVBootVerifyPatch("));
    EXPECT_TRUE(txmtest::SyslogContains("): fail to copy checksum file."));
}

TEST_F(BootImages, InstallFailsWithoutALineForACarriedImage)
{
    MountBoot();
    const std::string oldList = txmtest::ReadFile(std::string(kMount) + "/checksum.terv");
    txmtest::UpdateRecipe recipe = Update();
    // The file stays in the update and loses its line alone. The listing looks at files, so
    // TERVBootInitPatch still passes and the install is the step that fails.
    recipe.checksum.unlisted.insert("updater");
    EnterUpdate(recipe);
    ASSERT_EQ(TERVBootInitPatch(), 0);
    txmtest::SyslogClear();

    EXPECT_EQ(TERVBootInstallPatch(0), -1);
    EXPECT_TRUE(txmtest::SyslogContains(
        "Fail to get checksum. [/bin/grep -i 'updater' 'checksum.terv' >> '/tmp/checksum.terv.tmp."));
    // The new list is first gathered in a file under /tmp, so a line that cannot be found stops
    // the install while the partition still has its old list.
    EXPECT_EQ(txmtest::ReadFile(std::string(kMount) + "/checksum.terv"), oldList);
    // The old partition has no updater, so finding one would mean that the install had copied
    // images before its list was complete.
    EXPECT_FALSE(tlibc::ExistsNoFollow(std::string(kMount) + "/updater"));
}

// The two versions have their own results, 6 for the running system and 7 for the update, and both
// failures come before anything on the partition changes.
TEST_F(BootImages, InstallNeedsBothVersions)
{
    struct Case {
        const char *name;
        std::function<void(txmtest::UpdateRecipe &)> change;
        std::function<void()> system;
        int result;
        const char *log;
    } cases[] = {
        {"running system without a version", [](auto &) {},
         [] { txmtest::RemoveAll("/etc.defaults/VERSION"); }, 6, "Failed to get sys (/) info"},
        {"update of build 0", [](auto &s) { s.version["buildnumber"] = "0"; }, [] {}, 7,
         "Failed to get patch (/volume1/upd@te) info"},
    };
    MountBoot();
    // One snapshot serves both cases, because neither may change the partition.
    const txmtest::TreeSnapshot before = Boot();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The first case deletes the system's VERSION. It is written again so that the second case
        // has just the update's build number to fail on.
        txmtest::WriteSystemVersion("/");
        txmtest::UpdateRecipe recipe = Update();
        c.change(recipe);
        EnterUpdate(recipe);
        c.system();
        ASSERT_EQ(TERVBootInitPatch(), 0);
        txmtest::SyslogClear();
        EXPECT_EQ(TERVBootInstallPatch(0), c.result);
        EXPECT_TRUE(txmtest::SyslogContains(c.log));
        EXPECT_EQ(Boot(), before);
    }
}

// Install(1) copies the images in both cases, and the build numbers decide about the list alone.
// At 3900 against 3900 the update's lines replace the old ones; at 3800 the list stays byte for
// byte as it was.
TEST_F(BootImages, ReplaceLinesOnlyWhenTheRunningBuildIsTheUpdates)
{
    struct Case {
        const char *name;
        int systemBuild;
        bool replaced;
    } cases[] = {{"equal builds", 3900, true}, {"older running build", 3800, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The case before has left its partition unlocked. It is locked before MountBoot builds
        // the image file anew.
        TERVBootPartitionLock();
        txmtest::Tree old = OldBoot();
        old["vender"] = "vendor data the update does not carry\n";
        MountBoot(old);
        const std::string oldList = txmtest::ReadFile(std::string(kMount) + "/checksum.terv");
        txmtest::SystemVersion system;
        system.buildnumber = c.systemBuild;
        txmtest::WriteSystemVersion("/", system);
        EnterUpdate();
        Install(1);

        const std::string list = txmtest::ReadFile(std::string(kMount) + "/checksum.terv");
        // The old list has five lines: four go because the update carries those images, vender's
        // stays, and the update's six follow in table order, which makes seven.
        if (c.replaced) {
            // The line of the image the update leaves alone stays first.
            EXPECT_EQ(list, LineOf(oldList, "vender") + "\n" + ExpectedList());
            EXPECT_EQ(txmtest::VerifyChecksumFile(kMount), "");
        } else {
            EXPECT_EQ(list, oldList);
        }
        EXPECT_EQ(txmtest::ReadFile(std::string(kMount) + "/zImage"),
                  txmtest::ReadFile(std::string(kUpdateDir) + "/zImage"));
        // The temporary file that UPDTReplaceLine uses is named after the source list and the
        // process and lies beside the source, here in the update directory.
        EXPECT_FALSE(tlibc::ExistsNoFollow(std::string(kUpdateDir) + "/checksum.terv.tmp." + std::to_string(getpid())));
    }
}

TEST_F(BootImages, RestorePutsThePartitionBackAsItWas)
{
    MountBoot();
    const txmtest::TreeSnapshot before = Boot();
    // Left by an earlier run: the partition has no "hda1.tgz" now, so this
    // copy must not come back.
    txmtest::WriteFile(std::string(kBackup) + "/hda1.tgz", "archive of an earlier backup\n");
    EnterUpdate();
    Install(0);
    // Without a visible change by the install, the comparison after the restore would prove
    // nothing.
    ASSERT_NE(Boot(), before);

    // The four old images and their list. The older hda1.tgz is gone: the backup also drops a copy
    // whose image the partition no longer has, or the restore would bring it back.
    EXPECT_EQ(NamesIn(kBackup), (Names{"VERSION", "checksum.terv", "grub_cksum.terv", "rd.gz", "zImage"}));

    EXPECT_EQ(TERVBootRestorePatch(), 0);
    // The snapshots hold every entry, so equality also means that hda1.tgz and updater, which the
    // install added, have been removed again.
    EXPECT_EQ(Boot(), before);
}

// One image that cannot be put back makes the result -1 but does not stop the others. zImage comes
// first in the table, so what happens to rd.gz and updater shows that the loop went on.
TEST_F(BootImages, RestoreGoesOnAfterAFailedImage)
{
    MountBoot();
    EnterUpdate();
    Install(0);
    txmtest::RemoveAll(std::string(kBackup) + "/zImage");
    txmtest::MakeDirs(std::string(kBackup) + "/zImage");  // cp refuses a directory
    txmtest::SyslogClear();

    EXPECT_EQ(TERVBootRestorePatch(), -1);
    EXPECT_TRUE(txmtest::SyslogContains("Restore [zImage] fail, remove it from tervboot"));
    // A message naming rd.gz would mean that its restore had failed as well.
    EXPECT_FALSE(txmtest::SyslogContains("Restore [rd.gz]"));
    EXPECT_EQ(txmtest::ReadFile(std::string(kMount) + "/rd.gz"), OldBoot()["rd.gz"]);
    // updater has no copy in the backup because the old partition lacked it, so restoring it means
    // removing it.
    EXPECT_FALSE(tlibc::ExistsNoFollow(std::string(kMount) + "/updater"));
}

// The backup copies in table order and stops at a required image it cannot copy; what was copied
// until then stays. With rd.gz missing, zImage is therefore already saved. hda1.tgz and updater
// are missing in every case and do not count as failures.
TEST_F(BootImages, BackupOutcomes)
{
    struct Case {
        const char *name;
        const char *volume;
        std::function<void(txmtest::Tree &)> partition;
        int result;
        Names saved;      // in the volume's backup directory, by name
        const char *log;  // on failure
    } cases[] = {
        {"volume path with blanks and quotes", "/tmp/vol 'one'", [](auto &) {}, 0,
         {"VERSION", "checksum.terv", "grub_cksum.terv", "rd.gz", "zImage"}, nullptr},
        {"required image missing on the partition", "/volume1", [](auto &t) { t.erase("rd.gz"); }, -1, {"zImage"},
         "fail to backup images. cp -f '/tmp/bootmnt/rd.gz' '/volume1/tervb@ckup'"},
        {"volume is a file", "/tmp/volfile", [](auto &) {}, -1, {}, "fail to create /tmp/volfile/tervb@ckup."},
    };
    txmtest::WriteFile("/tmp/volfile", "not a directory");
    // The blank and the quotes must reach the copy command as part of one path, not split it into
    // several words.
    txmtest::MakeDirs("/tmp/vol 'one'");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TERVBootPartitionLock();
        txmtest::Tree old = OldBoot();
        c.partition(old);
        MountBoot(old);
        // Each case has a volume of its own, so the copies of one case cannot pass for those of
        // another.
        strcpy(gVolumePath, c.volume);
        EnterUpdate();
        ASSERT_EQ(TERVBootInitPatch(), 0);
        txmtest::SyslogClear();

        EXPECT_EQ(TERVBootBackupPatch(), c.result);
        EXPECT_EQ(NamesIn(std::string(c.volume) + "/tervb@ckup"), c.saved);
        if (c.log) {
            EXPECT_TRUE(txmtest::SyslogContains(c.log));
        }
    }
}

// The pattern is looked for as plain text anywhere in a line. For zImage both zImage and
// zImage.old leave the target, yet just the first matching source line, "1 10 zImage 14 200", is
// appended, so the entry for zImage.old is not replaced.
TEST(ReplaceLine, DropsTheTargetsLinesAndAppendsTheSourcesFirst)
{
    // The blank here and the apostrophe in the target's name check that both paths are used whole.
    constexpr const char *kSource = "/tmp/rl/update list";
    constexpr const char *kTarget = "/tmp/rl/it's the list";
    const std::string source = "1 10 zImage 14 200\n2 20 rd.gz 24 300\n3 30 zImage.old 34 400\n";
    struct Case {
        const char *name;
        const char *pattern;
        std::optional<std::string> target;  // nullopt: no target file
        int result;
        std::string after;  // the target afterwards (unchanged on failure)
        const char *log;
    } cases[] = {
        {"every line with the pattern goes", "zImage", "9 90 zImage 94 1\n8 80 rd.gz 84 2\n7 70 zImage.old 74 3\n", 0,
         "8 80 rd.gz 84 2\n1 10 zImage 14 200\n", nullptr},
        {"last line without its newline", "rd.gz", "9 90 zImage 94 1\n8 80 rd.gz 84 2\n7 70 vender 74 3", 0,
         "9 90 zImage 94 1\n7 70 vender 74 3\n2 20 rd.gz 24 300\n", nullptr},
        {"pattern in no line of the source", "vender", "7 70 vender 74 3\n", -1, "7 70 vender 74 3\n",
         "Pattern [vender] doesn't present in [/tmp/rl/update list]"},
        {"the pattern is case-sensitive", "zimage", "9 90 zImage 94 1\n", -1, "9 90 zImage 94 1\n",
         "Pattern [zimage] doesn't present in"},
        {"no target", "zImage", std::nullopt, -1, "", "Failed to open /tmp/rl/it's the list"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        txmtest::RemoveAll("/tmp/rl");
        txmtest::WriteFile(kSource, source);
        if (c.target) txmtest::WriteFile(kTarget, *c.target);
        txmtest::SyslogClear();

        EXPECT_EQ(UPDTReplaceLine(kSource, kTarget, c.pattern), c.result);
        // A missing target is not read, and the empty string stands in for it. The failing cases
        // expect the target's former text, so a failure must not leave it half written.
        EXPECT_EQ(c.target || c.result == 0 ? txmtest::ReadFile(kTarget) : "", c.after);
        EXPECT_EQ(txmtest::ReadFile(kSource), source);
        if (c.log) {
            EXPECT_TRUE(txmtest::SyslogContains(c.log));
        }
        // The full listing also shows that a missing target is not created.
        const Names files = c.target ? Names{"it's the list", "update list"} : Names{"update list"};
        EXPECT_EQ(NamesIn("/tmp/rl"), files) << "no temporary file stays";
    }
    txmtest::SyslogClear();
    EXPECT_EQ(UPDTReplaceLine(nullptr, kTarget, "zImage"), -1);
    EXPECT_TRUE(txmtest::SyslogContains("Bad parameter"));

    // What a run that was killed left beside the source goes with the next.
    const pid_t gone = fork();
    ASSERT_GE(gone, 0);
    // _exit skips the exit handlers and buffered output that the child has inherited from the test
    // program.
    if (gone == 0) _exit(0);
    ASSERT_EQ(waitpid(gone, nullptr, 0), gone);
    txmtest::WriteFile(kTarget, "9 90 zImage 94 1\n");
    txmtest::WriteFile(std::string(kSource) + ".tmp." + std::to_string(gone), "left\n");
    // No run names its file with a leading zero: that one is not a run's.
    txmtest::WriteFile(std::string(kSource) + ".tmp.0" + std::to_string(gone), "kept\n");
    EXPECT_EQ(UPDTReplaceLine(kSource, kTarget, "zImage"), 0);
    // With 1234 as the process number, "update list.tmp.1234" is removed and "update
    // list.tmp.01234" stays. The run's own temporary file is gone as well.
    EXPECT_EQ(NamesIn("/tmp/rl"), (Names{"it's the list", "update list", "update list.tmp.0" + std::to_string(gone)}));
}

}  // namespace
