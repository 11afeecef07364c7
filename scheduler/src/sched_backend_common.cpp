// What the backends share: their init, default tasks, list appends and
// the runs' checks and reports.
#include <sys/wait.h>
#include <syslog.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "sched_internal.h"
#include "tlibc_check.h"
#include "tlibc_err.h"
#include "tlibc_proc.h"
#include "tlibc_raii.h"
#include "tlibc_szhash.h"

// Gives the backends their common steps, from setup to reporting a finished run. BackendFill
// checks the name and installs the operations at init, keeping the id assigned by
// TERVSchedBackendInit across the overwrite. The other helpers build default tasks from key and
// value pairs, join lists, and check and carry out a run.
int terv_sched::BackendFill(const char *szName, const char *szOwnName, TERV_SCHED_BACKEND *pBackend,
                         const TERV_SCHED_BACKEND &ops)
{
    if (!TLIBC_ARG_CHECK(((void *)0) != szName) || !TLIBC_ARG_CHECK(NULL != pBackend)) return -1;
    if (strcmp(szName, szOwnName) != 0) {
        syslog(LOG_ERR, "%s:%d backend name is mismatch for %s!! [%s]", TLIBC_SRC_FILE, __LINE__, szOwnName, szName);
        return -1;
    }
    int32_t id = pBackend->id;
    *pBackend = ops;
    pBackend->id = id;
    pBackend->name = szOwnName;
    return 0;
}

int terv_sched::TaskDefaultFill(TERV_SCHED_TASK *pTask, const char *const (*pairs)[2], size_t count)
{
    tlibc::SzHash hash(TLIBCSzHashAlloc(1024));
    if (hash.p == nullptr) {
        syslog(LOG_ERR, "%s:%d Alloc hash failed. " TLIBC_ERR_FMT, TLIBC_SRC_FILE, __LINE__, TLIBC_ERR_ARGS);
        return -1;
    }
    for (size_t i = 0; i < count; ++i) {
        if (TLIBCSzHashSetValue(&hash.p, pairs[i][0], pairs[i][1]) < 0) return -1;
    }
    return terv_sched::TaskFieldsFromHash(pTask, hash.p) < 0 ? -1 : 0;
}

void terv_sched::TaskListAppend(TERV_SCHED_TASK **ppTaskList, TERV_SCHED_TASK *pTail)
{
    // Walking by the address of the link makes an empty list need no special case: the head itself
    // is then the link that is set.
    TERV_SCHED_TASK **tail = ppTaskList;
    while (*tail != nullptr) tail = &(*tail)->next;
    *tail = pTail;
}

bool terv_sched::RunArgsCheck(const TERV_SCHED_TASK *pTask, const int *pStatusCode, char *szComment, int cbComment)
{
    if (!TLIBC_ARG_CHECK(((void *)0) != pTask) || !TLIBC_ARG_CHECK(((void *)0) != pStatusCode) ||
        !TLIBC_ARG_CHECK(((void *)0) != szComment) || !TLIBC_ARG_CHECK(0 < cbComment)) {
        return false;
    }
    // Cleared up front, so a run that adds no comment leaves an empty string.
    szComment[0] = '\0';
    return true;
}

void terv_sched::RunShell(const char *szCmd, int *pStatusCode, char *szComment, int cbComment)
{
    // Starting at -1 makes a run that stores no status count as a failure to execute.
    int ret = -1;
    TLIBCProcShellRun(szCmd, &ret);
    // The number in the comment has at most three characters.
    auto comment = [&](int n) { snprintf(szComment, static_cast<size_t>(std::min(cbComment, 4)), "%d", n); };
    if (ret == 0) {
        *pStatusCode = TERV_SCHED_STATUS_SUCCESS;
    } else if (ret == -1) {
        *pStatusCode = TERV_SCHED_STATUS_EXEC_FAILED;
    } else if (WIFSIGNALED(ret)) {
        *pStatusCode = TERV_SCHED_STATUS_KILLED;
        comment(WTERMSIG(ret));
    } else {
        *pStatusCode = TERV_SCHED_STATUS_EXIT_ERROR;
        // The value is a wait status, not an exit code: an exit with 3 arrives as 0x0300 and gives
        // the comment "3", while death by signal 9 gives "9".
        comment(WEXITSTATUS(ret));
    }
}
