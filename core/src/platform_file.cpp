// Reading files that other programs keep at fixed names in "/tmp", taking what another user put there for nothing.
#include "tlibc_platform_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>

#include "tlibc_err.h"
#include "tlibc_fixed_path.h"

namespace tlibc {

namespace {

void LogForeign(const char *path)
{
    syslog(LOG_ERR, "%s:%d %s is another user's or not a regular file, taken as missing", TLIBC_SRC_FILE, __LINE__,
           path);
}

}  // namespace

int OpenPlatformFile(const char *path)
{
    const int fd = OpenRegular(path, O_RDONLY);
    if (fd >= 0) return fd;
    // The refusals of OpenRegular: a link, not a regular file, another
    // user's file or one with a second name.
    if (errno == ELOOP || errno == EINVAL || errno == ENXIO || errno == EPERM) {
        LogForeign(path);
        errno = ENOENT;
    }
    return -1;
}

FILE *FopenPlatformFile(const char *path)
{
    const int fd = OpenPlatformFile(path);
    if (fd < 0) return nullptr;
    FILE *fp = fdopen(fd, "r");
    if (fp == nullptr) {
        const int err = errno;
        close(fd);
        errno = err;
    }
    return fp;
}

bool PlatformFileExists(const char *path)
{
    // Only the name is asked: nothing is opened, so a marker that the caller
    // may not read still counts.
    struct stat st;
    if (lstat(path, &st) != 0) return false;
    if (IsOwnEntry(st, S_IFREG)) return true;
    LogForeign(path);
    return false;
}

}  // namespace tlibc
