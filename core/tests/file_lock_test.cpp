// Named file locks against other processes: the files, nesting, shared holds, retries and all-or-none.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>

#include "tlibc.h"
#include "txm_test.h"

namespace {

struct NamedLock {
    uint32_t bit;
    const char *path;
};

// The files other programs of the system lock: bits and paths must match theirs.
const NamedLock kNamedLocks[] = {
    {0x800, "/tmp/lock/lock_tervinfo"},      {0x10, "/tmp/lock/lock_pw"},
    {0x20, "/tmp/lock/lock_gr"},             {0x80, "/tmp/lock/lock_rc"},
    {0x100, "/tmp/lock/lock_host"},          {0x40, "/tmp/lock/lock_smb"},
    {0x200, "/tmp/lock/lock_exports"},       {0x400, "/tmp/lock/lock_nw"},
    {0x1000, "/tmp/lock/lock_apple"},        {0x2000, "/tmp/lock/lock_snmp"},
    {0x4000, "/tmp/lock/lock_win"},          {0x8000, "/tmp/lock/lock_tapebkp"},
    {0x10000, "/tmp/lock/lock_connect"},     {0x20000, "/tmp/lock/lock_usbidmap"},
    {0x40000, "/tmp/lock/lock_duseruid"},    {0x80000, "/tmp/lock/lock_dusergid"},
    {0x100000, "/tmp/lock/lock_fstab"},      {0x200000, "/tmp/lock/lock_hotswap"},
    {0x400000, "/tmp/lock/lock_space"},      {0x800000, "/tmp/lock/lock_ttys1"},
    {0x1000000, "/tmp/lock/lock_srvmgr"},    {0x2000000, "/tmp/lock/lock_tervmount"},
    {0x4000000, "/tmp/lock/lock_lunbkptask"}, {0x8000000, "/tmp/lock/lock_lunbkp_env"},
    {0x10000000, "/tmp/lock/lock_pkg"},      {0x20000000, "/tmp/lock/lock_ftp_currlog"},
    {0x40000000, "/tmp/lock/lock_sshd_refernce"}, {0x80000000, "/tmp/lock/lock_sftp_currlog"},
};

constexpr const char *kSmb = "/tmp/lock/lock_smb";
constexpr const char *kPw = "/tmp/lock/lock_pw";
constexpr const char *kTervinfo = "/tmp/lock/lock_tervinfo";

// Whether a separate process could take the file's lock with `op` right now.
bool OthersCanLock(const char *path, int op = LOCK_EX)
{
    pid_t pid = fork();
    if (pid == 0) {
        int fd = open(path, O_RDONLY);
        _exit(fd >= 0 && flock(fd, op | LOCK_NB) == 0 ? 0 : 1);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Another process holding a lock file with `op`: for holdMs, or until the
// holder is destroyed.
class Holder {
public:
    Holder(const char *path, int op, int holdMs = 0)
    {
        int ready[2];
        if (pipe(ready) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            int fd = open(path, O_RDONLY | O_CREAT, 0644);
            if (fd < 0 || flock(fd, op) != 0) _exit(1);
            if (write(ready[1], "x", 1) != 1) _exit(1);
            if (holdMs > 0) usleep(static_cast<useconds_t>(holdMs) * 1000);
            else pause();
            _exit(0);
        }
        close(ready[1]);
        char c;
        holding_ = read(ready[0], &c, 1) == 1;
        close(ready[0]);
    }
    ~Holder()
    {
        if (pid_ <= 0) return;
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    bool holding() const { return holding_; }

private:
    pid_t pid_ = -1;
    bool holding_ = false;
};

double SecondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

TEST(FileLock, EveryBitLocksItsOwnFile)
{
    for (const auto &l : kNamedLocks) {
        SCOPED_TRACE(l.path);
        ASSERT_EQ(TLIBCFileLock(l.bit | 6, 0), 0);
        EXPECT_FALSE(OthersCanLock(l.path));
        EXPECT_EQ(TLIBCFileUnlock(l.bit), 0);
        EXPECT_TRUE(OthersCanLock(l.path));
    }
}

TEST(FileLock, MissingDirectoryAndFilesAreCreated)
{
    ASSERT_FALSE(tlibc::ExistsNoFollow("/tmp/lock"));
    mode_t old = umask(077);  // the directory's mode must not depend on it
    EXPECT_EQ(TLIBCFileLock(0x806, 0), 0);
    umask(old);

    struct stat st;
    ASSERT_EQ(stat("/tmp/lock", &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0755u);
    for (const auto &l : kNamedLocks) {
        SCOPED_TRACE(l.path);
        ASSERT_EQ(stat(l.path, &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(st.st_size, 0);
    }
    EXPECT_EQ(TLIBCFileUnlock(0x800), 0);

    // A lock file removed later comes back with the next call.
    ASSERT_EQ(unlink(kPw), 0);
    EXPECT_EQ(TLIBCFileLockCheckDir(), 0);
    EXPECT_TRUE(tlibc::ExistsNoFollow(kPw));
}

// "/tmp/lock" is made by this system in a folder every user may write:
// whatever stands there but root's or the caller's own folder is set aside
// and the folder made anew, so that nobody blocks every lock until someone
// cleans up. Nothing is made through a link.
TEST(FileLock, ForeignLockDirectoryIsSetAsideAndRootMakesItsOwn)
{
    struct Case {
        const char *name;
        void (*setup)();
    };
    const Case cases[] = {
        {"lock directory is a file", [] { txmtest::WriteFile("/tmp/lock", ""); }},
        {"lock directory is a link to a folder", [] { ASSERT_EQ(symlink("/etc/planted.d", "/tmp/lock"), 0); }},
        {"lock directory is another user's",
         [] {
             txmtest::MakeDirs("/tmp/lock");
             ASSERT_EQ(chown("/tmp/lock", 65534, 65534), 0);
         }},
    };
    txmtest::MakeDirs("/etc/planted.d");
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        txmtest::RunShell("rm -rf /tmp/lock*");
        c.setup();
        txmtest::SyslogClear();
        ASSERT_EQ(TLIBCFileLock(0x806, 0), 0);
        EXPECT_EQ(TLIBCFileUnlock(0x800), 0);
        EXPECT_TRUE(txmtest::SyslogContains("set aside"));
        struct stat st {};
        ASSERT_EQ(lstat("/tmp/lock", &st), 0);
        EXPECT_TRUE(S_ISDIR(st.st_mode));
        EXPECT_EQ(st.st_uid, 0u);
        EXPECT_EQ(st.st_mode & 07777, 0755u);
        ASSERT_EQ(lstat(kPw, &st), 0);
        EXPECT_EQ(st.st_uid, 0u);
    }
    EXPECT_TRUE(std::filesystem::is_empty("/etc/planted.d"));  // no lock files made there
}

// Another user still locks for his own purposes: shared, in root's folder.
TEST(FileLock, ReadersThatAreNotRootTakeSharedLocksInRootsFolder)
{
    ASSERT_EQ(TLIBCFileLockCheckDir(), 0);
    EXPECT_EQ(txmtest::RunAsUser(65534, 65534, [] {
        if (TLIBCFileLock(0x15, 0) != 0) return std::string("shared lock failed");
        return TLIBCFileUnlock(0x10) == 0 ? std::string() : std::string("unlock failed");
    }), "");
    struct stat st {};
    ASSERT_EQ(lstat("/tmp/lock", &st), 0);
    EXPECT_EQ(st.st_uid, 0u);
}

TEST(FileLock, UnusableLockFileFails)
{
    struct Case {
        const char *name;
        void (*setup)();
    };
    const Case cases[] = {
        {"lock file is a directory", [] { txmtest::MakeDirs(kPw); }},
        {"lock file is a dangling link",
         [] {
             txmtest::MakeDirs("/tmp/lock");
             ASSERT_EQ(symlink("/etc/planted", kPw), 0);
         }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        txmtest::RemoveAll("/tmp/lock");
        c.setup();
        TLIBCErrSetCode(0);
        EXPECT_EQ(TLIBCFileLockCheckDir(), -1);
        EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_OPEN_FAILED);
        TLIBCErrSetCode(0);
        EXPECT_EQ(TLIBCFileLock(0x806, 0), -1);
        EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_OPEN_FAILED);
    }
    EXPECT_FALSE(tlibc::ExistsNoFollow("/etc/planted"));  // the link was not followed
}

TEST(FileLock, NestedLocksAreCounted)
{
    struct Case {
        uint32_t first, second;
    };
    // Asking again in the same or a weaker mode only adds a reference.
    const Case cases[] = {{0x806, 0x806}, {0x806, 0x805}, {0x805, 0x805}};
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.first << " then " << c.second);
        ASSERT_EQ(TLIBCFileLock(c.first, 5), 0);
        ASSERT_EQ(TLIBCFileLock(c.second, 5), 0);
        EXPECT_EQ(TLIBCFileUnlock(0x800), 0);
        EXPECT_FALSE(OthersCanLock(kTervinfo));
        EXPECT_EQ(TLIBCFileUnlock(0x800), 0);
        EXPECT_TRUE(OthersCanLock(kTervinfo));
    }
    EXPECT_EQ(TLIBCFileUnlock(0x800), 0);  // not held: ignored
}

// A guard gives back only the reference it took: one that failed leaves the
// caller's own hold in place.
TEST(FileLock, NamedLockReleasesOnlyWhatItTook)
{
    ASSERT_EQ(TLIBCFileLock(0x45, 5), 0);
    {
        tlibc::NamedLock exclusive(0x46, 0);
        EXPECT_FALSE(exclusive.held());
    }
    EXPECT_FALSE(OthersCanLock(kSmb));
    {
        tlibc::NamedLock shared(0x45, 5);
        EXPECT_TRUE(shared.held());
    }
    EXPECT_FALSE(OthersCanLock(kSmb));
    EXPECT_EQ(TLIBCFileUnlock(0x40), 0);
    EXPECT_TRUE(OthersCanLock(kSmb));

    tlibc::NamedLock info(0x806, 5);
    ASSERT_TRUE(info.held());
    EXPECT_FALSE(OthersCanLock(kTervinfo));
    EXPECT_EQ(info.Release(), 0);
    EXPECT_TRUE(OthersCanLock(kTervinfo));
    EXPECT_EQ(info.Release(), 0);
}

TEST(FileLock, SharedHoldIsNotUpgradedToExclusive)
{
    ASSERT_EQ(TLIBCFileLock(0x15, 5), 0);
    TLIBCErrSetCode(0);
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(TLIBCFileLock(0x16, 5), -1);
    EXPECT_LT(SecondsSince(start), 0.5);  // no retries
    EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_LOCK_FAILED);
    // The count stayed at one: a single unlock frees the file.
    EXPECT_EQ(TLIBCFileUnlock(0x10), 0);
    EXPECT_TRUE(OthersCanLock(kPw));

    // Locks the failed call took on its way are given back.
    ASSERT_EQ(TLIBCFileLock(0x45, 5), 0);
    EXPECT_EQ(TLIBCFileLock(0x56, 5), -1);
    EXPECT_TRUE(OthersCanLock(kPw));
    EXPECT_FALSE(OthersCanLock(kSmb));
    EXPECT_TRUE(OthersCanLock(kSmb, LOCK_SH));
    EXPECT_EQ(TLIBCFileUnlock(0x40), 0);
    EXPECT_TRUE(OthersCanLock(kSmb));
}

TEST(FileLock, LockHeldByAnotherProcess)
{
    struct Case {
        int holderOp;
        uint32_t request;
        int timeout;
        int result;
        double minSeconds, maxSeconds;
    };
    const Case cases[] = {
        {LOCK_EX, 0x45, 0, -1, 0.0, 0.5},
        {LOCK_EX, 0x45, 1, -1, 0.9, 2.5},  // 21 tries, 50 ms apart
        {LOCK_SH, 0x46, 0, -1, 0.0, 0.5},
        {LOCK_SH, 0x45, 0, 0, 0.0, 0.5},   // shared beside shared
    };
    ASSERT_EQ(TLIBCFileLockCheckDir(), 0);
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "holder " << c.holderOp << " request 0x" << std::hex
                                        << c.request << " timeout " << c.timeout);
        Holder other(kSmb, c.holderOp);
        ASSERT_TRUE(other.holding());
        TLIBCErrSetCode(0);
        auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(TLIBCFileLock(c.request, c.timeout), c.result);
        double took = SecondsSince(start);
        EXPECT_GE(took, c.minSeconds);
        EXPECT_LE(took, c.maxSeconds);
        if (c.result == 0) EXPECT_EQ(TLIBCFileUnlock(0x40), 0);
        else EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_LOCK_FAILED);
    }
}

TEST(FileLock, RetriesUntilTheOtherProcessLetsGo)
{
    ASSERT_EQ(TLIBCFileLockCheckDir(), 0);
    Holder other(kSmb, LOCK_EX, 300);
    ASSERT_TRUE(other.holding());
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(TLIBCFileLock(0x46, 5), 0);
    EXPECT_GE(SecondsSince(start), 0.2);
    EXPECT_LT(SecondsSince(start), 3.0);
    EXPECT_FALSE(OthersCanLock(kSmb));
}

TEST(FileLock, SeveralLocksAreTakenAllOrNone)
{
    ASSERT_EQ(TLIBCFileLockCheckDir(), 0);
    {
        Holder other(kSmb, LOCK_EX);
        ASSERT_TRUE(other.holding());
        EXPECT_EQ(TLIBCFileLock(0x56, 1), -1);
        EXPECT_TRUE(OthersCanLock(kPw));
    }
    EXPECT_EQ(TLIBCFileLock(0x56, 0), 0);
    EXPECT_FALSE(OthersCanLock(kPw));
    EXPECT_FALSE(OthersCanLock(kSmb));
    EXPECT_EQ(TLIBCFileUnlock(0x50), 0);
    EXPECT_TRUE(OthersCanLock(kPw));
    EXPECT_TRUE(OthersCanLock(kSmb));
}

TEST(FileLock, ForkedChildKeepsTheLockOnlyUntilItClosesAll)
{
    // Orphans come back to this process, so the child can be ended here.
    ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    for (bool closeAll : {true, false}) {
        SCOPED_TRACE(closeAll ? "closed in the child" : "inherited by the child");
        int report[2];
        ASSERT_EQ(pipe(report), 0);
        pid_t parent = fork();
        if (parent == 0) {
            if (TLIBCFileLock(0x806, 0) != 0) _exit(1);
            pid_t child = fork();
            if (child == 0) {
                if (closeAll && TLIBCFileLockCloseAll() != 0) _exit(1);
                pid_t self = getpid();
                if (write(report[1], &self, sizeof self) != sizeof self) _exit(1);
                pause();
                _exit(0);
            }
            pause();
            _exit(0);
        }
        close(report[1]);
        pid_t child = 0;
        ASSERT_EQ(read(report[0], &child, sizeof child), static_cast<ssize_t>(sizeof child));
        close(report[0]);

        EXPECT_FALSE(OthersCanLock(kTervinfo));  // the parent's lock stays in force
        kill(parent, SIGKILL);  // no unlock
        waitpid(parent, nullptr, 0);
        ASSERT_EQ(kill(child, 0), 0);  // still running
        EXPECT_EQ(OthersCanLock(kTervinfo), closeAll);
        kill(child, SIGKILL);
        waitpid(child, nullptr, 0);
        EXPECT_TRUE(OthersCanLock(kTervinfo));
    }
}

}  // namespace
