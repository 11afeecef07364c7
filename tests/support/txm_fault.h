// Faults at the system calls of one save: the save runs in a child of the
// test program under strace, which fails the child's n-th call of one kind
// with an error, or kills the child as it makes that call (the call does not
// run). Calls are counted from the start of the save.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace txmtest {

// What a save returned and the error code it left.
struct SaveResult {
    int result = 0;
    int code = 0;
};
using Save = std::function<SaveResult()>;

struct FaultRun {
    bool reached = false;   // the save made an n-th call of the kind
    int signal = 0;         // the child ended by this signal (SIGKILL when killed at the call)
    bool timedOut = false;  // the time limit ended the child (with SIGKILL)
    bool returned = false;  // the save returned (not so when it crashed or a sanitizer ended it)
    SaveResult saved;       // what the save returned, when it returned
};

// A kind of call by strace's name ("openat", "write", "fsync", "rename",
// "pwrite64") and the error a failed one gives ("EIO", "ENOSPC").
// "pread64,read" fails the n-th call of each. With a path, only calls on
// that file count.
struct FaultCall {
    std::string call;
    std::string error;
    std::string path = {};
};

// Every open, read, write, sync, rename and close, each with an error a
// machine gives there.
const std::vector<FaultCall> &SaveCalls();

FaultRun RunFailingCall(const FaultCall &call, int n, const Save &save);
FaultRun RunKilledAtCall(const std::string &call, int n, const Save &save);
// Every call of the kind from the n-th on fails, as a page that stays
// unreadable does.
FaultRun RunFailingCallsFrom(const FaultCall &call, int n, const Save &save);
// Two calls of the kind fail, the first-th and the second-th (second > first).
FaultRun RunFailingCalls(const FaultCall &call, int first, int second, const Save &save);
// The signal reaches the child as it makes the n-th call, which runs: a
// handler the save installed acts between that call and the next step.
FaultRun RunSignalledAtCall(const std::string &call, int n, int signal, const Save &save);
// The same at every call of the kind: the handler looks at what each call
// left.
FaultRun RunSignalledAtEveryCall(const std::string &call, int signal, const Save &save);

// The bytes the save read from each file (its reads and preads, by the
// file's path), the save run in a child under strace.
std::map<std::string, long> BytesReadPerFile(const Save &save);

// One point of a sweep.
struct FaultPoint {
    FaultCall call;
    int n = 0;
    bool kill = false;  // killed at the call instead of failing it
    // "the 2nd write fails with ENOSPC", "killed at the 2nd write"
    std::string Describe() const;
};

// Runs the save at every point of it: for each kind, n = 1, 2, ..., the n-th
// call failed and then the save killed at it, until the save makes no n-th
// call of that kind. `prepare` lays the files anew before every run and
// `check` judges every run that reached its point. Returns how many calls of
// each kind the save made.
std::map<std::string, int> SweepFaults(const std::vector<FaultCall> &calls, const std::function<void()> &prepare,
                                       const Save &save,
                                       const std::function<void(const FaultPoint &, const FaultRun &)> &check);

// After a fault in a move of `files` (relative path -> bytes) from the
// folder `from` to the folder `to`: each file whole in one of them, never
// neither; a save that returned 0 moved every one, and any other result is
// -1 with a code.
void ExpectMovedOrKept(const std::map<std::string, std::string> &files, const std::string &from,
                       const std::string &to, const FaultRun &run);

}  // namespace txmtest
