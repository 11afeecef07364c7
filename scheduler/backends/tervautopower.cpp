// The automatic power backend's operations.
#include <syslog.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "sched_internal.h"
#include "terv_crontab.h"
#include "tervautopower.h"
#include "tlibc_check.h"
#include "tlibc_err.h"
#include "tlibc_file_key_value.h"
#include "tlibc_raii.h"


namespace {

// The leading digit of an id holds kind and state: 6 is power-on disabled, 7 power-on enabled, 8
// power-off disabled, 9 power-off enabled. The digits below it hold weekdays, hour and minute.
constexpr int32_t kOnBase = 60000000;
constexpr int32_t kOffBase = 80000000;
constexpr int32_t kDigit = 10000000;

// The entries of one kind; false (logged) when they cannot be read.
struct Entries {
    // Only the first n elements are filled; the rest stay uninitialised.
    TERV_AUTOPOWER_SCHED e[TERV_AUTOPOWER_MAX_ENTRIES];
    int n = 0;

    // The caller passes its own line so that the log names the place of the read, not this helper.
    bool Read(int off, int line)
    {
        n = TERVAutoPowerConfGet(off, TERV_AUTOPOWER_MAX_ENTRIES, e);
        if (n >= 0) return true;
        syslog(LOG_ERR, "%s:%d Get auto poweron conf failed. " TLIBC_ERR_FMT, TLIBC_SRC_FILE, line, TLIBC_ERR_ARGS);
        return false;
    }
    // The position of the first entry with the id, or -1.
    int Find(int32_t id, int off) const
    {
        for (int i = 0; i < n; ++i) {
            if (tervautopower_sched_to_id(&e[i], off) == id) return i;
        }
        return -1;
    }
};

const char *OnOff(int off)
{
    return off ? "off" : "on";
}

// Fills only the fields a power entry decides; FillTask sets the name, id and defaults first.
int tervautopower_get_from_psched(const TERV_AUTOPOWER_SCHED *pSched, int off, TERV_SCHED_TASK *pTask)
{
    if (!TLIBC_ARG_CHECK(((void *)0) != pSched) || !TLIBC_ARG_CHECK(((void *)0) != pTask)) return -1;
    pTask->state = pSched->enabled == 1 ? TERV_SCHED_STATE_ENABLED : TERV_SCHED_STATE_DISABLED;
    // Bit d becomes character d: weekdays 65 (bits 0 and 6) gives "1000001".
    // tervautopower_task_to_sched reads the string back the same way.
    for (int d = 0; d <= 6; ++d) pTask->week[d] = (pSched->weekdays & (1 << d)) ? '1' : '0';
    pTask->week[7] = '\0';
    // 127 has all seven day bits set, so the entry counts as daily.
    pTask->type = pSched->weekdays == 127 ? TERV_SCHED_TYPE_DAILY : TERV_SCHED_TYPE_WEEKLY;
    // With equal first and last hours and no repeat, the task fires once on its day.
    pTask->run_hour = pTask->last_work_hour = static_cast<uint32_t>(pSched->hour);
    pTask->run_min = static_cast<uint32_t>(pSched->minute);
    pTask->repeat_hour = 0;
    pTask->listable = pTask->can_run_app_same_time = pTask->can_run_task_same_time = 1;
    pTask->can_edit_name = pTask->can_edit_owner = 0;
    // Only power-off can be started by hand; tervautopower_run does nothing for a power-on task.
    pTask->can_run_from_ui = off ? 1 : 0;
    snprintf(pTask->app, sizeof pTask->app, "%s", "TERV.TQS.TaskScheduler.AutoPower");
    // Gives "poweron" or "poweroff", the exact texts that tervautopower_create and
    // tervautopower_run compare against.
    snprintf(pTask->app_args, sizeof pTask->app_args, "power%s", OnOff(off));
    snprintf(pTask->app_name, sizeof pTask->app_name, "%s", "#schedule:power_on_off#");
    snprintf(pTask->action, sizeof pTask->action, "#schedule:power_%s#", OnOff(off));
    pTask->backend = TERV_SCHED_BACKEND_AUTOPOWER;
    return 0;
}

// The reverse of the conversion above, for state, days and time only. On or off is not part of the
// entry, so callers must carry it separately.
int tervautopower_task_to_sched(const TERV_SCHED_TASK *pTask, TERV_AUTOPOWER_SCHED *pSched)
{
    if (!TLIBC_ARG_CHECK(((void *)0) != pTask) || !TLIBC_ARG_CHECK(((void *)0) != pSched)) return -1;
    pSched->enabled = pTask->state == TERV_SCHED_STATE_ENABLED ? 1 : 0;
    int weekdays = 0;
    for (int d = 0; d <= 6; ++d) {
        // Any character other than '0' counts as a chosen day.
        if (pTask->week[d] != '0') weekdays |= 1 << d;
    }
    pSched->weekdays = static_cast<int8_t>(weekdays);
    pSched->hour = static_cast<int8_t>(pTask->run_hour);
    pSched->minute = static_cast<int8_t>(pTask->run_min);
    return 0;
}

// A task of the entry: the default power task, named, with the entry's id
// and values. false (logged) on failure.
bool FillTask(TERV_SCHED_TASK *pTask, const TERV_AUTOPOWER_SCHED &entry, int off, const char *szName)
{
    // The defaults must come first: they write the id -1 and the name "Power", which the next
    // steps replace.
    if (tervautopower_get_default(pTask) < 0) {
        syslog(LOG_ERR, "%s:%d Get default failed. " TLIBC_ERR_FMT, TLIBC_SRC_FILE, __LINE__, TLIBC_ERR_ARGS);
        return false;
    }
    snprintf(pTask->name, sizeof pTask->name, "%s", szName);
    pTask->id = tervautopower_sched_to_id(&entry, off);
    if (tervautopower_get_from_psched(&entry, off, pTask) < 0) {
        syslog(LOG_ERR, "%s:%d Get task from Power schedule failed. id:[%ld]", TLIBC_SRC_FILE, __LINE__,
               static_cast<long>(pTask->id));
        return false;
    }
    // Comes last because the trigger time depends on the days and time just filled in.
    if (TERVSchedTaskNextTriggerTimeGet(pTask) < 0) {
        syslog(LOG_ERR, "%s:%d Failed to obtain next trigger time. id:[%ld]. " TLIBC_ERR_FMT, TLIBC_SRC_FILE,
               __LINE__, static_cast<long>(pTask->id), TLIBC_ERR_ARGS);
        return false;
    }
    return true;
}

// Runs the sync after a change, logging the caller's line and wording on failure.
int Sync(int line, const char *szWhat)
{
    if (tervautopower_sync() == 0) return 0;
    syslog(LOG_ERR, "%s:%d %s failed. " TLIBC_ERR_FMT, TLIBC_SRC_FILE, line, szWhat, TLIBC_ERR_ARGS);
    return -1;
}

// Saves a task under the id, or removes the entry when the task is null. Passes on the result: 1
// written, 0 nothing to do, -1 failed.
int Store(int32_t id, const TERV_SCHED_TASK *pTask, int line)
{
    int ret = tervautopower_save(id, pTask);
    if (ret < 0) {
        syslog(LOG_ERR, "%s:%d set task failed. [%ld] " TLIBC_ERR_FMT, TLIBC_SRC_FILE, line, static_cast<long>(id),
               TLIBC_ERR_ARGS);
    }
    return ret;
}

// Removes every crontab line of the feasibility check, then writes one per
// enabled power-off entry.
bool CrontabSync(const Entries &off)
{
    // Each pass removes one matching line until none is left. The bound of 100 equals the most
    // entries a section holds, and keeps the loop from running forever.
    for (int i = 0; i < 100; ++i) {
        int ret = TLIBCFileSetLine(TERV_CRONTAB_FILE, TERVAUTOPOWER_POWEROFF_CHECK, nullptr, 0);
        if (ret == 0) break;
        if (ret < 0) {
            syslog(LOG_ERR, "%s:%d Failed to remove line in crontab (0x%x)", TLIBC_SRC_FILE, __LINE__, TLIBCErrGet());
            return false;
        }
    }
    if (TERVCrontabUpdate(TERVAUTOPOWER_POWEROFF_CHECK, nullptr, 1) < 0) {
        syslog(LOG_ERR, "%s:%d Failed to kill crontab task (0x%x)", TLIBC_SRC_FILE, __LINE__, TLIBCErrGet());
        return false;
    }
    for (int i = 0; i < off.n; ++i) {
        const TERV_AUTOPOWER_SCHED &e = off.e[i];
        // A disabled entry stays in the configuration but gets no crontab line.
        if (e.enabled != 1) continue;
        TERVSCHEDULE schedule{};
        schedule.weekdays = e.weekdays;
        // Equal start and end hours with interval 0 mean a single run on each chosen day.
        schedule.start_hour = schedule.end_hour = e.hour;
        schedule.hour_interval = 0;
        schedule.minute = e.minute;
        snprintf(schedule.command, sizeof schedule.command, "%s", TERVAUTOPOWER_POWEROFF_CHECK);
        if (TERVScheduleSet(&schedule, 1) < 0) {
            syslog(LOG_ERR, "%s:%d TERVScheduleSet Error %d", TLIBC_SRC_FILE, __LINE__, TLIBCErrGet());
            return false;
        }
    }
    return true;
}

}  // namespace

// Hands the operation table to BackendFill together with the requested name and this backend's own
// name, and returns its result.
int tervautopower_init(const char *szName, TERV_SCHED_BACKEND *pBackend)
{
    const TERV_SCHED_BACKEND ops{.id = 0,
                                 .name = nullptr,
                                 .sync = tervautopower_sync,
                                 .create = tervautopower_create,
                                 .edit = tervautopower_edit,
                                 .del = tervautopower_delete,
                                 .get_default = tervautopower_get_default,
                                 .owns_id = tervautopower_owns_id,
                                 .get_by_id = tervautopower_get_by_id,
                                 .run = tervautopower_run,
                                 .list = tervautopower_list};
    return terv_sched::BackendFill(szName, "tervautopower", pBackend, ops);
}

// Packs an entry into a number: a power-off at 23:30 on all days, enabled, gives 80000000 +
// 10000000 + 1270000 + 2300 + 30 = 91272330. The id therefore changes whenever the entry's values
// do. A null entry gives -1, which no entry owns.
int32_t tervautopower_sched_to_id(const TERV_AUTOPOWER_SCHED *pSched, int off)
{
    if (pSched == nullptr) return -1;
    return (off ? kOffBase : kOnBase) + kDigit * pSched->enabled + 10000 * pSched->weekdays + 100 * pSched->hour +
           pSched->minute;
}

// Unpacks such an id and returns 1, or 0 when it is not one of this backend's. Both outputs may be
// null, so the call also serves as a plain ownership test.
int tervautopower_id_to_sched(int32_t id, TERV_AUTOPOWER_SCHED *pSched, int *pOff)
{
    // 91272330 gives 9, an enabled power-off; -1, the default task's id, gives 0 and is refused.
    int32_t b = id / kDigit;
    if (b < 6 || b > 9) return 0;
    if (pSched != nullptr) {
        pSched->enabled = (b == 7 || b == 9) ? 1 : 0;
        // 91272330 / 10000 is 9127, and the remainder by 1000 drops the leading digit and leaves
        // 127.
        pSched->weekdays = static_cast<int8_t>((id / 10000) % 1000);
        pSched->hour = static_cast<int8_t>((id / 100) % 100);
        pSched->minute = static_cast<int8_t>(id % 100);
    }
    if (pOff != nullptr) *pOff = b >= 8 ? 1 : 0;
    return 1;
}

int tervautopower_owns_id(int32_t id)
{
    return tervautopower_id_to_sched(id, nullptr, nullptr);
}

// Returns 1 when found, 0 when the id belongs elsewhere or no entry has these values any more, -1
// on failure. The backend field is set even when the result is 0.
int tervautopower_get_by_id(int32_t id, TERV_SCHED_TASK *pTask)
{
    if (pTask == nullptr) {
        TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER);
        return -1;
    }
    pTask->backend = TERV_SCHED_BACKEND_AUTOPOWER;
    int off = 0;
    // The id tells which section to read, so the other one is never opened.
    if (!tervautopower_id_to_sched(id, nullptr, &off)) return 0;
    Entries entries;
    if (!entries.Read(off, __LINE__)) return -1;
    int at = entries.Find(id, off);
    if (at < 0) return 0;
    char name[32];
    // The name carries the entry's position, so it can shift when an earlier entry is deleted.
    snprintf(name, sizeof name, "Power%s %d", OnOff(off), at);
    return FillTask(pTask, entries.e[at], off, name) ? 1 : -1;
}

// Collects power-on entries, then power-off ones, and returns how many passed the filter. The
// caller's list is touched only after everything has succeeded.
int tervautopower_list(TERV_SCHED_TASK **pTaskList, TERV_SCHED_TASK_FILTER filter)
{
    if (!TLIBC_ARG_CHECK(((void *)0) != pTaskList)) return -1;
    // Owns the tasks collected so far, so the early returns below release them.
    tlibc::Held<TERV_SCHED_TASK *, TERVSchedTaskListFree> found;
    int count = 0;
    for (int off = 0; off <= 1; ++off) {
        Entries entries;
        if (!entries.Read(off, __LINE__)) return -1;
        for (int i = 0; i < entries.n; ++i) {
            tlibc::HeapPtr<TERV_SCHED_TASK> task(static_cast<TERV_SCHED_TASK *>(calloc(1, sizeof(TERV_SCHED_TASK))));
            if (!task) {
                syslog(LOG_ERR, "%s:%d malloc TERV_SCHED_TASK failed.", TLIBC_SRC_FILE, __LINE__);
                TLIBC_ERR_SET(TLIBC_ERR_OUT_OF_MEMORY);
                return -1;
            }
            char name[32];
            snprintf(name, sizeof name, "Power%s task %d", off ? "Off" : "On", i);
            if (!FillTask(task.get(), entries.e[i], off, name)) return -1;
            // The filter sees a completely filled task; a rejected one is freed as its holder goes
            // out of scope.
            if (filter != nullptr && !filter(task.get())) continue;
            // Adds at the front, so the tasks end up in reverse order of reading.
            task->next = found.v;
            found.v = task.release();
            ++count;
        }
    }
    if (count == 0) return 0;
    terv_sched::TaskListAppend(pTaskList, found.v);
    // The tasks now belong to the caller's list; without this they would be freed on return.
    found.v = nullptr;
    return count;
}

int tervautopower_get_default(TERV_SCHED_TASK *pTask)
{
    if (pTask == nullptr) {
        TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER);
        return -1;
    }
    const char *const pairs[][2] = {
        {"id", "-1"},         {"name", "Power"},   {"run hour", "0"},   {"run min", "0"},
        {"start year", "0"},  {"start month", "0"}, {"start day", "0"}, {"app", ""},
        {"app name", "#schedule:power_on_off#"},   {"action", ""},      {"cmd", ""},
        {"state", "enabled"}, {"type", "daily"},
    };
    return terv_sched::TaskDefaultFill(pTask, pairs, std::size(pairs));
}

// Works on a whole section: read it, change one entry in memory, write it all back. A null task
// deletes. Returns 1 when written, 0 when the id is foreign or there is nothing to delete, -1 on
// failure.
int tervautopower_save(int32_t id, const TERV_SCHED_TASK *pTask)
{
    int off = 0;
    if (!tervautopower_id_to_sched(id, nullptr, &off)) return 0;
    Entries entries;
    if (!entries.Read(off, __LINE__)) return -1;
    int at = entries.Find(id, off);
    if (pTask != nullptr) {
        TERV_AUTOPOWER_SCHED entry;
        if (tervautopower_task_to_sched(pTask, &entry) < 0) {
            syslog(LOG_ERR, "%s:%d Convert to autopower schedule failed. ", TLIBC_SRC_FILE, __LINE__);
            return -1;
        }
        // No entry has this id, so the task is appended; otherwise it replaces the entry in its
        // place.
        if (at < 0) {
            // A section holds at most 100 entries: a 101st would push the
            // last one out of every later read.
            if (entries.n == TERV_AUTOPOWER_MAX_ENTRIES) {
                syslog(LOG_ERR, "%s:%d Too many power schedules. num:[%d]", TLIBC_SRC_FILE, __LINE__, entries.n);
                TLIBC_ERR_SET(TLIBC_ERR_BUFFER_TOO_SMALL);
                return -1;
            }
            at = entries.n++;
        }
        entries.e[at] = entry;
    } else {
        if (at < 0) return 0;
        // Closes the gap: with 5 entries and position 1, three move down. For the last entry the
        // size is 0.
        memmove(&entries.e[at], &entries.e[at + 1], sizeof entries.e[0] * static_cast<size_t>(entries.n - at - 1));
        --entries.n;
    }
    if (TERVAutoPowerConfSet(off, entries.n, entries.e) < 0) {
        syslog(LOG_ERR, "%s:%d TERVAutoPowerConfSet failed. num:[%d] " TLIBC_ERR_FMT, TLIBC_SRC_FILE, __LINE__,
               entries.n, TLIBC_ERR_ARGS);
        return -1;
    }
    return 1;
}

// The id is derived from the task's values. Creating a task equal to a stored one therefore finds
// that entry and overwrites it instead of adding a second.
int tervautopower_create(TERV_SCHED_TASK *pTask)
{
    if (pTask == nullptr) {
        TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER);
        return -1;
    }
    TERV_AUTOPOWER_SCHED entry;
    if (tervautopower_task_to_sched(pTask, &entry) < 0) {
        syslog(LOG_ERR, "%s:%d convert task from power schedule failed. " TLIBC_ERR_FMT, TLIBC_SRC_FILE, __LINE__,
               TLIBC_ERR_ARGS);
        return -1;
    }
    // The section is known only from app_args, and any other text is refused before something is
    // stored.
    int off;
    if (strcmp(pTask->app_args, "poweron") == 0) {
        off = 0;
    } else if (strcmp(pTask->app_args, "poweroff") == 0) {
        off = 1;
    } else {
        syslog(LOG_ERR, "%s:%d Invalid app args for power [%s]", TLIBC_SRC_FILE, __LINE__, pTask->app_args);
        TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER);
        return -1;
    }
    pTask->id = tervautopower_sched_to_id(&entry, off);
    // The name is given to the caller's task only; the stored entry has no field set from it.
    if (pTask->name[0] == '\0') snprintf(pTask->name, sizeof pTask->name, "%s", "Power task");
    if (Store(pTask->id, pTask, __LINE__) < 0) return -1;
    return Sync(__LINE__, "sync power hw");
}

// The task must still carry the id it had before the change, which finds the old entry and also
// picks the section. An enabled daily power-on moved from 07:00 to 08:00 is found as 71270700 and
// afterwards answers to 71270800.
int tervautopower_edit(TERV_SCHED_TASK *pTask)
{
    if (pTask == nullptr) {
        TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER);
        return -1;
    }
    if (Store(pTask->id, pTask, __LINE__) < 0) return -1;
    return Sync(__LINE__, "sync hw autopower");
}

int tervautopower_delete(int32_t id)
{
    int removed = Store(id, nullptr, __LINE__);
    // Nothing was removed or the save failed, so the sync is skipped.
    if (removed <= 0) return removed;
    return Sync(__LINE__, "sync power hw") < 0 ? -1 : 1;
}

// Applies the stored configuration: power-on times through TERVAutoPowerOnSet, power-off times as
// crontab lines. If the first step fails, the crontab is left as it was.
int tervautopower_sync()
{
    if (TERVAutoPowerOnSet() < 0) {
        syslog(LOG_ERR, "%s:%d set auto poweron failed. " TLIBC_ERR_FMT, TLIBC_SRC_FILE, __LINE__, TLIBC_ERR_ARGS);
        return -1;
    }
    Entries off;
    off.n = TERVAutoPowerConfGet(1, TERV_AUTOPOWER_MAX_ENTRIES, off.e);
    if (off.n < 0) {
        syslog(LOG_ERR, "%s:%d get auto power off failed. " TLIBC_ERR_FMT, TLIBC_SRC_FILE, __LINE__, TLIBC_ERR_ARGS);
        return -1;
    }
    if (!CrontabSync(off)) {
        syslog(LOG_ERR, "%s:%d Set Power Off Schedule ERROR! " TLIBC_ERR_FMT, TLIBC_SRC_FILE, __LINE__, TLIBC_ERR_ARGS);
        return -1;
    }
    return 0;
}

// Returns 0 once the arguments pass; the outcome of the command goes into the status code and
// comment. A power-on task has nothing to run on a system that is already up, so it just reports
// success.
int tervautopower_run(TERV_SCHED_TASK *pTask, int *pStatusCode, char *szComment, int cbComment)
{
    if (!terv_sched::RunArgsCheck(pTask, pStatusCode, szComment, cbComment)) return -1;
    if (strcmp(pTask->app_args, "poweroff") == 0) {
        terv_sched::RunShell(TERVAUTOPOWER_POWEROFF_CHECK, pStatusCode, szComment, cbComment);
    } else {
        *pStatusCode = TERV_SCHED_STATUS_SUCCESS;
    }
    return 0;
}
