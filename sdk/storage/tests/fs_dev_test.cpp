// File systems on devices by their super blocks, and the device a volume path is mounted from.
#include <gtest/gtest.h>

#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "mounted_volumes.h"
#include "terv_fs_info.h"
#include "tlibc_err.h"
#include "txm_test.h"

namespace {

// A 2 KiB image whose bytes at 1024 are the given ones.
void WriteSuperBlock(const std::string &path, const std::string &at1024)
{
    // The image stays 2048 bytes long because replace swaps equal counts of bytes; this holds as
    // long as the given text is no longer than the 1024 bytes that follow the offset.
    std::string image(2048, '\0');
    image.replace(1024, at1024.size(), at1024);
    txmtest::WriteFile(path, image);
}

// Each image goes through both type queries. HFS+ and HFSX show how they differ: the general one
// names type 6, while the ext one answers -1 and the code left behind is "not supported".
TEST(FSDevType, TellsTheFileSystemBySuperBlock)
{
    txmtest::MakeExt2Image("/tmp/ext2.img", 1024);
    txmtest::MakeExt4Image("/tmp/ext4.img", 1024);
    WriteSuperBlock("/tmp/hfsplus.img", "H+");
    WriteSuperBlock("/tmp/hfsx.img", "HX");
    WriteSuperBlock("/tmp/zero.img", "");
    // This file reaches 76 bytes past offset 1024, so it opens but is cut off inside the block.
    // The table expects a failed read for it, not an unsupported type.
    txmtest::WriteFile("/tmp/short.img", std::string(1100, '\0'));

    struct Case {
        const char *path;
        int type, extType, err;
    };
    const Case cases[] = {
        {"/tmp/ext2.img", 2, 2, 0},
        {"/tmp/ext4.img", 3, 3, 0},
        {"/tmp/hfsplus.img", 6, -1, TLIBC_ERR_NOT_SUPPORTED},
        {"/tmp/hfsx.img", 6, -1, TLIBC_ERR_NOT_SUPPORTED},
        {"/tmp/zero.img", -1, -1, TLIBC_ERR_NOT_SUPPORTED},
        {"/tmp/short.img", -1, -1, TLIBC_ERR_READ_FAILED},
        {"/tmp/missing.img", -1, -1, TLIBC_ERR_OPEN_FAILED},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path);
        TLIBCErrSetCode(0);
        EXPECT_EQ(TERVFSDevTypeGet(c.path), c.type);
        EXPECT_EQ(TERVFSDevExtTypeGet(c.path), c.extType);
        // The code is read once, after both queries, so 0 for the ext images means no error is
        // left when the two have run.
        EXPECT_EQ(TLIBCErrGet(), c.err);
    }
    EXPECT_EQ(TERVFSDevTypeGet(nullptr), -1);
    // The log is matched on its exact text, the expanded null constant included, so rewording the
    // check in the library breaks this line.
    EXPECT_TRUE(txmtest::SyslogContains("Invaild Argument (((void *)0) != szDevPath)"));
}

TEST(FSRs2FsMagic, VolumeMagicInSector128)
{
    // Sector 128 of 512 bytes starts at 65536, and the nine magic characters sit 52 bytes into it,
    // at 65588. The 131072-byte image is large enough to hold that sector whole.
    std::string image(128 * 1024, '\0');
    image.replace(65536 + 52, 9, "TeRvRs2Fs");
    txmtest::WriteFile("/tmp/rs2.img", image);
    txmtest::AttachBlockDevice("/dev/sdq5", "/tmp/rs2.img");
    txmtest::MakeExt4Image("/tmp/ext4.img", 1024);
    txmtest::AttachBlockDevice("/dev/sdr5", "/tmp/ext4.img");
    // Just the last of the nine characters differs, so a comparison that stopped early would
    // accept this one.
    image.replace(65536 + 52, 9, "TeRvRs2F_");
    txmtest::WriteFile("/dev/sds5", image);

    EXPECT_EQ(TERVFSRs2FsMagicCheck("/dev/sdq5"), 1);
    // A bare device name gives the same answer as its full path.
    EXPECT_EQ(TERVFSRs2FsMagicCheck("sdq5"), 1);
    EXPECT_EQ(TERVFSRs2FsMagicCheck("/dev/sdr5"), 0);
    EXPECT_EQ(TERVFSRs2FsMagicCheck("/dev/sds5"), 0);
    // A missing device and a null name give 0, like a device without the magic; the caller can't
    // tell these cases apart by the result.
    EXPECT_EQ(TERVFSRs2FsMagicCheck("/dev/sdx5"), 0);
    EXPECT_EQ(TERVFSRs2FsMagicCheck(nullptr), 0);
}

using VolPathToDev = MountedVolumes;

TEST_F(VolPathToDev, FindsTheDeviceOfTheVolumeThatHoldsThePath)
{
    // The name /volume10 begins with the text /volume1, so a search by plain prefix would give
    // /volume1's device for paths in here.
    txmtest::MakeDirs("/volume10");
    ASSERT_EQ(mount("other-tmpfs", "/volume10", "tmpfs", 0, nullptr), 0) << strerror(errno);
    txmtest::MakeDirs("/volume10/share");
    ASSERT_EQ(symlink("/volume2/dir", "/volume1/share/link"), 0);

    struct Case {
        const char *path;
        const char *dev;  // null: not found
    };
    const Case cases[] = {
        {"/volume1", "txm-volume1"},
        {"/volume1/share/file", "txm-volume1"},
        {"/volume10/share", "other-tmpfs"},  // not /volume1's
        {"/volume2/dir/file", kVolume2Dev},
        {"/volume1/share/link", kVolume2Dev},  // links resolved first
        {"/dev/sdb5", "/dev/sdb5"},
        {"/tmp", nullptr},
        {"/volume1/missing", nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path);
        // The buffer is filled afresh for each path, which lets the check below show that a failed
        // lookup leaves the caller's text as it was.
        char dev[64] = "untouched";
        ASSERT_EQ(TERVFSVolPathToDevPath(c.path, dev, sizeof(dev)), c.dev ? 0 : -1);
        EXPECT_STREQ(dev, c.dev ? c.dev : "untouched");
    }
}

TEST_F(VolPathToDev, RefusesBadArgumentsAndShortBuffers)
{
    // Ten bytes are chosen to sit on the edge: "/dev/sda1" is 9 characters and fits with its
    // terminator, while "/dev/sda10" needs 11 bytes and is refused, not cut.
    char dev[10] = "";
    TLIBCErrSetCode(0);
    EXPECT_EQ(TERVFSVolPathToDevPath("/volume2/dir", dev, sizeof(dev)), -1);  // "/dev/tervtest2" is longer
    EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_BUFFER_TOO_SMALL);
    EXPECT_EQ(TERVFSVolPathToDevPath("/dev/sda10", dev, sizeof(dev)), -1);
    EXPECT_EQ(TERVFSVolPathToDevPath("/dev/sda1", dev, sizeof(dev)), 0);
    EXPECT_STREQ(dev, "/dev/sda1");

    // The short-buffer code from above is cleared first, so the bad-parameter code has to come
    // from the three calls that follow.
    TLIBCErrSetCode(0);
    EXPECT_EQ(TERVFSVolPathToDevPath(nullptr, dev, sizeof(dev)), -1);
    EXPECT_EQ(TERVFSVolPathToDevPath("/volume1", nullptr, 10), -1);
    EXPECT_EQ(TERVFSVolPathToDevPath("/volume1", dev, 0), -1);
    EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_BAD_PARAMETER);
}

TEST_F(VolPathToDev, ExtTypeOfAVolumePath)
{
    // The path leads to its volume's device, and the super block there gives the type: 3, as for
    // the ext4 image in the first test.
    EXPECT_EQ(TERVFSExtTypeGet("/volume2/dir"), 3);
    EXPECT_EQ(TERVFSExtTypeGet("/volume1/share"), -1);  // tmpfs has no device to read
    EXPECT_EQ(TERVFSExtTypeGet("/tmp"), -1);
    EXPECT_EQ(TERVFSExtTypeGet(nullptr), -1);
    EXPECT_TRUE(txmtest::SyslogContains("Invaild Argument (((void *)0) != szFSPath)"));
}

}  // namespace
