// Opening files at fixed names in "/tmp" without following a planted link or FIFO, and private files.
#include "tlibc_fixed_path.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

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

}  // namespace tlibc
