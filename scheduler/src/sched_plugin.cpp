// The "task_scheduler" hooks around creating and editing a task.
#include <syslog.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <utility>

#include "tervsched.h"
#include "tlibc_err.h"

namespace {

// The task's values under the prefix, each cut to 31 characters. 0 or -1.
int SetTaskArgs(TERV_PLUGIN_HANDLE *pHandle, const char *szPrefix, const TERV_SCHED_TASK *t)
{
    // Everything is turned into text first, so that one loop can cut and prefix all values alike;
    // under the prefix ORG_ the id goes out as ORG_TASK_ID.
    const std::pair<const char *, std::string> args[] = {
        {"TASK_ID", std::to_string(t->id)},
        {"BACKEND", std::to_string(t->backend)},
        {"OWNER", std::to_string(t->owner)},
        {"NAME", t->name},
        {"STATE", std::to_string(static_cast<int>(t->state))},
        {"TYPE", std::to_string(static_cast<int>(t->type))},
        {"APP", t->app},
        {"YEAR", std::to_string(t->start_year)},
        {"MONTH", std::to_string(t->start_month)},
        {"DAY", std::to_string(t->start_day)},
        {"HOUR", std::to_string(t->run_hour)},
        {"MIN", std::to_string(t->run_min)},
        {"REPEAT_HOUR", std::to_string(t->repeat_hour)},
        {"LAST_WORK_HOUR", std::to_string(t->last_work_hour)},
        {"WEEK", t->week},
    };
    for (const auto &[name, text] : args) {
        std::string value = text.substr(0, 31);
        if (TERVPluginSetArg(pHandle, (std::string(szPrefix) + name).c_str(), value.c_str()) != 0) return -1;
    }
    return 0;
}

}  // namespace

// Keeps the two task pointers, not copies of the tasks, so both records have to live until the
// last TERVSchedTaskPluginRun. One of them may be null, and its group of arguments is then left
// out.
int TERVSchedTaskPluginInit(TERV_SCHED_TASK_PLUGIN *pPlugin, const char *szEvent, const TERV_SCHED_TASK *pPrev,
                            const TERV_SCHED_TASK *pNew)
{
    if (pPlugin == nullptr || szEvent == nullptr || (pPrev == nullptr && pNew == nullptr)) {
        TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER);
        syslog(LOG_ERR, "%s:%d Bad parameters", TLIBC_SRC_FILE, __LINE__);
        // Lets a later TERVSchedTaskPluginRun refuse the handle, since it accepts only the value
        // 1.
        if (pPlugin != nullptr) pPlugin->handle.initialised = 0;
        return -1;
    }
    // This wipes the handle too, so a struct used before has to go through TERVSchedTaskPluginExit
    // first.
    memset(pPlugin, 0, sizeof *pPlugin);
    pPlugin->result = 0;
    pPlugin->pPrev = pPrev;
    pPlugin->pNew = pNew;
    if (TERVPluginInit("task_scheduler", szEvent, &pPlugin->handle) < 0) {
        syslog(LOG_ERR, "%s:%d Fail to do plugin init" TLIBC_ERR_FMT, TLIBC_SRC_FILE, __LINE__, TLIBC_ERR_ARGS);
        pPlugin->handle.initialised = 0;
        return -1;
    }
    return 0;
}

// The arguments are set anew at each run, from the tasks and the result as they stand at that
// moment. A caller that changes pPlugin->result between two runs therefore passes the new value to
// the second. The first argument that cannot be set ends the run before the action.
int TERVSchedTaskPluginRun(int action, TERV_SCHED_TASK_PLUGIN *pPlugin)
{
    if (pPlugin == nullptr || pPlugin->handle.initialised != 1) return -1;
    if (pPlugin->pPrev == nullptr && pPlugin->pNew == nullptr) {
        TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER);
        return -1;
    }
    if (TERVPluginSetIntArg(&pPlugin->handle, "RESULT", pPlugin->result) != 0) return -1;
    if (pPlugin->pPrev != nullptr && SetTaskArgs(&pPlugin->handle, "ORG_", pPlugin->pPrev) < 0) return -1;
    if (pPlugin->pNew != nullptr && SetTaskArgs(&pPlugin->handle, "NEW_", pPlugin->pNew) < 0) return -1;
    return TERVPluginAction(action, &pPlugin->handle);
}

// Checks only for a null pointer; whether the handle was initialised is left to TERVPluginExit.
int TERVSchedTaskPluginExit(TERV_SCHED_TASK_PLUGIN *pPlugin)
{
    if (pPlugin == nullptr) {
        TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER);
        return -1;
    }
    if (TERVPluginExit(&pPlugin->handle) < 0) {
        syslog(LOG_ERR, "%s:%d Fail to do plugin exit" TLIBC_ERR_FMT, TLIBC_SRC_FILE, __LINE__, TLIBC_ERR_ARGS);
        return -1;
    }
    return 0;
}
