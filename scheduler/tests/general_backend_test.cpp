// The general-schedule backend through the public operations: the task
// files, the crontab, crond, the hooks and the runs.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "sched_fixture.h"
#include "tervschedgetter.h"
#include "tervschedsetter.h"
#include "tervschedule.h"
#include "tlibc_err.h"
#include "tlibc_file_section.h"

namespace {

using schedtest::Scheduler;
using schedtest::Task;

// Runs the general schedule backend from end to end: a test fills a task through the setters and
// saves it, or writes the task file itself and calls the store, then checks what reached the file,
// its copy, the crontab, the hooks and the system log. The first save of a task creates and
// numbers it; a later save of the same object edits it. The tests work on the same fixed paths, so
// loops that expect id 1 clear the task file before each round. The last test runs commands from
// tasks that were not saved.
const std::string kTaskFile = TERVSCHEDULE_TASK_FILE;
const std::string kTaskCopy = TERVSCHEDULE_TASK_COPY;

// A stored section of the task file with the keys that must be there.
std::string Section(int name, int id, const std::string &extra = "")
{
    // The extra text goes last, so a key in it repeats one above and the later value counts:
    // "state=disabled" overrides "state=enabled". Name and id are separate so that a test can make
    // them differ.
    return "[" + std::to_string(name) + "]\nid=" + std::to_string(id) +
           "\nname=t\nrun hour=1\nrun min=2\napp=\napp name=\naction=\ncmd=\nstate=enabled\ntype=daily\n" + extra;
}

TEST_F(Scheduler, FirstTaskIsStoredScheduledAndAnnounced)
{
    // Must exist before the save, since the save signals crond and the test checks which signals
    // arrived.
    txmtest::StandInDaemon crond({"/usr/sbin/crond"}, "/var/run/crond.pid");
    Task task;
    ASSERT_NE(task.p, nullptr);
    ASSERT_EQ(TERVSchedTaskSetTypeDaily(task.p), 0);
    ASSERT_EQ(TERVSchedTaskSetRunHour(task.p, 8), 0);
    ASSERT_EQ(TERVSchedTaskSetRunMin(task.p, 0), 0);
    ASSERT_EQ(TERVSchedTaskSetRepeatHour(task.p, 3), 0);
    // The last hour itself is included when a step lands on it: 8, 11, 14 and 17.
    ASSERT_EQ(TERVSchedTaskSetLastWorkHour(task.p, 17), 0);
    ASSERT_EQ(TERVSchedTaskSetCmd(task.p, "/bin/echo a\n/bin/echo b"), 0);
    ASSERT_EQ(TERVSchedTaskSave(task.p), 0);

    int id = 0;
    char name[64];
    ASSERT_EQ(TERVSchedTaskGetID(&id, task.p), 0);
    ASSERT_EQ(TERVSchedTaskGetName(name, sizeof name, task.p), 0);
    EXPECT_EQ(id, 1);
    EXPECT_STREQ(name, "Task 1");
    EXPECT_EQ(txmtest::ReadFile(kTaskFile), txmtest::ReadFile(kTaskCopy));
    char cmd[128];
    ASSERT_EQ(TLIBCFileGetSectionValue(kTaskFile.c_str(), "1", "cmd", cmd, sizeof cmd), 0);
    // The command is stored as Base64 text, so its line break cannot end the "cmd" line of the
    // file.
    EXPECT_STREQ(cmd, "L2Jpbi9lY2hvIGEKL2Jpbi9lY2hvIGI=");
    EXPECT_EQ(txmtest::ReadFile("/etc/crontab"),
              schedtest::kOtherLine + "0\t8,11,14,17\t*\t*\t*\troot\t/tmp/tervschedtask --run id=1\n");
    // One save gives exactly one reload signal, not one for each file written.
    EXPECT_EQ(crond.Signals(), std::vector<int>{SIGHUP});

    auto posts = HookRuns(schedtest::kCreateHook, "--post");
    ASSERT_EQ(posts.size(), 1u);
    EXPECT_EQ(posts[0].Env("RESULT"), "0");
    EXPECT_EQ(posts[0].Env("NEW_TASK_ID"), "1");
    // A create has no earlier stored task, so the hook gets no variables for one.
    EXPECT_FALSE(posts[0].HasEnv("ORG_TASK_ID"));
    EXPECT_TRUE(HookRuns(schedtest::kCreateHook, "--pre").empty());

    Task loaded;
    ASSERT_EQ(TERVSchedTaskLoad(1, loaded.p), 0);
    EXPECT_STREQ(loaded->cmd, "/bin/echo a\n/bin/echo b");
    EXPECT_EQ(loaded->backend, TERV_SCHED_BACKEND_GENERAL);
}

TEST_F(Scheduler, NextIdIsTheLowestFree)
{
    struct Case {
        std::vector<int> ids;
        // A gap is filled first, so {1, 2, 4} gives 3 and {3, 4} gives 1. A lone id is followed by
        // the next number instead: {5} gives 6 although 1 is free.
        int next;
    } cases[] = {{{1, 2, 4}, 3}, {{3, 4}, 1}, {{5}, 6}, {{0}, 1}, {{1}, 2}, {{1, 2}, 3}, {{}, 1}};
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.ids));
        std::string file;
        for (int id : c.ids) file += Section(id, id);
        txmtest::RemoveAll(kTaskFile);
        // With no ids the file stays missing rather than empty, and the first id must still come
        // out as 1.
        if (!c.ids.empty()) txmtest::WriteFile(kTaskFile, file);
        int32_t next = 0;
        ASSERT_EQ(tervschedule_alloc_id(&next), 0);
        EXPECT_EQ(next, c.next);
    }
}

TEST_F(Scheduler, CrontabLinesFollowTypeWeekAndRepeat)
{
    struct Case {
        const char *what;
        // The lambdas capture nothing, which lets them convert to this plain function pointer.
        void (*set)(TERV_SCHED_TASK *);
        std::string line;  // "" for none
    } cases[] = {
        {"weekly on Monday and Friday",
         [](TERV_SCHED_TASK *t) {
             TERVSchedTaskSetTypeWeekly(t);
             // The week text starts at Sunday, so the ones at positions 1 and 5 become cron's days
             // 1 and 5.
             TERVSchedTaskSetWeek(t, "0100010");
         },
         "0\t0\t*\t*\t1,5\troot\t/tmp/tervschedtask --run id=1"},
        {"weekly on no day",
         [](TERV_SCHED_TASK *t) {
             TERVSchedTaskSetTypeWeekly(t);
             // With no day chosen the line must be left out: a "*" in the day field would run the
             // task daily.
             TERVSchedTaskSetWeek(t, "0000000");
         },
         ""},
        {"disabled", [](TERV_SCHED_TASK *t) { TERVSchedTaskSetState(t, 0); }, ""},
        {"repeating until 16",
         [](TERV_SCHED_TASK *t) {
             TERVSchedTaskSetRunHour(t, 8);
             TERVSchedTaskSetRepeatHour(t, 3);
             // The step after 14 would be 17, which is past 16, so the list ends at 14.
             TERVSchedTaskSetLastWorkHour(t, 16);
             TERVSchedTaskSetRunMin(t, 5);
         },
         "5\t8,11,14\t*\t*\t*\troot\t/tmp/tervschedtask --run id=1"},
        {"repeating with a last hour before the first",
         [](TERV_SCHED_TASK *t) {
             TERVSchedTaskSetRunHour(t, 8);
             TERVSchedTaskSetRepeatHour(t, 3);
             // A last hour of 5 lies before the first run at 8; the first run stays and no repeats
             // are added.
             TERVSchedTaskSetLastWorkHour(t, 5);
         },
         "0\t8\t*\t*\t*\troot\t/tmp/tervschedtask --run id=1"},
        {"once on 25 December",
         [](TERV_SCHED_TASK *t) {
             // A crontab line has no year field, so the line carries just the day and month.
             TERVSchedTaskSetTypeOnce(t);
             TERVSchedTaskSetStartMonth(t, 12);
             TERVSchedTaskSetStartDay(t, 25);
         },
         "0\t0\t25\t12\t*\troot\t/tmp/tervschedtask --run id=1"},
        {"monthly on the 31st",
         [](TERV_SCHED_TASK *t) {
             TERVSchedTaskSetTypeMonthly(t);
             // The day is written as given. Cron skips months without a 31st.
             TERVSchedTaskSetStartDay(t, 31);
         },
         "0\t0\t31\t*\t*\troot\t/tmp/tervschedtask --run id=1"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // Without this the task saved in the round before would still hold id 1, and the expected
        // lines name id 1.
        txmtest::RemoveAll(kTaskFile);
        // Another program's line that names the runner goes at every sync.
        txmtest::WriteFile("/etc/crontab", schedtest::kOtherLine + "0 1 * * * root /tmp/tervschedtask --run id=9");
        Task task;
        ASSERT_NE(task.p, nullptr);
        c.set(task.p);
        ASSERT_EQ(TERVSchedTaskSave(task.p), 0);
        auto lines = TaskLines();
        // A case without a line must compare with an empty list, not with a list that holds one
        // empty string.
        EXPECT_EQ(lines, c.line.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.line});
        // A search from the end limited to position 0 is a "starts with" test: the unrelated line
        // must survive, still at the top.
        EXPECT_EQ(txmtest::ReadFile("/etc/crontab").rfind(schedtest::kOtherLine, 0), 0u);
        EXPECT_EQ(txmtest::CrontabRejects(txmtest::ReadFile("/etc/crontab")), "");
    }
}

TEST_F(Scheduler, CrontabKeepsOwnerAndModeAndTasksGoInIdOrder)
{
    // The sections stand out of order, one has a name that differs from its id, and the last is
    // disabled by its repeated key. The crontab should then hold ids 3 and 7, in that order.
    txmtest::WriteFile(kTaskFile, Section(3, 3) + Section(5, 7) + Section(1, 1, "state=disabled\n"));
    // An unusual mode, so that a rewrite that falls back to a default one shows up below.
    chmod("/etc/crontab", 0600);
    ASSERT_EQ(tervschedule_sync(), 0);
    // A section's id is its "id" value, not its name.
    EXPECT_EQ(TaskLines(), (std::vector<std::string>{"2\t1\t*\t*\t*\troot\t/tmp/tervschedtask --run id=3",
                                                     "2\t1\t*\t*\t*\troot\t/tmp/tervschedtask --run id=7"}));
    struct stat st;
    ASSERT_EQ(stat("/etc/crontab", &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);

    Task task;
    // The lookup goes by section name: 7 is an id but no section's name, while 5 finds the task
    // whose id is 7.
    EXPECT_EQ(TERVSchedTaskGetByID(7, task.p), -1);
    EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_KEY_NOT_FOUND);
    // A failed lookup also marks the caller's task as not existing.
    EXPECT_EQ(task->state, TERV_SCHED_STATE_NOT_EXISTED);
    ASSERT_EQ(TERVSchedTaskGetByID(5, task.p), 0);
    EXPECT_EQ(task->id, 7);

    // Deleting an id without a section changes nothing.
    const std::string crontab = txmtest::ReadFile("/etc/crontab");
    // The result is the number of sections removed: 0 here, and 1 for the section that exists.
    EXPECT_EQ(tervschedule_delete(4), 0);
    EXPECT_EQ(txmtest::ReadFile("/etc/crontab"), crontab);
    EXPECT_EQ(tervschedule_delete(3), 1);
    EXPECT_EQ(TaskLines(), std::vector<std::string>{"2\t1\t*\t*\t*\troot\t/tmp/tervschedtask --run id=7"});
}

TEST_F(Scheduler, CreateOfAnUnknownBackendFailsAfterThePostHooks)
{
    Task task;
    // The setter takes a number no backend has; the mistake surfaces at the save.
    ASSERT_EQ(TERVSchedTaskSetBackend(task.p, -7), 0);
    EXPECT_EQ(TERVSchedTaskSave(task.p), -1);
    EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_KEY_NOT_FOUND);
    EXPECT_TRUE(txmtest::SyslogContains("No create backend (-7) is found for task [-1]"));
    auto posts = HookRuns(schedtest::kCreateHook, "--post");
    ASSERT_EQ(posts.size(), 1u);
    // The post hook runs although nothing was created, and learns of the failure through its
    // result. The log names task -1 because no id was given out.
    EXPECT_EQ(posts[0].Env("RESULT"), "-1");
    EXPECT_FALSE(tlibc::ExistsNoFollow(kTaskFile));
    EXPECT_EQ(TERVSchedTaskLoad(-2, task.p), -1);
    EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_BAD_PARAMETER);
}

TEST_F(Scheduler, EditHooksSeeTheStoredAndTheNewTask)
{
    Task task;
    ASSERT_EQ(TERVSchedTaskSetName(task.p, "before"), 0);
    ASSERT_EQ(TERVSchedTaskSave(task.p), 0);
    // Longer than the 31 characters the hooks receive. The stored name must keep its full 40,
    // which the load at the end checks.
    const std::string longName(40, 'n');
    ASSERT_EQ(TERVSchedTaskSetName(task.p, longName.c_str()), 0);
    ASSERT_EQ(TERVSchedTaskSetRunHour(task.p, 6), 0);
    ASSERT_EQ(TERVSchedTaskSave(task.p), 0);

    auto pres = HookRuns(schedtest::kEditHook, "--pre");
    auto posts = HookRuns(schedtest::kEditHook, "--post");
    ASSERT_EQ(pres.size(), 1u);
    ASSERT_EQ(posts.size(), 1u);
    // Both hooks must see the same pair. By the post hook the file already holds the new task, so
    // the old values have to be read before the write.
    for (const auto &run : {pres[0], posts[0]}) {
        EXPECT_EQ(run.Env("ORG_NAME"), "before");
        EXPECT_EQ(run.Env("NEW_NAME"), longName.substr(0, 31));
        EXPECT_EQ(run.Env("ORG_HOUR"), "0");
        EXPECT_EQ(run.Env("NEW_HOUR"), "6");
        EXPECT_EQ(run.Env("ORG_STATE"), "1");
        EXPECT_EQ(run.Env("NEW_STATE"), "1");
        EXPECT_EQ(run.Env("NEW_TASK_ID"), "1");
    }
    EXPECT_EQ(posts[0].Env("RESULT"), "0");
    EXPECT_LT(pres[0].seq, posts[0].seq);

    Task stored;
    ASSERT_EQ(TERVSchedTaskLoad(1, stored.p), 0);
    EXPECT_EQ(stored->name, longName);

    // An edit of a task nobody has fails before any hook.
    txmtest::ClearStandInCalls();
    // No section 9 is stored, so the save has no original to show the hooks and stops before them.
    ASSERT_EQ(TERVSchedTaskSetID(task.p, 9), 0);
    EXPECT_EQ(TERVSchedTaskSave(task.p), -1);
    EXPECT_TRUE(HookRuns(schedtest::kEditHook, "--pre").empty());
}

TEST_F(Scheduler, AWorkFilePlantedInTmpIsSetAsideAndTheStoreGoesOn)
{
    Task task;
    ASSERT_EQ(TERVSchedTaskSave(task.p), 0);
    // The save runs in this process, so its work file carries this process id and the test can
    // occupy the name beforehand.
    const std::string work = kTaskFile + ".tmp." + std::to_string(getpid());
    for (bool fifo : {false, true}) {
        SCOPED_TRACE(fifo ? "FIFO" : "link");
        if (fifo) {
            // Opening a FIFO for writing waits for a reader, so a save that used it as it stands
            // would hang.
            ASSERT_EQ(mkfifo(work.c_str(), 0666), 0);
        } else {
            // The link's target does not exist. A save that followed the link would create it,
            // which the check on "/tmp/elsewhere" would catch.
            ASSERT_EQ(symlink("/tmp/elsewhere", work.c_str()), 0);
        }
        // Otherwise the message of the first round would satisfy the check in the second.
        txmtest::SyslogClear();
        const std::string name = fifo ? "changed again" : "changed";
        ASSERT_EQ(TERVSchedTaskSetName(task.p, name.c_str()), 0);
        EXPECT_EQ(TERVSchedTaskSave(task.p), 0);
        EXPECT_TRUE(txmtest::SyslogContains("set aside"));
        EXPECT_NE(txmtest::ReadFile(kTaskFile).find("name=" + name + "\n"), std::string::npos);
        EXPECT_EQ(txmtest::ReadFile(kTaskCopy), txmtest::ReadFile(kTaskFile));
        EXPECT_FALSE(tlibc::ExistsNoFollow("/tmp/elsewhere"));
        EXPECT_FALSE(tlibc::ExistsNoFollow(work));
    }
}

// A saved task loads and lists with its whole command, also one whose
// Base64 text is longer than the command's field.
TEST_F(Scheduler, ACommandOfAnyLengthTheFieldHoldsLoadsBackWhole)
{
    // Base64 turns 3 bytes into 4 characters: 12285 bytes give 16380 and 12288 give 16384. The
    // last length fills the field up to its closing zero.
    for (const size_t length : {size_t{12285}, size_t{12288}, sizeof(TERV_SCHED_TASK::cmd) - 1}) {
        SCOPED_TRACE(length);
        txmtest::RemoveAll(kTaskFile);
        // The copy goes too, so that each round starts with no stored task and the new one is task
        // 1.
        txmtest::RemoveAll(kTaskCopy);
        std::string cmd = "/bin/echo ";
        while (cmd.size() < length) cmd += static_cast<char>('a' + cmd.size() % 26);
        Task task;
        ASSERT_EQ(TERVSchedTaskSetCmd(task.p, cmd.c_str()), 0);
        ASSERT_EQ(TERVSchedTaskSave(task.p), 0);

        Task loaded;
        ASSERT_EQ(TERVSchedTaskLoad(1, loaded.p), 0);
        EXPECT_EQ(std::string(loaded->cmd), cmd);
        TERV_SCHED_TASK *list = nullptr;
        // The return value is the number of tasks, and the caller owns the list and must free it.
        ASSERT_EQ(tervschedule_list(&list, nullptr), 1);
        EXPECT_EQ(std::string(list->cmd), cmd);
        TERVSchedTaskListFree(&list);
    }
}

TEST_F(Scheduler, RunGivesTheCommandsEnd)
{
    struct Case {
        const char *cmd;
        int status;
        std::string comment;
    } cases[] = {
        {"exit 0", TERV_SCHED_STATUS_SUCCESS, ""},
        {"exit 2", TERV_SCHED_STATUS_EXIT_ERROR, "2"},
        {"kill -9 $$", TERV_SCHED_STATUS_KILLED, "9"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.cmd);
        Task task;
        ASSERT_EQ(TERVSchedTaskSetCmd(task.p, c.cmd), 0);
        int status = 0;
        // Filled beforehand, so the successful case proves that the comment is cleared and not
        // just left alone.
        char comment[8] = "x";
        ASSERT_EQ(tervschedule_run(task.p, &status, comment, sizeof comment), 0);
        EXPECT_EQ(status, c.status);
        EXPECT_EQ(comment, c.comment);
    }
    Task task;
    int status;
    char comment[1];
    // A buffer length of 0 leaves no room even for the closing zero and is refused.
    EXPECT_EQ(tervschedule_run(task.p, &status, comment, 0), -1);
    EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_BAD_PARAMETER);
}

}  // namespace
