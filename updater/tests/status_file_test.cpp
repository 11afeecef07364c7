// The progress and status files: their line, overwrites, and another process holding the lock.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "txm_lock_holder.h"
#include "txm_test.h"
#include "updt_report.h"

namespace {

using std::chrono::steady_clock;

TEST(ProgressFile, FirstWriteCreatesTheTenByteLine)
{
    ASSERT_FALSE(tlibc::ExistsNoFollow(UPDT_PROGRESS_FILE));
    UPDTProgressSet('A', 0);
    EXPECT_EQ(txmtest::ReadFile(UPDT_PROGRESS_FILE), "A:0:      ");
}

TEST(ProgressFile, IsOverwrittenFromTheStartAndNeverTruncated)
{
    UPDTProgressSet('P', 100);
    UPDTProgressSet('C', -26);
    EXPECT_EQ(txmtest::ReadFile(UPDT_PROGRESS_FILE), "C:-26:      ");
    UPDTProgressSet('R', 0);
    EXPECT_EQ(txmtest::ReadFile(UPDT_PROGRESS_FILE), "R:0:        ");
}

// The lock is the file's own lock file, root's alone; another of root's
// writers holds it.
TEST(StatusFile, LockedByAnotherProcess)
{
    const std::string path = "/tmp/status";
    txmtest::WriteFile(path, "old");
    txmtest::WriteFile(path + ".lock", "", 0600);
    LockHolder holder(path + ".lock");

    EXPECT_EQ(UPDTStatusFileWrite(path.c_str(), "new", 0), -2);

    // Twenty retries with short pauses, then it gives up long before the
    // holder lets go.
    auto start = steady_clock::now();
    EXPECT_EQ(UPDTStatusFileWrite(path.c_str(), "new", 1), -2);
    auto spent = steady_clock::now() - start;
    EXPECT_GE(spent, std::chrono::microseconds(19 * 337));
    EXPECT_LT(spent, std::chrono::milliseconds(500));
    EXPECT_EQ(txmtest::ReadFile(path), "old");

    holder.Release();
    EXPECT_EQ(UPDTStatusFileWrite(path.c_str(), "new", 0), 0);
    EXPECT_EQ(txmtest::ReadFile(path), "new");
}

TEST(StatusFile, ProgressWriterGoesOnWhenItsLockStaysHeld)
{
    txmtest::WriteFile(UPDT_PROGRESS_FILE, "P:40:      ");
    txmtest::WriteFile(UPDT_PROGRESS_LOCK_FILE, "", 0600);
    LockHolder holder(UPDT_PROGRESS_LOCK_FILE);
    auto start = steady_clock::now();
    UPDTProgressSet('P', 60);
    EXPECT_LT(steady_clock::now() - start, std::chrono::milliseconds(500));
    EXPECT_EQ(txmtest::ReadFile(UPDT_PROGRESS_FILE), "P:40:      ");
}

TEST(StatusFile, Failures)
{
    txmtest::MakeDirs("/tmp/adir");
    txmtest::MountTmpfs("/tmp/full", 64);
    txmtest::FillFileSystem("/tmp/full");
    struct Case {
        const char *path;
        const char *text;
        int result;
    };
    const Case cases[] = {
        {"/tmp/missing/status", "x", -1},
        {"/tmp/adir", "x", -1},
        {nullptr, "x", -1},
        {"/dev/full", "x", -1},  // a device is no status file
        {"/tmp/full/status", "x", -3},
        {"/tmp/status", nullptr, -3},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path ? c.path : "(null)");
        EXPECT_EQ(UPDTStatusFileWrite(c.path, c.text, 1), c.result);
    }
    EXPECT_FALSE(tlibc::ExistsNoFollow("/tmp/missing"));
}

}  // namespace
