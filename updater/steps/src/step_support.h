// Small helpers shared by the migration steps' sources.
#pragma once

#include <cstring>

#include "tlibc_err.h"
#include "tlibc_file_key_value.h"

// The error state as the "[0x%04X %s:%d]" of a log line takes it.
#define UPDT_STEP_ERR_ARGS TLIBCErrGet(), TLIBCErrGetFile(), TLIBCErrGetLine()

// True when the key's value in the settings file is exactly "yes".
inline bool UPDTStepKeyIsYes(const char *file, const char *key)
{
    char value[8] = "";
    return TLIBCFileGetKeyValue(file, key, value, sizeof value, 0) > 0 && strcmp(value, "yes") == 0;
}
