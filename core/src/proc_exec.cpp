// Starting programs with fork and exec: waited for, detached, double-forked, or timed with a self-pipe.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdlib>
#include <optional>
#include <string>

#include "tlibc_check.h"
#include "tlibc_file_lock.h"
#include "tlibc_proc.h"
#include "proc_wait.h"

namespace {

using tlibc_detail::SigChldDefault;
using tlibc_detail::WaitPid;

constexpr int kMaxTimedArgs = 30;
// Longer waits are cut to this many seconds (about 68 years).
constexpr unsigned long kMaxTimeoutSeconds = 0x7FFFFFFF;

// Self-pipe of the timed run: read end, write end; -1 when not in use.
int gProcPipe[2] = {-1, -1};

void StdioToDevNull()
{
    int fd = open("/dev/null", O_RDWR);
    if (fd < 0) return;
    for (int i = 0; i <= 2; ++i) {
        if (fd != i) dup2(fd, i);
    }
    if (fd > 2) close(fd);
}

// The exit status of a normal end; -1 for an end by a signal or a failed wait.
int ExitStatus(pid_t pid)
{
    int status = 0;
    if (WaitPid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The program path and at most 30 arguments, ending at the first null one.
struct ArgVector {
    const char *argv[kMaxTimedArgs + 2];

    ArgVector(const char *path, va_list ap)
    {
        argv[0] = path;
        int n = 1;
        for (; n <= kMaxTimedArgs; ++n) {
            argv[n] = va_arg(ap, const char *);
            if (argv[n] == nullptr) break;
        }
        argv[std::min(n, kMaxTimedArgs + 1)] = nullptr;
    }
    char *const *Get() const { return const_cast<char *const *>(argv); }
};

// A child about to run a program on its own: no inherited streams or
// lock descriptors, no controlling terminal, no working directory in use.
void Detach()
{
    StdioToDevNull();
    TLIBCFileLockCloseAll();
    setsid();
    if (chdir("/") != 0) {
        // "/" is always there; nothing better to do if it is not.
    }
}

int ExecChild(const ArgVector &args)
{
    Detach();
    execv(args.argv[0], args.Get());
    return -1;
}

void DrainPipe()
{
    char buf[4096];
    while (read(gProcPipe[0], buf, sizeof buf) > 0) {
    }
}

// Waits for the child of the timed run until the time-out. A wake-up by an
// unrelated signal or another child's SIGCHLD keeps waiting for the rest of
// the time.
int WaitTimed(pid_t pid, unsigned long seconds)
{
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::seconds(std::min(seconds, kMaxTimeoutSeconds));
    for (;;) {
        auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) break;
        pollfd pfd{gProcPipe[0], POLLIN, 0};
        int r = poll(&pfd, 1, static_cast<int>(std::min<long long>(left, 0x7FFFFFFF)));
        if (r == 0) break;
        if (r < 0 && errno != EINTR) {
            kill(pid, SIGKILL);
            WaitPid(pid, nullptr, 0);
            return -1;
        }
        if (r > 0) DrainPipe();
        int status = 0;
        pid_t w = WaitPid(pid, &status, WNOHANG);
        if (w == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        if (w < 0) return -1;
    }
    kill(pid, SIGTERM);
    usleep(500);
    kill(pid, SIGKILL);
    TLIBC_ERR_SET(TLIBC_ERR_TIMEOUT);
    WaitPid(pid, nullptr, 0);
    return 0;
}

void ClosePipe()
{
    for (int &fd : gProcPipe) {
        if (fd >= 0) close(fd);
        fd = -1;
    }
}

}  // namespace

int TLIBCProcExec(const char *szPath, const char *szArg1, const char *szArg2, const char *szArg3,
                  const char *szArg4)
{
    TLIBC_RUN run;
    // No path: the child's exec fails, as for any program that is not there.
    run.argv.emplace_back(szPath != nullptr ? szPath : "");
    for (const char *arg : {szArg1, szArg2, szArg3, szArg4}) {
        if (arg == nullptr) break;
        run.argv.emplace_back(arg);
    }
    return TLIBCProcRun(&run);
}

int TLIBCProcExecv(const char *szPath, char *const argv[], int wait)
{
    std::optional<SigChldDefault> sigchld;
    if (wait) sigchld.emplace();
    pid_t pid = fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        StdioToDevNull();
        execv(szPath, argv);
        abort();
    }
    return wait ? ExitStatus(pid) : 0;
}

pid_t TLIBCProcFork()
{
    pid_t pid = fork();
    if (pid < 0) {
        syslog(LOG_ERR, "%s:%d fork error, errno=%m", TLIBC_SRC_FILE, __LINE__);
    } else if (pid == 0) {
        StdioToDevNull();
    }
    return pid;
}

int TLIBCProcForkNoWaitChild(int flags)
{
    pid_t pid = fork();
    if (pid < 0) return -1;
    if (pid > 0) {
        // Only the intermediate child: another child's end is not ours to collect.
        WaitPid(pid, nullptr, 0);
        return 1;
    }
    pid_t worker = fork();
    if (worker < 0) {
        syslog(LOG_ERR, "%s:%d Failed to fork(). errno=[%d/%m]", TLIBC_SRC_FILE, __LINE__, errno);
        _exit(-1);
    }
    if (worker > 0) _exit(0);
    if (flags & TLIBC_FORK_NEW_SESSION) setsid();
    StdioToDevNull();
    if (flags & TLIBC_FORK_NEW_SESSION) TLIBCFileLockCloseAll();
    if (!(flags & TLIBC_FORK_AT_ONCE)) sleep(1);
    return 0;
}

int TLIBCProcExecChild(const char *szPath, ...)
{
    va_list ap;
    va_start(ap, szPath);
    ArgVector args(szPath, ap);
    va_end(ap);
    return ExecChild(args);
}

void TLIBCProcSigChldNotify(int sig)
{
    (void)sig;
    int savedErrno = errno;
    if (gProcPipe[1] >= 0) {
        char zero = 0;
        ssize_t n = write(gProcPipe[1], &zero, 1);
        (void)n;
    }
    errno = savedErrno;
}

int TLIBCProcTimedExecWithEnv(unsigned long ulSecTimeout, const char *szfProg, ...)
{
    if (!TLIBC_ARG_CHECK(0 < ulSecTimeout)) return -1;
    if (!TLIBC_ARG_CHECK(((void *)0) != szfProg)) return -1;
    if (!TLIBC_ARG_CHECK(0 != *szfProg)) return -1;
    va_list ap;
    va_start(ap, szfProg);
    ArgVector args(szfProg, ap);
    va_end(ap);

    struct sigaction saved {};
    sigaction(SIGCHLD, nullptr, &saved);
    // Close-on-exec: the program has no use for the pipe.
    if (pipe2(gProcPipe, O_NONBLOCK | O_CLOEXEC) != 0) {
        gProcPipe[0] = gProcPipe[1] = -1;
        TLIBC_ERR_SET(TLIBC_ERR_EXEC_FAILED);
        return -1;
    }
    struct sigaction notify {};
    notify.sa_handler = TLIBCProcSigChldNotify;
    sigemptyset(&notify.sa_mask);
    notify.sa_flags = 0;
    sigaction(SIGCHLD, &notify, nullptr);

    int result = -1;
    pid_t pid = fork();
    if (pid == 0) {
        ExecChild(args);
        _exit(-1);
    }
    if (pid > 0) result = WaitTimed(pid, ulSecTimeout);

    sigaction(SIGCHLD, &saved, nullptr);
    if (result == -1) TLIBC_ERR_SET(TLIBC_ERR_EXEC_FAILED);
    ClosePipe();
    return result;
}
