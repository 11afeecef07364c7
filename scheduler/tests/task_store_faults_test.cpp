// The task files and the crontab when a call of the store or the sync fails,
// when they are killed in the middle, on a full volume, and with a link or
// FIFO planted at the task file.
#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "sched_fixture.h"
#include "tervschedsetter.h"
#include "tervschedule.h"
#include "tlibc_err.h"
#include "tlibc_file_util.h"
#include "tlibc_raii.h"
#include "tlibc_str.h"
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

// Task 2 renamed "changed" on the laid files, and the task files it makes.
std::string SaveChanged(Task &task)
{
    LayTaskFiles();
    EXPECT_EQ(tervschedule_get_by_id(2, task.p), 1);
    snprintf(task->name, sizeof task->name, "%s", "changed");
    EXPECT_EQ(tervschedule_save(2, task.p), 1);
    const std::string changed = txmtest::ReadFile(kTaskFile);
    EXPECT_NE(changed, kTasks);
    EXPECT_EQ(txmtest::ReadFile(kTaskCopy), changed);
    return changed;
}

TEST_F(Scheduler, EveryFailedOrKilledCallOfAStoreLeavesTheTaskFilesOldOrNew)
{
    Task task;
    const std::string changed = SaveChanged(task);
    ASSERT_FALSE(testing::Test::HasFailure());

    auto made = txmtest::SweepFaults(
        txmtest::SaveCalls(), LayTaskFiles, [&] { return Saved(tervschedule_save(2, task.p)); },
        [&](const txmtest::FaultPoint &point, const txmtest::FaultRun &run) {
            SCOPED_TRACE(point.Describe());
            const std::string file = txmtest::ReadFile(kTaskFile);
            const std::string copy = txmtest::ReadFile(kTaskCopy);
            EXPECT_TRUE(OneOf(copy, kTasks, changed));
            if (point.kill) {
                EXPECT_TRUE(OneOf(file, kTasks, changed));
                // The next save, of another process, takes away whatever the
                // killed one left.
                EXPECT_EQ(tervschedule_save(2, task.p), 1);
                EXPECT_EQ(Leftovers(), std::vector<std::string>{});
                EXPECT_EQ(txmtest::ReadFile(kTaskFile), changed);
                EXPECT_EQ(txmtest::ReadFile(kTaskCopy), changed);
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

std::string BackupOf(pid_t pid)
{
    return kTaskCopy + ".old." + std::to_string(pid);
}

// The backup links of the persistent copy.
std::vector<std::string> BackupLinks()
{
    std::vector<std::string> links;
    tlibc::Dir dir(opendir("/usr/terv/etc"));
    for (const dirent *e; dir && (e = readdir(dir.get())) != nullptr;)
        if (tlibc::StartsWith(e->d_name, "scheduled_tasks.old.")) links.push_back(std::string("/usr/terv/etc/") + e->d_name);
    return links;
}

// The 4th rename commits the task file, the 5th puts the persistent copy
// back. A save killed between the two copies, or one that can put neither
// back, keeps the old persistent copy under its link; the next save, of
// another process, removes the link of the one that ended and writes both.
TEST_F(Scheduler, TheOldCopyOutlivesAKilledOrUnrestoredSaveUntilTheNextSave)
{
    Task task;
    const std::string changed = SaveChanged(task);
    ASSERT_FALSE(testing::Test::HasFailure());
    auto save = [&] { return Saved(tervschedule_save(2, task.p)); };
    struct Case {
        const char *what;
        std::function<txmtest::FaultRun()> run;
    };
    const Case cases[] = {
        {"killed between the copies", [&] { return txmtest::RunKilledAtCall("rename", 4, save); }},
        {"task file and restore fail", [&] { return txmtest::RunFailingCalls({"rename", "EIO"}, 4, 5, save); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        LayTaskFiles();
        const txmtest::FaultRun run = c.run();
        ASSERT_TRUE(run.reached);
        if (run.signal == 0) {
            EXPECT_EQ(run.saved.result, -1);
            EXPECT_NE(run.saved.code, 0);
        }
        EXPECT_EQ(txmtest::ReadFile(kTaskFile), kTasks);
        EXPECT_EQ(txmtest::ReadFile(kTaskCopy), changed);
        const std::vector<std::string> links = BackupLinks();
        ASSERT_EQ(links.size(), 1u);
        EXPECT_EQ(txmtest::ReadFile(links[0]), kTasks);

        snprintf(task->name, sizeof task->name, "%s", "again");
        ASSERT_EQ(tervschedule_save(2, task.p), 1);
        snprintf(task->name, sizeof task->name, "%s", "changed");
        EXPECT_FALSE(tlibc::ExistsNoFollow(links[0]));
        EXPECT_EQ(txmtest::ReadFile(kTaskCopy), txmtest::ReadFile(kTaskFile));
        EXPECT_NE(txmtest::ReadFile(kTaskFile).find("name=again"), std::string::npos);
    }
    // A store that still runs keeps its link.
    const pid_t other = fork();
    ASSERT_GE(other, 0);
    if (other == 0) {
        pause();
        _exit(0);
    }
    const std::string running = BackupOf(other);
    ASSERT_EQ(link(kTaskCopy.c_str(), running.c_str()), 0);
    EXPECT_EQ(tervschedule_save(2, task.p), 1);
    EXPECT_TRUE(tlibc::ExistsNoFollow(running));
    kill(other, SIGKILL);
    waitpid(other, nullptr, 0);
    txmtest::RemoveAll(running);
}

// Another user puts his file at the task file's name after the store read
// it (here while the persistent copy is committed): the store claims the
// name again, so the new task file is root's and not written into his.
TEST_F(Scheduler, AFileOfAnotherUserPutAtTheTaskFileDuringAStoreGetsNothing)
{
    const std::string theirs = "/tmp/theirs";
    txmtest::WriteFile(theirs, kTasks, 0666);
    ASSERT_EQ(chown(theirs.c_str(), 65534, 65534), 0);
    Task task;
    SaveChanged(task);
    LayTaskFiles();
    const txmtest::FaultRun run = txmtest::RunSignalledAtCall("rename", 3, SIGUSR1, [&] {
        struct sigaction act {};
        act.sa_handler = [](int) { rename("/tmp/theirs", TERVSCHEDULE_TASK_FILE); };
        sigaction(SIGUSR1, &act, nullptr);
        return Saved(tervschedule_save(2, task.p));
    });
    ASSERT_TRUE(run.reached);
    ASSERT_FALSE(tlibc::ExistsNoFollow(theirs)) << "not put in place";
    EXPECT_EQ(run.saved.result, 1);
    struct stat st {};
    ASSERT_EQ(lstat(kTaskFile.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 0u);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    EXPECT_NE(txmtest::ReadFile(kTaskFile).find("name=changed"), std::string::npos);
    EXPECT_EQ(txmtest::ReadFile(kTaskCopy), txmtest::ReadFile(kTaskFile));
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
