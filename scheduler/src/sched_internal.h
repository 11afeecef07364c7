// What the scheduler's sources share beyond the public header.
#pragma once

#include "tervsched.h"

namespace terv_sched {

// The stored fields from the hash or the table's defaults, without decoding
// the command (the default tasks take their fields this way). 0 or -1.
int TaskFieldsFromHash(TERV_SCHED_TASK *pTask, const TLIB_SZHASH *pHash);

// Fills a backend's entry (id already set) with its name and operations.
using TERV_SCHED_BACKEND_INIT = int (*)(const char *szName, TERV_SCHED_BACKEND *pBackend);

// A backend's init: refuses null arguments and a name other than its own
// (logged), else fills the entry with the name and the operations of ops.
// 0 or -1.
int BackendFill(const char *szName, const char *szOwnName, TERV_SCHED_BACKEND *pBackend,
                         const TERV_SCHED_BACKEND &ops);

// A default task from key/value pairs and the key table's defaults. 0 or -1.
int TaskDefaultFill(TERV_SCHED_TASK *pTask, const char *const (*pairs)[2], size_t count);

// Puts the list behind the last task of *ppTaskList.
void TaskListAppend(TERV_SCHED_TASK **ppTaskList, TERV_SCHED_TASK *pTail);

// The checks of a run's arguments (logged, 0x0D00); the comment is emptied.
// false when one fails.
bool RunArgsCheck(const TERV_SCHED_TASK *pTask, const int *pStatusCode, char *szComment, int cbComment);
// Runs the command line with the system shell and reports its end as a
// task's run: the status code, and the signal or exit status as comment.
void RunShell(const char *szCmd, int *pStatusCode, char *szComment, int cbComment);

}  // namespace terv_sched
