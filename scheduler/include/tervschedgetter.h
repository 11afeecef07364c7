// Getters of a task's fields: 0, or -1 for a null argument or a buffer of
// no capacity (0x0D00). Texts are cut to the caller's capacity; flags and
// tests give 1 or 0.
#pragma once

#include "tervsched.h"

// Gives callers outside the scheduler read-only access to a task record without tying them to its
// layout. The destination comes first and the task last, and the task is const, so a call changes
// nothing in it. Success is reported apart from the value: the result is checked first, then the
// number or text the caller supplied room for is used.
int TERVSchedTaskGetBackend(int *pVal, const TERV_SCHED_TASK *pTask);
// A value of -1 with result 0 is no failure: the task has simply not been created yet.
int TERVSchedTaskGetID(int *pVal, const TERV_SCHED_TASK *pTask);
int TERVSchedTaskGetOwner(unsigned int *pVal, const TERV_SCHED_TASK *pTask);
int TERVSchedTaskGetStartYear(unsigned int *pVal, const TERV_SCHED_TASK *pTask);
int TERVSchedTaskGetStartMonth(unsigned int *pVal, const TERV_SCHED_TASK *pTask);
int TERVSchedTaskGetStartDay(unsigned int *pVal, const TERV_SCHED_TASK *pTask);
int TERVSchedTaskGetRunHour(unsigned int *pVal, const TERV_SCHED_TASK *pTask);
int TERVSchedTaskGetRunMin(unsigned int *pVal, const TERV_SCHED_TASK *pTask);
// 0 means one run a day, not a repeat at every hour.
int TERVSchedTaskGetRepeatHour(unsigned int *pVal, const TERV_SCHED_TASK *pTask);
int TERVSchedTaskGetLastWorkHour(unsigned int *pVal, const TERV_SCHED_TASK *pTask);
int TERVSchedTaskGetCanEditFromUI(int *pVal, const TERV_SCHED_TASK *pTask);
int TERVSchedTaskGetCanDeleteFromUI(int *pVal, const TERV_SCHED_TASK *pTask);
int TERVSchedTaskGetCanRunFromUI(int *pVal, const TERV_SCHED_TASK *pTask);
int TERVSchedTaskGetCanRunTaskSameTime(int *pVal, const TERV_SCHED_TASK *pTask);
int TERVSchedTaskGetCanRunAppSameTime(int *pVal, const TERV_SCHED_TASK *pTask);
int TERVSchedTaskGetSimpleEditForm(int *pVal, const TERV_SCHED_TASK *pTask);
int TERVSchedTaskGetCanEditOwner(int *pVal, const TERV_SCHED_TASK *pTask);
int TERVSchedTaskGetCanEditName(int *pVal, const TERV_SCHED_TASK *pTask);
int TERVSchedTaskGetListable(int *pVal, const TERV_SCHED_TASK *pTask);
// A 0 does not tell a disabled task from one that a look-up did not find (state 2).
int TERVSchedTaskIsEnabled(int *pVal, const TERV_SCHED_TASK *pTask);
// The type field may hold a value outside the listed five, so yearly cannot be assumed when the
// other four tests give 0.
int TERVSchedTaskIsOnce(int *pVal, const TERV_SCHED_TASK *pTask);
int TERVSchedTaskIsDaily(int *pVal, const TERV_SCHED_TASK *pTask);
int TERVSchedTaskIsWeekly(int *pVal, const TERV_SCHED_TASK *pTask);
int TERVSchedTaskIsMonthly(int *pVal, const TERV_SCHED_TASK *pTask);
int TERVSchedTaskIsYearly(int *pVal, const TERV_SCHED_TASK *pTask);
// 1 while the task has not been created (id -1).
int TERVSchedTaskIsNew(int *pVal, const TERV_SCHED_TASK *pTask);
int TERVSchedTaskGetName(char *szBuf, int cbBuf, const TERV_SCHED_TASK *pTask);
// The text is never stored, so TERVSchedTaskNextTriggerTimeGet has to fill it in first. With a
// four-digit year it takes 16 characters, so 17 bytes hold it uncut.
int TERVSchedTaskGetNextTriggerTime(char *szBuf, int cbBuf, const TERV_SCHED_TASK *pTask);
// Sunday comes first: "0111110" is Monday to Friday. Seven days and the NUL need 8 bytes.
int TERVSchedTaskGetWeek(char *szBuf, int cbBuf, const TERV_SCHED_TASK *pTask);
int TERVSchedTaskGetEditDialog(char *szBuf, int cbBuf, const TERV_SCHED_TASK *pTask);
int TERVSchedTaskGetEditForm(char *szBuf, int cbBuf, const TERV_SCHED_TASK *pTask);
int TERVSchedTaskGetApp(char *szBuf, int cbBuf, const TERV_SCHED_TASK *pTask);
int TERVSchedTaskGetAppName(char *szBuf, int cbBuf, const TERV_SCHED_TASK *pTask);
int TERVSchedTaskGetAppArgs(char *szBuf, int cbBuf, const TERV_SCHED_TASK *pTask);
int TERVSchedTaskGetAction(char *szBuf, int cbBuf, const TERV_SCHED_TASK *pTask);
// The field holds up to 16384 bytes; a smaller buffer gets a shortened command and still the
// result 0.
int TERVSchedTaskGetCmd(char *szBuf, int cbBuf, const TERV_SCHED_TASK *pTask);
