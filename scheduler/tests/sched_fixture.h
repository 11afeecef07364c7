// A machine for scheduler tests: "/etc/crontab" with one line of another
// program, the copy folder of the task file, and hook scripts of
// "task_create" and "task_edit" that answer the version probe and journal
// their runs. Every crontab a test leaves must pass cron's parser.
#pragma once

#include <gtest/gtest.h>

#include <stdlib.h>

#include <ctime>
#include <string>
#include <vector>

#include "tervsched.h"
#include "tlibc_raii.h"
#include "txm_stand_in.h"
#include "txm_test.h"

namespace schedtest {

inline const std::string kOtherLine = "17\t*\t*\t*\t*\troot\tcd / && run-parts /etc/cron.hourly\n";
inline const std::string kCreateHook = "/usr/libexec/task_create/record";
inline const std::string kEditHook = "/usr/libexec/task_edit/record";

class Scheduler : public testing::Test {
protected:
    void SetUp() override
    {
        setenv("TZ", "UTC", 1);
        tzset();
        txmtest::WriteFile("/etc/crontab", kOtherLine);
        txmtest::MakeDirs("/usr/terv/etc");
        for (const auto &hook : {kCreateHook, kEditHook}) {
            txmtest::PlaceStandIn(hook);
            txmtest::AnswerStandIn(hook, {"--sdk-mod-ver"}, {{.out = "1.0\n"}});
        }
    }
    void TearDown() override { EXPECT_EQ(txmtest::CrontabRejects(txmtest::ReadFile("/etc/crontab")), ""); }

    // The hook runs of one script with "--pre" or "--post".
    static std::vector<txmtest::StandInCall> HookRuns(const std::string &hook, const std::string &action)
    {
        std::vector<txmtest::StandInCall> runs;
        for (auto &call : txmtest::StandInCalls(hook)) {
            if (call.args == std::vector<std::string>{action}) runs.push_back(call);
        }
        return runs;
    }

    // The task lines that the scheduler wrote.
    static std::vector<std::string> TaskLines()
    {
        std::vector<std::string> lines;
        for (const auto &line : txmtest::Lines(txmtest::ReadFile("/etc/crontab"))) {
            if (line.find("/tmp/tervschedtask") != std::string::npos) lines.push_back(line);
        }
        return lines;
    }
};

// A new task of the general backend, released with the object.
struct Task : tlibc::Slot<TERV_SCHED_TASK, TERVSchedTaskFree> {
    Task() : Slot(TERVSchedTaskAlloc()) { EXPECT_NE(p, nullptr); }
    TERV_SCHED_TASK *operator->() { return p; }
};

}  // namespace schedtest
