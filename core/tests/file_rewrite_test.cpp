// The shared atomic writer's choices beyond the plain rewrite: the sync of
// the folder after the rename, and the temporary file kept after a failed
// close or rename for the writers that ask for it.
#include <gtest/gtest.h>

#include <dirent.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>

#include <cstring>
#include <string>
#include <vector>

#include "tlibc.h"
#include "tlibc_file_rewrite.h"
#include "txm_fault.h"
#include "txm_test.h"

namespace {

constexpr const char *kDir = "/tmp/rewrite";
constexpr const char *kFile = "/tmp/rewrite/settings.conf";
const std::string kOld = "k=old\n";
const std::string kNew = "k=new\n";

// Whatever lies in the folder besides the file.
std::vector<std::string> Others()
{
    std::vector<std::string> names;
    DIR *d = opendir(kDir);
    for (dirent *e; d != nullptr && (e = readdir(d)) != nullptr;) {
        std::string name = e->d_name;
        if (name != "." && name != ".." && name != "settings.conf") names.push_back(name);
    }
    if (d != nullptr) closedir(d);
    return names;
}

void Lay()
{
    for (const auto &name : Others()) txmtest::RemoveAll(std::string(kDir) + "/" + name);
    txmtest::WriteFile(kFile, kOld, 0640);
}

txmtest::SaveResult Rewrite(tlibc::FileRewrite &rw)
{
    TLIBCErrSetCode(0);
    const bool ok = rw.KeepOwnerAndMode() && rw.Begin() && rw.Write(kNew) && rw.Commit();
    return {ok ? 0 : -1, TLIBCErrGet()};
}

TEST(FileRewrite, SyncingTheFolderFollowsTheRenameAndItsFailureIsReported)
{
    txmtest::MakeDirs(kDir);
    auto made = txmtest::SweepFaults(
        txmtest::SaveCalls(), Lay,
        [] {
            tlibc::FileRewrite rw(kFile);
            rw.SyncFolder();
            return Rewrite(rw);
        },
        [](const txmtest::FaultPoint &point, const txmtest::FaultRun &run) {
            SCOPED_TRACE(point.Describe());
            const std::string content = txmtest::ReadFile(kFile);
            if (point.kill) {
                EXPECT_TRUE(content == kOld || content == kNew);
                return;
            }
            if (point.call.call == "fsync" && point.n == 2) {
                // The folder's sync: the new file is in place already.
                EXPECT_EQ(run.saved.result, -1);
                EXPECT_EQ(run.saved.code, TLIBC_ERR_WRITE_FAILED);
                EXPECT_EQ(content, kNew);
            } else if (run.saved.result < 0) {
                EXPECT_NE(run.saved.code, 0);
                EXPECT_EQ(content, kOld);
            } else {
                EXPECT_EQ(content, kNew);
            }
            EXPECT_EQ(Others(), std::vector<std::string>{});
        });
    EXPECT_EQ(made["fsync"], 2) << "the file, then its folder";
}

TEST(FileRewrite, AFailedCloseOrRenameLeavesNoTemporaryFile)
{
    // The first close is the folder's, looked through for what killed
    // writers left.
    const struct {
        const char *failing;
        int n;
    } cases[] = {{"close", 2}, {"rename", 1}};
    txmtest::MakeDirs(kDir);
    for (const auto &[failing, n] : cases) {
        SCOPED_TRACE(std::string(failing) + " fails");
        Lay();
        auto run = txmtest::RunFailingCall({failing, "EIO"}, n, [&] {
            tlibc::FileRewrite rw(kFile);
            return Rewrite(rw);
        });
        ASSERT_TRUE(run.reached);
        EXPECT_EQ(run.saved.result, -1);
        EXPECT_EQ(run.saved.code, std::string(failing) == "close" ? TLIBC_ERR_WRITE_FAILED : TLIBC_ERR_RENAME_FAILED);
        EXPECT_EQ(txmtest::ReadFile(kFile), kOld);
        EXPECT_EQ(Others(), std::vector<std::string>{});
    }
}

// A rewrite killed after it made its private file leaves it; the next one,
// of another process, removes it. What a running process, another user or
// no writer put beside the file stays.
TEST(FileRewrite, WhatAKilledRewriteLeftGoesWithTheNextOne)
{
    txmtest::MakeDirs(kDir);
    Lay();
    const txmtest::FaultRun run = txmtest::RunKilledAtCall("rename", 1, [] {
        tlibc::FileRewrite rw(kFile);
        return Rewrite(rw);
    });
    ASSERT_TRUE(run.reached);
    ASSERT_EQ(run.signal, SIGKILL);
    const std::vector<std::string> left = Others();
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].rfind("settings.conf.", 0), 0u) << left[0];

    const pid_t running = fork();
    ASSERT_GE(running, 0);
    if (running == 0) {
        pause();
        _exit(0);
    }
    // "settings.conf.<pid>.XXXXXX": the pid of the killed writer.
    const size_t tail = left[0].rfind('.');
    ASSERT_EQ(left[0].size() - tail, 7u) << left[0];
    const std::string dead = left[0].substr(14, tail - 14);
    ASSERT_FALSE(dead.empty());
    ASSERT_EQ(dead.find_first_not_of("0123456789"), std::string::npos) << left[0];
    ASSERT_EQ(kill(std::stoi(dead), 0), -1) << left[0];
    const std::string live = std::to_string(running);
    const std::vector<std::string> kept = {
        "settings.conf." + live + ".aB3dE9",  // a writer still at work
        "settings.conf." + dead + ".nobody",  // another user's
        "settings.conf." + dead + ".linked",  // a link
        "settings.conf." + dead,              // no private name
        "settings.conf.1",
        "settings.conf." + dead + ".abcdefg",
        "settings.conf.0" + dead + ".aB3dE9",  // no writer prints a leading zero
        "other.conf." + dead + ".aB3dE9",
    };
    for (const std::string &name : kept) txmtest::WriteFile(std::string(kDir) + "/" + name, "kept");
    ASSERT_EQ(chown((std::string(kDir) + "/" + kept[1]).c_str(), 65534, 65534), 0);
    txmtest::RemoveAll(std::string(kDir) + "/" + kept[2]);
    ASSERT_EQ(symlink(kFile, (std::string(kDir) + "/" + kept[2]).c_str()), 0);

    tlibc::FileRewrite rw(kFile);
    EXPECT_EQ(Rewrite(rw).result, 0);
    EXPECT_EQ(txmtest::ReadFile(kFile), kNew);
    std::vector<std::string> now = Others();
    std::sort(now.begin(), now.end());
    std::vector<std::string> expected = kept;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(now, expected);
    kill(running, SIGKILL);
    waitpid(running, nullptr, 0);
}

}  // namespace
