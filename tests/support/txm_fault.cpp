// Saves run under strace with one system call failed or the process killed at it, and sweeps over them.
#include "txm_fault.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "tlibc_raii.h"
#include "txm_test.h"

namespace txmtest {
namespace {

constexpr const char *kStrace = "/usr/bin/strace";
constexpr int kSaveSeconds = 60;

// Adds the text of errno when it is not zero, so call it before anything else can change errno.
[[noreturn]] void Fail(const std::string &what)
{
    throw std::runtime_error(what + (errno ? std::string(": ") + strerror(errno) : std::string()));
}

// Where the child's result crosses back: shared memory, so that handing it
// over makes no call that the injection would count.
struct Shared {
    // Set only after the result is stored, so a child that ends in between leaves 0 here and the
    // parent does not use the result.
    int returned;
    SaveResult saved;
};

void UnmapShared(Shared *shared)
{
    munmap(shared, sizeof(Shared));
}

// Gives the pid of the process tracing this one, or 0 when there is none or the status file cannot
// be read. The label is 10 characters long and atoi skips the tab after it, so "TracerPid:\t4321"
// gives 4321.
int TracerOf(pid_t pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("TracerPid:", 0) == 0) return atoi(line.c_str() + 10);
    }
    return 0;
}

// Waits for the process to end, killing it after the time limit (then
// *killed is set).
int WaitEnd(pid_t pid, int seconds, bool *killed = nullptr)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    for (;;) {
        int status = 0;
        // Polls because a blocking waitpid has no time limit. An interrupted call just goes round
        // again.
        pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid) return status;
        if (r < 0 && errno != EINTR) Fail("waitpid");
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            // Reaps the killed process. Its status shows SIGKILL just like a kill at a call, so
            // the time limit is reported separately through *killed.
            waitpid(pid, &status, 0);
            if (killed != nullptr) *killed = true;
            return status;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
}

// A run that does not kill has reached its point when strace logged the mark.
// Without an injection the calls are only logged, with their files' paths,
// and the log goes to *logText.
FaultRun RunTraced(const std::string &call, const std::string &path, const std::string &inject, const Save &save,
                   bool killing, const char *mark = "(INJECTED)", std::string *logText = nullptr)
{
    if (access(kStrace, X_OK) != 0) Fail(std::string(kStrace) + " is missing (tools/install-deps.sh installs it)");
    void *page = mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (page == MAP_FAILED) Fail("mmap");
    auto *shared = new (page) Shared{};
    tlibc::Owner<Shared, UnmapShared> unmap(shared);

    // Text left in the stdio buffers would be copied into the child, where a flush would print it
    // a second time and count as one of the save's writes.
    fflush(nullptr);
    pid_t child = fork();
    if (child < 0) Fail("fork");
    if (child == 0) {
        // The child stops itself until strace is attached; otherwise the save's first calls could
        // go by uncounted.
        raise(SIGSTOP);
        // An exception from the save leaves `returned` at 0, so it is treated like any other end
        // without a result.
        try {
            shared->saved = save();
            shared->returned = 1;
        } catch (...) {
        }
        // Skips the exit handlers and static destructors inherited from the test program, whose
        // calls would be traced as well.
        _exit(0);
    }
    int status = 0;
    // WUNTRACED makes waitpid report the stop; without it the wait would last until the child
    // ended, which it cannot do while stopped.
    if (waitpid(child, &status, WUNTRACED) != child || !WIFSTOPPED(status)) Fail("child did not stop");

    const std::string log = "/run/txm-strace-" + std::to_string(child) + ".log";
    const std::string pid = std::to_string(child);
    const std::string trace = "trace=" + call;
    pid_t tracer = fork();
    if (tracer < 0) Fail("fork");
    if (tracer == 0) {
        int null = open("/dev/null", O_RDWR);
        dup2(null, 1);
        dup2(null, 2);
        // The vector only points into the strings above, which stay alive up to execv; the list
        // has to end with a null pointer.
        std::vector<const char *> argv = {"strace", "-qq", "-o", log.c_str(), "-e", trace.c_str()};
        if (!path.empty()) argv.insert(argv.end(), {"-P", path.c_str()});
        // -y prints the path next to each descriptor, which BytesReadPerFile needs to tell the
        // files apart.
        if (inject.empty()) argv.push_back("-y");
        else argv.insert(argv.end(), {"-e", inject.c_str()});
        argv.insert(argv.end(), {"-p", pid.c_str(), nullptr});
        execv(kStrace, const_cast<char *const *>(argv.data()));
        _exit(127);
    }
    bool attached = false;
    // Waits at least 10 seconds (20000 times 500 microseconds) for the kernel to name strace as
    // the child's tracer, and gives up early if strace itself has ended.
    for (int i = 0; i < 20000 && !attached; ++i) {
        attached = TracerOf(child) == tracer;
        if (!attached) {
            if (waitpid(tracer, &status, WNOHANG) == tracer) break;
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
    }
    if (!attached) {
        // SIGKILL ends a stopped process too, so the wait that follows returns.
        kill(child, SIGKILL);
        waitpid(child, &status, 0);
        kill(tracer, SIGKILL);
        waitpid(tracer, &status, 0);
        Fail("strace did not attach");
    }
    // Only now may the save start, with strace already counting.
    kill(child, SIGCONT);
    bool timedOut = false;
    status = WaitEnd(child, kSaveSeconds, &timedOut);
    // The log is complete only once strace has ended, so this wait must come before the log is
    // read.
    WaitEnd(tracer, 10);

    std::stringstream text;
    text << std::ifstream(log).rdbuf();
    unlink(log.c_str());
    if (logText != nullptr) *logText = text.str();

    FaultRun run;
    if (WIFSIGNALED(status)) run.signal = WTERMSIG(status);
    run.timedOut = timedOut;
    // A kill is known by how the child ended, other injections by what strace logged.
    run.reached = killing ? run.signal == SIGKILL : text.str().find(mark) != std::string::npos;
    run.returned = shared->returned != 0;
    // Without a return the result keeps its defaults of 0 and 0, which look like success, so
    // callers have to check `returned` first.
    if (run.returned) run.saved = shared->saved;
    return run;
}

// The error keeps the call from running; the child never sees it.
std::string KillInject(const std::string &call, int n)
{
    return "inject=" + call + ":error=EINTR:signal=KILL:when=" + std::to_string(n);
}

std::string Ordinal(int n)
{
    // 11 to 13 take "th" in every hundred, so that test comes first: 1st, 11th, 22nd, 112th.
    const char *suffix = (n % 100 >= 11 && n % 100 <= 13) ? "th" : n % 10 == 1 ? "st" : n % 10 == 2 ? "nd" : n % 10 == 3 ? "rd" : "th";
    return std::to_string(n) + suffix;
}

}  // namespace

const std::vector<FaultCall> &SaveCalls()
{
    static const std::vector<FaultCall> calls = {{"openat", "EMFILE"}, {"read", "EIO"},   {"write", "ENOSPC"},
                                                 {"fsync", "EDQUOT"},  {"rename", "EIO"}, {"close", "EIO"}};
    return calls;
}

// A failed call is answered by a result, never by a crash (a sanitizer's
// report ends the process with an exit, not a signal); a save that the time
// limit ended is judged by its caller.
FaultRun Returned(const FaultRun &run, const FaultCall &call, const std::string &when)
{
    if (!run.returned && !run.timedOut) {
        // This failure is not fatal, so the run is still handed back and a sweep can go on.
        ADD_FAILURE() << call.call << " failing with " << call.error << " at " << when
                      << ": the save ended without returning (signal " << run.signal << ")";
    }
    return run;
}

FaultRun RunFailingCall(const FaultCall &call, int n, const Save &save)
{
    const std::string when = std::to_string(n);
    // For write, ENOSPC and n = 2 the expression is "inject=write:error=ENOSPC:when=2".
    return Returned(RunTraced(call.call, call.path, "inject=" + call.call + ":error=" + call.error + ":when=" + when,
                              save, false),
                    call, when);
}

FaultRun RunKilledAtCall(const std::string &call, int n, const Save &save)
{
    // Does not go through Returned, since a save killed at its call is not meant to return.
    return RunTraced(call, "", KillInject(call, n), save, true);
}

FaultRun RunFailingCallsFrom(const FaultCall &call, int n, const Save &save)
{
    const std::string when = std::to_string(n) + "+";
    return Returned(
        RunTraced(call.call, call.path, "inject=" + call.call + ":error=" + call.error + ":when=" + when, save, false),
        call, when);
}

FaultRun RunFailingCalls(const FaultCall &call, int first, int second, const Save &save)
{
    if (first < 1 || second <= first) throw std::invalid_argument("two calls, the first before the second");
    // strace reads this as first..last+step. With 2 and 5 it becomes "2..5+3", which hits calls 2
    // and 5 and stops there, as 8 is past the last. A second call not after the first would leave
    // no usable step, hence the check above.
    const std::string when = std::to_string(first) + ".." + std::to_string(second) + "+" + std::to_string(second - first);
    return Returned(
        RunTraced(call.call, call.path, "inject=" + call.call + ":error=" + call.error + ":when=" + when, save, false),
        call, when);
}

FaultRun RunSignalledAtCall(const std::string &call, int n, int signal, const Save &save)
{
    // With no error given the call itself runs, so the log is searched for strace's line about a
    // delivered signal instead of the injection mark.
    return RunTraced(call, "", "inject=" + call + ":signal=" + std::to_string(signal) + ":when=" + std::to_string(n), save,
                     false, "--- SIG");
}

FaultRun RunSignalledAtEveryCall(const std::string &call, int signal, const Save &save)
{
    return RunTraced(call, "", "inject=" + call + ":signal=" + std::to_string(signal) + ":when=1+", save, false,
                     "--- SIG");
}

std::map<std::string, long> BytesReadPerFile(const Save &save)
{
    std::string log;
    const FaultRun run = RunTraced("read,pread64", "", "", save, false, "", &log);
    if (!run.returned) throw std::runtime_error("the traced save did not return");
    // "pread64(5</tmp/a.db>, "..."..., 4096, 8192) = 4096"
    std::map<std::string, long> bytes;
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);) {
        const size_t open = line.find('<');
        const size_t close = line.find(">, ", open);
        // Searched from the end, because the quoted data in the line may contain the same
        // characters. For the line above, 4096 is added under /tmp/a.db.
        const size_t result = line.rfind(") = ");
        if (open == std::string::npos || close == std::string::npos || result == std::string::npos) continue;
        const long n = atol(line.c_str() + result + 4);
        // Failed reads (-1) and reads at the end of the file (0) add nothing, so a file with only
        // those gets no entry.
        if (n > 0) bytes[line.substr(open + 1, close - open - 1)] += n;
    }
    return bytes;
}

std::string FaultPoint::Describe() const
{
    if (kill) return "killed at the " + Ordinal(n) + " " + call.call;
    return "the " + Ordinal(n) + " " + call.call + " fails with " + call.error;
}

std::map<std::string, int> SweepFaults(const std::vector<FaultCall> &calls, const std::function<void()> &prepare,
                                       const Save &save,
                                       const std::function<void(const FaultPoint &, const FaultRun &)> &check)
{
    std::map<std::string, int> made;
    for (const FaultCall &call : calls) {
        // Creates the entry with 0, so a kind of call the save does not make still shows up in the
        // result.
        int &count = made[call.call];
        for (int n = 1;; ++n) {
            prepare();
            FaultRun failed = RunFailingCall(call, n, save);
            // The run that goes past the last call ends the loop and is not passed to `check`. A
            // save with three writes takes seven runs: two for each write, and a fourth failing
            // run that finds nothing to fail.
            if (!failed.reached) break;
            count = n;
            check(FaultPoint{call, n, false}, failed);
            prepare();
            // Calls RunTraced directly because RunKilledAtCall takes no path, and the kill must
            // count the same calls as the failed run did.
            FaultRun killed = RunTraced(call.call, call.path, KillInject(call.call, n), save, true);
            // The calls before the n-th are those of the failed run.
            if (!killed.reached) throw std::runtime_error("the save did not come to " + FaultPoint{call, n, true}.Describe());
            check(FaultPoint{call, n, true}, killed);
        }
    }
    return made;
}

void ExpectMovedOrKept(const std::map<std::string, std::string> &files, const std::string &from,
                       const std::string &to, const FaultRun &run)
{
    bool allMoved = true;
    for (const auto &[rel, bytes] : files) {
        // A missing file reads as empty text and so does not match contents that are not empty.
        const bool atFrom = ReadFileOr(from + "/" + rel, "") == bytes;
        const bool atTo = ReadFileOr(to + "/" + rel, "") == bytes;
        EXPECT_TRUE(atFrom || atTo) << rel << " is in neither place";
        // A file found whole in both places passes the check above, but it does not count as
        // moved.
        allMoved = allMoved && atTo && !atFrom;
    }
    // A save that was killed has no result to judge, so for it only the places of the files
    // matter.
    if (!run.returned) return;
    if (run.saved.result == 0) {
        EXPECT_TRUE(allMoved) << "0 with files left";
    } else {
        EXPECT_EQ(run.saved.result, -1);
        EXPECT_NE(run.saved.code, 0);
    }
}

}  // namespace txmtest
