// The backend table and the task operations that dispatch to it.
#include <syslog.h>

#include <cstdlib>

#include "sched_internal.h"
#include "tervautopower.h"
#include "tervschedule.h"
#include "tlibc_check.h"
#include "tlibc_err.h"

namespace {

// Routes task operations to the backend that owns the task and runs plugin hooks around creating
// and editing. The table of known backends is turned into a filled array on first use; operations
// then search it by backend id, or by asking the backends in turn when just a task id is known.
// Load and Save sit on top and treat id -1 as a new task. Edit fetches the stored task first so
// that the hooks see both the old and the new one.
struct BackendInit {
    int32_t id;
    const char *name;
    const char *initName;
    terv_sched::TERV_SCHED_BACKEND_INIT init;
};

// The backends in table order.
const BackendInit kBackends[] = {
    {TERV_SCHED_BACKEND_GENERAL, "tervschedule", "tervschedule_init", tervschedule_init},
    {TERV_SCHED_BACKEND_AUTOPOWER, "tervautopower", "tervautopower_init", tervautopower_init},
};

// Entries below gBackendCount are filled; those above it hold nothing usable. The flag is set
// after the last init has succeeded, so a failed start is tried again from the beginning on the
// next call.
TERV_SCHED_BACKEND gBackends[TERV_SCHED_BACKEND_MAX];
int gBackendCount = 0;
bool gBackendsComplete = false;


using Operation = int (*TERV_SCHED_BACKEND::*)(TERV_SCHED_TASK *);

// The operation is chosen by a pointer to member, which lets one search serve get_default, create
// and edit. The first entry with the task's backend id and a non-null operation is used, and its
// result is returned unchanged. The task must not be null.
int Dispatch(TERV_SCHED_TASK *pTask, Operation op, const char *szOp)
{
    if (TERVSchedBackendInit() < 0) {
        syslog(LOG_ERR, "%s:%d Init backend failed. " TLIBC_ERR_FMT, TLIBC_SRC_FILE, __LINE__, TLIBC_ERR_ARGS);
        return -1;
    }
    for (int i = 0; i < gBackendCount; ++i) {
        if (gBackends[i].id != pTask->backend || gBackends[i].*op == nullptr) continue;
        // The parentheses are required, because a call binds tighter than the pointer-to-member
        // operator.
        int ret = (gBackends[i].*op)(pTask);
        if (ret < 0) {
            syslog(LOG_ERR, "%s:%d Failed to %s for backend [%ld] id:[%ld] " TLIBC_ERR_FMT, TLIBC_SRC_FILE, __LINE__,
                   szOp, static_cast<long>(i), static_cast<long>(pTask->id), TLIBC_ERR_ARGS);
        }
        return ret;
    }
    syslog(LOG_ERR, "%s:%d No %s backend (%ld) is found for task [%ld] ", TLIBC_SRC_FILE, __LINE__, szOp,
           static_cast<long>(pTask->backend), static_cast<long>(pTask->id));
    TLIBC_ERR_SET(TLIBC_ERR_KEY_NOT_FOUND);
    return -1;
}

// A hook record for one operation, released with its hooks.
struct Hooks {
    TERV_SCHED_TASK_PLUGIN *p = static_cast<TERV_SCHED_TASK_PLUGIN *>(calloc(1, sizeof(TERV_SCHED_TASK_PLUGIN)));
    bool ready = false;

    Hooks(const char *szEvent, const TERV_SCHED_TASK *pPrev, const TERV_SCHED_TASK *pNew)
    {
        // A failed allocation or a failed plugin init leaves ready false; the record may still
        // exist in the second case, so p and ready have to be tested separately.
        ready = p != nullptr && TERVSchedTaskPluginInit(p, szEvent, pPrev, pNew) == 0;
    }
    ~Hooks()
    {
        if (p == nullptr) return;
        TERVSchedTaskPluginExit(p);
        free(p);
    }
    // A copy would share the record and free it a second time.
    Hooks(const Hooks &) = delete;
    Hooks &operator=(const Hooks &) = delete;

    void Post(int result)
    {
        if (p == nullptr) return;
        // The result is stored before the run so that the post hooks can read it.
        p->result = result;
        if (TERVSchedTaskPluginRun(TERV_PLUGIN_ACTION_POST, p) < 0) {
            syslog(LOG_ERR, "%s:%d Fail to execute task plugin (POST)", TLIBC_SRC_FILE, __LINE__);
        }
    }
};

}  // namespace

int TERVSchedBackendInit()
{
    if (gBackendsComplete) return 0;
    gBackendCount = 0;
    for (const BackendInit &b : kBackends) {
        // The limit is tested before the slot is touched, so a table longer than the array fails
        // instead of writing past its end.
        if (gBackendCount == TERV_SCHED_BACKEND_MAX) {
            syslog(LOG_ERR, "%s:%d Too many backends", TLIBC_SRC_FILE, __LINE__);
            gBackendCount = 0;
            return -1;
        }
        TERV_SCHED_BACKEND &entry = gBackends[gBackendCount];
        entry = TERV_SCHED_BACKEND{};
        // The id goes in before the init runs, since BackendFill keeps the id it finds there while
        // replacing the rest.
        entry.id = b.id;
        if (b.init(b.name, &entry) < 0) {
            syslog(LOG_ERR, "%s:%d Backend init failed on backends %s.", TLIBC_SRC_FILE, __LINE__, b.initName);
            gBackendCount = 0;
            return -1;
        }
        ++gBackendCount;
    }
    gBackendsComplete = true;
    return 0;
}

int TERVSchedTaskGetDefault(TERV_SCHED_TASK *pTask)
{
    if (!TLIBC_ARG_CHECK(((void *)0) != pTask)) return -1;
    // The caller must have set pTask->backend beforehand, as it alone decides whose defaults are
    // used.
    return Dispatch(pTask, &TERV_SCHED_BACKEND::get_default, "get_default");
}

int TERVSchedTaskGetByID(int32_t id, TERV_SCHED_TASK *pTask)
{
    if (pTask == nullptr) {
        TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER);
        return -1;
    }
    if (TERVSchedBackendInit() < 0) {
        syslog(LOG_ERR, "%s:%d Init backend failed. " TLIBC_ERR_FMT, TLIBC_SRC_FILE, __LINE__, TLIBC_ERR_ARGS);
        return -1;
    }
    for (int i = 0; i < gBackendCount; ++i) {
        const TERV_SCHED_BACKEND &b = gBackends[i];
        // A backend without owns_id is asked about every id, so table order matters. One that
        // disowns the id or cannot fetch is passed over.
        if ((b.owns_id != nullptr && !b.owns_id(id)) || b.get_by_id == nullptr) continue;
        int ret = b.get_by_id(id, pTask);
        if (ret < 0) {
            syslog(LOG_ERR, "%s:%d Failed to get_by_id for backend [%d] id:[%ld] " TLIBC_ERR_FMT, TLIBC_SRC_FILE,
                   __LINE__, i, static_cast<long>(id), TLIBC_ERR_ARGS);
            return -1;
        }
        // 1 means found. A negative result ends the search as an error, and other results such as
        // 0 let the next backend try.
        if (ret == 1) return 0;
    }
    syslog(LOG_ERR, "%s:%d No %s backend is found for task [%ld] ", TLIBC_SRC_FILE, __LINE__, "get_by_id",
           static_cast<long>(id));
    TLIBC_ERR_SET(TLIBC_ERR_KEY_NOT_FOUND);
    return -1;
}

int TERVSchedTaskList(int32_t backend, TERV_SCHED_TASK **ppTaskList, TERV_SCHED_TASK_FILTER filter)
{
    if (!TLIBC_ARG_CHECK(((void *)0) != ppTaskList)) return -1;
    if (TERVSchedBackendInit() < 0) {
        syslog(LOG_ERR, "%s:%d Init backend failed. " TLIBC_ERR_FMT, TLIBC_SRC_FILE, __LINE__, TLIBC_ERR_ARGS);
        return -1;
    }
    for (int i = 0; i < gBackendCount; ++i) {
        if (gBackends[i].id == backend && gBackends[i].list != nullptr) return gBackends[i].list(ppTaskList, filter);
    }
    TLIBC_ERR_SET(TLIBC_ERR_KEY_NOT_FOUND);
    return -1;
}

int TERVSchedTaskLoad(int32_t id, TERV_SCHED_TASK *pTask)
{
    // Ids below -1 are refused; -1 asks for a default task, for which the record must already name
    // its backend.
    if (!TLIBC_ARG_CHECK(-1 <= id) || !TLIBC_ARG_CHECK(NULL != pTask)) return -1;
    if (id == -1) {
        if (TERVSchedTaskGetDefault(pTask) < 0) {
            syslog(LOG_ERR, "%s:%d get default task failed. " TLIBC_ERR_FMT, TLIBC_SRC_FILE, __LINE__, TLIBC_ERR_ARGS);
            return -1;
        }
        return 0;
    }
    if (TERVSchedTaskGetByID(id, pTask) < 0) {
        syslog(LOG_ERR, "%s:%d get task failed. [%ld] " TLIBC_ERR_FMT, TLIBC_SRC_FILE, __LINE__, static_cast<long>(id),
               TLIBC_ERR_ARGS);
        return -1;
    }
    return 0;
}

int TERVSchedTaskSave(TERV_SCHED_TASK *pTask)
{
    if (!TLIBC_ARG_CHECK(((void *)0) != pTask)) return -1;
    // The id alone decides between adding and changing, so a record filled by Load with -1 ends up
    // in Create unless its id was set since.
    if (pTask->id == -1) {
        if (TERVSchedTaskCreate(pTask) < 0) {
            syslog(LOG_ERR, "%s:%d Add task failed. " TLIBC_ERR_FMT, TLIBC_SRC_FILE, __LINE__, TLIBC_ERR_ARGS);
            return -1;
        }
        return 0;
    }
    if (TERVSchedTaskEdit(pTask) < 0) {
        syslog(LOG_ERR, "%s:%d Set task failed. [%ld] " TLIBC_ERR_FMT, TLIBC_SRC_FILE, __LINE__,
               static_cast<long>(pTask->id), TLIBC_ERR_ARGS);
        return -1;
    }
    return 0;
}

int TERVSchedTaskCreate(TERV_SCHED_TASK *pTask)
{
    if (pTask == nullptr) {
        TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER);
        return -1;
    }
    int ret = Dispatch(pTask, &TERV_SCHED_BACKEND::create, "create");
    // Creating runs only the post hooks, with the result; they leave the
    // caller's error state as the operation set it.
    const tlibc::ErrStateKeep kept;
    {
        // The inner block ends before the error state is restored, so what the plugin exit does to
        // that state is undone as well.
        Hooks hooks("task_create", nullptr, pTask);
        hooks.Post(ret);
    }
    kept.Restore();
    return ret;
}

int TERVSchedTaskEdit(TERV_SCHED_TASK *pTask)
{
    if (!TLIBC_ARG_CHECK(((void *)0) != pTask)) return -1;
    auto *pStored = static_cast<TERV_SCHED_TASK *>(calloc(1, sizeof(TERV_SCHED_TASK)));
    if (pStored == nullptr) {
        TLIBC_ERR_SET(TLIBC_ERR_OUT_OF_MEMORY);
        return -1;
    }
    // A task that cannot be fetched is not edited, and no hooks run for it.
    if (TERVSchedTaskGetByID(pTask->id, pStored) < 0) {
        syslog(LOG_ERR, "%s:%d get task failed. id:[%ld] " TLIBC_ERR_FMT, TLIBC_SRC_FILE, __LINE__,
               static_cast<long>(pTask->id), TLIBC_ERR_ARGS);
        free(pStored);
        return -1;
    }
    int ret = -1;
    {
        Hooks hooks("task_edit", pStored, pTask);
        // Without a working plugin record the edit is not attempted and ret stays -1, whereas a
        // failing pre hook is logged and the edit goes ahead.
        if (hooks.ready) {
            if (TERVSchedTaskPluginRun(TERV_PLUGIN_ACTION_PRE, hooks.p) < 0) {
                syslog(LOG_ERR, "%s:%d Fail to execute task plugin (PRE)", TLIBC_SRC_FILE, __LINE__);
            }
            ret = Dispatch(pTask, &TERV_SCHED_BACKEND::edit, "edit");
        }
        const tlibc::ErrStateKeep kept;
        hooks.Post(ret);
        kept.Restore();
    }
    // Freed after the block, because the hooks were given this pointer and end with the block.
    free(pStored);
    return ret;
}
