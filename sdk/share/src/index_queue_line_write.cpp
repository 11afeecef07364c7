// The media daemon's spool queue: one line per change, appended as root
// under an exclusive flock, then a wake-up signal to the daemon.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>

#include "index_internal.h"
#include "terv_index.h"
#include "tlibc_check.h"
#include "tlibc_file_key_value.h"
#include "tlibc_file_lock.h"
#include "tlibc_fixed_path.h"
#include "tlibc_path_beneath.h"
#include "tlibc_proc.h"
#include "tlibc_raii.h"

using namespace terv_share;

namespace {

constexpr size_t kLineBuf = 8208;
constexpr int kAttempts = 15;
// Root's spool file, which the media daemon works as root: no one else may
// open it, whatever the umask, so no one else can hold its lock.
constexpr mode_t kQueueMode = 0600;
// The daemon holds the lock for a moment; a holder that keeps it longer
// costs the line, never the caller.
constexpr int kLockSeconds = 5;

bool RescanQueued(const char *path)
{
    std::string pattern = std::string("R:") + path;
    char line[kLineBuf];
    for (const char *file : {TERV_INDEX_QUEUE ".tmp", TERV_INDEX_QUEUE}) {
        if (TLIBCFileGetLine(file, pattern.c_str(), line, sizeof line,
                             TLIBC_FILE_MATCH_TAIL | TLIBC_FILE_MATCH_UPPER) > 0) {
            return true;
        }
    }
    return false;
}

bool BuildLine(const char *path, const char *path2, int event, const char *origin, int originFlag, char *line)
{
    int at = 0;
    if (origin != nullptr) at = snprintf(line, kLineBuf, "%s:%d:", origin, originFlag ? 1 : 0);
    int n = -1;
    const size_t room = at >= 0 && static_cast<size_t>(at) < kLineBuf ? kLineBuf - at : 0;
    if (room == 0) at = 0;
    switch (event) {
    case TERV_INDEX_FILE_ADDED: n = snprintf(line + at, room, "a:%s\n", path); break;
    case TERV_INDEX_FILE_REMOVED: n = snprintf(line + at, room, "d:%s\n", path); break;
    case TERV_INDEX_FOLDER_ADDED: n = snprintf(line + at, room, "A:%s\n", path); break;
    case TERV_INDEX_FILE_RENAMED: n = snprintf(line + at, room, "n:%s:%s\n", path, path2); break;
    case TERV_INDEX_FOLDER_REMOVED: n = snprintf(line + at, room, "D:%s\n", path); break;
    case TERV_INDEX_O_UPPER: n = snprintf(line + at, room, "O:%s\n", path); break;
    case TERV_INDEX_O_LOWER: n = snprintf(line + at, room, "o:%s\n", path); break;
    case TERV_INDEX_RESCAN: n = snprintf(line + at, room, "R:%s\n", path); break;
    case TERV_INDEX_FOLDER_RENAMED: n = snprintf(line + at, room, "N:%s:%s\n", path, path2); break;
    default:
        syslog(LOG_ERR, "%s:%d unsupported mode: %d, path: %s", TLIBC_SRC_FILE, __LINE__, event, path);
        TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER);
        return false;
    }
    // A cut line would run into the next one.
    if (n < 0 || static_cast<size_t>(n) >= room) {
        syslog(LOG_ERR, "%s:%d line too long, path: %s", TLIBC_SRC_FILE, __LINE__, path);
        TLIBC_ERR_SET(TLIBC_ERR_BUFFER_TOO_SMALL);
        return false;
    }
    return true;
}

// Root for the life of the object: the spool file belongs to root.
class AsRoot {
public:
    AsRoot() : euid_(geteuid())
    {
        if (euid_ != 0 && seteuid(0) != 0) syslog(LOG_ERR, "%s:%d Fail to seteuid(0).", TLIBC_SRC_FILE, __LINE__);
    }
    ~AsRoot()
    {
        if (geteuid() != euid_ && seteuid(euid_) != 0) {
            syslog(LOG_ERR, "%s:%d Fail to seteuid(%u).", TLIBC_SRC_FILE, __LINE__, euid_);
        }
    }
    AsRoot(const AsRoot &) = delete;
    AsRoot &operator=(const AsRoot &) = delete;

private:
    uid_t euid_;
};

enum class Append { kWritten, kWriteFailed, kGaveUp };

constexpr int kQueueFlags = O_RDWR | O_APPEND;

// The queue for appending, root's own and open to no one else: a new one
// gets its mode whatever the umask, an old one that others may open (and
// one of them may hold its lock) is made anew with its lines. -1 with errno.
int OpenQueue(const tlibc::Beneath &at)
{
    tlibc::Fd fd(tlibc::OpenRegular(TERV_INDEX_QUEUE, kQueueFlags | O_CREAT, kQueueMode));
    struct stat st {};
    if (fd.get() < 0 || fstat(fd.get(), &st) != 0) return -1;
    if ((st.st_mode & 07777) == kQueueMode) return fd.Release();
    if ((st.st_mode & 077) != 0) {
        const int fresh = QueueMadePrivate(at.dir, at.name.c_str(), fd.get(), kQueueFlags);
        if (fresh >= 0 || errno == ESTALE) return fresh;
    }
    return fchmod(fd.get(), kQueueMode) == 0 ? fd.Release() : -1;
}

Append AppendLine(const char *line)
{
    const size_t len = strlen(line);
    // No user makes a line wait longer than the daemon's lock may.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(kLockSeconds);
    for (int attempt = 0; attempt < kAttempts;) {
        tlibc::Beneath at;
        tlibc::Fd fd(tlibc::ParentOf(TERV_INDEX_QUEUE, at) ? OpenQueue(at) : -1);
        if (fd.get() < 0) {
            if (errno == ESTALE && std::chrono::steady_clock::now() < until) continue;
            syslog(LOG_ERR, "%s:%d %m: failed to open %s", TLIBC_SRC_FILE, __LINE__, TERV_INDEX_QUEUE);
            if (++attempt < kAttempts) sleep(1);
            continue;
        }
        const QueueLock lock = LockQueue(at.dir, at.name.c_str(), fd.get(), until);
        if (lock == QueueLock::kStale && std::chrono::steady_clock::now() < until) continue;
        if (lock != QueueLock::kHeld) {
            if (lock == QueueLock::kStale) errno = ESTALE;
            syslog(LOG_ERR, "%s:%d failed to lock: %m", TLIBC_SRC_FILE, __LINE__);
            syslog(LOG_ERR, "%s:%d %s stays locked; line dropped: %.*s", TLIBC_SRC_FILE, __LINE__, TERV_INDEX_QUEUE,
                   static_cast<int>(len > 0 ? len - 1 : 0), line);
            return Append::kGaveUp;
        }
        // One write, so that the daemon never sees half a line.
        bool written = write(fd.get(), line, len) == static_cast<ssize_t>(len);
        if (!written) syslog(LOG_ERR, "%s:%d %m: failed to write %s", TLIBC_SRC_FILE, __LINE__, TERV_INDEX_QUEUE);
        if (flock(fd.get(), LOCK_UN) != 0) syslog(LOG_ERR, "%s:%d failed to unlock: %m", TLIBC_SRC_FILE, __LINE__);
        return written ? Append::kWritten : Append::kWriteFailed;
    }
    return Append::kGaveUp;
}

// A daemon that is down finds the marker when it starts.
void WakeDaemon()
{
    if (TLIBCProcSignalByPidFile(TERV_INDEX_PID_FILE, SIGUSR1) == 0) {
        unlink(TERV_INDEX_MARKER);
        return;
    }
    // The marker lies in "/tmp", where everyone may write: it is made new,
    // and its mode goes on the descriptor, never by name through a link or
    // onto a FIFO planted there.
    struct stat st {};
    if (lstat(TERV_INDEX_MARKER, &st) != 0 || !S_ISREG(st.st_mode)) {
        tlibc::Fd fd(open(TERV_INDEX_MARKER, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666));
        if (fd.get() < 0 || fchmod(fd.get(), 0777) != 0) {
            syslog(LOG_ERR, "%s:%d file exist: %s, errno=%m", TLIBC_SRC_FILE, __LINE__, TERV_INDEX_MARKER);
        }
    }
    syslog(LOG_ERR, "%s:%d Indexing daemon is not running", TLIBC_SRC_FILE, __LINE__);
}

}  // namespace

namespace terv_share {

int IndexQueueLineWrite(const char *szPath, const char *szPath2, int event, const char *szOrigin, int originFlag)
{
    const bool rename = event == TERV_INDEX_FILE_RENAMED || event == TERV_INDEX_FOLDER_RENAMED;
    if (!QueueFieldsAreSingleLines({szPath, rename ? szPath2 : nullptr, szOrigin})) return -1;
    if (event == TERV_INDEX_RESCAN && RescanQueued(szPath)) return -1;
    char line[kLineBuf];
    if (!BuildLine(szPath, szPath2, event, szOrigin, originFlag, line)) return -1;
    AsRoot root;
    Append appended = AppendLine(line);
    if (appended == Append::kWriteFailed) return -1;
    WakeDaemon();
    return appended == Append::kWritten ? 0 : -1;
}

}  // namespace terv_share
