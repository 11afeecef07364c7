// The boot loader stage on a loop-backed factory partition, its verification
// and the hardware model text.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "txm_fixture.h"
#include "txm_test.h"
#include "updt_boot_lock.h"
#include "updt_factory.h"
#include "updt_settings.h"

namespace {

using Flags = std::vector<std::string>;

// Builds a factory partition image, lets the boot loader step decide from the hardware model, the
// build number and the update's files whether to write a new second stage, and then inspects the
// partition. Unlocking mounts the partition at the mount path and locking unmounts it, so its
// files can be read only between the two calls. The step is expected to lock again before it
// returns, and the tests unlock once more to look inside. The verification and the hardware model
// text are also tested on their own.
constexpr const char *kHwVersion = "/proc/sys/kernel/terv_hw_version";
constexpr const char *kUpdateDir = "/volume1/upd@te";
constexpr const char *kMount = "/tmp/bootmnt";
constexpr const char *kGrub = "/tmp/bootmnt/boot/grub/";

const txmtest::Tree kOldGrub = {{"boot/grub/stage1", "stage 1 of the factory\n"},
                                {"boot/grub/stage2", "stage 2 of the factory\n"},
                                {"boot/grub/menu.lst", "default 0\n"}};

std::string FactoryFile(const std::string &name)
{
    return txmtest::ReadFile(std::string(kGrub) + name);
}

TEST(HWVersion, FirstLineCutBeforeTheVariant)
{
    // The size counts the terminator: with 5, "QB5520pwmz-j1" is cut to the four characters
    // "QB55". The text ends before the dash; without a dash the first line is kept with its
    // newline, as in "QA5720mzplus\n".
    struct Case {
        const char *text;
        int size;
        int result;
        const char *model;
    } cases[] = {
        {"QB5520pwmz-j1234\n", 32, 0, "QB5520pwmz"},
        {"QA5720mzplus\nsecond line\n", 32, 0, "QA5720mzplus\n"},
        {"QB5520pwmz-j1\n", 5, 0, "QB55"},
        {"", 32, -1, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        txmtest::WriteFile(kHwVersion, c.text);
        char buf[32];
        // Filling the buffer with 'x' exposes a missing terminator, which zeroed memory would
        // hide.
        memset(buf, 'x', sizeof(buf));
        ASSERT_EQ(TERVSystemHWVersionGet(buf, c.size), c.result);
        if (c.model) {
            EXPECT_STREQ(buf, c.model);
        }
    }
    char buf[32];
    EXPECT_EQ(TERVSystemHWVersionGet(nullptr, 32), -1);
    // The removal must succeed, or the next check would read the last case's file again instead of
    // a missing one.
    ASSERT_EQ(unlink(kHwVersion), 0);
    EXPECT_EQ(TERVSystemHWVersionGet(buf, sizeof(buf)), -1);
}

struct GrubCase {
    const char *name;
    std::optional<std::string> hwVersion;  // nullopt: the file is empty
    std::optional<int> build;              // nullopt: no version file
    std::function<void(txmtest::UpdateRecipe &)> change;
    // 1 means the new stage was written, 0 that nothing had to be done, and -1 that the step
    // failed.
    int result;
    bool mounted;      // the partition was unlocked (and locked again)
    bool written;      // the new stage and its lines are on the partition
    int verified;      // TERVFactoryVerifyPatch(1) afterwards, when written
    const char *log;
};

// The test framework finds this function by its name and argument type and prints the case's name
// in failure output instead of raw bytes.
void PrintTo(const GrubCase &c, std::ostream *os)
{
    *os << c.name;
}

class FactoryGrub : public testing::TestWithParam<GrubCase> {
protected:
    void SetUp() override
    {
        txmtest::PlaceStandInTools();
        txmtest::WriteTree("/tmp/factsrc", kOldGrub);
        txmtest::BuildPartition("/tmp/factory.img", "/tmp/factsrc", txmtest::FactoryPartition());
    }
    void TearDown() override
    {
        // Locks whatever the test left behind, since the body unlocks the partition for its checks
        // and may end early. Leaving the update folder keeps the working directory from pointing
        // into it.
        TERVFactoryPartitionLock();
        chdir("/");
    }
};

TEST_P(FactoryGrub, WritesTheStageOnlyWhereNeeded)
{
    const GrubCase &c = GetParam();
    txmtest::WriteFile(kHwVersion, c.hwVersion.value_or(""));
    if (c.build) {
        txmtest::SystemVersion system;
        system.buildnumber = *c.build;
        txmtest::WriteSystemVersion("/", system);
    }
    txmtest::UpdateRecipe recipe = txmtest::DefaultUpdate("/bin/true");
    // The text differs from the factory's own second stage, so the content alone shows which of
    // the two is on the partition.
    recipe.files["stage2"] = "stage 2 of build 3900\n";
    c.change(recipe);
    txmtest::BuildUpdateDir(kUpdateDir, recipe);
    // The step is run from inside the update folder and with the global path set to it, so both
    // are prepared before the call.
    ASSERT_EQ(chdir(kUpdateDir), 0);
    strcpy(gUpdateDir, kUpdateDir);
    txmtest::SyslogClear();

    EXPECT_EQ(UPDTFactoryUpdateGrub(), c.result);
    EXPECT_EQ(txmtest::MountedFsType(kMount), "");
    // The flag is written as "1" on unlocking and "0" on locking. This has to be checked before
    // the test's own unlock below, which would add another write.
    EXPECT_EQ(txmtest::InstallFlagWrites(), c.mounted ? (Flags{"1", "0"}) : Flags{});
    if (c.log) {
        EXPECT_TRUE(txmtest::SyslogContains(c.log));
    }

    ASSERT_EQ(TERVFactoryPartitionUnlock(), 0);
    if (c.written) {
        EXPECT_EQ(FactoryFile("stage2"), recipe.files["stage2"]);
        const std::string list = txmtest::ReadFile(std::string(kUpdateDir) + "/checksum.terv");
        // The partition's checksum file receives just the lines of the update's list that name the
        // second stage, not the whole list.
        EXPECT_EQ(FactoryFile("checksum.terv"), txmtest::GrepCaseless(list, "stage2"));
        EXPECT_EQ(TERVFactoryVerifyPatch(1), c.verified);
    } else {
        EXPECT_EQ(FactoryFile("stage2"), kOldGrub.at("boot/grub/stage2"));
        EXPECT_EQ(txmtest::VerifyChecksumFile(kGrub), "");
    }
    EXPECT_EQ(FactoryFile("stage1"), kOldGrub.at("boot/grub/stage1"));
}

const auto kNoChange = [](txmtest::UpdateRecipe &) {};

// The limit lies between builds 3809, which is still upgraded, and 3810, which is not. A missing
// build number stops the step before the partition is unlocked, while a new build leaves it
// unlocked and locked again without a write. A wrong checksum line does not prevent writing: the
// step returns 1, and only the later verification gives -1.
INSTANTIATE_TEST_SUITE_P(
    Cases, FactoryGrub,
    testing::Values(
        GrubCase{"OldBuild", "QB5520pwmz-j7342\n", 3700, kNoChange, 1, true, true, 0, nullptr},
        GrubCase{"LastOldBuildOfAPrefixModel", "QA5720mzplus\n", 3809, kNoChange, 1, true, true, 0, nullptr},
        GrubCase{"NewBuild", "QB5520pwmz-j7342\n", 3810, kNoChange, 0, true, false, 0, nullptr},
        GrubCase{"NoStageInTheUpdate", "QB5520pwmz-j7342\n", 3700,
                 [](txmtest::UpdateRecipe &s) { s.files.erase("stage2"); }, 0, true, false, 0,
                 "GRUB upgrade needed file does not exist"},
        GrubCase{"NoLineForTheStage", "QB5521mz\n", 3700,
                 [](txmtest::UpdateRecipe &s) { s.checksum.unlisted.insert("stage2"); }, -1, true, false, 0,
                 "Failed to get checksum, Error[1]"},
        GrubCase{"WrongLineForTheStage", "QB5521pwmz\n", 3700,
                 [](txmtest::UpdateRecipe &s) { s.checksum.edits["stage2"] = [](auto &l) { l.cksum = "1"; }; }, 1,
                 true, true, -1, nullptr},
        GrubCase{"OtherModel", "QA5722mz\n", 3700, kNoChange, 0, false, false, 0,
                 "This model needs no factory upgrade"},
        GrubCase{"NoHardwareModel", std::nullopt, 3700, kNoChange, 0, false, false, 0, "Failed to get HW version"},
        GrubCase{"NoBuildNumber", "QA5721mz\n", std::nullopt, kNoChange, 0, false, false, 0,
                 "Failed to get build number"}),
    [](const testing::TestParamInfo<GrubCase> &info) { return info.param.name; });

TEST(FactoryVerify, MaskChoosesTheDirectories)
{
    txmtest::PlaceStandInTools();
    txmtest::WriteTree("/tmp/factsrc", kOldGrub);
    // Adds a file at the partition's root next to the boot files, so the two directories can be
    // broken independently.
    txmtest::WriteTree("/tmp/factsrc", {{"root.txt", "factory root file\n"}});
    txmtest::ChecksumRecipe untagged;
    untagged.tag = false;
    txmtest::WriteChecksumFile("/tmp/factsrc", {"root.txt"}, untagged);
    txmtest::BuildPartition("/tmp/factory.img", "/tmp/factsrc", txmtest::FactoryPartition());
    // The partition stays unlocked for the whole loop, because the cases rewrite its files in
    // place under the mount path.
    ASSERT_EQ(TERVFactoryPartitionUnlock(), 0);

    const std::string grubFile = std::string(kGrub) + "stage1";
    const std::string rootFile = std::string(kMount) + "/root.txt";
    // Bit 1 of the mask selects the boot directory and bit 2 the root; 3 checks both. Damage
    // outside the mask goes unnoticed: mask 1 with a broken root file still gives 0.
    struct Case {
        int mask;
        bool grubBroken, rootBroken;
        int result;
    } cases[] = {
        {1, false, true, 0}, {1, true, false, -1}, {2, true, false, 0}, {2, false, true, -1},
        {3, false, false, 0}, {3, true, false, -1}, {3, false, true, -1}, {3, true, true, -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "mask " << c.mask << " grub " << c.grubBroken << " root " << c.rootBroken);
        // Same sizes, other bytes: only the checksum tells.
        txmtest::WriteFile(grubFile, c.grubBroken ? "stage 1 of the fActory\n" : "stage 1 of the factory\n");
        // Both files are rewritten in each case, broken or whole, so damage from one case does not
        // carry over to the next.
        txmtest::WriteFile(rootFile, c.rootBroken ? "factory root filE\n" : "factory root file\n");
        txmtest::SyslogClear();
        EXPECT_EQ(TERVFactoryVerifyPatch(c.mask), c.result);
        if (c.result != 0) {
            EXPECT_TRUE(txmtest::SyslogContains("): fail to verify checksum."));
        }
        if (c.grubBroken && c.rootBroken) {
            // "boot/grub/" comes first: its failure ends the verification.
            EXPECT_NE(txmtest::ReadFile("/tmp/cksum.tmp").find("boot/grub"), std::string::npos);
        }
    }
    txmtest::SyslogClear();
    // A mask of 0 selects no directory and is refused as invalid; it does not count as a check
    // that passed.
    EXPECT_EQ(TERVFactoryVerifyPatch(0), -1);
    EXPECT_TRUE(txmtest::SyslogContains("TERVFactoryVerifyPatch("));
    EXPECT_TRUE(txmtest::SyslogContains("): invalid parameters."));
    TERVFactoryPartitionLock();
}

}  // namespace
