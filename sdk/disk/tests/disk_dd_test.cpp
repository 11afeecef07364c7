// Disk copies in progress: their progress, stale files, files of another user, and stopping a copy.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <string>

#include "terv_disk_info.h"
#include "tlibc_err.h"
#include "txm_test.h"

namespace {

// A child of the test that sleeps until killed, and one that is gone.
class DiskCopy : public testing::Test {
protected:
    void TearDown() override
    {
        if (live_ > 0) {
            kill(live_, SIGKILL);
            waitpid(live_, nullptr, 0);
        }
    }

    pid_t StartCopy()
    {
        live_ = fork();
        if (live_ == 0) {
            for (;;) pause();
        }
        return live_;
    }

    static pid_t GoneProcess()
    {
        pid_t pid = fork();
        if (pid == 0) _exit(0);
        waitpid(pid, nullptr, 0);
        return pid;
    }

    static std::string StatusFile(const std::string &disk, const std::string &tail)
    {
        return "/tmp/tervdd." + disk + "." + tail;
    }

    pid_t live_ = -1;
};

TEST_F(DiskCopy, LiveCopyGivesItsProgressAndIsKilled)
{
    pid_t copy = StartCopy();
    std::string stale = StatusFile("sdq", "0");  // sorts before the live one
    std::string live = StatusFile("sdq", std::to_string(copy));
    txmtest::WriteFile(stale, "1048576/2097152\n");
    txmtest::WriteFile(live, "104857600/209715200\n");
    txmtest::WriteFile(StatusFile("sdr", std::to_string(copy)), "garbage\n");  // another disk's

    char path[64] = "";
    int pid = 0;
    ASSERT_EQ(TERVDiskDDFileFind("/dev/sdq", path, sizeof(path), &pid), 0);
    EXPECT_EQ(path, live);
    EXPECT_EQ(pid, copy);
    EXPECT_FALSE(tlibc::ExistsNoFollow(stale));
    char small[8];
    EXPECT_EQ(TERVDiskDDFileFind("sdq", small, sizeof(small), nullptr), -1);

    uint64_t done = 0;
    uint64_t total = 0;
    ASSERT_EQ(TERVDiskDDStatusGet("sdq", &done, &total), 0);
    EXPECT_EQ(done, 100u);
    EXPECT_EQ(total, 200u);
    EXPECT_EQ(TERVDiskDDStatusGet("sdr", &done, &total), -1);  // the line does not parse

    ASSERT_EQ(TERVDiskDDStop("sdq"), 0);
    int status = 0;
    ASSERT_EQ(waitpid(copy, &status, 0), copy);
    live_ = -1;
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    // Gone now: its file is stale.
    EXPECT_EQ(TERVDiskDDStop("sdq"), 0);
    EXPECT_FALSE(tlibc::ExistsNoFollow(live));
}

TEST_F(DiskCopy, StaleFilesAreDeletedAndNothingIsSignalled)
{
    pid_t gone = GoneProcess();
    const std::string tails[] = {std::to_string(gone), "0", "-1", "x", "", "12x", "99999999999"};
    for (const auto &tail : tails) txmtest::WriteFile(StatusFile("sdq", tail), "104857600/209715200\n");

    uint64_t done = 7;
    uint64_t total = 9;
    EXPECT_EQ(TERVDiskDDStatusGet("sdq", &done, &total), 0);
    EXPECT_EQ(done, 7u);
    EXPECT_EQ(total, 9u);
    for (const auto &tail : tails) EXPECT_FALSE(tlibc::ExistsNoFollow(StatusFile("sdq", tail))) << tail;

    for (const auto &tail : tails) txmtest::WriteFile(StatusFile("sdq", tail), "1/2\n");
    EXPECT_EQ(TERVDiskDDStop("sdq"), 0);  // the test process lives on
    EXPECT_EQ(TERVDiskDDFileFind("sdq", nullptr, 0, nullptr), -1);
    for (const auto &tail : tails) EXPECT_FALSE(tlibc::ExistsNoFollow(StatusFile("sdq", tail))) << tail;
}

// Anyone may write to /tmp: a file that another user made is not taken to
// name a copy, however live the process it names.
TEST_F(DiskCopy, FileOfAnotherUserIsLeftAlone)
{
    pid_t copy = StartCopy();
    std::string planted = StatusFile("sdq", std::to_string(copy));
    txmtest::WriteFile(planted, "1/2\n");
    ASSERT_EQ(chown(planted.c_str(), 65534, 65534), 0);
    EXPECT_EQ(TERVDiskDDStop("sdq"), 0);
    EXPECT_EQ(waitpid(copy, nullptr, WNOHANG), 0);  // still running
    EXPECT_TRUE(tlibc::ExistsNoFollow(planted));
}

TEST_F(DiskCopy, BadArguments)
{
    uint64_t n = 0;
    EXPECT_EQ(TERVDiskDDStatusGet(nullptr, &n, &n), -1);
    EXPECT_EQ(TERVDiskDDStatusGet("sdq", nullptr, &n), -1);
    EXPECT_EQ(TERVDiskDDFileFind(nullptr, nullptr, 0, nullptr), -1);
    EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_BAD_PARAMETER);
    txmtest::SyslogClear();
    EXPECT_EQ(TERVDiskDDStop(nullptr), -1);
    EXPECT_EQ(txmtest::SyslogMessages(), std::vector<std::string>{"Bad parameters"});
}

}  // namespace
