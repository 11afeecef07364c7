// The progress of mkfs and of a running resize, read from their files.
#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <string>

#include "terv_fs_info.h"
#include "tlibc_err.h"
#include "txm_test.h"

namespace {

// The suffix is the path without its leading /dev/, with each further slash turned into a dot.
// With a size of 5 there is room for four characters and the terminator, which leaves "vg1." and
// still counts as success.
TEST(FSProgress, SuffixOfADevicePath)
{
    struct Case {
        const char *dev;
        int size;
        int ret;
        const char *suffix;
    };
    const Case cases[] = {
        {"/dev/md2", 64, 0, "md2"},
        {"/dev/vg1/volume_1", 64, 0, "vg1.volume_1"},
        {"/dev/mapper/cachedev_0", 64, 0, "mapper.cachedev_0"},
        {"/dev/vg1/volume_1", 5, 0, "vg1."},  // cut to the buffer
        {"/dev/md2", 0, -1, "keep"},
        {"md2", 64, -1, "keep"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.dev);
        // The preset text shows that a refused call, for size 0 or a name outside /dev/, leaves
        // the buffer alone.
        char buf[64] = "keep";
        EXPECT_EQ(TERVFSProgressSuffixGet(c.dev, buf, c.size), c.ret);
        EXPECT_STREQ(buf, c.suffix);
    }
    char buf[8];
    EXPECT_EQ(TERVFSProgressSuffixGet(nullptr, buf, sizeof(buf)), -1);
    EXPECT_EQ(TERVFSProgressSuffixGet("/dev/md2", nullptr, 8), -1);
}

// The file name is built from the device's suffix, so /dev/vg1/volume_1 is looked up as
// vg1.volume_1. The number before the slash is the work done, the one after it the total.
TEST(FSProgress, MkfsStatusReadsDoneAndTotal)
{
    txmtest::WriteFile("/tmp/mkfs.progress.vg1.volume_1", "1234/98765\n");
    uint64_t done = 0, total = 0;
    ASSERT_EQ(TERVFSMkfsStatusGet("/dev/vg1/volume_1", &done, &total), 0);
    EXPECT_EQ(done, 1234u);
    EXPECT_EQ(total, 98765u);
}

TEST(FSProgress, MkfsStatusFailures)
{
    txmtest::WriteFile("/tmp/mkfs.progress.md3", "starting\n");
    txmtest::MakeDirs("/tmp/mkfs.progress.md4");
    struct Case {
        const char *dev;
        int err;
        const char *log;
    };
    const Case cases[] = {
        {"/dev/md2", TLIBC_ERR_FILE_NOT_FOUND, "Failed to open file: /tmp/mkfs.progress.md2 , errno : "},
        {"/dev/md3", TLIBC_ERR_SYSTEM_FAILED, "Failed to sscanf 'starting' from file: /tmp/mkfs.progress.md3"},
        // Not a regular file: as missing.
        {"/dev/md4", TLIBC_ERR_FILE_NOT_FOUND, "Failed to open file: /tmp/mkfs.progress.md4 , errno : "},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.dev);
        txmtest::SyslogClear();
        // Both outputs start at 7 so that the checks below can show a failed read doesn't touch
        // them.
        uint64_t done = 7, total = 7;
        EXPECT_EQ(TERVFSMkfsStatusGet(c.dev, &done, &total), -1);
        EXPECT_EQ(TLIBCErrGet(), c.err);
        EXPECT_TRUE(txmtest::SyslogContains(c.log));
        EXPECT_EQ(done, 7u);
        EXPECT_EQ(total, 7u);
    }
}

}  // namespace

namespace {

// A stand-in ps that lists a resize while /tmp/resizing exists. Each call
// is counted; on the call named in /tmp/ps.write_at it writes the progress
// file, as the tool does once it has started.
class ExpandProgress : public testing::Test {
protected:
    // The counter starts from 0 when its file is missing, so the first call is number 1. The
    // progress file is written before the process list is printed, so a reader that looks for it
    // after ps has answered finds it in that same check.
    void SetUp() override
    {
        txmtest::PlaceTool("/bin/ps",
                           "#!/bin/sh\n"
                           "n=$(( $(cat /tmp/ps.calls 2>/dev/null || echo 0) + 1 ))\n"
                           "echo $n > /tmp/ps.calls\n"
                           "[ \"$n\" = \"$(cat /tmp/ps.write_at 2>/dev/null)\" ] && "
                           "echo 60 > /tmp/resize2fs.progress.md2\n"
                           "echo '    1 ?        Ss     0:00 /sbin/init'\n"
                           "[ -e /tmp/resizing ] && echo ' 1200 ?        R      0:03 resize2fs -p /dev/md2'\n"
                           "exit 0\n");
    }
    // One run of ps stands for one check, so this tells how often the library looked for the
    // resize.
    static int Calls() { return std::stoi(txmtest::ReadFile("/tmp/ps.calls")); }
};

// With the resize listed and its file readable, the first check is enough and no pause is needed.
TEST_F(ExpandProgress, PercentOfTheRunningResize)
{
    txmtest::WriteFile("/tmp/resizing", "");
    txmtest::WriteFile("/tmp/resize2fs.progress.md2", "42.5\n");
    float percent = -1;
    EXPECT_EQ(TERVFSExpandProgressGet("/dev/md2", &percent), 0);
    EXPECT_FLOAT_EQ(percent, 42.5f);
    EXPECT_EQ(Calls(), 1);
}

// The progress file is there but no resize is listed, so its 42.5 must not be believed. The output
// is set to 0 even though the call fails.
TEST_F(ExpandProgress, GivesUpAfterFiveChecksWithoutAResize)
{
    txmtest::WriteFile("/tmp/resize2fs.progress.md2", "42.5\n");  // left from an earlier run
    float percent = -1;
    time_t start = time(nullptr);
    EXPECT_EQ(TERVFSExpandProgressGet("/dev/md2", &percent), -1);
    time_t took = time(nullptr) - start;
    EXPECT_EQ(percent, 0.0f);
    EXPECT_EQ(Calls(), 5);
    // The lower bound is one second under the four pauses, which leaves room for a clock that
    // counts whole seconds.
    EXPECT_GE(took, 3);  // four one-second pauses
    EXPECT_LE(took, 60);  // a loaded machine stretches the pauses, the count above bounds the loop
}

// The resize runs and its file can be read, yet -3 is no valid percentage, so each check fails
// until the limit of five is reached. The caller gets 0; the value read appears in the log alone.
TEST_F(ExpandProgress, NegativePercentCountsAsAFailedCheck)
{
    txmtest::WriteFile("/tmp/resizing", "");
    txmtest::WriteFile("/tmp/resize2fs.progress.md2", "-3\n");
    txmtest::SyslogClear();
    float percent = -1;
    EXPECT_EQ(TERVFSExpandProgressGet("/dev/md2", &percent), -1);
    EXPECT_EQ(percent, 0.0f);
    EXPECT_EQ(Calls(), 5);
    EXPECT_TRUE(txmtest::SyslogContains(
        "percent is illegal after fget and atof, progress file /tmp/resize2fs.progress.md2, percent=-3.000000"));
}

TEST_F(ExpandProgress, WaitsForTheFileWhileTheResizeRuns)
{
    // Five checks find no file; the count starts again each time.
    txmtest::WriteFile("/tmp/resizing", "");
    // The file appears during the sixth call, one past the limit that ends the search when no
    // resize is listed. Getting 60 after six calls shows that a listed resize keeps the wait going
    // while its file is missing.
    txmtest::WriteFile("/tmp/ps.write_at", "6");
    float percent = -1;
    EXPECT_EQ(TERVFSExpandProgressGet("/dev/md2", &percent), 0);
    EXPECT_FLOAT_EQ(percent, 60.0f);
    EXPECT_EQ(Calls(), 6);
}

}  // namespace
