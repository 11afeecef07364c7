// A generation of account database files put in place as one: a commit
// record (the temporary base in the builder's private folder and each new
// file's inode) is written in that folder, synced and moved to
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
#include "tlibc_path_beneath.h"
#include "tlibc_raii.h"
#include "tlibc_random_name.h"

namespace terv_share {
namespace {

// A record is a few lines; anything larger is not one.
constexpr size_t kMaxRecord = 4096;
// As long as a reader waits for the "pw" lock: for a writer's lock, and for
// a writer that keeps finding another commit in the way.
constexpr auto kLockWait = std::chrono::seconds(5);

std::string RecordPath(const char *live)
{
    return std::string(live) + ".commit";
}

// The folder of a path, opened once (never through a link at it), and the
// name in it: every later step goes through that descriptor, since the live
// names lie in a folder every user may write.
bool FolderOf(const std::string &path, tlibc::Beneath &at)
{
    if (tlibc::ParentOf(path.c_str(), at)) return true;
    syslog(LOG_ERR, "%s:%d open the folder of [%s] failed. errno=%d/%m", TLIBC_SRC_FILE, __LINE__, path.c_str(),
           errno);
    TLIBC_ERR_SET(TLIBC_ERR_OPEN_FAILED);
    return false;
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
    const std::string name = std::string("/") + (slash != nullptr ? slash + 1 : live);
    if (base.size() <= name.size() || base.compare(base.size() - name.size(), std::string::npos, name) != 0) {
        return false;
    }
    return tlibc::IsRandomName(std::string_view(base).substr(0, base.size() - name.size()), tmpPrefix);
}

// The opened folder of the record's base is a private one of its writer's
// (a writer that made its folder as another user and committed as root
// writes root's record).
bool IsWritersFolder(int dir, uid_t writer)
{
    struct stat st;
    return fstat(dir, &st) == 0 && tlibc::IsPrivateFolder(st, writer == 0 ? st.st_uid : writer);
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

ino_t InodeOf(int dir, const std::string &name)
{
    struct stat st;
    return fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) ? st.st_ino : 0;
}

void SetRenameCode(int err)
{
    TLIBC_ERR_SET(err == EACCES || err == EPERM ? TLIBC_ERR_PERMISSION_DENIED : TLIBC_ERR_RENAME_FAILED);
}

// Completes the record's set: each file not yet live is renamed into place,
// the replaced ones are removed. 0, or -1 with the record kept.
int RollForward(const tlibc::Beneath &live, const Record &rec, uid_t writer, std::span<const char *const> suffixes)
{
    tlibc::Beneath base;
    if (!tlibc::ParentOf(rec.base.c_str(), base) || !IsWritersFolder(base.dir, writer)) {
        // Gone, or not the writer's: nothing there is taken.
        syslog(LOG_ERR, "%s:%d the folder of [%s] is missing or not its writer's", TLIBC_SRC_FILE, __LINE__,
               rec.base.c_str());
        return 0;
    }
    for (size_t i = 0; i < suffixes.size(); ++i) {
        const std::string to = live.name + suffixes[i];
        if (InodeOf(live.dir, to) == rec.inodes[i]) continue;
        const std::string from = base.name + suffixes[i];
        if (InodeOf(base.dir, from) != rec.inodes[i]) {
            // Gone: the set cannot be completed; the checks rebuild it.
            syslog(LOG_ERR, "%s:%d [%s] of an unfinished set is missing", TLIBC_SRC_FILE, __LINE__, from.c_str());
            return 0;
        }
        // Renamed over what stands there; another user's folder goes aside.
        tlibc::SetAsideForeignAt(live.dir, to.c_str(), S_IFREG);
        if (renameat(base.dir, from.c_str(), live.dir, to.c_str()) != 0) {
            const int err = errno;
            syslog(LOG_ERR, "%s:%d rename(%s, %s) = (%d)/%m", TLIBC_SRC_FILE, __LINE__, from.c_str(), to.c_str(),
                   err);
            SetRenameCode(err);
            return -1;
        }
    }
    for (const char *suffix : suffixes) unlinkat(base.dir, (base.name + suffix).c_str(), 0);
    syslog(LOG_NOTICE, "%s:%d the files of %s are in place", TLIBC_SRC_FILE, __LINE__, rec.base.c_str());
    return 0;
}

}  // namespace

int SettleSet(const char *live, const char *tmpPrefix, std::span<const char *const> suffixes)
{
    const std::string record = RecordPath(live);
    tlibc::Beneath at;
    if (!FolderOf(live, at)) return -1;
    const std::string name = at.name + ".commit";
    tlibc::Fd fd(openat(at.dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (fd.get() < 0) {
        if (errno == ENOENT) return 0;
        // A link, a socket, a FIFO without a writer, a device: no record.
        if (tlibc::RefusedForItsEntry(errno)) {
            tlibc::SetAsideForeignAt(at.dir, name.c_str(), S_IFREG);
            return 0;
        }
        // Root's record, of a writer at work or killed: a caller that is
        // not root reads the live set as it is.
        if (errno == EACCES) return 0;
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
        tlibc::SetAsideForeignAt(at.dir, name.c_str(), S_IFREG);
        return 0;
    }
    // A living writer holds it until its set is in place.
    if (!LockHeld(fd.get())) {
        syslog(LOG_ERR, "%s:%d [%s] stays locked. errno=%d/%m", TLIBC_SRC_FILE, __LINE__, record.c_str(), errno);
        TLIBC_ERR_SET(TLIBC_ERR_LOCK_FAILED);
        return -1;
    }
    struct stat named;
    if (fstatat(at.dir, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 || held.st_ino != named.st_ino) return 0;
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
        unlinkat(at.dir, name.c_str(), 0);
        return 0;
    }
    if (RollForward(at, rec, held.st_uid, suffixes) != 0) return -1;
    unlinkat(at.dir, name.c_str(), 0);
    return 0;
}

void RemoveLeftBuilds(const char *live, const char *tmpPrefix)
{
    // A record names the folder of a set not yet in place: it stays for
    // the roll forward. Asked again once a folder's builder is known gone,
    // since a builder publishes its record before it leaves.
    const std::string record = RecordPath(live);
    const auto recorded = [&record] { return tlibc::ExistsNoFollow(record); };
    if (recorded()) return;
    tlibc::BdbBuildFolder::RemoveLeft(tmpPrefix, recorded);
}

int CommitSet(const char *live, const char *tmp, const char *tmpPrefix, std::span<const char *const> suffixes,
              bool *pending)
{
    *pending = false;
    tlibc::Beneath liveAt;
    tlibc::Beneath tmpAt;
    if (!FolderOf(live, liveAt) || !FolderOf(tmp, tmpAt)) return -1;
    // Until the record is out the live set is untouched: a failure only
    // takes the new files away.
    auto dropNew = [&] {
        for (const char *suffix : suffixes) unlinkat(tmpAt.dir, (tmpAt.name + suffix).c_str(), 0);
    };
    std::string text = std::string(tmp) + "\n";
    for (const char *suffix : suffixes) {
        const ino_t ino = InodeOf(tmpAt.dir, tmpAt.name + suffix);
        if (ino == 0) {
            TLIBC_ERR_SET(TLIBC_ERR_NOT_EXIST);
            dropNew();
            return -1;
        }
        text += std::to_string(ino) + "\n";
    }
    const std::string mine = std::string(tmp) + ".commit";
    const std::string mineName = tmpAt.name + ".commit";
    const std::string record = RecordPath(live);
    const std::string recordName = liveAt.name + ".commit";
    auto dropMine = [&] { unlinkat(tmpAt.dir, mineName.c_str(), 0); };
    dropMine();
    tlibc::Fd fd(openat(tmpAt.dir, mineName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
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
        dropMine();
        dropNew();
        return -1;
    }
    struct stat held;
    if (fstat(fd.get(), &held) != 0) {
        TLIBC_ERR_SET(TLIBC_ERR_STAT_FAILED);
        dropMine();
        dropNew();
        return -1;
    }
    // Moved, not linked, to the record's name: it never has two names, which
    // would make it look planted to a reader while its writer is at work.
    bool published = false;
    bool settled = true;
    const auto until = std::chrono::steady_clock::now() + kLockWait;
    while (!published && settled) {
        if (renameat2(tmpAt.dir, mineName.c_str(), liveAt.dir, recordName.c_str(), RENAME_NOREPLACE) == 0) {
            published = true;
            break;
        }
        if (errno != EEXIST) break;
        // Root settles another writer's record or sets aside what another
        // user put there; any other caller cannot move what is not its own.
        struct stat st;
        if ((geteuid() != 0 && fstatat(liveAt.dir, recordName.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
             st.st_uid != geteuid()) ||
            std::chrono::steady_clock::now() >= until) {
            errno = EEXIST;
            break;
        }
        settled = SettleSet(live, tmpPrefix, suffixes) == 0;
    }
    if (!published) {
        syslog(LOG_ERR, "%s:%d rename(%s, %s) failed. errno=%d/%m", TLIBC_SRC_FILE, __LINE__, mine.c_str(),
               record.c_str(), errno);
        if (settled) SetRenameCode(errno);
        dropMine();
        dropNew();
        return -1;
    }
    // Removed at the end only while it is still this writer's: another
    // writer's record may stand there by then.
    auto dropRecord = [&] {
        struct stat named;
        if (fstatat(liveAt.dir, recordName.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 && named.st_ino == held.st_ino &&
            named.st_dev == held.st_dev) {
            unlinkat(liveAt.dir, recordName.c_str(), 0);
        }
    };

    // Exchanged files keep the old one at the temporary name until the end,
    // so that a failure can put it back; a live file that was missing is
    // renamed.
    enum class Done { Exchanged, Moved };
    std::vector<Done> done;
    int failed = 0;
    const tlibc::RaceDeadline deadline;
    for (const char *suffix : suffixes) {
        const std::string from = tmpAt.name + suffix;
        const std::string to = liveAt.name + suffix;
        int err = 0;
        do {
            // What another user put at the live name goes aside, never into
            // the private folder, which is emptied at the end.
            tlibc::SetAsideForeignAt(liveAt.dir, to.c_str(), S_IFREG);
            if (renameat2(tmpAt.dir, from.c_str(), liveAt.dir, to.c_str(), RENAME_EXCHANGE) == 0) {
                struct stat back;
                if (fstatat(tmpAt.dir, from.c_str(), &back, AT_SYMLINK_NOFOLLOW) == 0 &&
                    !tlibc::IsOwnEntry(back, S_IFREG)) {
                    // His, put there since: set aside from here, nothing to
                    // put back.
                    tlibc::SetAsideFrom(tmpAt.dir, from.c_str(), liveAt.dir, to.c_str());
                    done.push_back(Done::Moved);
                } else {
                    done.push_back(Done::Exchanged);
                }
                err = 0;
                break;
            }
            err = errno;
            if (err == ENOENT &&
                renameat2(tmpAt.dir, from.c_str(), liveAt.dir, to.c_str(), RENAME_NOREPLACE) == 0) {
                done.push_back(Done::Moved);
                err = 0;
                break;
            }
            if (err == ENOENT) err = errno;
            // Made or taken away again between the two: another round.
        } while ((err == ENOENT || err == EEXIST) && !deadline.Passed());
        if (err != 0) {
            failed = err;
            syslog(LOG_ERR, "%s:%d rename(%s%s, %s%s) = (%d)/%m", TLIBC_SRC_FILE, __LINE__, tmp, suffix, live, suffix,
                   failed);
            break;
        }
    }
    if (failed != 0) {
        for (size_t i = done.size(); i-- > 0;) {
            const std::string from = tmpAt.name + suffixes[i];
            const std::string to = liveAt.name + suffixes[i];
            const int back =
                done[i] == Done::Exchanged
                    ? renameat2(tmpAt.dir, from.c_str(), liveAt.dir, to.c_str(), RENAME_EXCHANGE)
                    : renameat(liveAt.dir, to.c_str(), tmpAt.dir, from.c_str());
            if (back != 0) {
                // The record stays: the next open completes the set.
                syslog(LOG_ERR, "%s:%d putting back [%s%s] failed. errno=%d/%m", TLIBC_SRC_FILE, __LINE__, live,
                       suffixes[i], errno);
                *pending = true;
                SetRenameCode(failed);
                return -1;
            }
        }
    }
    dropNew();  // or, after the exchanges, the old files
    dropRecord();
    if (failed != 0) {
        SetRenameCode(failed);
        return -1;
    }
    return 0;
}

}  // namespace terv_share
