// What the md record functions share: array paths, opening an array, level
// numbers. Failures are recorded with the caller's file and line.
#pragma once

#include <fcntl.h>
#include <syslog.h>

#include <cstdio>

#include "tlibc_err.h"

namespace terv_storage {

// The array number of the path, as sscanf reads "/dev/md%d"; false when it
// does not parse.
inline bool PathNumber(const char *path, int *number)
{
    return sscanf(path, "/dev/md%d", number) == 1;
}

// As PathNumber; a path that does not parse logs and sets 0xBE00.
inline bool ArrayNumber(const char *path, int *number, const char *file, int line)
{
    if (PathNumber(path, number)) return true;
    syslog(LOG_DEBUG, "%s:%d invalide path %s, errno=%m", file, line, path);
    TLIBCErrSet(TLIBC_ERR_BAD_PATH, file, line);
    return false;
}

// The array device opened read-only, or -1 (logged, 0x0900).
inline int OpenArray(const char *path, const char *file, int line)
{
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        syslog(LOG_DEBUG, "%s:%d Failed to open %s, errno=%m", file, line, path);
        TLIBCErrSet(TLIBC_ERR_OPEN_FAILED, file, line);
    }
    return fd;
}

// The level bit of a kernel level number; 0 for a level not in the table.
inline int LevelBit(int kernelLevel)
{
    switch (kernelLevel) {
    case 0: return 1;
    case 1: return 2;
    case 5: return 4;
    case 6: return 8;
    case 10: return 16;
    case -1: return 32;
    default: return 0;
    }
}

}  // namespace terv_storage
