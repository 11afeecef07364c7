// The boot device claim and mount, on loop-backed partitions in the sandbox.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/sem.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tlibc_file_util.h"
#include "txm_fault.h"
#include "txm_fixture.h"
#include "txm_lock_holder.h"
#include "txm_test.h"
#include "updt_boot_lock.h"

namespace {

// Tests the claim on the boot device, which joins three things: a System V semaphore, the kernel's
// install flag and the mount at /tmp/bootmnt. A successful unlock normally brings the semaphore
// from 1 to 0, writes "1" to the flag and mounts the partition; the matching lock unmounts it,
// writes "0" and returns the semaphore to 1. The tests check these together after a failure,
// because a claim or mount left behind would affect the next unlock. Several use a second process,
// since the claim is meant to hold between processes.
constexpr key_t kBootSemKey = 0x09335808;
constexpr const char *kMountPoint = "/tmp/bootmnt";
constexpr const char *kInstallFlag = "/proc/sys/kernel/terv_install_flag";

using Flags = std::vector<std::string>;

// The claim's semaphore value, or -1 while nobody has made it.
int SemValue()
{
    // Without IPC_CREAT this finds a set but does not make one, so looking at the value does not
    // change what is tested.
    int id = semget(kBootSemKey, 1, 0);
    return id < 0 ? -1 : semctl(id, 0, GETVAL);
}

std::string AttachPartition(const char *node, const std::string &content, const std::string &fsType = "ext2")
{
    // The node's path is part of the directory name, so partitions attached for different nodes do
    // not share content.
    const std::string dir = std::string("/tmp/content") + node;
    txmtest::WriteTree(dir, {{"zImage", content}});
    txmtest::PartitionRecipe recipe = txmtest::BootPartition();
    recipe.fsType = fsType;
    recipe.node = node;
    return txmtest::BuildPartition(dir + ".img", dir, recipe);
}

struct Partition {
    const char *name;
    const char *node;
    // The matching pair of functions for this node, so that one test body serves both partitions.
    int (*unlock)();
    int (*lock)();
};

void PrintTo(const Partition &p, std::ostream *os)
{
    *os << p.name;
}

class BootLockCycle : public testing::TestWithParam<Partition> {};

TEST_P(BootLockCycle, EachUnlockMountsAndEachLockUnmounts)
{
    const Partition &p = GetParam();
    AttachPartition(p.node, std::string("kernel on ") + p.node);
    txmtest::SyslogClear();

    // A lock with no unlock before it succeeds and writes no flag: the list checked at the end
    // holds the two rounds and nothing more.
    EXPECT_EQ(p.lock(), 0);  // nothing unlocked yet
    // The second round works only if the first gave back both the claim and the mount point.
    for (int round = 0; round < 2; ++round) {
        ASSERT_EQ(p.unlock(), 0) << round;
        EXPECT_EQ(txmtest::MountedFsType(kMountPoint), "ext2");
        EXPECT_EQ(txmtest::ReadFile("/tmp/bootmnt/zImage"), std::string("kernel on ") + p.node);
        EXPECT_EQ(SemValue(), 0);
        EXPECT_EQ(p.lock(), 0);
        EXPECT_EQ(txmtest::MountedFsType(kMountPoint), "");
    }
    EXPECT_EQ(txmtest::InstallFlagWrites(), (Flags{"1", "0", "1", "0"}));
    EXPECT_EQ(SemValue(), 1);
    EXPECT_TRUE(txmtest::SyslogEntries().empty());
}

INSTANTIATE_TEST_SUITE_P(Partitions, BootLockCycle,
                         testing::Values(Partition{"Boot", "/dev/tervboot2", TERVBootPartitionUnlock,
                                                   TERVBootPartitionLock},
                                         Partition{"Factory", "/dev/tervboot1", TERVFactoryPartitionUnlock,
                                                   TERVFactoryPartitionLock}),
                         [](const testing::TestParamInfo<Partition> &info) { return info.param.name; });

TEST(BootLock, BusyMountPointFailsQuietlyAndGivesTheClaimBack)
{
    AttachPartition("/dev/tervboot2", "kernel");
    txmtest::MakeDirs(kMountPoint);
    // Occupies the mount point before the unlock, so that its own mount fails as busy.
    ASSERT_EQ(mount("/dev/tervboot2", kMountPoint, "ext2", 0, nullptr), 0) << strerror(errno);
    txmtest::SyslogClear();

    EXPECT_EQ(TERVBootPartitionUnlock(), -1);
    EXPECT_TRUE(txmtest::SyslogEntries().empty());
    EXPECT_EQ(SemValue(), 1);
    // The flag was raised before the mount was tried, and had to be lowered again when that
    // failed.
    EXPECT_EQ(txmtest::InstallFlagWrites(), (Flags{"1", "0"}));
    ASSERT_EQ(umount(kMountPoint), 0);
    // A single umount clears the mount point, so the failed unlock did not stack a second mount on
    // it.
    EXPECT_EQ(txmtest::MountedFsType(kMountPoint), "");  // mounted once, by the test
}

TEST(BootLock, WithoutInstallFlagStillMountsAndRaisesTheSemaphoreOnce)
{
    AttachPartition("/dev/tervboot2", "kernel");
    ASSERT_EQ(unlink(kInstallFlag), 0);
    txmtest::SyslogClear();
    const std::string message = "failed to open /proc/sys/kernel/terv_install_flag";

    ASSERT_EQ(TERVBootPartitionUnlock(), 0);
    EXPECT_EQ(txmtest::MountedFsType(kMountPoint), "ext2");
    EXPECT_EQ(SemValue(), 1);  // given back at once
    auto entries = txmtest::SyslogEntries();
    ASSERT_EQ(entries.size(), 1u);
    // A syslog priority is the facility times 8 plus the severity, so the remainder is the
    // severity.
    EXPECT_EQ(entries[0].priority % 8, LOG_ERR);
    EXPECT_EQ(entries[0].message.rfind("boot_lock.cpp(", 0), 0u) << entries[0].message;
    EXPECT_NE(entries[0].message.find("): " + message), std::string::npos) << entries[0].message;

    EXPECT_EQ(TERVBootPartitionLock(), 0);
    EXPECT_EQ(txmtest::MountedFsType(kMountPoint), "");
    // The unlock already gave the claim back. If this lock gave it back again the value would be
    // 2, and two holders could then enter at once.
    EXPECT_EQ(SemValue(), 1);
    EXPECT_EQ(txmtest::SyslogEntries().size(), 1u);
}

TEST(BootLock, VfatPartitionMountsOnTheSecondAttempt)
{
    AttachPartition("/dev/tervboot2", "kernel", "vfat");
    // Tries vfat on a separate mount point first, to tell a kernel without this file system from a
    // failing unlock.
    txmtest::MakeDirs("/tmp/probe");
    if (mount("/dev/tervboot2", "/tmp/probe", "vfat", MS_RDONLY, nullptr) != 0) {
        // ENODEV means that the kernel does not know the file system type. Other errors fail the
        // test instead of skipping it.
        ASSERT_EQ(errno, ENODEV) << strerror(errno);
        GTEST_SKIP() << "this kernel has no vfat file system, so a vfat boot partition cannot be mounted here";
    }
    // Released before the unlock, so that the partition is mounted by the code under test alone.
    umount("/tmp/probe");

    ASSERT_EQ(TERVBootPartitionUnlock(), 0);
    EXPECT_EQ(txmtest::MountedFsType(kMountPoint), "vfat");
    EXPECT_EQ(txmtest::ReadFile("/tmp/bootmnt/zImage"), "kernel");
    EXPECT_EQ(TERVBootPartitionLock(), 0);
    EXPECT_EQ(txmtest::MountedFsType(kMountPoint), "");
}

TEST(BootLock, UnmountablePartitionLogsAndGivesTheClaimBack)
{
    // One mebibyte of zeros (1 << 20 bytes) holds no file system, so no type can be mounted from
    // it.
    txmtest::WriteFile("/tmp/blank.img", std::string(1 << 20, '\0'));
    txmtest::AttachBlockDevice("/dev/tervboot2", "/tmp/blank.img");
    txmtest::SyslogClear();

    EXPECT_EQ(TERVBootPartitionUnlock(), -1);
    auto entries = txmtest::SyslogEntries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_NE(entries[0].message.find("): failed to mount boot device /dev/tervboot2 /tmp/bootmnt (errno:"),
              std::string::npos)
        << entries[0].message;
    EXPECT_EQ(txmtest::MountedFsType(kMountPoint), "");
    EXPECT_EQ(SemValue(), 1);
    EXPECT_EQ(txmtest::InstallFlagWrites(), (Flags{"1", "0"}));
}

TEST(BootLock, SecondUnlockerWaitsUntilTheFirstLocks)
{
    AttachPartition("/dev/tervboot2", "kernel");
    ASSERT_EQ(TERVBootPartitionUnlock(), 0);

    // The child reports through this pipe that it is about to unlock, so the parent does not start
    // timing before the child runs.
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(ready[0]);
        if (write(ready[1], "x", 1) != 1) _exit(10);
        int rc = TERVBootPartitionUnlock();
        // Looked up before the child's own lock, which takes the mount away again.
        bool mounted = txmtest::MountedFsType(kMountPoint) == "ext2";
        TERVBootPartitionLock();
        // _exit ends the child without running the test program's exit handlers. The codes tell a
        // failed pipe write (10) from a failed unlock or mount (11).
        _exit(rc == 0 && mounted ? 0 : 11);
    }
    close(ready[1]);
    char c;
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    close(ready[0]);
    // The byte is sent just before the unlock, so the child needs a moment to get into its wait.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    int status = 0;
    // With WNOHANG a result of 0 means that the child has not ended yet.
    EXPECT_EQ(waitpid(child, &status, WNOHANG), 0);  // still waiting for the claim

    EXPECT_EQ(TERVBootPartitionLock(), 0);
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(SemValue(), 1);
    EXPECT_EQ(txmtest::InstallFlagWrites(), (Flags{"1", "0", "1", "0"}));
}

TEST(BootLock, KilledHolderLeavesTheSemaphoreFree)
{
    AttachPartition("/dev/tervboot2", "kernel");
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (TERVBootPartitionUnlock() != 0) _exit(1);
        // SIGKILL cannot be caught, so none of the process's own cleanup runs.
        kill(getpid(), SIGKILL);
        _exit(2);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status));
    // The holder had no chance to give the claim back, so the kernel's undo at process exit must
    // have restored the value.
    EXPECT_EQ(SemValue(), 1);
    // Neither the mount nor the flag is undone by the kernel, so both stay as the killed process
    // left them.
    EXPECT_EQ(txmtest::MountedFsType(kMountPoint), "ext2");
    EXPECT_EQ(txmtest::InstallFlagWrites(), (Flags{"1"}));
    umount(kMountPoint);
}

struct ForeignSet {
    const char *what;
    int value;
    bool hold;
};

void PrintTo(const ForeignSet &f, std::ostream *os)
{
    *os << f.what;
}

class BootLockForeignSet : public testing::TestWithParam<ForeignSet> {};

// Another user made the claim's set first: root's unlock neither waits on it
// nor leaves that user a hold on the claim.
TEST_P(BootLockForeignSet, UnlockAndLockUseASetOfRootsOwn)
{
    const ForeignSet &f = GetParam();
    AttachPartition("/dev/tervboot2", "kernel");
    // Made before the unlock, so the claim's key is already in use when root asks for it.
    ForeignSemaphore foreign(kBootSemKey, f.value, f.hold);

    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(TERVBootPartitionUnlock(), 0);
    EXPECT_EQ(txmtest::MountedFsType(kMountPoint), "ext2");
    EXPECT_EQ(SemValue(), 0);
    EXPECT_EQ(TERVBootPartitionLock(), 0);
    // The whole cycle stays under three seconds, which shows that the unlock did not wait for the
    // other user's set to become free.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
    const SemAt now(kBootSemKey);
    // Both ids matter, because System V lets the creator of a set change or remove it as well as
    // its owner.
    EXPECT_EQ(now.uid, 0);
    EXPECT_EQ(now.cuid, 0);
    EXPECT_EQ(now.mode, 0600u);
    EXPECT_EQ(now.value, 1);
    EXPECT_TRUE(txmtest::SyslogContains("semaphore 0x09335808 of uid 65534 (made by uid 65534), removed"));
    foreign.Release();
    // When the other user's hold ends, root's set must keep its value of 1, as the hold belonged
    // to the set that was removed.
    EXPECT_EQ(SemValue(), 1);
    EXPECT_EQ(txmtest::InstallFlagWrites(), (Flags{"1", "0"}));
}

// At 0 the set looks like a claim somebody holds, which an unlock would wait for. At 1 it looks
// free, while the other user still has a hold on it.
INSTANTIATE_TEST_SUITE_P(Sets, BootLockForeignSet,
                         testing::Values(ForeignSet{"AtZero", 0, false}, ForeignSet{"HeldAtOne", 1, true}),
                         [](const testing::TestParamInfo<ForeignSet> &info) { return info.param.what; });

// At the first unlock after a boot another user who keeps making the claim's
// set races root for the key: root's unlock either mounts holding root's own
// set, or fails without a mount.
TEST(BootLock, UserRacingForTheClaimsKeyNeverHasRootMountUnclaimed)
{
    AttachPartition("/dev/tervboot2", "kernel");
    SemaphoreRacer racer(kBootSemKey);
    constexpr int kRounds = 200;
    int mounted = 0;
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE(round);
        // Removing the set puts each round back to the state after a boot, with the key free for
        // whoever comes first.
        RemoveSemAt(kBootSemKey);
        // Losing the race is allowed as long as nothing is mounted. There is no claim to return
        // then, so the round ends without a lock.
        if (TERVBootPartitionUnlock() != 0) {
            EXPECT_EQ(txmtest::MountedFsType(kMountPoint), "");
            continue;
        }
        ++mounted;
        const SemAt held(kBootSemKey);
        EXPECT_EQ(held.uid, 0);
        EXPECT_EQ(held.cuid, 0);
        EXPECT_EQ(held.mode, 0600u);
        // The value is read while the partition is mounted, so 0 means that the claim is held on
        // root's own set.
        EXPECT_EQ(held.value, 0);
        EXPECT_EQ(TERVBootPartitionLock(), 0);
    }
    // Of 200 rounds at least 198 must mount (200 * 99 / 100), so that an unlock which simply kept
    // failing does not pass.
    EXPECT_GE(mounted, kRounds * 99 / 100);
}

// The unlock that waits for the claim waits with a time limit, and one far
// beyond the few minutes an install and verification of the boot images
// take: a holder that never gives the claim back fails the unlock in the
// end instead of stopping it for good. Seen in the waiting process: the
// wait's system call and the time it was given.
TEST(BootLock, TheClaimIsWaitedForWithALimitFarBeyondAnInstall)
{
    AttachPartition("/dev/tervboot2", "kernel");
    // This process holds the claim, so the child below has to wait for it.
    ASSERT_EQ(TERVBootPartitionUnlock(), 0);
    const pid_t waiter = fork();
    ASSERT_GE(waiter, 0);
    if (waiter == 0) _exit(TERVBootPartitionUnlock() == 0 ? 0 : 1);
    // Stays -1 until the wait is seen. It becomes 0 when the wait has no readable time limit, and
    // otherwise the limit in seconds.
    long limit = -1;
    const bool waiting = txmtest::WaitUntil(
        [&] {
            // While a process is blocked, this file gives the system call number in decimal and
            // then its arguments in hexadecimal. While it runs there is no number to parse, the
            // comparison below fails, and the poll goes on.
            std::istringstream call(txmtest::ReadFileOr("/proc/" + std::to_string(waiter) + "/syscall", ""));
            long number = -1;
            unsigned long arg[6] = {};
            call >> number >> std::hex;
            for (unsigned long &a : arg) call >> a;
            if (number != SYS_semtimedop) return false;
            limit = 0;
            timespec left{};
            const int mem = open(("/proc/" + std::to_string(waiter) + "/mem").c_str(), O_RDONLY | O_CLOEXEC);
            // The fourth argument of semtimedop points to the timeout in the waiter's memory, so
            // it is read from there at that address. A null pointer means a wait without limit,
            // and the value stays 0.
            if (arg[3] != 0 && mem >= 0 &&
                pread(mem, &left, sizeof left, static_cast<off_t>(arg[3])) == static_cast<ssize_t>(sizeof left)) {
                limit = left.tv_sec;
            }
            if (mem >= 0) close(mem);
            return true;
        },
        10);
    // The waiter is ended before the claim is returned; otherwise it could take the claim and
    // mount the partition itself.
    kill(waiter, SIGKILL);
    waitpid(waiter, nullptr, 0);
    EXPECT_EQ(TERVBootPartitionLock(), 0);
    // Fatal checks come after the cleanup, so a failure here leaves neither the child nor the
    // mount behind.
    ASSERT_TRUE(waiting) << "never waited for the claim";
    EXPECT_GT(limit, 0) << "waited without a limit";
    // The least accepted limit is 600 seconds.
    EXPECT_GE(limit, 10 * 60) << "a legitimate holder outlasts the wait";
}

// A claim not had in its time (the wait's time-out, injected) fails the
// unlock closed: nothing is claimed or mounted, and it is logged.
TEST(BootLock, AClaimNotHadInTimeMountsNothing)
{
    AttachPartition("/dev/tervboot2", "kernel");
    // The claim's set is made once; the next unlock's first wait is the claim's.
    ASSERT_EQ(TERVBootPartitionUnlock(), 0);
    ASSERT_EQ(TERVBootPartitionLock(), 0);
    txmtest::SyslogClear();
    // Makes the first semtimedop fail with EAGAIN, the error of an expired wait, so no time passes
    // in the test.
    const txmtest::FaultRun run = txmtest::RunFailingCall({"semtimedop", "EAGAIN"}, 1, [] {
        return txmtest::SaveResult{TERVBootPartitionUnlock(), 0};
    });
    ASSERT_TRUE(run.reached);
    EXPECT_EQ(run.saved.result, -1);
    EXPECT_EQ(txmtest::MountedFsType(kMountPoint), "");
    // Both entries come from the successful unlock and lock above; the failed unlock adds none.
    EXPECT_EQ(txmtest::InstallFlagWrites(), (Flags{"1", "0"}));
    EXPECT_EQ(SemValue(), 1);
    EXPECT_TRUE(txmtest::SyslogContains("errno " + std::to_string(EAGAIN)));
    EXPECT_TRUE(txmtest::SyslogContains("Wait fail"));
}

// Root cannot have a set at all: the unlock fails before the mount point is
// made, and nothing is claimed or mounted.
TEST(BootLock, WithoutTheClaimsSetNothingIsMounted)
{
    AttachPartition("/dev/tervboot2", "kernel");
    txmtest::SyslogClear();
    const txmtest::FaultRun run = txmtest::RunFailingCall({"semget", "ENOSPC"}, 1, [] {
        return txmtest::SaveResult{TERVBootPartitionUnlock(), 0};
    });
    ASSERT_TRUE(run.reached);
    EXPECT_EQ(run.saved.result, -1);
    // Not even the folder exists, so the set is obtained before anything is created on disk.
    EXPECT_FALSE(tlibc::ExistsNoFollow(kMountPoint));
    EXPECT_EQ(txmtest::MountedFsType(kMountPoint), "");
    EXPECT_EQ(txmtest::InstallFlagWrites(), Flags{});
    EXPECT_TRUE(txmtest::SyslogContains("TERVBootSemGet fail"));
    EXPECT_TRUE(txmtest::SyslogContains("Wait fail"));
}

// A process of another user that stands in the mounted partition does not
// keep it mounted at the mount point: the lock detaches it, and the next
// unlock mounts again.
TEST(BootLock, PartitionBusyAtTheLockIsDetached)
{
    AttachPartition("/dev/tervboot2", "kernel");
    ASSERT_EQ(TERVBootPartitionUnlock(), 0);
    // A working directory inside the mount keeps it in use, so an ordinary umount is refused as
    // busy.
    HoldingChild inside(
        65534, 65534, [] { return chdir(kMountPoint) == 0; }, "a working directory in the partition");
    txmtest::SyslogClear();

    EXPECT_EQ(TERVBootPartitionLock(), 0);
    // Detaching removes the mount from the mount point at once, although the child still stands in
    // the old tree.
    EXPECT_EQ(txmtest::MountedFsType(kMountPoint), "");
    EXPECT_TRUE(txmtest::SyslogContains("boot_lock.cpp(") &&
                txmtest::SyslogContains("): /tmp/bootmnt is busy, detaching it"));
    EXPECT_EQ(SemValue(), 1);

    // The child is still there, so this also shows that a detached mount does not block the next
    // one.
    ASSERT_EQ(TERVBootPartitionUnlock(), 0);
    EXPECT_EQ(txmtest::ReadFile("/tmp/bootmnt/zImage"), "kernel");
    EXPECT_EQ(TERVBootPartitionLock(), 0);
    EXPECT_EQ(txmtest::MountedFsType(kMountPoint), "");
    EXPECT_EQ(txmtest::InstallFlagWrites(), (Flags{"1", "0", "1", "0"}));
}

// The mount point is root's own folder, closed to others while nothing is
// mounted; whatever another user put at the name first is set aside.
TEST(BootLock, MountPointIsRootsOwnFolder)
{
    AttachPartition("/dev/tervboot2", "kernel");
    txmtest::MakeDirs("/etc/rootdir");
    using Plant = std::function<int()>;
    // Each entry puts something at the mount point's name before the unlock: nothing, a folder
    // owned by uid 65534 and open to everyone, or a link leading to another folder.
    const std::pair<const char *, Plant> plants[] = {
        {"nothing", [] { return 0; }},
        {"a folder of nobody's", [] { return mkdir(kMountPoint, 0777) == 0 ? chown(kMountPoint, 65534, 65534) : -1; }},
        {"a link to root's folder", [] { return symlink("/etc/rootdir", kMountPoint); }},
    };
    for (const auto &[what, plant] : plants) {
        SCOPED_TRACE(what);
        // Clears what the previous round left, so that the next plant can be made under the same
        // name.
        txmtest::RemoveAll(kMountPoint);
        ASSERT_EQ(plant(), 0);
        ASSERT_EQ(TERVBootPartitionUnlock(), 0);
        EXPECT_EQ(txmtest::ReadFile("/tmp/bootmnt/zImage"), "kernel");
        EXPECT_EQ(TERVBootPartitionLock(), 0);
        struct stat st {};
        // lstat looks at the name itself, so a link that was still there would be seen as a link.
        ASSERT_EQ(lstat(kMountPoint, &st), 0);
        EXPECT_TRUE(S_ISDIR(st.st_mode));
        EXPECT_EQ(st.st_uid, 0u);
        // Checked after the lock, because during the mount the name shows the mode of the
        // partition's top directory.
        EXPECT_EQ(st.st_mode & 07777, 0700u);
        // The partition must not have been mounted on the folder the link led to.
        EXPECT_EQ(txmtest::MountedFsType("/etc/rootdir"), "");
    }
}

}  // namespace
