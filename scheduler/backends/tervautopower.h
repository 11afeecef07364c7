// The automatic power backend "tervautopower": every entry of the power
// schedule file is a task whose id is made of the entry's values; power-on
// entries go to the hardware, enabled power-off entries become crontab lines
// that run the power-off feasibility check.
#pragma once

#include "terv_autopower.h"
#include "tervsched.h"

#define TERVAUTOPOWER_POWEROFF_CHECK "/usr/terv/bin/terv_poweroff_feasible_check"

int tervautopower_init(const char *szName, TERV_SCHED_BACKEND *pBackend);

int tervautopower_owns_id(int32_t id);
int tervautopower_get_by_id(int32_t id, TERV_SCHED_TASK *pTask);
int tervautopower_list(TERV_SCHED_TASK **ppTaskList, TERV_SCHED_TASK_FILTER filter);
int tervautopower_get_default(TERV_SCHED_TASK *pTask);
int tervautopower_create(TERV_SCHED_TASK *pTask);
int tervautopower_edit(TERV_SCHED_TASK *pTask);
int tervautopower_delete(int32_t id);
int tervautopower_sync();
int tervautopower_run(TERV_SCHED_TASK *pTask, int *pStatusCode, char *szComment, int cbComment);

// 60,000,000 (power-on) or 80,000,000 (power-off) + 10,000,000 x enabled +
// 10,000 x weekdays + 100 x hour + minute; -1 for a null entry.
int32_t tervautopower_sched_to_id(const TERV_AUTOPOWER_SCHED *pSched, int off);
// 1 and the entry's values (either output may be null) for a power id, else 0.
int tervautopower_id_to_sched(int32_t id, TERV_AUTOPOWER_SCHED *pSched, int *pOff);
// Stores the task's entry in place of the one with the id (appended when
// none has it), or removes that entry when pTask is null: 1 written, 0 not
// a power id or nothing to remove, -1 failure (the file as it was).
int tervautopower_save(int32_t id, const TERV_SCHED_TASK *pTask);
