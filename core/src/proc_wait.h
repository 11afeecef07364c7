// Waiting for the library's own children.
#pragma once

#include <signal.h>
#include <sys/wait.h>

#include <cerrno>

namespace tlibc_detail {

// Holds SIGCHLD at its default while a run waits for its child: ignoring it
// (or SA_NOCLDWAIT) would let the kernel reap the child, and a handler of
// the caller could reap it first; either way its status would be lost.
class SigChldDefault {
public:
    SigChldDefault()
    {
        struct sigaction dfl {};
        dfl.sa_handler = SIG_DFL;
        sigemptyset(&dfl.sa_mask);
        saved_ = sigaction(SIGCHLD, &dfl, &old_) == 0;
    }
    ~SigChldDefault()
    {
        if (saved_) sigaction(SIGCHLD, &old_, nullptr);
    }
    SigChldDefault(const SigChldDefault &) = delete;
    SigChldDefault &operator=(const SigChldDefault &) = delete;

private:
    struct sigaction old_ {};
    bool saved_ = false;
};

// waitpid, repeated while a signal interrupts it.
inline pid_t WaitPid(pid_t pid, int *status, int options)
{
    pid_t r;
    do {
        r = waitpid(pid, status, options);
    } while (r < 0 && errno == EINTR);
    return r;
}

}  // namespace tlibc_detail
