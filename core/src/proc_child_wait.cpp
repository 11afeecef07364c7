// Waiting for one's own child to end, up to a time.
#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <ctime>

#include "tlibc_proc.h"

namespace tlibc {

ChildEndWait::ChildEndWait(pid_t pid) : fd_(static_cast<int>(syscall(SYS_pidfd_open, pid, 0))) {}

ChildEndWait::~ChildEndWait()
{
    if (fd_ >= 0) close(fd_);
}

void ChildEndWait::UpTo(int ms) const
{
    if (fd_ < 0) {
        // No pidfd (an old kernel): the full time, as a plain sleep would.
        const struct timespec span {ms / 1000, (ms % 1000) * 1000000L};
        nanosleep(&span, nullptr);
        return;
    }
    struct pollfd ended {fd_, POLLIN, 0};
    poll(&ended, 1, ms);
}

}  // namespace tlibc
