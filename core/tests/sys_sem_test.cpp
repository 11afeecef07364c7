// Shared semaphores at fixed keys: sets of other users, sets others may
// change, and sets found before their maker made them ready.
#include <gtest/gtest.h>

#include <sys/ipc.h>
#include <sys/sem.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>
#include <ostream>
#include <string>
#include <thread>

#include "tlibc_sys_sem.h"
#include "txm_lock_holder.h"
#include "txm_test.h"

namespace {

constexpr key_t kKey = 0x5e3a0001;

using Clock = std::chrono::steady_clock;

struct Foreign {
    const char *what;
    int value;
    bool hold;
};

void PrintTo(const Foreign &f, std::ostream *os)
{
    *os << f.what;
}

class SystemSemForeign : public testing::TestWithParam<Foreign> {};

TEST_P(SystemSemForeign, IsRemovedAndMadeAnewAsRootsOwn)
{
    const Foreign &f = GetParam();
    ForeignSemaphore foreign(kKey, f.value, f.hold);
    const int old = semget(kKey, 1, 0);
    txmtest::SyslogClear();

    const auto start = Clock::now();
    const int id = tlibc::SystemSemGet(kKey);
    ASSERT_GE(id, 0) << strerror(errno);
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(1));
    EXPECT_NE(id, old);
    const SemAt now(kKey);
    EXPECT_EQ(now.uid, 0);
    EXPECT_EQ(now.cuid, 0);
    EXPECT_EQ(now.mode, 0600u);
    EXPECT_EQ(now.value, 1);
    EXPECT_TRUE(txmtest::SyslogContains("semaphore 0x5e3a0001 of uid 65534 (made by uid 65534), removed"));

    // The other user's undo at its exit does not reach the new set.
    foreign.Release();
    EXPECT_EQ(SemAt(kKey).value, 1);
    EXPECT_EQ(tlibc::SystemSemGet(kKey), id);
}

INSTANTIATE_TEST_SUITE_P(Sets, SystemSemForeign,
                         testing::Values(Foreign{"AtZero", 0, false}, Foreign{"HeldAtOne", 1, true}),
                         [](const testing::TestParamInfo<Foreign> &info) { return info.param.what; });

// Root's own set open to all, taken by another of root's processes: only
// its mode changes.
TEST(SystemSem, RootsSetKeepsItsValueAndLosesOthersAccess)
{
    const int made = semget(kKey, 1, IPC_CREAT | IPC_EXCL | 0666);
    ASSERT_GE(made, 0);
    sembuf up{0, 1, 0};
    ASSERT_EQ(semop(made, &up, 1), 0);
    HoldingChild holder(
        [] {
            sembuf take{0, -1, SEM_UNDO};
            return semop(semget(kKey, 1, 0), &take, 1) == 0;
        },
        "root's semaphore");
    txmtest::SyslogClear();

    EXPECT_EQ(tlibc::SystemSemGet(kKey), made);
    const SemAt now(kKey);
    EXPECT_EQ(now.mode, 0600u);
    EXPECT_EQ(now.value, 0);
    EXPECT_TRUE(txmtest::SyslogMessages().empty());

    // Another user can neither open it to change it nor take it for root.
    EXPECT_EQ(txmtest::RunAsUser(65534, 65534,
                                 [] {
                                     sembuf give{0, 1, 0};
                                     const int id = semget(kKey, 1, 0);
                                     return std::to_string(semop(id, &give, 1) == 0 ? 0 : errno) + " " +
                                            std::to_string(tlibc::SystemSemGet(kKey));
                                 }),
              std::to_string(EACCES) + " -1");
    EXPECT_EQ(SemAt(kKey).value, 0);
    EXPECT_EQ(semget(kKey, 1, 0), made);
}

struct TakenBy {
    const char *what;
    bool stays;  // the user's process lives on
};

void PrintTo(const TakenBy &t, std::ostream *os)
{
    *os << t.what;
}

class SystemSemOpenEra : public testing::TestWithParam<TakenBy> {};

// Root's set of an older build, open to all, that another user took without
// undo: narrowed, it is also given its value again, or nobody would ever
// have it.
TEST_P(SystemSemOpenEra, SetTakenByAnotherUserIsReset)
{
    const int made = semget(kKey, 1, IPC_CREAT | IPC_EXCL | 0666);
    ASSERT_GE(made, 0);
    sembuf up{0, 1, 0};
    ASSERT_EQ(semop(made, &up, 1), 0);
    auto take = [] {
        sembuf down{0, -1, 0};
        return semop(semget(kKey, 1, 0), &down, 1) == 0;
    };
    std::optional<HoldingChild> holder;
    if (GetParam().stays) {
        holder.emplace(
            [take] {
                return txmtest::BecomeUser(65534, 65534) && take();
            },
            "root's open semaphore");
    } else {
        ASSERT_EQ(txmtest::RunAsUser(65534, 65534, [take] { return std::string(take() ? "taken" : "not"); }),
                  "taken");
    }
    ASSERT_EQ(SemAt(kKey).value, 0);
    txmtest::SyslogClear();

    EXPECT_EQ(tlibc::SystemSemGet(kKey), made);
    const SemAt now(kKey);
    EXPECT_EQ(now.uid, 0);
    EXPECT_EQ(now.mode, 0600u);
    EXPECT_EQ(now.value, 1);
    EXPECT_TRUE(txmtest::SyslogContains("semaphore 0x5e3a0001 was open to others, last used by pid "));
    // Once closed, the value is root's alone.
    EXPECT_EQ(tlibc::SystemSemGet(kKey), made);
    EXPECT_EQ(SemAt(kKey).value, 1);
}

INSTANTIATE_TEST_SUITE_P(Users, SystemSemOpenEra,
                         testing::Values(TakenBy{"Exited", false}, TakenBy{"StillRunning", true}),
                         [](const testing::TestParamInfo<TakenBy> &info) { return info.param.what; });

// A set found between its making and its first value is waited for, not
// taken at 0 and not removed.
TEST(SystemSem, SetFoundBeforeItIsReadyIsWaitedFor)
{
    const int made = semget(kKey, 1, IPC_CREAT | IPC_EXCL | 0600);
    ASSERT_GE(made, 0);
    std::thread maker([made] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        sembuf up{0, 1, 0};
        semop(made, &up, 1);
    });
    const auto start = Clock::now();
    const int id = tlibc::SystemSemGet(kKey);
    const auto waited = Clock::now() - start;
    maker.join();
    EXPECT_EQ(id, made);
    EXPECT_GE(waited, std::chrono::milliseconds(250));
    EXPECT_EQ(SemAt(kKey).value, 1);
}

TEST(SystemSem, SetNeverMadeReadyIsMadeAnewAfterTheWait)
{
    const int made = semget(kKey, 1, IPC_CREAT | IPC_EXCL | 0600);
    ASSERT_GE(made, 0);
    txmtest::SyslogClear();
    const auto start = Clock::now();
    const int id = tlibc::SystemSemGet(kKey);
    const auto waited = Clock::now() - start;
    EXPECT_GE(id, 0);
    EXPECT_NE(id, made);
    EXPECT_GE(waited, std::chrono::milliseconds(1900));
    EXPECT_LT(waited, std::chrono::seconds(10));
    EXPECT_EQ(SemAt(kKey).value, 1);
    EXPECT_TRUE(txmtest::SyslogContains("semaphore 0x5e3a0001 never made ready, made anew"));
}

}  // namespace
