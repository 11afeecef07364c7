// A tree walk's folders with a bounded number of them open.
#include "tlibc_folder_chain.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "tlibc_err.h"
#include "tlibc_raii.h"

namespace tlibc {

// Tracks the folders from a walk's top down to the current one while keeping at most kOpenLevels
// of them open. Push goes down and closes the uppermost open level when there are too many; Parent
// reopens a closed one, and Pop goes back up. The top descriptor stays the caller's to close.
FolderChain::FolderChain(int top) : top_(top) {}

FolderChain::~FolderChain()
{
    for (Level &level : levels_) {
        if (level.fd >= 0) close(level.fd);
    }
}

int FolderChain::Fd() const
{
    // This is -1 after a Pop to a closed level, unless Parent reopened that level first.
    return levels_.empty() ? top_ : levels_.back().fd;
}

bool FolderChain::Push(int fd)
{
    Level level{fd, {}};
    // The chain owns fd from here on, and closes it even when the push fails.
    if (fd < 0 || fstat(fd, &level.st) != 0) {
        const int err = fd < 0 ? EBADF : errno;
        if (fd >= 0) close(fd);
        errno = err;
        return false;
    }
    levels_.push_back(level);
    // Levels before firstOpen_ are closed: if the limit were 4, the fifth push would close level 0
    // and set firstOpen_ to 1.
    if (levels_.size() - firstOpen_ > kOpenLevels) {
        close(levels_[firstOpen_].fd);
        levels_[firstOpen_++].fd = -1;
    }
    return true;
}

int FolderChain::Parent()
{
    if (levels_.size() <= 1) return top_;
    Level &above = levels_[levels_.size() - 2];
    if (above.fd >= 0) return above.fd;
    const int below = levels_.back().fd;
    const int fd = below < 0 ? -1 : openat(below, "..", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    struct stat st;
    // The ".." entry follows a folder that was moved, so only the device and inode noted at Push
    // prove that this is the same parent.
    if (fd >= 0 && fstat(fd, &st) == 0 && st.st_dev == above.st.st_dev && st.st_ino == above.st.st_ino) {
        above.fd = fd;
        firstOpen_ = levels_.size() - 2;
        return fd;
    }
    if (fd >= 0) close(fd);
    if (!broken_) {
        syslog(LOG_ERR, "%s:%d a folder above the walk's level %zu moved away meanwhile", TLIBC_SRC_FILE, __LINE__,
               levels_.size());
    }
    broken_ = true;
    errno = ESTALE;
    return -1;
}

void FolderChain::Pop()
{
    if (levels_.empty()) return;
    if (levels_.back().fd >= 0) close(levels_.back().fd);
    levels_.pop_back();
    // Otherwise the unsigned difference in Push would wrap around.
    if (firstOpen_ > levels_.size()) firstOpen_ = levels_.size();
}

bool FolderNames(int fd, std::vector<std::string> &names)
{
    // closedir will close the duplicate, not the caller's fd, but both share one read position.
    const int own = fcntl(fd, F_DUPFD_CLOEXEC, 3);
    Dir dir(own < 0 ? nullptr : fdopendir(own));
    if (!dir) {
        const int err = errno;
        if (own >= 0) close(own);
        errno = err;
        return false;
    }
    for (;;) {
        // readdir returns null both at the end and on failure; only errno tells them apart.
        errno = 0;
        const dirent *e = readdir(dir.get());
        if (e == nullptr) return errno == 0;
        if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) names.emplace_back(e->d_name);
    }
}

MountOf::MountOf(int fd)
{
    struct statx stx {};
    if (statx(fd, "", AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW, STATX_MNT_ID, &stx) != 0) return;
    dev = makedev(stx.stx_dev_major, stx.stx_dev_minor);
    // Without this mask bit the kernel gave no mount id, and mnt keeps its initial value.
    if (stx.stx_mask & STATX_MNT_ID) mnt = stx.stx_mnt_id;
}

}  // namespace tlibc
