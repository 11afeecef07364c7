// Mounting the disk's system partition with the system's mount tools.
#include <gtest/gtest.h>

#include <sys/mount.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "txm_fixture.h"
#include "txm_test.h"
#include "updt_mount.h"

namespace {

// Exercises UPDTMount() and UPDTUmount() with real mounts, judged by the mount table, a marker
// file and the log. AttachSystemPartition() has to run before a mount that is meant to succeed;
// the failure cases bring a blank image instead. MountCount() counts the table's entries for one
// mount point, which tells a repeated call that changed nothing (1) from a file system stacked on
// another (2).
int MountCount(const std::string &point)
{
    int n = 0;
    std::string mounts = txmtest::ReadFile("/proc/self/mounts");
    // The space on either side makes the whole field match, so "/tmpRoot" does not count
    // "/tmpRoot2". The table writes a space inside a path as \040, so a mount point containing one
    // would not be found.
    for (size_t at = 0; (at = mounts.find(" " + point + " ", at)) != std::string::npos; ++at) ++n;
    return n;
}

void AttachSystemPartition(const std::string &marker)
{
    txmtest::WriteTree("/tmp/system", {{"marker", marker}});
    txmtest::BuildPartition("/tmp/system.img", "/tmp/system", txmtest::SystemPartition());
}

TEST(Mount, MountsOnceAndUnmounts)
{
    AttachSystemPartition("disk system");
    txmtest::SyslogClear();

    ASSERT_EQ(UPDTMount("/dev/md0", UPDT_ROOT_MOUNT), 0);  // the directory is made
    EXPECT_EQ(txmtest::MountedFsType(UPDT_ROOT_MOUNT), "ext4");
    EXPECT_EQ(txmtest::ReadFile("/tmpRoot/marker"), "disk system");
    EXPECT_TRUE(txmtest::SyslogMessages().empty());

    // The second call succeeds without mounting again: the count stays 1 and the log line is the
    // only trace.
    EXPECT_EQ(UPDTMount("/dev/md0", UPDT_ROOT_MOUNT), 0);
    EXPECT_EQ(MountCount(UPDT_ROOT_MOUNT), 1);
    EXPECT_EQ(txmtest::SyslogMessages(), std::vector<std::string>{"already mounted. dev=/dev/md0, path=/tmpRoot"});

    EXPECT_EQ(UPDTUmount(UPDT_ROOT_MOUNT), 0);
    EXPECT_EQ(MountCount(UPDT_ROOT_MOUNT), 0);
    EXPECT_NE(UPDTUmount(UPDT_ROOT_MOUNT), 0);
}

TEST(Mount, AnotherFileSystemThereIsMountedOver)
{
    AttachSystemPartition("disk system");
    txmtest::MakeDirs(UPDT_ROOT_MOUNT);
    // Being a mount point is not enough to count as already mounted: with tmpfs there, the
    // partition still has to go on top, which makes two entries.
    ASSERT_EQ(mount("tmpfs", UPDT_ROOT_MOUNT, "tmpfs", 0, nullptr), 0) << strerror(errno);
    txmtest::SyslogClear();

    ASSERT_EQ(UPDTMount("/dev/md0", UPDT_ROOT_MOUNT), 0);
    EXPECT_EQ(txmtest::MountedFsType(UPDT_ROOT_MOUNT), "ext4");
    EXPECT_EQ(MountCount(UPDT_ROOT_MOUNT), 2);
    EXPECT_TRUE(txmtest::SyslogMessages().empty());
}

TEST(Mount, FailuresGiveTheCommandsStatusAndSayWhy)
{
    struct Case {
        const char *name;
        std::string device, dir;
        std::vector<std::string> messages;
    };
    // One MiB of zeros carries no file system signature, so the device exists but cannot be
    // mounted.
    txmtest::WriteFile("/tmp/blank.img", std::string(1 << 20, '\0'));
    txmtest::AttachBlockDevice("/dev/md0", "/tmp/blank.img");
    // A regular file in the middle of the path makes creating "/tmp/file/root" fail, so this case
    // ends before any mount is tried.
    txmtest::WriteFile("/tmp/file", "not a directory");
    const Case cases[] = {
        {"no file system", "/dev/md0", "/tmpRoot",
         {"mount root partition failed. devPath=/dev/md0, path=/tmpRoot"}},
        {"no device", "/dev/sda1", "/tmpRoot", {"mount root partition failed. devPath=/dev/sda1, path=/tmpRoot"}},
        {"no directory", "/dev/md0", "/tmp/file/root", {"fail to make directory :/tmp/file/root"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        txmtest::SyslogClear();
        EXPECT_NE(UPDTMount(c.device.c_str(), c.dir.c_str()), 0);
        EXPECT_EQ(txmtest::SyslogMessages(), c.messages);
        EXPECT_EQ(MountCount(c.dir), 0);
    }
}

TEST(Mount, PathsReachTheCommandsAsTheyAre)
{
    AttachSystemPartition("disk system");
    // In a shell the quote, the semicolon and both substitutions would take effect and create
    // /tmp/ran. ${IFS} stands in for a space, which keeps the name free of real ones, as
    // MountCount() needs. The slashes inside make it a nested path, so parent directories have to
    // be created too.
    const std::string dir = "/tmp/it's;$(touch${IFS}/tmp/ran)`touch${IFS}/tmp/ran`";

    ASSERT_EQ(UPDTMount("/dev/md0", dir.c_str()), 0);
    EXPECT_EQ(txmtest::ReadFile(dir + "/marker"), "disk system");
    EXPECT_EQ(UPDTUmount(dir.c_str()), 0);
    EXPECT_EQ(MountCount(dir), 0);
    EXPECT_FALSE(tlibc::ExistsNoFollow("/tmp/ran"));
}

}  // namespace
