// Starting programs: exit status, detached and timed children, signals, the runner's input, output and limit.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "tlibc.h"
#include "txm_test.h"

namespace {

using Clock = std::chrono::steady_clock;

double SecondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Waits up to five seconds for a file a detached process writes.
std::string WaitForFile(const std::string &path)
{
    // The writer creates the ".done" file after the real one, so seeing it means the content is
    // complete. On a timeout the fixed text is returned, which makes the caller's comparison fail
    // with a readable reason.
    for (int i = 0; i < 500 && !tlibc::ExistsNoFollow(path + ".done"); ++i) usleep(10000);
    return tlibc::ExistsNoFollow(path + ".done") ? txmtest::ReadFile(path) : std::string("(never written)");
}

// What a shell child reports of itself: its initial environment, working
// directory, session, and where its descriptors lead.
const char kReportSelf[] =
    "cat /proc/$$/environ > /tmp/out/env; pwd > /tmp/out/pwd;"
    " echo $$ $(cut -d' ' -f6 /proc/$$/stat) > /tmp/out/sid;"
    " fds=$(readlink /proc/$$/fd/0 /proc/$$/fd/1 /proc/$$/fd/2); echo \"$fds\" > /tmp/out/fds;"
    " all=$(ls -l /proc/$$/fd); echo \"$all\" > /tmp/out/allfds";

// Gives the caller a working directory, a PATH and an extra variable that can be told apart from
// what a detached child should have. The tests then compare these with what the child wrote to
// /tmp/out.
class ProcRun : public testing::Test {
protected:
    void SetUp() override
    {
        txmtest::MakeDirs("/tmp/out");
        setenv("PATH", "/usr/bin:/bin", 1);
        setenv("TXM_EXTRA", "kept?", 1);
        // Detached children are expected in "/", so the caller must stand somewhere else for the
        // check to mean anything.
        ASSERT_EQ(chdir("/tmp"), 0);
    }
    static std::string Out(const char *name) { return txmtest::ReadFile(std::string("/tmp/out/") + name); }
    // The child's pid and session id are the same: it leads a session.
    static bool LeadsASession()
    {
        // The report is "pid session\n", for instance "812 812\n". The part before the space plus
        // a newline must equal the part after it. The session is field 6 of /proc/<pid>/stat.
        std::string sid = Out("sid");
        size_t space = sid.find(' ');
        return space != std::string::npos && sid.substr(0, space) + "\n" == sid.substr(space + 1);
    }
};

TEST_F(ProcRun, ExecReturnsTheExitStatus)
{
    struct Case {
        const char *path;
        std::vector<const char *> args;
        int want;
        int code;   // expected error code for -1
    };
    // With sh -c, the first word after the script is $0 and is not counted, so "zero", "one" gives
    // $# = 1. A program that cannot start gives 255 without an error code, while death by a signal
    // gives -1 and sets one.
    const Case cases[] = {
        {"/bin/sh", {"-c", "exit 3"}, 3, 0},
        {"/bin/sh", {"-c", "exit $#", "zero", "one"}, 1, 0},      // all four arguments reach it
        {"/bin/sh", {"-c", "exit $#", nullptr, "one"}, 0, 0},     // the list ends at a null one
        {"/nonexistent/prog", {}, 255, 0},
        {"true", {}, 255, 0},  // no PATH search
        {"/bin/sh", {"-c", "kill -9 $$"}, -1, TLIBC_ERR_EXEC_FAILED},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.path << " " << (c.args.size() > 1 ? c.args[1] : ""));
        // Zero-filled, so arguments a case does not give are passed as null and end the list. A
        // case may have at most four.
        const char *a[4] = {};
        for (size_t i = 0; i < c.args.size(); ++i) a[i] = c.args[i];
        TLIBCErrSetCode(0);
        EXPECT_EQ(TLIBCProcExec(c.path, a[0], a[1], a[2], a[3]), c.want);
        EXPECT_EQ(TLIBCErrGet(), c.code);
    }
}

TEST_F(ProcRun, ExecChildIsDetachedWithOnlyPath)
{
    // The lock keeps a descriptor open in the caller during the run; without it the search for
    // /tmp/lock in the child's descriptors would prove nothing.
    ASSERT_EQ(TLIBCFileLock(TLIBC_LOCK_SMB | TLIBC_LOCK_EXCLUSIVE_NB, 0), 0);
    ASSERT_EQ(TLIBCProcExec("/bin/sh", "-c", kReportSelf, nullptr, nullptr), 0);
    // Entries in environ end with a NUL, so this compares the whole environment and TXM_EXTRA must
    // be missing.
    EXPECT_EQ(Out("env"), std::string("PATH=/usr/bin:/bin") + '\0');
    EXPECT_EQ(Out("pwd"), "/\n");
    EXPECT_TRUE(LeadsASession()) << Out("sid");
    // Standard streams on /dev/null, no lock descriptor.
    EXPECT_EQ(Out("fds"), "/dev/null\n/dev/null\n/dev/null\n");
    EXPECT_EQ(Out("allfds").find("/tmp/lock"), std::string::npos) << Out("allfds");
    // The caller still holds its lock.
    EXPECT_NE(txmtest::Run({"/usr/bin/flock", "-n", "/tmp/lock/lock_smb", "true"}).status, 0);
    ASSERT_EQ(TLIBCFileUnlock(TLIBC_LOCK_SMB), 0);

    // With no PATH in the caller the child gets an empty environment, not a default path.
    unsetenv("PATH");
    ASSERT_EQ(TLIBCProcExec("/bin/sh", "-c", "cat /proc/$$/environ > /tmp/out/env", nullptr, nullptr), 0);
    EXPECT_EQ(Out("env"), "");
}

TEST_F(ProcRun, TimedChildKeepsTheEnvironmentAndIsDetached)
{
    ASSERT_EQ(TLIBCFileLock(TLIBC_LOCK_PW | TLIBC_LOCK_SHARED_NB, 0), 0);
    ASSERT_EQ(TLIBCProcTimedExecWithEnv(5, "/bin/sh", "-c", kReportSelf, nullptr), 0);
    // Unlike TLIBCProcExec, this call passes the caller's variables on. The NUL in the search text
    // makes sure that the value ends there.
    EXPECT_NE(Out("env").find(std::string("TXM_EXTRA=kept?") + '\0'), std::string::npos);
    EXPECT_EQ(Out("pwd"), "/\n");
    EXPECT_TRUE(LeadsASession()) << Out("sid");
    EXPECT_EQ(Out("fds"), "/dev/null\n/dev/null\n/dev/null\n");
    EXPECT_EQ(Out("allfds").find("/tmp/lock"), std::string::npos) << Out("allfds");
}

TEST_F(ProcRun, ExecvInheritsAllButTheStandardStreams)
{
    char *const argv[] = {const_cast<char *>("sh"), const_cast<char *>("-c"),
                          const_cast<char *>("echo \"$TXM_EXTRA $(pwd)\" > /tmp/out/env;"
                                             " fds=$(readlink /proc/$$/fd/0 /proc/$$/fd/1 /proc/$$/fd/2);"
                                             " echo \"$fds\" > /tmp/out/fds;"
                                             " exit 4"),
                          nullptr};
    // The last argument asks to wait, so the result is the exit status. Environment and working
    // directory come from the caller; the three standard streams do not.
    ASSERT_EQ(TLIBCProcExecv("/bin/sh", argv, 1), 4);
    EXPECT_EQ(Out("env"), "kept? /tmp\n");
    EXPECT_EQ(Out("fds"), "/dev/null\n/dev/null\n/dev/null\n");

    char *const killed[] = {const_cast<char *>("sh"), const_cast<char *>("-c"),
                            const_cast<char *>("kill -9 $$"), nullptr};
    EXPECT_EQ(TLIBCProcExecv("/bin/sh", killed, 1), -1);
    // A program that cannot start aborts the child.
    struct rlimit noCore = {0, 0};
    ASSERT_EQ(setrlimit(RLIMIT_CORE, &noCore), 0);
    // A failed start gives -1 here, as the child dies by a signal, where TLIBCProcExec gives 255.
    EXPECT_EQ(TLIBCProcExecv("/nonexistent", argv, 1), -1);

    // Without waiting it returns at once and leaves the child to the caller.
    char *const slow[] = {const_cast<char *>("sh"), const_cast<char *>("-c"),
                          const_cast<char *>("sleep 0.5; exit 6"), nullptr};
    auto start = Clock::now();
    ASSERT_EQ(TLIBCProcExecv("/bin/sh", slow, 0), 0);
    // The child sleeps 0.5 seconds, so returning within 0.4 shows that nobody waited for it.
    EXPECT_LT(SecondsSince(start), 0.4);
    int status = 0;
    // The caller has to collect this child itself, or it would stay a zombie.
    ASSERT_GT(waitpid(-1, &status, 0), 0);
    EXPECT_EQ(WEXITSTATUS(status), 6);
}

// Does nothing; it exists so that SIGCHLD can have a handler that is neither the default nor
// "ignore".
void NoteChild(int) {}

// Every run works whatever the caller did with SIGCHLD, and leaves the
// caller's setting as it was.
TEST_F(ProcRun, RunsWaitWhateverTheCallerDidWithSigChld)
{
    struct Case {
        const char *name;
        void (*handler)(int);
        int flags;
    };
    // When SIGCHLD is ignored or SA_NOCLDWAIT is set, the kernel discards ended children and
    // waitpid fails with ECHILD. A plain wait would then lose the exit status, so these settings
    // are the hard cases for the four runs below.
    const Case cases[] = {
        {"ignored", SIG_IGN, 0},
        {"no zombies wanted", SIG_DFL, SA_NOCLDWAIT},
        {"own handler, no zombies wanted", NoteChild, SA_NOCLDWAIT | SA_RESTART},
        {"default", SIG_DFL, 0},
    };
    char *const argv[] = {const_cast<char *>("sh"), const_cast<char *>("-c"), const_cast<char *>("exit 3"),
                          nullptr};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        struct sigaction set {};
        set.sa_handler = c.handler;
        set.sa_flags = c.flags;
        sigemptyset(&set.sa_mask);
        ASSERT_EQ(sigaction(SIGCHLD, &set, nullptr), 0);

        TLIBCErrSetCode(0);
        EXPECT_EQ(TLIBCProcExec("/bin/sh", "-c", "exit 3", nullptr, nullptr), 3);
        EXPECT_EQ(TLIBCProcExecv("/bin/sh", argv, 1), 3);
        EXPECT_EQ(TLIBCProcTimedExecWithEnv(5, "/bin/sh", "-c", "exit 3", nullptr), 3);
        EXPECT_EQ(TLIBCProcShellRun("exit 3"), 3);
        EXPECT_EQ(TLIBCErrGet(), 0);

        struct sigaction now {};
        ASSERT_EQ(sigaction(SIGCHLD, nullptr, &now), 0);
        // The caller's handler and flags must be back after the runs. The mask limits the
        // comparison to the two flags used in the table.
        EXPECT_EQ(now.sa_handler, c.handler);
        EXPECT_EQ(now.sa_flags & (SA_NOCLDWAIT | SA_RESTART), c.flags);
    }
}

TEST_F(ProcRun, TimedRunResults)
{
    TLIBCErrSetCode(0);
    EXPECT_EQ(TLIBCProcTimedExecWithEnv(5, "/bin/sh", "-c", "exit 4", nullptr), 4);
    EXPECT_EQ(TLIBCErrGet(), 0);
    // The argument list ends at a null pointer, which is needed even when there are no arguments.
    EXPECT_EQ(TLIBCProcTimedExecWithEnv(5, "/nonexistent", nullptr), 255);
    EXPECT_EQ(TLIBCProcTimedExecWithEnv(5, "/bin/sh", "-c", "kill -9 $$", nullptr), -1);
    EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_EXEC_FAILED);

    // 31 arguments: the last one is dropped. "$0" takes the third.
    EXPECT_EQ(TLIBCProcTimedExecWithEnv(5, "/bin/sh", "-c", "echo $# ${27} > /tmp/out/args", "zero", "1", "2",
                                        "3", "4", "5", "6", "7", "8", "9", "10", "11", "12", "13", "14", "15",
                                        "16", "17", "18", "19", "20", "21", "22", "23", "24", "25", "26", "27",
                                        "28", nullptr),
              0);
    // The 31 arguments are "-c", the script, "zero" and 1 to 28. Dropping the last one leaves 1 to
    // 27 as positional parameters, so both $# and ${27} print 27.
    EXPECT_EQ(Out("args"), "27 27\n");
}

TEST_F(ProcRun, TimedRunEndsAChildThatOutlivesTheTimeout)
{
    auto start = Clock::now();
    // A timeout returns 0, the same as a program that ended well. Only the error code tells them
    // apart, so it has to be cleared first.
    TLIBCErrSetCode(0);
    EXPECT_EQ(TLIBCProcTimedExecWithEnv(1, "/bin/sh", "-c", "echo $$ > /tmp/out/pid; exec /bin/sleep 5", nullptr),
              0);
    EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_TIMEOUT);
    EXPECT_GE(SecondsSince(start), 0.9);
    EXPECT_LT(SecondsSince(start), 2.0);
    // Gone and reaped: not even a zombie is left.
    pid_t pid = atoi(Out("pid").c_str());
    ASSERT_GT(pid, 0);
    // Signal 0 only asks whether the process exists, and it would still succeed for a zombie.
    // ESRCH therefore shows that the child was collected as well as ended.
    EXPECT_EQ(kill(pid, 0), -1);
    EXPECT_EQ(errno, ESRCH);
}

// Empty on purpose: without a handler SIGALRM would end the test process, and with one it merely
// interrupts blocking calls.
void Tick(int) {}

TEST_F(ProcRun, TimedRunKeepsItsTimeoutThroughOtherSignals)
{
    // A signal every 100 ms that does not restart calls.
    struct sigaction tick {};
    tick.sa_handler = Tick;
    sigemptyset(&tick.sa_mask);
    ASSERT_EQ(sigaction(SIGALRM, &tick, nullptr), 0);
    // The first value is the interval, the second the delay to the first signal; both are 100000
    // microseconds.
    struct itimerval every = {{0, 100000}, {0, 100000}};
    ASSERT_EQ(setitimer(ITIMER_REAL, &every, nullptr), 0);

    auto start = Clock::now();
    TLIBCErrSetCode(0);
    EXPECT_EQ(TLIBCProcTimedExecWithEnv(1, "/bin/sleep", "5", nullptr), 0);
    EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_TIMEOUT);
    // A wait that began its full second anew after each interruption would never reach it with a
    // signal every 0.1 seconds, and would last until the sleep of 5 ends.
    EXPECT_LT(SecondsSince(start), 2.0);

    // And still sees its child's end when it comes in time.
    EXPECT_EQ(TLIBCProcTimedExecWithEnv(5, "/bin/sh", "-c", "sleep 0.5; exit 6", nullptr), 6);

    // A zeroed value stops the timer, so the signals do not go on into whatever runs next in this
    // process.
    struct itimerval off = {};
    setitimer(ITIMER_REAL, &off, nullptr);
}

TEST_F(ProcRun, TimedRunLeavesOtherChildrenToTheCaller)
{
    // Ends after 0.2 seconds, well before the timed child, which takes one second.
    pid_t other = fork();
    ASSERT_GE(other, 0);
    if (other == 0) {
        usleep(200000);
        _exit(9);
    }
    // The other child's end wakes the wait, which goes on for its own child.
    EXPECT_EQ(TLIBCProcTimedExecWithEnv(5, "/bin/sh", "-c", "sleep 1; exit 7", nullptr), 7);
    int status = 0;
    // This works only if the timed run waited for its own pid; a wait for any child would have
    // taken this one and its status 9.
    ASSERT_EQ(waitpid(other, &status, 0), other);
    EXPECT_EQ(WEXITSTATUS(status), 9);
}

TEST(ProcTimedArgs, RefusesBadArguments)
{
    struct Case {
        unsigned long timeout;
        const char *prog;
        const char *condition;
    };
    // Each row breaks one rule: a timeout above zero, a program that is not null, a name that is
    // not empty. The text is the condition as the log prints it.
    const Case cases[] = {
        {0, "/bin/true", "0 < ulSecTimeout"},
        {1, nullptr, "((void *)0) != szfProg"},
        {1, "", "0 != *szfProg"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.condition);
        TLIBCErrSetCode(0);
        EXPECT_EQ(TLIBCProcTimedExecWithEnv(c.timeout, c.prog, nullptr), -1);
        EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_BAD_PARAMETER);
        EXPECT_TRUE(txmtest::SyslogContains(std::string("Invaild Argument (") + c.condition + ")=[0]"));
    }
}

TEST_F(ProcRun, ForkedChildGetsDevNullStreams)
{
    pid_t pid = TLIBCProcFork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // readlink does not terminate its result, so the buffer is zeroed and one byte is kept
        // free.
        char link[64] = {};
        ssize_t n = readlink("/proc/self/fd/1", link, sizeof link - 1);
        txmtest::WriteFile("/tmp/out/fd1", n > 0 ? link : "?");
        // The forked child must end here with _exit; otherwise it would go on as a second copy of
        // the test program.
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_EQ(Out("fd1"), "/dev/null");
}

TEST_F(ProcRun, ShellRunKeepsTheCallersSetupButNoLock)
{
    ASSERT_EQ(TLIBCFileLock(TLIBC_LOCK_SMB | TLIBC_LOCK_EXCLUSIVE_NB, 0), 0);
    txmtest::WriteFile("/tmp/out/a.pid", "");
    txmtest::WriteFile("/tmp/out/b.pid", "");
    // The shell expands the wildcard and does the redirections itself.
    EXPECT_EQ(TLIBCProcShellRun("echo \"$TXM_EXTRA $(pwd)\" /tmp/out/*.pid > /tmp/out/line;"
                                " all=$(ls -l /proc/$$/fd); echo \"$all\" > /tmp/out/allfds; exit 5"),
              5);
    // Unlike the detached runs, the shell keeps the caller's variables and working directory. The
    // wildcard expands in sorted order, so a.pid comes before b.pid.
    EXPECT_EQ(Out("line"), "kept? /tmp /tmp/out/a.pid /tmp/out/b.pid\n");
    EXPECT_EQ(Out("allfds").find("/tmp/lock"), std::string::npos) << Out("allfds");
    ASSERT_EQ(TLIBCFileUnlock(TLIBC_LOCK_SMB), 0);

    int status = 0;
    // Death by a signal gives -1, and the raw wait status in the second argument tells which
    // signal it was.
    EXPECT_EQ(TLIBCProcShellRun("kill -TERM $$", &status), -1);
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGTERM);
    EXPECT_EQ(TLIBCProcShellRun("exit 2", &status), 2);
    // The raw status carries the exit code in its second byte: 2 << 8 = 512.
    EXPECT_EQ(status, 2 << 8);
    EXPECT_EQ(TLIBCProcShellRun(nullptr, &status), -1);
    // A null command also overwrites the status, so the 512 of the run before is not mistaken for
    // a result.
    EXPECT_EQ(status, -1);

    // Signals that interrupt the wait do not lose the status.
    struct sigaction tick {};
    tick.sa_handler = Tick;
    sigemptyset(&tick.sa_mask);
    ASSERT_EQ(sigaction(SIGALRM, &tick, nullptr), 0);
    // At one signal every 50 ms, the 0.3 second run is interrupted several times.
    struct itimerval every = {{0, 50000}, {0, 50000}};
    ASSERT_EQ(setitimer(ITIMER_REAL, &every, nullptr), 0);
    EXPECT_EQ(TLIBCProcShellRun("sleep 0.3; exit 6"), 6);
    struct itimerval off = {};
    setitimer(ITIMER_REAL, &off, nullptr);
}

TEST_F(ProcRun, ForkNoWaitChildDetachesTheWorker)
{
    // Taken before the fork so that the worker can compare it with its own parent.
    const pid_t caller = getpid();
    // Two processes return from this call: the worker with 0, the caller with 1.
    int r = TLIBCProcForkNoWaitChild();
    if (r == 0) {
        // The worker: no longer a child of the caller's process tree.
        char link[64] = {};
        ssize_t n = readlink("/proc/self/fd/2", link, sizeof link - 1);
        txmtest::WriteFile("/tmp/out/worker",
                           std::to_string(getppid() == caller) + " " + (n > 0 ? link : "?"));
        // Written last, because WaitForFile takes it as the sign that the report is complete.
        txmtest::WriteFile("/tmp/out/worker.done", "");
        _exit(0);
    }
    ASSERT_EQ(r, 1);
    // The intermediate child is already collected.
    EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
    EXPECT_EQ(WaitForFile("/tmp/out/worker"), "0 /dev/null");
}

TEST_F(ProcRun, ForkNoWaitChildCanStartANewSessionAtOnce)
{
    ASSERT_EQ(TLIBCFileLock(TLIBC_LOCK_SMB | TLIBC_LOCK_EXCLUSIVE_NB, 0), 0);
    const auto start = Clock::now();
    int r = TLIBCProcForkNoWaitChild(TLIBC_FORK_NEW_SESSION | TLIBC_FORK_AT_ONCE);
    if (r == 0) {
        // The clock value was copied by the fork, so this measures the time from the caller's
        // start to the worker running.
        const bool early = SecondsSince(start) < 0.8;
        // The listing names the worker's pid, since /proc/self would show the descriptors of ls.
        const std::string fds = txmtest::Run({"/bin/ls", "-l", "/proc/" + std::to_string(getpid()) + "/fd"}).out;
        txmtest::WriteFile("/tmp/out/worker", std::to_string(getsid(0) == getpid()) + " " +
                                                  std::to_string(early) + " " +
                                                  std::to_string(fds.find("/tmp/lock") == std::string::npos));
        txmtest::WriteFile("/tmp/out/worker.done", "");
        _exit(0);
    }
    ASSERT_EQ(r, 1);
    // The three flags are: leads its own session, started within 0.8 seconds, holds no lock
    // descriptor.
    EXPECT_EQ(WaitForFile("/tmp/out/worker"), "1 1 1");
    ASSERT_EQ(TLIBCFileUnlock(TLIBC_LOCK_SMB), 0);
}

TEST_F(ProcRun, RunAsCallerKeepsEnvironmentDirectoryAndSession)
{
    TLIBC_RUN run;
    run.argv = {"/bin/sh", "-c", kReportSelf};
    // The run then happens in the caller's directory and session, but the standard streams still
    // lead to /dev/null.
    run.asCaller = true;
    ASSERT_EQ(TLIBCProcRun(&run), 0);
    EXPECT_NE(Out("env").find(std::string("TXM_EXTRA=kept?") + '\0'), std::string::npos);
    EXPECT_EQ(Out("pwd"), "/tmp\n");
    EXPECT_FALSE(LeadsASession()) << Out("sid");
    EXPECT_EQ(Out("fds"), "/dev/null\n/dev/null\n/dev/null\n");
}

TEST_F(ProcRun, RunTimeLimitEndsTheProgramAndWhatItStarted)
{
    TLIBC_RUN run;
    // A child in the background keeps the captured output open.
    run.argv = {"/bin/sh", "-c", "echo first; (sleep 30; echo late) & echo $! > /tmp/out/bg; exec sleep 30"};
    run.out.mode = TLIBC_RUN_CAPTURE;
    run.timeLimit = 1;
    const auto start = Clock::now();
    TLIBCErrSetCode(0);
    // Here a run over its limit is a failure, while TLIBCProcTimedExecWithEnv returns 0 with a
    // timeout code.
    EXPECT_EQ(TLIBCProcRun(&run), -1);
    EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_EXEC_FAILED);
    EXPECT_GE(SecondsSince(start), 0.9);
    // If the background sleeper survived with the output pipe open, reading to end of file would
    // take 30 seconds.
    EXPECT_LT(SecondsSince(start), 3.0);
    // Output written before the limit is kept.
    EXPECT_EQ(run.out.captured, "first\n");
    ASSERT_TRUE(WIFSIGNALED(run.waitStatus));
    const pid_t bg = atoi(Out("bg").c_str());
    ASSERT_GT(bg, 0);
    // Gone, or a zombie left to whoever reaps orphans here.
    const std::string stat = "/proc/" + std::to_string(bg) + "/stat";
    bool gone = false;
    for (int i = 0; i < 100 && !gone; ++i) {
        const std::string text = tlibc::ExistsNoFollow(stat) ? txmtest::ReadFile(stat) : "";
        // A stat line reads "pid (name) state ...", and the name may itself contain a parenthesis,
        // so the last one is searched. A missing file gives empty text, which counts as gone.
        const size_t paren = text.rfind(')');
        gone = paren == std::string::npos || text.compare(paren, 3, ") Z") == 0;
        if (!gone) usleep(10000);
    }
    EXPECT_TRUE(gone);

    // In time, the result is the program's own.
    run.argv = {"/bin/sh", "-c", "echo done; exit 4"};
    // The same object is used again with its limit still set; the captured text is replaced, not
    // added to.
    EXPECT_EQ(TLIBCProcRun(&run), 4);
    EXPECT_EQ(run.out.captured, "done\n");
}

TEST_F(ProcRun, RunFeedsInputAndCapturesBothStreams)
{
    // Arguments reach the program as they stand; a large input and large
    // outputs on both streams at once must not stall the caller.
    const std::string big(300000, 'x');
    TLIBC_RUN run;
    run.argv = {"/bin/sh", "-c", "printf '%s|' \"$@\" >&2; cat; head -c 300000 /dev/zero >&2", "sh", "a;b",
                "$(id)", "two words"};
    run.hasInput = true;
    run.input = big;
    run.out.mode = TLIBC_RUN_CAPTURE;
    run.err.mode = TLIBC_RUN_CAPTURE;
    ASSERT_EQ(TLIBCProcRun(&run), 0);
    EXPECT_TRUE(run.started);
    EXPECT_EQ(run.out.captured, big);
    // "sh" becomes $0 and printf repeats its format for the other three arguments: 4 + 6 + 10 = 20
    // characters ahead of the zero bytes.
    EXPECT_EQ(run.err.captured.substr(0, 20), "a;b|$(id)|two words|");
    EXPECT_EQ(run.err.captured.size(), 20 + 300000u);

    // A program that never reads its input neither blocks nor ends the caller.
    TLIBC_RUN deaf;
    deaf.argv = {"/bin/sh", "-c", "exit 4"};
    deaf.hasInput = true;
    // One MiB does not fit in the pipe, so writing goes on after the program has ended. By default
    // the resulting SIGPIPE would end the caller.
    deaf.input = std::string(1 << 20, 'p');
    EXPECT_EQ(TLIBCProcRun(&deaf), 4);

    // Without input the program reads end of file at once.
    TLIBC_RUN none;
    none.argv = {"/bin/sh", "-c", "cat; readlink /proc/$$/fd/0"};
    none.out.mode = TLIBC_RUN_CAPTURE;
    EXPECT_EQ(TLIBCProcRun(&none), 0);
    EXPECT_EQ(none.out.captured, "/dev/null\n");
}

TEST_F(ProcRun, RunWritesOrAppendsToFilesItOpensInTheChild)
{
    txmtest::WriteFile("/tmp/out/log", "old\n");
    TLIBC_RUN run;
    run.argv = {"/bin/sh", "-c", "echo out; echo err >&2"};
    run.out = {TLIBC_RUN_APPEND, "/tmp/out/log", ""};
    // Both sinks name the same file; because each appends, "err" lands after "out" instead of over
    // it.
    run.err = {TLIBC_RUN_APPEND, "/tmp/out/log", ""};
    ASSERT_EQ(TLIBCProcRun(&run), 0);
    EXPECT_EQ(Out("log"), "old\nout\nerr\n");

    // The write mode drops the old content, so the earlier three lines must be gone.
    run.out = {TLIBC_RUN_WRITE, "/tmp/out/log", ""};
    run.err = {TLIBC_RUN_DISCARD, "", ""};
    ASSERT_EQ(TLIBCProcRun(&run), 0);
    EXPECT_EQ(Out("log"), "out\n");

    // A sink that cannot be opened counts as a program that could not start.
    run.out = {TLIBC_RUN_WRITE, "/tmp/out/missing/log", ""};
    EXPECT_EQ(TLIBCProcRun(&run), 255);
    // 255 can mean "could not start" or be the program's own exit code; `started` is what
    // separates the two.
    EXPECT_FALSE(run.started);
    run.out = {TLIBC_RUN_DISCARD, "", ""};
    run.argv = {"/nonexistent"};
    EXPECT_EQ(TLIBCProcRun(&run), 255);
    EXPECT_FALSE(run.started);
    // A program of its own that ends with 255 still ran.
    run.argv = {"/bin/sh", "-c", "exit 255"};
    EXPECT_EQ(TLIBCProcRun(&run), 255);
    EXPECT_TRUE(run.started);

    TLIBCErrSetCode(0);
    run.argv.clear();
    // An empty argument list is refused with -1 and an error code, not with 255.
    EXPECT_EQ(TLIBCProcRun(&run), -1);
    EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_EXEC_FAILED);
}

TEST_F(ProcRun, RunSendsErrorsAfterOutputRefusesLinksAndKeepsTheRawStatus)
{
    // "> file 2>&1": both streams in the one file, in the order written.
    TLIBC_RUN run;
    run.argv = {"/bin/sh", "-c", "echo out; echo err >&2; echo out2"};
    run.out = {TLIBC_RUN_WRITE, "/tmp/out/both", ""};
    // Sharing the already opened output keeps one file position for both streams. Two separate
    // opens in write mode would each start at the beginning and overwrite one another.
    run.err.mode = TLIBC_RUN_TO_OUT;
    ASSERT_EQ(TLIBCProcRun(&run), 0);
    EXPECT_EQ(Out("both"), "out\nerr\nout2\n");
    EXPECT_EQ(run.waitStatus, 0);

    // A sink that must not follow a final link leaves the link's target alone.
    txmtest::WriteFile("/tmp/out/target", "kept\n");
    ASSERT_EQ(symlink("/tmp/out/target", "/tmp/out/link"), 0);
    // The fourth value makes the sink refuse a link as the last part of the path. The open then
    // fails, which counts as a program that did not start.
    run.out = {TLIBC_RUN_WRITE, "/tmp/out/link", "", true};
    EXPECT_EQ(TLIBCProcRun(&run), 255);
    EXPECT_FALSE(run.started);
    // The content must survive, since an open that followed the link would have emptied the target
    // before the program ran.
    EXPECT_EQ(Out("target"), "kept\n");
    run.out = {TLIBC_RUN_APPEND, "/tmp/out/link", "", true};
    EXPECT_EQ(TLIBCProcRun(&run), 255);
    EXPECT_EQ(Out("target"), "kept\n");

    // Exit codes and signals both leave the raw wait status.
    run.out = {TLIBC_RUN_DISCARD, "", ""};
    run.argv = {"/bin/sh", "-c", "exit 3"};
    EXPECT_EQ(TLIBCProcRun(&run), 3);
    // An exit code sits in the second byte of the raw status: 3 << 8 = 768.
    EXPECT_EQ(run.waitStatus, 3 << 8);
    run.argv = {"/bin/sh", "-c", "kill -TERM $$"};
    EXPECT_EQ(TLIBCProcRun(&run), -1);
    // A result of -1 after a signal still means that the program ran, so `started` stays true and
    // waitStatus names the signal.
    EXPECT_TRUE(run.started);
    ASSERT_TRUE(WIFSIGNALED(run.waitStatus));
    EXPECT_EQ(WTERMSIG(run.waitStatus), SIGTERM);
}

}  // namespace
