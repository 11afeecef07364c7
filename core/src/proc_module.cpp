// Whether a kernel module is loaded.
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>

#include "tlibc_check.h"
#include "tlibc_proc.h"

// Answers from sysfs: 1 if the name is a directory under "/sys/module", 0 if nothing is there, -1
// if the question could not be settled.
int TLIBCProcModuleIsLoad(const char *szModule)
{
    // An empty name would leave "/sys/module/" itself, a directory, and count as loaded.
    if (!TLIBC_ARG_CHECK_QUIET(((void *)0) != szModule) || !TLIBC_ARG_CHECK_QUIET('\0' != *szModule)) return -1;
    char path[4096];
    snprintf(path, sizeof path, "/sys/module/%s", szModule);
    struct stat sb;
    if (stat(path, &sb) != 0) {
        // Absence is an answer, so no error is set.
        if (errno == ENOENT) return 0;
        TLIBC_ERR_SET(TLIBC_ERR_STAT_FAILED);
        return -1;
    }
    if (!S_ISDIR(sb.st_mode)) {
        TLIBC_ERR_SET(TLIBC_ERR_NOT_DIRECTORY);
        return -1;
    }
    return 1;
}
