// Expansion-unit registers through the GPIO files: each chip family, fans, power, and the semaphore.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <thread>
#include <vector>

#include "ebox_fixture.h"
#include "tlibc_err.h"
#include "txm_lock_holder.h"

namespace {

using Writes = std::vector<unsigned>;

// Runs chip operations through their handles and compares the values written to each host's GPIO
// file with those the register model should see. A 3xxx chip is read by writing the register
// number shifted left by seven, and one output word sets its LEDs, fans and power together, so the
// current state is read first. A 9705 register is read or written in three steps around a strobe
// bit. Accesses and pauses are logged with the value of the host's semaphore, which must be 0,
// meaning taken, at each of them.
class EBoxGpio : public EBoxTest {
protected:
    // A QE624 unit's main chip (3xxx) on host 3, a QF2325's (9705) on host 4.
    void SetUp() override
    {
        // The information files must exist before Chip builds the handles from them.
        EBoxTest::SetUp();
        PlaceHost(3, ChipKeys("0x3726", "QE624"));
        PlaceHost(4, ChipKeys("9705", "QF2325"));
        h3 = Chip(3);
        h4 = Chip(4);
    }

    EBOX_HANDLE *h3 = nullptr;
    EBOX_HANDLE *h4 = nullptr;
};

TEST_F(EBoxGpio, RegisterReadOfEachFamily)
{
    gpio_.SetRegister(GpioPath(3), 4, 0x18);
    gpio_.SetRegister(GpioPath(4), 17, 0x1F);
    unsigned value = 0;
    EXPECT_EQ(h3->ops.ReadGpio(h3, 4, &value), 1);
    EXPECT_EQ(value, 0x18u);
    // Register 4 is selected by 4 << 7 = 0x200.
    EXPECT_EQ(gpio_.Log(GpioPath(3)), (std::vector<std::string>{"w 0x200", "r"}));
    EXPECT_EQ(h4->ops.ReadGpio(h4, 17, &value), 1);
    EXPECT_EQ(value, 0x1Fu);
    // The 9705 address is (17 - 16) << 10 with 0x300 added, 0x700. Bit 0x200 is dropped for the
    // read and then raised again.
    EXPECT_EQ(gpio_.Log(GpioPath(4)), (std::vector<std::string>{"w 0x700", "w 0x500", "r", "w 0x700"}));

    // Register 0 of a 3xxx chip and registers outside 16 to 30 of a 9705.
    EXPECT_EQ(h3->ops.ReadGpio(h3, 0, &value), 0);
    EXPECT_EQ(h4->ops.ReadGpio(h4, 15, &value), 0);
    EXPECT_EQ(TLIBCErrGet(), 0x2A00);
    // 255 marks a register that has no address; 30 is the last one that does.
    EXPECT_EQ(h4->ops.GpioAddrEncode(h4, 31), 255u);
}

TEST_F(EBoxGpio, FanControlChangesOnlyTheFanBits)
{
    // 3xxx: on (register 3 bit 1 clear), disk LEDs 0-4 lit, both fan bits
    // and both RAID-ready bits set.
    gpio_.SetRegister(GpioPath(3), 3, 0x1F << 2);
    gpio_.SetRegister(GpioPath(3), 4, 0x18);
    gpio_.SetRegister(GpioPath(3), 5, 0x0C);
    EXPECT_EQ(h3->ops.FanControl(h3, 6), 1);
    // The first three writes select registers 3, 4 and 5 for reading. The word then written is
    // 0x181F: the LED bits of register 3, moved from bits 2-6 down to bits 0-4, give 0x1F, the two
    // RAID-ready bits give 0x1800, and the fan bits are clear. Leaving out one of the reads would
    // lose the state it carries.
    EXPECT_EQ(gpio_.Writes(GpioPath(3)), (Writes{0x180, 0x200, 0x280, 0x181F}));
    gpio_.Clear();
    EXPECT_EQ(h3->ops.FanControl(h3, 5), 1);
    // Level 5 differs from level 6 in bit 5 alone, 0x20.
    EXPECT_EQ(gpio_.Writes(GpioPath(3)).back(), 0x183Fu);
    gpio_.Clear();
    EXPECT_EQ(h3->ops.FanControl(h3, 0), 0);
    EXPECT_TRUE(gpio_.Writes(GpioPath(3)).empty());  // refused before any read
    EXPECT_TRUE(txmtest::SyslogContains("Unsupport fan control"));

    // 9705: register 20 bits 0-1, the RAID-ready bit 2 kept.
    gpio_.SetRegister(GpioPath(4), 20, 0x7);
    EXPECT_EQ(h4->ops.FanControl(h4, 6), 1);
    // Register 20 is at (20 - 16) << 10 plus 0x300, 0x1300. The first three values read 0x7; level
    // 6 clears bits 0 and 1, leaving 0x4, which is written with bit 0x100 dropped in the middle
    // step.
    EXPECT_EQ(gpio_.Writes(GpioPath(4)), (Writes{0x1300, 0x1100, 0x1300, 0x1304, 0x1204, 0x1304}));
}

TEST_F(EBoxGpio, PowerControl)
{
    gpio_.SetRegister(GpioPath(3), 4, 0x0);         // on
    gpio_.SetRegister(GpioPath(4), 18, 0x0);        // off
    // Asking for the state a chip is already in returns 0 and must not pulse the power line, which
    // could switch the unit the other way.
    EXPECT_EQ(h3->ops.PowerControl(h3, 1), 0);
    EXPECT_EQ(h4->ops.PowerControl(h4, 0), 0);
    // Only the power state was read.
    EXPECT_EQ(gpio_.Writes(GpioPath(3)), (Writes{0x200}));
    EXPECT_EQ(gpio_.Writes(GpioPath(4)), (Writes{0xB00, 0x900, 0xB00}));
    EXPECT_TRUE(gpio_.Pauses().empty());

    gpio_.Clear();
    EXPECT_EQ(h3->ops.PowerControl(h3, 0), 1);
    // After the state is read, bit 6 (0x40) is raised and then dropped again, like a press of a
    // button. The pause is 7 seconds here and 5 milliseconds on the 9705.
    EXPECT_EQ(gpio_.Writes(GpioPath(3)), (Writes{0x200, 0x40, 0x0}));
    ASSERT_EQ(gpio_.Pauses().size(), 1u);
    EXPECT_EQ(gpio_.Pauses()[0].microseconds, 7000000u);
    EXPECT_EQ(gpio_.Pauses()[0].semValues.at(3), 0);  // held over the pause
    EXPECT_EQ(txmtest::FakeEBoxGpio::SemValue(3), 1);

    gpio_.Clear();
    EXPECT_EQ(h4->ops.PowerControl(h4, 1), 1);
    // The state is read from register 18, then bit 4 of register 20 is set (0x10) and cleared,
    // each write taking three steps.
    EXPECT_EQ(gpio_.Writes(GpioPath(4)),
              (Writes{0xB00, 0x900, 0xB00, 0x1310, 0x1210, 0x1310, 0x1300, 0x1200, 0x1300}));
    ASSERT_EQ(gpio_.Pauses().size(), 1u);
    EXPECT_EQ(gpio_.Pauses()[0].microseconds, 5000u);
    EXPECT_EQ(gpio_.Pauses()[0].semValues.at(4), 0);
}

TEST_F(EBoxGpio, AnswersWhileTheDriverRecovers)
{
    PlaceHost(5, ChipKeys("0x3726", "QF2322"));
    // The handle is made while error_handle is still "no"; the loop below then rewrites the files
    // under the existing handles, so the key has to be looked up at each call.
    EBOX_HANDLE *h5 = Chip(5);
    for (int host : {3, 4, 5}) {
        auto keys = ChipKeys(host == 4 ? "9705" : "0x3726", host == 3 ? "QE624" : host == 4 ? "QF2325" : "QF2322");
        keys["error_handle"] = "yes";
        PlaceHost(host, keys);
    }
    int bits = 0;
    struct Case {
        const char *what;
        std::function<int()> call;
        int result;
    };
    const Case cases[] = {
        {"3xxx fan", [&] { return h3->ops.FanControl(h3, 1); }, 1},
        {"3xxx raid ready", [&] { return h3->ops.LedRaidReadyControl(h3, 1); }, 1},
        {"3xxx disk led", [&] { return h3->ops.LedDiskStatusControl(h3, 4, 0); }, 1},
        {"3xxx all disk leds", [&] { return h3->ops.LedDiskStatusAllControl(h3, 4); }, 1},
        {"3xxx power", [&] { return h3->ops.PowerControl(h3, 0); }, 1},
        {"3xxx power button", [&] { return h3->ops.PowerBtnDisableSet(h3, 1); }, 1},
        {"3xxx is on", [&] { return h3->ops.IsPowerOn(h3, nullptr); }, 1},
        {"3xxx switch mode", [&] { return h3->ops.SwitchModeGet(h3); }, -2},
        {"3xxx button disabled", [&] { return h3->ops.IsPowerBtnDisabled(h3); }, 0},
        {"3xxx fan speed", [&] { return h3->ops.FanSpeedGet(h3); }, 6},
        {"3xxx fan errors", [&] { return h3->ops.WhichFanErr(h3, nullptr); }, 0},
        {"3xxx disks", [&] { return h3->ops.MaxDiskGet(h3); }, -1},
        {"3xxx fans", [&] { return h3->ops.MaxFanGet(h3); }, -1},
        {"3xxx buzzer", [&] { return h5->ops.PsuBuzzerMute(h5); }, 1},
        {"3xxx power supplies", [&] { return h5->ops.RedundantPowerStatGet(h5, &bits); }, 2},
        {"9705 fan", [&] { return h4->ops.FanControl(h4, 1); }, 1},
        {"9705 disk led", [&] { return h4->ops.LedDiskStatusControl(h4, 4, 0); }, 1},
        {"9705 power", [&] { return h4->ops.PowerControl(h4, 0); }, 1},
        {"9705 buzzer", [&] { return h4->ops.PsuBuzzerMute(h4); }, 1},
        {"9705 deep sleep led", [&] { return h4->ops.DeepSleepLedCtl(h4, 1); }, 0},
        {"9705 disk light", [&] { return h4->ops.LedDiskLight(h4, 1); }, 0},
        {"9705 is on", [&] { return h4->ops.IsPowerOn(h4, nullptr); }, 1},
        {"9705 switch mode", [&] { return h4->ops.SwitchModeGet(h4); }, -2},
        {"9705 fan speed", [&] { return h4->ops.FanSpeedGet(h4); }, 6},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.call(), c.result);
    }
    // bits started at 0, so 3 shows that the power-supply query fills its output even though it
    // reads no register.
    EXPECT_EQ(bits, 3);
    EXPECT_TRUE(gpio_.Accesses().empty());
    EXPECT_TRUE(gpio_.Pauses().empty());
}

// Arguments an operation refuses are refused before the lock is taken or a
// register is read.
TEST_F(EBoxGpio, RefusedArgumentsMakeNoRequest)
{
    // The chips' real counts give the first index out of range: with 5 disks the last valid one is
    // 4. The log is cleared afterwards, so reading the counts cannot hide or cause a failure
    // below.
    const int disks3 = h3->ops.MaxDiskGet(h3);
    const int disks4 = h4->ops.MaxDiskGet(h4);
    ASSERT_GT(disks3, 0);
    ASSERT_GT(disks4, 0);
    gpio_.Clear();
    struct Case {
        const char *what;
        std::function<int()> call;
    };
    const Case cases[] = {
        {"3xxx disk led at the disk count", [&] { return h3->ops.LedDiskStatusControl(h3, 4, disks3); }},
        {"3xxx disk led below 0", [&] { return h3->ops.LedDiskStatusControl(h3, 4, -1); }},
        {"3xxx disk led state", [&] { return h3->ops.LedDiskStatusControl(h3, 5, 0); }},
        {"3xxx all disk leds state", [&] { return h3->ops.LedDiskStatusAllControl(h3, 2); }},
        {"3xxx fan level", [&] { return h3->ops.FanControl(h3, 10); }},
        {"3xxx raid ready state", [&] { return h3->ops.LedRaidReadyControl(h3, 3); }},
        {"9705 disk led at the disk count", [&] { return h4->ops.LedDiskStatusControl(h4, 4, disks4); }},
        {"9705 disk led far above", [&] { return h4->ops.LedDiskStatusControl(h4, 3, 31); }},
        {"9705 disk led state", [&] { return h4->ops.LedDiskStatusControl(h4, 5, 0); }},
        {"9705 all disk leds state", [&] { return h4->ops.LedDiskStatusAllControl(h4, 2); }},
        {"9705 fan level", [&] { return h4->ops.FanControl(h4, 0); }},
        {"9705 raid ready state", [&] { return h4->ops.LedRaidReadyControl(h4, 3); }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.call(), 0);
        EXPECT_TRUE(gpio_.Accesses().empty());
        EXPECT_TRUE(gpio_.Pauses().empty());
    }
}

TEST_F(EBoxGpio, WritesHappenWhileTheHostsSemaphoreIsTaken)
{
    gpio_.SetRegister(GpioPath(3), 3, 0);
    EXPECT_EQ(h3->ops.LedDiskStatusControl(h3, 4, 2), 1);
    // Disk 2 is bit 2 of the output word, 1 << 2 = 0x4.
    EXPECT_EQ(gpio_.Writes(GpioPath(3)).back(), 0x4u);
    for (const auto &a : gpio_.Accesses()) EXPECT_EQ(a.semValue, 0) << a.value;
    EXPECT_EQ(txmtest::FakeEBoxGpio::SemValue(3), 1);

    // Another process holds the semaphore: the write waits until that
    // process is gone (its hold is undone).
    int ready[2];
    // The child reports through the pipe once it holds the semaphore; without this the parent
    // could write first and the wait would not be tested.
    ASSERT_EQ(pipe(ready), 0);
    pid_t holder = fork();
    ASSERT_GE(holder, 0);
    if (holder == 0) {
        // SEM_UNDO makes the kernel give the count back when the child dies, even by SIGKILL.
        struct sembuf take = {0, -1, SEM_UNDO};
        // Flags of 0 open an existing set and create none. The key is a fixed base plus the host
        // number, here 3.
        if (semop(semget(0x10953726 + 3, 1, 0), &take, 1) != 0) _exit(1);
        if (write(ready[1], "x", 1) != 1) _exit(1);
        pause();
        _exit(0);
    }
    char c;
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    gpio_.Clear();
    auto start = std::chrono::steady_clock::now();
    // The LED call below blocks this thread, so another one has to end the holder.
    std::thread killer([holder] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        kill(holder, SIGKILL);
    });
    EXPECT_EQ(h3->ops.LedDiskStatusAllControl(h3, 3), 1);
    auto waited = std::chrono::steady_clock::now() - start;
    killer.join();
    waitpid(holder, nullptr, 0);
    // The bound is a little under the 300 milliseconds of sleep to leave room for timing.
    EXPECT_GE(waited, std::chrono::milliseconds(250));
    EXPECT_EQ(gpio_.Writes(GpioPath(3)).back(), 0x0u);
    for (const auto &a : gpio_.Accesses()) EXPECT_EQ(a.semValue, 0) << a.value;
}

// A set another user made first at the host's key, at 0 or taken by that
// user's process, keeps no write waiting; root drives the chip under a set
// of its own.
TEST_F(EBoxGpio, ForeignSetAtTheHostsKeyIsReplaced)
{
    const key_t key = 0x10953726 + 3;
    struct Row {
        const char *what;
        int value;
        bool hold;
    };
    for (const Row &r : {Row{"at zero", 0, false}, Row{"held at one", 1, true}}) {
        SCOPED_TRACE(r.what);
        // Clears the key for the foreign set: the first round removes the set in use so far, the
        // second the one that replaced the first foreign set.
        ASSERT_EQ(semctl(semget(key, 1, 0), 0, IPC_RMID), 0);
        // Forgets the cached id, so that the next operation looks the set up by its key.
        h3->semId = -1;
        ForeignSemaphore foreign(key, r.value, r.hold);
        gpio_.Clear();
        auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(h3->ops.LedDiskStatusAllControl(h3, 4), 1);
        // Waiting on the foreign set would not end by itself, as nobody raises it.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
        // Without an access the loop below would pass without checking anything.
        ASSERT_FALSE(gpio_.Accesses().empty());
        for (const auto &a : gpio_.Accesses()) EXPECT_EQ(a.semValue, 0) << a.value;
        const SemAt now(key);
        EXPECT_EQ(now.uid, 0);
        // The creator is checked as well as the owner, because a set's creator keeps control of it
        // even after the owner has been changed.
        EXPECT_EQ(now.cuid, 0);
        EXPECT_EQ(now.mode, 0600u);
        EXPECT_EQ(now.value, 1);
    }
}

TEST(EBoxSemaphore, CreatedOnceWithValueOneAndOpenedUnchanged)
{
    EBOX_HANDLE h = {};
    h.hostNo = 7;
    int id = -1;
    ASSERT_EQ(TERVEBox3xxxSemGet(&h, &id), 1);
    EXPECT_EQ(semctl(id, 0, GETVAL), 1);
    struct semid_ds ds = {};
    ASSERT_EQ(semctl(id, 0, IPC_STAT, &ds), 0);
    EXPECT_EQ(ds.sem_perm.mode & 0777, 0600u);
    EXPECT_EQ(ds.sem_nsems, 1u);

    // Stands for a set that is taken. Opening it again must leave the 0 alone, since setting it
    // back to 1 would release a lock another process holds.
    ASSERT_EQ(semctl(id, 0, SETVAL, 0), 0);
    int again = -1;
    ASSERT_EQ(TERVEBox3xxxSemGet(&h, &again), 1);
    EXPECT_EQ(again, id);
    EXPECT_EQ(semctl(id, 0, GETVAL), 0);
}

}  // namespace
