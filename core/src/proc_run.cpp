// The one runner of programs without a shell: separate arguments, input fed, output captured, a deadline.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "tlibc_err.h"
#include "tlibc_file_lock.h"
#include "tlibc_fixed_path.h"
#include "tlibc_proc.h"
#include "proc_wait.h"

namespace {

using tlibc_detail::SigChldDefault;
using tlibc_detail::WaitPid;
using Clock = std::chrono::steady_clock;

// Milliseconds to the deadline (0 once passed); -1, poll's "no limit", without one.
int MillisLeft(const std::optional<Clock::time_point> &deadline)
{
    if (!deadline) return -1;
    auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(std::min<long long>(left, 0x7FFFFFFF)) : 0;
}

// Ignores SIGPIPE while the caller feeds a child that may never read its
// input; a write to a closed pipe then fails with EPIPE instead of ending
// the caller.
class SigPipeIgnore {
public:
    SigPipeIgnore()
    {
        struct sigaction ign {};
        ign.sa_handler = SIG_IGN;
        sigemptyset(&ign.sa_mask);
        saved_ = sigaction(SIGPIPE, &ign, &old_) == 0;
    }
    ~SigPipeIgnore()
    {
        if (saved_) sigaction(SIGPIPE, &old_, nullptr);
    }
    SigPipeIgnore(const SigPipeIgnore &) = delete;
    SigPipeIgnore &operator=(const SigPipeIgnore &) = delete;
    // In the child: the caller's own disposition, as a plain exec would see it.
    void RestoreInChild() const
    {
        if (saved_) sigaction(SIGPIPE, &old_, nullptr);
    }

private:
    struct sigaction old_ {};
    bool saved_ = false;
};

// Both ends close-on-exec; the child keeps only what it dup2s.
struct Pipe {
    int fd[2] = {-1, -1};
    bool Open() { return pipe2(fd, O_CLOEXEC) == 0; }
    void Close(int i)
    {
        if (fd[i] >= 0) close(fd[i]);
        fd[i] = -1;
    }
    ~Pipe()
    {
        Close(0);
        Close(1);
    }
};

// In the child: the descriptor for a sink, moved above the standard ones so
// that the dup2 calls that follow cannot overwrite each other. -1 on failure.
int SinkFd(const TLIBC_RUN_SINK &sink, int stream, int pipeWrite)
{
    int fd = -1;
    // A sink that must not follow a link must not be a FIFO either: the
    // child would wait for a reader for ever, and its caller with it.
    const auto openSink = [&sink](int flags) {
        return sink.noFollow ? tlibc::OpenRegular(sink.path.c_str(), flags, 0644)
                             : open(sink.path.c_str(), flags | O_CLOEXEC, 0644);
    };
    switch (sink.mode) {
    case TLIBC_RUN_WRITE:
        fd = openSink(O_WRONLY | O_CREAT | O_TRUNC);
        break;
    case TLIBC_RUN_APPEND:
        fd = openSink(O_WRONLY | O_CREAT | O_APPEND);
        break;
    case TLIBC_RUN_CAPTURE:
        fd = pipeWrite;
        break;
    case TLIBC_RUN_INHERIT:
        fd = stream;
        break;
    default:
        fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
        break;
    }
    if (fd < 0 || fd > 2) return fd;
    return fcntl(fd, F_DUPFD_CLOEXEC, 3);
}

// Tells the caller that the child ends without having run the program; an
// exec that succeeds closes the pipe instead.
[[noreturn]] void ChildFailed(const Pipe &status)
{
    const char failed = 1;
    ssize_t n = write(status.fd[1], &failed, 1);
    (void)n;
    _exit(255);
}

[[noreturn]] void Child(TLIBC_RUN &run, char *const argv[], char *const envp[], Pipe &in, Pipe &out, Pipe &err,
                        const Pipe &status, const SigPipeIgnore *sigpipe)
{
    int fdIn = run.hasInput ? in.fd[0] : open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (fdIn >= 0 && fdIn <= 2) fdIn = fcntl(fdIn, F_DUPFD_CLOEXEC, 3);
    int fdOut = SinkFd(run.out, 1, out.fd[1]);
    int fdErr = run.err.mode == TLIBC_RUN_TO_OUT ? fdOut : SinkFd(run.err, 2, err.fd[1]);
    if (fdIn < 0 || fdOut < 0 || fdErr < 0) ChildFailed(status);
    if (dup2(fdIn, 0) < 0 || dup2(fdOut, 1) < 0 || dup2(fdErr, 2) < 0) ChildFailed(status);
    TLIBCFileLockCloseAll();
    if (!run.asCaller) {
        setsid();
        if (chdir("/") != 0) {
            // "/" is always there; nothing better to do if it is not.
        }
    }
    if (sigpipe != nullptr) sigpipe->RestoreInChild();
    execve(argv[0], argv, envp);
    ChildFailed(status);
}

// Feeds the input and collects the captured streams until the child has
// closed all of them or the deadline has passed.
void Pump(TLIBC_RUN &run, Pipe &in, Pipe &out, Pipe &err, const std::optional<Clock::time_point> &deadline)
{
    size_t written = 0;
    if (in.fd[1] >= 0) {
        fcntl(in.fd[1], F_SETFL, O_NONBLOCK);
        if (run.input.empty()) in.Close(1);
    }
    for (;;) {
        pollfd pfd[3];
        int n = 0;
        int inIdx = -1, outIdx = -1, errIdx = -1;
        if (in.fd[1] >= 0) pfd[inIdx = n++] = {in.fd[1], POLLOUT, 0};
        if (out.fd[0] >= 0) pfd[outIdx = n++] = {out.fd[0], POLLIN, 0};
        if (err.fd[0] >= 0) pfd[errIdx = n++] = {err.fd[0], POLLIN, 0};
        if (n == 0) return;
        const int r = poll(pfd, n, MillisLeft(deadline));
        if (r == 0) return;
        if (r < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (inIdx >= 0 && pfd[inIdx].revents != 0) {
            ssize_t w = write(in.fd[1], run.input.data() + written, run.input.size() - written);
            if (w > 0) written += static_cast<size_t>(w);
            if ((w < 0 && errno != EAGAIN && errno != EINTR) || written == run.input.size()) in.Close(1);
        }
        struct Reader {
            int idx;
            Pipe &pipe;
            std::string &into;
        } readers[] = {{outIdx, out, run.out.captured}, {errIdx, err, run.err.captured}};
        for (auto &r : readers) {
            if (r.idx < 0 || pfd[r.idx].revents == 0) continue;
            char buf[4096];
            ssize_t got = read(r.pipe.fd[0], buf, sizeof buf);
            if (got > 0) {
                r.into.append(buf, static_cast<size_t>(got));
            } else if (got == 0 || errno != EINTR) {
                r.pipe.Close(0);
            }
        }
    }
}

}  // namespace

int TLIBCProcRun(TLIBC_RUN *pRun)
{
    if (pRun == nullptr || pRun->argv.empty()) {
        TLIBC_ERR_SET(TLIBC_ERR_EXEC_FAILED);
        return -1;
    }
    TLIBC_RUN &run = *pRun;
    run.out.captured.clear();
    run.err.captured.clear();
    run.started = false;
    run.waitStatus = -1;
    std::vector<char *> argv;
    for (std::string &arg : run.argv) argv.push_back(arg.data());
    argv.push_back(nullptr);
    const char *path = run.path.empty() ? getenv("PATH") : run.path.c_str();
    std::string pathEntry = path != nullptr ? std::string("PATH=") + path : std::string();
    char *envp[] = {path != nullptr ? pathEntry.data() : nullptr, nullptr};

    Pipe in, out, err, execStatus;
    if (!execStatus.Open() || (run.hasInput && !in.Open()) || (run.out.mode == TLIBC_RUN_CAPTURE && !out.Open()) ||
        (run.err.mode == TLIBC_RUN_CAPTURE && !err.Open())) {
        TLIBC_ERR_SET(TLIBC_ERR_EXEC_FAILED);
        return -1;
    }

    SigChldDefault sigchld;
    std::optional<SigPipeIgnore> sigpipe;
    if (run.hasInput) sigpipe.emplace();
    pid_t pid = fork();
    if (pid < 0) {
        TLIBC_ERR_SET(TLIBC_ERR_EXEC_FAILED);
        return -1;
    }
    if (pid == 0) {
        Child(run, argv.data(), run.asCaller ? environ : envp, in, out, err, execStatus,
              sigpipe ? &*sigpipe : nullptr);
    }

    in.Close(0);
    out.Close(1);
    err.Close(1);
    execStatus.Close(1);
    // The child writes nothing else before its exec, so this cannot stall.
    char failed = 0;
    ssize_t got;
    do {
        got = read(execStatus.fd[0], &failed, 1);
    } while (got < 0 && errno == EINTR);
    run.started = got == 0;
    std::optional<Clock::time_point> deadline;
    if (run.timeLimit > 0) deadline = Clock::now() + std::chrono::seconds(run.timeLimit);
    Pump(run, in, out, err, deadline);
    int status = 0;
    pid_t reaped = 0;
    if (deadline) {
        while ((reaped = WaitPid(pid, &status, WNOHANG)) == 0 && MillisLeft(deadline) > 0) usleep(5000);
        if (reaped == 0) {
            // Its session goes with it, so that what it started stops too.
            if (!run.asCaller) kill(-pid, SIGKILL);
            kill(pid, SIGKILL);
        }
    }
    if (reaped == 0) reaped = WaitPid(pid, &status, 0);
    if (reaped != pid) {
        TLIBC_ERR_SET(TLIBC_ERR_EXEC_FAILED);
        return -1;
    }
    run.waitStatus = status;
    if (!WIFEXITED(status)) {
        TLIBC_ERR_SET(TLIBC_ERR_EXEC_FAILED);
        return -1;
    }
    return WEXITSTATUS(status);
}
