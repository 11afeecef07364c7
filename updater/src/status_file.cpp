// The progress and status files that watching programs read, written under a lock.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "tlibc_fixed_path.h"
#include "tlibc_raii.h"
#include "updt_report.h"

namespace {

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
    // Never truncated: readers hold the same lock, and a shorter line leaves
    // only blanks of the longer one behind. The files lie in "/tmp": a link,
    // FIFO or another user's file put at the name is not written.
    int raw = tlibc::OpenRegular(path, O_RDWR);
    if (raw < 0 && errno == ENOENT) raw = tlibc::OpenRegular(path, O_WRONLY | O_CREAT | O_TRUNC, 0666);
    if (raw < 0) return -1;
    tlibc::Fd fd(raw);

    bool locked = TryLock(fd.get());
    if (!locked && retry) {
        locked = TryLock(fd.get());
        for (int i = 1; !locked && i < kLockRetries; ++i) {
            usleep(kLockPauseMicros);
            locked = TryLock(fd.get());
        }
    }
    if (!locked) return -2;

    int ret = (text != nullptr && tlibc::WriteAll(fd.get(), text)) ? 0 : -3;
    flock(fd.get(), LOCK_UN);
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
