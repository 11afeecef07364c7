// The task files and the crontab when a call of the store or the sync fails,
// when they are killed in the middle, on a full volume, and with a link or
// FIFO planted at the task file.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "sched_fixture.h"
#include "tervschedsetter.h"
#include "tervschedule.h"
#include "tlibc_err.h"
#include "txm_fault.h"

namespace {

using schedtest::Scheduler;
using schedtest::Task;

const std::string kTaskFile = TERVSCHEDULE_TASK_FILE;
const std::string kTaskCopy = TERVSCHEDULE_TASK_COPY;

std::string Section(int id, const std::string &name)
{
    return "[" + std::to_string(id) + "]\nid=" + std::to_string(id) + "\nname=" + name +
           "\nrun hour=1\nrun min=2\napp=\napp name=\naction=\ncmd=\nstate=enabled\ntype=daily\n";
}

const std::string kTasks = Section(1, "one") + Section(2, "two") + Section(3, "three");

// Files of the store's own beside the two task files.
std::vector<std::string> Leftovers()
{
    std::vector<std::string> found;
    for (const auto &[path, _] : txmtest::SnapshotTree({"/tmp", "/usr/terv/etc"})) {
        if (path.find("scheduled_tasks") != std::string::npos && path != kTaskFile && path != kTaskCopy) {
            found.push_back(path);
        }
    }
    return found;
}

void LayTaskFiles()
{
    for (const auto &path : Leftovers()) txmtest::RemoveAll(path);
    txmtest::WriteFile(kTaskFile, kTasks);
    txmtest::WriteFile(kTaskCopy, kTasks);
}

txmtest::SaveResult Saved(int result)
{
    return {result, TLIBCErrGet()};
}

bool OneOf(const std::string &text, const std::string &a, const std::string &b)
{
    return text == a || text == b;
}

TEST_F(Scheduler, EveryFailedOrKilledCallOfAStoreLeavesTheTaskFilesOldOrNew)
{
    LayTaskFiles();
    Task task;
    ASSERT_EQ(tervschedule_get_by_id(2, task.p), 1);
    snprintf(task->name, sizeof task->name, "%s", "changed");
    ASSERT_EQ(tervschedule_save(2, task.p), 1);
    const std::string changed = txmtest::ReadFile(kTaskFile);
    ASSERT_NE(changed, kTasks);
    ASSERT_EQ(txmtest::ReadFile(kTaskCopy), changed);

    auto made = txmtest::SweepFaults(
        txmtest::SaveCalls(), LayTaskFiles, [&] { return Saved(tervschedule_save(2, task.p)); },
        [&](const txmtest::FaultPoint &point, const txmtest::FaultRun &run) {
            SCOPED_TRACE(point.Describe());
            const std::string file = txmtest::ReadFile(kTaskFile);
            const std::string copy = txmtest::ReadFile(kTaskCopy);
            EXPECT_TRUE(OneOf(copy, kTasks, changed));
            if (point.kill) {
                EXPECT_TRUE(OneOf(file, kTasks, changed));
            } else if (run.saved.result < 0) {
                // A failure reported changed neither file.
                EXPECT_NE(run.saved.code, 0);
                EXPECT_EQ(file, kTasks);
                EXPECT_EQ(copy, kTasks);
                EXPECT_EQ(Leftovers(), std::vector<std::string>{});
            } else {
                EXPECT_EQ(run.saved.result, 1);
                EXPECT_EQ(file, changed);
                EXPECT_EQ(copy, changed);
            }
        });
    EXPECT_EQ(made["rename"], 4) << "the work file twice, then each task file";
}

TEST_F(Scheduler, ATaskFileThatCannotBeReadStopsTheSyncAndTheIdAllocation)
{
    txmtest::WriteFile(kTaskFile, kTasks);
    const std::string before = txmtest::ReadFile("/etc/crontab");
    ASSERT_EQ(tervschedule_sync(), 0);
    const std::string synced = txmtest::ReadFile("/etc/crontab");
    ASSERT_EQ(TaskLines().size(), 3u);

    // What a killed run left beside the crontab goes before the next one.
    auto crontabLeftovers = [] { return txmtest::Lines(txmtest::RunShell("ls -A /etc | grep '^crontab[.]'").out); };
    auto layCrontab = [&] {
        for (const auto &name : crontabLeftovers()) txmtest::RemoveAll("/etc/" + name);
        txmtest::WriteFile("/etc/crontab", before);
    };
    txmtest::SweepFaults(
        txmtest::SaveCalls(), layCrontab, [] { return Saved(tervschedule_sync()); },
        [&](const txmtest::FaultPoint &point, const txmtest::FaultRun &run) {
            SCOPED_TRACE(point.Describe());
            const std::string crontab = txmtest::ReadFile("/etc/crontab");
            if (point.kill) {
                EXPECT_TRUE(OneOf(crontab, before, synced));
            } else if (run.saved.result < 0) {
                EXPECT_NE(run.saved.code, 0);
                EXPECT_EQ(crontab, before);
                EXPECT_EQ(crontabLeftovers(), std::vector<std::string>{});
            } else {
                EXPECT_EQ(crontab, synced) << "no task left out";
            }
        });

    txmtest::SweepFaults(
        {{"openat", "EMFILE"}, {"read", "EIO"}}, [] {},
        [] {
            int32_t id = 0;
            int r = tervschedule_alloc_id(&id);
            return txmtest::SaveResult{r == 0 ? id : r, TLIBCErrGet()};
        },
        [&](const txmtest::FaultPoint &point, const txmtest::FaultRun &run) {
            SCOPED_TRACE(point.Describe());
            if (!point.kill) {
                EXPECT_TRUE(run.saved.result == -1 || run.saved.result == 4) << run.saved.result;
            }
        });
}

TEST_F(Scheduler, AFullVolumeLeavesTheTaskFilesOldOrNew)
{
    txmtest::MountTmpfs("/tmp", 64);
    Task task;
    bool saved = false;
    for (unsigned pages = 0; !saved && pages < 16; ++pages) {
        SCOPED_TRACE(std::to_string(pages) + " free pages");
        txmtest::RemoveAll("/tmp/.txm-filler");
        LayTaskFiles();
        txmtest::FillFileSystem("/tmp", pages);
        snprintf(task->name, sizeof task->name, "%s", "new");
        TLIBCErrSetCode(0);
        saved = tervschedule_save(4, task.p) == 1;
        if (saved) {
            EXPECT_EQ(txmtest::ReadFile(kTaskFile).rfind(kTasks + "[4]\n", 0), 0u);
            EXPECT_EQ(txmtest::ReadFile(kTaskCopy), txmtest::ReadFile(kTaskFile));
        } else {
            EXPECT_NE(TLIBCErrGet(), 0);
            EXPECT_EQ(txmtest::ReadFile(kTaskFile), kTasks);
            EXPECT_EQ(txmtest::ReadFile(kTaskCopy), kTasks);
        }
        EXPECT_EQ(Leftovers(), std::vector<std::string>{});
    }
    EXPECT_TRUE(saved);
}

TEST_F(Scheduler, ALinkOrFIFOPlantedAtTheTaskFileIsReplacedNotWrittenThrough)
{
    txmtest::WriteFile("/root/sentinel", "keep\n", 0600);
    for (bool fifo : {false, true}) {
        SCOPED_TRACE(fifo ? "FIFO" : "link");
        txmtest::RemoveAll(kTaskFile);
        if (fifo) {
            ASSERT_EQ(mkfifo(kTaskFile.c_str(), 0666), 0);
        } else {
            ASSERT_EQ(symlink("/root/sentinel", kTaskFile.c_str()), 0);
        }
        Task task;
        ASSERT_EQ(TERVSchedTaskSave(task.p), 0);
        struct stat st;
        ASSERT_EQ(lstat(kTaskFile.c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        // A new file starts with a line of its own before the first section.
        EXPECT_EQ(txmtest::ReadFile(kTaskFile).rfind("\n[1]\n", 0), 0u);
        ASSERT_EQ(stat("/root/sentinel", &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0600u);
        EXPECT_EQ(txmtest::ReadFile("/root/sentinel"), "keep\n");
    }
}

}  // namespace
