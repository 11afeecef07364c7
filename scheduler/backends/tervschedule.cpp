// The general-schedule backend's operations.
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <new>
#include <string>
#include <vector>

#include "sched_internal.h"
#include "tervschedule.h"
#include "tlibc_check.h"
#include "tlibc_err.h"
#include "tlibc_file_replace.h"
#include "tlibc_file_section.h"
#include "tlibc_fixed_path.h"
#include "tlibc_raii.h"
#include "tlibc_szhash.h"
#include "tlibc_szlist.h"


namespace {

// Releases a task list on every way out.
using TaskList = tlibc::Held<TERV_SCHED_TASK *, TERVSchedTaskListFree>;

// Fills the task from a section and gives it its next run; false (logged)
// when either fails.
bool TaskFromSection(TERV_SCHED_TASK *pTask, const TLIB_SZHASH *pHash)
{
    if (TERVSchedTaskFromHash(pTask, pHash) < 0) {
        syslog(LOG_ERR, "%s:%d Init task from hash failed. " TLIBC_ERR_FMT, TLIBC_SRC_FILE, __LINE__, TLIBC_ERR_ARGS);
        return false;
    }
    if (TERVSchedTaskNextTriggerTimeGet(pTask) < 0) {
        syslog(LOG_ERR, "%s:%d Failed to obtain next trigger time. id:[%ld]. " TLIBC_ERR_FMT, TLIBC_SRC_FILE,
               __LINE__, static_cast<long>(pTask->id), TLIBC_ERR_ARGS);
        return false;
    }
    return true;
}

// The tasks of one read of the task file, in file order: what the crontab
// needs of each task as the list would hold it.
struct TaskEntry {
    int32_t id;
    std::string line;  // "" for a task without a crontab line
};

struct TaskPass {
    tlibc::SectionFile file{nullptr};  // null: no task file
    std::vector<TaskEntry> tasks;
};

// Hands the name and pairs of every section from the `from`-th on, in file
// order, to fn (-1 fails the pass, 0 goes on). The number of sections, or -1.
template <class Fn>
int ForEachSection(const TLIB_SECTION_FILE *pFile, int from, Fn &&fn)
{
    tlibc::SzList sections(TLIBCSzListAlloc(1024));
    if (sections.p == nullptr) return -1;
    int n = TLIBCSectionFileEnumSection(pFile, &sections.p);
    if (n <= 0) return n;
    tlibc::SzHash hash(TLIBCSzHashAlloc(4096));
    if (hash.p == nullptr) return -1;
    for (int i = from; i < n; ++i) {
        const char *name = TLIBCSzListGet(sections.p, i);
        TLIBCSzHashClear(hash.p);
        // A section that cannot be read ends the listing: a list without it
        // would drop its crontab line and let its id be handed out again.
        if (TLIBCSectionFileGetSectionAt(pFile, i, &hash.p) < 0) {
            syslog(LOG_ERR, "%s:%d Get section [%s] from [%s] failed. " TLIBC_ERR_FMT, TLIBC_SRC_FILE, __LINE__, name,
                   TERVSCHEDULE_TASK_FILE, TLIBC_ERR_ARGS);
            return -1;
        }
        if (fn(name, hash.p) < 0) return -1;
    }
    return n;
}

// The entries of the sections from the `from`-th on, added to the pass;
// crontab lines only when asked. 0 or -1.
int CollectTasks(TaskPass *pPass, int from, bool withLines)
{
    // One record serves every section, zeroed first as a new task is.
    tlibc::HeapPtr<TERV_SCHED_TASK> task(static_cast<TERV_SCHED_TASK *>(malloc(sizeof(TERV_SCHED_TASK))));
    if (!task) {
        TLIBC_ERR_SET(TLIBC_ERR_OUT_OF_MEMORY);
        return -1;
    }
    int rc = ForEachSection(pPass->file.p, from, [&](const char *, const TLIB_SZHASH *pHash) {
        memset(task.get(), 0, sizeof(TERV_SCHED_TASK));
        if (!TaskFromSection(task.get(), pHash)) return 0;
        try {
            pPass->tasks.push_back({task->id, withLines ? tervschedule_crontab_line(task.get()) : std::string()});
            return 0;
        } catch (const std::bad_alloc &) {
            TLIBC_ERR_SET(TLIBC_ERR_OUT_OF_MEMORY);
            return -1;
        }
    });
    return rc < 0 ? -1 : 0;
}

// Reads the task file once and takes every task's entry. 0 (also without a
// task file), or -1.
int ReadTasks(TaskPass *pPass, bool withLines)
{
    if (int present = tervschedule_task_file_check(); present <= 0) return present;
    pPass->file.p = TLIBCSectionFileRead(TERVSCHEDULE_TASK_FILE);
    if (pPass->file.p == nullptr) return -1;
    return CollectTasks(pPass, 0, withLines);
}

// The lowest free id among the tasks read.
int LowestFreeId(const TaskPass &pass, int32_t *pID)
{
    const int n = static_cast<int>(pass.tasks.size());
    if (n == 0) {
        *pID = 1;
        return 0;
    }
    auto *ids = static_cast<int32_t *>(calloc(static_cast<size_t>(n), sizeof(int32_t)));
    if (ids == nullptr) {
        syslog(LOG_ERR, "%s:%d Alloc id slot failed. num:[%d] " TLIBC_ERR_FMT, TLIBC_SRC_FILE, __LINE__, n, TLIBC_ERR_ARGS);
        return -1;
    }
    for (int k = 0; k < n; ++k) ids[k] = pass.tasks[static_cast<size_t>(k)].id;
    qsort(ids, static_cast<size_t>(n), sizeof(int32_t), tervschedule_id_compare);
    if (n == 1) {
        *pID = ids[0] + 1;
    } else if (ids[0] > 1) {
        *pID = 1;
    } else {
        *pID = ids[n - 1] + 1;
        for (int i = 1; i < n; ++i) {
            if (ids[i] - ids[i - 1] > 1) {
                *pID = ids[i - 1] + 1;
                break;
            }
        }
    }
    free(ids);
    return 0;
}

// The crontab from the task file. When `before` is the pass of the file
// read before a store that only appended sections, its tasks stand as they
// were and only the new sections are read: the tasks a full pass gives.
int SyncFrom(const TaskPass *before)
{
    TaskPass now;
    int rc = tervschedule_task_file_check();
    if (rc > 0) {
        now.file.p = TLIBCSectionFileRead(TERVSCHEDULE_TASK_FILE);
        int from = 0;
        if (now.file.p != nullptr && before != nullptr && before->file.p != nullptr) {
            from = std::max(TLIBCSectionFileAppended(before->file.p, now.file.p), 0);
            if (from > 0) now.tasks = before->tasks;
        }
        rc = now.file.p == nullptr ? -1 : CollectTasks(&now, from, true);
    }
    if (rc < 0) {
        syslog(LOG_ERR, "%s:%d get task list failed. " TLIBC_ERR_FMT, TLIBC_SRC_FILE, __LINE__, TLIBC_ERR_ARGS);
        return -1;
    }
    // In the order of a list sorted by id: the list holds the tasks in
    // reverse file order, and tasks of equal ids keep their list order.
    std::reverse(now.tasks.begin(), now.tasks.end());
    std::stable_sort(now.tasks.begin(), now.tasks.end(),
                     [](const TaskEntry &a, const TaskEntry &b) { return a.id < b.id; });
    std::vector<std::string> lines;
    lines.reserve(now.tasks.size());
    for (TaskEntry &t : now.tasks) lines.push_back(std::move(t.line));
    if (tervschedule_crontab_write(lines) < 0) {
        syslog(LOG_ERR, "%s:%d sync task list failed. " TLIBC_ERR_FMT, TLIBC_SRC_FILE, __LINE__, TLIBC_ERR_ARGS);
        return -1;
    }
    return 0;
}

int StoreAndSync(int32_t id, TERV_SCHED_TASK *pTask, const TaskPass *before)
{
    if (tervschedule_save(id, pTask) < 0) {
        syslog(LOG_ERR, "%s:%d set task failed. [%ld] " TLIBC_ERR_FMT, TLIBC_SRC_FILE, __LINE__, static_cast<long>(id),
               TLIBC_ERR_ARGS);
        return -1;
    }
    if (SyncFrom(before) < 0) {
        syslog(LOG_ERR, "%s:%d sync crontab failed. " TLIBC_ERR_FMT, TLIBC_SRC_FILE, __LINE__, TLIBC_ERR_ARGS);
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
    return terv_sched::BackendFill(szName, "tervschedule", pBackend, ops);
}

int tervschedule_task_file_check()
{
    // Every user may write "/tmp": a file there counts only when it is root's
    // or the caller's own, never a link, a FIFO or another user's file, which
    // would hand that user root's tasks and their commands.
    if (tlibc::IsOwnFile(TERVSCHEDULE_TASK_FILE)) {
        // Its content is read back: others may read it, none may write it.
        if (tlibc::MakeOwnFile(TERVSCHEDULE_TASK_FILE, kTaskFileMode)) return 1;
    } else if (errno == ENOENT) {
        return 0;
    } else if (errno == EPERM || errno == EINVAL) {
        // Set aside, and made anew from the persistent copy when that is
        // root's; without one the task file is missing.
        if (tlibc::SetAsideForeign(TERVSCHEDULE_TASK_FILE, S_IFREG)) {
            struct stat st;
            if (lstat(TERVSCHEDULE_TASK_COPY, &st) != 0 || !tlibc::IsRootsEntry(st, S_IFREG)) return 0;
            // Made root's first, so that the copy keeps root as its owner.
            if (!tlibc::MakeOwnFile(TERVSCHEDULE_TASK_FILE, kTaskFileMode)) {
                TLIBC_ERR_SET(TLIBC_ERR_OPEN_FAILED);
            } else if (tlibc::FileCopy(TERVSCHEDULE_TASK_COPY, TERVSCHEDULE_TASK_FILE)) {
                return 1;
            } else {
                // Not an empty task file in place of the copy's tasks.
                unlink(TERVSCHEDULE_TASK_FILE);
            }
            syslog(LOG_ERR, "%s:%d Copy sched conf failed. [%s] -> [%s] " TLIBC_ERR_FMT, TLIBC_SRC_FILE, __LINE__,
                   TERVSCHEDULE_TASK_COPY, TERVSCHEDULE_TASK_FILE, TLIBC_ERR_ARGS);
            return -1;
        }
    }
    TLIBC_ERR_SET(TLIBC_ERR_STAT_FAILED);
    return -1;
}

int tervschedule_list(TERV_SCHED_TASK **ppTaskList, TERV_SCHED_TASK_FILTER filter)
{
    if (!TLIBC_ARG_CHECK(((void *)0) != ppTaskList)) return -1;
    if (int present = tervschedule_task_file_check(); present <= 0) return present;
    // Read once: each section is taken from memory, not from another pass
    // over the file.
    tlibc::SectionFile file(TLIBCSectionFileRead(TERVSCHEDULE_TASK_FILE));
    if (file.p == nullptr) return -1;
    TaskList found;
    int count = 0;
    int rc = ForEachSection(file.p, 0, [&](const char *name, const TLIB_SZHASH *pHash) {
        // calloc, not a copy of a filled record: the record is large and
        // most of it stays untouched.
        auto *pTask = static_cast<TERV_SCHED_TASK *>(calloc(1, sizeof(TERV_SCHED_TASK)));
        if (pTask == nullptr) {
            syslog(LOG_ERR, "%s:%d malloc TERV_SCHED_TASK failed. key:[%s]", TLIBC_SRC_FILE, __LINE__, name);
            TLIBC_ERR_SET(TLIBC_ERR_OUT_OF_MEMORY);
            return -1;
        }
        if (!TaskFromSection(pTask, pHash) || (filter != nullptr && !filter(pTask))) {
            free(pTask);
            return 0;
        }
        pTask->backend = TERV_SCHED_BACKEND_GENERAL;
        pTask->next = found.v;
        found.v = pTask;
        ++count;
        return 0;
    });
    if (rc < 0) return -1;
    if (count <= 0) return count;
    terv_sched::TaskListAppend(ppTaskList, found.v);
    found.v = nullptr;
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
        syslog(LOG_ERR, "%s:%d Get section [%s] from [%s] failed. " TLIBC_ERR_FMT, TLIBC_SRC_FILE, __LINE__, section,
               TERVSCHEDULE_TASK_FILE, TLIBC_ERR_ARGS);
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
    TaskPass pass;
    if (ReadTasks(&pass, false) < 0) return -1;
    return LowestFreeId(pass, pID);
}

int tervschedule_get_default(TERV_SCHED_TASK *pTask)
{
    if (pTask == nullptr) {
        TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER);
        return -1;
    }
    int32_t id;
    if (tervschedule_alloc_id(&id) < 0) {
        syslog(LOG_ERR, "%s:%d Get next id failed. " TLIBC_ERR_FMT, TLIBC_SRC_FILE, __LINE__, TLIBC_ERR_ARGS);
        return -1;
    }
    char name[32];
    snprintf(name, sizeof name, "Task %ld", static_cast<long>(id));
    const char *const pairs[][2] = {
        {"id", "-1"},        {"name", name},     {"run hour", "0"},  {"run min", "0"},   {"start year", "0"},
        {"start month", "0"}, {"start day", "0"}, {"app", ""},        {"app name", ""},   {"action", ""},
        {"cmd", ""},         {"state", "enabled"}, {"type", "daily"},
    };
    return terv_sched::TaskDefaultFill(pTask, pairs, std::size(pairs));
}

int tervschedule_create(TERV_SCHED_TASK *pTask)
{
    if (pTask == nullptr) {
        TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER);
        return -1;
    }
    // One pass gives the free id and the crontab lines of the tasks there;
    // the sync reads only what the store appended.
    TaskPass before;
    int32_t id;
    if (ReadTasks(&before, true) < 0 || LowestFreeId(before, &id) < 0) return -1;
    if (pTask->name[0] == '\0') snprintf(pTask->name, sizeof pTask->name, "Task %ld", static_cast<long>(id));
    pTask->id = id;
    return StoreAndSync(id, pTask, &before);
}

int tervschedule_edit(TERV_SCHED_TASK *pTask)
{
    if (pTask == nullptr) {
        TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER);
        return -1;
    }
    return StoreAndSync(pTask->id, pTask, nullptr);
}

int tervschedule_delete(int32_t id)
{
    int removed = tervschedule_save(id, nullptr);
    if (removed < 0) {
        syslog(LOG_ERR, "%s:%d set task failed. [%ld] " TLIBC_ERR_FMT, TLIBC_SRC_FILE, __LINE__, static_cast<long>(id),
               TLIBC_ERR_ARGS);
        return -1;
    }
    if (removed == 0) return 0;
    if (tervschedule_sync() < 0) {
        syslog(LOG_ERR, "%s:%d sync crontab failed. " TLIBC_ERR_FMT, TLIBC_SRC_FILE, __LINE__, TLIBC_ERR_ARGS);
        return -1;
    }
    return 1;
}

int tervschedule_sync()
{
    return SyncFrom(nullptr);
}

int tervschedule_run(TERV_SCHED_TASK *pTask, int *pStatusCode, char *szComment, int cbComment)
{
    if (!terv_sched::RunArgsCheck(pTask, pStatusCode, szComment, cbComment)) return -1;
    terv_sched::RunShell(pTask->cmd, pStatusCode, szComment, cbComment);
    return 0;
}
