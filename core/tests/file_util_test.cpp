// Small file operations: the folder check, the regular-file test and touch.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "tlibc.h"
#include "txm_test.h"

namespace {

// Runs the folder check, the regular-file test, the two existence tests and touch against a small
// tree in /tmp/fu that SetUp builds anew for each test: a file, a folder, a link to each and a
// link to nothing. Results are judged by return value, by the stored error code and by the
// captured syslog; both of these outlast a call, so tests reset them first. The fixture removes
// nothing itself, and symlink fails with EEXIST on a taken name, so a test cannot start over an
// old tree.
class FileUtil : public testing::Test {
protected:
    void SetUp() override
    {
        txmtest::WriteFile("/tmp/fu/file", "content");
        txmtest::MakeDirs("/tmp/fu/dir");
        ASSERT_EQ(symlink("/tmp/fu/file", "/tmp/fu/link"), 0);
        ASSERT_EQ(symlink("/tmp/fu/dir", "/tmp/fu/dirlink"), 0);
        // symlink does not look at its target, so this succeeds though /tmp/fu/none is absent;
        // TouchFailures relies on that absence.
        ASSERT_EQ(symlink("/tmp/fu/none", "/tmp/fu/dangling"), 0);
    }
};

TEST_F(FileUtil, CheckDirAcceptsOnlyAbsolutePathsBelowRoot)
{
    struct Case {
        const char *path;
        int want;
        // Tells apart two results of 0: an absolute path that is no folder leaves the code at 0
        // and logs nothing, while a refused path sets TLIBC_ERR_BAD_PARAMETER and logs. "/" is
        // refused although it is a folder.
        bool refused;
    };
    const Case cases[] = {
        {"/tmp", 1, false},         {"/tmp/fu/dirlink", 1, false}, {"/tmp/fu/file", 0, false},
        {"/tmp/fu/missing", 0, false}, {"/", 0, true},             {"tmp", 0, true},
        {"", 0, true},              {nullptr, 0, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path ? c.path : "(null)");
        txmtest::SyslogClear();
        // Without the reset, the code left by "/" would satisfy the check for "tmp".
        TLIBCErrSetCode(0);
        EXPECT_EQ(TLIBCFileCheckDir(c.path), c.want);
        if (c.refused) {
            EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_BAD_PARAMETER);
            EXPECT_TRUE(txmtest::SyslogContains("Parameters error. [0x0D00 file_util.cpp:"));
        } else {
            EXPECT_EQ(TLIBCErrGet(), 0);
            EXPECT_TRUE(txmtest::SyslogEntries().empty());
        }
    }
}

TEST_F(FileUtil, IsRegularFollowsLinks)
{
    struct Case {
        const char *path;
        int want;
    };
    const Case cases[] = {{"/tmp/fu/file", 1}, {"/tmp/fu/link", 1},    {"/tmp/fu/dir", 0},
                          {"/tmp/fu/dangling", 0}, {"/tmp/fu/missing", 0}, {"/dev/null", 0},
                          {nullptr, 0}};
    for (const auto &c : cases) EXPECT_EQ(TLIBCFileIsRegular(c.path), c.want) << (c.path ? c.path : "(null)");
}

// A dangling link exists for lstat and not for stat; the record comes
// from the link's target.
TEST_F(FileUtil, ExistsNoFollowAndFollowingLinks)
{
    struct Case {
        const char *path;
        bool noFollow;
        bool following;
    };
    const Case cases[] = {{"/tmp/fu/file", true, true},     {"/tmp/fu/link", true, true},
                          {"/tmp/fu/dirlink", true, true},  {"/tmp/fu/dangling", true, false},
                          {"/tmp/fu/missing", false, false}, {"/tmp/fu/file/below", false, false},
                          {"", false, false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(tlibc::ExistsNoFollow(c.path), c.noFollow);
        EXPECT_EQ(tlibc::ExistsFollowingLinks(c.path), c.following);
        EXPECT_EQ(tlibc::ExistsNoFollow(std::string(c.path)), c.noFollow);
    }
    struct stat st {};
    // lstat would fill the record with S_IFLNK here, so S_ISDIR shows it describes the folder
    // behind the link.
    ASSERT_TRUE(tlibc::ExistsFollowingLinks("/tmp/fu/dirlink", &st));
    EXPECT_TRUE(S_ISDIR(st.st_mode));
}

TEST_F(FileUtil, TouchCreatesAMissingFileAndKeepsAnExistingOne)
{
    // A new file is 0644 under any umask; an existing one keeps its mode.
    for (mode_t mask : {0, 077}) {
        SCOPED_TRACE(mask);
        // Makes the second round start without the first round's file; in the first round there is
        // nothing to remove.
        unlink("/tmp/fu/new");
        // Under 077 a plain open asking for 0644 would give 0600, so touch has to set the mode
        // itself.
        const mode_t old = umask(mask);
        ASSERT_EQ(TLIBCFileTouch("/tmp/fu/new"), 0);
        umask(old);
        EXPECT_EQ(txmtest::ReadFile("/tmp/fu/new"), "");
        struct stat st {};
        ASSERT_EQ(stat("/tmp/fu/new", &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0644u);
    }
    // 0600 differs from the 0644 of a new file, so a touch that reset the mode would show below.
    ASSERT_EQ(chmod("/tmp/fu/file", 0600), 0);
    ASSERT_EQ(TLIBCFileTouch("/tmp/fu/file"), 0);
    EXPECT_EQ(txmtest::ReadFile("/tmp/fu/file"), "content");
    struct stat st {};
    ASSERT_EQ(stat("/tmp/fu/file", &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
}

TEST_F(FileUtil, TouchFailures)
{
    txmtest::SyslogClear();
    EXPECT_EQ(TLIBCFileTouch("/tmp/fu/dir"), -1);
    EXPECT_TRUE(txmtest::SyslogContains("file exist: /tmp/fu/dir, errno=Is a directory"));
    EXPECT_EQ(TLIBCFileTouch("/tmp/fu/nodir/file"), -1);
    EXPECT_TRUE(txmtest::SyslogContains("file exist: /tmp/fu/nodir/file, errno=No such file or directory"));

    // Names in /tmp are anyone's: a planted link is not followed to make a
    // file elsewhere, and a FIFO nobody reads does not hang the caller.
    EXPECT_EQ(TLIBCFileTouch("/tmp/fu/dangling"), -1);
    EXPECT_FALSE(tlibc::ExistsNoFollow("/tmp/fu/none"));
    ASSERT_EQ(mkfifo("/tmp/fu/fifo", 0600), 0);
    EXPECT_EQ(TLIBCFileTouch("/tmp/fu/fifo"), -1);
    // Nor is a link to a file, another user's file or a second name of
    // root's a marker; none is changed.
    ASSERT_EQ(symlink("/tmp/fu/file", "/tmp/fu/filelink"), 0);
    ASSERT_EQ(link("/tmp/fu/file", "/tmp/fu/second"), 0);
    txmtest::WriteFile("/tmp/fu/theirs", "theirs");
    // Giving a file away needs root, so this test has to run as root.
    ASSERT_EQ(chown("/tmp/fu/theirs", 65534, 65534), 0);
    for (const char *planted : {"/tmp/fu/filelink", "/tmp/fu/second", "/tmp/fu/theirs"}) {
        SCOPED_TRACE(planted);
        EXPECT_EQ(TLIBCFileTouch(planted), -1);
    }
    // The link and the second name both lead to this file, so one read covers both.
    EXPECT_EQ(txmtest::ReadFile("/tmp/fu/file"), "content");
    EXPECT_EQ(txmtest::ReadFile("/tmp/fu/theirs"), "theirs");

    TLIBCErrSetCode(0);
    EXPECT_EQ(TLIBCFileTouch(nullptr), -1);
    EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_BAD_PARAMETER);
    EXPECT_TRUE(txmtest::SyslogContains("file_util.cpp:"));
    EXPECT_TRUE(txmtest::SyslogContains("Bad parameters"));
}

}  // namespace
