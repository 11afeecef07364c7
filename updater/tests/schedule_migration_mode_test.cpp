// The built updater's migration at "before_service_start" from old builds:
// the schedule, LUN backup and folder backup steps at their rows.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <algorithm>
#include <string>
#include <vector>

#include "sched_step_fixture.h"
#include "share_steps_fixture.h"
#include "tlibc_file_section.h"
#include "txm_test.h"

namespace {

// Starts the updater as a separate program with a version file that names an old build, then
// checks what it left in the task store, the crontab, the section files and the log. The old files
// must be in place before Migrate() is called, since the program works on them as it runs.
// Migrate() does not return the program's result, so a failed row shows only in syslog and in the
// files.
const std::string kVersionFile = "/tmp/VERSION";

class ScheduleMigration : public schedstep::SchedSteps {
protected:
    void SetUp() override
    {
        SchedSteps::SetUp();
        txmtest::WriteFile("/etc.defaults/tervinfo.conf",
                           "supportsas=\"no\"\ninternalportcfg=\"0x3\"\nesataportcfg=\"0x4\"\nusbportcfg=\"0x100000\"\n");
        txmtest::InstallGetKeyValue();
    }
    static void Migrate(int build)
    {
        txmtest::WriteFile(kVersionFile, "buildnumber=\"" + std::to_string(build) + "\"\n");
        // Cleared right before the run, so Logged() sees the messages of this run only, also where
        // a test migrates twice.
        txmtest::SyslogClear();
        txmtest::Run({UPDATER_PATH, "-c", "before_service_start", "-p", kVersionFile});
    }
    // Any priority: the other steps of the run log at theirs.
    static bool Logged(const std::string &message)
    {
        // The whole message must be equal, not just its start.
        const auto messages = txmtest::SyslogMessages();
        return std::find(messages.begin(), messages.end(), message) != messages.end();
    }
    static std::string Value(const std::string &file, const std::string &section, const std::string &key)
    {
        char value[1024] = "";
        // A failed read gives a marker instead of an empty string, so a comparison that fails
        // shows that the value could not be read.
        if (TLIBCFileGetSectionValue(file.c_str(), section.c_str(), key.c_str(), value, sizeof value) != 0) {
            return "<absent>";
        }
        return value;
    }
};

TEST_F(ScheduleMigration, SmartTestsBecomeTasksFromBuild3134)
{
    // Both disks appear here and in the crontab below with the same times, 3:00 and 2:30, as the
    // two places describe one schedule.
    txmtest::WriteFile("/usr/terv/etc/smarttasks.info", "sda\tquick\t7f\t3:0\nsdb\textend\t41\t2:30\n");
    txmtest::WriteFile("/etc/crontab", schedstep::kOtherLine +
                                           "0\t3\t*\t*\t*\troot\t/usr/terv/bin/smartctl -t short /dev/sda\n"
                                           "30\t2\t*\t*\t0,6\troot\t/usr/terv/bin/smartctl -t long /dev/sdb\n");
    Migrate(3134);

    auto daily = Stored(1);
    ASSERT_NE(daily, nullptr);
    EXPECT_STREQ(daily->name, "Test on disk 1");
    EXPECT_EQ(daily->type, TERV_SCHED_TYPE_DAILY);
    EXPECT_STREQ(daily->week, "1111111");
    auto weekly = Stored(2);
    ASSERT_NE(weekly, nullptr);
    EXPECT_STREQ(weekly->name, "Test on disk 2");
    EXPECT_EQ(weekly->type, TERV_SCHED_TYPE_WEEKLY);
    // The week string has one digit for each day, beginning with Sunday: the crontab's days 0 and
    // 6 set the first and the last digit. The daily test, with "*" for the weekday, has all seven
    // set.
    EXPECT_STREQ(weekly->week, "1000001");
    EXPECT_STREQ(weekly->action, "#smart:smart_desc_extend_sel#");
    // One line for each of the two tasks replaces the smartctl lines, so no test is scheduled
    // twice.
    EXPECT_EQ(CrontabLines("/tmp/tervschedtask").size(), 2u);
    EXPECT_EQ(CrontabLines("/usr/terv/bin/smartctl"), std::vector<std::string>{});
    EXPECT_FALSE(tlibc::ExistsNoFollow("/usr/terv/etc/smarttasks.info"));
    EXPECT_TRUE(Logged("update config for version: 3134"));
    EXPECT_FALSE(Logged("failed to exec 3134"));
}

TEST_F(ScheduleMigration, BackupScheduleBecomesATaskOnceFromBuild3187)
{
    const std::string local = "/etc/tervlocalbkp.conf";
    txmtest::WriteFile(local, "[daily]\n\tdest=\"usb\"\n");
    txmtest::WriteFile("/etc/crontab", schedstep::kOtherLine +
                                           "30\t1\t*\t*\t1,2,3,4,5\troot\t/usr/terv/bin/tervlocalbkp -a \"daily\"\n");
    // The second run starts from what the first one left: the crontab line is gone and the section
    // already has its schedule_id. It must keep task 1 and add nothing.
    for (int run = 1; run <= 2; ++run) {
        SCOPED_TRACE(run);
        Migrate(3187);
        EXPECT_EQ(Value(local, "daily", "schedule_id"), "1");
        auto task = Stored(1);
        ASSERT_NE(task, nullptr);
        EXPECT_EQ(task->type, TERV_SCHED_TYPE_WEEKLY);
        // Days 1 to 5 of the crontab set the digits for Monday to Friday; Sunday and Saturday stay
        // 0.
        EXPECT_STREQ(task->week, "0111110");
        EXPECT_STREQ(task->cmd, "/usr/terv/bin/tervlocalbkp -a \"daily\"");
        // A step that did not notice its earlier work would have stored the same backup again
        // under the next id.
        EXPECT_EQ(Stored(2), nullptr);
        EXPECT_EQ(CrontabLines("tervlocalbkp"), std::vector<std::string>{});
        EXPECT_TRUE(Logged("update config for version: 3187"));
        EXPECT_FALSE(Logged("failed to exec 3187"));
        // The log is also checked for the row of a later build, which must not report a failure on
        // this machine either.
        EXPECT_FALSE(Logged("failed to exec 3202"));
    }
}

TEST_F(ScheduleMigration, LunDestinationsAndFolderBackupsFromBuild3763)
{
    // Only "backup" and "usbshare1" are known shares, which matters for the LUN paths below:
    // "nosuch" is deliberately not among them.
    sharestep::WriteShares({{"backup", "/volume1/backup"}, {"usbshare1", "/volumeUSB1/usbshare"}});
    const std::string lun = "/usr/terv/etc/lunbkp/lunbkptask.conf";
    // Numeric types become words: "1" turns into "network" and "0" into "external", the latter
    // even where the share in full_path is unknown. A number outside these two, as in [two], is
    // kept as it is.
    txmtest::WriteFile(lun,
                       "[net]\n\tdest_type=\"1\"\n"
                       "[usb]\n\tdest_type=\"0\"\n\tfull_path=\"usbshare1/lun\"\n"
                       "[unknown]\n\tdest_type=\"0\"\n\tfull_path=\"nosuch/lun\"\n"
                       "[two]\n\tdest_type=\"2\"\n");
    const std::string dest = "/volume1/backup/dest1";
    txmtest::WriteFile(dest + "/tervbkpinfo.db", "");
    txmtest::MakeDirs(dest + "/@app");
    txmtest::MakeDirs(dest + "/photo/2020");
    sqlite3 *db = nullptr;
    ASSERT_EQ(sqlite3_open((dest + "/@app/_Terv_NetShareArchive.db").c_str(), &db), SQLITE_OK);
    // The archive lists paths as they were on the source volume, and the step looks for them below
    // the backup folder, so /volume1/photo/2020 becomes photo/2020 under dest. The second row
    // climbs out: from /volume1/backup/dest1/photo, four ".." steps lead to the root and then to
    // /etc.
    EXPECT_EQ(sqlite3_exec(db,
                           "create table share_archive_tb (path text);"
                           "insert into share_archive_tb values ('/volume1/photo/2020');"
                           "insert into share_archive_tb values ('/volume1/photo/../../../../etc');",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);

    Migrate(3763);
    EXPECT_EQ(Value(lun, "net", "dest_type"), "network");
    EXPECT_EQ(Value(lun, "usb", "dest_type"), "external");
    EXPECT_EQ(Value(lun, "unknown", "dest_type"), "external");
    EXPECT_EQ(Value(lun, "two", "dest_type"), "2");
    EXPECT_TRUE(tlibc::ExistsNoFollow(dest + "/photo/2020/.MetaUpdate"));
    // The row that climbs out of the backup folder must not have had its marker made at the place
    // it resolves to.
    EXPECT_FALSE(tlibc::ExistsNoFollow("/etc/.MetaUpdate"));
    EXPECT_FALSE(Logged("failed to exec 3816"));
}

}  // namespace
