// Shared semaphores at fixed keys: sets of other users, sets others may
// change, sets found before their maker made them ready, and the bounded
// take.
#include <gtest/gtest.h>

#include <pthread.h>
#include <signal.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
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

// Root's set of an older build, open to all (0666), and who used it last.
struct OpenSet {
    const char *what;
    // Run in a child that keeps what it took until released; true once done.
    std::function<bool(key_t)> take;
    uid_t user = 0;  // the child's user: root's, or another local user's
};

void PrintTo(const OpenSet &o, std::ostream *os)
{
    *os << o.what;
}

bool TakeOnce(key_t key, short undo)
{
    sembuf down{0, -1, undo};
    return semop(semget(key, 1, 0), &down, 1) == 0;
}

const OpenSet kOpenSets[] = {
    // Taken for good by another user, who then ended.
    {"TakenByAUserWhoExited",
     [](key_t key) {
         return txmtest::RunAsUser(65534, 65534, [key] { return std::string(TakeOnce(key, 0) ? "taken" : "not"); }) ==
                "taken";
     }},
    {"TakenByAUserStillRunning", [](key_t key) { return TakeOnce(key, 0); }, 65534},
    // A user who took it and then became root again (a set-user-id program
    // of root's that waits): his process is root's by its effective uid now.
    {"TakenByAUserWhoBecameRoot",
     [](key_t key) {
         return setresgid(65534, 65534, 0) == 0 && setresuid(65534, 65534, 0) == 0 && TakeOnce(key, 0) &&
                setresuid(65534, 0, 0) == 0 && geteuid() == 0;
     }},
    // Held with undo by a process of root's, and then stamped by a user's
    // wait for zero, which takes nothing.
    {"HeldByRootStampedByAUser",
     [](key_t key) {
         if (!TakeOnce(key, SEM_UNDO)) return false;
         return txmtest::RunAsUser(65534, 65534, [key] {
                    sembuf zero{0, 0, IPC_NOWAIT};
                    return std::string(semop(semget(key, 1, 0), &zero, 1) == 0 ? "stamped" : "not");
                }) == "stamped";
     }},
};

class SystemSemOpenEra : public testing::TestWithParam<OpenSet> {};

// Others could change the set, so its value and its last user tell nothing
// of who holds it: it is removed and made anew as root's own, whoever took
// it and however.
TEST_P(SystemSemOpenEra, SetThatWasOpenToOthersIsMadeAnew)
{
    const int made = semget(kKey, 1, IPC_CREAT | IPC_EXCL | 0666);
    ASSERT_GE(made, 0);
    sembuf up{0, 1, 0};
    ASSERT_EQ(semop(made, &up, 1), 0);
    const OpenSet &set = GetParam();
    const auto take = [&set] { return set.take(kKey); };
    std::optional<HoldingChild> holder;
    if (set.user != 0) holder.emplace(set.user, set.user, take, set.what);
    else holder.emplace(take, set.what);
    ASSERT_EQ(semctl(made, 0, GETVAL), 0);
    txmtest::SyslogClear();

    const auto start = Clock::now();
    const int id = tlibc::SystemSemGet(kKey);
    ASSERT_GE(id, 0) << strerror(errno);
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(1));
    EXPECT_NE(id, made);
    const SemAt now(kKey);
    EXPECT_EQ(now.uid, 0);
    EXPECT_EQ(now.cuid, 0);
    EXPECT_EQ(now.mode, 0600u);
    EXPECT_EQ(now.value, 1);
    EXPECT_TRUE(txmtest::SyslogContains("semaphore 0x5e3a0001 (mode 0666) was open to others, removed"));

    // What the holder gives back at its end does not reach the new set, and
    // another user can neither change it nor take it for root.
    holder->Release();
    EXPECT_EQ(SemAt(kKey).value, 1);
    EXPECT_EQ(txmtest::RunAsUser(65534, 65534,
                                 [] {
                                     sembuf give{0, 1, 0};
                                     const int other = semget(kKey, 1, 0);
                                     return std::to_string(semop(other, &give, 1) == 0 ? 0 : errno) + " " +
                                            std::to_string(tlibc::SystemSemGet(kKey));
                                 }),
              std::to_string(EACCES) + " -1");
    EXPECT_EQ(tlibc::SystemSemGet(kKey), id);
    EXPECT_EQ(SemAt(kKey).value, 1);
}

INSTANTIATE_TEST_SUITE_P(Sets, SystemSemOpenEra, testing::ValuesIn(kOpenSets),
                         [](const testing::TestParamInfo<OpenSet> &info) { return info.param.what; });

// The take waits for its time, and no longer; a unit given back meanwhile
// is taken.
TEST(SystemSem, TakeWaitsAtMostItsTime)
{
    const int id = tlibc::SystemSemGet(kKey);
    ASSERT_GE(id, 0);
    ASSERT_EQ(tlibc::SystemSemTake(id, 1), 0);
    EXPECT_EQ(SemAt(kKey).value, 0);

    auto start = Clock::now();
    EXPECT_EQ(tlibc::SystemSemTake(id, 1), -1);
    EXPECT_EQ(errno, EAGAIN);
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(950));
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(3));

    std::thread giver([id] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        sembuf give{0, 1, SEM_UNDO};
        semop(id, &give, 1);
    });
    start = Clock::now();
    EXPECT_EQ(tlibc::SystemSemTake(id, 10), 0);
    giver.join();
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(5));
}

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

namespace {

// Root's set of an older build at the key, with its value.
int OlderBuildSet(mode_t mode, int value)
{
    const int made = semget(kKey, 1, IPC_CREAT | IPC_EXCL | mode);
    if (made < 0) return -1;
    sembuf up{0, static_cast<short>(value), 0};
    if (value > 0 && semop(made, &up, 1) != 0) return -1;
    return made;
}

// A set that its group, or others, may change shows its claim free: made
// anew at once, whatever the claim's bound.
TEST(SystemSem, AFreeSetOpenToItsGroupOrOthersIsMadeAnewAtOnce)
{
    for (const mode_t mode : {0660, 0640, 0606, 0604, 0666}) {
        SCOPED_TRACE(mode);
        const int made = OlderBuildSet(mode, 1);
        ASSERT_GE(made, 0);
        const auto start = Clock::now();
        const int id = tlibc::SystemSemGet(kKey, nullptr, 60);
        ASSERT_GE(id, 0) << strerror(errno);
        EXPECT_LT(Clock::now() - start, std::chrono::seconds(1));
        EXPECT_NE(id, made);
        const SemAt now(kKey);
        EXPECT_EQ(now.mode, 0600u);
        EXPECT_EQ(now.value, 1);
        RemoveSemAt(kKey);
    }
}

// A process of an older build holds the claim in its open set: the set is
// made anew once he gives it back, or once the claim's bound has passed,
// and not under him before.
TEST(SystemSem, AnOpenSetWhoseClaimIsTakenIsWaitedForUpToTheBound)
{
    struct Case {
        const char *what;
        int heldMs;  // -1: held past the bound
        int claimSeconds;
    };
    const Case cases[] = {{"given back", 600, 30}, {"held past the bound", -1, 1}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const int made = OlderBuildSet(0666, 1);
        ASSERT_GE(made, 0);
        HoldingChild holder([] { return TakeOnce(kKey, SEM_UNDO); }, "the older build's claim");
        ASSERT_EQ(semctl(made, 0, GETVAL), 0);
        std::thread giver([&holder, &c] {
            if (c.heldMs < 0) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(c.heldMs));
            holder.Release();
        });
        txmtest::SyslogClear();
        const auto start = Clock::now();
        const int id = tlibc::SystemSemGet(kKey, nullptr, c.claimSeconds);
        const auto waited = Clock::now() - start;
        giver.join();
        ASSERT_GE(id, 0) << strerror(errno);
        EXPECT_NE(id, made);
        const auto least = std::chrono::milliseconds(c.heldMs < 0 ? c.claimSeconds * 1000 : c.heldMs - 50);
        EXPECT_GE(waited, least);
        EXPECT_LT(waited, least + std::chrono::seconds(5));
        EXPECT_EQ(SemAt(kKey).mode, 0600u);
        EXPECT_EQ(SemAt(kKey).value, 1);
        EXPECT_EQ(txmtest::SyslogContains("semaphore 0x5e3a0001 (mode 0666) held past the claim's 1 s"),
                  c.heldMs < 0);
        holder.Release();
        RemoveSemAt(kKey);
    }
}

void Nothing(int) {}

// A signal that reaches the waiting take does not end its wait.
TEST(SystemSem, ASignalDoesNotEndTheTake)
{
    const int id = tlibc::SystemSemGet(kKey);
    ASSERT_GE(id, 0);
    ASSERT_EQ(tlibc::SystemSemTake(id, 1), 0);
    struct sigaction act {};
    act.sa_handler = Nothing;
    struct sigaction old {};
    ASSERT_EQ(sigaction(SIGUSR1, &act, &old), 0);
    const pthread_t waiter = pthread_self();
    std::thread other([id, waiter] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        pthread_kill(waiter, SIGUSR1);
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        sembuf give{0, 1, 0};
        semop(id, &give, 1);
    });
    const auto start = Clock::now();
    const int rc = tlibc::SystemSemTake(id, 10);
    const auto waited = Clock::now() - start;
    other.join();
    sigaction(SIGUSR1, &old, nullptr);
    EXPECT_EQ(rc, 0) << strerror(errno);
    EXPECT_GE(waited, std::chrono::milliseconds(550));
}

}  // namespace
