// S.M.A.R.T. test schedules become scheduler tasks.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "err_messages.h"
#include "sched_step_fixture.h"
#include "txm_test.h"
#include "updt_smart_steps.h"

namespace {

// Checks the step that turns tab-separated disk test schedules into scheduler tasks and takes the
// old smartctl lines out of the crontab. The fixture lays down port masks and a crontab with two
// old lines; a test then writes the input file, runs the step and reads back the stored tasks and
// the crontab. Tasks have to be saved before the old lines go, so a failed save leaves those lines
// in place. The input file is gone afterwards, whether the step succeeds or fails.
const std::string kInput = "/usr/terv/etc/smarttasks.info";
const std::string kOldLines =
    "0\t3\t*\t*\t*\troot\t/usr/terv/bin/smartctl -t short /dev/sda\n"
    "15\t22\t*\t*\t0,6\troot\t/usr/terv/bin/smartctl -t long /dev/sdb\n";

class SmartTasks : public schedstep::SchedSteps {
protected:
    // The line number of the key in the task's section of the task file.
    static size_t Index(int id, const std::string &key)
    {
        // Finds the section header first, then the first "key=" line after it. The second scan
        // does not stop at the next header, so the key has to be present in the wanted section.
        const auto lines = txmtest::Lines(txmtest::ReadFile("/tmp/scheduled_tasks"));
        size_t i = 0;
        while (i < lines.size() && lines[i] != "[" + std::to_string(id) + "]") ++i;
        while (i < lines.size() && lines[i].rfind(key + "=", 0) != 0) ++i;
        // Index 0 stands for not found, so the caller's text comparison fails instead of reading
        // past the end.
        return i < lines.size() ? i : 0;
    }

    void SetUp() override
    {
        SchedSteps::SetUp();
        // sda and sdb internal, sdc eSATA.
        txmtest::WriteFile("/etc.defaults/tervinfo.conf",
                           "supportsas=\"no\"\ninternalportcfg=\"0x3\"\nesataportcfg=\"0x4\"\nusbportcfg=\"0x100000\"\n");
        txmtest::InstallGetKeyValue();
        txmtest::WriteFile("/etc/crontab", schedstep::kOtherLine + kOldLines);
    }
};

TEST_F(SmartTasks, EachLineBecomesATaskAndTheOldLinesGo)
{
    struct Case {
        const char *line;
        const char *name;
        TERV_SCHED_TYPE type;
        const char *week;
        unsigned hour, minute;
        const char *action;
        const char *cmd;
    };
    // The third field is a hex day mask whose lowest bit is the first character of week: 2 gives
    // 0100000, 41 gives 1000001, and 7f sets seven days, which makes the task daily. The type is
    // matched by exact case: "Quick" gets the extend description yet reaches the command
    // unchanged. The disk name "vanished" fits no port and goes into the task name as it stands.
    const Case cases[] = {
        {"sda\tquick\t7f\t3:0", "Test on disk 1", TERV_SCHED_TYPE_DAILY, "1111111", 3, 0,
         "#smart:smart_desc_quick_sel#", "/usr/terv/bin/terv_smart_test --type=quick --disk=sel sda"},
        {"sdb\textend\t41\t22:15", "Test on disk 2", TERV_SCHED_TYPE_WEEKLY, "1000001", 22, 15,
         "#smart:smart_desc_extend_sel#", "/usr/terv/bin/terv_smart_test --type=extend --disk=sel sdb"},
        {"sdc\tquick\t2\t1:5", "Test on eSata", TERV_SCHED_TYPE_WEEKLY, "0100000", 1, 5,
         "#smart:smart_desc_quick_sel#", "/usr/terv/bin/terv_smart_test --type=quick --disk=sel sdc"},
        {"vanished\tQuick\t7f\t0:59", "Test on vanished", TERV_SCHED_TYPE_DAILY, "1111111", 0, 59,
         "#smart:smart_desc_extend_sel#", "/usr/terv/bin/terv_smart_test --type=Quick --disk=sel vanished"},
    };
    std::string input;
    for (const auto &c : cases) input += std::string(c.line) + "\n";
    // Lines without their five fields, or with a disks text longer than the
    // tool takes, make no task.
    input += "sdd\tquick\t7f\n\nsdabcdefghijklmnop\tquick\t7f\t3:0\n";
    txmtest::WriteFile(kInput, input);

    EXPECT_EQ(UpdateSmartTasksToScheduler(), 0);

    int id = 1;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.line);
        auto task = Stored(id++);
        ASSERT_NE(task, nullptr);
        EXPECT_STREQ(task->name, c.name);
        EXPECT_EQ(task->type, c.type);
        EXPECT_STREQ(task->week, c.week);
        EXPECT_EQ(task->run_hour, c.hour);
        EXPECT_EQ(task->last_work_hour, c.hour);
        EXPECT_EQ(task->run_min, c.minute);
        EXPECT_EQ(task->repeat_hour, 0u);
        EXPECT_EQ(task->state, TERV_SCHED_STATE_ENABLED);
        // Stored in double quotes, which the read drops.
        EXPECT_STREQ(task->action, c.action);
        // The Stored call has already moved id on, so id - 1 is the task under test. The raw line
        // is read because Stored hides the quotes.
        EXPECT_EQ(txmtest::Lines(txmtest::ReadFile("/tmp/scheduled_tasks"))[Index(id - 1, "action")],
                  std::string("action=\"") + c.action + "\"");
        EXPECT_STREQ(task->cmd, c.cmd);
        EXPECT_STREQ(task->app, "TERV.TQS.TaskScheduler.SMART");
        EXPECT_STREQ(task->app_name, "#smart:smart_toolbar_smart_test#");
        EXPECT_EQ(task->owner, 0u);
        EXPECT_EQ(task->simple_edit_form, 0);
        EXPECT_EQ(task->can_edit_name, 1);
        EXPECT_EQ(task->can_edit_owner, 0);
        EXPECT_EQ(task->can_run_app_same_time, 1);
        EXPECT_EQ(task->can_run_from_ui, 1);
        EXPECT_EQ(task->listable, 1);
    }
    // The four good lines took ids 1 to 4, so nothing under id 5 shows that the bad lines made no
    // task.
    EXPECT_EQ(Stored(id), nullptr);
    auto first = Stored(1);
    ASSERT_NE(first, nullptr);
    EXPECT_STREQ(first->app_args, "{\"selected_disks\":\"sda\",\"test_range\":\"sel\",\"test_style\":\"quick\"}");

    EXPECT_EQ(CrontabLines("/tmp/tervschedtask").size(), 4u);
    EXPECT_EQ(CrontabLines("/usr/terv/bin/smartctl"), std::vector<std::string>{});
    EXPECT_EQ(CrontabLines("run-parts").size(), 1u);
    EXPECT_FALSE(tlibc::ExistsNoFollow(kInput));

    // Nothing is left to convert.
    const std::string crontab = txmtest::ReadFile("/etc/crontab");
    EXPECT_EQ(UpdateSmartTasksToScheduler(), 0);
    EXPECT_EQ(Stored(id), nullptr);
    EXPECT_EQ(txmtest::ReadFile("/etc/crontab"), crontab);
}

TEST_F(SmartTasks, ShellSpecialTextsReachTheTestProgramUnchanged)
{
    // The disk text holds a semicolon and the type a quote and a command substitution. Running the
    // stored command must pass both as single arguments and leave /tmp/.q uncreated.
    txmtest::WriteFile(kInput, "a;touch /tmp/.q\tq'$(id)\t7f\t3:0\n");
    EXPECT_EQ(UpdateSmartTasksToScheduler(), 0);
    auto task = Stored(1);
    ASSERT_NE(task, nullptr);
    EXPECT_EQ(ArgsOfRun("/usr/terv/bin/terv_smart_test", task->cmd),
              (std::vector<std::string>{"--type=q'$(id)", "--disk=sel", "a;touch /tmp/.q"}));
    EXPECT_FALSE(tlibc::ExistsNoFollow("/tmp/.q"));
}

TEST_F(SmartTasks, AFailedSaveKeepsTheOldLinesAndDropsTheFile)
{
    txmtest::WriteFile(kInput, "sda\tquick\t7f\t3:0\n");
    {
        // The scheduler's task file cannot be written.
        txmtest::ReadOnlyDir readOnly("/tmp");
        EXPECT_EQ(UpdateSmartTasksToScheduler(), -1);
    }
    EXPECT_EQ(CrontabLines("/usr/terv/bin/smartctl").size(), 2u);
    EXPECT_FALSE(tlibc::ExistsNoFollow(kInput));
    const auto messages = ErrMessages();
    EXPECT_NE(std::find(messages.begin(), messages.end(), "Failed to move smarttasks.info to task scheduler"),
              messages.end());
}

TEST_F(SmartTasks, ARemovalThatFailsEndsTheStep)
{
    // An empty file gives no tasks to save, so the step goes on to the crontab, where the
    // read-only /etc makes it fail.
    txmtest::WriteFile(kInput, "");
    {
        txmtest::ReadOnlyDir readOnly("/etc");
        EXPECT_EQ(UpdateSmartTasksToScheduler(), -1);
    }
    EXPECT_EQ(CrontabLines("/usr/terv/bin/smartctl").size(), 2u);
    EXPECT_FALSE(tlibc::ExistsNoFollow(kInput));
}

TEST_F(SmartTasks, NoFileIsNothingToDo)
{
    EXPECT_EQ(UpdateSmartTasksToScheduler(), 0);
    // A missing input differs from an empty one: the old lines stay and the step still reports
    // success.
    EXPECT_EQ(CrontabLines("/usr/terv/bin/smartctl").size(), 2u);
}

}  // namespace
