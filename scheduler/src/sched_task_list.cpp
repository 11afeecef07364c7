// Task lists: release and sorting by any key of the task.
#include <syslog.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "tervsched.h"
#include "tlibc_check.h"
#include "tlibc_err.h"

void TERVSchedTaskListFree(TERV_SCHED_TASK **ppTaskList)
{
    if (ppTaskList == nullptr) return;
    while (*ppTaskList != nullptr) {
        TERV_SCHED_TASK *first = *ppTaskList;
        *ppTaskList = first->next;
        TERVSchedTaskFree(first);
    }
}

int TERVSchedTaskListSortByIndex(TERV_SCHED_TASK **pTaskList, int index, int order)
{
    if (!TLIBC_ARG_CHECK(((void *)0) != pTaskList) || !TLIBC_ARG_CHECK(NULL != *pTaskList) ||
        !TLIBC_ARG_CHECK(0 <= index && index < TERV_SCHED_PARM_COUNT)) {
        return -1;
    }
    int count = 0;
    for (TERV_SCHED_TASK *t = *pTaskList; t != nullptr; t = t->next) ++count;
    auto **tasks = static_cast<TERV_SCHED_TASK **>(calloc(static_cast<size_t>(count), sizeof(TERV_SCHED_TASK *)));
    if (tasks == nullptr) {
        syslog(LOG_ERR, "%s:%d calloc [%d] failed. %m", TLIBC_SRC_FILE, __LINE__, count);
        TLIBC_ERR_SET(TLIBC_ERR_BUFFER_TOO_SMALL);
        return -1;
    }
    int n = 0;
    for (TERV_SCHED_TASK *t = *pTaskList; t != nullptr; t = t->next) tasks[n++] = t;

    // Stable, as an exchange of neighbours that compare greater would be:
    // equal keys keep their list order.
    const TERV_SCHED_PARM &row = parm_table[index];
    auto field = [&](const TERV_SCHED_TASK *t) { return reinterpret_cast<const char *>(t) + row.offset; };
    std::stable_sort(tasks, tasks + count, [&](const TERV_SCHED_TASK *a, const TERV_SCHED_TASK *b) {
        return row.fnCompare(field(a), field(b)) < 0;
    });
    if (order != 1) std::reverse(tasks, tasks + count);
    for (int i = 0; i < count; ++i) tasks[i]->next = i + 1 < count ? tasks[i + 1] : nullptr;
    *pTaskList = tasks[0];
    free(tasks);
    return 0;
}

int TERVSchedTaskListSort(TERV_SCHED_TASK **pTaskList, const char *szKey, int order)
{
    if (!TLIBC_ARG_CHECK(((void *)0) != pTaskList) || !TLIBC_ARG_CHECK(NULL != szKey)) return -1;
    if (*pTaskList == nullptr) return 0;
    for (int i = 0; parm_table[i].key != nullptr; ++i) {
        if (strcmp(parm_table[i].key, szKey) == 0) return TERVSchedTaskListSortByIndex(pTaskList, i, order);
    }
    return -1;
}
