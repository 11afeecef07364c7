// The automatic power backend through the scheduler's operations: ids made
// of the entries, tasks read and listed from the power schedule file, the
// crontab lines of the power-off entries, and the runs.
#include <signal.h>

#include <cstring>
#include <string>
#include <vector>

#include "power_fixture.h"
#include "sched_fixture.h"
#include "tervautopower.h"
#include "tervschedsetter.h"
#include "tlibc_err.h"
#include "txm_clock.h"

namespace {

using schedtest::Task;

const std::string kFile = TERV_AUTOPOWER_CONF_FILE;
const std::string kCheck = TERVAUTOPOWER_POWEROFF_CHECK;
// Minute 5, hour 23 and any day, run as root: the line of an enabled power-off entry for the whole
// week at 23:05.
const std::string kCheckLine = "5\t23\t*\t*\t*\troot\t" + kCheck + "\n";

class AutoPower : public schedtest::Scheduler {
protected:
    void SetUp() override
    {
        Scheduler::SetUp();
        powertest::WriteDefaults({});
        txmtest::PlaceStandIn(kCheck);
    }

    // Collects the schedules sent to the hardware; the tests look at the last one, or check that
    // there was none.
    powertest::Hardware hw_;
};

// A new task of the power backend with the entry's values.
void SetPower(TERV_SCHED_TASK *t, const char *args, int state, const char *week, int hour, int minute)
{
    // A failed ASSERT leaves only this helper, not the test that called it.
    ASSERT_EQ(TERVSchedTaskSetBackend(t, TERV_SCHED_BACKEND_AUTOPOWER), 0);
    ASSERT_EQ(TERVSchedTaskSetAppArgs(t, args), 0);
    ASSERT_EQ(TERVSchedTaskSetState(t, state), 0);
    ASSERT_EQ(TERVSchedTaskSetWeek(t, week), 0);
    ASSERT_EQ(TERVSchedTaskSetRunHour(t, static_cast<unsigned>(hour)), 0);
    ASSERT_EQ(TERVSchedTaskSetRunMin(t, static_cast<unsigned>(minute)), 0);
}

// The line ends are put back so that the result compares directly with kCheckLine.
std::vector<std::string> CheckLines()
{
    std::vector<std::string> lines;
    for (const auto &line : txmtest::Lines(txmtest::ReadFile("/etc/crontab"))) {
        if (line.find(kCheck) != std::string::npos) lines.push_back(line + "\n");
    }
    return lines;
}

// An id reads as one digit for kind and state, three for the weekday mask, two for the hour and
// two for the minute: 70620730 is 7, 062, 07, 30. The first digit is 6 or 7 for a disabled or
// enabled power-on entry, 8 or 9 for power-off.
TEST_F(AutoPower, IdsAreMadeOfTheEntry)
{
    struct Case {
        TERV_AUTOPOWER_SCHED entry;
        int off;
        int32_t id;
    } cases[] = {
        {{1, 62, 7, 30}, 0, 70620730},
        {{0, 62, 7, 30}, 0, 60620730},
        {{1, 127, 23, 5}, 1, 91272305},
        {{0, 1, 0, 0}, 1, 80010000},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.id);
        EXPECT_EQ(tervautopower_sched_to_id(&c.entry, c.off), c.id);
        TERV_AUTOPOWER_SCHED back{};
        int off = -1;
        ASSERT_EQ(tervautopower_id_to_sched(c.id, &back, &off), 1);
        EXPECT_EQ(back, c.entry);
        EXPECT_EQ(off, c.off);
        EXPECT_EQ(tervautopower_owns_id(c.id), 1);
    }
    EXPECT_EQ(tervautopower_sched_to_id(nullptr, 0), -1);
    // The ids of entries begin with 6 to 9 and have eight digits, so 59999999 and 100000000 lie
    // just outside. The outputs may be null for a refused id.
    for (int32_t id : {50000000, 59999999, 100000000, -70620730, 1}) {
        SCOPED_TRACE(id);
        EXPECT_EQ(tervautopower_id_to_sched(id, nullptr, nullptr), 0);
        EXPECT_EQ(tervautopower_owns_id(id), 0);
    }
}

TEST_F(AutoPower, TasksAreReadAndListedFromTheFile)
{
    txmtest::FixedClock clock("2026-12-15 08:00");  // a Tuesday
    ASSERT_EQ(TERVAutoPowerConfSet(0, 2, std::vector<TERV_AUTOPOWER_SCHED>{{0, 1, 1, 1}, {1, 62, 7, 30}}.data()), 2);
    // Returns 3 for one new entry, as the count takes in the two power-on entries stored before.
    ASSERT_EQ(TERVAutoPowerConfSet(1, 1, std::vector<TERV_AUTOPOWER_SCHED>{{1, 127, 23, 5}}.data()), 3);

    Task on;
    ASSERT_EQ(TERVSchedTaskLoad(70620730, on.p), 0);
    // The number is the entry's place among those of its kind, counted from 0: the 07:30 entry was
    // stored second.
    EXPECT_STREQ(on->name, "Poweron 1");
    EXPECT_EQ(on->id, 70620730);
    EXPECT_EQ(on->backend, TERV_SCHED_BACKEND_AUTOPOWER);
    EXPECT_EQ(on->state, TERV_SCHED_STATE_ENABLED);
    EXPECT_EQ(on->type, TERV_SCHED_TYPE_WEEKLY);
    // Bit i of the mask becomes character i: 62 is 2+4+8+16+32, so characters 1 to 5 are set.
    EXPECT_STREQ(on->week, "0111110");
    EXPECT_EQ(on->run_hour, 7u);
    EXPECT_EQ(on->last_work_hour, 7u);
    EXPECT_EQ(on->run_min, 30u);
    EXPECT_STREQ(on->app, "TERV.TQS.TaskScheduler.AutoPower");
    EXPECT_STREQ(on->app_args, "poweron");
    EXPECT_STREQ(on->app_name, "#schedule:power_on_off#");
    EXPECT_STREQ(on->action, "#schedule:power_on#");
    EXPECT_EQ(on->can_run_from_ui, 0);
    EXPECT_EQ(on->can_edit_name, 0);
    EXPECT_EQ(on->listable, 1);
    // At 08:00 the 07:30 of this day has passed, so the next run is on the 16th; the 23:05 below
    // is still ahead and stays on the 15th.
    EXPECT_STREQ(on->next_trigger_time, "2026-12-16 07:30");

    Task off;
    ASSERT_EQ(TERVSchedTaskLoad(91272305, off.p), 0);
    EXPECT_STREQ(off->name, "Poweroff 0");
    // A mask of 127 has all seven days set, which makes the task daily instead of weekly.
    EXPECT_EQ(off->type, TERV_SCHED_TYPE_DAILY);
    EXPECT_STREQ(off->action, "#schedule:power_off#");
    EXPECT_EQ(off->can_run_from_ui, 1);
    EXPECT_STREQ(off->next_trigger_time, "2026-12-15 23:05");

    Task byDefault;
    // With the id -1 the load gives the defaults of the backend already in the record, so this has
    // to be set first.
    byDefault->backend = TERV_SCHED_BACKEND_AUTOPOWER;
    ASSERT_EQ(TERVSchedTaskLoad(-1, byDefault.p), 0);
    EXPECT_STREQ(byDefault->name, "Power");
    EXPECT_EQ(byDefault->id, -1);
    EXPECT_STREQ(byDefault->app_name, "#schedule:power_on_off#");

    // Listed after the caller's tasks: power-off entries, then power-on
    // entries, each kind in reverse file order.
    TERV_SCHED_TASK *list = TERVSchedTaskAlloc();
    ASSERT_NE(list, nullptr);
    // Counts the tasks added, not the one that the caller had in the list.
    EXPECT_EQ(tervautopower_list(&list, nullptr), 3);
    std::vector<std::string> names;
    for (const TERV_SCHED_TASK *t = list->next; t != nullptr; t = t->next) names.push_back(t->name);
    EXPECT_EQ(names, (std::vector<std::string>{"PowerOff task 0", "PowerOn task 1", "PowerOn task 0"}));
    TERVSchedTaskListFree(&list);
    // The list is null again after its release, so this listing starts from nothing. The filter
    // keeps a task when it returns nonzero, here the one disabled entry, 01:01 with mask 1.
    EXPECT_EQ(tervautopower_list(&list, [](const TERV_SCHED_TASK *t) { return int(t->state == 0); }), 1);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->id, 60010101);
    TERVSchedTaskListFree(&list);
}

TEST_F(AutoPower, OtherIdsAreAskedOnlyOfTheGeneralBackend)
{
    ASSERT_EQ(TERVAutoPowerConfSet(0, 1, std::vector<TERV_AUTOPOWER_SCHED>{{1, 62, 7, 30}}.data()), 1);
    struct Case {
        int32_t id;
        // The first two ids are outside the power range and leave the task with the general
        // backend. The last two have the form of a power id but match no stored entry: 70620731 is
        // one minute off the entry above.
        int backend;
    } cases[] = {{50000000, TERV_SCHED_BACKEND_GENERAL}, {100000000, TERV_SCHED_BACKEND_GENERAL},
                 {70620731, TERV_SCHED_BACKEND_AUTOPOWER}, {90010000, TERV_SCHED_BACKEND_AUTOPOWER}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.id);
        Task task;
        EXPECT_EQ(TERVSchedTaskGetByID(c.id, task.p), -1);
        EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_KEY_NOT_FOUND);
        EXPECT_EQ(task->state, TERV_SCHED_STATE_NOT_EXISTED);
        EXPECT_EQ(task->backend, c.backend);
    }
}

TEST_F(AutoPower, PowerOffEntriesBecomeCrontabLines)
{
    txmtest::StandInDaemon crond({"/usr/sbin/crond"}, "/var/run/crond.pid");
    Task task;
    SetPower(task.p, "poweroff", 1, "1111111", 23, 5);
    // An empty name is filled in when the task is saved.
    task->name[0] = '\0';
    ASSERT_EQ(TERVSchedTaskSave(task.p), 0);
    EXPECT_EQ(task->id, 91272305);
    EXPECT_STREQ(task->name, "Power task");
    // The number packs the entry as state<<24, mask<<16, hour<<8 and minute: 16777216 + 127*65536
    // + 23*256 + 5 = 25106181.
    EXPECT_EQ(txmtest::ReadFile(kFile), "[Power On schedule]\n[Power Off schedule]\n25106181\n");
    EXPECT_EQ(txmtest::ReadFile("/etc/crontab"), schedtest::kOtherLine + kCheckLine);
    EXPECT_FALSE(crond.Signals().empty());
    EXPECT_EQ(hw_.Schedules().back(), powertest::HwSched(0, {})) << "power-on entries went to the hardware";

    // The same entry again is the same task; a disabled one gets no line.
    Task again;
    SetPower(again.p, "poweroff", 1, "1111111", 23, 5);
    ASSERT_EQ(TERVSchedTaskSave(again.p), 0);
    Task disabled;
    SetPower(disabled.p, "poweroff", 0, "1000000", 1, 0);
    ASSERT_EQ(TERVSchedTaskSave(disabled.p), 0);
    EXPECT_EQ(powertest::ReadEntries(1), (std::vector<TERV_AUTOPOWER_SCHED>{{1, 127, 23, 5}, {0, 1, 1, 0}}));
    EXPECT_EQ(CheckLines(), std::vector<std::string>{kCheckLine});

    // A line of the check that another writer left goes at the next sync.
    txmtest::WriteFile("/etc/crontab", txmtest::ReadFile("/etc/crontab") + "0\t1\t*\t*\t*\troot\t" + kCheck + "\n");
    EXPECT_EQ(tervautopower_delete(91272305), 1);
    EXPECT_EQ(txmtest::ReadFile("/etc/crontab"), schedtest::kOtherLine);
    // Deleting an entry that is already gone gives 0, not an error.
    EXPECT_EQ(tervautopower_delete(91272305), 0);
    EXPECT_EQ(powertest::ReadEntries(1), (std::vector<TERV_AUTOPOWER_SCHED>{{0, 1, 1, 0}}));
}

TEST_F(AutoPower, EditReplacesTheEntryOfTheTasksId)
{
    Task task;
    SetPower(task.p, "poweron", 1, "0111110", 7, 30);
    ASSERT_EQ(TERVSchedTaskSave(task.p), 0);
    ASSERT_EQ(task->id, 70620730);
    // The hardware's order is minute, hour, mask, unlike the entry's mask, hour, minute.
    EXPECT_EQ(hw_.Schedules().back(), powertest::HwSched(1, {{30, 7, 62}}));

    ASSERT_EQ(TERVSchedTaskSetRunHour(task.p, 8), 0);
    ASSERT_EQ(TERVSchedTaskSave(task.p), 0);
    EXPECT_EQ(task->id, 70620730) << "the task keeps its id";
    EXPECT_EQ(powertest::ReadEntries(0), (std::vector<TERV_AUTOPOWER_SCHED>{{1, 62, 8, 30}}));
    EXPECT_EQ(hw_.Schedules().back(), powertest::HwSched(1, {{30, 8, 62}}));
    auto pres = HookRuns(schedtest::kEditHook, "--pre");
    // Two saves but one run: the first save, of a task without an id, did not go through this
    // hook.
    ASSERT_EQ(pres.size(), 1u);
    EXPECT_EQ(pres[0].Env("ORG_HOUR"), "7");
    EXPECT_EQ(pres[0].Env("NEW_HOUR"), "8");

    Task loaded;
    // The entry's id follows its values, so after the edit the file knows it as 70620830, although
    // the saved record still carries the old number.
    EXPECT_EQ(TERVSchedTaskLoad(70620730, loaded.p), -1);
    EXPECT_EQ(TERVSchedTaskLoad(70620830, loaded.p), 0);
}

TEST_F(AutoPower, RefusedStoresLeaveTheFile)
{
    std::string hundred = "[Power On schedule]\n";
    // A hundred different enabled entries, from 00:00 to 01:39 on the day of mask 1, packed as in
    // the file. The task saved below, at 12:00 on all days, equals none of them and would have to
    // be a new entry.
    for (int i = 0; i < 100; ++i) hundred += std::to_string((1 << 24) | (1 << 16) | ((i / 60) << 8) | (i % 60)) + "\n";
    hundred += "[Power Off schedule]\n";
    struct Case {
        const char *what;
        std::string file;  // "" none
        const char *args;
        int error;
        const char *log;
    } cases[] = {
        {"app args not exactly poweron", "", "poweron ", TLIBC_ERR_BAD_PARAMETER, "Invalid app args for power [poweron ]"},
        {"a 101st entry", hundred, "poweron", TLIBC_ERR_BUFFER_TOO_SMALL, "set task failed."},
        {"no section of the kind", "[Power On schedule]\n", "poweroff", TLIBC_ERR_SECTION_NOT_FOUND,
         "Get auto poweron conf failed."},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        txmtest::RemoveAll(kFile);
        if (!c.file.empty()) txmtest::WriteFile(kFile, c.file);
        txmtest::SyslogClear();
        Task task;
        SetPower(task.p, c.args, 1, "1111111", 12, 0);
        EXPECT_EQ(TERVSchedTaskSave(task.p), -1);
        EXPECT_EQ(TLIBCErrGet(), c.error);
        EXPECT_TRUE(txmtest::SyslogContains(c.log));
        // A missing file reads as the empty text, which is what the first case expects.
        EXPECT_EQ(txmtest::ReadFileOr(kFile, ""), c.file);
    }
    EXPECT_TRUE(hw_.Schedules().empty());
    EXPECT_EQ(txmtest::ReadFile("/etc/crontab"), schedtest::kOtherLine);
}

TEST_F(AutoPower, RunsReportTheCheckOrNothing)
{
    txmtest::AnswerStandIn(kCheck, {}, {{.status = 0}, {.status = 2}});
    struct Case {
        const char *args;
        int status;
        const char *comment;
        // Counted over all cases so far, not per case: 0 after the power-on run, then 1 and 2.
        size_t checkRuns;
    } cases[] = {
        {"poweron", TERV_SCHED_STATUS_SUCCESS, "", 0},
        {"poweroff", TERV_SCHED_STATUS_SUCCESS, "", 1},
        {"poweroff", TERV_SCHED_STATUS_EXIT_ERROR, "2", 2},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.args);
        Task task;
        SetPower(task.p, c.args, 1, "1111111", 0, 0);
        int status = 0;
        // Old text shows that a successful run empties the comment; the failed check writes its
        // exit status there, "2".
        char comment[16] = "stale";
        ASSERT_EQ(tervautopower_run(task.p, &status, comment, sizeof comment), 0);
        EXPECT_EQ(status, c.status);
        EXPECT_STREQ(comment, c.comment);
        EXPECT_EQ(txmtest::StandInCalls(kCheck).size(), c.checkRuns);
    }
    int status = 0;
    char comment[4];
    EXPECT_EQ(tervautopower_run(nullptr, &status, comment, sizeof comment), -1);
    EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_BAD_PARAMETER);
}

}  // namespace
