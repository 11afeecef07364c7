// What a move's copy of a tree will write, measured before it starts: the
// apparent sizes of its files and streams (a sparse file is written in
// full), and whether another file system is mounted below it.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <string>
#include <vector>

#include "copy_internal.h"
#include "tlibc_err.h"
#include "tlibc_folder_chain.h"
#include "tlibc_path_beneath.h"

namespace {

struct Measured {
    uint64_t bytes = 0;
    std::string mount;  // a folder below on another mount, when found
};

// Walks the folder `fd` (owned) level by level; false with errno when a
// folder could not be read.
bool Measure(int fd, const std::string &shown, Measured &out)
{
    struct Level {
        std::vector<std::string> names;
        size_t next = 0;
        std::string shown;
    };
    tlibc::FolderChain chain(-1);
    if (!chain.Push(fd)) return false;
    const tlibc::MountOf mount(chain.Fd());
    std::vector<Level> levels(1);
    levels[0].shown = shown;
    if (!tlibc::FolderNames(chain.Fd(), levels[0].names)) return false;
    while (!levels.empty()) {
        Level &level = levels.back();
        if (level.next == level.names.size()) {
            levels.pop_back();
            if (levels.empty()) break;
            if (chain.Parent() < 0) return false;
            chain.Pop();
            continue;
        }
        const std::string &name = level.names[level.next++];
        struct stat st;
        if (fstatat(chain.Fd(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno == ENOENT) continue;
            return false;
        }
        if (S_ISREG(st.st_mode)) out.bytes += static_cast<uint64_t>(st.st_size);
        if (!S_ISDIR(st.st_mode)) continue;
        const int sub = tlibc::OpenFolderAt(chain.Fd(), name.c_str());
        if (sub < 0) {
            if (errno == ENOENT || errno == ELOOP || errno == ENOTDIR) continue;
            return false;
        }
        Level next;
        next.shown = level.shown + "/" + name;
        if (!(tlibc::MountOf(sub) == mount)) {
            close(sub);
            out.mount = next.shown;
            return true;
        }
        if (!chain.Push(sub) || !tlibc::FolderNames(chain.Fd(), next.names)) return false;
        levels.push_back(std::move(next));
    }
    return true;
}

}  // namespace

bool terv_share::CopyTreeFits(const char *szSrc, int dstFd)
{
    tlibc::Beneath at;
    const CopyEntry src = CopyEntryOf(szSrc, at);
    const int fd = src.dir < 0 ? -1 : tlibc::OpenObjectAt(src.dir, src.name.c_str(), O_RDONLY | O_DIRECTORY);
    Measured measured;
    if (fd < 0 || !Measure(fd, szSrc, measured)) {
        syslog(LOG_ERR, "%s:%d failed to measure %s, reason=[(%d)%m]", TLIBC_SRC_FILE, __LINE__, szSrc,
               fd < 0 && src.dir < 0 ? src.err : errno);
        TLIBC_ERR_SET(TLIBC_ERR_COPY_FAILED);
        return false;
    }
    if (!measured.mount.empty()) {
        // A move is no delete: what another file system holds is left alone.
        syslog(LOG_ERR, "%s:%d %s is a mount point below %s: not moved", TLIBC_SRC_FILE, __LINE__,
               measured.mount.c_str(), szSrc);
        TLIBC_ERR_SET(TLIBC_ERR_PATH_NOT_USABLE);
        return false;
    }
    struct statvfs room;
    if (fstatvfs(dstFd, &room) != 0) {
        syslog(LOG_ERR, "%s:%d fstatfs failed. errno=%d/%m", TLIBC_SRC_FILE, __LINE__, errno);
        TLIBC_ERR_SET(TLIBC_ERR_SYSTEM_FAILED);
        return false;
    }
    const uint64_t free = static_cast<uint64_t>(room.f_bavail) * room.f_frsize;
    if (measured.bytes > free) {
        syslog(LOG_ERR, "%s:%d %s needs %llu bytes, its destination has %llu", TLIBC_SRC_FILE, __LINE__, szSrc,
               static_cast<unsigned long long>(measured.bytes), static_cast<unsigned long long>(free));
        TLIBC_ERR_SET(TLIBC_ERR_NO_SPACE);
        return false;
    }
    return true;
}
