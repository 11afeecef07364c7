// The progress and status files that watching programs read, written in place under a lock of their own.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <string_view>

#include "tlibc_fixed_path.h"
#include "tlibc_raii.h"
#include "updt_report.h"

namespace {

static_assert(std::string_view(UPDT_PROGRESS_LOCK_FILE) == UPDT_PROGRESS_FILE UPDT_STATUS_LOCK_SUFFIX);

constexpr int kLockRetries = 20;
constexpr useconds_t kLockPauseMicros = 337;

bool TryLock(int fd)
{
    return flock(fd, LOCK_EX | LOCK_NB) == 0;
}

}  // namespace

int UPDTStatusFileWrite(const char *path, const char *text, int retry)
{
    if (path == nullptr) return -1;
    // Never truncated: a shorter line leaves only blanks of the longer one
    // behind. The files lie in "/tmp": a link, FIFO or another user's file
    // put at the name is not written.
    int raw = tlibc::OpenRegular(path, O_RDWR);
    if (raw < 0 && errno == ENOENT) raw = tlibc::OpenRegular(path, O_WRONLY | O_CREAT | O_TRUNC, 0666);
    if (raw < 0) return -1;
    tlibc::Fd fd(raw);

    // Watchers may open the file itself, and so lock it for as long as they
    // like: writers wait only on its lock file, which no one else can open,
    // and the text goes into the file in place, so watchers see every write.
    tlibc::Fd lock(tlibc::OpenLockFile((std::string(path) + UPDT_STATUS_LOCK_SUFFIX).c_str()));
    if (lock.get() < 0) return -2;
    bool locked = TryLock(lock.get());
    if (!locked && retry) {
        locked = TryLock(lock.get());
        for (int i = 1; !locked && i < kLockRetries; ++i) {
            usleep(kLockPauseMicros);
            locked = TryLock(lock.get());
        }
    }
    if (!locked) return -2;

    // A reader that locks the file sees no half line: its lock is taken too
    // when it is free, never waited for.
    const bool readersKept = TryLock(fd.get());
    int ret = (text != nullptr && tlibc::WriteAll(fd.get(), text)) ? 0 : -3;
    if (readersKept) flock(fd.get(), LOCK_UN);
    flock(lock.get(), LOCK_UN);
    return ret;
}

void UPDTProgressSet(char stage, int value)
{
    char line[32];
    snprintf(line, sizeof line, "%c:%d:      ", stage, value);
    // Watching programs believe what stands here: in world-writable "/tmp"
    // the file is root's own 0644, never one another user put there first.
    if (!tlibc::MakeOwnFile(UPDT_PROGRESS_FILE, 0644)) return;
    UPDTStatusFileWrite(UPDT_PROGRESS_FILE, line, 1);
}
