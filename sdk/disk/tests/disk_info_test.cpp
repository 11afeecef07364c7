// Block device sizes, a disk's model name, and raw sector reads.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <string>

#include "terv_disk_info.h"
#include "tlibc_err.h"
#include "txm_test.h"

namespace {

TEST(DiskSize, LoopDiskAndAbsentDisk)
{
    txmtest::AttachDisk("/dev/sdq", 64);
    uint64_t sectors = 0;
    EXPECT_EQ(TERVDiskSizeGet("/dev/sdq", &sectors), 1);
    // Sizes are in 512-byte sectors: 64 MiB × 2048 sectors per MiB = 131072.
    EXPECT_EQ(sectors, 131072u);
    uint64_t mib = 1;
    // This call takes the bare name, answers in MiB and returns 0 on success, whereas
    // TERVDiskSizeGet takes the path, answers in sectors and returns 1.
    EXPECT_EQ(TERVDiskUSBGetInfo("sdq", &mib), 0);
    EXPECT_EQ(mib, 64u);
    EXPECT_EQ(TERVDiskIsExist("/dev/sdq"), 1);

    txmtest::PlaceAbsentDisk("/dev/sdz");
    txmtest::SyslogClear();
    // A marker value: for an absent disk TERVDiskSizeGet returns 0 and leaves the output alone,
    // while TERVDiskUSBGetInfo below fails and sets its output to 0.
    sectors = 7;
    EXPECT_EQ(TERVDiskSizeGet("/dev/sdz", &sectors), 0);
    EXPECT_EQ(sectors, 7u);
    EXPECT_EQ(TERVDiskIsExist("/dev/sdz"), 0);
    // The error code outlives a call, so it is cleared to make sure that the I/O error seen next
    // was set by TERVDiskUSBGetInfo.
    TLIBCErrSetCode(0);
    mib = 1;
    EXPECT_EQ(TERVDiskUSBGetInfo("sdz", &mib), -1);
    EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_IO);
    EXPECT_EQ(mib, 0u);
    // An absent disk is an expected state and is not reported as an open failure.
    EXPECT_FALSE(txmtest::SyslogContains("Failed to open"));
}

TEST(DiskSize, NodesThatDoNotAnswer)
{
    txmtest::WriteFile("/dev/sdy", std::string(4096, '\0'));  // opens, but has no block size
    struct Case {
        const char *path;
        const char *line;
        int err;
    };
    // A missing node and a node that refuses the size ioctl give different error codes, though
    // both make TERVDiskSizeGet return -1.
    const Case cases[] = {
        {"/dev/sdx", "Failed to open /dev/sdx, errno=No such file or directory", TLIBC_ERR_OPEN_FAILED},
        {"/dev/sdy", "Failed to ioctl /dev/sdy, errno=Inappropriate ioctl for device", TLIBC_ERR_IO},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path);
        txmtest::SyslogClear();
        uint64_t sectors = 0;
        EXPECT_EQ(TERVDiskSizeGet(c.path, &sectors), -1);
        EXPECT_EQ(TLIBCErrGet(), c.err);
        // A node that fails counts as not existing, 0, the same answer as for an absent disk. Only
        // the null path below gives -1.
        EXPECT_EQ(TERVDiskIsExist(c.path), 0);
        // The line appears twice because TERVDiskSizeGet and TERVDiskIsExist each log the failure
        // once; both must run before this check.
        EXPECT_EQ(txmtest::SyslogMessages(), (std::vector<std::string>{c.line, c.line}));
        uint64_t mib = 1;
        // Adding 5 skips "/dev/" and leaves the bare name this call expects. Its error is the I/O
        // code even for /dev/sdx, where the size call itself reported a failed open.
        EXPECT_EQ(TERVDiskUSBGetInfo(c.path + 5, &mib), -1);
        EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_IO);
    }
    uint64_t sectors = 0;
    EXPECT_EQ(TERVDiskSizeGet(nullptr, &sectors), -1);
    EXPECT_EQ(TERVDiskSizeGet("/dev/sdy", nullptr), -1);
    EXPECT_TRUE(txmtest::SyslogContains(" bad paramters"));
    EXPECT_EQ(TERVDiskIsExist(nullptr), -1);
    EXPECT_EQ(TERVDiskUSBGetInfo(nullptr, &sectors), -1);
    EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_BAD_PARAMETER);
}

TEST(DiskModel, FirstLineOfTheDisksModelFile)
{
    txmtest::AttachDisk("/dev/sdq", 1);
    // The device node must open before the model file is looked at. These two plain files satisfy
    // that, so sdr goes on to fail on its missing model file and sds on its empty one.
    txmtest::WriteFile("/dev/sdr", "");
    txmtest::WriteFile("/dev/sds", "");
    txmtest::WriteFile("/sys/block/sdq/device/model", "TX HARDDISK     \nsecond line\n");
    txmtest::WriteFile("/sys/block/sds/device/model", "");
    char model[64] = "";
    EXPECT_EQ(TERVDiskLnxDiskGetModel("/dev/sdq", model, sizeof(model)), 0);
    // Reading stops at the first newline, but the blanks that pad the model are kept.
    EXPECT_STREQ(model, "TX HARDDISK     ");

    struct Case {
        const char *path;
        const char *line;
    };
    const Case cases[] = {
        {"/dev/sdx", "Failed to open /dev/sdx. 2 (No such file or directory)"},
        {"/dev/sdr", "Failed to open /sys/block/sdr/device/model"},
        {"/dev/sds", "Failed get disk model"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path);
        txmtest::SyslogClear();
        EXPECT_EQ(TERVDiskLnxDiskGetModel(c.path, model, sizeof(model)), -1);
        // One message per failure, and each names the step that failed, so a later step is not
        // tried after an earlier one fails.
        EXPECT_EQ(txmtest::SyslogMessages(), std::vector<std::string>{c.line});
    }
    EXPECT_EQ(TERVDiskLnxDiskGetModel("/dev/sdq", model, 0), -1);
    EXPECT_TRUE(txmtest::SyslogContains(" Bad parameters."));
}

class SectorRead : public testing::Test {
protected:
    static std::string Sector(char fill) { return std::string(512, fill); }
    static std::string Read(const char *dev, uint64_t sector)
    {
        // The filler differs from all sector contents used here, so a call that reports success
        // without filling the buffer is caught by the comparison.
        std::string buf(512, '?');
        EXPECT_EQ(TERVReadOneSectorFromDev(dev, sector, buf.data()), 0);
        return buf;
    }
};

TEST_F(SectorRead, DeviceThatCannotSeekGivesSectorZeroOnly)
{
    // A FIFO can be read but not positioned. Reading sector 0 from it works only if no seek is
    // made for that sector.
    ASSERT_EQ(mkfifo("/dev/sdq", 0600), 0);
    // Held open for writing, so the read's open does not wait for a writer.
    int writer = open("/dev/sdq", O_RDWR);
    ASSERT_GE(writer, 0);
    // 512 bytes fit in a pipe's buffer, so this write finishes before anything reads.
    ASSERT_EQ(write(writer, Sector('A').data(), 512), 512);
    EXPECT_EQ(Read("/dev/sdq", 0), Sector('A'));

    txmtest::SyslogClear();
    char buf[512];
    // The read above has drained the pipe while a writer is still open. The call must stop at the
    // failed seek, since going on to read would wait for data that does not come.
    EXPECT_EQ(TERVReadOneSectorFromDev("sdq", 1, buf), -1);
    auto messages = txmtest::SyslogMessages();
    ASSERT_EQ(messages.size(), 1u);
    // 29 is ESPIPE, the error for seeking on a pipe. The bare name "sdq" has been given its /dev/
    // prefix by the time it is logged.
    EXPECT_EQ(messages[0], "failed to seek device [/dev/sdq] (errno = 29)");
    // The function name is not in the message compared above, yet it is found here: SyslogContains
    // searches more of a log entry than SyslogMessages returns.
    EXPECT_TRUE(txmtest::SyslogContains("TERVReadOneSectorFromDev("));
    close(writer);
}

TEST_F(SectorRead, SectorBeyondThirtyTwoBitOffsetsIsReadWhereItIs)
{
    const uint64_t far = 8388608;  // byte offset 2^32
    txmtest::WriteFile("/dev/sdq", Sector('0'));
    // The file is extended to 2^32 + 512 bytes, which makes sector 8388608 its last. The gap reads
    // as zero bytes.
    ASSERT_EQ(truncate("/dev/sdq", static_cast<off_t>((far + 1) * 512)), 0);
    int fd = open("/dev/sdq", O_WRONLY);
    ASSERT_GE(fd, 0);
    // The markers tell wrong offsets apart. Cut to 32 bits, 8388608 × 512 becomes 0 and the read
    // would return the '0' sector instead of 'F'.
    ASSERT_EQ(pwrite(fd, Sector('F').data(), 512, static_cast<off_t>(far * 512)), 512);
    ASSERT_EQ(pwrite(fd, Sector('2').data(), 512, 2 * 512), 512);
    close(fd);

    EXPECT_EQ(Read("sdq", far), Sector('F'));
    EXPECT_EQ(Read("/dev/sdq", 2), Sector('2'));
    EXPECT_EQ(Read("/dev/sdq", 0), Sector('0'));
}

TEST_F(SectorRead, Failures)
{
    // Sector 1 covers bytes 512 to 1023, of which the file has 88. The read comes up short without
    // a system error, hence errno 0 in the message but a failed call.
    txmtest::WriteFile("/dev/sdr", std::string(600, 'x'));
    struct Case {
        const char *dev;
        uint64_t sector;
        int err;
        const char *line;  // null: nothing logged
    };
    const Case cases[] = {
        {"sdx", 0, TLIBC_ERR_OPEN_FAILED, "failed to open device [/dev/sdx] (errno = 2)"},
        {"/dev/sdr", 1, TLIBC_ERR_IO, "failed to read device [/dev/sdr] (errno = 0)"},
        {nullptr, 0, TLIBC_ERR_BAD_PARAMETER, nullptr},
    };
    for (const auto &c : cases) {
        // The trace text cannot be built from a null pointer, so the null case gets a word of its
        // own.
        SCOPED_TRACE(c.dev ? c.dev : "null");
        txmtest::SyslogClear();
        char buf[512];
        EXPECT_EQ(TERVReadOneSectorFromDev(c.dev, c.sector, buf), -1);
        EXPECT_EQ(TLIBCErrGet(), c.err);
        EXPECT_EQ(txmtest::SyslogMessages(), c.line ? std::vector<std::string>{c.line} : std::vector<std::string>{});
    }
    // Sector 0 of this file is complete, so the missing buffer is the one reason to refuse.
    EXPECT_EQ(TERVReadOneSectorFromDev("/dev/sdr", 0, nullptr), -1);
    // A name that does not fit is refused, not cut to another device's.
    EXPECT_EQ(TERVReadOneSectorFromDev(std::string(130, 'a').c_str(), 0, std::string(512, ' ').data()), -1);
    EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_BAD_PARAMETER);
}

}  // namespace
