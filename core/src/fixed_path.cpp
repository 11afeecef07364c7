// Opening files at fixed names in "/tmp" without following a planted link or FIFO, and private files.
#include "tlibc_fixed_path.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "tlibc_err.h"
#include "tlibc_path_beneath.h"
#include "tlibc_proc.h"
#include "tlibc_raii.h"
#include "tlibc_random_name.h"

namespace tlibc {

namespace {

constexpr mode_t kLockFileMode = 0600;

// Closes without changing errno.
void CloseKeepErrno(int fd)
{
    const int saved = errno;
    close(fd);
    errno = saved;
}

// The open(2) flags of an fopen mode; -1 (EINVAL) for any other mode.
int FlagsOfMode(const char *mode)
{
    const bool plus = mode[0] != '\0' && strchr(mode + 1, '+') != nullptr;
    switch (mode[0]) {
    case 'r': return plus ? O_RDWR : O_RDONLY;
    case 'w': return (plus ? O_RDWR : O_WRONLY) | O_CREAT | O_TRUNC;
    case 'a': return (plus ? O_RDWR : O_WRONLY) | O_CREAT | O_APPEND;
    default: errno = EINVAL; return -1;
    }
}

// Removes the file an open made once a later step failed; errno is kept. In
// a sticky folder no other user can have put anything else at its name.
void RemoveMade(const char *path)
{
    const int saved = errno;
    unlink(path);
    errno = saved;
}

// OpenRegular; with anyOwner a file of any owner and with any number of
// names is taken too. `made` tells whether this call made the file.
int OpenChecked(const char *path, int flags, mode_t mode, bool anyOwner, bool *made = nullptr)
{
    // The truncation waits for the checks: it would already be a write.
    const bool truncate = (flags & O_TRUNC) != 0;
    const int open_flags = (flags & ~(O_TRUNC | O_CREAT | O_EXCL)) | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
    bool created = false;
    int fd = -1;
    if ((flags & O_CREAT) == 0) {
        fd = open(path, open_flags);
    } else {
        // Made here first, so that a failure below can take back what this
        // call made and nothing else; an entry that vanishes between the two
        // opens is made after all.
        const RaceDeadline deadline;
        for (;;) {
            fd = open(path, open_flags | O_CREAT | O_EXCL, mode);
            if (fd >= 0) {
                created = true;
                break;
            }
            if (errno != EEXIST || (flags & O_EXCL) != 0) break;
            fd = open(path, open_flags);
            if (fd >= 0 || errno != ENOENT || deadline.Passed()) break;
        }
    }
    if (made != nullptr) *made = created;
    if (fd < 0) return -1;
    struct stat st;
    int refusal = 0;
    if (fstat(fd, &st) != 0) refusal = errno;
    else if (!S_ISREG(st.st_mode)) refusal = EINVAL;
    else if (!anyOwner && !IsOwnEntry(st, S_IFREG)) refusal = EPERM;
    const int status = refusal == 0 ? fcntl(fd, F_GETFL) : -1;
    if (refusal == 0 && (status < 0 || fcntl(fd, F_SETFL, status & ~O_NONBLOCK) != 0 ||
                         (truncate && ftruncate(fd, 0) != 0))) {
        refusal = errno;
    }
    if (refusal != 0) {
        close(fd);
        if (created) RemoveMade(path);
        if (made != nullptr) *made = false;
        errno = refusal;
        return -1;
    }
    return fd;
}

FILE *FopenChecked(const char *path, const char *mode, bool anyOwner)
{
    const int flags = FlagsOfMode(mode);
    if (flags < 0) return nullptr;
    bool made = false;
    const int fd = OpenChecked(path, flags, 0666, anyOwner, &made);
    if (fd < 0) return nullptr;
    FILE *fp = fdopen(fd, mode);
    if (fp == nullptr) {
        CloseKeepErrno(fd);
        if (made) RemoveMade(path);
    }
    return fp;
}

// Renames the entry `from` of the folder fromDir to a fresh
// "<path>.foreign.XXXXXX" in the folder dirFd; the name it got goes to
// `aside`.
bool MoveAside(int fromDir, const char *from, int dirFd, const char *path, std::string &aside)
{
    for (int attempt = 0; attempt < 16; ++attempt) {
        aside = RandomName(std::string(path) + ".foreign");
        if (renameat2(fromDir, from, dirFd, aside.c_str(), RENAME_NOREPLACE) == 0) return true;
        if (errno != EEXIST) return false;
    }
    errno = EEXIST;
    return false;
}

// What one call of the helpers did about foreign entries at its name: the
// entry `path` of the folder dirFd (AT_FDCWD: a path of its own).
struct Claim {
    Claim(const char *p, mode_t k, int d = AT_FDCWD) : dirFd(d), path(p), kind(k) {}
    int dirFd;
    const char *path;
    mode_t kind;
    RaceDeadline deadline;
    bool foreignSeen = false;  // the first foreign entry went (and was logged)
};

// The claim's name as a path, its folder's too when it lies beneath one.
std::string Shown(const Claim &c)
{
    if (c.dirFd == AT_FDCWD) return c.path;
    char folder[4096];
    const ssize_t n = readlink(FdPath(c.dirFd).c_str(), folder, sizeof folder - 1);
    return n > 0 ? std::string(folder, static_cast<size_t>(n)) + "/" + c.path : c.path;
}

void LogGone(const std::string &shown, const struct stat &st, const char *how, const char *aside)
{
    const int saved = errno;
    syslog(LOG_ERR, "%s:%d %s (uid %u, mode 0%o) is not our own; %s%s", TLIBC_SRC_FILE, __LINE__, shown.c_str(),
           static_cast<unsigned>(st.st_uid), static_cast<unsigned>(st.st_mode), how, aside);
    errno = saved;
}

// Frees the claim's name of anything but an own entry of its kind. Only the
// first foreign entry is moved aside; a later one, put back by a racing
// user, is unlinked (never followed), and only a folder is moved again.
bool FreeName(Claim &c)
{
    for (;;) {
        struct stat st;
        if (fstatat(c.dirFd, c.path, &st, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT;
        if (IsOwnEntry(st, c.kind)) return true;
        const bool folder = S_ISDIR(st.st_mode);
        int err = 0;
        if (!c.foreignSeen || folder) {
            std::string aside;
            if (MoveAside(c.dirFd, c.path, c.dirFd, c.path, aside)) {
                if (!c.foreignSeen) LogGone(Shown(c), st, "set aside as ", aside.c_str());
                c.foreignSeen = true;
                return true;
            }
            // Gone before it could be moved: the name is free.
            if (errno == ENOENT) return true;
            err = errno;
        }
        if (!folder) {
            if (unlinkat(c.dirFd, c.path, 0) == 0 || errno == ENOENT) {
                if (!c.foreignSeen) LogGone(Shown(c), st, "removed", "");
                c.foreignSeen = true;
                return true;
            }
            // A folder was put there meanwhile: it is moved aside instead.
            if ((errno == EISDIR || errno == EPERM) && !c.deadline.Passed()) continue;
            if (err == 0) err = errno;
        }
        errno = err;
        syslog(LOG_ERR, "%s:%d %s is not our own and cannot be set aside, errno=%m", TLIBC_SRC_FILE, __LINE__,
               Shown(c).c_str());
        // syslog may have changed it.
        errno = err;
        return false;
    }
}

// Whether an open's refusal may come of another user's entry at the name
// (or of one that just vanished), so that a new round may do.
bool LostRound(int err)
{
    return err == ELOOP || err == EPERM || err == EINVAL || err == ENXIO || err == EISDIR || err == ENOENT;
}

// OpenRegular of an own file at the claim's name, made when missing, in as
// many rounds as the deadline allows.
int OpenOwn(Claim &c, int flags, mode_t mode, bool &made)
{
    do {
        if (!FreeName(c)) return -1;
        const int fd = OpenChecked(c.path, flags | O_CREAT, mode, false, &made);
        if (fd >= 0) return fd;
        if (!LostRound(errno)) return -1;
    } while (!c.deadline.Passed());
    errno = EAGAIN;
    return -1;
}

// The decimal pid at the start of `rest`, taken off it; false for none.
// Writers print it without leading zeros, so "0..." is no writer's pid.
bool TakePid(std::string_view &rest, pid_t &pid)
{
    if (rest.empty() || rest[0] == '0') return false;
    size_t digits = 0;
    long value = 0;
    while (digits < rest.size() && digits < 10 && rest[digits] >= '0' && rest[digits] <= '9') {
        value = value * 10 + (rest[digits] - '0');
        ++digits;
    }
    if (digits == 0 || value <= 0 || value > INT32_MAX) return false;
    rest.remove_prefix(digits);
    pid = static_cast<pid_t>(value);
    return true;
}

// ".<pid>.XXXXXX" as PrivateTemplate ends and mkstemp fills it in.
bool IsPrivateTail(std::string_view rest, pid_t &pid)
{
    if (rest.empty() || rest[0] != '.') return false;
    rest.remove_prefix(1);
    if (!TakePid(rest, pid) || rest.size() != 7 || rest[0] != '.') return false;
    for (char c : rest.substr(1)) {
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) return false;
    }
    return true;
}

// Whether the pid is this process, or another that still runs.
bool StillRuns(pid_t pid)
{
    return pid == getpid() || TLIBCProcIsAlive(pid) == 1;
}

// The files beside a fixed name that processes no longer running left:
// "<prefix>" then, with pidNamed, "<pid>" and perhaps its own private
// tail, else a private tail alone. Only regular files of root's or the
// caller's own go, whatever else another user put at such a name stays.
void RemoveLeftOfDead(std::string_view prefix, bool pidNamed)
{
    const int saved = errno;
    const size_t slash = prefix.rfind('/');
    const std::string folder = slash == std::string_view::npos ? "." : slash == 0 ? "/" : std::string(prefix.substr(0, slash));
    const std::string_view start = slash == std::string_view::npos ? prefix : prefix.substr(slash + 1);
    Dir dir(opendir(folder.c_str()));
    while (dir) {
        const dirent *e = readdir(dir.get());
        if (e == nullptr) break;
        std::string_view rest(e->d_name);
        if (rest.substr(0, start.size()) != start) continue;
        rest.remove_prefix(start.size());
        pid_t pid = 0;
        pid_t tailPid = 0;
        const bool ours = pidNamed ? TakePid(rest, pid) && (rest.empty() || IsPrivateTail(rest, tailPid))
                                   : IsPrivateTail(rest, pid);
        if (!ours || StillRuns(pid) || (tailPid != 0 && StillRuns(tailPid))) continue;
        struct stat st;
        if (fstatat(dirfd(dir.get()), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode) ||
            (st.st_uid != 0 && st.st_uid != geteuid())) {
            continue;
        }
        if (unlinkat(dirfd(dir.get()), e->d_name, 0) == 0) {
            syslog(LOG_NOTICE, "%s:%d removed %s/%s, left by process %d that did not end", TLIBC_SRC_FILE, __LINE__,
                   folder.c_str(), e->d_name, static_cast<int>(pid));
        }
    }
    errno = saved;
}

}  // namespace

RaceDeadline::RaceDeadline()
{
    clock_gettime(CLOCK_MONOTONIC, &end_);
    end_.tv_sec += 2;
}

bool RaceDeadline::Passed() const
{
    struct timespec now {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec > end_.tv_sec || (now.tv_sec == end_.tv_sec && now.tv_nsec >= end_.tv_nsec);
}

bool IsOwnEntry(const struct stat &st, mode_t kind)
{
    if ((st.st_mode & S_IFMT) != kind) return false;
    if (st.st_uid != 0 && st.st_uid != geteuid()) return false;
    return kind == S_IFDIR || st.st_nlink == 1;
}

bool IsRootsEntry(const struct stat &st, mode_t kind)
{
    return (st.st_mode & S_IFMT) == kind && st.st_uid == 0;
}

bool IsPrivateFolder(const struct stat &st, uid_t owner)
{
    return S_ISDIR(st.st_mode) && st.st_uid == owner && (st.st_mode & 077) == 0;
}

bool WriteAll(int fd, std::string_view text)
{
    while (!text.empty()) {
        const ssize_t n = write(fd, text.data(), text.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        text.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

int OpenRegular(const char *path, int flags, mode_t mode)
{
    return OpenChecked(path, flags, mode, false);
}

int OpenRegular(const char *path, int flags, mode_t mode, bool *made)
{
    return OpenChecked(path, flags, mode, false, made);
}

bool RefusedForItsEntry(int err)
{
    switch (err) {
    case ENOENT:
    case EMFILE:
    case ENFILE:
    case ENOMEM:
    case EINTR:
    case EIO: return false;
    case EACCES: return geteuid() == 0;
    default: return true;
    }
}

FILE *FopenRegular(const char *path, const char *mode)
{
    return FopenChecked(path, mode, false);
}

FILE *FopenNoFollow(const char *path, const char *mode)
{
    return FopenChecked(path, mode, true);
}

bool IsOwnFolder(const char *path)
{
    struct stat st;
    if (lstat(path, &st) != 0) return false;
    if (!S_ISDIR(st.st_mode)) {
        errno = ENOTDIR;
        return false;
    }
    if (!IsOwnEntry(st, S_IFDIR)) {
        errno = EPERM;
        return false;
    }
    return true;
}

bool IsOwnFile(const char *path)
{
    struct stat st;
    if (lstat(path, &st) != 0) return false;
    if (IsOwnEntry(st, S_IFREG)) return true;
    errno = S_ISREG(st.st_mode) ? EPERM : EINVAL;
    return false;
}

std::string PrivateTemplate(std::string_view base)
{
    return std::string(base) + "." + std::to_string(getpid()) + ".XXXXXX";
}

void RemoveDeadPrivateFiles(std::string_view base)
{
    RemoveLeftOfDead(base, false);
}

void RemoveDeadPidFiles(std::string_view prefix)
{
    RemoveLeftOfDead(prefix, true);
}

PrivateFile::PrivateFile(std::string_view base) : path_(PrivateTemplate(base))
{
    RemoveDeadPrivateFiles(base);
    fd_ = mkostemp(path_.data(), O_CLOEXEC);
    made_ = fd_ >= 0;
}

PrivateFile::~PrivateFile()
{
    if (fd_ >= 0) close(fd_);
    if (made_ && !moved_) unlink(path_.c_str());
}

bool PrivateFile::Close()
{
    if (fd_ < 0) {
        if (made_ && !broken_) return true;
        errno = EBADF;
        return false;
    }
    const bool synced = fsync(fd_) == 0;
    const int err = errno;
    const bool closed = close(fd_) == 0;
    fd_ = -1;
    if (synced && closed) return true;
    if (!synced) errno = err;
    broken_ = true;
    return false;
}

bool PrivateFile::MoveTo(const char *path)
{
    if (!made_ || moved_) {
        errno = EBADF;
        return false;
    }
    if (!Close() || rename(path_.c_str(), path) != 0) return false;
    moved_ = true;
    return true;
}

bool SetAsideForeign(const char *path, mode_t kind)
{
    Claim claim(path, kind);
    return FreeName(claim);
}

bool SetAsideForeignAt(int dirFd, const char *name, mode_t kind)
{
    Claim claim(name, kind, dirFd);
    return FreeName(claim);
}

bool SetAsideFrom(int fromDir, const char *from, int dirFd, const char *name)
{
    struct stat st;
    if (fstatat(fromDir, from, &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
    std::string aside;
    if (!MoveAside(fromDir, from, dirFd, name, aside)) return false;
    const Claim shown(name, st.st_mode & S_IFMT, dirFd);
    LogGone(Shown(shown), st, "set aside as ", aside.c_str());
    return true;
}

bool MakeOwnFolder(const char *path, mode_t mode)
{
    return MakeOwnFolderAt(AT_FDCWD, path, mode);
}

bool MakeOwnFolderAt(int dirFd, const char *name, mode_t mode)
{
    Claim claim(name, S_IFDIR, dirFd);
    do {
        if (!FreeName(claim)) return false;
        const bool made = mkdirat(dirFd, name, 0700) == 0;
        if (!made && errno != EEXIST) return false;
        struct stat st;
        const int fd = OpenFolderAt(dirFd, name, &st);
        if (fd < 0) {
            // Swapped for something else since: another round.
            if (errno == ELOOP || errno == ENOTDIR || errno == ENOENT) continue;
            return false;
        }
        if (!IsOwnEntry(st, S_IFDIR)) {
            close(fd);
            continue;
        }
        // In a folder others may write, any user renames root's entries; only
        // its owner can change the mode, and a sticky one asked for stays.
        const bool open = (st.st_mode & 022) != 0 && st.st_uid == geteuid() &&
                          !((mode & S_ISVTX) != 0 && (st.st_mode & S_ISVTX) != 0);
        const bool set = !(made || open) || fchmod(fd, mode) == 0;
        CloseKeepErrno(fd);
        if (!set && made) {
            const int saved = errno;
            unlinkat(dirFd, name, AT_REMOVEDIR);
            errno = saved;
        }
        return set;
    } while (!claim.deadline.Passed());
    errno = EAGAIN;
    return false;
}

int OpenOwnFile(const char *path, int flags, mode_t mode)
{
    Claim claim(path, S_IFREG);
    bool made = false;
    return OpenOwn(claim, flags, mode, made);
}

int OpenLockFile(const char *path)
{
    Claim claim(path, S_IFREG);
    do {
        bool made = false;
        const int fd = OpenOwn(claim, O_WRONLY, kLockFileMode, made);
        if (fd < 0) return -1;
        struct stat st;
        if (fstat(fd, &st) != 0 || (made && fchmod(fd, kLockFileMode) != 0)) {
            CloseKeepErrno(fd);
            if (made) RemoveMade(path);
            return -1;
        }
        // A file of root's that a caller who is not root finds stays as it is.
        if (made || (st.st_mode & 077) == 0 || st.st_uid != geteuid()) return fd;
        // Another user may have opened it while he could, and may hold its
        // lock still: that name is made anew. Only its owner can replace it
        // in a sticky folder.
        close(fd);
        struct stat now;
        if (lstat(path, &now) == 0 && now.st_dev == st.st_dev && now.st_ino == st.st_ino && unlink(path) == 0) {
            syslog(LOG_ERR, "%s:%d %s (mode 0%o) was open to others; made anew", TLIBC_SRC_FILE, __LINE__, path,
                   static_cast<unsigned>(st.st_mode & 07777));
        }
    } while (!claim.deadline.Passed());
    errno = EAGAIN;
    return -1;
}

bool MakeOwnFile(const char *path, mode_t mode)
{
    Claim claim(path, S_IFREG);
    bool made = false;
    const int fd = OpenOwn(claim, O_RDONLY, 0600, made);
    if (fd < 0) return false;
    struct stat st;
    bool ok = fstat(fd, &st) == 0;
    // Only its owner can change the mode; a file of root's that a caller who
    // is not root finds stays as it is.
    if (ok && st.st_uid == geteuid() && (made || (st.st_mode & 022) != 0)) ok = fchmod(fd, mode) == 0;
    CloseKeepErrno(fd);
    if (!ok && made) RemoveMade(path);
    return ok;
}

}  // namespace tlibc
