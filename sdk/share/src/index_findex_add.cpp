// The file-index queue of a share: one line per change, paths relative to
// the share folder, appended under an exclusive flock.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "ea_walk.h"
#include "index_internal.h"
#include "terv_ea.h"
#include "terv_index.h"
#include "tlibc_check.h"
#include "tlibc_file_key_value.h"
#include "tlibc_file_lock.h"
#include "tlibc_fixed_path.h"
#include "tlibc_path_beneath.h"
#include "tlibc_raii.h"

using namespace terv_share;

namespace {

// The file-index daemon reads the queues as root: no one else may open one,
// so no one else can hold its lock.
constexpr mode_t kQueueMode = 0600;
// The daemon holds the lock for a moment; a holder that keeps it longer
// costs the line, never the caller.
constexpr int kLockSeconds = 5;
constexpr const char *kNotIndexed[] = {"/@eaDir", "/" TERV_FINDEX_DB_NAME, "/" TERV_FINDEX_QUEUE_NAME,
                                       "/.TERVQXBDB", "/.DS_Store"};

// Absolute form: a relative path joins the working directory and is
// resolved where it still exists.
bool FindexAbsPathGet(const char *path, std::string &abs)
{
    if (path[0] == '/') {
        abs = IndexPathOfOpened(path);
        return !abs.empty();
    }
    char cwd[PATH_MAX];
    if (getcwd(cwd, sizeof cwd) == nullptr) return false;
    if (strncmp(path, "./", 2) == 0) path += 2;
    std::string joined = std::string(cwd) + "/" + path;
    tlibc::HeapPtr<char> resolved(realpath(joined.c_str(), nullptr));
    abs = resolved ? resolved.get() : joined;
    return true;
}

// A path in a volume, below its root, and outside the metadata files.
bool FindexPathIsIndexable(const std::string &path)
{
    int volume = 0;
    if (path.compare(0, 7, "/volume") != 0 || sscanf(path.c_str(), "/volume%d/", &volume) != 1) return false;
    const size_t prefix = volume >= 1 && volume <= 9 ? 9 : 10;
    if (path.size() <= prefix) return false;
    for (const char *part : kNotIndexed) {
        if (path.find(part) != std::string::npos) return false;
    }
    return true;
}

// The part of the path behind the share folder, without its leading "/".
const char *RelativeToShare(const std::string &path, const char *sharePath)
{
    size_t len = strlen(sharePath);
    if (path.size() < len) return "";
    const char *rest = path.c_str() + len;
    return *rest == '/' ? rest + 1 : rest;
}

bool FindexPathIsRecycle(const char *sharePath, const std::string &path)
{
    const char *rest = RelativeToShare(path, sharePath);
    return strncmp(rest, "#recycle", 8) == 0 && (rest[8] == '/' || rest[8] == '\0');
}

// A path of the queue's share, with the share it lies in.
struct Located {
    std::string abs;
    SharePtr share;
    bool inRecycle = false;
};

bool Locate(const char *path, Located &out)
{
    if (FindexAbsPathGet(path, out.abs) && FindexPathIsIndexable(out.abs)) out.share = ShareOfPath(out.abs.c_str());
    if (!out.share) {
        TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER);
        return false;
    }
    out.inRecycle = FindexPathIsRecycle(out.share->szPath, out.abs);
    return true;
}

bool BuildLine(int event, const char *rel, const char *rel2, std::string &line)
{
    static constexpr const char *kForms[] = {nullptr, "a:", "d:", "A:", "N:", "U:", "D:"};
    if (!QueueFieldsAreSingleLines({rel, rel2})) return false;
    if (event == TERV_FINDEX_REBUILD) {
        line = "R:\n";
    } else if (event == TERV_FINDEX_NOTHING) {
        line.clear();
    } else if (event >= TERV_FINDEX_COPIED && event <= TERV_FINDEX_REMOVED) {
        line = std::string(kForms[event]) + rel;
        if (event == TERV_FINDEX_RENAMED) line += std::string(":") + rel2;
        line += "\n";
    } else {
        TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER);
        return false;
    }
    return true;
}

bool RebuildQueued(const std::string &queue)
{
    char line[8192];
    for (const std::string &file : {queue + ".tmp", queue}) {
        if (TLIBCFileGetLine(file.c_str(), "R:", line, sizeof line, TLIBC_FILE_MATCH_TAIL | TLIBC_FILE_MATCH_UPPER) >
            0) {
            return true;
        }
    }
    return false;
}

// Whether an open's refusal may come of another user's entry put at the
// name since it was set aside.
bool LostRound(int err)
{
    return err == EEXIST || err == ELOOP || err == EINVAL || err == ENXIO || err == EISDIR || err == EPERM ||
           err == ESTALE;
}

// The folder of the queue, walked without a link. The share's metadata
// folder and "@eaDir" above it must be root's (or the caller's) own: every
// user may write "@eaDir", and a folder of his at either name holds no
// queue of root's. false with errno (EPERM for his folder).
bool OpenQueueFolder(const char *queue, tlibc::Beneath &at)
{
    MetaPath path;
    if (!MetaPathOpen(queue, path)) return false;
    bool inMeta = false;
    const tlibc::FolderCheck own = [&inMeta](int, const char *name, const struct stat &st) {
        inMeta = inMeta || strcmp(name, TERV_EA_DIR_NAME) == 0;
        return !inMeta || tlibc::IsOwnEntry(st, S_IFDIR);
    };
    return tlibc::ParentBeneath(path.base, path.rest, at, &own);
}

// The share's metadata folder made again as the index enable makes it,
// after a user renamed or replaced it: what stands at its name or at
// "@eaDir" above it and is not root's (or the caller's) own folder is set
// aside first.
bool RemakeQueueFolder(const char *queue)
{
    const std::string folder(queue, strrchr(queue, '/') - queue);
    const size_t slash = folder.rfind('/');
    if (slash == std::string::npos) return false;
    tlibc::Beneath eaDir;
    if (!MetaParent(folder.substr(0, slash).c_str(), eaDir) ||
        !tlibc::SetAsideForeignAt(eaDir.dir, eaDir.name.c_str(), S_IFDIR)) {
        return false;
    }
    tlibc::Fd ea(tlibc::OpenFolderAt(eaDir.dir, eaDir.name.c_str()));
    if (ea.get() >= 0 && !tlibc::SetAsideForeignAt(ea.get(), folder.c_str() + slash + 1, S_IFDIR)) return false;
    if (TERVEAMkdir(1, folder.c_str()) != 0) return false;
    syslog(LOG_ERR, "%s:%d %s made again", TLIBC_SRC_FILE, __LINE__, folder.c_str());
    return true;
}

// The queue opened beneath its held folder, made when missing; -1 with
// errno, and *raced when another user's entry took the name meanwhile.
// Whatever else stands at the name (another user's file, a link, a FIFO, a
// folder) is set aside beside it first; a queue of the caller's that others
// may open, and so hold its lock, is made anew.
int OpenOwnQueue(const tlibc::Beneath &at, bool *raced)
{
    *raced = false;
    if (!tlibc::SetAsideForeignAt(at.dir, at.name.c_str(), S_IFREG)) return -1;
    constexpr int kFlags = O_RDWR | O_APPEND | O_SYNC;
    int opened = tlibc::OpenBeneath(at.dir, at.name, kFlags);
    if (opened < 0 && errno == ENOENT) opened = tlibc::OpenBeneath(at.dir, at.name, kFlags | O_CREAT | O_EXCL, kQueueMode);
    tlibc::Fd fd(opened);
    struct stat st {};
    int err = 0;
    if (fd.get() < 0 || fstat(fd.get(), &st) != 0) {
        err = errno;
    } else if (!tlibc::IsOwnEntry(st, S_IFREG)) {
        err = EPERM;
    } else if (st.st_uid != geteuid() || (st.st_mode & 07777) == kQueueMode) {
        return fd.Release();
    } else if ((st.st_mode & 077) != 0) {
        const int fresh = QueueMadePrivate(at.dir, at.name.c_str(), fd.get(), kFlags);
        if (fresh >= 0) return fresh;
        err = errno;
        // Made anew or not, the next round opens what holds the name then.
        if (err != ESTALE && fchmod(fd.get(), kQueueMode) == 0) return fd.Release();
    } else if (fchmod(fd.get(), kQueueMode) == 0) {
        return fd.Release();
    } else {
        err = errno;
    }
    *raced = LostRound(err);
    errno = err;
    return -1;
}

// The queue for appending, made when missing, at once: users write in the
// share's metadata folder, which is reached without a link; a folder found
// missing or not root's is made again once; the queue is root's (or the
// caller's) own and open to no one else, whatever the umask. Its folder
// goes to `at`. -1 with errno when it cannot be had.
int OpenQueue(const char *queue, tlibc::Beneath &at)
{
    const tlibc::RaceDeadline race;
    bool remade = false;
    for (;;) {
        if (!OpenQueueFolder(queue, at)) {
            const int err = errno;
            if (remade || (err != ENOENT && err != ENOTDIR && err != ELOOP && err != EPERM)) return -1;
            remade = true;
            if (!RemakeQueueFolder(queue)) {
                errno = err;
                return -1;
            }
            continue;
        }
        bool raced = false;
        const int fd = OpenOwnQueue(at, &raced);
        if (fd >= 0 || !raced || race.Passed()) return fd;
    }
}

// The line as the log shows it, without its line feed.
std::string Shown(const std::string &line)
{
    return std::string(line, 0, line.empty() ? 0 : line.size() - 1);
}

void QueueLine(const char *sharePath, int event, const char *rel, const char *rel2)
{
    std::string line;
    if (!BuildLine(event, rel, rel2, line)) return;
    char queue[4096];
    if (TERVEAPath(TERV_EA_LAYOUT_DIR, sharePath, TERV_FINDEX_QUEUE_NAME, queue, sizeof queue) != 0 ||
        queue[0] == '\0') {
        return;
    }
    if (event == TERV_FINDEX_REBUILD && RebuildQueued(queue)) return;
    // No user makes a line wait longer than the daemon's lock may.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(kLockSeconds);
    for (;;) {
        tlibc::Beneath at;
        tlibc::Fd fd(OpenQueue(queue, at));
        if (fd.get() < 0) {
            syslog(LOG_ERR, "%s:%d Failed to open %s (%s). Line dropped: %s", TLIBC_SRC_FILE, __LINE__, queue,
                   strerror(errno), Shown(line).c_str());
            return;
        }
        const QueueLock lock = LockQueue(at.dir, at.name.c_str(), fd.get(), until);
        if (lock == QueueLock::kStale && std::chrono::steady_clock::now() < until) continue;
        if (lock != QueueLock::kHeld) {
            if (lock == QueueLock::kStale) errno = ESTALE;
            syslog(LOG_ERR, "%s:%d Failed to lock file. (%s)", TLIBC_SRC_FILE, __LINE__, strerror(errno));
            syslog(LOG_ERR, "%s:%d %s stays locked; line dropped: %s", TLIBC_SRC_FILE, __LINE__, queue,
                   Shown(line).c_str());
            return;
        }
        // One write, so that the daemon never sees half a line.
        if (!line.empty() && write(fd.get(), line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
            syslog(LOG_ERR, "%s:%d Failed to write data. (%s)", TLIBC_SRC_FILE, __LINE__, strerror(errno));
        }
        if (flock(fd.get(), LOCK_UN) != 0) {
            syslog(LOG_ERR, "%s:%d Failed to unlock file. (%s)", TLIBC_SRC_FILE, __LINE__, strerror(errno));
        }
        return;
    }
}

}  // namespace

void TERVIndexFindexAdd(const char *szPath, const char *szPath2, int event)
{
    IndexSupportLoad();
    if (!IndexSupportFileIndex()) {
        TLIBC_ERR_SET(TLIBC_ERR_INDEX_NOT_SUPPORTED);
        return;
    }
    if (szPath == nullptr || (event == TERV_FINDEX_RENAMED && szPath2 == nullptr) ||
        !IndexPathIsSingleLine(szPath) || (event == TERV_FINDEX_RENAMED && !IndexPathIsSingleLine(szPath2))) {
        TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER);
        return;
    }
    Located p1;
    if (!Locate(szPath, p1)) return;
    if (!(p1.share->flags & SHARE_FILEINDEX)) {
        TLIBC_ERR_SET(TLIBC_ERR_NO_FILE_INDEX);
        return;
    }
    if (event != TERV_FINDEX_RENAMED) {
        if (p1.inRecycle) {
            TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER);
            return;
        }
        QueueLine(p1.share->szPath, event, RelativeToShare(p1.abs, p1.share->szPath), nullptr);
        return;
    }

    Located p2;
    if (!Locate(szPath2, p2)) return;
    const char *rel1 = RelativeToShare(p1.abs, p1.share->szPath);
    const char *rel2 = RelativeToShare(p2.abs, p2.share->szPath);
    if (p1.inRecycle && p2.inRecycle) {
        TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER);
    } else if (p1.inRecycle) {
        QueueLine(p2.share->szPath, TERV_FINDEX_REMOVED, rel2, nullptr);
    } else if (p2.inRecycle) {
        QueueLine(p1.share->szPath, TERV_FINDEX_MOVED_IN, rel1, nullptr);
    } else if (strcmp(p1.share->szPath, p2.share->szPath) == 0) {
        QueueLine(p1.share->szPath, TERV_FINDEX_RENAMED, rel1, rel2);
    } else {
        // Moved to another share: gone from the one index, new in the other.
        if (p2.share->flags & SHARE_FILEINDEX) QueueLine(p2.share->szPath, TERV_FINDEX_REMOVED, rel2, nullptr);
        QueueLine(p1.share->szPath, TERV_FINDEX_MOVED_IN, rel1, nullptr);
    }
}
