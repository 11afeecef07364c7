// Names this system makes in world-writable "/tmp", where another user may
// put something first: his own file or folder, a link to a file or folder
// of root's, a second name of a file of root's, a FIFO, a socket. Root sets it aside and makes the name its own: none of
// his content is taken for root's, no command of his runs, nothing of root's
// is copied through the link or into a file others can read, and no call
// waits on the FIFO.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "name_writers.h"
#include "sched_fixture.h"
#include "terv_space_lock.h"
#include "terv_space_map.h"
#include "terv_space_meta.h"
#include "terv_vspace.h"
#include "tervsched.h"
#include "tlibc_file_lock.h"
#include "tlibc_file_util.h"
#include "tlibc_szhash.h"
#include "txm_test.h"
#include "updt_report.h"
#include "updt_version.h"

namespace {

namespace fs = std::filesystem;
using namewriters::EndsInTime;
using namewriters::kSecondsAtMost;
using namewriters::Scheduler;
using namewriters::SetLayer;
using namewriters::TooOldToUpdate;

constexpr uid_t kNobody = 65534;
constexpr const char *kSentinel = "/etc/sentinel";
constexpr const char *kSentinelText = "root's own secret\n";
constexpr const char *kSentinelDir = "/etc/sentinel.d";
constexpr const char *kSentinelDirFile = "/etc/sentinel.d/inside";
constexpr const char *kRan = "/etc/ran-nobodys-command";
constexpr const char *kTheirs = "nobodys-words";

// What `nobody` puts at the name before root comes.
struct Plant {
    const char *what;
    std::function<void(const std::string &at, const std::string &text)> make;
    bool hisOwn = true;  // given to nobody; a second name of root's file stays root's
};

// Root's secret beside the names: a second name needs the same file system.
constexpr const char *kLinkedSentinel = "/tmp/.sentinel-linked";

void Expect0(int rc, const char *what) { EXPECT_EQ(rc, 0) << what << ": " << strerror(errno); }

const Plant kPlants[] = {
    {"a file of nobody's",
     [](const std::string &at, const std::string &text) {
         txmtest::WriteFile(at, text, 0644);
         Expect0(chmod(at.c_str(), 0644), "chmod");
     }},
    {"a folder of nobody's", [](const std::string &at, const std::string &) { Expect0(mkdir(at.c_str(), 0755), "mkdir"); }},
    {"a link to root's 0600 file",
     [](const std::string &at, const std::string &) { Expect0(symlink(kSentinel, at.c_str()), "symlink"); }},
    {"a link to root's 0700 folder",
     [](const std::string &at, const std::string &) { Expect0(symlink(kSentinelDir, at.c_str()), "symlink"); }},
    {"a FIFO", [](const std::string &at, const std::string &) { Expect0(mkfifo(at.c_str(), 0666), "mkfifo"); }},
    {"a socket of nobody's",
     [](const std::string &at, const std::string &) { Expect0(txmtest::MakeSocketAt(at), "bind"); }},
    {"a second name of root's 0600 file",
     [](const std::string &at, const std::string &) { Expect0(link(kLinkedSentinel, at.c_str()), "link"); }, false},
};

struct Row {
    const char *name;
    std::string path;
    mode_t kind;               // what root leaves there: S_IFREG or S_IFDIR
    std::string theirs;        // nobody's content for a file of his
    std::function<void()> prepare;
    std::function<void()> act;  // as root, in a child of its own
};

void MakeSentinels()
{
    txmtest::RemoveAll(kSentinelDir);
    txmtest::WriteFile(kSentinel, kSentinelText, 0600);
    ASSERT_EQ(chmod(kSentinel, 0600), 0);
    txmtest::WriteFile(kSentinelDirFile, kSentinelText, 0600);
    ASSERT_EQ(chmod(kSentinelDir, 0700), 0);
    txmtest::RemoveAll(kRan);
    txmtest::WriteFile(kLinkedSentinel, kSentinelText, 0600);
    ASSERT_EQ(chmod(kLinkedSentinel, 0600), 0);
}

void ExpectSentinelsUntouched()
{
    struct stat st {};
    ASSERT_EQ(lstat(kSentinel, &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(st.st_uid, 0u);
    EXPECT_EQ(txmtest::ReadFile(kSentinel), kSentinelText);
    ASSERT_EQ(lstat(kSentinelDir, &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    std::vector<std::string> names;
    for (const auto &e : fs::directory_iterator(kSentinelDir)) names.push_back(e.path().filename());
    EXPECT_EQ(names, std::vector<std::string>{"inside"});
    EXPECT_EQ(txmtest::ReadFile(kSentinelDirFile), kSentinelText);
    ASSERT_EQ(lstat(kLinkedSentinel, &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(st.st_uid, 0u);
    EXPECT_EQ(txmtest::ReadFile(kLinkedSentinel), kSentinelText);
}

// No file that others may read, but the sentinels, holds root's secret or
// nobody's words; the system log has no secret either.
void ExpectNothingLeaked()
{
    txmtest::WalkTree({"/tmp", "/etc", "/usr/terv", "/var"}, [](const std::string &file, const struct stat &st) {
        if (!S_ISREG(st.st_mode)) return;
        // Nobody's own set-aside file may keep his words.
        if (st.st_uid == kNobody || file == kSentinel || file == kSentinelDirFile) return;
        const std::string text = txmtest::ReadFile(file);
        if ((st.st_mode & 0044) != 0) {
            EXPECT_EQ(text.find(kSentinelText), std::string::npos) << file;
        }
        EXPECT_EQ(text.find(kTheirs), std::string::npos) << "nobody's content taken as root's: " << file;
    });
    EXPECT_FALSE(txmtest::SyslogContains(kSentinelText));
}

// The name is root's own entry of the kind, not a link, not the plant.
void ExpectRootsAt(mode_t kind, const std::string &path)
{
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0) {
        EXPECT_EQ(errno, ENOENT);
        return;
    }
    EXPECT_EQ(st.st_mode & S_IFMT, kind) << path;
    EXPECT_EQ(st.st_uid, 0u) << path;
    if (kind == S_IFREG) {
        EXPECT_EQ(st.st_nlink, 1u);
        EXPECT_EQ(st.st_mode & 022, 0u) << "others may write " << path;
    }
}

// What the task runner does with task 1: the loaded command runs as root.
void LoadRunAndSave()
{
    schedtest::Task task;
    if (TERVSchedTaskLoad(1, task.p) == 0 && task->cmd[0] != '\0') {
        [[maybe_unused]] const int status = system(task->cmd);
    }
    schedtest::Task fresh;
    TERVSchedTaskSave(fresh.p);
}

std::vector<Row> Rows()
{
    const std::string task = std::string("[1]\nid=1\nname=") + kTheirs +
                             "\nrun hour=3\nrun min=0\napp=\napp name=\naction=\n"
                             "cmd=L2Jpbi90b3VjaCAvZXRjL3Jhbi1ub2JvZHlzLWNvbW1hbmQ=\nstate=enabled\ntype=daily\n";
    const std::string layer = std::string("uuid-md9=\"SPACE:/dev/md9,HA:/dev/") + kTheirs + ",REFERENCE:/volume9\"\n";
    return {
        {"task file", "/tmp/scheduled_tasks", S_IFREG, task, Scheduler, LoadRunAndSave},
        {"task file's work file", "/tmp/scheduled_tasks.tmp.<pid>", S_IFREG, task, Scheduler, LoadRunAndSave},
        {"layer status, a layer set", VSPACE_LAYER_STATUS_FILE, S_IFREG, layer, [] {}, SetLayer},
        {"layer status, read and a layer removed", VSPACE_LAYER_STATUS_FILE, S_IFREG, layer, [] {},
         [] {
             char dev[64] = "";
             TERVVSpaceLayerSpacePathGet("/dev/md9", dev, sizeof dev);
             TERVVSpaceLayerDelete("uuid-md2", 1);
         }},
        {"layer status, archived", VSPACE_LAYER_STATUS_FILE, S_IFREG, layer, [] {}, 
         [] {
             // The archive copies nothing of what stands there; the next
             // removal sets it aside.
             TERVVSpaceLayerArchive();
             TERVVSpaceLayerDelete("uuid-md2", 0);
         }},
        {"update message", UPDT_MESSAGE_FILE, S_IFREG, std::string("extramsg=\"") + kTheirs + "\"\n", [] {},
         TooOldToUpdate},
        {"progress file, under umask 0", UPDT_PROGRESS_FILE, S_IFREG, std::string("R:0:") + kTheirs, [] {},
         [] {
             umask(0);
             UPDTProgressSet('P', -21);
             if (txmtest::ReadFileOr(UPDT_PROGRESS_FILE, "").rfind("P:-21:", 0) == 0) {
                 txmtest::WriteFile("/run/written", "yes");
             }
         }},
        {"named lock folder", "/tmp/lock", S_IFDIR, kTheirs, [] {},
         [] {
             if (TLIBCFileLock(TLIBC_LOCK_PW | TLIBC_LOCK_EXCLUSIVE_NB, 0) == 0) {
                 if (TLIBCFileUnlock(TLIBC_LOCK_PW) == 0) txmtest::WriteFile("/run/locked", "yes");
             }
         }},
        {"space folder", SPACE_TMP_DIR, S_IFDIR, kTheirs, [] {}, [] { SpaceMapFileWrite(nullptr, nullptr); }},
        {"space folder of the storage locks", SPACE_TMP_DIR, S_IFDIR, kTheirs, [] {},
         [] {
             const int id = TERVSpaceLock(SPACE_LOCK_BATCH, 0);
             if (id >= 0) TERVSpaceUnlock(id);
         }},
    };
}

std::string AtPid(std::string path, pid_t pid)
{
    const size_t at = path.find("<pid>");
    if (at != std::string::npos) path.replace(at, 5, std::to_string(pid));
    return path;
}

// "rm -rf /tmp/*" that keeps the source and build trees and the folders that
// lead to them: the sandbox mounts the trees at their own paths, which may
// lie in "/tmp".
void RemoveAllInTmp()
{
    std::error_code ec;
    const std::string trees[] = {fs::weakly_canonical(txmtest::SourceDir(), ec).string(),
                                 fs::weakly_canonical(txmtest::BinaryDir(), ec).string()};
    for (const auto &entry : fs::directory_iterator("/tmp", ec)) {
        const std::string path = entry.path().string();
        if (entry.path().filename().string()[0] == '.') continue;  // as the shell's "*"
        const bool leadsToATree = std::any_of(std::begin(trees), std::end(trees), [&](const std::string &tree) {
            return tree == path || tree.rfind(path + "/", 0) == 0;
        });
        if (!leadsToATree) txmtest::RemoveAll(path);
    }
}

TEST(OwnNames, WhatAnotherUserPutThereFirstIsSetAsideAndTheNameBecomesRoots)
{
    for (const Row &row : Rows()) {
        SCOPED_TRACE(row.name);
        for (const Plant &plant : kPlants) {
            SCOPED_TRACE(plant.what);
            RemoveAllInTmp();
            txmtest::RunShell("rm -rf /etc/space /usr/terv/etc/scheduled_tasks /run/locked /run/written");
            MakeSentinels();
            row.prepare();
            txmtest::SyslogClear();
            // Made, then given to nobody, as if he had made it.
            const auto plantAt = [&](const std::string &at) {
                plant.make(at, row.theirs);
                if (plant.hisOwn) {
                    EXPECT_EQ(lchown(at.c_str(), kNobody, kNobody), 0) << at;
                }
            };
            // A name with the writer's process id is planted by the writer's
            // own process, as nobody, just before root's call.
            const bool ofWriter = row.path.find("<pid>") != std::string::npos;
            if (!ofWriter) plantAt(row.path);
            pid_t child = -1;
            int status = 0;
            const bool ended = EndsInTime(
                [&] {
                    if (ofWriter) plantAt(AtPid(row.path, getpid()));
                    row.act();
                },
                &child, &status);
            EXPECT_TRUE(ended) << "still running after " << kSecondsAtMost << " s";
            EXPECT_FALSE(tlibc::ExistsNoFollow(kRan)) << "nobody's command ran as root";
            ExpectSentinelsUntouched();
            ExpectNothingLeaked();
            ExpectRootsAt(row.kind, AtPid(row.path, child));
            if (std::string(row.name) == "named lock folder") {
                EXPECT_EQ(txmtest::ReadFileOr("/run/locked", ""), "yes") << "root could not take its lock";
            }
            if (std::string(row.name) == "progress file, under umask 0") {
                EXPECT_EQ(txmtest::ReadFileOr("/run/written", ""), "yes") << "root's progress was not written";
                struct stat st {};
                ASSERT_EQ(lstat(UPDT_PROGRESS_FILE, &st), 0);
                EXPECT_EQ(st.st_mode & 07777, 0644u);
            }
        }
    }
}

}  // namespace
