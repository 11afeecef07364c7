// The names in a folder that match a pattern, as a string list.
#include <dirent.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>

#include "tlibc_check.h"
#include "tlibc_file_key_value.h"
#include "tlibc_file_util.h"
#include "tlibc_raii.h"
#include "tlibc_szlist.h"

namespace {
// Lists the entries of one folder, without descending, whose kind and name both fit. One flags
// value serves two readers: these two bits choose the kinds here, and the whole value also goes on
// to TLIBCFileLineMatch.
constexpr int kEnumDirs = 0x40;
constexpr int kEnumFiles = 0x80;
}  // namespace

int TLIBCFileEnumDir(const char *szDir, const char *szPattern, TLIB_SZLIST **ppList, int flags)
{
    // The list must already exist, since a null *ppList is refused.
    if (!TLIBC_ARG_CHECK_QUIET(((void *)0) != szDir) || !TLIBC_ARG_CHECK_QUIET(((void *)0) != ppList) ||
        !TLIBC_ARG_CHECK_QUIET(((void *)0) != *ppList) || !TLIBC_ARG_CHECK_QUIET(0 <= flags)) {
        return -1;
    }
    tlibc::Dir dir(opendir(szDir));
    if (!dir) {
        TLIBC_ERR_SET(TLIBC_ERR_OPEN_FAILED);
        return -1;
    }
    int kinds = flags & (kEnumDirs | kEnumFiles);
    // Neither bit set means both kinds: flags 0 becomes 0xC0, while 0x40 leaves only folders.
    if (kinds == 0) kinds = kEnumDirs | kEnumFiles;
    char path[4096];
    while (const dirent *e = readdir(dir.get())) {
        if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0) continue;
        int n = snprintf(path, sizeof path, "%s/%s", szDir, e->d_name);
        if (n < 0 || static_cast<size_t>(n) >= sizeof path) continue;  // not this entry's path
        struct stat sb;
        // stat follows links, so a link to a folder counts as a folder and a dangling link is
        // skipped.
        if (stat(path, &sb) != 0) continue;
        bool wanted = (S_ISDIR(sb.st_mode) && (kinds & kEnumDirs)) || (S_ISREG(sb.st_mode) && (kinds & kEnumFiles));
        if (!wanted) continue;
        if (szPattern != nullptr && TLIBCFileLineMatch(e->d_name, szPattern, flags) != 1) continue;
        TLIBCSzListPush(ppList, e->d_name);
    }
    return (*ppList)->nItem;
}
