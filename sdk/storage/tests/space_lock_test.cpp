// Storage locks between processes: the first lock, time-outs, signals during the wait, planted links.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/sem.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <ostream>
#include <string>

#include "terv_space_lock.h"
#include "tlibc_err.h"
#include "txm_fault.h"
#include "txm_lock_holder.h"
#include "txm_test.h"

namespace {

using Clock = std::chrono::steady_clock;

// Another process that takes a storage lock and keeps it until released;
// it then exits without unlocking, so the kernel's undo frees the lock.
struct SpaceLockHolder : HoldingChild {
    // The lock is taken inside the callable, so that the child owns it and the child's exit undoes
    // it. The child counts as holding only when the returned id is not negative.
    explicit SpaceLockHolder(int bit)
        : HoldingChild([bit] { return TERVSpaceLock(bit, -1) >= 0; }, TERVSpaceLockFileGet(bit))
    {
    }
    void Exit() { Release(); }
};

// The steady clock is not moved by changes of the system time, so the measured waits stay valid.
double SecondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// The single semaphore reads 1 while the lock is free and 0 while it is held.
int SemValue(int semid) { return semctl(semid, 0, GETVAL); }

// Under the storage tools' umask 0 the lock folder is still root's only:
// no other user replaces a lock file, whose inode gives the lock's key.
TEST(SpaceLock, NoOtherUserReplacesALockFile)
{
    const mode_t old = umask(0);
    const int semid = TERVSpaceLock(SPACE_LOCK_LVM_VG, -1);
    // The umask belongs to the whole process, so it is put back before the first check that can
    // leave the test.
    umask(old);
    ASSERT_GE(semid, 0);
    TERVSpaceUnlock(semid);
    struct stat st {};
    ASSERT_EQ(lstat("/tmp/space/lock", &st), 0);
    // Removing or creating a name needs write permission on the folder, not on the file, so the
    // group and other write bits of the folder are what counts.
    EXPECT_EQ(st.st_mode & 022, 0u);
    // The result names each step that succeeded, so an empty string means that both were refused.
    const std::string tried = txmtest::RunAsUser(65534, 65534, [] {
        const bool removed = unlink("/tmp/space/lock/action_lvm_vg.lock") == 0;
        const bool made = creat("/tmp/space/lock/action_lvm_vg.lock.x", 0666) >= 0;
        return std::string(removed ? "removed " : "") + (made ? "made" : "");
    });
    EXPECT_EQ(tried, "");
    EXPECT_TRUE(tlibc::ExistsNoFollow("/tmp/space/lock/action_lvm_vg.lock"));
}

TEST(SpaceLock, FirstLockCreatesItsFileAndSemaphore)
{
    int semid = TERVSpaceLock(SPACE_LOCK_LVM_VG, -1);
    ASSERT_GE(semid, 0);
    EXPECT_TRUE(tlibc::ExistsNoFollow("/tmp/space/lock/action_lvm_vg.lock"));
    // The file has no content; it only has to exist, because the semaphore's key is made from it.
    EXPECT_EQ(txmtest::ReadFile("/tmp/space/lock/action_lvm_vg.lock"), "");
    EXPECT_EQ(SemValue(semid), 0);
    semid_ds ds{};
    ASSERT_EQ(semctl(semid, 0, IPC_STAT, &ds), 0);
    EXPECT_EQ(ds.sem_perm.mode & 0777, 0600u);
    EXPECT_EQ(ds.sem_nsems, 1u);
    TERVSpaceUnlock(semid);
    EXPECT_EQ(SemValue(semid), 1);

    // The next take finds the same semaphore; another lock has its own.
    EXPECT_EQ(TERVSpaceLock(SPACE_LOCK_LVM_VG, 0), semid);
    int other = TERVSpaceLock(SPACE_LOCK_BATCH, 0);
    EXPECT_GE(other, 0);
    EXPECT_NE(other, semid);
    TERVSpaceUnlock(semid);
    TERVSpaceUnlock(other);
}

TEST(SpaceLock, SecondProcessTimesOutThenGetsTheLockWhenTheHolderExits)
{
    SpaceLockHolder holder(SPACE_LOCK_LVM_VG);
    TLIBCErrSetCode(0);
    txmtest::SyslogClear();
    auto start = Clock::now();
    EXPECT_EQ(TERVSpaceLock(SPACE_LOCK_LVM_VG, 3), -1);
    double waited = SecondsSince(start);
    EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_TIMEOUT);
    // The lower limit leaves a little room for timing, while the upper one is wide so that a slow
    // machine passes and only a wait without end fails.
    EXPECT_GE(waited, 2.9);
    EXPECT_LT(waited, 60.0);
    // Running out of time is an expected result, so it sets the error code but must not be logged
    // as a failed semop.
    EXPECT_FALSE(txmtest::SyslogContains("semop fail"));
    EXPECT_EQ(TERVSpaceLock(SPACE_LOCK_LVM_VG, 0), -1);  // a single try

    holder.Exit();
    // The holder may need a moment to end, so this take is allowed to wait.
    int semid = TERVSpaceLock(SPACE_LOCK_LVM_VG, 60);
    EXPECT_GE(semid, 0);
    TERVSpaceUnlock(semid);
}

// The handler does nothing but has to be installed: by default SIGUSR1 would end the process, and
// an ignored signal would not interrupt the wait.
void NoteSignal(int) {}

// A signal during the wait does not end it before its time.
TEST(SpaceLock, SignalDuringTheWaitGoesOnWithTheTimeLeft)
{
    SpaceLockHolder holder(SPACE_LOCK_BATCH);
    struct sigaction sa {};
    sa.sa_handler = NoteSignal;  // no SA_RESTART: the wait is interrupted
    sigaction(SIGUSR1, &sa, nullptr);
    // The pid is read before the fork, because the child needs that of its parent.
    pid_t me = getpid();
    pid_t poker = fork();
    if (poker == 0) {
        // One second puts the signal well inside the wait of three seconds.
        sleep(1);
        kill(me, SIGUSR1);
        // _exit leaves the child at once, without running the exit handlers that it inherited from
        // the test program.
        _exit(0);
    }
    TLIBCErrSetCode(0);
    txmtest::SyslogClear();
    auto start = Clock::now();
    EXPECT_EQ(TERVSpaceLock(SPACE_LOCK_BATCH, 3), -1);
    double waited = SecondsSince(start);
    waitpid(poker, nullptr, 0);
    EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_TIMEOUT);
    // A wait that gave up at the signal would end after about 1 second.
    EXPECT_GE(waited, 2.9);
    EXPECT_LT(waited, 60.0);
    EXPECT_FALSE(txmtest::SyslogContains("semop fail"));
}

TEST(SpaceLock, TableAndBitsThatNameNoLock)
{
    struct Row {
        int bit;
        const char *file;
    };
    const Row rows[] = {
        {1, "/tmp/space/lock/action_batch.lock"},
        {128, "/tmp/space/lock/action_service.lock"},
        {2, "/tmp/space/lock/action_lvm_vg.lock"},
        {4, "/tmp/space/lock/action_iscsi_progress.lock"},
        {8, "/tmp/space/lock/action_iscsi_lun_conf.lock"},
        {16, "/tmp/space/lock/action_iscsi_trg_conf.lock"},
        {32, "/tmp/space/lock/action_iscsi_mapping_conf.lock"},
        {64, "/tmp/space/lock/action_iscsi_acl_conf.lock"},
        {256, "/tmp/space/lock/action_lunbkpfile_conf.lock"},
        {512, "/tmp/space/lock/action_iscsi_family_conf.lock"},
        {1024, "/tmp/space/lock/action_iscsi_snapshot_progress.lock"},
    };
    for (const Row &r : rows) EXPECT_STREQ(TERVSpaceLockFileGet(r.bit), r.file) << r.bit;

    txmtest::SyslogClear();
    // 3 joins two valid bits, 2048 is the next bit after the last row, and 0 and -1 are no single
    // bit at all.
    for (int bit : {3, 2048, 0, -1}) {
        SCOPED_TRACE(bit);
        EXPECT_EQ(TERVSpaceLockFileGet(bit), nullptr);
        TLIBCErrSetCode(0);
        EXPECT_EQ(TERVSpaceLock(bit, 0), -1);
        EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_BAD_PARAMETER);
    }
    // A bad bit is reported through the error code alone and leaves no line in the log.
    EXPECT_TRUE(txmtest::SyslogMessages().empty());

    TLIBCErrSetCode(0);
    // This is what a caller passes on when it unlocks after a failed lock.
    TERVSpaceUnlock(-1);
    EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_BAD_PARAMETER);
}

struct ForeignSet {
    const char *what;
    int value;
    bool hold;
};

// GoogleTest finds this by its name and prints the parameter's label instead of its raw bytes.
void PrintTo(const ForeignSet &f, std::ostream *os)
{
    *os << f.what;
}

class SpaceLockForeignSet : public testing::TestWithParam<ForeignSet> {};

// Another user who made the lock's set first neither keeps root waiting nor
// holds or frees root's lock afterwards.
TEST_P(SpaceLockForeignSet, RootTakesItsOwnSetAtOnce)
{
    const ForeignSet &f = GetParam();
    TERVSpaceUnlock(TERVSpaceLock(SPACE_LOCK_LVM_VG, 0));  // the lock file, and so the key
    const key_t key = ftok(TERVSpaceLockFileGet(SPACE_LOCK_LVM_VG), 0);
    // Root's own set is removed so that the other user can make one at the same key. With no
    // IPC_CREAT flag, semget only looks the set up.
    ASSERT_EQ(semctl(semget(key, 1, 0), 0, IPC_RMID), 0);
    ForeignSemaphore foreign(key, f.value, f.hold);

    auto start = Clock::now();
    const int semid = TERVSpaceLock(SPACE_LOCK_LVM_VG, 5);
    ASSERT_GE(semid, 0);
    // Up to 5 seconds are allowed, so finishing within 2 shows that root did not sit out the wait
    // on the other set.
    EXPECT_LT(SecondsSince(start), 2.0);
    const SemAt held(key);
    EXPECT_EQ(held.uid, 0);
    // The owner of a set can be changed later but its creator cannot, so a cuid of 0 shows that
    // root made this set itself.
    EXPECT_EQ(held.cuid, 0);
    EXPECT_EQ(held.mode, 0600u);
    EXPECT_EQ(held.value, 0);

    // The other user tries to raise the semaphore, which would free root's lock; mode 0600 makes
    // the kernel refuse with EACCES.
    EXPECT_EQ(txmtest::RunAsUser(65534, 65534,
                                 [semid] {
                                     sembuf give{0, 1, SEM_UNDO};
                                     return std::to_string(semop(semid, &give, 1) == 0 ? 0 : errno);
                                 }),
              std::to_string(EACCES));
    // Letting the other side go after root has the lock must not change root's value, which stays
    // 0 until root unlocks.
    foreign.Release();
    EXPECT_EQ(SemValue(semid), 0);
    TERVSpaceUnlock(semid);
    EXPECT_EQ(SemValue(semid), 1);
}

// The label becomes the test's name, so it may hold only letters and digits.
INSTANTIATE_TEST_SUITE_P(Sets, SpaceLockForeignSet,
                         testing::Values(ForeignSet{"AtZero", 0, false}, ForeignSet{"HeldAtOne", 1, true}),
                         [](const testing::TestParamInfo<ForeignSet> &info) { return info.param.what; });

// Another user who keeps making sets at a lock's key while root takes the
// lock for the first time: root holds its own set, or gets -1 with 0x0400.
TEST(SpaceLock, UserRacingForTheKeyNeverHasRootGoOnUnlocked)
{
    TERVSpaceUnlock(TERVSpaceLock(SPACE_LOCK_LVM_VG, 0));  // the lock file, and so the key
    const key_t key = ftok(TERVSpaceLockFileGet(SPACE_LOCK_LVM_VG), 0);
    SemaphoreRacer racer(key);
    constexpr int kRounds = 300;
    int held = 0;
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE(round);
        // Without a set at the key, every round is a first take, which is where the race can
        // happen.
        RemoveSemAt(key);
        TLIBCErrSetCode(0);
        const int semid = TERVSpaceLock(SPACE_LOCK_LVM_VG, 0);
        // Losing a round is allowed as long as it is reported with this code; such a round does
        // not count as held.
        if (semid < 0) {
            EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_LOCK_FAILED);
            continue;
        }
        ++held;
        const SemAt now(key);
        // The returned id must be the one found at the key. Otherwise root would hold a set that
        // no other process looks at.
        EXPECT_EQ(semget(key, 1, 0), semid);
        EXPECT_EQ(now.uid, 0);
        EXPECT_EQ(now.cuid, 0);
        EXPECT_EQ(now.mode, 0600u);
        EXPECT_EQ(now.value, 0);
        TERVSpaceUnlock(semid);
    }
    // In whole numbers 300 * 99 / 100 is 297, so at most 3 rounds may fail.
    EXPECT_GE(held, kRounds * 99 / 100);
}

TEST(SpaceLock, WithoutASetOfRootsOwnFailsWithItsCode)
{
    const txmtest::FaultRun run = txmtest::RunFailingCall({"semget", "ENOSPC"}, 1, [] {
        TLIBCErrSetCode(0);
        const int semid = TERVSpaceLock(SPACE_LOCK_BATCH, 0);
        return txmtest::SaveResult{semid, TLIBCErrGet()};
    });
    // If the injected semget failure was never reached, the saved result would say nothing about
    // it.
    ASSERT_TRUE(run.reached);
    EXPECT_EQ(run.saved.result, -1);
    EXPECT_EQ(run.saved.code, TLIBC_ERR_LOCK_FAILED);
}

TEST(SpaceLock, PlantedLinkIsNotFollowed)
{
    txmtest::MakeDirs("/tmp/space/lock");
    // The link's target does not exist. Opening the lock file through the link for creation would
    // make /etc/planted, and the check below looks for just that.
    ASSERT_EQ(symlink("/etc/planted", "/tmp/space/lock/action_batch.lock"), 0);
    txmtest::SyslogClear();
    EXPECT_EQ(TERVSpaceLock(SPACE_LOCK_BATCH, 0), -1);
    EXPECT_FALSE(tlibc::ExistsNoFollow("/etc/planted"));
    EXPECT_TRUE(txmtest::SyslogContains("failed to fopen(/tmp/space/lock/action_batch.lock)"));
}

}  // namespace
