// Native attributes as HFS+ would keep them, on this kernel's ext4: names
// without a namespace (such as "com.apple.FinderInfo") live in "user." and
// are listed without it, and every object has a fork file, kept under
// /tmp/hfs-forks. Install it with EANativeStandIn for a test's scope.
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

inline bool ForkPath(const char *path, char *out, size_t size);

// The stored names without "user.", and the fork's name while the object
// has a fork, as HFS+ lists them.
inline ssize_t List(const char *path, char *names, size_t size)
{
    ssize_t raw = listxattr(path, nullptr, 0);
    if (raw < 0) return raw;
    std::string all(raw, '\0');
    raw = raw > 0 ? listxattr(path, all.data(), all.size()) : 0;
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
    if (ForkPath(path, fork, sizeof fork) && stat(fork, &st) == 0 && st.st_size > 0) {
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

inline ssize_t Get(const char *path, const char *name, void *value, size_t size)
{
    return getxattr(path, Stored(name).c_str(), value, size);
}

inline int Set(const char *path, const char *name, const void *value, size_t size, int flags)
{
    return setxattr(path, Stored(name).c_str(), value, size, flags);
}

// One flat file per object, made empty on first use as HFS+ has one for
// every file.
inline bool ForkPath(const char *path, char *out, size_t size)
{
    std::string flat = path;
    for (char &c : flat) {
        if (c == '/') c = '%';
    }
    int n = snprintf(out, size, "%s/%s", kForkDir, flat.c_str());
    if (n < 0 || static_cast<size_t>(n) >= size) return false;
    struct stat st;
    if (stat(path, &st) == 0 && !S_ISDIR(st.st_mode) && !tlibc::ExistsNoFollow(out)) txmtest::WriteFile(out, "");
    return true;
}

inline constexpr terv_share::EANativeOps kOps = {List, Get, Set, ForkPath};

inline std::string ForkFile(const std::string &path)
{
    char out[4096];
    ForkPath(path.c_str(), out, sizeof out);
    return out;
}

}  // namespace ea_stand_in

class EANativeStandIn {
public:
    EANativeStandIn() { terv_share::EANativeOpsSet(&ea_stand_in::kOps); }
    ~EANativeStandIn() { terv_share::EANativeOpsSet(nullptr); }
    EANativeStandIn(const EANativeStandIn &) = delete;
    EANativeStandIn &operator=(const EANativeStandIn &) = delete;
};
