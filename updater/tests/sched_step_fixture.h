// The scheduler tests' machine for the steps that move crontab schedules
// into the task scheduler, with reads of what they left.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "sched_fixture.h"
#include "tervsched.h"
#include "txm_stand_in.h"
#include "txm_test.h"
#include "tlibc_raii.h"

namespace schedstep {

inline const std::string &kOtherLine = schedtest::kOtherLine;

class SchedSteps : public schedtest::Scheduler {
protected:
    // The crontab lines that hold the text.
    static std::vector<std::string> CrontabLines(const std::string &text)
    {
        std::vector<std::string> lines;
        for (const auto &line : txmtest::Lines(txmtest::ReadFile("/etc/crontab"))) {
            if (line.find(text) != std::string::npos) lines.push_back(line);
        }
        return lines;
    }

    using Task = tlibc::Owner<TERV_SCHED_TASK, TERVSchedTaskFree>;
    // The stored task of the id, or null.
    static Task Stored(int id)
    {
        Task task(TERVSchedTaskAlloc());
        if (!task || TERVSchedTaskGetByID(id, task.get()) != 0) task.reset();
        return task;
    }

    // What the program at the path was given when the shell ran the command.
    static std::vector<std::string> ArgsOfRun(const std::string &program, const std::string &command)
    {
        txmtest::PlaceStandIn(program);
        txmtest::ClearStandInCalls();
        txmtest::RunShell(command);
        const auto calls = txmtest::StandInCalls(program);
        return calls.empty() ? std::vector<std::string>{"<not run>"} : calls.front().args;
    }
};

}  // namespace schedstep
