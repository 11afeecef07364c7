// Setters and getters of a task's fields, all of the same few shapes.
#include <cstdio>

#include "tervschedgetter.h"
#include "tervschedsetter.h"
#include "tlibc_check.h"

// Generates the functions through which callers read and change a task record in memory, from one
// macro for each shape of field. They check their pointers first and return -1 with nothing
// written if a check fails, or 0 on success; getters deliver the value through their first
// argument, while setters take the task first. Numbers are stored as given, flags and state are
// reduced to two values, and text is cut to fit. The macros must come before the list of fields
// that expands them, and nothing here saves a task.
#define NUMBER_ACCESSORS(Name, field, T)                                             \
    int TERVSchedTaskSet##Name(TERV_SCHED_TASK *pTask, T value)                      \
    {                                                                                \
        if (!TLIBC_ARG_CHECK(((void *)0) != pTask)) return -1;                       \
        pTask->field = value;                                                        \
        return 0;                                                                    \
    }                                                                                \
    int TERVSchedTaskGet##Name(T *pVal, const TERV_SCHED_TASK *pTask)                \
    {                                                                                \
        if (!TLIBC_ARG_CHECK(((void *)0) != pVal) || !TLIBC_ARG_CHECK(NULL != pTask)) \
            return -1;                                                               \
        *pVal = pTask->field;                                                        \
        return 0;                                                                    \
    }

// Exactly 1 means set and every other number means clear, so storing 2 reads back as 0. The getter
// applies the same test again, which also covers a record whose field was filled by other means
// than the setter.
#define FLAG_ACCESSORS(Name, field)                                                  \
    int TERVSchedTaskSet##Name(TERV_SCHED_TASK *pTask, int value)                    \
    {                                                                                \
        if (!TLIBC_ARG_CHECK(((void *)0) != pTask)) return -1;                       \
        pTask->field = value == 1 ? 1 : 0;                                           \
        return 0;                                                                    \
    }                                                                                \
    int TERVSchedTaskGet##Name(int *pVal, const TERV_SCHED_TASK *pTask)              \
    {                                                                                \
        if (!TLIBC_ARG_CHECK(((void *)0) != pVal) || !TLIBC_ARG_CHECK(NULL != pTask)) \
            return -1;                                                               \
        *pVal = pTask->field == 1 ? 1 : 0;                                           \
        return 0;                                                                    \
    }

// The test is pasted into the function body as an expression, so it has to refer to the task by
// the parameter's name, pTask. It is evaluated after both pointer checks and may therefore
// dereference the task freely. The answer is in *pVal; the return value tells just whether the
// call worked.
#define TEST_GETTER(Name, test)                                                      \
    int TERVSchedTaskIs##Name(int *pVal, const TERV_SCHED_TASK *pTask)               \
    {                                                                                \
        if (!TLIBC_ARG_CHECK(((void *)0) != pVal) || !TLIBC_ARG_CHECK(NULL != pTask)) \
            return -1;                                                               \
        *pVal = (test) ? 1 : 0;                                                      \
        return 0;                                                                    \
    }

// Pairs a setter without a value argument with its question, for example TERVSchedTaskSetTypeDaily
// with TERVSchedTaskIsDaily. Setting one type replaces the previous one, because they share a
// single field. Dates, weekdays and times already in the record are kept.
#define TYPE_ACCESSORS(Name, value)                                                  \
    int TERVSchedTaskSetType##Name(TERV_SCHED_TASK *pTask)                           \
    {                                                                                \
        if (!TLIBC_ARG_CHECK(((void *)0) != pTask)) return -1;                       \
        pTask->type = value;                                                         \
        return 0;                                                                    \
    }                                                                                \
    TEST_GETTER(Name, pTask->type == value)

// The size includes the terminator, so a buffer of 4 receives "bac" from "backup", and the call
// still returns 0. The size must be positive before the cast, since a negative number would turn
// into a huge size_t and lift the limit.
#define TEXT_GETTER(Name, field)                                                     \
    int TERVSchedTaskGet##Name(char *szBuf, int cbBuf, const TERV_SCHED_TASK *pTask) \
    {                                                                                \
        if (!TLIBC_ARG_CHECK(((void *)0) != szBuf) || !TLIBC_ARG_CHECK(0 < cbBuf) ||  \
            !TLIBC_ARG_CHECK(NULL != pTask))                                         \
            return -1;                                                               \
        snprintf(szBuf, static_cast<size_t>(cbBuf), "%s", pTask->field);             \
        return 0;                                                                    \
    }

// The field has to be an array inside the record: for a pointer, sizeof would give the size of the
// pointer and not the room for text. Longer text is cut without an error, and an empty string
// clears the field. A null string is refused and leaves the old text in place.
#define TEXT_ACCESSORS(Name, field)                                                  \
    int TERVSchedTaskSet##Name(TERV_SCHED_TASK *pTask, const char *szVal)            \
    {                                                                                \
        if (!TLIBC_ARG_CHECK(((void *)0) != szVal) || !TLIBC_ARG_CHECK(NULL != pTask)) \
            return -1;                                                               \
        snprintf(pTask->field, sizeof pTask->field, "%s", szVal);                    \
        return 0;                                                                    \
    }                                                                                \
    TEXT_GETTER(Name, field)

// The third argument is both the setter's parameter type and the type the getter writes through,
// so it must agree with the declarations in the headers. An ID of -1 marks a task not yet created,
// which TERVSchedTaskIsNew tests. The next trigger time gets a getter alone, as it is computed by
// TERVSchedTaskNextTriggerTimeGet.
NUMBER_ACCESSORS(Backend, backend, int)
NUMBER_ACCESSORS(ID, id, int)
NUMBER_ACCESSORS(Owner, owner, unsigned int)
NUMBER_ACCESSORS(StartYear, start_year, unsigned int)
NUMBER_ACCESSORS(StartMonth, start_month, unsigned int)
NUMBER_ACCESSORS(StartDay, start_day, unsigned int)
NUMBER_ACCESSORS(RunHour, run_hour, unsigned int)
NUMBER_ACCESSORS(RunMin, run_min, unsigned int)
NUMBER_ACCESSORS(RepeatHour, repeat_hour, unsigned int)
NUMBER_ACCESSORS(LastWorkHour, last_work_hour, unsigned int)

FLAG_ACCESSORS(CanEditFromUI, can_edit_from_ui)
FLAG_ACCESSORS(CanDeleteFromUI, can_delete_from_ui)
FLAG_ACCESSORS(CanRunFromUI, can_run_from_ui)
FLAG_ACCESSORS(CanRunTaskSameTime, can_run_task_same_time)
FLAG_ACCESSORS(CanRunAppSameTime, can_run_app_same_time)
FLAG_ACCESSORS(SimpleEditForm, simple_edit_form)
FLAG_ACCESSORS(CanEditOwner, can_edit_owner)
FLAG_ACCESSORS(CanEditName, can_edit_name)
FLAG_ACCESSORS(Listable, listable)

TYPE_ACCESSORS(Once, TERV_SCHED_TYPE_ONCE)
TYPE_ACCESSORS(Daily, TERV_SCHED_TYPE_DAILY)
TYPE_ACCESSORS(Weekly, TERV_SCHED_TYPE_WEEKLY)
TYPE_ACCESSORS(Monthly, TERV_SCHED_TYPE_MONTHLY)
TYPE_ACCESSORS(Yearly, TERV_SCHED_TYPE_YEARLY)
TEST_GETTER(Enabled, pTask->state == TERV_SCHED_STATE_ENABLED)
TEST_GETTER(New, pTask->id == -1)

TEXT_ACCESSORS(Name, name)
TEXT_GETTER(NextTriggerTime, next_trigger_time)
TEXT_ACCESSORS(Week, week)
TEXT_ACCESSORS(EditDialog, edit_dialog)
TEXT_ACCESSORS(EditForm, edit_form)
TEXT_ACCESSORS(App, app)
TEXT_ACCESSORS(AppName, app_name)
TEXT_ACCESSORS(AppArgs, app_args)
TEXT_ACCESSORS(Action, action)
TEXT_ACCESSORS(Cmd, cmd)

int TERVSchedTaskSetState(TERV_SCHED_TASK *pTask, int value)
{
    if (!TLIBC_ARG_CHECK(((void *)0) != pTask)) return -1;
    // The caller's 1 is translated into the state constant that TERVSchedTaskIsEnabled compares
    // with, and other numbers, 2 or -1 for instance, disable the task.
    pTask->state = value == 1 ? TERV_SCHED_STATE_ENABLED : TERV_SCHED_STATE_DISABLED;
    return 0;
}
