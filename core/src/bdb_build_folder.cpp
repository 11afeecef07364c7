// Private folders in which database files are built, and the folders that killed builders left.
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "tlibc_bdb_build.h"
#include "tlibc_err.h"
#include "tlibc_path_beneath.h"
#include "tlibc_random_name.h"

namespace {

bool SameEntry(const struct stat &a, const struct stat &b)
{
    return a.st_ino == b.st_ino && a.st_dev == b.st_dev;
}

// Removes what is in the open folder (also what an exchange moved in from
// a live name), then the folder.
void RemoveFolder(int fd, const std::string &path)
{
    tlibc::EmptyFolderAt(fd);
    if (rmdir(path.c_str()) != 0 && errno != ENOENT) {
        syslog(LOG_ERR, "%s:%d rmdir [%s] failed. errno=%d/%m", TLIBC_SRC_FILE, __LINE__, path.c_str(), errno);
    }
}

}  // namespace

namespace tlibc {

BdbBuildFolder::BdbBuildFolder(const char *prefix)
{
    // A name taken, or a folder that a remover of left folders took before
    // it was locked: made anew.
    for (int tries = 0; tries < 100 && fd_ < 0; ++tries) {
        const std::string path = RandomName(prefix);
        if (mkdir(path.c_str(), 0700) != 0) {
            if (errno == EEXIST) continue;
            syslog(LOG_ERR, "%s:%d mkdir [%s] failed. errno=%d/%m", TLIBC_SRC_FILE, __LINE__, path.c_str(), errno);
            break;
        }
        const int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        struct stat held;
        struct stat named;
        if (fd >= 0 && flock(fd, LOCK_EX) == 0 && fstat(fd, &held) == 0 && lstat(path.c_str(), &named) == 0 &&
            SameEntry(held, named)) {
            fd_ = fd;
            path_ = path;
        } else {
            // The empty folder made here goes again (or a remover took it).
            if (fd >= 0) close(fd);
            rmdir(path.c_str());
        }
    }
    if (fd_ < 0) TLIBC_ERR_SET(TLIBC_ERR_OPEN_FAILED);
}

BdbBuildFolder::~BdbBuildFolder()
{
    if (fd_ < 0) return;
    if (!keep_) RemoveFolder(fd_, path_);
    close(fd_);
}

void BdbBuildFolder::RemoveLeft(const char *prefix, const std::function<bool()> &keep)
{
    const char *slash = strrchr(prefix, '/');
    if (slash == nullptr) return;
    const std::string parent(prefix, slash == prefix ? 1 : static_cast<size_t>(slash - prefix));
    const std::string base = slash + 1;
    std::vector<std::string> names;
    if (DIR *dir = opendir(parent.c_str())) {
        while (const dirent *e = readdir(dir)) {
            const std::string name = e->d_name;
            if (IsRandomName(name, base)) names.push_back(name);
        }
        closedir(dir);
    }
    for (const std::string &name : names) {
        const std::string path = parent + "/" + name;
        // Only the caller's own folders; another user's are no build of ours.
        struct stat named;
        if (lstat(path.c_str(), &named) != 0 || !S_ISDIR(named.st_mode) || named.st_uid != geteuid()) continue;
        const int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) continue;
        struct stat held;
        // A living builder holds its folder locked.
        if (fstat(fd, &held) == 0 && SameEntry(held, named) && flock(fd, LOCK_EX | LOCK_NB) == 0 &&
            !(keep && keep())) {
            syslog(LOG_NOTICE, "%s:%d [%s] of a build that did not end, remove it.", TLIBC_SRC_FILE, __LINE__,
                   path.c_str());
            RemoveFolder(fd, path);
        }
        close(fd);
    }
}

}  // namespace tlibc
