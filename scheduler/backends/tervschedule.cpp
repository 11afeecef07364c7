// The general-schedule backend's operations.
#include <sys/stat.h>
#include <syslog.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <vector>

#include "sched_internal.h"
#include "tervschedule.h"
#include "tlibc_check.h"
#include "tlibc_err.h"
#include "tlibc_file_section.h"
#include "tlibc_raii.h"
#include "tlibc_szhash.h"
#include "tlibc_szlist.h"

#define ERR_ARGS TLIBCErrGet(), TLIBCErrGetFile(), TLIBCErrGetLine()

namespace {

// Releases a task list on every way out.
struct TaskList {
    TERV_SCHED_TASK *head = nullptr;
    ~TaskList() { TERVSchedTaskListFree(&head); }
};

// Fills the task from a section and gives it its next run; false (logged)
// when either fails.
bool TaskFromSection(TERV_SCHED_TASK *pTask, const TLIB_SZHASH *pHash)
{
    if (TERVSchedTaskFromHash(pTask, pHash) < 0) {
        syslog(LOG_ERR, "%s:%d Init task from hash failed. [0x%04X %s:%d]", TLIBC_SRC_FILE, __LINE__, ERR_ARGS);
        return false;
    }
    if (TERVSchedTaskNextTriggerTimeGet(pTask) < 0) {
        syslog(LOG_ERR, "%s:%d Failed to obtain next trigger time. id:[%ld]. [0x%04X %s:%d]", TLIBC_SRC_FILE,
               __LINE__, static_cast<long>(pTask->id), ERR_ARGS);
        return false;
    }
    return true;
}

int StoreAndSync(int32_t id, TERV_SCHED_TASK *pTask)
{
    if (tervschedule_save(id, pTask) < 0) {
        syslog(LOG_ERR, "%s:%d set task failed. [%ld] [0x%04X %s:%d]", TLIBC_SRC_FILE, __LINE__, static_cast<long>(id),
               ERR_ARGS);
        return -1;
    }
    if (tervschedule_sync() < 0) {
        syslog(LOG_ERR, "%s:%d sync crontab failed. [0x%04X %s:%d]", TLIBC_SRC_FILE, __LINE__, ERR_ARGS);
        return -1;
    }
    return 0;
}

}  // namespace

int tervschedule_init(const char *szName, TERV_SCHED_BACKEND *pBackend)
{
    const TERV_SCHED_BACKEND ops{.id = 0,
                                 .name = nullptr,
                                 .sync = tervschedule_sync,
                                 .create = tervschedule_create,
                                 .edit = tervschedule_edit,
                                 .del = tervschedule_delete,
                                 .get_default = tervschedule_get_default,
                                 .owns_id = nullptr,
                                 .get_by_id = tervschedule_get_by_id,
                                 .run = tervschedule_run,
                                 .list = tervschedule_list};
    return TervSchedBackendFill(szName, "tervschedule", pBackend, ops);
}

int tervschedule_task_file_check()
{
    struct stat st;
    if (lstat(TERVSCHEDULE_TASK_FILE, &st) == 0) return S_ISREG(st.st_mode) ? 1 : 0;
    if (errno == ENOENT) return 0;
    TLIBC_ERR_SET(TLIBC_ERR_STAT_FAILED);
    return -1;
}

int tervschedule_list(TERV_SCHED_TASK **ppTaskList, TERV_SCHED_TASK_FILTER filter)
{
    if (!TLIBC_ARG_CHECK(((void *)0) != ppTaskList)) return -1;
    if (int present = tervschedule_task_file_check(); present <= 0) return present;
    tlibc::SzList sections(TLIBCSzListAlloc(1024));
    if (sections.p == nullptr) return -1;
    int n = TLIBCFileEnumSection(TERVSCHEDULE_TASK_FILE, &sections.p);
    if (n <= 0) return n;
    tlibc::SzHash hash(TLIBCSzHashAlloc(4096));
    if (hash.p == nullptr) return -1;

    TaskList found;
    int count = 0;
    for (int i = 0; i < n; ++i) {
        const char *name = TLIBCSzListGet(sections.p, i);
        TLIBCSzHashClear(hash.p);
        // A section that cannot be read ends the listing: a list without it
        // would drop its crontab line and let its id be handed out again.
        if (TLIBCFileGetSection(TERVSCHEDULE_TASK_FILE, name, &hash.p) < 0) {
            syslog(LOG_ERR, "%s:%d Get section [%s] from [%s] failed. [0x%04X %s:%d]", TLIBC_SRC_FILE, __LINE__, name,
                   TERVSCHEDULE_TASK_FILE, ERR_ARGS);
            return -1;
        }
        auto *pTask = static_cast<TERV_SCHED_TASK *>(calloc(1, sizeof(TERV_SCHED_TASK)));
        if (pTask == nullptr) {
            syslog(LOG_ERR, "%s:%d malloc TERV_SCHED_TASK failed. key:[%s]", TLIBC_SRC_FILE, __LINE__, name);
            TLIBC_ERR_SET(TLIBC_ERR_OUT_OF_MEMORY);
            return -1;
        }
        if (!TaskFromSection(pTask, hash.p) || (filter != nullptr && !filter(pTask))) {
            free(pTask);
            continue;
        }
        pTask->backend = TERV_SCHED_BACKEND_GENERAL;
        pTask->next = found.head;
        found.head = pTask;
        ++count;
    }
    if (count <= 0) return count;
    TervSchedTaskListAppend(ppTaskList, found.head);
    found.head = nullptr;
    return count;
}

int tervschedule_get_by_id(int32_t id, TERV_SCHED_TASK *pTask)
{
    if (pTask == nullptr) {
        TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER);
        return -1;
    }
    tlibc::SzHash hash(TLIBCSzHashAlloc(4096));
    if (hash.p == nullptr) return -1;
    pTask->state = TERV_SCHED_STATE_NOT_EXISTED;
    pTask->backend = TERV_SCHED_BACKEND_GENERAL;
    if (int present = tervschedule_task_file_check(); present <= 0) return present;
    char section[32];
    snprintf(section, sizeof section, "%ld", static_cast<long>(id));
    int n = TLIBCFileGetSection(TERVSCHEDULE_TASK_FILE, section, &hash.p);
    if (n < 0) {
        syslog(LOG_ERR, "%s:%d Get section [%s] from [%s] failed. [0x%04X %s:%d]", TLIBC_SRC_FILE, __LINE__, section,
               TERVSCHEDULE_TASK_FILE, ERR_ARGS);
        return -1;
    }
    if (n == 0) return 0;
    return TaskFromSection(pTask, hash.p) ? 1 : -1;
}

int tervschedule_id_compare(const void *a, const void *b)
{
    int32_t x = *static_cast<const int32_t *>(a), y = *static_cast<const int32_t *>(b);
    return x < y ? -1 : x > y ? 1 : 0;
}

int tervschedule_alloc_id(int32_t *pID)
{
    if (!TLIBC_ARG_CHECK(((void *)0) != pID)) return -1;
    TaskList tasks;
    int n = tervschedule_list(&tasks.head, nullptr);
    if (n < 0) return -1;
    if (n == 0) {
        *pID = 1;
        return 0;
    }
    auto *ids = static_cast<int32_t *>(calloc(static_cast<size_t>(n), sizeof(int32_t)));
    if (ids == nullptr) {
        syslog(LOG_ERR, "%s:%d Alloc id slot failed. num:[%d] [0x%04X %s:%d]", TLIBC_SRC_FILE, __LINE__, n, ERR_ARGS);
        return -1;
    }
    int k = 0;
    for (const TERV_SCHED_TASK *t = tasks.head; t != nullptr && k < n; t = t->next) ids[k++] = t->id;
    qsort(ids, static_cast<size_t>(k), sizeof(int32_t), tervschedule_id_compare);
    if (k == 1) {
        *pID = ids[0] + 1;
    } else if (ids[0] > 1) {
        *pID = 1;
    } else {
        *pID = ids[k - 1] + 1;
        for (int i = 1; i < k; ++i) {
            if (ids[i] - ids[i - 1] > 1) {
                *pID = ids[i - 1] + 1;
                break;
            }
        }
    }
    free(ids);
    return 0;
}

int tervschedule_get_default(TERV_SCHED_TASK *pTask)
{
    if (pTask == nullptr) {
        TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER);
        return -1;
    }
    int32_t id;
    if (tervschedule_alloc_id(&id) < 0) {
        syslog(LOG_ERR, "%s:%d Get next id failed. [0x%04X %s:%d]", TLIBC_SRC_FILE, __LINE__, ERR_ARGS);
        return -1;
    }
    char name[32];
    snprintf(name, sizeof name, "Task %ld", static_cast<long>(id));
    const char *const pairs[][2] = {
        {"id", "-1"},        {"name", name},     {"run hour", "0"},  {"run min", "0"},   {"start year", "0"},
        {"start month", "0"}, {"start day", "0"}, {"app", ""},        {"app name", ""},   {"action", ""},
        {"cmd", ""},         {"state", "enabled"}, {"type", "daily"},
    };
    return TervSchedTaskDefaultFill(pTask, pairs, std::size(pairs));
}

int tervschedule_create(TERV_SCHED_TASK *pTask)
{
    if (pTask == nullptr) {
        TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER);
        return -1;
    }
    int32_t id;
    if (tervschedule_alloc_id(&id) < 0) return -1;
    if (pTask->name[0] == '\0') snprintf(pTask->name, sizeof pTask->name, "Task %ld", static_cast<long>(id));
    pTask->id = id;
    return StoreAndSync(id, pTask);
}

int tervschedule_edit(TERV_SCHED_TASK *pTask)
{
    if (pTask == nullptr) {
        TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER);
        return -1;
    }
    return StoreAndSync(pTask->id, pTask);
}

int tervschedule_delete(int32_t id)
{
    int removed = tervschedule_save(id, nullptr);
    if (removed < 0) {
        syslog(LOG_ERR, "%s:%d set task failed. [%ld] [0x%04X %s:%d]", TLIBC_SRC_FILE, __LINE__, static_cast<long>(id),
               ERR_ARGS);
        return -1;
    }
    if (removed == 0) return 0;
    if (tervschedule_sync() < 0) {
        syslog(LOG_ERR, "%s:%d sync crontab failed. [0x%04X %s:%d]", TLIBC_SRC_FILE, __LINE__, ERR_ARGS);
        return -1;
    }
    return 1;
}

int tervschedule_sync()
{
    TaskList tasks;
    if (tervschedule_list(&tasks.head, nullptr) < 0) {
        syslog(LOG_ERR, "%s:%d get task list failed. [0x%04X %s:%d]", TLIBC_SRC_FILE, __LINE__, ERR_ARGS);
        return -1;
    }
    if (TERVSchedTaskListSort(&tasks.head, "id", 1) < 0) {
        syslog(LOG_ERR, "%s:%d failed to sort task list. [0x%04X %s:%d]", TLIBC_SRC_FILE, __LINE__, ERR_ARGS);
        return -1;
    }
    if (tervschedule_crontab_write(tasks.head) < 0) {
        syslog(LOG_ERR, "%s:%d sync task list failed. [0x%04X %s:%d]", TLIBC_SRC_FILE, __LINE__, ERR_ARGS);
        return -1;
    }
    return 0;
}

int tervschedule_run(TERV_SCHED_TASK *pTask, int *pStatusCode, char *szComment, int cbComment)
{
    if (!TervSchedRunArgsCheck(pTask, pStatusCode, szComment, cbComment)) return -1;
    TervSchedRunShell(pTask->cmd, pStatusCode, szComment, cbComment);
    return 0;
}
