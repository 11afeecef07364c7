// The task scheduler: one flat record per scheduled task, the key table that
// turns it into key/value texts, the backends that keep, schedule and run
// tasks, and the dates of their next runs. Callers outside the scheduler
// reach the fields through tervschedsetter.h and tervschedgetter.h.
#pragma once

#include <cstddef>
#include <cstdint>

#include "tlibc_plugin.h"

struct TLIB_SZHASH;

// A 32-bit field that may hold values outside the list.
typedef enum : int32_t {
    TERV_SCHED_STATE_DISABLED = 0,
    TERV_SCHED_STATE_ENABLED = 1,
    TERV_SCHED_STATE_NOT_EXISTED = 2,  // set by a look-up that did not find the task
} TERV_SCHED_STATE;

typedef enum : int32_t {
    TERV_SCHED_TYPE_ONCE = 0,
    TERV_SCHED_TYPE_DAILY = 1,
    TERV_SCHED_TYPE_WEEKLY = 2,
    TERV_SCHED_TYPE_MONTHLY = 3,
    TERV_SCHED_TYPE_YEARLY = 4,
} TERV_SCHED_TYPE;

// Backend ids of a task.
enum : int32_t {
    TERV_SCHED_BACKEND_GENERAL = -2,    // "tervschedule"
    TERV_SCHED_BACKEND_AUTOPOWER = -3,  // "tervautopower"
};

// Status of a task's run.
typedef enum {
    TERV_SCHED_STATUS_SUCCESS = 3,      // exit status 0, or nothing to run
    TERV_SCHED_STATUS_EXEC_FAILED = 4,  // the shell did not start
    TERV_SCHED_STATUS_KILLED = 6,       // comment: the signal
    TERV_SCHED_STATUS_EXIT_ERROR = 7,   // comment: the exit status
} TERV_SCHED_RUN_STATUS;

// One task, zero-filled when allocated; next is its only pointer, so one
// free releases it. Texts end with NUL within their capacity.
typedef struct TERV_SCHED_TASK {
    struct TERV_SCHED_TASK *next;  // of a task list; null at its end
    int32_t backend;
    int32_t id;                    // -1 until created
    uint32_t owner;                // user id
    char name[4096];
    char next_trigger_time[1024];  // "%04u-%02u-%02u %02u:%02u" or "N/A", never stored
    TERV_SCHED_STATE state;
    TERV_SCHED_TYPE type;
    char week[8];                  // Sunday first; any character but '0' marks the day
    uint32_t start_year;
    uint32_t start_month;
    uint32_t start_day;
    uint32_t run_hour;
    uint32_t run_min;
    uint32_t repeat_hour;          // 0: one run a day
    uint32_t last_work_hour;
    char edit_dialog[1024];
    char edit_form[1024];
    int32_t simple_edit_form;      // flags: yes when exactly 1
    int32_t listable;
    int32_t can_edit_name;
    int32_t can_edit_owner;
    int32_t can_run_app_same_time;
    int32_t can_run_task_same_time;
    int32_t can_run_from_ui;
    int32_t can_delete_from_ui;
    int32_t can_edit_from_ui;
    char app[1024];
    char app_name[1024];
    char app_args[8192];
    char action[1024];
    char cmd[16384];
} TERV_SCHED_TASK;

// ---- the key table ----

// Names of an enumeration's values; ends with {-1, null}.
typedef struct {
    int32_t value;
    const char *name;
} TERV_SCHED_ENUM;

// The task states' and schedule types' names.
namespace terv_sched {
extern const TERV_SCHED_ENUM gStateEnum[];
extern const TERV_SCHED_ENUM gTypeEnum[];
}  // namespace terv_sched

// One key of a task. Fields are found by their offset in the record.
typedef struct {
    const char *key;        // null ends the table
    int stored;             // written to and read from the hash
    int required;           // reading fails when the key is absent
    const char *def;        // used when a stored key that is not required is absent
    size_t offset;
    size_t capacity;        // text fields; 0 for numbers
    const TERV_SCHED_ENUM *enumList;
    int (*fnToHashStr)(const void *field, char *buf, size_t cbBuf);  // 0 or -1
    int (*fnFromHashStr)(void *field, const char *text);            // 0 or -1
    int (*fnCompare)(const void *field1, const void *field2);       // <0, 0, >0
} TERV_SCHED_PARM;

enum { TERV_SCHED_PARM_COUNT = 31 };
extern const TERV_SCHED_PARM parm_table[TERV_SCHED_PARM_COUNT + 1];

// The name of the value, or null (0x2000; 0x0D00 for a null list).
const char *TERVSchedEnumValueToName(const TERV_SCHED_ENUM *enum_list, int32_t value);
// The value of the name (exact), or -1 (0x2000; 0x0D00).
int32_t TERVSchedEnumNameToValue(const TERV_SCHED_ENUM *enum_list, const char *szName);

// A new task of the general backend holding its default task, or null.
TERV_SCHED_TASK *TERVSchedTaskAlloc();
// Releases one task (not the list behind it). 0, or -1 (0x0D00).
int TERVSchedTaskFree(TERV_SCHED_TASK *pTask);

// The stored fields from the hash (the command Base64-decoded). 0 or -1.
int TERVSchedTaskFromHash(TERV_SCHED_TASK *pTask, const TLIB_SZHASH *pHash);
// The hash holds the stored fields and nothing else: the command in Base64,
// newlines of every value turned into blanks. 0 or -1.
int TERVSchedTaskToHash(TLIB_SZHASH **ppHash, const TERV_SCHED_TASK *pTask);

// ---- backends ----

typedef int (*TERV_SCHED_TASK_FILTER)(const TERV_SCHED_TASK *pTask);

typedef struct TERV_SCHED_BACKEND {
    int32_t id;
    const char *name;
    int (*sync)();
    int (*create)(TERV_SCHED_TASK *pTask);
    int (*edit)(TERV_SCHED_TASK *pTask);
    int (*del)(int32_t id);                      // 1 removed, 0 none, -1
    int (*get_default)(TERV_SCHED_TASK *pTask);
    int (*owns_id)(int32_t id);                  // absent: every id is offered
    int (*get_by_id)(int32_t id, TERV_SCHED_TASK *pTask);  // 1, 0 not found, -1
    int (*run)(TERV_SCHED_TASK *pTask, int *pStatusCode, char *szComment, int cbComment);
    int (*list)(TERV_SCHED_TASK **ppTaskList, TERV_SCHED_TASK_FILTER filter);  // tasks appended, or -1
} TERV_SCHED_BACKEND;

enum { TERV_SCHED_BACKEND_MAX = 16 };

// Fills the backend table once per process. 0 or -1.
int TERVSchedBackendInit();

// id -1: the default task of the task's backend; else the stored task.
int TERVSchedTaskLoad(int32_t id, TERV_SCHED_TASK *pTask);
// Creates a task whose id is -1 (it gets its id), else edits it. 0 or -1.
int TERVSchedTaskSave(TERV_SCHED_TASK *pTask);
int TERVSchedTaskGetDefault(TERV_SCHED_TASK *pTask);
int TERVSchedTaskGetByID(int32_t id, TERV_SCHED_TASK *pTask);  // 0 found, -1
int TERVSchedTaskCreate(TERV_SCHED_TASK *pTask);
// The stored tasks of one backend (TERV_SCHED_BACKEND_GENERAL, ...) that the
// filter (null: every one) takes, appended to the list. Their number, or -1.
int TERVSchedTaskList(int32_t backend, TERV_SCHED_TASK **ppTaskList, TERV_SCHED_TASK_FILTER filter);
int TERVSchedTaskEdit(TERV_SCHED_TASK *pTask);

// Hooks of module "task_scheduler" around one create or edit.
typedef struct {
    TERV_PLUGIN_HANDLE handle;
    int result;                  // of the operation, for the post hooks
    const TERV_SCHED_TASK *pPrev;
    const TERV_SCHED_TASK *pNew;
} TERV_SCHED_TASK_PLUGIN;

int TERVSchedTaskPluginInit(TERV_SCHED_TASK_PLUGIN *pPlugin, const char *szEvent, const TERV_SCHED_TASK *pPrev,
                            const TERV_SCHED_TASK *pNew);
// Action 4 runs the hooks with "--pre", 5 with "--post"; the environment
// holds RESULT and the ORG_ and NEW_ values of the tasks (each at most 31
// characters).
int TERVSchedTaskPluginRun(int action, TERV_SCHED_TASK_PLUGIN *pPlugin);
int TERVSchedTaskPluginExit(TERV_SCHED_TASK_PLUGIN *pPlugin);

// ---- dates and lists ----

typedef struct {
    int32_t year;
    int32_t month;   // 1..12
    int32_t day;
    int32_t wday;    // 0 Sunday
    int32_t hour;
    int32_t minute;
} TERV_SCHED_DATE;

// "Now" in local time (the libraries' clock). 0 or -1.
int TERVSchedDateGetToday(TERV_SCHED_DATE *pDate);
// Carries overflowing fields on (32 January is 1 February), sets the weekday.
int TERVSchedDateNormalize(TERV_SCHED_DATE *pDate);
// -1, 0, 1 by year, month, day; -1 also for a null date (0x0D00).
int TERVSchedDateCompare(const TERV_SCHED_DATE *pDate1, const TERV_SCHED_DATE *pDate2);
// "YYYY/M/D" into year, month and day. 0 or -1 (0x4000).
int TERVSchedDateParse(const char *szDateOrg, TERV_SCHED_DATE *pDate);
// "H:MM" into hour and minute. 0 or -1 (0x4000).
int TERVSchedTimeParse(const char *szTimeOrg, TERV_SCHED_DATE *pDate);
// Seeds rand() once per process.
void TERVSchedRandSeed();

// Writes the task's next trigger time. 0 or -1.
int TERVSchedTaskNextTriggerTimeGet(TERV_SCHED_TASK *pTask);

// Releases every task of the list; the head becomes null.
void TERVSchedTaskListFree(TERV_SCHED_TASK **ppTaskList);
// Stable sort by a key of parm_table: order 1 ascending, else descending.
int TERVSchedTaskListSort(TERV_SCHED_TASK **pTaskList, const char *szKey, int order);
int TERVSchedTaskListSortByIndex(TERV_SCHED_TASK **pTaskList, int index, int order);

// "a,c" over names {a, b, c} gives "101"; and back. Results live in a
// buffer of each function until its next call; null on failure.
const char *TERVSchedNamesToMask(const char *szText, const char *const *names, int count);
const char *TERVSchedMaskToNames(const char *szMask, const char *const *names, int count);
