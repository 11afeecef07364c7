// Opening files at names that another user may have made first.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "tlibc_fixed_path.h"
#include "txm_fault.h"
#include "txm_lock_holder.h"
#include "txm_racing_user.h"
#include "txm_test.h"

namespace {

constexpr const char *kName = "/tmp/fixed";
constexpr const char *kOther = "/tmp/victim";

TEST(OpenRegular, OnlyARegularFileOfItsOwnWithOneName)
{
    struct Case {
        const char *what;
        std::function<void()> make;
        int flags;
        int err;  // 0: opened
    };
    const Case cases[] = {
        {"nothing there", [] {}, O_WRONLY | O_CREAT | O_TRUNC, 0},
        {"own file", [] { txmtest::WriteFile(kName, "old"); }, O_WRONLY | O_TRUNC, 0},
        {"link", [] { ASSERT_EQ(symlink(kOther, kName), 0); }, O_WRONLY | O_CREAT | O_TRUNC, ELOOP},
        {"FIFO without a reader", [] { ASSERT_EQ(mkfifo(kName, 0666), 0); }, O_WRONLY | O_TRUNC, ENXIO},
        {"FIFO to read", [] { ASSERT_EQ(mkfifo(kName, 0666), 0); }, O_RDONLY, EINVAL},
        {"another user's file",
         [] {
             txmtest::WriteFile(kName, "precious");
             ASSERT_EQ(chown(kName, 65534, 65534), 0);
         },
         O_WRONLY | O_TRUNC, EPERM},
        {"second name of a file", [] { ASSERT_EQ(link(kOther, kName), 0); }, O_WRONLY | O_TRUNC, EPERM},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        txmtest::RemoveAll(kName);
        txmtest::WriteFile(kOther, "precious", 0600);
        c.make();
        errno = 0;
        const int fd = tlibc::OpenRegular(kName, c.flags, 0644);
        if (c.err == 0) {
            ASSERT_GE(fd, 0) << strerror(errno);
            EXPECT_TRUE(tlibc::WriteAll(fd, "new"));
            EXPECT_EQ(fcntl(fd, F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
            EXPECT_EQ(fcntl(fd, F_GETFL) & O_NONBLOCK, 0);
            close(fd);
            EXPECT_EQ(txmtest::ReadFile(kName), "new");
        } else {
            EXPECT_EQ(fd, -1);
            EXPECT_EQ(errno, c.err) << strerror(errno);
            // Refused before any truncation.
            EXPECT_EQ(txmtest::ReadFile(kOther), "precious");
            struct stat st {};
            if (lstat(kName, &st) == 0 && S_ISREG(st.st_mode)) {
                EXPECT_EQ(txmtest::ReadFile(kName), "precious");
            }
        }
    }
}

// For a file rewritten with its owner kept: any owner's file is read, but
// never through a link nor from a FIFO.
TEST(FopenNoFollow, AnyOwnersFileButNoLinkOrFIFO)
{
    struct Case {
        const char *what;
        std::function<void()> make;
        int err;  // 0: opened
    };
    const Case cases[] = {
        {"another user's file",
         [] {
             txmtest::WriteFile(kName, "theirs");
             ASSERT_EQ(chown(kName, 65534, 65534), 0);
         },
         0},
        {"link", [] { ASSERT_EQ(symlink(kOther, kName), 0); }, ELOOP},
        {"FIFO", [] { ASSERT_EQ(mkfifo(kName, 0666), 0); }, EINVAL},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        txmtest::RemoveAll(kName);
        txmtest::WriteFile(kOther, "precious", 0600);
        c.make();
        errno = 0;
        FILE *fp = tlibc::FopenNoFollow(kName, "r");
        if (c.err == 0) {
            ASSERT_NE(fp, nullptr) << strerror(errno);
            char buf[16] = {};
            EXPECT_EQ(fread(buf, 1, sizeof buf - 1, fp), 6u);
            EXPECT_STREQ(buf, "theirs");
            fclose(fp);
        } else {
            EXPECT_EQ(fp, nullptr);
            EXPECT_EQ(errno, c.err) << strerror(errno);
        }
    }
}

TEST(PrivateFile, MovedIntoPlaceOverWhatLayThereOrRemoved)
{
    txmtest::WriteFile(kOther, "precious", 0600);
    ASSERT_EQ(symlink(kOther, kName), 0);
    std::string moved;
    {
        tlibc::PrivateFile file(kName);
        ASSERT_TRUE(file.Made());
        moved = file.Path();
        EXPECT_EQ(moved.rfind(std::string(kName) + ".", 0), 0u);
        EXPECT_TRUE(tlibc::WriteAll(file.Fd(), "new"));
        EXPECT_TRUE(file.MoveTo(kName));
    }
    struct stat st {};
    ASSERT_EQ(lstat(kName, &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(txmtest::ReadFile(kName), "new");
    EXPECT_EQ(txmtest::ReadFile(kOther), "precious");
    EXPECT_FALSE(tlibc::ExistsNoFollow(moved));

    std::string dropped;
    {
        tlibc::PrivateFile file(kName);
        dropped = file.Path();
        EXPECT_TRUE(tlibc::ExistsNoFollow(dropped));
    }
    EXPECT_FALSE(tlibc::ExistsNoFollow(dropped));
    EXPECT_EQ(txmtest::ReadFile(kName), "new");
}

// Names this system makes in "/tmp": what another user put there first is
// moved aside whole, never followed or written, and the name becomes root's.
TEST(SetAsideForeign, OnlyAnOwnEntryOfTheKindStays)
{
    struct Case {
        const char *what;
        std::function<void()> make;
        mode_t kind;
        bool kept;  // the entry found stays in place
    };
    const auto theirs = [](mode_t kind) {
        return [kind] {
            if (kind == S_IFDIR) ASSERT_EQ(mkdir(kName, 0777), 0);
            else txmtest::WriteFile(kName, "theirs", 0666);
            ASSERT_EQ(chown(kName, 65534, 65534), 0);
        };
    };
    const Case cases[] = {
        {"nothing there", [] {}, S_IFREG, true},
        {"own file", [] { txmtest::WriteFile(kName, "mine"); }, S_IFREG, true},
        {"own folder", [] { ASSERT_EQ(mkdir(kName, 0755), 0); }, S_IFDIR, true},
        {"another user's file", theirs(S_IFREG), S_IFREG, false},
        {"another user's folder", theirs(S_IFDIR), S_IFDIR, false},
        {"link to root's file", [] { ASSERT_EQ(symlink(kOther, kName), 0); }, S_IFREG, false},
        {"link to root's folder", [] { ASSERT_EQ(symlink("/etc", kName), 0); }, S_IFDIR, false},
        {"FIFO", [] { ASSERT_EQ(mkfifo(kName, 0666), 0); }, S_IFREG, false},
        {"second name of root's file", [] { ASSERT_EQ(link(kOther, kName), 0); }, S_IFREG, false},
        {"own folder where a file belongs", [] { ASSERT_EQ(mkdir(kName, 0755), 0); }, S_IFREG, false},
    };
    // By its path, and by its name beneath a folder held open.
    for (const bool beneath : {false, true})
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.what) + (beneath ? ", beneath its folder" : ""));
        txmtest::RunShell(std::string("rm -rf ") + kName + "*");
        txmtest::WriteFile(kOther, "precious", 0600);
        c.make();
        struct stat before {};
        const bool there = lstat(kName, &before) == 0;
        txmtest::SyslogClear();
        if (beneath) {
            const int dir = open("/tmp", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            ASSERT_GE(dir, 0);
            ASSERT_TRUE(tlibc::SetAsideForeignAt(dir, kName + strlen("/tmp/"), c.kind)) << strerror(errno);
            close(dir);
        } else {
            ASSERT_TRUE(tlibc::SetAsideForeign(kName, c.kind)) << strerror(errno);
        }
        struct stat after {};
        const bool still = lstat(kName, &after) == 0;
        if (c.kept) {
            EXPECT_EQ(still, there);
            if (there) {
                EXPECT_EQ(after.st_ino, before.st_ino);
            }
            EXPECT_FALSE(txmtest::SyslogContains("set aside"));
        } else {
            EXPECT_FALSE(still);
            // The entry itself, not what it points at, now has the other name.
            const auto aside = txmtest::RunShell(std::string("ls -d ") + kName + ".foreign.*").out;
            ASSERT_EQ(txmtest::Lines(aside).size(), 1u) << aside;
            struct stat moved {};
            ASSERT_EQ(lstat(txmtest::Lines(aside)[0].c_str(), &moved), 0);
            EXPECT_EQ(moved.st_ino, before.st_ino);
            EXPECT_TRUE(txmtest::SyslogContains(std::string(kName) + " (uid "));
            EXPECT_TRUE(txmtest::SyslogContains("set aside"));
        }
        EXPECT_EQ(txmtest::ReadFile(kOther), "precious");
        struct stat other {};
        ASSERT_EQ(stat(kOther, &other), 0);
        EXPECT_EQ(other.st_mode & 07777, 0600u);
    }
}

TEST(SetAsideForeign, OwnFolderAndFileAreMadeAfterAForeignEntry)
{
    const mode_t old = umask(022);
    txmtest::WriteFile(kOther, "precious", 0600);
    ASSERT_EQ(symlink("/etc", kName), 0);
    ASSERT_TRUE(tlibc::MakeOwnFolder(kName, 0777));
    struct stat st {};
    ASSERT_EQ(lstat(kName, &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0777u);
    EXPECT_EQ(st.st_uid, 0u);
    // An own folder keeps its mode.
    ASSERT_EQ(chmod(kName, 0700), 0);
    ASSERT_TRUE(tlibc::MakeOwnFolder(kName, 0777));
    ASSERT_EQ(lstat(kName, &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);

    txmtest::RunShell(std::string("rm -rf ") + kName + "*");
    txmtest::WriteFile(kName, "theirs", 0666);
    ASSERT_EQ(chown(kName, 65534, 65534), 0);
    const int fd = tlibc::OpenOwnFile(kName, O_WRONLY | O_TRUNC, 0644);
    ASSERT_GE(fd, 0) << strerror(errno);
    EXPECT_TRUE(tlibc::WriteAll(fd, "mine"));
    close(fd);
    ASSERT_EQ(lstat(kName, &st), 0);
    EXPECT_EQ(st.st_uid, 0u);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    EXPECT_EQ(txmtest::ReadFile(kName), "mine");
    const auto aside = txmtest::Lines(txmtest::RunShell(std::string("cat ") + kName + ".foreign.*").out);
    EXPECT_EQ(aside, std::vector<std::string>{"theirs"});
    umask(old);
}

// Root's own folder found open to others (an older build's mkdir under
// umask 0): any user could rename root's entries in it, so it loses group
// and other write; a sticky folder asked for as one keeps its mode.
TEST(MakeOwnFolder, AnOwnFolderOpenToOthersIsClosed)
{
    struct Case {
        mode_t found;
        mode_t asked;
        mode_t after;
    };
    const Case cases[] = {
        {0777, 0755, 0755}, {0770, 0700, 0700}, {0750, 0700, 0750},
        {01777, 01777, 01777}, {0777, 01777, 01777}, {01777, 0755, 0755},
    };
    const mode_t old = umask(0);
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.found) + " asked " + std::to_string(c.asked));
        txmtest::RunShell(std::string("rm -rf ") + kName + "*");
        ASSERT_EQ(mkdir(kName, c.found), 0);
        struct stat before {};
        ASSERT_EQ(lstat(kName, &before), 0);
        ASSERT_TRUE(tlibc::MakeOwnFolder(kName, c.asked)) << strerror(errno);
        struct stat after {};
        ASSERT_EQ(lstat(kName, &after), 0);
        EXPECT_EQ(after.st_ino, before.st_ino);
        EXPECT_EQ(after.st_mode & 07777, c.after);
    }
    umask(old);
}

// A lock file is root's alone whatever the umask. One of root's found open
// to others may be locked already through a descriptor opened while it was:
// another file takes the name, and that lock holds nothing of root's.
TEST(OpenLockFile, NoOtherUserCanHoldIt)
{
    const mode_t old = umask(0);
    const auto lockedByNobody = [] {
        return txmtest::RunAsUser(65534, 65534, [] {
            const int fd = open(kName, O_RDONLY);
            return std::string(fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) == 0 ? "locked" : "not");
        });
    };
    struct Case {
        const char *what;
        mode_t found;  // 0: nothing there
        bool sameFile;
    };
    const Case cases[] = {{"nothing there", 0, false}, {"root's 0600", 0600, true}, {"root's 0644", 0644, false},
                         {"root's 0666", 0666, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        txmtest::RunShell(std::string("rm -rf ") + kName + "*");
        struct stat before {};
        std::optional<HoldingChild> holder;
        if (c.found != 0) {
            txmtest::WriteFile(kName, "", c.found);
            ASSERT_EQ(chmod(kName, c.found), 0);
            ASSERT_EQ(lstat(kName, &before), 0);
            if ((c.found & 004) != 0) {
                holder.emplace(
                    65534, 65534,
                    [] {
                        const int fd = open(kName, O_RDONLY);
                        return fd >= 0 && flock(fd, LOCK_EX) == 0;
                    },
                    "nobody's lock");
            }
        }
        const int fd = tlibc::OpenLockFile(kName);
        ASSERT_GE(fd, 0) << strerror(errno);
        struct stat st {};
        ASSERT_EQ(fstat(fd, &st), 0);
        EXPECT_EQ(st.st_uid, 0u);
        EXPECT_EQ(st.st_mode & 07777, 0600u);
        EXPECT_EQ(st.st_ino == before.st_ino, c.sameFile);
        EXPECT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0) << "held by another";
        EXPECT_EQ(lockedByNobody(), "not");
        close(fd);
    }
    umask(old);
}

// A file the open made is taken back when a later step of it fails; a file
// that was there before stays as it was.
struct Opener {
    const char *what;
    std::function<bool()> open;
    mode_t before = 0644;  // the own file found there
};

void PrintTo(const Opener &o, std::ostream *os)
{
    *os << o.what;
}

bool Opened(int fd)
{
    if (fd >= 0) close(fd);
    return fd >= 0;
}

const Opener kOpeners[] = {
    {"OpenRegular", [] { return Opened(tlibc::OpenRegular(kName, O_WRONLY | O_CREAT | O_TRUNC, 0644)); }},
    {"FopenRegular",
     [] {
         FILE *fp = tlibc::FopenRegular(kName, "w");
         if (fp != nullptr) fclose(fp);
         return fp != nullptr;
     }},
    {"OpenOwnFile", [] { return Opened(tlibc::OpenOwnFile(kName, O_WRONLY | O_TRUNC, 0644)); }},
    {"MakeOwnFile", [] { return tlibc::MakeOwnFile(kName, 0644); }},
    // A lock file others may open is made anew by design.
    {"OpenLockFile", [] { return Opened(tlibc::OpenLockFile(kName)); }, 0600},
};

class OpenFaults : public testing::TestWithParam<Opener> {};

TEST_P(OpenFaults, AFailedStepLeavesNoFileItMade)
{
    const Opener &o = GetParam();
    const std::vector<txmtest::FaultCall> calls = {
        {"ftruncate", "EIO"}, {"fstat,newfstatat", "EIO"}, {"fcntl", "EIO"}, {"fchmod", "EIO"}};
    for (const bool before : {false, true}) {
        SCOPED_TRACE(before ? "over an own file" : "of a new file");
        const auto made = txmtest::SweepFaults(
            calls,
            [&] {
                txmtest::RunShell(std::string("rm -rf ") + kName + "*");
                if (before) txmtest::WriteFile(kName, "old", o.before);
            },
            [&] {
                errno = 0;
                const bool ok = o.open();
                return txmtest::SaveResult{ok ? 0 : -1, ok ? 0 : errno};
            },
            [&](const txmtest::FaultPoint &point, const txmtest::FaultRun &run) {
                SCOPED_TRACE(point.Describe());
                if (point.kill) return;
                struct stat st {};
                const bool there = lstat(kName, &st) == 0;
                if (run.saved.result == 0) {
                    EXPECT_TRUE(there);
                    return;
                }
                EXPECT_NE(run.saved.code, 0);
                if (before) {
                    ASSERT_TRUE(there);
                    const std::string now = txmtest::ReadFile(kName);
                    EXPECT_TRUE(now == "old" || now.empty()) << now;
                } else {
                    EXPECT_FALSE(there);
                }
            });
        EXPECT_GE(made.at("fstat,newfstatat"), 1);
    }
}

INSTANTIATE_TEST_SUITE_P(Helpers, OpenFaults, testing::ValuesIn(kOpeners),
                         [](const testing::TestParamInfo<Opener> &info) { return std::string(info.param.what); });

// Entries whose names start with the prefix, in /tmp.
std::vector<std::string> EntriesStartingWith(const std::string &prefix)
{
    std::vector<std::string> names;
    DIR *d = opendir("/tmp");
    for (dirent *e; d != nullptr && (e = readdir(d)) != nullptr;) {
        const std::string path = std::string("/tmp/") + e->d_name;
        if (path.rfind(prefix, 0) == 0) names.push_back(path);
    }
    if (d != nullptr) closedir(d);
    return names;
}

// One kind of root's entry made at a name while another user races it: the
// call, a check that root holds its own entry there and writes to it, and
// its removal for the next round.
struct Race {
    const char *what;
    mode_t kind;
    std::function<bool()> make;
    std::function<void()> use;
    std::function<void()> clear;
};

void WriteMine(int fd)
{
    EXPECT_TRUE(tlibc::WriteAll(fd, "mine"));
    struct stat st {};
    ASSERT_EQ(fstat(fd, &st), 0);
    EXPECT_TRUE(tlibc::IsOwnEntry(st, S_IFREG));
    struct stat at {};
    ASSERT_EQ(lstat(kName, &at), 0);
    EXPECT_EQ(at.st_ino, st.st_ino);
    close(fd);
}

const Race kRaces[] = {
    {"File", S_IFREG,
     [] {
         const int fd = tlibc::OpenOwnFile(kName, O_WRONLY | O_TRUNC, 0644);
         if (fd >= 0) WriteMine(fd);
         return fd >= 0;
     },
     [] {}, [] { unlink(kName); }},
    {"MadeOwnFile", S_IFREG, [] { return tlibc::MakeOwnFile(kName, 0644); },
     [] {
         const int fd = tlibc::OpenRegular(kName, O_WRONLY);
         ASSERT_GE(fd, 0) << strerror(errno);
         WriteMine(fd);
     },
     [] { unlink(kName); }},
    {"Folder", S_IFDIR, [] { return tlibc::MakeOwnFolder(kName, 0755); },
     [] {
         struct stat st {};
         ASSERT_EQ(lstat(kName, &st), 0);
         EXPECT_TRUE(tlibc::IsOwnEntry(st, S_IFDIR));
         EXPECT_EQ(st.st_mode & 07777, 0755u);
         txmtest::WriteFile(std::string(kName) + "/inside", "mine");
     },
     [] {
         unlink((std::string(kName) + "/inside").c_str());
         rmdir(kName);
     }},
};

void PrintTo(const Race &r, std::ostream *os)
{
    *os << r.what;
}

class RacedName : public testing::TestWithParam<Race> {};

// Root's file the user's links point at, in a "/tmp" every user may write
// as on the machine: the test kit's WriteFile leaves the folder it writes
// in 0755, where no other user could put anything.
void WriteVictimInOpenTmp()
{
    txmtest::WriteFile(kOther, "precious", 0600);
    ASSERT_EQ(chmod("/tmp", 01777), 0);
}

// While another user swaps entries at the name, root's calls still get their
// own entry in nearly every round, never write into his, and set aside at
// most one of his entries per call.
TEST_P(RacedName, RootsCallsSucceedAndNeverUseTheUsersEntry)
{
    const Race &race = GetParam();
    constexpr int kRounds = 300;
    txmtest::RunShell(std::string("rm -rf ") + kName + "*");
    WriteVictimInOpenTmp();
    int done = 0;
    {
        txmtest::RacingUser user(kName, kOther);
        for (int round = 0; round < kRounds; ++round) {
            if (race.make()) {
                ++done;
                race.use();
            }
            race.clear();
        }
    }
    EXPECT_GE(done * 100, kRounds * 99) << done << " of " << kRounds;
    EXPECT_EQ(txmtest::ReadFile(kOther), "precious");
    struct stat other {};
    ASSERT_EQ(lstat(kOther, &other), 0);
    EXPECT_EQ(other.st_mode & 07777, 0600u);
    EXPECT_EQ(other.st_uid, 0u);
    const auto aside = EntriesStartingWith(std::string(kName) + ".foreign.");
    EXPECT_LE(aside.size(), static_cast<size_t>(kRounds));
    // What stands at the name and everything set aside is the user's, and
    // nothing of root's went into it.
    auto left = aside;
    left.push_back(kName);
    for (const auto &path : left) {
        struct stat st {};
        if (lstat(path.c_str(), &st) != 0) continue;
        EXPECT_EQ(st.st_uid, 65534u) << path;
        if (S_ISREG(st.st_mode)) {
            // Caught between his open and his write, it may be empty.
            const std::string text = txmtest::ReadFile(path);
            EXPECT_TRUE(text == "theirs" || text.empty()) << path << ": " << text;
        }
        if (S_ISDIR(st.st_mode)) {
            EXPECT_EQ(txmtest::RunShell("ls -A " + path).out, "") << path;
        }
    }
}

// What a call in a traced child gave back.
struct Traced {
    bool ended = false;  // the child returned from the call
    bool done = false;
    int err = 0;
};

// The system call numbers that name a path to open or make, with the
// argument that holds it.
int PathArgument(uint64_t nr)
{
    switch (nr) {
    case SYS_open:
    case SYS_creat:
    case SYS_mkdir: return 0;
    case SYS_openat:
    case SYS_mkdirat: return 1;
    default: return -1;
    }
}

// Runs the call in a child traced by this process; each time the child is
// about to open or make an entry at `name`, `atName` runs first.
Traced CallHookedAtName(const std::function<bool()> &call, const char *name, const std::function<void()> &atName)
{
    int result[2];
    if (pipe(result) != 0) return {};
    const pid_t pid = fork();
    if (pid == 0) {
        close(result[0]);
        if (ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) _exit(1);
        raise(SIGSTOP);
        const bool done = call();
        const int back[2] = {done ? 1 : 0, errno};
        _exit(write(result[1], back, sizeof back) == static_cast<ssize_t>(sizeof back) ? 0 : 1);
    }
    close(result[1]);
    Traced traced;
    const size_t cbName = strlen(name) + 1;
    int status = 0;
    bool reaped = pid < 0;
    if (!reaped && waitpid(pid, &status, 0) == pid && !(reaped = !WIFSTOPPED(status)) &&
        ptrace(PTRACE_SETOPTIONS, pid, nullptr, PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL) == 0) {
        int signal = 0;
        while (ptrace(PTRACE_SYSCALL, pid, nullptr, signal) == 0 && waitpid(pid, &status, 0) == pid &&
               !(reaped = !WIFSTOPPED(status))) {
            signal = 0;
            if (WSTOPSIG(status) != (SIGTRAP | 0x80)) {
                signal = WSTOPSIG(status);
                continue;
            }
            __ptrace_syscall_info info {};
            if (ptrace(PTRACE_GET_SYSCALL_INFO, pid, sizeof info, &info) <= 0 ||
                info.op != PTRACE_SYSCALL_INFO_ENTRY) {
                continue;
            }
            const int arg = PathArgument(info.entry.nr);
            if (arg < 0) continue;
            std::string path(cbName, '\0');
            const iovec local{path.data(), cbName};
            const iovec remote{reinterpret_cast<void *>(info.entry.args[arg]), cbName};
            if (process_vm_readv(pid, &local, 1, &remote, 1, 0) == static_cast<ssize_t>(cbName) &&
                memcmp(path.data(), name, cbName) == 0) {
                atName();
            }
        }
    }
    if (!reaped) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
    int back[2];
    if (read(result[0], back, sizeof back) == static_cast<ssize_t>(sizeof back)) {
        traced = {true, back[0] == 1, back[1]};
    }
    close(result[0]);
    return traced;
}

// A user who wins on purpose: at each of root's opens or makes at the name,
// while it is free, he puts his own entry there first (a file, a link, a
// FIFO in turn), for many rounds in a row. Root's call outlasts him within
// its time and sets aside and logs only his first entry.
TEST_P(RacedName, AUserWhoWinsManyRoundsInARowIsOutlasted)
{
    const Race &race = GetParam();
    constexpr int kWins = 50;
    constexpr int kCalls = 3;
    txmtest::RunShell(std::string("rm -rf ") + kName + "*");
    WriteVictimInOpenTmp();
    int request[2], answer[2];
    ASSERT_EQ(pipe(request), 0);
    ASSERT_EQ(pipe(answer), 0);
    txmtest::OtherUser user(65534, 65534, [&] {
        close(request[1]);
        close(answer[0]);
        unsigned turn = 0;
        for (char c; read(request[0], &c, 1) == 1; ++turn) {
            bool put = false;
            switch (turn % 3) {
            case 0:
                if (const int fd = open(kName, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0666); fd >= 0) {
                    put = write(fd, "theirs", 6) == 6;
                    close(fd);
                }
                break;
            case 1: put = symlink(kOther, kName) == 0; break;
            default: put = mkfifo(kName, 0666) == 0; break;
            }
            if (write(answer[1], put ? "1" : "0", 1) != 1) break;
        }
        return std::string();
    });
    close(request[0]);
    close(answer[1]);
    for (int call = 0; call < kCalls; ++call) {
        SCOPED_TRACE("call " + std::to_string(call));
        const size_t asideBefore = EntriesStartingWith(std::string(kName) + ".foreign.").size();
        txmtest::SyslogClear();
        int wins = 0;
        const Traced traced = CallHookedAtName(race.make, kName, [&] {
            struct stat st {};
            if (wins >= kWins || lstat(kName, &st) == 0) return;
            char put = '0';
            if (write(request[1], "p", 1) == 1 && read(answer[0], &put, 1) == 1 && put == '1') ++wins;
        });
        ASSERT_TRUE(traced.ended);
        EXPECT_EQ(wins, kWins);
        EXPECT_TRUE(traced.done) << strerror(traced.err);
        struct stat st {};
        ASSERT_EQ(lstat(kName, &st), 0);
        EXPECT_TRUE(tlibc::IsOwnEntry(st, race.kind));
        race.use();
        race.clear();
        EXPECT_EQ(EntriesStartingWith(std::string(kName) + ".foreign.").size() - asideBefore, 1u);
        const auto messages = txmtest::SyslogMessages();
        EXPECT_EQ(std::count_if(messages.begin(), messages.end(),
                                [](const std::string &m) {
                                    return m.find(std::string(kName) + " (uid") != std::string::npos &&
                                           m.find("is not our own") != std::string::npos;
                                }),
                  1);
    }
    close(request[1]);
    close(answer[0]);
    EXPECT_EQ(user.Wait(), "");
    EXPECT_EQ(txmtest::ReadFile(kOther), "precious");
    for (const auto &path : EntriesStartingWith(std::string(kName) + ".foreign.")) {
        struct stat st {};
        ASSERT_EQ(lstat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, 65534u) << path;
    }
}

INSTANTIATE_TEST_SUITE_P(Kinds, RacedName, testing::ValuesIn(kRaces),
                         [](const testing::TestParamInfo<Race> &info) { return std::string(info.param.what); });

}  // namespace
