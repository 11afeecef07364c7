// What the scheduler's sources share beyond the public header.
#pragma once

#include "tervsched.h"

// The stored fields from the hash or the table's defaults, without decoding
// the command (the default tasks take their fields this way). 0 or -1.
int TervSchedTaskFieldsFromHash(TERV_SCHED_TASK *pTask, const TLIB_SZHASH *pHash);

// Fills a backend's entry (id already set) with its name and operations.
using TERV_SCHED_BACKEND_INIT = int (*)(const char *szName, TERV_SCHED_BACKEND *pBackend);
