// Root's own folders in folders that every user may write.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "tlibc_fixed_path.h"
#include "tlibc_path_beneath.h"
#include "tlibc_random_name.h"
#include "tlibc_stage_folder.h"

namespace tlibc {

namespace {

// The folder at name, not through a link; -1 with errno, ENOTDIR for what is
// no folder (O_NOFOLLOW alone says ELOOP for a link and ENOTDIR otherwise).
int OpenFolderAt(int dirFd, const char *name, struct stat &st)
{
    return tlibc::OpenFolderAt(dirFd, name, &st);
}

int Refuse(int fd, int err)
{
    close(fd);
    errno = err;
    return -1;
}

// A stage folder as st shows it: the caller's own and private where the
// file system keeps modes; else any folder on the file system of dirFd.
bool IsStage(int dirFd, const struct stat &st, bool keepsModes)
{
    if (keepsModes) return IsPrivateFolder(st, geteuid());
    struct stat dir;
    return fstat(dirFd, &dir) == 0 && dir.st_dev == st.st_dev;
}

}  // namespace

int OpenStickyFolder(const char *path, bool keepsModes)
{
    return OpenStickyFolderAt(AT_FDCWD, path, keepsModes);
}

int OpenStickyFolderAt(int dirFd, const char *name, bool keepsModes)
{
    // Another user's "@tmp" is set aside, as a foreign entry in "/tmp" is.
    if (keepsModes ? !MakeOwnFolderAt(dirFd, name, 01777) : mkdirat(dirFd, name, 0777) != 0 && errno != EEXIST) {
        return -1;
    }
    struct stat st;
    const int fd = OpenFolderAt(dirFd, name, st);
    if (fd < 0 || !keepsModes) return fd;
    if (!IsOwnEntry(st, S_IFDIR)) return Refuse(fd, EPERM);
    if ((st.st_mode & 07777) != 01777 && fchmod(fd, 01777) != 0) return Refuse(fd, errno);
    return fd;
}

int MakeStageFolderAt(int dirFd, const char *name, bool keepsModes, std::string &made)
{
    if (strchr(name, '/') != nullptr || name[0] == '\0') {
        errno = EINVAL;
        return -1;
    }
    made = name;
    // Where owners and modes are the mount's, only a name nobody can guess
    // keeps the folder ours.
    bool fresh = keepsModes && mkdirat(dirFd, name, 0700) == 0;
    if (!fresh && keepsModes && errno != EEXIST) return -1;
    const RaceDeadline deadline;
    while (!fresh) {
        if (deadline.Passed()) {
            errno = EEXIST;
            return -1;
        }
        made = RandomName(name);
        fresh = mkdirat(dirFd, made.c_str(), 0700) == 0;
        if (!fresh && errno != EEXIST) return -1;
    }
    struct stat st;
    const int fd = OpenFolderAt(dirFd, made.c_str(), st);
    if (fd < 0) return -1;
    if (IsStage(dirFd, st, keepsModes)) return fd;
    // Ours but open to others (a mount's mode): it goes again.
    if (st.st_uid == geteuid()) unlinkat(dirFd, made.c_str(), AT_REMOVEDIR);
    return Refuse(fd, EPERM);
}

int OpenPrivateFolderAt(int dirFd, const char *name, bool keepsModes)
{
    struct stat st;
    const int fd = OpenFolderAt(dirFd, name, st);
    if (fd < 0) return -1;
    if (!IsStage(dirFd, st, keepsModes)) return Refuse(fd, EPERM);
    return fd;
}

int MoveFolderOut(int fromFd, const char *from, int toFd, const char *to)
{
    struct stat before;
    if (fstatat(fromFd, from, &before, AT_SYMLINK_NOFOLLOW) != 0) return -1;
    if (!S_ISDIR(before.st_mode)) {
        errno = ENOTDIR;
        return -1;
    }
    if (renameat(fromFd, from, toFd, to) != 0) return -1;
    struct stat after;
    const int fd = OpenFolderAt(toFd, to, after);
    if (fd < 0) return -1;
    if (after.st_dev != before.st_dev || after.st_ino != before.st_ino) return Refuse(fd, EBUSY);
    return fd;
}

}  // namespace tlibc
