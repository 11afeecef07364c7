// Setters of a task's fields: 0, or -1 for a null argument (0x0D00).
// Numbers are stored unchanged; flags as 1 when given exactly 1, else 0;
// texts cut to the field's capacity.
#pragma once

#include "tervsched.h"

// Changes a task record in memory, one field a call; nothing reaches a backend until
// TERVSchedTaskSave is called. Since numbers are not checked here, a month of 13 is stored as
// given. The backend belongs in the record before the default task is loaded, because
// TERVSchedTaskLoad with id -1 picks the default by it.
int TERVSchedTaskSetBackend(TERV_SCHED_TASK *pTask, int value);
// The id decides what TERVSchedTaskSave does: -1 creates a task, another value edits the one with
// that id.
int TERVSchedTaskSetID(TERV_SCHED_TASK *pTask, int value);
int TERVSchedTaskSetOwner(TERV_SCHED_TASK *pTask, unsigned int value);
int TERVSchedTaskSetStartYear(TERV_SCHED_TASK *pTask, unsigned int value);
int TERVSchedTaskSetStartMonth(TERV_SCHED_TASK *pTask, unsigned int value);
int TERVSchedTaskSetStartDay(TERV_SCHED_TASK *pTask, unsigned int value);
int TERVSchedTaskSetRunHour(TERV_SCHED_TASK *pTask, unsigned int value);
int TERVSchedTaskSetRunMin(TERV_SCHED_TASK *pTask, unsigned int value);
// 0 stands for one run a day.
int TERVSchedTaskSetRepeatHour(TERV_SCHED_TASK *pTask, unsigned int value);
int TERVSchedTaskSetLastWorkHour(TERV_SCHED_TASK *pTask, unsigned int value);
int TERVSchedTaskSetCanEditFromUI(TERV_SCHED_TASK *pTask, int value);
int TERVSchedTaskSetCanDeleteFromUI(TERV_SCHED_TASK *pTask, int value);
int TERVSchedTaskSetCanRunFromUI(TERV_SCHED_TASK *pTask, int value);
int TERVSchedTaskSetCanRunTaskSameTime(TERV_SCHED_TASK *pTask, int value);
int TERVSchedTaskSetCanRunAppSameTime(TERV_SCHED_TASK *pTask, int value);
int TERVSchedTaskSetSimpleEditForm(TERV_SCHED_TASK *pTask, int value);
int TERVSchedTaskSetCanEditOwner(TERV_SCHED_TASK *pTask, int value);
int TERVSchedTaskSetCanEditName(TERV_SCHED_TASK *pTask, int value);
int TERVSchedTaskSetListable(TERV_SCHED_TASK *pTask, int value);
// Enabled when the value is exactly 1, else disabled.
int TERVSchedTaskSetState(TERV_SCHED_TASK *pTask, int value);
// One field holds the type, so the last of these five calls wins.
int TERVSchedTaskSetTypeOnce(TERV_SCHED_TASK *pTask);
int TERVSchedTaskSetTypeDaily(TERV_SCHED_TASK *pTask);
int TERVSchedTaskSetTypeWeekly(TERV_SCHED_TASK *pTask);
int TERVSchedTaskSetTypeMonthly(TERV_SCHED_TASK *pTask);
int TERVSchedTaskSetTypeYearly(TERV_SCHED_TASK *pTask);
int TERVSchedTaskSetName(TERV_SCHED_TASK *pTask, const char *szVal);
// Sunday comes first and any character but '0' marks its day, even a blank: "1000001" is Saturday
// and Sunday.
int TERVSchedTaskSetWeek(TERV_SCHED_TASK *pTask, const char *szVal);
int TERVSchedTaskSetEditDialog(TERV_SCHED_TASK *pTask, const char *szVal);
int TERVSchedTaskSetEditForm(TERV_SCHED_TASK *pTask, const char *szVal);
int TERVSchedTaskSetApp(TERV_SCHED_TASK *pTask, const char *szVal);
int TERVSchedTaskSetAppName(TERV_SCHED_TASK *pTask, const char *szVal);
int TERVSchedTaskSetAppArgs(TERV_SCHED_TASK *pTask, const char *szVal);
int TERVSchedTaskSetAction(TERV_SCHED_TASK *pTask, const char *szVal);
// At most 16383 bytes and the NUL fit; a longer command is cut and the result is still 0. Newlines
// become blanks when the task is turned into a hash, so a command of several lines does not come
// back as it was set.
int TERVSchedTaskSetCmd(TERV_SCHED_TASK *pTask, const char *szVal);
