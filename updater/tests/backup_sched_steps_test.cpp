// Backup schedules: crontab lines become scheduler tasks, whose commands a
// later step refreshes.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "err_messages.h"
#include "sched_step_fixture.h"
#include "tervschedsetter.h"
#include "tlibc_file_section.h"
#include "txm_test.h"
#include "updt_backup_sched_steps.h"

namespace {

// Converts crontab backup lines into scheduler tasks in a sandboxed system, then reads the outcome
// back from three places: the schedule_id values in the configuration files, the stored tasks, and
// the lines left in the crontab. The fixture writes the common input, and a test overwrites the
// files it needs to differ. Task ids count up from 1 in the order local, net, S3, so the expected
// ids depend on that order. The refresh of commands looks tasks up by the recorded ids, which is
// why its test runs the conversion first.
const std::string kLocal = "/etc/tervlocalbkp.conf";
const std::string kNet = "/etc/tervnetbkp.conf";
const std::string kS3 = "/etc/tervnetbkps3.conf";

// A failed read becomes "<absent>", so a missing key compares differently from a key that is
// present with an empty value.
std::string Value(const std::string &file, const std::string &section, const std::string &key)
{
    char value[4096] = "";
    if (TLIBCFileGetSectionValue(file.c_str(), section.c_str(), key.c_str(), value, sizeof value) != 0) {
        return "<absent>";
    }
    return value;
}

// Compares whole messages: a fragment of a logged message does not match, so callers pass the
// complete text.
bool Logged(const std::string &message)
{
    const auto messages = ErrMessages();
    return std::find(messages.begin(), messages.end(), message) != messages.end();
}

class BackupSchedules : public schedstep::SchedSteps {
protected:
    void SetUp() override
    {
        SchedSteps::SetUp();
        // The sections differ in what the conversion finds: "weekdays" has a crontab line and no
        // id, "converted" has an id and no line, "unscheduled" has neither.
        txmtest::WriteFile(kLocal,
                           "[weekdays]\n\tdest=\"usb\"\n"
                           "[converted]\n\tschedule_id=\"7\"\n"
                           "[unscheduled]\n\tdest=\"usb\"\n");
        txmtest::WriteFile(kNet, "[hourly]\n\tdest=\"server\"\n");
        txmtest::WriteFile(kS3, "[cloud]\n\tdest=\"s3\"\n");
        // Fields are minute, hour, day, month, weekday, user and command, split by tabs. The hour
        // field 2-20/6 stands for 2, 8, 14 and 20 o'clock. The unrelated kOtherLine comes first.
        txmtest::WriteFile("/etc/crontab",
                           schedstep::kOtherLine +
                               "30\t1\t*\t*\t1,2,3,4,5\troot\t/usr/terv/bin/tervlocalbkp -a \"weekdays\"\n"
                               "0\t2-20/6\t*\t*\t*\troot\t/usr/terv/bin/tervnetbkp -a \"hourly\"\n"
                               "45\t4\t*\t*\t0\troot\t/usr/terv/bin/tervnetbkps3 --s3add \"cloud\"\n");
    }
};

TEST_F(BackupSchedules, EachScheduleBecomesATaskWithItsIdRecorded)
{
    EXPECT_EQ(UpdateBackupSchedules(), 0);

    struct Case {
        std::string file, section;
        int id;
        // One digit for each weekday, Sunday first: crontab days 1 to 5 give 0111110, and day 0
        // gives 1000000.
        const char *week;
        unsigned hour, minute, lastHour, repeat;
        const char *app, *action, *cmd;
    };
    // An hour range is split into three fields: 2-20/6 gives first hour 2, last hour 20 and repeat
    // 6. A plain hour such as 1 gives the same first and last hour and repeat 0.
    const Case cases[] = {
        {kLocal, "weekdays", 1, "0111110", 1, 30, 1, 0, "TERV.TQS.BackupApp.LocalBackup", "#tree:leaf_usbbkp#",
         "/usr/terv/bin/tervlocalbkp -a \"weekdays\""},
        {kNet, "hourly", 2, "1111111", 2, 0, 20, 6, "TERV.TQS.BackupApp.NetBackup", "#netbackup:netbkp_subject#",
         "/usr/terv/bin/tervnetbkp -a \"hourly\""},
        {kS3, "cloud", 3, "1000000", 4, 45, 4, 0, "TERV.TQS.BackupApp.S3Backup",
         "#netbackup:netbkp_s3_main_subject#", "/usr/terv/bin/tervnetbkps3 --s3add \"cloud\""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.section);
        EXPECT_EQ(Value(c.file, c.section, "schedule_id"), std::to_string(c.id));
        auto task = Stored(c.id);
        // The checks below dereference the task, so a missing one has to end the test here.
        ASSERT_NE(task, nullptr);
        EXPECT_STREQ(task->name, c.section.c_str());
        EXPECT_EQ(task->type, TERV_SCHED_TYPE_WEEKLY);
        EXPECT_STREQ(task->week, c.week);
        EXPECT_EQ(task->run_hour, c.hour);
        EXPECT_EQ(task->run_min, c.minute);
        EXPECT_EQ(task->last_work_hour, c.lastHour);
        EXPECT_EQ(task->repeat_hour, c.repeat);
        EXPECT_STREQ(task->app, c.app);
        EXPECT_STREQ(task->action, c.action);
        EXPECT_STREQ(task->app_name, "#backup:app_name#");
        EXPECT_STREQ(task->cmd, c.cmd);
        EXPECT_EQ(task->state, TERV_SCHED_STATE_ENABLED);
        EXPECT_EQ(task->can_run_app_same_time, 1);
        EXPECT_EQ(task->can_run_task_same_time, 1);
        EXPECT_EQ(task->can_run_from_ui, 0);
        EXPECT_EQ(task->can_edit_name, 0);
        EXPECT_EQ(task->can_edit_owner, 0);
        EXPECT_EQ(task->owner, 0u);
        // The converted line must be gone from the crontab, or the backup would be started by both
        // the old line and the new task.
        EXPECT_EQ(CrontabLines(c.cmd), std::vector<std::string>{});
    }
    // Without a crontab schedule: a recorded id stays, none becomes -1.
    EXPECT_EQ(Value(kLocal, "converted", "schedule_id"), "7");
    // The value -1 records that the section was looked at and has no schedule, unlike "<absent>",
    // which the failure test expects.
    EXPECT_EQ(Value(kLocal, "unscheduled", "schedule_id"), "-1");
    EXPECT_EQ(Value(kLocal, "weekdays", "dest"), "usb");
    // The scheduler keeps crontab lines of its own, as many as there are tasks.
    EXPECT_EQ(CrontabLines("/tmp/tervschedtask").size(), 3u);
    EXPECT_FALSE(Logged("failed"));

    // A second run keeps every id and creates no task.
    EXPECT_EQ(UpdateBackupSchedules(), 0);
    EXPECT_EQ(Value(kLocal, "weekdays", "schedule_id"), "1");
    EXPECT_EQ(Value(kNet, "hourly", "schedule_id"), "2");
    EXPECT_EQ(Value(kS3, "cloud", "schedule_id"), "3");
    // Ids 1 to 3 are taken, so a task made by the second run would be expected under 4.
    EXPECT_EQ(Stored(4), nullptr);
}

TEST_F(BackupSchedules, ATaskNameWithShellSpecialsReachesTheProgramUnchanged)
{
    // Once the C++ escapes are resolved, the name holds a double quote, both forms of command
    // substitution and a final backslash. That backslash would swallow a closing quote placed
    // right after it.
    const std::string name = "a\"b$(touch /tmp/y)`c`\\";
    txmtest::WriteFile(kLocal, "[" + name + "]\n\tdest=\"usb\"\n");
    txmtest::WriteFile("/etc/crontab", schedstep::kOtherLine + "30\t1\t*\t*\t*\troot\t/usr/terv/bin/tervlocalbkp -a \"" +
                                           name + "\"\n");
    EXPECT_EQ(UpdateBackupSchedules(), 0);
    EXPECT_EQ(Value(kLocal, name, "schedule_id"), "1");
    EXPECT_EQ(CrontabLines("tervlocalbkp"), std::vector<std::string>{});
    auto task = Stored(1);
    ASSERT_NE(task, nullptr);
    // Compares the arguments the program receives, not the text of the command, so the conversion
    // may quote the name in whatever way keeps it whole.
    EXPECT_EQ(ArgsOfRun("/usr/terv/bin/tervlocalbkp", task->cmd), (std::vector<std::string>{"-a", name}));
    // This file would exist if a shell had run the substitution inside the name.
    EXPECT_FALSE(tlibc::ExistsNoFollow("/tmp/y"));
}

TEST_F(BackupSchedules, AFailedConversionFailsTheStepAfterEveryTask)
{
    {
        // The scheduler cannot save: every task is tried, none converted.
        txmtest::ReadOnlyDir readOnly("/tmp");
        EXPECT_EQ(UpdateBackupSchedules(), -1);
    }
    // A schedule that was not converted keeps its crontab line, so the backup still has something
    // to start it.
    EXPECT_EQ(CrontabLines("/usr/terv/bin/tervnetbkp -a").size(), 1u);
    EXPECT_EQ(Value(kLocal, "weekdays", "schedule_id"), "<absent>");
    const auto messages = ErrMessages();
    // One message for each of the three scheduled sections shows that the step goes on after the
    // first failure. Matching at position 0 accepts any text after the fixed beginning.
    EXPECT_EQ(std::count_if(messages.begin(), messages.end(),
                            [](const std::string &m) { return m.rfind("Save task failed.", 0) == 0; }),
              3);
}

TEST_F(BackupSchedules, ResavedTasksGetTheCurrentCommand)
{
    ASSERT_EQ(UpdateBackupSchedules(), 0);
    // Gives the stored tasks an outdated command and flag, so that the refresh has something
    // visible to put right.
    for (int id : {1, 2, 3}) {
        auto task = Stored(id);
        ASSERT_NE(task, nullptr);
        TERVSchedTaskSetCmd(task.get(), "/old/program");
        TERVSchedTaskSetCanRunTaskSameTime(task.get(), 0);
        ASSERT_EQ(TERVSchedTaskSave(task.get()), 0);
    }
    // An id of no task stops its file; the other files still follow.
    TLIBCFileSetSectionValue(kLocal.c_str(), "converted", "schedule_id", "99", "\t%s=\"%s\"\n");

    // The local file fails, yet the step returns 0: the failure is logged and does not become the
    // result.
    EXPECT_EQ(UpdateAllBackupSchedSetting(), 0);
    EXPECT_TRUE(Logged("Failed to load schedule."));
    EXPECT_TRUE(Logged("UpdateBackupSchedSetting() failed, local backup."));
    // Section "weekdays" comes before the one with the unknown id, so its task was refreshed
    // before the file was given up.
    EXPECT_STREQ(Stored(1)->cmd, "/usr/terv/bin/tervlocalbkp -a \"weekdays\"");
    EXPECT_EQ(Stored(1)->can_run_task_same_time, 1);
    EXPECT_STREQ(Stored(2)->cmd, "/usr/terv/bin/tervnetbkp -a \"hourly\"");
    EXPECT_STREQ(Stored(3)->cmd, "/usr/terv/bin/tervnetbkps3 --s3add \"cloud\"");
    EXPECT_EQ(Stored(3)->can_run_task_same_time, 1);
    EXPECT_EQ(Stored(4), nullptr);
}

TEST_F(BackupSchedules, LunTasksGetTheirTypeFromTheirDestination)
{
    const std::string lun = "/usr/terv/etc/lunbkp/lunbkptask.conf";
    // Empties the other three files, leaving the LUN tasks as the sole backups to convert.
    txmtest::WriteFile(kLocal, "");
    txmtest::WriteFile(kNet, "");
    txmtest::WriteFile(kS3, "");
    txmtest::WriteFile(lun,
                       "[lan]\n\tlunname=\"lun1\"\n\tdest_type=\"internal\"\n"
                       "[remote]\n\tlunname=\"lun2\"\n\tbkp_ip=\"10.0.0.2\"\n");
    txmtest::WriteFile("/etc/crontab", schedstep::kOtherLine +
                                           "0\t3\t*\t*\t*\troot\t/usr/terv/bin/tervlunbkp --eq \"lan\"\n"
                                           "0\t4\t*\t*\t*\troot\t/usr/terv/bin/tervlunbkp --eq \"remote\"\n");
    EXPECT_EQ(UpdateBackupSchedules(), 0);

    struct Case {
        const char *section;
        int id;
        const char *action;
        const char *destType;
    };
    // "lan" has the type "internal", which is rewritten as 0. "remote" has no type but a bkp_ip,
    // and gets 1. The action text follows the same choice.
    const Case cases[] = {
        {"lan", 1, "#lunbkp:local_lunbkp#", "0"},
        {"remote", 2, "#lunbkp:net_lunbkp#", "1"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.section);
        EXPECT_EQ(Value(lun, c.section, "schedule_id"), std::to_string(c.id));
        EXPECT_EQ(Value(lun, c.section, "dest_type"), c.destType);
        auto task = Stored(c.id);
        ASSERT_NE(task, nullptr);
        EXPECT_STREQ(task->app, "TERV.TQS.BackupApp.LUNBackup");
        EXPECT_STREQ(task->action, c.action);
        // The right side is a std::string, so this compares the text and not two pointers.
        EXPECT_EQ(task->cmd, "/usr/terv/bin/tervlunbkp --eq \"" + std::string(c.section) + "\"");
    }
    EXPECT_EQ(CrontabLines("tervlunbkp"), std::vector<std::string>{});
}

}  // namespace
