// Small file operations: folder and regular-file tests, touch, remove, rename and unlink.
#include <fcntl.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "tlibc_check.h"
#include "tlibc_file_util.h"
#include "tlibc_fixed_path.h"

namespace {

// Readable by all, written by its owner.
constexpr mode_t kNewFileMode = 0644;

}  // namespace

int TLIBCFileCheckDir(const char *szPath)
{
    if (szPath == nullptr || strlen(szPath) < 2 || szPath[0] != '/') {
        TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER);
        syslog(LOG_ERR, "%s:%d Parameters error. " TLIBC_ERR_FMT, TLIBC_SRC_FILE, __LINE__, TLIBC_ERR_ARGS);
        return 0;
    }
    struct stat sb;
    return stat(szPath, &sb) == 0 && S_ISDIR(sb.st_mode) ? 1 : 0;
}

int TLIBCFileIsRegular(const char *szPath)
{
    struct stat sb;
    return szPath != nullptr && stat(szPath, &sb) == 0 && S_ISREG(sb.st_mode) ? 1 : 0;
}

int TLIBCFileTouch(const char *szPath)
{
    if (szPath == nullptr) {
        syslog(LOG_ERR, "%s:%d Bad parameters", TLIBC_SRC_FILE, __LINE__);
        TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER);
        return -1;
    }
    // Markers live at fixed names in world-writable /tmp: the name is opened
    // once, never through a link planted there nor waiting on a FIFO, and
    // only an own regular file with one name that stands there already
    // counts (it is left as it is); another user's file is no marker.
    int fd = tlibc::OpenRegular(szPath, O_WRONLY | O_CREAT | O_EXCL, kNewFileMode);
    const bool made = fd >= 0;
    if (!made && errno == EEXIST) fd = tlibc::OpenRegular(szPath, O_WRONLY);
    if (fd < 0) {
        syslog(LOG_ERR, "%s:%d file exist: %s, errno=%m", TLIBC_SRC_FILE, __LINE__, szPath);
        return -1;
    }
    // A new file gets its mode whatever the caller's umask.
    if (made) fchmod(fd, kNewFileMode);
    close(fd);
    return 0;
}

int TLIBCFileRemove(const char *szPath)
{
    return remove(szPath);
}

int TLIBCFileRename(const char *szOldPath, const char *szNewPath)
{
    return rename(szOldPath, szNewPath);
}

int TLIBCFileUnlink(const char *szPath)
{
    return unlink(szPath);
}

namespace tlibc {

bool ExistsNoFollow(const char *path)
{
    struct stat st;
    return lstat(path, &st) == 0;
}

bool ExistsFollowingLinks(const char *path, struct stat *st)
{
    struct stat own;
    return stat(path, st != nullptr ? st : &own) == 0;
}

}  // namespace tlibc
