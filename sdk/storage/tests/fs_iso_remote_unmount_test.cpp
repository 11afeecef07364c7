// Unmounting disc images and remote mounts at or below a path.
#include <gtest/gtest.h>

#include <string>

#include "mounted_volumes.h"
#include "terv_fs_info.h"
#include "tlibc_err.h"
#include "txm_test.h"

namespace {

// Each kind has its own bit, so they combine with a bitwise or. The mask 0x1F used below covers
// just the bits under 32 and so selects none of them.
constexpr int kCifs = 32, kIso = 128, kUdf = 256;

class IsoRemoteUnmount : public testing::Test {
protected:
    // The table is plain text and the tool merely logs, so a removal takes no row away and each
    // case starts from the same rows. Two images share /volume1/share/iso, and /volume1/shares/iso
    // is there to catch a match by bare prefix.
    void SetUp() override
    {
        ReplaceMountTable(
            "txm-volume1 /volume1 tmpfs rw 0 0\n"
            "//server/docs /volume1/share/remote cifs rw 0 0\n"
            "/dev/loop0 /volume1/share/remote/disc iso9660 ro 0 0\n"
            "/dev/loop1 /volume1/share/iso udf ro 0 0\n"
            "/dev/loop2 /volume1/shares/iso iso9660 ro 0 0\n"
            "/dev/loop3 /volume1/share/iso iso9660 ro 0 0\n");
        // Records each mount point it is asked to remove; fails for the
        // one named in /tmp/tervmount.fail.
        txmtest::PlaceTool("/usr/terv/bin/tervmount",
                           "#!/bin/sh\n"
                           "[ \"$1\" = --remove ] || exit 2\n"
                           "echo \"$2\" >> /tmp/tervmount.log\n"
                           "[ \"$2\" = \"$(cat /tmp/tervmount.fail 2>/dev/null)\" ] && exit 1\n"
                           "exit 0\n");
    }

    static std::string Removed() { return txmtest::ReadFileOr("/tmp/tervmount.log", ""); }
};

// A recursive call walks the matching rows from the last to the first: loop3, loop1, the disc,
// then the remote share that holds the disc. Without recursion the path itself must be a mount
// point, and finding nothing to remove still gives 0.
TEST_F(IsoRemoteUnmount, RemovesTheSelectedMounts)
{
    struct Case {
        const char *path;
        int mask, recursive;
        const char *removed;
    };
    const Case cases[] = {
        // Inner mounts go first.
        {"/volume1/share/", kCifs | kIso | kUdf, 1,
         "/volume1/share/iso\n/volume1/share/iso\n/volume1/share/remote/disc\n/volume1/share/remote\n"},
        {"/volume1/share", kIso, 1, "/volume1/share/iso\n/volume1/share/remote/disc\n"},
        {"/volume1/share/iso/", kIso | kUdf, 0, "/volume1/share/iso\n"},  // the first equal one only
        {"/volume1/share", kCifs, 0, ""},
        {"/volume1/share", 0x1F, 1, ""},  // none of cifs, iso9660, udf
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path);
        // The tool appends to its log, so lines from the previous case would otherwise be counted
        // in this one.
        txmtest::RemoveAll("/tmp/tervmount.log");
        EXPECT_EQ(TERVFSIsoRemoteUnmount(c.path, c.mask, c.recursive), 0);
        EXPECT_EQ(Removed(), c.removed);
    }
}

TEST_F(IsoRemoteUnmount, StopsAtTheFirstFailure)
{
    // The tool logs a mount point before it fails, so the disc shows up in the log. The share
    // around it must not, because the walk ends there with -1.
    txmtest::WriteFile("/tmp/tervmount.fail", "/volume1/share/remote/disc");
    txmtest::SyslogClear();
    EXPECT_EQ(TERVFSIsoRemoteUnmount("/volume1/share", kCifs | kIso, 1), -1);
    EXPECT_EQ(Removed(), "/volume1/share/iso\n/volume1/share/remote/disc\n");
    EXPECT_TRUE(txmtest::SyslogContains("Fail to umount /volume1/share/remote/disc[0x2C00 fs_iso_remote_unmount.cpp:"));
}

TEST_F(IsoRemoteUnmount, BadArguments)
{
    TLIBCErrSetCode(0);
    EXPECT_EQ(TERVFSIsoRemoteUnmount(nullptr, kIso, 1), -1);
    EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_BAD_PARAMETER);
    // This path is 4095 characters long and is turned down for its length, with a different code
    // from the null path.
    EXPECT_EQ(TERVFSIsoRemoteUnmount(("/" + std::string(4094, 'a')).c_str(), kIso, 1), -1);
    EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_OUT_OF_MEMORY);
    // Neither refusal may have run the tool.
    EXPECT_EQ(Removed(), "");
}

}  // namespace
