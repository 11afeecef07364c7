// The BIOS step in an update directory built by the fixture, with its
// stand-in vendor flasher that records its calls.
#include <gtest/gtest.h>

#include <sys/utsname.h>
#include <unistd.h>

#include <cctype>
#include <climits>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "txm_fixture.h"
#include "txm_test.h"
#include "updt_bios.h"
#include "updt_settings.h"

namespace {

using Calls = std::vector<std::string>;

// Runs UPDTBiosUpdate in an update directory and judges it by its result, the calls the flasher
// recorded, the files left behind and the log. A test first adjusts recipe_ and then calls Build,
// which creates the directory from it and enters it. The result is 1 when an image was flashed or
// staged, 0 when there was nothing to do and -1 on failure. A board with the product name Verezaz
// takes another path: the image is put on the boot partition for the next start, and the flasher
// is not called.
constexpr const char *kUpdateDir = "/volume1/upd@te";
constexpr const char *kProductName = "/sys/class/dmi/id/product_name";
// Arguments of a run that writes the image. The runs "/s" and "bios.ROM /u" also occur where
// nothing is flashed, so this line is what tells the two outcomes apart.
const std::string kFlash = "bios.ROM /p /b /n /x";

class BiosUpdate : public testing::Test {
protected:
    void SetUp() override
    {
        // The flasher's reports are read with the system's own key reader.
        txmtest::InstallGetKeyValue();
        recipe_ = txmtest::DefaultUpdate(UPDATER_PATH);
    }

    // Builds the update and enters it, as the full update does.
    void Build()
    {
        txmtest::BuildUpdateDir(kUpdateDir, recipe_);
        // The step works with names relative to the update directory, so the process has to stand
        // in it.
        ASSERT_EQ(chdir(kUpdateDir), 0);
        txmtest::SyslogClear();
    }

    // A flasher that never ran may have left no log, so a missing file counts as an empty list of
    // calls.
    Calls FlasherCalls() const { return txmtest::Lines(txmtest::ReadFileOr(recipe_.bios.log, "")); }

    std::string UpdateFile(const std::string &name) const { return txmtest::ReadFile(std::string(kUpdateDir) + "/" + name); }

    txmtest::UpdateRecipe recipe_;
};

struct FlashCase {
    const char *name;
    // flashFailures is the number of flashing runs that fail before one succeeds.
    int systemRomId, romId, flashFailures;
    int result;
    Calls calls;
};

// GoogleTest picks up this overload and shows the case name instead of the raw bytes of the
// struct.
void PrintTo(const FlashCase &c, std::ostream *os)
{
    *os << c.name;
}

class BiosFlash : public BiosUpdate, public testing::WithParamInterface<FlashCase> {};

TEST_P(BiosFlash, FlashesOnlyANewerImageWithUpToThreeRuns)
{
    const FlashCase &c = GetParam();
    recipe_.bios.systemRomId = c.systemRomId;
    recipe_.bios.romId = c.romId;
    recipe_.bios.flashFailures = c.flashFailures;
    Build();

    EXPECT_EQ(UPDTBiosUpdate(), c.result);
    EXPECT_EQ(FlasherCalls(), c.calls);
    // The comparison works both ways: the message must be there on success and must be missing
    // otherwise.
    EXPECT_EQ(txmtest::SyslogContains("BIOS upgrade finished!"), c.result == 1);
    EXPECT_EQ(txmtest::SyslogContains("fail execute afulnx_26_64 bios.ROM"), c.result == -1);
}

// With two failures the third run succeeds, giving three flash calls and result 1. With three
// failures the third run was the last allowed, so the calls are the same but the result is -1. An
// equal id does not flash, as the image has to be strictly newer.
INSTANTIATE_TEST_SUITE_P(
    Ids, BiosFlash,
    testing::Values(FlashCase{"Newer", 50, 60, 0, 1, {"/s", "bios.ROM /u", kFlash}},
                    FlashCase{"TwoFailedRuns", 50, 60, 2, 1, {"/s", "bios.ROM /u", kFlash, kFlash, kFlash}},
                    FlashCase{"ThreeFailedRuns", 50, 60, 3, -1, {"/s", "bios.ROM /u", kFlash, kFlash, kFlash}},
                    FlashCase{"Equal", 60, 60, 0, 0, {"/s", "bios.ROM /u"}},
                    FlashCase{"Older", 70, 60, 0, 0, {"/s", "bios.ROM /u"}}),
    [](const testing::TestParamInfo<FlashCase> &info) { return std::string(info.param.name); });

TEST_F(BiosUpdate, IdAbove99TakesTheBios100Image)
{
    // The ordinary image, 60, is older than the system's 100. A flash therefore shows that the
    // other image, 105, was the one compared.
    recipe_.bios.systemRomId = 100;
    recipe_.bios.romId = 60;
    recipe_.files["bios100.ROM"] = txmtest::BiosRom(105);
    Build();

    EXPECT_EQ(UPDTBiosUpdate(), 1);
    EXPECT_EQ(FlasherCalls(), (Calls{"/s", "bios.ROM /u", kFlash}));
    // The bios100 image takes over the name bios.ROM, which is why the recorded calls look the
    // same as for an ordinary image.
    EXPECT_EQ(UpdateFile("bios.ROM"), txmtest::BiosRom(105));
    EXPECT_FALSE(tlibc::ExistsNoFollow(std::string(kUpdateDir) + "/bios100.ROM"));
}

TEST_F(BiosUpdate, IdAbove99WithoutTheBios100ImageFails)
{
    recipe_.bios.systemRomId = 100;
    Build();

    EXPECT_EQ(UPDTBiosUpdate(), -1);
    // The calls stop after "/s": the system's id is known by then, and the step gives up before it
    // examines an image.
    EXPECT_EQ(FlasherCalls(), (Calls{"/s"}));
    EXPECT_TRUE(txmtest::SyslogContains("Bios upgrade needed file is not exist"));
}

// This machine's kernel is neither 2.6.32 nor 3.2.11: the flasher takes
// "amifldrv_mod64.o", or the system's own module when it has one.
TEST_F(BiosUpdate, ModuleLinkFollowsTheSystemModule)
{
    utsname uts{};
    ASSERT_EQ(uname(&uts), 0);
    // The system keeps it directly in its module directory, not under the
    // kernel release.
    txmtest::WriteFile(std::string("/lib/modules/") + uts.release + "/amifldrv_mod.o", "not this one\n");
    txmtest::WriteFile("/lib/modules/amifldrv_mod.o", "module built for this kernel\n");
    recipe_.bios.systemRomId = 50;
    recipe_.bios.romId = 60;
    Build();

    EXPECT_EQ(UPDTBiosUpdate(), 1);
    char target[PATH_MAX] = "";
    // readlink writes no terminator. The zeroed buffer and the one byte held back keep the target
    // a valid string.
    ASSERT_GT(readlink("amifldrv_mod.o", target, sizeof target - 1), 0);
    // The link keeps its usual target while reading through it gives the system's module, so it is
    // the target's content that was replaced.
    EXPECT_STREQ(target, "amifldrv_mod64.o");
    EXPECT_EQ(UpdateFile("amifldrv_mod.o"), "module built for this kernel\n");
    EXPECT_TRUE(txmtest::SyslogContains(std::string("Kernel Version: ") + uts.release));
}

struct SkipCase {
    const char *name;
    bool networkInstall;
    const char *unique;
    int build;
    bool flashed;
};

void PrintTo(const SkipCase &c, std::ostream *os)
{
    *os << c.name;
}

class BiosNetworkInstall : public BiosUpdate, public testing::WithParamInterface<SkipCase> {};

TEST_P(BiosNetworkInstall, TwoBoardsKeepAnOldBiosOnOldSystems)
{
    const SkipCase &c = GetParam();
    // Set before the step runs, because the rule for the two boards depends on this global.
    gNetworkInstall = c.networkInstall ? 1 : 0;
    txmtest::SystemVersion system;
    system.unique = c.unique;
    system.buildnumber = c.build;
    txmtest::WriteSystemVersion("/", system);
    // The image is newer than the system's BIOS, so a case without a flash can be put down to the
    // board rule and not to the ids.
    recipe_.bios.systemRomId = 50;
    recipe_.bios.romId = 60;
    Build();

    EXPECT_EQ(UPDTBiosUpdate(), c.flashed ? 1 : 0);
    // Both query runs happen even when the upgrade is then skipped.
    Calls calls = {"/s", "bios.ROM /u"};
    if (c.flashed) calls.push_back(kFlash);
    EXPECT_EQ(FlasherCalls(), calls);
    EXPECT_EQ(txmtest::SyslogContains("Skip BIOS upgrade, this version will cause Scoutlet timeout"), !c.flashed);
}

// Build 2378 is still skipped and 2379 is flashed, which fixes the limit between them. The board
// name must match in full: without its final plus sign it is another board. On an installed system
// the rule does not apply.
INSTANTIATE_TEST_SUITE_P(
    Boards, BiosNetworkInstall,
    testing::Values(SkipCase{"FirstBoardBuild2300", true, "tervalon_davivevu_qb5522mz+", 2300, false},
                    SkipCase{"SecondBoardBuild2378", true, "tervalon_davivevu_qb17722mz+", 2378, false},
                    SkipCase{"Build2379", true, "tervalon_davivevu_qb5522mz+", 2379, true},
                    SkipCase{"OtherBoard", true, "tervalon_davivevu_qb5522mz", 2300, true},
                    SkipCase{"InstalledSystem", false, "tervalon_davivevu_qb5522mz+", 2300, true}),
    [](const testing::TestParamInfo<SkipCase> &info) { return std::string(info.param.name); });

struct MissingCase {
    const char *file;
    const char *message;
};

void PrintTo(const MissingCase &c, std::ostream *os)
{
    *os << c.file;
}

class BiosMissingFile : public BiosUpdate, public testing::WithParamInterface<MissingCase> {};

TEST_P(BiosMissingFile, FailsBeforeTheFlasherRuns)
{
    recipe_.bios.systemRomId = 50;
    recipe_.bios.romId = 60;
    // Leaves one file out of an otherwise complete update directory.
    recipe_.omit.insert(GetParam().file);
    Build();

    EXPECT_EQ(UPDTBiosUpdate(), -1);
    // The files are checked before the first query, so not even "/s" is recorded.
    EXPECT_EQ(FlasherCalls(), Calls{});
    EXPECT_TRUE(txmtest::SyslogContains(GetParam().message));
}

INSTANTIATE_TEST_SUITE_P(Files, BiosMissingFile,
                         testing::Values(MissingCase{"amifldrv_mod64.o", "Bios upgrade needed kernel module is not exist"},
                                         MissingCase{"bios.ROM", "Bios upgrade needed file is not exist"},
                                         MissingCase{"afulnx_26_64", "Bios upgrade needed file is not exist"}),
                         [](const testing::TestParamInfo<MissingCase> &info) {
                             // Test names may hold letters, digits and underscores, so "bios.ROM"
                             // becomes "bios_ROM".
                             std::string name = info.param.file;
                             for (char &c : name) {
                                 // isalnum is undefined for negative values, and plain char may be
                                 // signed, hence the cast.
                                 if (!isalnum(static_cast<unsigned char>(c))) c = '_';
                             }
                             return name;
                         });

struct ProductCase {
    // No value means that the file does not exist, which is a different case from an empty file.
    std::optional<std::string> content;
    int result;
};

void PrintTo(const ProductCase &c, std::ostream *os)
{
    *os << (c.content ? "\"" + *c.content + "\"" : "no file");
}

class ProductModel : public testing::TestWithParam<ProductCase> {};

TEST_P(ProductModel, OnlyTheMakersBoardAnswers)
{
    if (GetParam().content) txmtest::WriteFile(kProductName, *GetParam().content);
    EXPECT_EQ(UPDTIsProductModel(), GetParam().result);
    EXPECT_EQ(txmtest::SyslogContains("File not exist: /sys/class/dmi/id/product_name"), !GetParam().content);
}

// Surrounding blanks and line ends are ignored, but the rest must match in full and in case:
// "Verezaz2" and "verezaz" both give 0. A missing file gives 0 too, and is logged.
INSTANTIATE_TEST_SUITE_P(Names, ProductModel,
                         testing::Values(ProductCase{"Verezaz\n", 1}, ProductCase{" Verezaz \r\n", 1},
                                         ProductCase{"Verezaz2\n", 0}, ProductCase{"verezaz\n", 0},
                                         ProductCase{"Verezaz and more than fourteen\n", 0}, ProductCase{"", 0},
                                         ProductCase{std::nullopt, 0}));

class MakersBoard : public BiosUpdate {
protected:
    void SetUp() override
    {
        // The base creates recipe_, so files added before this call would be lost when it is
        // assigned.
        BiosUpdate::SetUp();
        txmtest::WriteFile(kProductName, "Verezaz\n");
        recipe_.files["isflashx64.efi"] = "EFI flasher\n";
        recipe_.files["platform.ini"] = "[platform]\n";
        txmtest::WriteTree("/tmp/boot", {{"zImage", "kernel\n"}});
        txmtest::BuildPartition("/tmp/boot.img", "/tmp/boot", txmtest::BootPartition());
    }

    // The staged directory as the next boot finds it.
    txmtest::Tree Staged()
    {
        // The step has unmounted the partition by now, so it is mounted again, read-only, to look
        // inside.
        EXPECT_EQ(txmtest::RunShell("mount -o ro /dev/tervboot2 /mnt").status, 0);
        txmtest::Tree tree;
        for (const char *name : {"bios.ROM", "isflashx64.efi", "platform.ini"}) {
            const std::string path = std::string("/mnt/BIOS_Update/") + name;
            // A file that was not staged is left out of the tree, so a partial copy can be
            // compared as a whole.
            if (tlibc::ExistsNoFollow(path)) tree[name] = txmtest::ReadFile(path);
        }
        txmtest::RunShell("umount /mnt");
        return tree;
    }
};

TEST_F(MakersBoard, StagesTheImageAndSetsTheCmosFlag)
{
    recipe_.bios.systemRomId = 60;  // never asked: the firmware decides at boot
    Build();

    EXPECT_EQ(UPDTBiosUpdate(), 1);
    EXPECT_EQ(FlasherCalls(), Calls{});
    EXPECT_EQ(Staged(), (txmtest::Tree{{"bios.ROM", txmtest::BiosRom(recipe_.bios.romId)},
                                       {"isflashx64.efi", "EFI flasher\n"},
                                       {"platform.ini", "[platform]\n"}}));
    const std::string port = txmtest::ReadFile("/dev/port");
    // Here /dev/port is a file, so a byte written to a port lands at the offset of that number.
    // The last one written is 0x73, which makes the file 0x74 bytes long.
    ASSERT_EQ(port.size(), 0x74u);
    EXPECT_EQ(port[0x72], '\x60');
    EXPECT_EQ(port[0x73], '\x01');
    // The step must leave the boot partition unmounted and the install flag lowered again.
    EXPECT_EQ(txmtest::MountedFsType("/tmp/bootmnt"), "");
    EXPECT_EQ(txmtest::InstallFlagWrites(), (std::vector<std::string>{"1", "0"}));
}

TEST_F(MakersBoard, AFailedCopyStillSetsTheFlag)
{
    recipe_.omit.insert("platform.ini");
    Build();

    // A file that fails to copy is logged, but the step goes on, sets the flag and still returns
    // 1.
    EXPECT_EQ(UPDTBiosUpdate(), 1);
    EXPECT_EQ(Staged(), (txmtest::Tree{{"bios.ROM", txmtest::BiosRom(recipe_.bios.romId)},
                                       {"isflashx64.efi", "EFI flasher\n"}}));
    EXPECT_TRUE(txmtest::SyslogContains("Failed to move bios flash tool config, Err[1]"));
    EXPECT_EQ(txmtest::ReadFile("/dev/port").substr(0x72), "\x60\x01");
}

// Uses the plain fixture, because the one for this board attaches a boot partition in SetUp.
TEST_F(BiosUpdate, MakersBoardWithoutABootPartitionSetsNoFlag)
{
    txmtest::WriteFile(kProductName, "Verezaz\n");
    Build();

    EXPECT_EQ(UPDTBiosUpdate(), -1);
    EXPECT_TRUE(txmtest::SyslogContains("Failed to mount boot partition"));
    // Without a mounted partition nothing was staged, so the next boot must not be told to look
    // for an image.
    EXPECT_EQ(txmtest::ReadFile("/dev/port"), "");
    EXPECT_EQ(FlasherCalls(), Calls{});
}

}  // namespace
