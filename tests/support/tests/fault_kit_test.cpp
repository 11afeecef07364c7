// The fault kit: the n-th call of a kind failed or the save killed at it,
// counted from the start of the save, and a sweep over every point.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include "txm_fault.h"
#include "txm_test.h"

namespace {

const std::string kFile = "/tmp/fault/out";

// Three writes of one byte each; the result is the number that went
// through, the code the errno of the first that failed.
txmtest::SaveResult WriteThree()
{
    int fd = open(kFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) return {-1, errno};
    txmtest::SaveResult r;
    for (char c : std::string("abc")) {
        if (write(fd, &c, 1) == 1) {
            ++r.result;
        } else if (r.code == 0) {
            r.code = errno;
        }
    }
    close(fd);
    return r;
}

TEST(FaultKit, FailsOrKillsAtTheNthCallOfTheSave)
{
    txmtest::MakeDirs("/tmp/fault");
    // Calls of the test program before the save are not counted.
    txmtest::WriteFile("/tmp/fault/before", "x");

    txmtest::FaultRun failed = txmtest::RunFailingCall({"write", "ENOSPC"}, 2, WriteThree);
    EXPECT_TRUE(failed.reached);
    EXPECT_EQ(failed.signal, 0);
    EXPECT_EQ(failed.saved.result, 2);
    EXPECT_EQ(failed.saved.code, ENOSPC);
    EXPECT_EQ(txmtest::ReadFile(kFile), "ac");

    txmtest::FaultRun killed = txmtest::RunKilledAtCall("write", 2, WriteThree);
    EXPECT_TRUE(killed.reached);
    EXPECT_EQ(killed.signal, SIGKILL);
    EXPECT_EQ(txmtest::ReadFile(kFile), "a") << "the call it was killed at did not run";

    txmtest::FaultRun beyond = txmtest::RunFailingCall({"write", "EIO"}, 4, WriteThree);
    EXPECT_FALSE(beyond.reached);
    EXPECT_EQ(beyond.saved.result, 3);
    EXPECT_EQ(txmtest::ReadFile(kFile), "abc");
}

TEST(FaultKit, SweepVisitsEveryPointOnce)
{
    txmtest::MakeDirs("/tmp/fault");
    std::vector<std::string> seen;
    auto made = txmtest::SweepFaults(
        {{"openat", "EMFILE"}, {"write", "EIO"}, {"fsync", "EIO"}}, [] { txmtest::RemoveAll(kFile); }, WriteThree,
        [&](const txmtest::FaultPoint &point, const txmtest::FaultRun &run) {
            seen.push_back(point.Describe());
            EXPECT_EQ(run.signal == SIGKILL, point.kill);
        });
    EXPECT_EQ(made["openat"], 1);
    EXPECT_EQ(made["write"], 3);
    EXPECT_EQ(made["fsync"], 0);
    EXPECT_EQ(seen, (std::vector<std::string>{
                        "the 1st openat fails with EMFILE", "killed at the 1st openat", "the 1st write fails with EIO",
                        "killed at the 1st write", "the 2nd write fails with EIO", "killed at the 2nd write",
                        "the 3rd write fails with EIO", "killed at the 3rd write"}));
}

// A save that ends the process where a write fails, as a crash does: by a
// signal, or by the exit a sanitizer's report makes.
template <bool kAbort>
txmtest::SaveResult EndsAtAFailedWrite()
{
    const int fd = open(kFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) return {-1, errno};
    if (write(fd, "a", 1) != 1) {
        if (kAbort) abort();
        _exit(1);
    }
    close(fd);
    return {};
}

void SweepOver(const txmtest::Save &save)
{
    txmtest::SweepFaults({{"write", "EIO"}}, [] { txmtest::RemoveAll(kFile); }, save,
                         [](const txmtest::FaultPoint &, const txmtest::FaultRun &) {});
}

void FailFrom(int n)
{
    txmtest::RunFailingCallsFrom({"write", "EIO"}, n, EndsAtAFailedWrite<false>);
}

TEST(FaultKit, ASaveThatEndsWithoutReturningFails)
{
    txmtest::MakeDirs("/tmp/fault");
    EXPECT_NONFATAL_FAILURE(SweepOver(EndsAtAFailedWrite<false>), "the save ended without returning (signal 0)");
    EXPECT_NONFATAL_FAILURE(SweepOver(EndsAtAFailedWrite<true>), "the save ended without returning (signal 6)");
    EXPECT_NONFATAL_FAILURE(FailFrom(1), "write failing with EIO at 1+: the save ended without returning");
    const txmtest::FaultRun run = txmtest::RunFailingCall({"write", "EIO"}, 2, EndsAtAFailedWrite<false>);
    EXPECT_FALSE(run.reached);
    EXPECT_TRUE(run.returned);
}

}  // namespace
