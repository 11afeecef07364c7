// Root's own folders in folders that every user may write.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "tlibc_path_beneath.h"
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

}  // namespace

int OpenStickyFolder(const char *path)
{
    if (mkdir(path, 0700) != 0 && errno != EEXIST) return -1;
    struct stat st;
    const int fd = OpenFolderAt(AT_FDCWD, path, st);
    if (fd < 0) return -1;
    if (st.st_uid != 0 && st.st_uid != geteuid()) return Refuse(fd, EPERM);
    if ((st.st_mode & 07777) != 01777 && fchmod(fd, 01777) != 0) return Refuse(fd, errno);
    return fd;
}

int MakeFreshFolderAt(int dirFd, const char *name)
{
    if (mkdirat(dirFd, name, 0700) != 0) return -1;
    return OpenPrivateFolderAt(dirFd, name);
}

int OpenPrivateFolderAt(int dirFd, const char *name)
{
    struct stat st;
    const int fd = OpenFolderAt(dirFd, name, st);
    if (fd < 0) return -1;
    if (st.st_uid != geteuid() || (st.st_mode & 077) != 0) return Refuse(fd, EPERM);
    return fd;
}

int MoveFolderOut(int fromFd, const char *from, const char *to)
{
    struct stat before;
    if (fstatat(fromFd, from, &before, AT_SYMLINK_NOFOLLOW) != 0) return -1;
    if (!S_ISDIR(before.st_mode)) {
        errno = ENOTDIR;
        return -1;
    }
    if (renameat(fromFd, from, AT_FDCWD, to) != 0) return -1;
    struct stat after;
    const int fd = OpenFolderAt(AT_FDCWD, to, after);
    if (fd < 0) return -1;
    if (after.st_dev != before.st_dev || after.st_ino != before.st_ino) return Refuse(fd, EBUSY);
    return fd;
}

}  // namespace tlibc
