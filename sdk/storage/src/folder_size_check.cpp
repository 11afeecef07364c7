// Whether a folder holds more bytes than its target volume has free.
#include <syslog.h>

#include <cstdio>

#include "terv_fs_info.h"
#include "terv_volume_list.h"
#include "tlibc_err.h"

namespace {
constexpr size_t kFolderPathSize = 1024;

bool Empty(const char *s) { return s == nullptr || s[0] == '\0'; }
}  // namespace

// Returns 1 when the folder's files add up to more bytes than the target has free, 0 when they
// fit, and -1 on bad input. Equal sizes count as fitting. Only szSubFolder may be null; the other
// three must hold text.
int CheckTargetFolderSize(const char *szFolder, const char *szSubFolder, const char *szBase, const char *szTarget)
{
    if (Empty(szFolder) || Empty(szBase) || Empty(szTarget)) {
        syslog(LOG_ERR, "%s(%d) Bad parameters.", "CheckTargetFolderSize", __LINE__);
        TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER);
        return -1;
    }
    char path[kFolderPathSize];
    // With base /volume1, subfolder a and folder b this gives /volume1/a/b, and a null subfolder
    // gives /volume1/b. An empty subfolder leaves a double slash, which path lookup treats as one.
    const int n = szSubFolder != nullptr ? snprintf(path, sizeof(path), "%s/%s/%s", szBase, szSubFolder, szFolder)
                                         : snprintf(path, sizeof(path), "%s/%s", szBase, szFolder);
    // A cut path would measure some other folder.
    if (n < 0 || static_cast<size_t>(n) >= sizeof(path)) {
        syslog(LOG_ERR, "%s(%d) Folder path too long: %s/...", "CheckTargetFolderSize", __LINE__, szBase);
        TLIBC_ERR_SET(TLIBC_ERR_BUFFER_TOO_SMALL);
        return -1;
    }
    return TERVFSFullDirSizeGet(path) > TERVFSAvailSizeGet(szTarget) ? 1 : 0;
}
