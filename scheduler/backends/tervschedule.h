// The general-schedule backend "tervschedule": tasks as sections of
// "/tmp/scheduled_tasks" (copied to "/usr/terv/etc/scheduled_tasks" after
// every change), each enabled one a line of "/etc/crontab" that starts the
// task runner with its id.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "tervsched.h"
#include "tlibc_tmp_names.h"

#define TERVSCHEDULE_TASK_FILE TLIBC_TMP_TASK_FILE
#define TERVSCHEDULE_TASK_COPY "/usr/terv/etc/scheduled_tasks"
#define TERVSCHEDULE_RUNNER TLIBC_TMP_TASK_RUNNER

// The task file and its work files are read back: made 0644 whatever the
// umask, and set back to it when found writable by others.
inline constexpr mode_t kTaskFileMode = 0644;

int tervschedule_init(const char *szName, TERV_SCHED_BACKEND *pBackend);

int tervschedule_list(TERV_SCHED_TASK **ppTaskList, TERV_SCHED_TASK_FILTER filter);
int tervschedule_get_by_id(int32_t id, TERV_SCHED_TASK *pTask);
int tervschedule_get_default(TERV_SCHED_TASK *pTask);
int tervschedule_create(TERV_SCHED_TASK *pTask);
int tervschedule_edit(TERV_SCHED_TASK *pTask);
int tervschedule_delete(int32_t id);
int tervschedule_sync();
int tervschedule_run(TERV_SCHED_TASK *pTask, int *pStatusCode, char *szComment, int cbComment);

// The lowest free id: 1 when 1 is free, else one above the first id whose
// successor is missing. 0 or -1.
int tervschedule_alloc_id(int32_t *pID);
// Writes the task as the id's section (or removes the section when pTask is
// null): 1 written or removed, 0 nothing to remove, -1 failure (both task
// files as they were).
int tervschedule_save(int32_t id, const TERV_SCHED_TASK *pTask);
int tervschedule_id_compare(const void *a, const void *b);
// Whether "/tmp/scheduled_tasks" is there: 1 an own regular file (root's or
// the caller's); 0 none. Anything else there (another user's file, a link, a
// FIFO) is logged and set aside, and the file made anew from the persistent
// copy when that is root's (1), else none (0). -1 (0x2700) when the name
// cannot be examined or freed, which is not taken for a missing file.
int tervschedule_task_file_check();

// The task's crontab line with its newline, or "" for a task that gets none.
std::string tervschedule_crontab_line(const TERV_SCHED_TASK *pTask);
// The tasks' lines, in order, in place of the old ones, then a hang-up of
// crond. 0 or -1.
int tervschedule_crontab_write(const std::vector<std::string> &taskLines);
