// What both index queue writers keep to: no line of two lines, a queue file
// that others may open made anew with its lines, and a line written only
// into the file that still holds the queue's name.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <initializer_list>
#include <string>

#include "index_internal.h"
#include "tlibc_check.h"
#include "tlibc_err.h"
#include "tlibc_fixed_path.h"
#include "tlibc_random_name.h"
#include "tlibc_raii.h"
#include "tlibc_str.h"

namespace terv_share {

namespace {

constexpr mode_t kPrivate = 0600;

bool SameFile(const struct stat &a, const struct stat &b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// What `from` holds from `offset` on, appended to `to`; the offset reached,
// or -1 with errno.
off_t CopyFrom(int from, off_t offset, int to)
{
    char buf[65536];
    for (;;) {
        const ssize_t n = pread(from, buf, sizeof buf, offset);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return -1;
        if (n == 0) return offset;
        if (!tlibc::WriteAll(to, std::string_view(buf, static_cast<size_t>(n)))) return -1;
        offset += n;
    }
}

}  // namespace

bool QueueFieldsAreSingleLines(std::initializer_list<const char *> fields)
{
    for (const char *field : fields) {
        if (field != nullptr && tlibc::HasLineBreak(field)) {
            // Not shown: the text would make lines of its own in the log too.
            syslog(LOG_ERR, "%s:%d a queue line with a line break in a path or its origin, not queued",
                   TLIBC_SRC_FILE, __LINE__);
            TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER);
            return false;
        }
    }
    return true;
}

bool QueueStillNamed(int dirFd, const char *name, int fd)
{
    struct stat held;
    struct stat named;
    return fstat(fd, &held) == 0 && fstatat(dirFd, name, &named, AT_SYMLINK_NOFOLLOW) == 0 && SameFile(held, named);
}

int QueueMadePrivate(int dirFd, const char *name, int fd, int flags)
{
    struct stat old;
    if (fstat(fd, &old) != 0) return -1;
    // Its lock, when nobody holds it, keeps the writers of the old file out
    // while its lines are carried.
    bool locked = flock(fd, LOCK_EX | LOCK_NB) == 0;
    const std::string made = tlibc::RandomName(name);
    tlibc::Fd fresh(openat(dirFd, made.c_str(), flags | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kPrivate));
    if (fresh.get() < 0) return -1;
    off_t copied = fchmod(fresh.get(), kPrivate) == 0 ? CopyFrom(fd, 0, fresh.get()) : -1;
    int err = errno;
    if (copied >= 0) {
        // Exchanged, so that the name is taken only from the file carried:
        // one the daemon took away meanwhile leaves the name free, another
        // file at the name (another writer's new queue) goes back.
        if (renameat2(dirFd, made.c_str(), dirFd, name, RENAME_EXCHANGE) == 0) {
            struct stat back;
            if (fstatat(dirFd, made.c_str(), &back, AT_SYMLINK_NOFOLLOW) != 0 || !SameFile(back, old)) {
                renameat2(dirFd, made.c_str(), dirFd, name, RENAME_EXCHANGE);
                copied = -1;
                err = ESTALE;
            }
        } else if (errno != ENOENT || renameat2(dirFd, made.c_str(), dirFd, name, RENAME_NOREPLACE) != 0) {
            copied = -1;
            err = errno == ENOENT || errno == EEXIST ? ESTALE : errno;
        }
    }
    if (copied < 0) {
        unlinkat(dirFd, made.c_str(), 0);
        errno = err;
        return -1;
    }
    unlinkat(dirFd, made.c_str(), 0);  // the old file, unless the daemon took it
    // A writer that held the lock may have added its line since: once the
    // lock is had, or a user holds it (then no writer of ours writes), what
    // came after the copy is carried too.
    if (!locked) locked = flock(fd, LOCK_EX | LOCK_NB) == 0;
    CopyFrom(fd, copied, fresh.get());
    if (locked) flock(fd, LOCK_UN);
    syslog(LOG_ERR, "%s:%d %s (mode 0%o) was open to others; made anew with its lines", TLIBC_SRC_FILE, __LINE__,
           name, static_cast<unsigned>(old.st_mode & 07777));
    if (!QueueStillNamed(dirFd, name, fresh.get())) {
        errno = ESTALE;
        return -1;
    }
    return fresh.Release();
}

QueueLock LockQueue(int dirFd, const char *name, int fd, std::chrono::steady_clock::time_point until)
{
    for (;;) {
        const bool had = flock(fd, LOCK_EX | LOCK_NB) == 0;
        if (!had && errno != EWOULDBLOCK && errno != EINTR) return QueueLock::kFailed;
        // A writer waiting on a file that was made anew meanwhile goes to
        // the new one, and one that got the lock of a file the daemon took
        // away writes no line the daemon may have read already.
        if (!QueueStillNamed(dirFd, name, fd)) {
            if (had) flock(fd, LOCK_UN);
            return QueueLock::kStale;
        }
        if (had) return QueueLock::kHeld;
        if (std::chrono::steady_clock::now() >= until) {
            errno = EWOULDBLOCK;
            return QueueLock::kBusy;
        }
        usleep(10000);
    }
}

}  // namespace terv_share
