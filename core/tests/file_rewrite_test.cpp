// The shared atomic writer's choices beyond the plain rewrite: the sync of
// the folder after the rename, and the temporary file kept after a failed
// close or rename for the writers that ask for it.
#include <gtest/gtest.h>

#include <dirent.h>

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
    const struct {
        const char *suffix;
        const char *failing;
    } cases[] = {
        {".XXXXXX", "close"},
        {".XXXXXX", "rename"},
        {"XXXXXX", "rename"},
    };
    txmtest::MakeDirs(kDir);
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.failing) + " fails, suffix " + c.suffix);
        Lay();
        auto run = txmtest::RunFailingCall({c.failing, "EIO"}, 1, [&] {
            tlibc::FileRewrite rw(kFile, c.suffix);
            return Rewrite(rw);
        });
        ASSERT_TRUE(run.reached);
        EXPECT_EQ(run.saved.result, -1);
        EXPECT_EQ(run.saved.code, std::string(c.failing) == "close" ? TLIBC_ERR_WRITE_FAILED : TLIBC_ERR_RENAME_FAILED);
        EXPECT_EQ(txmtest::ReadFile(kFile), kOld);
        EXPECT_EQ(Others(), std::vector<std::string>{});
    }
}

}  // namespace
