// The task file in world-writable "/tmp" counts only when it is root's own:
// a task file another user made first is set aside and the live file made
// anew from root's persistent copy, so that none of his commands runs.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "sched_fixture.h"
#include "tervschedsetter.h"
#include "tervschedule.h"
#include "tlibc_file_util.h"

namespace {

using schedtest::Scheduler;
using schedtest::Task;

const std::string kTaskFile = TERVSCHEDULE_TASK_FILE;
const std::string kTaskCopy = TERVSCHEDULE_TASK_COPY;
constexpr const char *kRan = "/etc/ran-nobodys-command";
constexpr uid_t kNobody = 65534;
// Task 1 whose command is "/bin/touch /etc/ran-nobodys-command".
const std::string kTheirs =
    "[1]\nid=1\nname=nobodys task\nrun hour=3\nrun min=0\napp=\napp name=\naction=\n"
    "cmd=L2Jpbi90b3VjaCAvZXRjL3Jhbi1ub2JvZHlzLWNvbW1hbmQ=\nstate=enabled\ntype=daily\n";

void NobodyWritesTheTaskFile()
{
    txmtest::WriteFile(kTaskFile, kTheirs, 0644);
    ASSERT_EQ(chown(kTaskFile.c_str(), kNobody, kNobody), 0);
}

mode_t ModeOf(const std::string &path)
{
    struct stat st {};
    EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

uid_t OwnerOf(const std::string &path)
{
    struct stat st {};
    EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
    return st.st_uid;
}

// Root's task 1 in both files, then the boot empties "/tmp".
void RootsTaskInTheCopy()
{
    Task task;
    ASSERT_EQ(TERVSchedTaskSetName(task.p, "roots task"), 0);
    ASSERT_EQ(TERVSchedTaskSetCmd(task.p, "/bin/true"), 0);
    ASSERT_EQ(TERVSchedTaskSave(task.p), 0);
    txmtest::RemoveAll(kTaskFile);
}

TEST_F(Scheduler, AForeignTaskFileIsSetAsideAndMadeAnewFromRootsCopy)
{
    for (bool withCopy : {true, false}) {
        SCOPED_TRACE(withCopy ? "root's copy" : "no copy");
        txmtest::RunShell("rm -f /tmp/scheduled_tasks* /usr/terv/etc/scheduled_tasks " + std::string(kRan));
        txmtest::WriteFile("/etc/crontab", schedtest::kOtherLine);
        if (withCopy) RootsTaskInTheCopy();
        const std::string copy = txmtest::ReadFileOr(kTaskCopy, "");
        NobodyWritesTheTaskFile();
        txmtest::SyslogClear();

        Task loaded;
        if (withCopy) {
            ASSERT_EQ(TERVSchedTaskLoad(1, loaded.p), 0);
            EXPECT_STREQ(loaded->name, "roots task");
            int status = 0;
            char comment[8];
            ASSERT_EQ(tervschedule_run(loaded.p, &status, comment, sizeof comment), 0);
            EXPECT_EQ(txmtest::ReadFile(kTaskFile), copy);
        } else {
            // A missing task file: task 1 is not there.
            EXPECT_EQ(TERVSchedTaskLoad(1, loaded.p), -1);
            EXPECT_FALSE(tlibc::ExistsNoFollow(kTaskFile));
        }
        EXPECT_TRUE(txmtest::SyslogContains("set aside"));
        EXPECT_FALSE(tlibc::ExistsNoFollow(kRan));

        Task fresh;
        ASSERT_EQ(TERVSchedTaskSave(fresh.p), 0);
        EXPECT_EQ(fresh->id, withCopy ? 2 : 1);
        for (const std::string &file : {kTaskFile, kTaskCopy, std::string("/etc/crontab")}) {
            EXPECT_EQ(txmtest::ReadFile(file).find("nobodys"), std::string::npos) << file;
        }
        EXPECT_EQ(TaskLines().size(), withCopy ? 2u : 1u);
        EXPECT_EQ(OwnerOf(kTaskFile), 0u);
        EXPECT_EQ(ModeOf(kTaskFile), 0644u);
        EXPECT_FALSE(tlibc::ExistsNoFollow(kRan));
    }
}

TEST_F(Scheduler, TaskFilesAre0644WhateverTheUmaskAndSetBackWhenOthersMayWrite)
{
    const mode_t old = umask(077);
    Task task;
    ASSERT_EQ(TERVSchedTaskSave(task.p), 0);
    EXPECT_EQ(ModeOf(kTaskFile), 0644u);
    EXPECT_EQ(ModeOf(kTaskCopy), 0644u);

    // Root's own file that others may write keeps its tasks and loses the
    // write bits; one only root may read stays so.
    const std::string tasks = txmtest::ReadFile(kTaskFile);
    for (mode_t found : {0666u, 0600u}) {
        ASSERT_EQ(chmod(kTaskFile.c_str(), found), 0);
        Task loaded;
        ASSERT_EQ(TERVSchedTaskLoad(1, loaded.p), 0);
        EXPECT_EQ(ModeOf(kTaskFile), found == 0666u ? 0644u : 0600u);
        EXPECT_EQ(txmtest::ReadFile(kTaskFile), tasks);
    }
    umask(old);
}

}  // namespace
