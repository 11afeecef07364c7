// Destination names of copies: a free name beside a taken one, and names a
// FAT file system can hold.
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "terv_copy.h"
#include "tlibc_err.h"

namespace {

constexpr int kMaxConflictNumber = 98;
constexpr const char kFatReserved[] = "\"*/:<>?\\|\n\r";

}  // namespace

// Tries numbered names from 1 to 98 and leaves the first free one in szBuf: a taken "/a/b.txt"
// gives "/a/b (1).txt", then "/a/b (2).txt". Nothing is created, so the name is free only at the
// moment of the probe.
int TERVCopyConflictNameGet(const char *szPath, char *szBuf, int cbBuf)
{
    if (szPath == nullptr || szBuf == nullptr || cbBuf <= 0) {
        TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER);
        return -1;
    }
    std::string stem = szPath;
    std::string ext;
    const size_t slash = stem.rfind('/');
    const size_t base = slash == std::string::npos ? 0 : slash + 1;
    // The dot is searched in the whole path, so it counts only beyond base: in "/a.d/file" the dot
    // is at 2 and base is 5, which means no extension.
    const size_t dot = stem.rfind('.');
    // A leading dot names a hidden file; it is no extension.
    const bool hasExt = dot != std::string::npos && dot > base;
    if (hasExt) {
        ext = stem.substr(dot + 1);
        stem.resize(dot);
    }
    for (int n = 1; n <= kMaxConflictNumber; ++n) {
        int len = hasExt ? snprintf(szBuf, cbBuf, "%s (%d).%s", stem.c_str(), n, ext.c_str())
                         : snprintf(szBuf, cbBuf, "%s (%d)", stem.c_str(), n);
        if (len < 0 || len >= cbBuf) {
            TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER);
            return -1;
        }
        struct stat st;
        // With lstat a dangling link counts as taken. An error other than ENOENT does not prove
        // the name free either, so the next number is tried.
        if (lstat(szBuf, &st) != 0 && errno == ENOENT) return 0;
    }
    return -1;
}

int TERVCopyStrReplaceFatReservedChar(const char *szPath, char *szBuf, int cbBuf)
{
    if (szPath == nullptr || szPath[0] != '/' || strcmp(szPath, "/") == 0 || szBuf == nullptr || cbBuf <= 0) {
        TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER);
        return -1;
    }
    const std::string path = szPath;
    const size_t slash = path.rfind('/');
    const std::string dir = path.substr(0, slash);
    std::string name = path.substr(slash + 1);
    for (char &c : name) {
        // strchr also matches the terminating NUL of its set, hence the second test.
        if (strchr(kFatReserved, c) != nullptr && c != '\0') c = '-';
    }
    snprintf(szBuf, cbBuf, "%s/%s", dir.c_str(), name.c_str());
    return 0;
}
