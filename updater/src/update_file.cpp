// Reading and copying the update directory's files without following links.
#include "update_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <vector>

#include "tlibc_err.h"

#include "tlibc_fixed_path.h"
#include "tlibc_path_beneath.h"
#include "tlibc_raii.h"

namespace updt {

namespace {

// The mode matters only when the file is created, so an existing target is emptied but keeps its
// own. Returns the descriptor, or a negative value with errno.
int OpenTarget(const std::string &target, mode_t mode)
{
    constexpr int kFlags = O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC;
    int fd = open(target.c_str(), kFlags, mode);
    // A link at the name fails the first open because of O_NOFOLLOW; unlink then removes the link
    // itself, not what it points to, and a new file is made. ENOENT is left out because there is
    // nothing to remove, as when the folder is missing.
    if (fd < 0 && errno != ENOENT && unlink(target.c_str()) == 0) fd = open(target.c_str(), kFlags, mode);
    return fd;
}

}  // namespace

std::string UpdateFileSource(const std::string &path)
{
    // The leading slash makes the whole last component match: "/u/amifldrv_mod64.o" does,
    // "/u/old_amifldrv_mod64.o" does not.
    constexpr std::string_view kLinkName = "/amifldrv_mod64.o";
    if (path.size() < kLinkName.size() || path.compare(path.size() - kLinkName.size(), kLinkName.size(), kLinkName) != 0) {
        return path;
    }
    char target[64];
    const ssize_t n = readlink(path.c_str(), target, sizeof target);
    // readlink adds no NUL and cuts silently, so a result that fills all 64 bytes may be
    // incomplete and is not compared.
    if (n <= 0 || static_cast<size_t>(n) >= sizeof target) return path;
    // Only this exact link text is exchanged for the module's path. With another link the path
    // comes back unchanged, and the functions that do not follow links then refuse it.
    return std::string_view(target, static_cast<size_t>(n)) == kSystemBiosModule ? std::string(kSystemBiosModule) : path;
}

bool UpdateDirIsRoots(const char *dir)
{
    struct stat here {};
    if (dir == nullptr || dir[0] != '/' || stat(".", &here) != 0) return false;
    // "/", then each folder below it down to the update directory.
    const std::string path = dir;
    std::vector<std::string> folders{"/"};
    // "/volume1//sub/" gives "/", "/volume1" and "/volume1//sub": an empty component between or
    // after slashes adds no folder.
    for (size_t pos = 1; pos < path.size();) {
        size_t next = path.find('/', pos);
        if (next == std::string::npos) next = path.size();
        if (next > pos) folders.push_back(path.substr(0, next));
        pos = next + 1;
    }
    // Goes from the top down, because a folder's own mode says little while others could still
    // replace it through its parent.
    for (size_t i = 0; i < folders.size(); ++i) {
        const char *folder = folders[i].c_str();
        const bool last = i + 1 == folders.size();
        struct stat st {};
        // lstat makes a link count as no folder, even when it points to one.
        if (lstat(folder, &st) != 0 || !S_ISDIR(st.st_mode)) {
            syslog(LOG_ERR, "%s:%d update folder %s: %s is no folder", TLIBC_SRC_FILE, __LINE__, dir, folder);
            return false;
        }
        const bool others = (st.st_mode & (S_IWGRP | S_IWOTH)) != 0;
        // A root folder of mode 1777 passes above the update directory, one of mode 0777 does not.
        // For the last folder the sticky bit is no excuse, since others could still add entries to
        // it.
        if (st.st_uid != 0 || (others && (last || (st.st_mode & S_ISVTX) == 0))) {
            syslog(LOG_ERR, "%s:%d update folder %s: %s of uid %u with mode %04o may be changed by others",
                   TLIBC_SRC_FILE, __LINE__, dir, folder, static_cast<unsigned>(st.st_uid),
                   static_cast<unsigned>(st.st_mode & 07777));
            return false;
        }
        // The folder checked is the one the run stands in.
        if (last && (st.st_dev != here.st_dev || st.st_ino != here.st_ino)) {
            syslog(LOG_ERR, "%s:%d update folder %s is not the working folder", TLIBC_SRC_FILE, __LINE__, dir);
            return false;
        }
    }
    return true;
}

namespace {

bool ClosedToOthers(const struct stat &st)
{
    return st.st_uid == 0 && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// Whether every entry below the open folder `fd` (at `path`, below the
// folder `top`) is root's and closed to writes of others, and none is a
// link: whoever could change one would change what the next boot installs.
// Logs the first that is not.
bool ContentClosedToOthers(int fd, const std::string &path, const std::string &top)
{
    // closedir closes the descriptor its stream was made from, so the stream gets a duplicate and
    // the caller keeps `fd`.
    const int own = fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (own < 0) return false;
    tlibc::Dir dir(fdopendir(own));
    if (!dir) {
        // A failed fdopendir does not take the descriptor over, so it is closed here.
        close(own);
        return false;
    }
    for (;;) {
        // readdir returns null both at the end and on an error, and only errno tells them apart
        // after the loop. It is reset each round because the calls in the body may change it.
        errno = 0;
        const dirent *e = readdir(dir.get());
        if (e == nullptr) break;
        if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0) continue;
        const std::string entry = path + "/" + e->d_name;
        struct stat st {};
        // Looked up relative to the open folder and not through `entry`, which serves only for the
        // log.
        if (fstatat(dirfd(dir.get()), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
            syslog(LOG_ERR, "%s:%d %s: %s cannot be examined [%m], the folder is taken for missing", TLIBC_SRC_FILE,
                   __LINE__, top.c_str(), entry.c_str());
            return false;
        }
        if (S_ISLNK(st.st_mode) || !ClosedToOthers(st)) {
            syslog(LOG_ERR, "%s:%d %s: %s%s of uid %u with mode %04o may be changed by others, the folder is taken "
                   "for missing", TLIBC_SRC_FILE, __LINE__, top.c_str(), S_ISLNK(st.st_mode) ? "the link " : "",
                   entry.c_str(), static_cast<unsigned>(st.st_uid), static_cast<unsigned>(st.st_mode & 07777));
            return false;
        }
        if (!S_ISDIR(st.st_mode)) continue;
        tlibc::Fd sub(tlibc::OpenFolderAt(dirfd(dir.get()), e->d_name));
        if (sub.get() < 0) {
            syslog(LOG_ERR, "%s:%d %s: %s cannot be opened [%m], the folder is taken for missing", TLIBC_SRC_FILE,
                   __LINE__, top.c_str(), entry.c_str());
            return false;
        }
        // Each level keeps its stream and the subfolder's descriptor open until the level below
        // returns, so deep trees use up descriptors. The level that fails has logged the reason.
        if (!ContentClosedToOthers(sub.get(), entry, top)) return false;
    }
    if (errno == 0) return true;
    syslog(LOG_ERR, "%s:%d %s: %s cannot be read [%m], the folder is taken for missing", TLIBC_SRC_FILE, __LINE__,
           top.c_str(), path.c_str());
    return false;
}

}  // namespace

bool IsRootsUpdateEntry(const char *name, const struct stat &st)
{
    if (ClosedToOthers(st)) return true;
    syslog(LOG_ERR, "%s:%d %s of uid %u with mode %04o may be changed by others, taken for missing", TLIBC_SRC_FILE,
           __LINE__, name, static_cast<unsigned>(st.st_uid), static_cast<unsigned>(st.st_mode & 07777));
    return false;
}

// The order of the tests decides what is logged: a missing name, a link or a folder fails
// silently, and only a regular file with the wrong owner or mode reaches the log.
bool IsUpdateFile(const char *name)
{
    struct stat st {};
    return lstat(name, &st) == 0 && S_ISREG(st.st_mode) && IsRootsUpdateEntry(name, st);
}

bool IsUpdateFolder(const std::string &name)
{
    struct stat st {};
    tlibc::Fd fd(tlibc::OpenFolderAt(AT_FDCWD, name.c_str(), &st));
    // `st` is looked at only once the descriptor is known to be valid. The folder itself is
    // checked first, then its content.
    return fd.get() >= 0 && IsRootsUpdateEntry(name.c_str(), st) && ContentClosedToOthers(fd.get(), name, name);
}

namespace {

// The file at the name, opened without following a link, when it is root's.
FILE *OpenUpdateFile(const char *name)
{
    tlibc::File in(tlibc::FopenNoFollow(name, "r"));
    struct stat st {};
    // Examines the open file and not the name, so the answer holds for the very file that will be
    // read.
    if (!in || fstat(fileno(in.get()), &st) != 0) return nullptr;
    if (!IsRootsUpdateEntry(name, st)) {
        // Set after the check, whose logging may change errno.
        errno = EPERM;
        return nullptr;
    }
    return in.release();
}

}  // namespace

// `text` is untouched when the file cannot be opened, but holds the part read so far when reading
// fails.
bool ReadUpdateFile(const char *name, std::string &text)
{
    tlibc::File in(OpenUpdateFile(name));
    if (!in) return false;
    text.clear();
    char buf[65536];
    for (size_t n; (n = fread(buf, 1, sizeof buf, in.get())) > 0;) text.append(buf, n);
    if (ferror(in.get())) {
        errno = EIO;
        return false;
    }
    return true;
}

// A failure after the target was opened leaves it empty or partly written; the caller has to deal
// with that.
bool CopyUpdateFile(const std::string &source, const std::string &target)
{
    tlibc::File in(OpenUpdateFile(source.c_str()));
    if (!in) return false;
    struct stat st {};
    if (fstat(fileno(in.get()), &st) != 0) return false;
    tlibc::Fd out(OpenTarget(target, st.st_mode & 07777));
    if (out.get() < 0) return false;
    char buf[65536];
    for (;;) {
        const size_t n = fread(buf, 1, sizeof buf, in.get());
        if (n > 0 && !tlibc::WriteAll(out.get(), std::string_view(buf, n))) return false;
        // fread returns less than asked only at the end or on an error; ferror below tells which.
        if (n < sizeof buf) break;
    }
    if (ferror(in.get())) {
        errno = EIO;
        return false;
    }
    // Some write errors show up only at close, so its result counts. Release gives up ownership
    // first, or the descriptor would be closed twice.
    return close(out.Release()) == 0;
}

}  // namespace updt
