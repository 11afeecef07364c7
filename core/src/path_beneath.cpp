// Walking paths beneath a folder descriptor without following links, and
// opening the objects found there once.
#include "tlibc_path_beneath.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "tlibc_err.h"
#include "tlibc_folder_chain.h"
#include "tlibc_raii.h"
#include "tlibc_str.h"

namespace tlibc {

namespace {

constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// Logs what stands at `name` instead of a usable entry and sets errno.
void Refuse(const char *name, int err)
{
    syslog(LOG_ERR, "%s:%d refused [%s]: %s", TLIBC_SRC_FILE, __LINE__, name,
           err == ELOOP ? "a link" : err == ENOTDIR ? "not of the expected type" : "leaves the folder");
    errno = err;
}

// After a failed no-follow open: whether what stands there is a link or
// another type, which is refused and logged, or simply missing or denied.
void ExplainFailure(int dirFd, const char *name)
{
    const int err = errno;
    if (err != ELOOP && err != ENOTDIR) return;
    struct stat st;
    if (fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
        Refuse(name, S_ISLNK(st.st_mode) ? ELOOP : ENOTDIR);
        return;
    }
    errno = err;
}

// One step of a walk: the folder `name`, made when missing and asked for.
int WalkFolderAt(int dirFd, const char *name, mode_t mode, const MadeFolder *made)
{
    int fd = OpenFolderAt(dirFd, name);
    if (fd >= 0 || errno != ENOENT || made == nullptr) {
        if (fd < 0) ExplainFailure(dirFd, name);
        return fd;
    }
    const bool madeHere = mkdirat(dirFd, name, mode) == 0;
    if (!madeHere && errno != EEXIST) return -1;
    // Made by someone else meanwhile, or swapped: only a folder will do.
    fd = OpenFolderAt(dirFd, name);
    if (fd < 0) {
        ExplainFailure(dirFd, name);
        return -1;
    }
    if (madeHere && !(*made)(fd)) {
        const int err = errno;
        close(fd);
        errno = err;
        return -1;
    }
    return fd;
}

// Splits "a//b/./c" into its names; false for ".." (which would leave the
// folder) or a leading "/".
bool Components(std::string_view rel, std::string &buf, std::vector<size_t> &starts)
{
    if (!rel.empty() && rel.front() == '/') return false;
    buf.assign(rel);
    size_t i = 0;
    while (i < buf.size()) {
        size_t end = buf.find('/', i);
        if (end == std::string::npos) end = buf.size();
        std::string_view name(buf.data() + i, end - i);
        if (name == "..") return false;
        if (!name.empty() && name != ".") starts.push_back(i);
        if (end < buf.size()) buf[end] = '\0';
        i = end + 1;
    }
    return true;
}

int Fail(int err)
{
    errno = err;
    return -1;
}

bool Writes(int flags)
{
    return (flags & O_ACCMODE) != O_RDONLY || (flags & O_TRUNC);
}

// The entry as it stands, never followed, waited on or opened as a device.
int OpenAsPath(int dirFd, const char *name, int flags, bool oneName, struct stat &st)
{
    Fd fd(openat(dirFd, name, O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (fd.get() < 0) return -1;
    if (fstat(fd.get(), &st) != 0) return -1;
    if (S_ISLNK(st.st_mode)) return Fail(ELOOP);
    if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) return Fail(EINVAL);
    if ((flags & O_DIRECTORY) && !S_ISDIR(st.st_mode)) return Fail(ENOTDIR);
    if (S_ISREG(st.st_mode) && st.st_nlink > 1 && (oneName || Writes(flags))) return Fail(EMLINK);
    return fd.Release();
}

// A file an open made or emptied and then cannot hand on goes again, while
// its name still holds it: -1 with the error it failed with.
int DropMade(int dirFd, const char *name, int fd)
{
    const int err = errno;
    struct stat held, named;
    if (fstat(fd, &held) == 0 && fstatat(dirFd, name, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
        held.st_dev == named.st_dev && held.st_ino == named.st_ino) {
        unlinkat(dirFd, name, 0);
    }
    return Fail(err);
}

// "/proc/self/fd/N" itself.
bool IsFdPath(std::string_view path)
{
    constexpr std::string_view kFds = "/proc/self/fd/";
    if (path.substr(0, kFds.size()) != kFds || path.size() == kFds.size()) return false;
    return path.find_first_not_of("0123456789", kFds.size()) == std::string_view::npos;
}

// Where the walk of a path that lies below a folder of its own starts: a
// volume's top (every user's, by design, but no name a user made), a
// folder handed on as FdPath (this process's descriptor, which nobody else
// can swap), or the share a service link under "/var/services" names, which
// is followed once. "" for root's own paths outside the volumes and for a
// path that is such a top itself.
std::string WalkTop(std::string_view path)
{
    constexpr std::string_view kFds = "/proc/self/fd/";
    constexpr std::string_view kServices = "/var/services/";
    size_t skip = 0;
    if (StartsWith(path, kFds)) {
        skip = kFds.size();
    } else if (StartsWith(path, kServices)) {
        skip = kServices.size();
    } else if (StartsWith(path, "/volume")) {
        skip = 1;
    } else {
        return std::string();
    }
    const size_t end = path.find('/', skip);
    if (end == std::string_view::npos || end + 1 >= path.size()) return std::string();
    const std::string_view top = path.substr(0, end);
    if (skip == kFds.size() && !IsFdPath(top)) return std::string();
    return std::string(top);
}

}  // namespace

int OpenFolderAt(int dirFd, const char *name, struct stat *st)
{
    const int fd = openat(dirFd, name, kFolderFlags);
    if (fd < 0 || st == nullptr || fstat(fd, st) == 0) return fd;
    const int err = errno;
    close(fd);
    errno = err;
    return -1;
}

int OpenFolderBeneath(int dirFd, std::string_view rel, mode_t mode, const MadeFolder *made, const FolderCheck *check)
{
    std::string buf;
    std::vector<size_t> starts;
    if (!Components(rel, buf, starts)) {
        Refuse(std::string(rel).c_str(), EINVAL);
        return -1;
    }
    int cur = dirFd == AT_FDCWD ? OpenFolderAt(AT_FDCWD, ".") : fcntl(dirFd, F_DUPFD_CLOEXEC, 0);
    for (size_t start : starts) {
        if (cur < 0) return -1;
        int next = WalkFolderAt(cur, buf.c_str() + start, mode, made);
        int err = errno;
        struct stat st;
        if (next >= 0 && check != nullptr) {
            if (fstat(next, &st) != 0) err = errno;
            else if (!(*check)(next, buf.c_str() + start, st)) err = EPERM;
            else err = 0;
            if (err != 0) {
                close(next);
                next = -1;
            }
        }
        close(cur);
        errno = err;
        cur = next;
    }
    return cur;
}

bool ParentBeneath(int dirFd, std::string_view rel, Beneath &out, const FolderCheck *check)
{
    while (!rel.empty() && rel.back() == '/') rel.remove_suffix(1);
    const size_t slash = rel.rfind('/');
    const std::string_view name = slash == std::string_view::npos ? rel : rel.substr(slash + 1);
    if (name.empty() || name == "." || name == "..") {
        Refuse(std::string(rel).c_str(), EINVAL);
        return false;
    }
    out.Close();
    out.dir = OpenFolderBeneath(dirFd, slash == std::string_view::npos ? "" : rel.substr(0, slash), 0, nullptr, check);
    out.name.assign(name);
    return out.dir >= 0;
}

bool ParentBeneathTop(const char *top, const char *path, Beneath &out, const FolderCheck *check)
{
    out.Close();
    std::string_view root(top);
    while (root.size() > 1 && root.back() == '/') root.remove_suffix(1);
    const std::string_view full(path);
    if (root.empty() || root.front() != '/' || full.substr(0, root.size()) != root ||
        full.size() <= root.size() + 1 || (root != "/" && full[root.size()] != '/')) {
        errno = EINVAL;
        return false;
    }
    Fd at(open(std::string(root).c_str(), kFolderFlags & ~O_NOFOLLOW));
    if (at.get() < 0) return false;
    return ParentBeneath(at.get(), full.substr(root.size()).substr(root == "/" ? 0 : 1), out, check);
}

int OpenBeneath(int dirFd, std::string_view rel, int flags, mode_t mode)
{
    Beneath at;
    if (!ParentBeneath(dirFd, rel, at)) return -1;
    Fd fd(openat(at.dir, at.name.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, mode));
    if (fd.get() < 0) {
        ExplainFailure(at.dir, at.name.c_str());
        return -1;
    }
    struct stat st;
    if (fstat(fd.get(), &st) != 0) return -1;
    const bool wanted = (flags & O_DIRECTORY) ? S_ISDIR(st.st_mode) : S_ISREG(st.st_mode);
    if (!wanted) {
        Refuse(at.name.c_str(), ENOTDIR);
        return -1;
    }
    if (!(flags & O_NONBLOCK) && fcntl(fd.get(), F_SETFL, fcntl(fd.get(), F_GETFL) & ~O_NONBLOCK) != 0) return -1;
    return fd.Release();
}

void Beneath::Close()
{
    if (dir >= 0) close(dir);
    dir = -1;
}

namespace {

// Removes an entry that is no folder, or one replaced meanwhile by something
// that is none; false (errno) when it is a folder or stays.
bool UnlinkEntry(int dirFd, const char *name)
{
    return unlinkat(dirFd, name, 0) == 0 || errno == ENOENT;
}

// Empties the deepest folder of the chain, level by level without a
// recursion or a descriptor per level, and with `name` removes it from the
// folder above. A folder of another mount is never entered: it stays, as
// does what holds it. false with errno when anything stays.
bool RemoveBelow(FolderChain &chain, const char *name)
{
    struct Level {
        std::vector<std::string> names;
        size_t next = 0;
        std::string name;
        bool whole = true;
    };
    const MountOf mount(chain.Fd());
    std::vector<Level> levels(1);
    if (name != nullptr) levels[0].name = name;
    int err = 0;
    if (!FolderNames(chain.Fd(), levels[0].names)) {
        err = errno;
        levels[0].whole = false;
    }
    while (!levels.empty()) {
        Level &level = levels.back();
        if (level.next < level.names.size()) {
            const int fd = chain.Fd();
            const char *entry = level.names[level.next++].c_str();
            if (UnlinkEntry(fd, entry)) continue;
            if (errno != EISDIR && errno != EPERM) {
                err = errno;
                level.whole = false;
                continue;
            }
            const int sub = OpenFolderAt(fd, entry);
            if (sub < 0) {
                if ((errno == ELOOP || errno == ENOTDIR) && UnlinkEntry(fd, entry)) continue;
                err = errno;
                level.whole = false;
                continue;
            }
            if (!(MountOf(sub) == mount)) {
                syslog(LOG_ERR, "%s:%d left [%s]: another file system is mounted there", TLIBC_SRC_FILE, __LINE__,
                       entry);
                close(sub);
                err = EXDEV;
                level.whole = false;
                continue;
            }
            std::string below = entry;
            if (!chain.Push(sub)) {
                err = errno;
                level.whole = false;
                continue;
            }
            Level next;
            next.name = std::move(below);
            if (!FolderNames(chain.Fd(), next.names)) {
                err = errno;
                next.whole = false;
            }
            levels.push_back(std::move(next));
            continue;
        }
        const bool whole = level.whole;
        const std::string done = std::move(level.name);
        levels.pop_back();
        if (levels.empty() && name == nullptr) {
            errno = whole ? 0 : err;
            return whole;
        }
        const int parent = chain.Parent();
        chain.Pop();
        if (parent < 0) {
            // What lies above can no longer be reached: it stays.
            errno = ESTALE;
            return false;
        }
        bool removed = false;
        if (whole) {
            removed = unlinkat(parent, done.c_str(), AT_REMOVEDIR) == 0 || errno == ENOENT;
            if (!removed) err = errno;
        }
        if (levels.empty()) {
            errno = removed ? 0 : err;
            return removed;
        }
        if (!removed) levels.back().whole = false;
    }
    return true;
}

}  // namespace

bool EmptyFolderAt(int dirFd)
{
    FolderChain chain(-1);
    if (!chain.Push(fcntl(dirFd, F_DUPFD_CLOEXEC, 0))) return false;
    return RemoveBelow(chain, nullptr);
}

bool RemoveTreeAt(int dirFd, const char *name)
{
    if (UnlinkEntry(dirFd, name)) return true;
    if (errno != EISDIR && errno != EPERM) return false;
    const int sub = OpenFolderAt(dirFd, name);
    if (sub < 0) {
        // Replaced meanwhile by something that is no folder: try once more.
        return (errno == ELOOP || errno == ENOTDIR) && UnlinkEntry(dirFd, name);
    }
    FolderChain chain(dirFd);
    if (!chain.Push(sub)) return false;
    return RemoveBelow(chain, name);
}

std::string FdPath(int fd)
{
    return "/proc/self/fd/" + std::to_string(fd);
}

int OpenObjectAt(int dirFd, const char *name, int flags, struct stat *st, bool oneName, mode_t mode)
{
    struct stat own;
    struct stat &at = st != nullptr ? *st : own;
    if (flags & O_CREAT) {
        // A new file is the caller's and has one name; only an existing
        // entry needs the checks below.
        Fd made(openat(dirFd, name, (flags & ~O_TRUNC) | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
        if (made.get() >= 0) return fstat(made.get(), &at) == 0 ? made.Release() : DropMade(dirFd, name, made.get());
        if (errno != EEXIST || (flags & O_EXCL)) return -1;
        flags &= ~O_CREAT;
    }
    Fd path(OpenAsPath(dirFd, name, flags, oneName, at));
    if (path.get() < 0 || (flags & O_PATH)) return path.Release();
    // Reopened through the descriptor: the same inode, whatever the name
    // holds by now.
    Fd fd(open(FdPath(path.get()).c_str(), (flags & ~(O_CREAT | O_EXCL | O_TRUNC | O_NOFOLLOW)) | O_CLOEXEC));
    if (fd.get() < 0) return -1;
    struct stat now;
    if (fstat(fd.get(), &now) != 0) return -1;
    if (now.st_dev != at.st_dev || now.st_ino != at.st_ino) return Fail(EAGAIN);
    if (S_ISREG(now.st_mode) && now.st_nlink > 1 && (oneName || Writes(flags))) return Fail(EMLINK);
    if ((flags & O_TRUNC) && S_ISREG(now.st_mode) && ftruncate(fd.get(), 0) != 0) return -1;
    if ((flags & O_TRUNC) && fstat(fd.get(), &now) != 0) return DropMade(dirFd, name, fd.get());
    at = now;
    return fd.Release();
}

bool ParentOf(const char *path, Beneath &out)
{
    std::string_view rel(path);
    while (rel.size() > 1 && rel.back() == '/') rel.remove_suffix(1);
    const size_t slash = rel.rfind('/');
    const std::string_view name = slash == std::string_view::npos ? rel : rel.substr(slash + 1);
    out.Close();
    if (name.empty() || name == "." || name == "..") {
        errno = EINVAL;
        return false;
    }
    const std::string top = WalkTop(rel);
    if (!top.empty()) return ParentBeneathTop(top.c_str(), std::string(rel).c_str(), out);
    // Root's own folders outside the volumes: only the last level is not
    // followed.
    const std::string folder = slash == std::string_view::npos ? "." : slash == 0 ? "/" : std::string(rel.substr(0, slash));
    out.dir = OpenFolderAt(AT_FDCWD, folder.c_str());
    if (out.dir < 0) ExplainFailure(AT_FDCWD, folder.c_str());
    out.name.assign(name);
    return out.dir >= 0;
}

int OpenObject(const char *path, int flags, struct stat *st, bool oneName, mode_t mode)
{
    // An object handed on as FdPath is this process's own descriptor of it,
    // checked when it was opened.
    if (IsFdPath(path)) {
        struct stat own;
        Fd fd(open(path, (flags & ~(O_CREAT | O_EXCL | O_NOFOLLOW)) | O_CLOEXEC));
        if (fd.get() < 0 || fstat(fd.get(), st != nullptr ? st : &own) != 0) return -1;
        return fd.Release();
    }
    Beneath at;
    if (!ParentOf(path, at)) return -1;
    return OpenObjectAt(at.dir, at.name.c_str(), flags, st, oneName, mode);
}

}  // namespace tlibc
