// Starting programs, pid files and looking processes up.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

// Runs the program at the path (no PATH search) with up to four arguments,
// the list ending at the first null one, in a child with its standard
// streams on "/dev/null", no named-lock descriptors, a session of its own,
// working directory "/" and only PATH in its environment. Returns the exit
// status (255 when it could not start), or -1 with 0x2A00.
int TLIBCProcExec(const char *szPath, const char *szArg1, const char *szArg2, const char *szArg3,
                  const char *szArg4);

// Where a child's standard output or error goes.
enum : int {
    TLIBC_RUN_DISCARD = 0,  // "/dev/null"
    TLIBC_RUN_WRITE = 1,    // the file at path, created or truncated (mode 0644)
    TLIBC_RUN_APPEND = 2,   // the file at path, created or appended to
    TLIBC_RUN_CAPTURE = 3,  // read by the caller into `captured`
    TLIBC_RUN_TO_OUT = 4,   // error output only: where standard output goes ("2>&1")
    TLIBC_RUN_INHERIT = 5,  // the caller's own stream
};

struct TLIBC_RUN_SINK {
    int mode = TLIBC_RUN_DISCARD;
    std::string path;      // opened by the child, so it holds nothing of the caller's
    std::string captured;  // filled for TLIBC_RUN_CAPTURE
    bool noFollow = false; // a file sink at a name others may have made: only a regular
                           // file of root or the caller, never a link or FIFO (tlibc::OpenRegular)
};

// One program run without a shell: every argument reaches the program as
// it stands, so names need no quoting, and a secret goes in `input`, never
// into an argument or the environment.
struct TLIBC_RUN {
    std::vector<std::string> argv;  // argv[0] is the program's path (no PATH search)
    bool hasInput = false;          // feed `input` through a pipe; else "/dev/null"
    std::string input;
    TLIBC_RUN_SINK out;
    TLIBC_RUN_SINK err;
    bool asCaller = false;  // keep the caller's environment, working directory and session
    std::string path;       // the child's PATH instead of the caller's (not with asCaller)
    int timeLimit = 0;      // seconds, 0 for none; then the program's session is killed
    bool started = false;  // set when the program itself ran (its exec succeeded)
    int waitStatus = -1;   // the child's raw wait status; -1 when it could not be collected
};

// Runs the request in a child set up as by TLIBCProcExec (no named-lock
// descriptors, a session of its own, directory "/", only PATH in its
// environment; asCaller keeps the caller's instead) with the streams the
// request names. Returns the exit status (255 when the program or a sink
// file could not be opened), or -1 with 0x2A00 (no argument vector, fork or
// pipe failed, ended by a signal or at the time limit; the raw status of a
// signalled child is still in waitStatus).
int TLIBCProcRun(TLIBC_RUN *pRun);

namespace tlibc {

// TLIBCProcRun of the argument vector (argv[0] the program's path) with its
// errors discarded and its standard output read into *pOut (discarded when
// pOut is null). With pInput, that text goes to its standard input and the
// request's copy of it is wiped after the run: it may be a secret.
// TLIBCProcRun's result; *pStarted, when given, tells whether the program
// itself ran.
int ProcCapture(const std::vector<std::string> &argv, std::string *pOut, bool *pStarted = nullptr,
                const std::string *pInput = nullptr);

// ProcCapture for a caller that tells a program's exit from a failure to
// run it: the exit status, or -1 with 0x2A00 when it did not run.
int ProcExitStatus(const std::vector<std::string> &argv, const std::string *pInput = nullptr,
                   std::string *pOut = nullptr);

// TLIBCProcRun of the argument vector with its standard output into the
// file (created or truncated) and its errors discarded; TLIBCProcRun's
// result.
int ProcRunInto(const std::vector<std::string> &argv, const char *file);

// Lets a caller that polls its child wait between polls without sleeping
// past the child's end. Reaps nothing: waitpid stays the caller's.
class ChildEndWait {
public:
    explicit ChildEndWait(pid_t pid);
    ~ChildEndWait();
    ChildEndWait(const ChildEndWait &) = delete;
    ChildEndWait &operator=(const ChildEndWait &) = delete;
    // Returns when the child has ended (at once if it has already) or after
    // `ms` milliseconds; a signal may end the wait sooner. Where the kernel
    // has no process descriptors, the whole time.
    void UpTo(int ms) const;

private:
    int fd_;
};

}  // namespace tlibc

// Runs a fixed command line with "/bin/sh -c", for the few that need the
// shell (back-quoted pid files, wildcards, redirections into /sys). Never
// build the line from a name or value: run such a program with
// TLIBCProcRun. The child keeps the caller's streams, environment and
// directory but none of the named-lock descriptors. The exit status, or -1
// (no line, fork failed, ended by a signal); *pWaitStatus, when given, gets
// the raw wait status (-1 when none was collected). Sets no error code.
int TLIBCProcShellRun(const char *szLine, int *pWaitStatus = nullptr);

// execv of the vector in a child with its standard streams on "/dev/null",
// inheriting everything else. With wait: the exit status, or -1 (killed by a
// signal, wait failed); without: 0 at once. -1 when fork fails. Sets no
// error code.
int TLIBCProcExecv(const char *szPath, char *const argv[], int wait);

// fork, with the child's standard streams on "/dev/null".
pid_t TLIBCProcFork();

enum : int {
    TLIBC_FORK_NEW_SESSION = 1,  // the worker leads a session and keeps no named-lock descriptor
    TLIBC_FORK_AT_ONCE = 2,      // the worker starts without the one-second pause
};

// Double fork for a detached worker: 1 in the caller once the intermediate
// child has ended, 0 in the grandchild (standard streams on "/dev/null",
// after one second unless TLIBC_FORK_AT_ONCE), -1 when the first fork fails.
int TLIBCProcForkNoWaitChild(int flags = 0);

// Runs the program with the caller's environment and at most 30 arguments
// (end the list with a null pointer), waiting at most ulSecTimeout seconds;
// then it is ended (SIGTERM, SIGKILL) and the result is 0 with 0x2E00.
// Otherwise the exit status, or -1 with 0x2A00.
int TLIBCProcTimedExecWithEnv(unsigned long ulSecTimeout, const char *szfProg, ...);

// The child side of the timed run: standard streams on "/dev/null", lock
// descriptors closed, a new session, directory "/", then execv of the path
// with the arguments up to the first null one (at most 30). Returns only
// when execv failed.
int TLIBCProcExecChild(const char *szPath, ...);

// SIGCHLD handler of the timed run: wakes its wait.
void TLIBCProcSigChldNotify(int sig);

// 1 when a process with this pid exists (pids of 0 and below: 0).
int TLIBCProcIsAlive(pid_t pid);

// Pid files of one decimal pid and a newline.
int TLIBCProcPidFileWrite(const char *szPath);  // the caller's pid; 0 or -1
int TLIBCProcPidFileRead(const char *szPath);   // the pid, 0 without one, -1
// Sends the signal to the pid of the file; 0, or -1 with 0x0D00, 0x0900 (no
// pid above 0) or 0x8100 (kill failed).
int TLIBCProcSignalByPidFile(const char *szPath, int sig);
int TLIBCProcPidFileIsAlive(const char *szPath);

// One process's record from "/proc/PID/status" (one zero-filled heap block).
struct TLIB_PROC_INFO {
    int pid;
    int ppid;
    char name[16];  // at most 15 characters of "Name:"
    char state;     // letter of "State:"
    int uid;        // real and effective ids of "Uid:" and "Gid:"
    int gid;
    int euid;
    int egid;
};

// Reads the record of the process into a new block for the caller; 0, or -1
// (0x0D00, 0x0200, 0x8100 a line missing or unreadable, or the reader's error).
int TLIBCProcGetByPid(int pid, TLIB_PROC_INFO **ppInfo);
void TLIBCProcInfoFree(TLIB_PROC_INFO *pInfo);

// 1 when the kernel module is loaded, 0 when not; -1 with 0xA000 (not a
// directory), 0x2700 (stat failed) or 0x0D00 (no name).
int TLIBCProcModuleIsLoad(const char *szModule);

// Processes whose listing line contains the name: their number, and the
// first max of their pids in the array; -1 with 0x0A00 when no listing
// could be taken.
int TLIBCPs(const char *szName, int *pids, int max);

// 1 when TLIBCPs finds the name, else 0.
int TLIBCProcIsProcAlive(const char *szName);

// 1 when a line of the short process listing contains the text (and not
// "grep"), else 0.
int TLIBCProcPsMatch(const char *szText);
