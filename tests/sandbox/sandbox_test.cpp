// What every test can rely on inside the sandbox root.
#include <gtest/gtest.h>

#include <cerrno>
#include <ctime>
#include <string>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <syslog.h>
#include <unistd.h>

#include "txm_test.h"

namespace {

using txmtest::ReadFile;

using txmtest::RunShell;

TEST(Sandbox, SystemLogIsCaptured)
{
    // Both the exact count of two and the indexes below depend on starting from an empty capture.
    txmtest::SyslogClear();
    openlog("sandbox_test", LOG_PID, LOG_USER);
    syslog(LOG_ERR, "%s:%d probe from syslog(3)", "sandbox_test.cpp", 1);
    closelog();
    ASSERT_EQ(RunShell("logger -t probe-tag 'probe from logger'").status, 0);

    auto entries = txmtest::SyslogEntries();
    ASSERT_EQ(entries.size(), 2u);
    // A syslog priority packs facility and severity into one number: LOG_USER (8) | LOG_ERR (3)
    // gives 11.
    EXPECT_EQ(entries[0].priority, LOG_USER | LOG_ERR);
    EXPECT_EQ(entries[0].tag, "sandbox_test");
    EXPECT_EQ(entries[0].message, "sandbox_test.cpp:1 probe from syslog(3)");
    EXPECT_EQ(entries[1].tag, "probe-tag");
    EXPECT_EQ(entries[1].message, "probe from logger");
}

TEST(Sandbox, PortAndMemAreEmptyRegularFiles)
{
    for (const char *path : {"/dev/port", "/dev/mem"}) {
        // lstat does not follow links, so a symlink to an empty regular file would fail here too.
        struct stat st;
        ASSERT_EQ(lstat(path, &st), 0) << path;
        EXPECT_TRUE(S_ISREG(st.st_mode)) << path;
        EXPECT_EQ(st.st_size, 0) << path;
    }
}

TEST(Sandbox, ClockCannotBeSet)
{
    timeval now;
    gettimeofday(&now, nullptr);
    // Cleared so that the EPERM checked below can only come from settimeofday, not from an earlier
    // call.
    errno = 0;
    EXPECT_EQ(settimeofday(&now, nullptr), -1);
    EXPECT_EQ(errno, EPERM);
    auto r = RunShell("date -s '2001-01-01 00:00:00'");
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.err.find("Operation not permitted"), std::string::npos) << r.err;
}

TEST(Sandbox, InstalledSystemByDefault)
{
    EXPECT_TRUE(tlibc::ExistsNoFollow("/initrd"));
}

TEST(Sandbox, FixedSystemPathsAreWritable)
{
    for (const char *path : {"/etc/tervinfo.conf", "/etc.defaults/VERSION", "/tmp/lock/lock_tervinfo",
                             "/volume1/probe", "/var/log/tervupdate.log", "/usr/terv/bin/probe",
                             "/usr/bin/cksum", "/bin/get_key_value"}) {
        EXPECT_NO_THROW(txmtest::WriteFile(path, "x")) << path;
    }
    // Reading the byte back shows that the write reached the path itself, even where a system tool
    // stands.
    EXPECT_EQ(ReadFile("/usr/bin/cksum"), "x");
}

TEST(Sandbox, StandInToolRunsFromAFixedPath)
{
    txmtest::PlaceTool("/usr/terv/bin/tool", "#!/bin/sh\necho \"args: $*\"\nexit 4\n");
    // The script's $* joins its arguments with spaces, so "a b" and "c" print as "a b c"; the
    // status 4 is the script's own exit code.
    auto r = txmtest::Run({"/usr/terv/bin/tool", "a b", "c"});
    EXPECT_EQ(r.status, 4);
    EXPECT_EQ(r.out, "args: a b c\n");
}

TEST(Sandbox, InstallFlagWritesOfAnotherProcessAreRecordedInOrder)
{
    // The shell opens the flag anew for each value and writes one character without a newline.
    // Repeated values must stay separate entries, so the result is four writes and not just the
    // last state.
    ASSERT_EQ(RunShell("for v in 1 0 1 0; do echo -n $v > /proc/sys/kernel/terv_install_flag; done").status, 0);
    EXPECT_EQ(txmtest::InstallFlagWrites(), (std::vector<std::string>{"1", "0", "1", "0"}));
}

TEST(Sandbox, LoopBackedBootPartitionMountsAsExt2)
{
    txmtest::MakeDirs("/tmp/content");
    txmtest::WriteFile("/tmp/content/zImage", "kernel");
    txmtest::MakeExt2Image("/tmp/boot.img", 4096, "/tmp/content");
    std::string loop = txmtest::AttachBlockDevice("/dev/tervboot2", "/tmp/boot.img");
    // rfind with position 0 tests only the start of the string: "/dev/loop3" gives 0, while an
    // empty result gives npos.
    EXPECT_EQ(loop.rfind("/dev/loop", 0), 0u) << loop;

    struct stat st;
    ASSERT_EQ(stat("/dev/tervboot2", &st), 0);
    EXPECT_TRUE(S_ISBLK(st.st_mode));
    txmtest::MakeDirs("/tmp/bootmnt");
    ASSERT_EQ(mount("/dev/tervboot2", "/tmp/bootmnt", "ext2", 0, nullptr), 0) << strerror(errno);
    EXPECT_EQ(ReadFile("/tmp/bootmnt/zImage"), "kernel");
    txmtest::WriteFile("/tmp/bootmnt/new", "written");
    // Unmounting flushes the new file to the image. debugfs then reads the image directly, without
    // the mount, so it would miss data still held in the cache.
    ASSERT_EQ(umount("/tmp/bootmnt"), 0);
    EXPECT_EQ(RunShell("/sbin/debugfs -R 'cat /new' /tmp/boot.img 2>/dev/null").out, "written");
}

TEST(Sandbox, ReadOnlyBlockDevice)
{
    txmtest::MakeExt4Image("/tmp/vol2.img", 8192);
    txmtest::AttachBlockDevice("/dev/sda1", "/tmp/vol2.img", true);
    txmtest::MakeDirs("/volume2");
    EXPECT_NE(mount("/dev/sda1", "/volume2", "ext4", 0, nullptr), 0);
    // The same image mounts once MS_RDONLY is given, which shows that the refusal above was about
    // write access and not a broken filesystem.
    ASSERT_EQ(mount("/dev/sda1", "/volume2", "ext4", MS_RDONLY, nullptr), 0) << strerror(errno);
    umount("/volume2");
}

}  // namespace
