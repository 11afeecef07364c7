// Small helpers shared by the migration steps' sources.
#pragma once

#include "tlibc_err.h"

// The error state as the "[0x%04X %s:%d]" of a log line takes it.
#define UPDT_STEP_ERR_ARGS TLIBCErrGet(), TLIBCErrGetFile(), TLIBCErrGetLine()
