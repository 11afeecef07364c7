// The process-wide error state and the updater's own log file writers.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include <sys/stat.h>

#include "tlibc.h"
#include "txm_test.h"

namespace {

// These tests cover one error state shared by the whole process, made of a code, a file pointer
// and a line, and then the functions that append to or empty a log file. Failures overwrite the
// state and successes leave it alone, so a test sets the code to 0 before a call whose effect on
// it matters.
TEST(ErrState, SetKeepsFileAndLineUntilTheNextFailure)
{
    static const char kFile[] = "file_get_key_value.cpp";
    TLIBCErrSet(TLIBC_ERR_KEY_NOT_FOUND, kFile, 42);
    EXPECT_EQ(TLIBCErrGet(), 0x2000);
    EXPECT_EQ(gTlibErrCode, 0x2000);
    EXPECT_EQ(TLIBCErrGetFile(), kFile);  // the pointer is kept, not a copy
    EXPECT_EQ(TLIBCErrGetLine(), 42);

    // A successful call leaves the state alone.
    TLIB_MRESULT *r = TLIBCMResultAlloc();
    ASSERT_NE(r, nullptr);
    TLIBCMResultFree(r);
    EXPECT_EQ(TLIBCErrGet(), 0x2000);
    EXPECT_EQ(TLIBCErrGetFile(), kFile);
}

TEST(ErrState, SetCodeClearsFileAndLine)
{
    TLIBCErrSet(TLIBC_ERR_OPEN_FAILED, "x.cpp", 7);
    // Setting only a code drops the old file and line, so they cannot be mistaken for the place of
    // the new error.
    TLIBCErrSetCode(TLIBC_ERR_LOCK_FAILED);
    EXPECT_EQ(TLIBCErrGet(), 0x0400);
    EXPECT_EQ(TLIBCErrGetFile(), nullptr);
    EXPECT_EQ(TLIBCErrGetLine(), 0);
}

TEST(ErrState, LibraryFailuresRecordTheirOwnSourceFile)
{
    ASSERT_EQ(TLIBCMResultSetPluginError(nullptr), -1);
    EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_BAD_PARAMETER);
    EXPECT_STREQ(TLIBCErrGetFile(), "mresult.cpp");
    EXPECT_GT(TLIBCErrGetLine(), 0);
}

// The directory is made and removed around each test, so no log is left over from the one before.
class ErrLog : public testing::Test {
protected:
    const std::string path_ = "/tmp/errlog/update.log";
    void SetUp() override { txmtest::MakeDirs("/tmp/errlog"); }
    void TearDown() override { txmtest::RemoveAll("/tmp/errlog"); }
};

TEST_F(ErrLog, SetAppendsTextVerbatimWithANewline)
{
    // The percent signs must arrive unchanged, since the text is not a format string. The empty
    // text that follows still adds its newline, which gives the blank line.
    ASSERT_EQ(TLIBCErrLogSet(path_.c_str(), "first %d %s"), 0);
    ASSERT_EQ(TLIBCErrLogSet(path_.c_str(), ""), 0);
    ASSERT_EQ(TLIBCErrLogSet(path_.c_str(), "third"), 0);
    EXPECT_EQ(txmtest::ReadFile(path_), "first %d %s\n\nthird\n");
}

TEST_F(ErrLog, ClearTruncatesOrCreates)
{
    txmtest::WriteFile(path_, std::string(20000, 'x'));
    TLIBCErrLogClear(path_.c_str());
    EXPECT_EQ(txmtest::ReadFile(path_), "");

    std::string fresh = "/tmp/errlog/new.log";
    TLIBCErrLogClear(fresh.c_str());
    EXPECT_TRUE(tlibc::ExistsNoFollow(fresh));
}

TEST_F(ErrLog, ClearIgnoresNullAndUnopenablePaths)
{
    TLIBCErrSetCode(0);
    TLIBCErrLogClear(nullptr);
    TLIBCErrLogClear("/tmp/errlog/missing-dir/x.log");
    EXPECT_EQ(TLIBCErrGet(), 0);
}

TEST_F(ErrLog, SetFailures)
{
    struct Case {
        const char *path;
        const char *text;
        int code;
    };
    // The log's parent directory is not created, so the open fails. "/dev/full" opens but refuses
    // every write, which reaches the later failure.
    const Case cases[] = {
        {nullptr, "t", TLIBC_ERR_BAD_PARAMETER},
        {"/tmp/errlog/x.log", nullptr, TLIBC_ERR_BAD_PARAMETER},
        {"/tmp/errlog/missing-dir/x.log", "t", TLIBC_ERR_OPEN_FAILED},
        {"/dev/full", "t", TLIBC_ERR_WRITE_FAILED},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path ? c.path : "(null)");
        TLIBCErrSetCode(0);
        EXPECT_EQ(TLIBCErrLogSet(c.path, c.text), -1);
        EXPECT_EQ(TLIBCErrGet(), c.code);
    }
}

}  // namespace
