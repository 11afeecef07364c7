// The system-migration set and its copy onto the system partition, a
// loop-backed image at "/dev/md0" on a model whose system is on RAID.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "tlibc_err.h"
#include "txm_fixture.h"
#include "txm_test.h"
#include "updt_settings.h"
#include "updt_system_archive.h"
#include "updt_system_patch.h"

namespace fs = std::filesystem;

namespace {

using Names = std::vector<std::string>;

// The order matters: the copy goes through the set in this order and stops at the first file it
// cannot take.
const Names kSet = {"zImage",   "rd.gz",        "grub_cksum.terv",         "updater",                 "VERSION",
                    "bios.ROM", "afulnx_26_64", "amifldrv_mod64_2_6_32.o", "amifldrv_mod64_3_2_11.o", "amifldrv_mod64.o"};

TEST(SystemPatchFileGet, FillsTenSlotsOf64Bytes)
{
    char names[1024];
    // The filler shows which bytes were written; a buffer of zeros would hide a write past the
    // last slot.
    memset(names, '#', sizeof names);
    int count = 0;
    ASSERT_EQ(TERVSystemPatchFileGet(names, sizeof names, &count), 0);
    ASSERT_EQ(count, 10);
    Names got;
    // Each name starts at a multiple of 64 and is read up to its terminating zero, so unterminated
    // or shifted slots would show up as wrong names.
    for (int i = 0; i < count; ++i) got.push_back(names + i * 64);
    EXPECT_EQ(got, kSet);
    EXPECT_EQ(names[640], '#');  // nothing past the ten slots
}

TEST(SystemPatchFileGet, RefusesWhatCannotHoldTheSet)
{
    char names[640];
    // An odd start value, so that a refused call that still set the count would be noticed.
    int count = -7;
    EXPECT_EQ(TERVSystemPatchFileGet(nullptr, sizeof names, &count), -1);
    EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_BAD_PARAMETER);
    EXPECT_EQ(TERVSystemPatchFileGet(names, sizeof names, nullptr), -1);
    EXPECT_TRUE(txmtest::SyslogContains("parameter cannot be NULL"));

    names[0] = '#';
    // Ten slots of 64 bytes need 640. With 639 the call must fail before it writes anything: both
    // the first byte and the count keep their old values. The exact size then works.
    EXPECT_EQ(TERVSystemPatchFileGet(names, sizeof names - 1, &count), -1);
    EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_BUFFER_TOO_SMALL);
    EXPECT_EQ(names[0], '#');
    EXPECT_EQ(count, -7);
    EXPECT_EQ(TERVSystemPatchFileGet(names, sizeof names, &count), 0);
    EXPECT_EQ(count, 10);
}

struct CopyCase {
    const char *name;
    const char *missing;  // a file of the set left out of the update
    Names copied;
    const char *log;
};

void PrintTo(const CopyCase &c, std::ostream *os)
{
    *os << c.name;
}

class SystemPatchCopy : public testing::TestWithParam<CopyCase> {
protected:
    void SetUp() override
    {
        txmtest::WriteFile("/etc.defaults/tervinfo.conf", "supportraid=\"yes\"\n");
        txmtest::InstallGetKeyValue();
        // The old patch folder holds one name that is in the set and one that is not. The stage
        // must overwrite the first and drop the second, or Patch would return "stale" as well.
        txmtest::WriteTree("/tmp/sysroot", {{".terv/patch/zImage", "from an earlier update\n"},
                                            {".terv/patch/stale", "from an earlier update\n"}});
        txmtest::BuildPartition("/tmp/sys.img", "/tmp/sysroot", txmtest::SystemPartition());
        snprintf(gUpdateDir, sizeof gUpdateDir, "%s", kUpdateDir);
    }

    // ".terv/patch" of the system partition: name -> content.
    static txmtest::Tree Patch()
    {
        txmtest::Tree tree;
        // Mounted read-only at a place of its own, so that looking at the result cannot change the
        // image.
        EXPECT_EQ(txmtest::RunShell("mount -o ro /dev/md0 /mnt").status, 0);
        for (const auto &entry : fs::directory_iterator("/mnt/.terv/patch"))
            tree[entry.path().filename().string()] = txmtest::ReadFile(entry.path().string());
        // Must be undone each time, because a test may run the stage on the same partition again.
        txmtest::RunShell("umount /mnt");
        return tree;
    }

    static constexpr const char *kUpdateDir = "/volume1/upd@te";
};

TEST_P(SystemPatchCopy, ReplacesThePatchFolderInSetOrderUpToAMissingFile)
{
    const CopyCase &c = GetParam();
    txmtest::UpdateRecipe recipe = txmtest::DefaultUpdate(UPDATER_PATH);
    if (c.missing != nullptr) recipe.omit.insert(c.missing);
    txmtest::BuildUpdateDir(kUpdateDir, recipe);
    txmtest::SyslogClear();

    UPDT_PATCH_VERSION_INFO patch{};
    // The stage reports success even when the set is incomplete; only the log tells whether the
    // migration copy was finished.
    EXPECT_EQ(UPDTCopyStage(&patch, 0), 0);

    EXPECT_EQ(txmtest::MountedFsType("/tmpRoot"), "");
    txmtest::Tree expected;
    // The files are read from the update after the stage, which also shows that they were copied
    // and not moved.
    for (const std::string &name : c.copied) expected[name] = txmtest::ReadFile(std::string(kUpdateDir) + "/" + name);
    EXPECT_EQ(Patch(), expected);
    EXPECT_TRUE(txmtest::SyslogContains(c.log)) << c.log;
}

// The module link the BIOS step makes stands for the system's module; any
// other link counts as a missing file, and nothing behind it is copied.
TEST_F(SystemPatchCopy, TheBiosStepsModuleLinkIsCopiedAsTheSystemsModule)
{
    // This test shares the fixture with the parameterized one but has no parameter, so it must not
    // call GetParam.
    const std::string link = std::string(kUpdateDir) + "/amifldrv_mod64.o";
    // The order of the two passes matters: the first leaves a module on the partition, and the
    // second expects it gone, so a copy that kept old files would fail.
    for (const bool systemModule : {true, false}) {
        SCOPED_TRACE(systemModule ? "link to the system's module" : "link to a secret");
        txmtest::BuildUpdateDir(kUpdateDir, txmtest::DefaultUpdate(UPDATER_PATH));
        txmtest::WriteFile("/lib/modules/amifldrv_mod.o", "module built for this kernel\n");
        txmtest::WriteFile("/etc/rootdir/secret", "secret\n", 0600);
        // symlink fails when the name exists, so the module that came with the update has to be
        // removed first.
        txmtest::RemoveAll(link);
        ASSERT_EQ(symlink(systemModule ? "/lib/modules/amifldrv_mod.o" : "/etc/rootdir/secret", link.c_str()), 0);

        UPDT_PATCH_VERSION_INFO patch{};
        EXPECT_EQ(UPDTCopyStage(&patch, 0), 0);
        txmtest::Tree expected;
        // The module is the last name of the set, so when its link counts as missing the nine
        // files before it have already been copied.
        for (const std::string &name : kSet) {
            if (name != "amifldrv_mod64.o") expected[name] = txmtest::ReadFile(std::string(kUpdateDir) + "/" + name);
        }
        if (systemModule) expected["amifldrv_mod64.o"] = "module built for this kernel\n";
        EXPECT_EQ(Patch(), expected);
    }
}

// In ThirdMissing only the two names before grub_cksum.terv arrive. The updater and the later
// files are present in the update but stay out, because the copy ends at the gap.
INSTANTIATE_TEST_SUITE_P(
    Sets, SystemPatchCopy,
    testing::Values(CopyCase{"Complete", nullptr, kSet,
                             "successfully backup image for System Migration in path (/tmpRoot/.terv/patch)."},
                    CopyCase{"ThirdMissing", "grub_cksum.terv", {"zImage", "rd.gz"},
                             "fail to back up image to /tmpRoot/.terv/patch"}),
    [](const testing::TestParamInfo<CopyCase> &info) { return std::string(info.param.name); });

}  // namespace
