// Opening files at fixed names in "/tmp" without following a planted link or FIFO, and private files.
#include "tlibc_fixed_path.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "tlibc_err.h"

namespace tlibc {

namespace {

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

// OpenRegular; with anyOwner a file of any owner and with any number of
// names is taken too.
int OpenChecked(const char *path, int flags, mode_t mode, bool anyOwner)
{
    // The truncation waits for the checks: it would already be a write.
    const bool truncate = (flags & O_TRUNC) != 0;
    const int fd = open(path, (flags & ~O_TRUNC) | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, mode);
    if (fd < 0) return -1;
    struct stat st;
    if (fstat(fd, &st) != 0) {
        CloseKeepErrno(fd);
        return -1;
    }
    int refusal = 0;
    if (!S_ISREG(st.st_mode)) refusal = EINVAL;
    else if (!anyOwner && ((st.st_uid != 0 && st.st_uid != geteuid()) || st.st_nlink != 1)) refusal = EPERM;
    const int status = refusal == 0 ? fcntl(fd, F_GETFL) : -1;
    if (refusal == 0 && (status < 0 || fcntl(fd, F_SETFL, status & ~O_NONBLOCK) != 0 ||
                         (truncate && ftruncate(fd, 0) != 0))) {
        refusal = errno;
    }
    if (refusal != 0) {
        close(fd);
        errno = refusal;
        return -1;
    }
    return fd;
}

FILE *FopenChecked(const char *path, const char *mode, bool anyOwner)
{
    const int flags = FlagsOfMode(mode);
    if (flags < 0) return nullptr;
    const int fd = OpenChecked(path, flags, 0666, anyOwner);
    if (fd < 0) return nullptr;
    FILE *fp = fdopen(fd, mode);
    if (fp == nullptr) CloseKeepErrno(fd);
    return fp;
}

// Whether the entry is root's or the caller's own of the kind.
bool IsOwnEntry(const struct stat &st, mode_t kind)
{
    if ((st.st_mode & S_IFMT) != kind) return false;
    if (st.st_uid != 0 && st.st_uid != geteuid()) return false;
    return kind == S_IFDIR || st.st_nlink == 1;
}

// Renames the entry to a fresh "<path>.foreign.XXXXXX"; the name it got
// goes to `aside`.
bool MoveAside(const char *path, std::string &aside)
{
    for (int attempt = 0; attempt < 16; ++attempt) {
        uint32_t token = 0;
        if (getrandom(&token, sizeof token, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof token)) {
            token = static_cast<uint32_t>(getpid()) * 2654435761u + static_cast<uint32_t>(attempt);
        }
        char suffix[24];
        snprintf(suffix, sizeof suffix, ".foreign.%06x", token & 0xFFFFFFu);
        aside = std::string(path) + suffix;
        if (renameat2(AT_FDCWD, path, AT_FDCWD, aside.c_str(), RENAME_NOREPLACE) == 0) return true;
        if (errno != EEXIST) return false;
    }
    errno = EEXIST;
    return false;
}

}  // namespace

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
    if (st.st_uid != 0 && st.st_uid != geteuid()) {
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

PrivateFile::PrivateFile(std::string_view base) : path_(std::string(base) + ".XXXXXX")
{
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
    struct stat st;
    if (lstat(path, &st) != 0) return errno == ENOENT;
    if (IsOwnEntry(st, kind)) return true;
    std::string aside;
    if (MoveAside(path, aside)) {
        syslog(LOG_ERR, "%s:%d %s (uid %u, mode 0%o) is not our own; set aside as %s", TLIBC_SRC_FILE, __LINE__,
               path, static_cast<unsigned>(st.st_uid), static_cast<unsigned>(st.st_mode), aside.c_str());
        return true;
    }
    const int err = errno;
    if (!S_ISDIR(st.st_mode) && unlink(path) == 0) {
        syslog(LOG_ERR, "%s:%d %s (uid %u, mode 0%o) is not our own; removed", TLIBC_SRC_FILE, __LINE__, path,
               static_cast<unsigned>(st.st_uid), static_cast<unsigned>(st.st_mode));
        return true;
    }
    errno = err;
    syslog(LOG_ERR, "%s:%d %s is not our own and cannot be set aside, errno=%m", TLIBC_SRC_FILE, __LINE__, path);
    errno = err;
    return false;
}

bool MakeOwnFolder(const char *path, mode_t mode)
{
    // Another user may put something back between the steps: a few rounds.
    for (int round = 0; round < 3; ++round) {
        if (!SetAsideForeign(path, S_IFDIR)) return false;
        if (mkdir(path, 0700) != 0) {
            if (errno != EEXIST) return false;
            if (IsOwnFolder(path)) return true;
            continue;
        }
        const int fd = open(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) return false;
        const bool set = fchmod(fd, mode) == 0;
        CloseKeepErrno(fd);
        return set;
    }
    errno = EPERM;
    return false;
}

int OpenOwnFile(const char *path, int flags, mode_t mode)
{
    for (int round = 0; round < 3; ++round) {
        if (!SetAsideForeign(path, S_IFREG)) return -1;
        const int fd = OpenRegular(path, flags | O_CREAT, mode);
        if (fd >= 0) return fd;
        if (errno != ELOOP && errno != EPERM && errno != EINVAL && errno != ENXIO && errno != EISDIR) return -1;
    }
    errno = EPERM;
    return -1;
}

bool MakeOwnFile(const char *path, mode_t mode)
{
    for (int round = 0; round < 3; ++round) {
        if (!SetAsideForeign(path, S_IFREG)) return false;
        int fd = open(path, O_RDONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
        const bool made = fd >= 0;
        if (!made) {
            if (errno != EEXIST) return false;
            fd = OpenRegular(path, O_RDONLY);
            // Another user put something back after the set-aside.
            if (fd < 0) continue;
        }
        struct stat st;
        bool ok = fstat(fd, &st) == 0;
        // Only its owner can change the mode; a file of root's that a
        // caller who is not root finds stays as it is.
        if (ok && st.st_uid == geteuid() && (made || (st.st_mode & 022) != 0)) ok = fchmod(fd, mode) == 0;
        CloseKeepErrno(fd);
        return ok;
    }
    errno = EPERM;
    return false;
}

}  // namespace tlibc
