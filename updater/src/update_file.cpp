// Reading and copying the update directory's files without following links.
#include "update_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string_view>

#include "tlibc_fixed_path.h"
#include "tlibc_raii.h"

namespace updt {

namespace {

int OpenTarget(const std::string &target, mode_t mode)
{
    constexpr int kFlags = O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC;
    int fd = open(target.c_str(), kFlags, mode);
    if (fd < 0 && errno != ENOENT && unlink(target.c_str()) == 0) fd = open(target.c_str(), kFlags, mode);
    return fd;
}

}  // namespace

std::string UpdateFileSource(const std::string &path)
{
    constexpr std::string_view kLinkName = "/amifldrv_mod64.o";
    if (path.size() < kLinkName.size() || path.compare(path.size() - kLinkName.size(), kLinkName.size(), kLinkName) != 0) {
        return path;
    }
    char target[64];
    const ssize_t n = readlink(path.c_str(), target, sizeof target);
    if (n <= 0 || static_cast<size_t>(n) >= sizeof target) return path;
    return std::string_view(target, static_cast<size_t>(n)) == kSystemBiosModule ? std::string(kSystemBiosModule) : path;
}

bool IsUpdateFile(const char *name)
{
    struct stat st {};
    return lstat(name, &st) == 0 && S_ISREG(st.st_mode);
}

bool ReadUpdateFile(const char *name, std::string &text)
{
    tlibc::File in(tlibc::FopenNoFollow(name, "r"));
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

bool CopyUpdateFile(const std::string &source, const std::string &target)
{
    tlibc::File in(tlibc::FopenNoFollow(source.c_str(), "r"));
    if (!in) return false;
    struct stat st {};
    if (fstat(fileno(in.get()), &st) != 0) return false;
    tlibc::Fd out(OpenTarget(target, st.st_mode & 07777));
    if (out.get() < 0) return false;
    char buf[65536];
    for (;;) {
        const size_t n = fread(buf, 1, sizeof buf, in.get());
        if (n > 0 && !tlibc::WriteAll(out.get(), std::string_view(buf, n))) return false;
        if (n < sizeof buf) break;
    }
    if (ferror(in.get())) {
        errno = EIO;
        return false;
    }
    return close(out.Release()) == 0;
}

}  // namespace updt
