// Native attributes as HFS+ would keep them, on this kernel's ext4: names
// without a namespace (such as "com.apple.FinderInfo") live in "user." and
// are listed without it, and every object has a fork file, kept under
// /tmp/hfs-forks by the object's device and inode, as HFS+ keeps a fork with
// its file whatever its names. Install it with EANativeStandIn for a test's
// scope.
#pragma once

#include <sys/stat.h>
#include <sys/xattr.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "terv_ea_native.h"
#include "txm_test.h"

namespace ea_stand_in {

inline constexpr const char *kForkDir = "/tmp/hfs-forks";

inline std::string Stored(const char *name)
{
    for (const char *ns : {"user.", "trusted.", "security.", "system."}) {
        if (strncmp(name, ns, strlen(ns)) == 0) return name;
    }
    return std::string("user.") + name;
}

inline bool ForkPath(int fd, char *out, size_t size);

// The stored names without "user.", and the fork's name while the object
// has a fork, as HFS+ lists them.
inline ssize_t List(int fd, char *names, size_t size)
{
    ssize_t raw = flistxattr(fd, nullptr, 0);
    if (raw < 0) return raw;
    std::string all(raw, '\0');
    raw = raw > 0 ? flistxattr(fd, all.data(), all.size()) : 0;
    if (raw < 0) return raw;
    std::string shown;
    for (size_t at = 0; at < static_cast<size_t>(raw); at += strlen(all.c_str() + at) + 1) {
        std::string name = all.c_str() + at;
        if (name.rfind("user.", 0) == 0) name.erase(0, 5);
        shown += name;
        shown += '\0';
    }
    char fork[4096];
    struct stat st;
    if (ForkPath(fd, fork, sizeof fork) && stat(fork, &st) == 0 && st.st_size > 0) {
        shown += "com.apple.ResourceFork";
        shown += '\0';
    }
    if (shown.empty()) return 0;
    if (size == 0) return shown.size();
    if (size < shown.size()) {
        errno = ERANGE;
        return -1;
    }
    memcpy(names, shown.data(), shown.size());
    return shown.size();
}

inline ssize_t Get(int fd, const char *name, void *value, size_t size)
{
    return fgetxattr(fd, Stored(name).c_str(), value, size);
}

inline int Set(int fd, const char *name, const void *value, size_t size, int flags)
{
    return fsetxattr(fd, Stored(name).c_str(), value, size, flags);
}

// The fork file of the object with this status ("" for a folder).
inline std::string ForkOf(const struct stat &st)
{
    if (S_ISDIR(st.st_mode)) return "";
    return std::string(kForkDir) + "/" + std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
}

// One flat file per object, made empty on first use as HFS+ has one for
// every file.
inline bool ForkPath(int fd, char *out, size_t size)
{
    struct stat st;
    if (fstat(fd, &st) != 0) return false;
    const std::string fork = S_ISDIR(st.st_mode) ? std::string(kForkDir) + "/folder" : ForkOf(st);
    int n = snprintf(out, size, "%s", fork.c_str());
    if (n < 0 || static_cast<size_t>(n) >= size) return false;
    if (!S_ISDIR(st.st_mode) && !tlibc::ExistsNoFollow(out)) txmtest::WriteFile(out, "");
    return true;
}

inline constexpr terv_share::EANativeOps kOps = {List, Get, Set, ForkPath};

// The fork file of the object at the path (not followed), made when missing.
inline std::string ForkFile(const std::string &path)
{
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) return "";
    const std::string fork = ForkOf(st);
    if (!fork.empty() && !tlibc::ExistsNoFollow(fork)) txmtest::WriteFile(fork, "");
    return fork;
}

}  // namespace ea_stand_in

class EANativeStandIn {
public:
    EANativeStandIn() { terv_share::EANativeOpsSet(&ea_stand_in::kOps); }
    ~EANativeStandIn() { terv_share::EANativeOpsSet(nullptr); }
    EANativeStandIn(const EANativeStandIn &) = delete;
    EANativeStandIn &operator=(const EANativeStandIn &) = delete;
};
