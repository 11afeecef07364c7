// The size of a folder tree: regular files, links followed but not in circles, failures.
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>

#include "terv_fs_info.h"
#include "tlibc_err.h"
#include "txm_test.h"

namespace {

class DirSize : public testing::Test {
protected:
    // 1 + 10 + 100 + 1000 bytes in files that count; hidden ones do not.
    void SetUp() override
    {
        txmtest::WriteFile("/tmp/tree/a", std::string(1, 'x'));
        txmtest::WriteFile("/tmp/tree/sub/b", std::string(10, 'x'));
        txmtest::WriteFile("/tmp/tree/sub/deeper/c", std::string(100, 'x'));
        txmtest::WriteFile("/tmp/tree/[x]/d", std::string(1000, 'x'));
        txmtest::WriteFile("/tmp/tree/.hidden", std::string(5000, 'x'));
        txmtest::WriteFile("/tmp/tree/.hiddendir/e", std::string(5000, 'x'));
        txmtest::MakeDirs("/tmp/tree/empty");
    }
};

TEST_F(DirSize, AddsTheRegularFilesOfTheTree)
{
    EXPECT_EQ(TERVFSFullDirSizeGet("/tmp/tree"), 1111u);
    EXPECT_EQ(TERVFSFullDirSizeGet("/tmp/tree/"), 1111u);
    EXPECT_EQ(TERVFSFullDirSizeGet("/tmp/tree/sub"), 110u);
    EXPECT_EQ(TERVFSFullDirSizeGet("/tmp/tree/empty"), 0u);
}

TEST_F(DirSize, RelativePathAndWorkingDirectoryKept)
{
    ASSERT_EQ(chdir("/tmp"), 0);
    EXPECT_EQ(TERVFSFullDirSizeGet("tree"), 1111u);
    char cwd[256];
    ASSERT_NE(getcwd(cwd, sizeof(cwd)), nullptr);
    EXPECT_STREQ(cwd, "/tmp");
}

TEST_F(DirSize, FollowsLinksButNotInCircles)
{
    txmtest::WriteFile("/tmp/other/f", std::string(20000, 'x'));
    ASSERT_EQ(symlink("/tmp/other/f", "/tmp/tree/filelink"), 0);
    ASSERT_EQ(symlink("/tmp/tree/sub", "/tmp/tree/sub/deeper/up"), 0);
    ASSERT_EQ(symlink("/tmp/nowhere", "/tmp/tree/dangling"), 0);
    // The link to the file counts once; the link back up is not walked.
    EXPECT_EQ(TERVFSFullDirSizeGet("/tmp/tree"), 21111u);
}

TEST_F(DirSize, FailuresGiveZero)
{
    for (const char *dir : {"/tmp/tree/a", "/tmp/missing", ""}) {
        TLIBCErrSetCode(0);
        EXPECT_EQ(TERVFSFullDirSizeGet(dir), 0u) << dir;
        EXPECT_EQ(TLIBCErrGet(), *dir ? TLIBC_ERR_BAD_PATH : TLIBC_ERR_BAD_PARAMETER) << dir;
    }
    EXPECT_EQ(TERVFSFullDirSizeGet(nullptr), 0u);
}

}  // namespace
