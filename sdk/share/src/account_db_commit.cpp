// A generation of account database files put in place as one: a commit
// record (the temporary base in the builder's private folder and each new
// file's inode) is written in that folder, synced and linked to
// "<live base>.commit" before the files are exchanged with the live ones,
// and removed after the last. A process killed in between leaves the
// record; the next open rolls the set forward. The writer holds a lock on
// the record while it works, so that nobody rolls a set forward under a
// living writer and writers commit one by one. The record is its writer's
// only (0600): nobody else can open it, and so nobody else can lock it.
#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "account_db.h"
#include "tlibc_err.h"
#include "tlibc_file_util.h"
#include "tlibc_fixed_path.h"
#include "tlibc_raii.h"

namespace terv_share {
namespace {

// A record is a few lines; anything larger is not one.
constexpr size_t kMaxRecord = 4096;
// As long as a reader waits for the "pw" lock: for a writer's lock, and for
// a writer that keeps finding another commit in the way.
constexpr auto kLockWait = std::chrono::seconds(5);
// mkdtemp's six characters.
constexpr size_t kUniqueChars = 6;

std::string RecordPath(const char *live)
{
    return std::string(live) + ".commit";
}

// The lock, within the bounded wait: a writer holds it only while it puts
// its files in place.
bool LockHeld(int fd)
{
    const auto until = std::chrono::steady_clock::now() + kLockWait;
    while (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno != EINTR && errno != EWOULDBLOCK) return false;
        if (std::chrono::steady_clock::now() >= until) return false;
        usleep(10000);
    }
    return true;
}

struct Record {
    std::string base;
    std::vector<ino_t> inodes;
};

// "<tmpPrefix>.XXXXXX/<live name>": a base in one of this database's
// private build folders.
bool IsBuildBase(const std::string &base, const char *live, const char *tmpPrefix)
{
    const char *slash = strrchr(live, '/');
    const std::string prefix = std::string(tmpPrefix) + ".";
    const std::string name = std::string("/") + (slash != nullptr ? slash + 1 : live);
    if (base.size() != prefix.size() + kUniqueChars + name.size() || base.compare(0, prefix.size(), prefix) != 0 ||
        base.compare(prefix.size() + kUniqueChars, std::string::npos, name) != 0) {
        return false;
    }
    for (size_t i = prefix.size(); i < prefix.size() + kUniqueChars; ++i) {
        const char c = base[i];
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return false;
    }
    return true;
}

// The folder of the record's base is a private one of its writer's (a
// writer that made its folder as another user and committed as root
// writes root's record).
bool IsWritersFolder(const std::string &base, uid_t writer)
{
    const std::string folder = base.substr(0, base.rfind('/'));
    struct stat st;
    return lstat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && (st.st_uid == writer || writer == 0) &&
           (st.st_mode & 077) == 0;
}

bool Parse(const std::string &text, const char *live, const char *tmpPrefix, size_t files, Record *out)
{
    size_t pos = 0;
    std::vector<std::string> lines;
    while (pos < text.size()) {
        const size_t nl = text.find('\n', pos);
        if (nl == std::string::npos) return false;
        lines.push_back(text.substr(pos, nl - pos));
        pos = nl + 1;
    }
    if (lines.size() != files + 1 || !IsBuildBase(lines[0], live, tmpPrefix)) return false;
    out->base = lines[0];
    for (size_t i = 1; i < lines.size(); ++i) {
        const std::string &l = lines[i];
        if (l.empty() || l.find_first_not_of("0123456789") != std::string::npos) return false;
        out->inodes.push_back(static_cast<ino_t>(strtoull(l.c_str(), nullptr, 10)));
    }
    return true;
}

ino_t InodeOf(const std::string &path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) ? st.st_ino : 0;
}

void SetRenameCode(int err)
{
    TLIBC_ERR_SET(err == EACCES || err == EPERM ? TLIBC_ERR_PERMISSION_DENIED : TLIBC_ERR_RENAME_FAILED);
}

// Completes the record's set: each file not yet live is renamed into place,
// the replaced ones are removed. 0, or -1 with the record kept.
int RollForward(const char *live, const Record &rec, uid_t writer, std::span<const char *const> suffixes)
{
    if (!IsWritersFolder(rec.base, writer)) {
        // Gone, or not the writer's: nothing there is taken.
        syslog(LOG_ERR, "%s:%d the folder of [%s] is missing or not its writer's", TLIBC_SRC_FILE, __LINE__,
               rec.base.c_str());
        return 0;
    }
    for (size_t i = 0; i < suffixes.size(); ++i) {
        const std::string to = std::string(live) + suffixes[i];
        if (InodeOf(to) == rec.inodes[i]) continue;
        const std::string from = rec.base + suffixes[i];
        if (InodeOf(from) != rec.inodes[i]) {
            // Gone: the set cannot be completed; the checks rebuild it.
            syslog(LOG_ERR, "%s:%d [%s] of an unfinished set is missing", TLIBC_SRC_FILE, __LINE__, from.c_str());
            return 0;
        }
        if (rename(from.c_str(), to.c_str()) != 0) {
            const int err = errno;
            syslog(LOG_ERR, "%s:%d rename(%s, %s) = (%d)/%m", TLIBC_SRC_FILE, __LINE__, from.c_str(), to.c_str(),
                   err);
            SetRenameCode(err);
            return -1;
        }
    }
    for (const char *suffix : suffixes) unlink((rec.base + suffix).c_str());
    syslog(LOG_NOTICE, "%s:%d the files of %s are in place", TLIBC_SRC_FILE, __LINE__, rec.base.c_str());
    return 0;
}

}  // namespace

int SettleSet(const char *live, const char *tmpPrefix, std::span<const char *const> suffixes)
{
    const std::string record = RecordPath(live);
    tlibc::Fd fd(open(record.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (fd.get() < 0) {
        if (errno == ENOENT) return 0;
        // Root's record, of a writer at work or killed: a caller that is
        // not root reads the live set as it is.
        if (errno == EACCES) return 0;
        if (errno == ELOOP) {
            tlibc::SetAsideForeign(record.c_str(), S_IFREG);
            return 0;
        }
        syslog(LOG_ERR, "%s:%d open [%s] failed. errno=%d/%m", TLIBC_SRC_FILE, __LINE__, record.c_str(), errno);
        TLIBC_ERR_SET(TLIBC_ERR_OPEN_FAILED);
        return -1;
    }
    // Checked before the lock: another user's file, which he may hold
    // locked, is no record.
    struct stat held;
    if (fstat(fd.get(), &held) != 0) {
        TLIBC_ERR_SET(TLIBC_ERR_STAT_FAILED);
        return -1;
    }
    if (!tlibc::IsOwnEntry(held, S_IFREG)) {
        fd.Reset();
        tlibc::SetAsideForeign(record.c_str(), S_IFREG);
        return 0;
    }
    // A living writer holds it until its set is in place.
    if (!LockHeld(fd.get())) {
        syslog(LOG_ERR, "%s:%d [%s] stays locked. errno=%d/%m", TLIBC_SRC_FILE, __LINE__, record.c_str(), errno);
        TLIBC_ERR_SET(TLIBC_ERR_LOCK_FAILED);
        return -1;
    }
    struct stat named;
    if (lstat(record.c_str(), &named) != 0 || held.st_ino != named.st_ino) return 0;
    std::string text(kMaxRecord + 1, '\0');
    ssize_t n = -1;
    if (held.st_size <= static_cast<off_t>(kMaxRecord)) {
        do {
            n = read(fd.get(), text.data(), text.size());
        } while (n < 0 && errno == EINTR);
        if (n < 0) {
            syslog(LOG_ERR, "%s:%d read [%s] failed. errno=%d/%m", TLIBC_SRC_FILE, __LINE__, record.c_str(), errno);
            TLIBC_ERR_SET(TLIBC_ERR_READ_FAILED);
            return -1;
        }
    }
    Record rec;
    if (n < 0 || !Parse(text.substr(0, static_cast<size_t>(n)), live, tmpPrefix, suffixes.size(), &rec)) {
        syslog(LOG_ERR, "%s:%d [%s] is no commit record, remove it.", TLIBC_SRC_FILE, __LINE__, record.c_str());
        unlink(record.c_str());
        return 0;
    }
    if (RollForward(live, rec, held.st_uid, suffixes) != 0) return -1;
    unlink(record.c_str());
    return 0;
}

void RemoveLeftBuilds(const char *live, const char *tmpPrefix)
{
    // A record names the folder of a set not yet in place: it stays for
    // the roll forward.
    if (tlibc::ExistsNoFollow(RecordPath(live))) return;
    tlibc::BdbBuildFolder::RemoveLeft(tmpPrefix);
}

int CommitSet(const char *live, const char *tmp, const char *tmpPrefix, std::span<const char *const> suffixes,
              bool *pending)
{
    *pending = false;
    // Until the record is out the live set is untouched: a failure only
    // takes the new files away.
    auto dropNew = [&] {
        for (const char *suffix : suffixes) unlink((std::string(tmp) + suffix).c_str());
    };
    std::string text = std::string(tmp) + "\n";
    for (const char *suffix : suffixes) {
        const ino_t ino = InodeOf(std::string(tmp) + suffix);
        if (ino == 0) {
            TLIBC_ERR_SET(TLIBC_ERR_NOT_EXIST);
            dropNew();
            return -1;
        }
        text += std::to_string(ino) + "\n";
    }
    const std::string mine = std::string(tmp) + ".commit";
    const std::string record = RecordPath(live);
    unlink(mine.c_str());
    tlibc::Fd fd(open(mine.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (fd.get() < 0) {
        syslog(LOG_ERR, "%s:%d open [%s] failed. errno=%d/%m", TLIBC_SRC_FILE, __LINE__, mine.c_str(), errno);
        TLIBC_ERR_SET(TLIBC_ERR_OPEN_FAILED);
        dropNew();
        return -1;
    }
    // Locked before it is published: nobody may take its writer for dead.
    if (!tlibc::WriteAll(fd.get(), text) || fsync(fd.get()) != 0 || !LockHeld(fd.get())) {
        syslog(LOG_ERR, "%s:%d write [%s] failed. errno=%d/%m", TLIBC_SRC_FILE, __LINE__, mine.c_str(), errno);
        TLIBC_ERR_SET(TLIBC_ERR_WRITE_FAILED);
        unlink(mine.c_str());
        dropNew();
        return -1;
    }
    bool published = false;
    bool settled = true;
    const auto until = std::chrono::steady_clock::now() + kLockWait;
    while (!published && settled) {
        if (link(mine.c_str(), record.c_str()) == 0) {
            published = true;
            break;
        }
        if (errno != EEXIST) break;
        // Root settles another writer's record or sets aside what another
        // user put there; any other caller cannot move what is not its own.
        struct stat st;
        if ((geteuid() != 0 && lstat(record.c_str(), &st) == 0 && st.st_uid != geteuid()) ||
            std::chrono::steady_clock::now() >= until) {
            errno = EEXIST;
            break;
        }
        settled = SettleSet(live, tmpPrefix, suffixes) == 0;
    }
    if (!published) {
        syslog(LOG_ERR, "%s:%d link(%s, %s) failed. errno=%d/%m", TLIBC_SRC_FILE, __LINE__, mine.c_str(),
               record.c_str(), errno);
        if (settled) SetRenameCode(errno);
        unlink(mine.c_str());
        dropNew();
        return -1;
    }
    unlink(mine.c_str());

    // Exchanged files keep the old one at the temporary name until the end,
    // so that a failure can put it back; a live file that was missing is
    // renamed.
    enum class Done { Exchanged, Moved };
    std::vector<Done> done;
    int failed = 0;
    for (const char *suffix : suffixes) {
        const std::string from = std::string(tmp) + suffix;
        const std::string to = std::string(live) + suffix;
        if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_EXCHANGE) == 0) {
            done.push_back(Done::Exchanged);
            continue;
        }
        if (errno == ENOENT && rename(from.c_str(), to.c_str()) == 0) {
            done.push_back(Done::Moved);
            continue;
        }
        failed = errno;
        syslog(LOG_ERR, "%s:%d rename(%s, %s) = (%d)/%m", TLIBC_SRC_FILE, __LINE__, from.c_str(), to.c_str(),
               failed);
        break;
    }
    if (failed != 0) {
        for (size_t i = done.size(); i-- > 0;) {
            const std::string from = std::string(tmp) + suffixes[i];
            const std::string to = std::string(live) + suffixes[i];
            const int back = done[i] == Done::Exchanged
                                 ? renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_EXCHANGE)
                                 : rename(to.c_str(), from.c_str());
            if (back != 0) {
                // The record stays: the next open completes the set.
                syslog(LOG_ERR, "%s:%d putting back [%s] failed. errno=%d/%m", TLIBC_SRC_FILE, __LINE__, to.c_str(),
                       errno);
                *pending = true;
                SetRenameCode(failed);
                return -1;
            }
        }
    }
    dropNew();  // or, after the exchanges, the old files
    unlink(record.c_str());
    if (failed != 0) {
        SetRenameCode(failed);
        return -1;
    }
    return 0;
}

}  // namespace terv_share
