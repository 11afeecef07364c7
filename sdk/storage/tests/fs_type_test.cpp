// The file-system name table, and the file system and free space of a path.
#include <gtest/gtest.h>

#include <sys/vfs.h>
#include <unistd.h>

#include <string>

#include "mounted_volumes.h"
#include "terv_fs_info.h"
#include "tlibc_err.h"
#include "txm_test.h"

namespace {

TEST(FSNames, IdsAndBitsOfTheNameTable)
{
    // The position in this array is the expected id, so the order is part of the test: "ext4" at
    // index 3 must give id 3 and bit 1 << 3 = 8.
    const char *names[] = {"reiserfs", "vfat", "ext3", "ext4", "ntfs", "cifs", "hfsplus", "iso9660", "udf"};
    for (int id = 0; id < 9; ++id) {
        EXPECT_EQ(TERVFSIdGetByName(names[id]), id) << names[id];
        EXPECT_EQ(TERVFSTypeBitGet(names[id]), 1 << id) << names[id];
    }
    // Near misses: the match is exact in case and length, so "EXT4" and "ext4 " with its trailing
    // blank are refused. An unknown name gives id -1 but bit 0, so its bit adds nothing to a mask.
    for (const char *other : {"EXT4", "ext2", "xfs", "", "ext4 "}) {
        txmtest::SyslogClear();
        EXPECT_EQ(TERVFSIdGetByName(other), -1) << other;
        EXPECT_TRUE(txmtest::SyslogContains(std::string(" ") + other + " is not valid file system name."));
        EXPECT_EQ(TERVFSTypeBitGet(other), 0) << other;
    }
    EXPECT_EQ(TERVFSTypeBitGet(nullptr), 0);
    EXPECT_EQ(TERVFSIdGetByName(nullptr), -1);
}

TEST(FSNames, MaskCheck)
{
    struct Case {
        int id, mask, want;
    };
    // A result of 1 means the id's bit is in the mask and 0 that it is not: 0x1F7 is 0x1FF without
    // 8, so id 3 gives 0. Ids 7 and 8 give -1 even when their own bit is set, yet a mask of 0
    // gives 0 for id 7.
    const Case cases[] = {
        {0, 1, 1},   {0, 2, 0},      {3, 8, 1},  {3, 0x1F7, 0}, {6, 64, 1},
        {2, 0, 0},   {7, 0, 0},      {7, 128, -1}, {8, 0x1FF, -1}, {-1, 0x1FF, -1},
    };
    for (const auto &c : cases) EXPECT_EQ(TERVFSTypeMaskCheck(c.id, c.mask), c.want) << c.id << " " << c.mask;
}

using FSType = MountedVolumes;

TEST_F(FSType, IdOfAPathByItsMagic)
{
    // ext4 shares its magic with ext2 and ext3: a path can only tell 2.
    EXPECT_EQ(TERVGetFSType("/volume2/dir/file", 0), 2);
    EXPECT_EQ(TERVGetFSType("/volume1/share", 0), 2);  // tmpfs
    EXPECT_EQ(TERVGetFSType("/proc", 0), -1);
    EXPECT_EQ(TERVGetFSType("/volume1/missing", 0), -1);
    EXPECT_EQ(TERVGetFSType(nullptr, 0), -1);
}

TEST_F(FSType, WorkingDirectoryStandsInForAMissingPath)
{
    // The second argument 1 allows the fallback, which asks about the directory set here.
    ASSERT_EQ(chdir("/volume2/dir"), 0);
    EXPECT_EQ(TERVGetFSType("/volume1/missing", 1), 2);
    EXPECT_EQ(TERVGetFSType(nullptr, 1), 2);
    ASSERT_EQ(chdir("/proc"), 0);
    // The fallback is judged by its magic too, so a working directory in /proc still gives -1.
    EXPECT_EQ(TERVGetFSType(nullptr, 1), -1);
    // Only a missing path falls back.
    EXPECT_EQ(TERVGetFSType("/volume1/share/file/x", 1), -1);
}

TEST_F(FSType, AvailSizeIsStatfsAvailableBlocks)
{
    for (const char *path : {"/volume1", "/volume2/dir", "/volume1/share/file"}) {
        struct statfs sfs;
        ASSERT_EQ(statfs(path, &sfs), 0);
        // The block size is widened before the multiplication, so the product is formed in 64
        // bits.
        EXPECT_EQ(TERVFSAvailSizeGet(path), static_cast<uint64_t>(sfs.f_bsize) * sfs.f_bavail) << path;
    }
    // Failure also returns 0, so a real volume has to show a size above it.
    EXPECT_GT(TERVFSAvailSizeGet("/volume2"), 0u);

    txmtest::SyslogClear();
    EXPECT_EQ(TERVFSAvailSizeGet(nullptr), 0u);
    EXPECT_TRUE(txmtest::SyslogContains("TERVFSAvailSizeGet("));
    EXPECT_TRUE(txmtest::SyslogContains(")bad parameter"));
    EXPECT_EQ(TERVFSAvailSizeGet("/volume1/missing"), 0u);
}

}  // namespace
