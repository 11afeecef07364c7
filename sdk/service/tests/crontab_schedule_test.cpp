// Crontab schedules: lines written, read back, replaced and removed, and the
// hang-up that makes crond reread the file.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "terv_crontab.h"
#include "tlibc_err.h"
#include "txm_stand_in.h"
#include "txm_test.h"

namespace {

const std::string kCrontab = "/etc/crontab";
const std::string kOther = "0\t1\t*\t*\t*\troot\t/usr/bin/other\n";

// Fields not set here, such as runs_per_day, stay zero. A command too long for its field is cut to
// fit.
TERVSCHEDULE Schedule(int weekdays, int start, int interval, int end, int minute, const std::string &command)
{
    TERVSCHEDULE s{};
    s.weekdays = weekdays;
    s.start_hour = start;
    s.hour_interval = interval;
    s.end_hour = end;
    s.minute = minute;
    snprintf(s.command, sizeof s.command, "%s", command.c_str());
    return s;
}

TEST(CrontabSchedule, WritesLinesThatCronAcceptsAndReadsThemBack)
{
    // Bit 0 of the weekday mask is cron's day 0, so 0x41 is written as "0,6" and 0x22 as "1,5".
    // Hours 8 to 20 in steps of 3 are 8, 11, 14, 17 and 20, five runs. Only the mask 127 becomes
    // "*"; 255 is written as the full list. Where the start and end hours are equal, a single hour
    // is written and the interval is dropped.
    struct Case {
        TERVSCHEDULE schedule;
        std::string line;
        int runsPerDay;
    } cases[] = {
        {Schedule(127, 3, 0, 3, 30, "/sbin/poweroff"), "30\t3\t*\t*\t*\troot\t/sbin/poweroff", 1},
        {Schedule(0x41, 8, 3, 20, 30, "/usr/bin/a"), "30\t8-20/3\t*\t*\t0,6\troot\t/usr/bin/a", 5},
        {Schedule(255, 0, 0, 0, 0, "/usr/bin/b"), "0\t0\t*\t*\t0,1,2,3,4,5,6\troot\t/usr/bin/b", 1},
        {Schedule(0x22, 5, 2, 5, 59, "/usr/bin/c"), "59\t5\t*\t*\t1,5\troot\t/usr/bin/c", 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.line);
        // Written anew for each case, so that the expected file is always kOther and one line.
        txmtest::WriteFile(kCrontab, kOther);
        ASSERT_EQ(TERVScheduleSetNoHup(&c.schedule, 0), 0);
        EXPECT_EQ(txmtest::ReadFile(kCrontab), kOther + c.line + "\n");
        EXPECT_EQ(txmtest::CrontabRejects(txmtest::ReadFile(kCrontab)), "");

        TERVSCHEDULE back{};
        ASSERT_EQ(TERVScheduleGet(c.schedule.command, &back), 1);
        // Bits above the seven days are lost on the way: 255 comes back as 127.
        EXPECT_EQ(back.weekdays, c.schedule.weekdays & 0x7F);
        EXPECT_EQ(back.start_hour, c.schedule.start_hour);
        EXPECT_EQ(back.end_hour, c.schedule.end_hour);
        EXPECT_EQ(back.minute, c.schedule.minute);
        EXPECT_EQ(back.runs_per_day, c.runsPerDay);
        EXPECT_STREQ(back.command, c.schedule.command);
    }
}

// A line is found by the first word of its command, and the arguments are not returned. Days 1,7,9
// keep only day 1, which is 0x02, and 3,3 counts once as 0x08. A range without a step, the hour 24
// and an overlong day list give -1, while a commented-out line counts as not found and gives 0.
TEST(CrontabSchedule, ReadsLinesAsTheyStand)
{
    struct Case {
        std::string line;
        int result;
        int weekdays;
        std::string command;
    } cases[] = {
        {"0\t2\t*\t*\t1,7,9\troot\t/usr/bin/job --all", 1, 0x02, "/usr/bin/job"},
        {"0 2 * * 3,3 root /usr/bin/job", 1, 0x08, "/usr/bin/job"},
        {"0\t*\t*\t*\t*\troot\t/usr/bin/job", 1, 127, "/usr/bin/job"},  // "*" reads as hour 0
        {"0\t1-5\t*\t*\t*\troot\t/usr/bin/job", -1, 0, ""},
        {"0\t24\t*\t*\t*\troot\t/usr/bin/job", -1, 0, ""},
        {"0\t2\t1\t*\t*\troot\t/usr/bin/job", -1, 0, ""},   // day of month set: no day of week read
        {"#0\t2\t*\t*\t*\troot\t/usr/bin/job", 0, 0, ""},
        {"0\t2\t*\t*\t" + std::string(20, '1') + "\troot\t/usr/bin/job", -1, 0, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.line);
        txmtest::WriteFile(kCrontab, kOther + c.line + "\n");
        txmtest::SyslogClear();
        TERVSCHEDULE s{};
        EXPECT_EQ(TERVScheduleGet("/usr/bin/job", &s), c.result);
        if (c.result == 0) {
            EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_KEY_NOT_FOUND);
        }
        // The fields are checked only where a schedule was read.
        if (c.result != 1) continue;
        EXPECT_EQ(s.weekdays, c.weekdays);
        EXPECT_EQ(s.command, c.command);
    }
    // The day 9 of the first line is reported once; 7 is passed over quietly.
    txmtest::WriteFile(kCrontab, "0\t2\t*\t*\t1,7,9\troot\t/usr/bin/job\n");
    // Emptied first, so that the count below covers a single read.
    txmtest::SyslogClear();
    TERVSCHEDULE s{};
    ASSERT_EQ(TERVScheduleGet("/usr/bin/job", &s), 1);
    auto messages = txmtest::SyslogMessages();
    EXPECT_EQ(std::count_if(messages.begin(), messages.end(),
                            [](const std::string &m) { return m.find("wday field exceeded") != std::string::npos; }),
              1);
    EXPECT_TRUE(txmtest::SyslogContains("wday field exceeded. : 9"));
}

TEST(CrontabSchedule, ReplacesTheFirstLineOfTheCommandEvenWhenLong)
{
    // At 214 characters, this command would show up a line buffer that is too short.
    const std::string command = "/usr/bin/long " + std::string(200, 'x');
    txmtest::WriteFile(kCrontab, kOther);
    TERVSCHEDULE s = Schedule(127, 3, 0, 3, 30, command);
    ASSERT_EQ(TERVScheduleSetNoHup(&s, 0), 0);
    // Only the minute changes, and the old line is replaced: the command identifies the line, not
    // the time.
    s.minute = 45;
    ASSERT_EQ(TERVScheduleSetNoHup(&s, 0), 0);
    EXPECT_EQ(txmtest::ReadFile(kCrontab), kOther + "45\t3\t*\t*\t*\troot\t" + command + "\n");

    // Append adds a second line; removal takes the first.
    ASSERT_EQ(TERVScheduleSetNoHup(&s, 1), 0);
    ASSERT_EQ(TERVScheduleRemoveNoHup(command.c_str()), 0);
    EXPECT_EQ(txmtest::ReadFile(kCrontab), kOther + "45\t3\t*\t*\t*\troot\t" + command + "\n");
    // The narrower mode makes the next check meaningful: a removal that matches nothing still
    // succeeds and leaves the file at 0644.
    chmod(kCrontab.c_str(), 0600);
    ASSERT_EQ(TERVScheduleRemoveNoHup("/usr/bin/none"), 0);
    struct stat st;
    ASSERT_EQ(stat(kCrontab.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
}

TEST(CrontabSchedule, RefusesBadSchedulesAndAMissingFileToReplaceIn)
{
    // In order: no weekday, only a bit above the seven days, an end before the start, an interval
    // of 24 hours, minute 60, and a command whose line break would add a second crontab line.
    const TERVSCHEDULE bad[] = {
        Schedule(0, 3, 0, 3, 30, "/x"),      Schedule(0x80, 3, 0, 3, 30, "/x"),
        Schedule(127, 9, 1, 8, 30, "/x"),    Schedule(127, 3, 24, 23, 30, "/x"),
        Schedule(127, 3, 0, 3, 60, "/x"),    Schedule(127, 3, 0, 3, 30, "/x\n* * * * * root /evil"),
    };
    txmtest::WriteFile(kCrontab, kOther);
    for (const auto &s : bad) {
        SCOPED_TRACE(s.command);
        EXPECT_EQ(TERVScheduleSet(&s, 0), -1);
        EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_BAD_PARAMETER);
    }
    EXPECT_EQ(TERVScheduleSetNoHup(nullptr, 0), -1);
    // None of the refused calls may have touched the file.
    EXPECT_EQ(txmtest::ReadFile(kCrontab), kOther);

    txmtest::RemoveAll(kCrontab);
    TERVSCHEDULE s = Schedule(127, 3, 0, 3, 30, "/x");
    // Replacing needs an existing file and must not create one, while appending below does create
    // it.
    EXPECT_EQ(TERVScheduleSetNoHup(&s, 0), -1);
    EXPECT_FALSE(tlibc::ExistsNoFollow(kCrontab));
    EXPECT_EQ(TERVScheduleSetNoHup(&s, 1), 0);
    EXPECT_EQ(txmtest::ReadFile(kCrontab), "30\t3\t*\t*\t*\troot\t/x\n");
}

// A command is written whole as cron reads it, or refused unsignalled: cron
// takes no command of 999 bytes or more and turns a "%" into a line end.
TEST(CrontabSchedule, WritesACommandCronReadsWholeOrRefusesIt)
{
    const std::string head = "30\t3\t*\t*\t*\troot\t";
    const std::string tail = "; /bin/rm -rf /volume1/docs/#recycle/old";
    // The 10 is the length of "/bin/true ", so the result has exactly the asked length, with the
    // tail at its very end. A command cut short would then leave rm with a shorter path, such as
    // the whole docs folder, which is why refusing is tested rather than cutting.
    auto command = [&](size_t length) { return "/bin/true " + std::string(length - tail.size() - 10, 'x') + tail; };
    struct Case {
        std::string command;
        bool written;
    } cases[] = {
        {command(998), true},
        {command(999), false},
        {command(1023), false},
        {command(1023) + "; x", false},
        {"/usr/bin/job \"a b\" [x=y] #c ;d", true},
        {"/bin/date +%s", false},
        {"/usr/bin/job\\%", false},
        {"%", false},
    };
    // The bound is cron's own.
    EXPECT_EQ(txmtest::CrontabRejects(head + command(998) + "\n"), "");
    EXPECT_NE(txmtest::CrontabRejects(head + command(999) + "\n"), "");

    // Started before the loop, so that a signal from a refused case would be recorded as well.
    txmtest::StandInDaemon crond({"/usr/sbin/crond"}, "/var/run/crond.pid");
    for (const auto &c : cases) {
        SCOPED_TRACE(c.command);
        txmtest::WriteFile(kCrontab, kOther);
        TERVSCHEDULE s = Schedule(127, 3, 0, 3, 30, c.command);
        if (!c.written) {
            EXPECT_EQ(TERVScheduleSet(&s, 0), -1);
            EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_BAD_PARAMETER);
            // Appending has to refuse the same commands as replacing.
            EXPECT_EQ(TERVScheduleSetNoHup(&s, 1), -1);
            EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_BAD_PARAMETER);
            EXPECT_EQ(txmtest::ReadFile(kCrontab), kOther);
            continue;
        }
        ASSERT_EQ(TERVScheduleSet(&s, 0), 0);
        EXPECT_EQ(txmtest::ReadFile(kCrontab), kOther + head + c.command + "\n");
        EXPECT_EQ(txmtest::CrontabRejects(txmtest::ReadFile(kCrontab)), "");
    }
    // Only the schedules that were written signalled crond.
    EXPECT_EQ(crond.Signals(), (std::vector<int>{SIGHUP, SIGHUP}));
}

TEST(CrontabSchedule, HangsUpCrondOnlyInTheSignallingForms)
{
    txmtest::WriteFile(kCrontab, kOther);
    TERVSCHEDULE s = Schedule(127, 3, 0, 3, 30, "/sbin/poweroff");
    // Without a pid file nothing is signalled and nothing fails.
    ASSERT_EQ(TERVScheduleSet(&s, 0), 0);

    txmtest::StandInDaemon crond({"/usr/sbin/crond"}, "/var/run/crond.pid");
    ASSERT_EQ(TERVScheduleSetNoHup(&s, 0), 0);
    ASSERT_EQ(TERVScheduleRemoveNoHup("/sbin/poweroff"), 0);
    ASSERT_EQ(TERVCrontabUpdate("/sbin/poweroff", "0 1 * * * root /sbin/poweroff", 2), 0);
    // None of the three calls above may signal: the two NoHup forms and TERVCrontabUpdate.
    EXPECT_EQ(crond.Signals(), std::vector<int>{});
    ASSERT_EQ(TERVScheduleSet(&s, 0), 0);
    EXPECT_EQ(crond.Signals(), std::vector<int>{SIGHUP});
    ASSERT_EQ(TERVScheduleRemove("/sbin/poweroff"), 0);
    // The list is cumulative, so the first entry is still the one from the set above.
    EXPECT_EQ(crond.Signals(), (std::vector<int>{SIGHUP, SIGHUP}));
    // After the removal only the unrelated line is left.
    EXPECT_EQ(txmtest::ReadFile(kCrontab), kOther);
}

}  // namespace
