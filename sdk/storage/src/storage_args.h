// The storage functions' answer to a null or unusable argument.
#pragma once

#include <syslog.h>

#include "tlibc_err.h"

namespace terv_storage {

// Logs "Bad parameters" with the caller's file and line, sets 0x0D00, -1.
inline int BadParameters(const char *file, int line)
{
    syslog(LOG_ERR, "%s:%d Bad parameters", file, line);
    TLIBCErrSet(TLIBC_ERR_BAD_PARAMETER, file, line);
    return -1;
}

}  // namespace terv_storage

#define TERV_BAD_PARAMETERS() ::terv_storage::BadParameters(TLIBC_SRC_FILE, __LINE__)
