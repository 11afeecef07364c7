// Small helpers shared by the migration steps' sources.
#pragma once

#include <cerrno>
#include <cstring>

#include "tlibc_err.h"
#include "tlibc_file_key_value.h"

// The error state as the TLIBC_ERR_FMT of a log line takes it.

// After a key read that returned -1: true when the file is there but could
// not be opened or read. That is no answer; a missing file or a value too
// long for its buffer is one.
inline bool UPDTStepReadFailed()
{
    const int code = TLIBCErrGet();
    return (code == TLIBC_ERR_OPEN_FAILED && errno != ENOENT) || code == TLIBC_ERR_READ_FAILED;
}

// 1 when the key's value in the settings file is exactly "yes", 0 when it
// is not (or the file is missing), -1 with the code set when the file
// cannot be read.
inline int UPDTStepKeyYes(const char *file, const char *key)
{
    char value[8] = "";
    const int got = TLIBCFileGetKeyValue(file, key, value, sizeof value, 0);
    if (got < 0 && UPDTStepReadFailed()) return -1;
    return got > 0 && strcmp(value, "yes") == 0 ? 1 : 0;
}

// True when the key's value in the settings file is exactly "yes".
inline bool UPDTStepKeyIsYes(const char *file, const char *key)
{
    return UPDTStepKeyYes(file, key) == 1;
}
