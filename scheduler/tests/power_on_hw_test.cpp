// The power-on schedule on its way to the hardware: the record the driver
// gets, its move to UTC, the EuP mode and the micro-controller's commands.
// Whether the model has "/dev/ttyS1" and "/dev/ttyACM0" is asked once per
// process, so each test keeps to one model.
#include <stdlib.h>
#include <termios.h>

#include <chrono>
#include <ctime>
#include <string>
#include <vector>

#include "power_fixture.h"
#include "tlibc_err.h"
#include "txm_clock.h"
#include "txm_stand_in.h"

namespace {

using powertest::HwSched;

// TZ belongs to the whole process and nothing puts it back, so a test whose result depends on the
// zone sets it first. The 1 makes setenv overwrite an earlier value, and tzset makes the C library
// take up the new one.
void SetZone(const char *tz)
{
    setenv("TZ", tz, 1);
    tzset();
}

// Replaces the power-on section, number 0, of the schedule file. A failed ASSERT in this helper
// leaves the helper alone; the calling test is marked failed but runs on.
void SetOnEntries(const std::vector<TERV_AUTOPOWER_SCHED> &entries)
{
    ASSERT_GE(TERVAutoPowerConfSet(0, static_cast<int>(entries.size()), entries.data()), 0);
}

TEST(PowerOnHardware, EnabledEntriesReachTheDriverAndSwitchScheduledPowerOn)
{
    SetZone("UTC0");
    powertest::WriteDefaults({{"supportuart2", "yes"}});
    powertest::Hardware hw;
    txmtest::StandInSerialPort uart("/dev/ttyS1");

    // An entry is ordered {enabled, weekdays, hour, minute}, the reverse of HwSched's {minute,
    // hour, weekdays}. The second entry is disabled, so the expected record has a count of 1.
    // Weekday bit 0 is Sunday, which makes 0x3E Monday to Friday.
    SetOnEntries({{1, 0x3E, 7, 30}, {0, 0x7F, 8, 0}});
    ASSERT_EQ(TERVAutoPowerOnSet(), 0);
    EXPECT_EQ(hw.Schedules(), std::vector<TERV_AUTOPOWER_HW_SCHED>{HwSched(1, {{30, 7, 0x3E}})});
    // One byte more than expected is asked for, so that a surplus command byte would show in the
    // comparison.
    EXPECT_EQ(uart.Read(2, 300), "\x73");

    SetOnEntries({{0, 0x7F, 8, 0}});
    ASSERT_EQ(TERVAutoPowerOnSet(), 0);
    // With no enabled entry a record still goes out, empty and with enabled 0, so the driver drops
    // the earlier schedule. The command byte changes from 0x73 to 0x72 to match.
    EXPECT_EQ(hw.Schedules().back(), HwSched(0, {}));
    EXPECT_EQ(uart.Read(2, 300), "\x72");
    EXPECT_TRUE(hw.bios.Args(TERV_BIOS_HW_COMMAND).empty()) << "commands go over the serial port";

    // From here the driver refuses the schedule. The setter must pass on the -1 and stop before
    // the serial command.
    hw.bios.On(TERV_BIOS_AUTOPOWER_SET, txmtest::FakeBiosDev::Reply(-1));
    EXPECT_EQ(TERVAutoPowerOnSet(), -1);
    EXPECT_EQ(uart.Read(1, 300), "") << "no command after a refused schedule";
}

TEST(PowerOnHardware, ScheduleMovesFromLocalTimeToUtc)
{
    powertest::Hardware hw;
    struct Case {
        // POSIX zone strings count westward: "XXX-8" is eight hours ahead of UTC and "EST5" five
        // hours behind.
        const char *tz;
        // The date picks the offset where a zone has summer time: with the CET rule 07:30 becomes
        // 05:30 in July but 06:30 in January.
        const char *now;
        int enabled;
        std::array<uint8_t, 3> local;  // minute, hour, weekdays
        // The weekday mask rotates within seven bits when the shift crosses midnight. For "XXX-8",
        // 01:00 becomes 17:00 of the day before, so in 0x41 Sunday (bit 0) wraps to bit 6 and
        // Saturday (bit 6) moves to bit 5, giving 0x60.
        std::array<uint8_t, 3> utc;
    } cases[] = {
        {"XXX-8", "2026-03-02 12:00", 1, {30, 7, 0x02}, {30, 23, 0x01}},  // Monday to Sunday
        {"XXX-8", "2026-03-02 12:00", 1, {0, 20, 0x40}, {0, 12, 0x40}},
        {"XXX-8", "2026-03-02 12:00", 1, {0, 1, 0x41}, {0, 17, 0x60}},    // Sunday wraps to Saturday
        {"EST5", "2026-03-02 12:00", 1, {0, 22, 0x40}, {0, 3, 0x01}},     // Saturday wraps to Sunday
        {"IST-5:30", "2026-03-02 12:00", 1, {10, 0, 0x08}, {40, 18, 0x04}},
        {"XXX+3:45", "2026-03-02 12:00", 1, {30, 23, 0x01}, {15, 3, 0x02}},
        {"CET-1CEST,M3.5.0,M10.5.0/3", "2026-07-01 12:00", 1, {30, 7, 0x02}, {30, 5, 0x02}},
        {"CET-1CEST,M3.5.0,M10.5.0/3", "2026-01-15 12:00", 1, {30, 7, 0x02}, {30, 6, 0x02}},
        {"XXX-8", "2026-03-02 12:00", 0, {30, 7, 0x02}, {30, 7, 0x02}},  // a disabled one goes as it is
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.tz) + " " + c.now + " " + std::to_string(c.local[1]) + ":" +
                     std::to_string(c.local[0]));
        SetZone(c.tz);
        txmtest::FixedClock clock(c.now);
        auto local = HwSched(c.enabled, {c.local});
        ASSERT_EQ(TERVAutoPowerOnHWSet(&local), 0);
        // The device is shared by the cases and collects their records, so the last one belongs to
        // this case.
        EXPECT_EQ(hw.Schedules().back(), HwSched(c.enabled, {c.utc}));
    }
    EXPECT_EQ(TERVAutoPowerOnHWSet(nullptr), -1);
    EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_BAD_PARAMETER);
}

TEST(PowerOnHardware, EupModeIsOffWhenTheBoardMustWake)
{
    SetZone("UTC0");
    powertest::Hardware hw;
    // Starting from 0x94, setting both bits of 0x12 gives 0x96 and clearing both gives 0x84. The
    // other bits must survive, so the code under test has to read the register before it writes.
    const int kOn = powertest::kEupRegisterBefore | 0x12, kOff = powertest::kEupRegisterBefore & ~0x12;
    struct Case {
        const char *what;
        int status;
        std::string netifNum;  // "" no kernel file
        std::string maxLanPort;
        std::string supportWol;
        // Goes into the file beside eth0's option, which stays "d" in every case; a wake-up
        // setting can therefore come from eth1 alone.
        std::string eth1Wol;
        TERV_AUTOPOWER_SCHED entry;
        int result;
        // The exact values expected in the register, in order. An empty list means that it must
        // not be written at all, as for status 2 and for the failing case.
        std::vector<int> writes;
    } cases[] = {
        {"status 2 is left alone", 2, "2", "", "yes", "g", {1, 1, 1, 1}, 0, {}},
        {"eth1 wakes on LAN", 1, "2", "", "yes", "g", {0, 1, 1, 1}, 0, {kOff}},
        {"eth1 wakes, maxlanport counts it", 1, "", "2", "yes", "g", {0, 1, 1, 1}, 0, {kOff}},
        {"one port by default, eth1 not asked", 1, "", "", "yes", "g", {0, 1, 1, 1}, 0, {kOn}},
        {"the kernel's count before maxlanport", 1, "1", "2", "yes", "g", {0, 1, 1, 1}, 0, {kOn}},
        {"wake-on-LAN disabled with d", 1, "2", "", "yes", "d", {0, 1, 1, 1}, 0, {kOn}},
        {"no wake-on-LAN on the model", 1, "2", "", "no", "g", {0, 1, 1, 1}, 0, {kOn}},
        {"an enabled power-on entry", 1, "2", "", "yes", "d", {1, 1, 1, 1}, 0, {kOff}},
        {"status 0 asks no entries", 0, "2", "", "yes", "d", {1, 1, 1, 1}, 0, {kOn}},
        {"no LAN port", 1, "", "0", "yes", "g", {0, 1, 1, 1}, -1, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // The kernel's port count wins over maxlanport, so a file left by the previous case would
        // decide this one.
        txmtest::RemoveAll("/proc/sys/kernel/terv_internal_netif_num");
        if (!c.netifNum.empty()) txmtest::WriteFile("/proc/sys/kernel/terv_internal_netif_num", c.netifNum + "\n");
        std::map<std::string, std::string> defaults{{"support_wol", c.supportWol}};
        if (!c.maxLanPort.empty()) defaults["maxlanport"] = c.maxLanPort;
        powertest::WriteDefaults(defaults);
        txmtest::WriteFile("/etc/tervinfo.conf", "eth0_wol_options=\"d\"\neth1_wol_options=\"" + c.eth1Wol + "\"\n");
        SetOnEntries({c.entry});
        hw.eupStatus = c.status;
        // The device keeps what the previous case wrote. Going back to one bit set and one clear
        // makes both setting and clearing visible again.
        hw.bios.SetRegister(4, 0xFA, powertest::kEupRegisterBefore);
        // Writes pile up over the cases; this mark lets the comparison look at the new ones alone.
        size_t before = hw.SuperIOWrites().size();

        EXPECT_EQ(TERVEupStatusModify(), c.result);
        auto writes = hw.SuperIOWrites();
        EXPECT_EQ(std::vector<int>(writes.begin() + static_cast<long>(before), writes.end()), c.writes);
        if (c.result < 0) {
            EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_EXEC_FAILED);
        }
    }
}

TEST(PowerOnHardware, CommandsGoOverTheSerialPortsAsBytes)
{
    powertest::WriteDefaults({{"supportuart2", "yes"}, {"support_acm", "yes"}});
    powertest::Hardware hw;
    txmtest::StandInSerialPort uart("/dev/ttyS1");
    txmtest::StandInSerialPort acm("/dev/ttyACM0");
    struct Case {
        int command;
        // Bytes expected on each port. 0x1234 sends a zero byte, which needs the counted string
        // constructor because a plain "\0" literal would become an empty string. 0x5205 splits
        // into "LA1" here and 0x31 on the other port.
        std::string uart;
        std::string acm;
        // A lower bound for the time the call itself takes. Zero sets no demand.
        int pauseMs;
    } cases[] = {
        {0x5302, "\x32", "", 600},          {0x5301, "\x33", "", 1200},
        {0x0905, "\x3B", "", 0},            {0x1134, "\x3B", "", 0},
        {0x1034, "\x38", "", 0},            {0x1234, std::string(1, '\0'), "", 0},
        {0x5205, "LA1", "\x31", 0},         {0x5207, "LA3", "\x33", 0},
        {0x5200, "\x38", "\x38", 0},        {0x5700, "\x73", "", 0},
        {0x5801, "\x74", "", 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.command);
        auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(TERVHWCommandSend(c.command, 0, nullptr), 0);
        auto elapsed = std::chrono::steady_clock::now() - start;
        EXPECT_GE(elapsed, std::chrono::milliseconds(c.pauseMs));
        EXPECT_EQ(uart.Read(c.uart.size() + 1, 200), c.uart);
        EXPECT_EQ(acm.Read(c.acm.size() + 1, 200), c.acm);
    }
    EXPECT_EQ(TERVHWCommandSend(0x5700, -1, "x"), 0);
    EXPECT_EQ(uart.Read(1, 200), "") << "a negative length sends nothing";
    // Null data is fine with length 0, as in the loop above, but with a positive length it is an
    // error.
    EXPECT_EQ(TERVHWCommandSend(0x5700, 2, nullptr), -1);
    EXPECT_TRUE(hw.bios.Args(TERV_BIOS_HW_COMMAND).empty());

    termios tio = uart.Settings();
    EXPECT_EQ(cfgetispeed(&tio), B9600);
    EXPECT_EQ(cfgetospeed(&tio), B9600);
    // The mask picks out the framing bits: eight data bits, one stop bit, no parity, no hardware
    // flow control, receiver on and modem lines ignored.
    EXPECT_EQ(tio.c_cflag & (CSIZE | CSTOPB | PARENB | CRTSCTS | CREAD | CLOCAL), tcflag_t(CS8 | CREAD | CLOCAL));
    // No line buffering, echo or signal characters, so bytes pass as they are.
    EXPECT_EQ(tio.c_lflag, 0u);
}

TEST(PowerOnHardware, WithoutSerialPortCommandsGoThroughTheDevice)
{
    powertest::WriteDefaults({});
    powertest::Hardware hw;
    // Builds the device's fixed record of 136 bytes: command and length at four bytes each, then
    // 128 bytes of data filled up with zeros. Data longer than 128 bytes would make the padding
    // length wrap around.
    auto record = [](int command, int length, const std::string &data) {
        std::string r = txmtest::Int32Bytes(command) + txmtest::Int32Bytes(length) + data;
        return r + std::string(136 - r.size(), '\0');
    };

    EXPECT_EQ(TERVHWCommandSend(0x5700, 0, nullptr), 0);
    // Two bytes more than the data field holds. The expected record keeps 130 as its length but
    // carries 127 bytes, which leaves the last byte zero as a terminator.
    std::string data(130, 'a');
    hw.bios.On(TERV_BIOS_HW_COMMAND, txmtest::FakeBiosDev::Reply(7));
    EXPECT_EQ(TERVHWCommandSend(0x4002, 130, data.data()), 7) << "the request's own result";
    // The device would answer 7 here, so the 0 comes from the function itself. The list below has
    // no record for this call.
    EXPECT_EQ(TERVHWCommandSend(0x4002, -3, data.data()), 0);
    hw.bios.On(TERV_BIOS_HW_COMMAND, txmtest::FakeBiosDev::Reply(-1));
    EXPECT_EQ(TERVHWCommandSend(0x5205, 0, nullptr), -1);

    EXPECT_EQ(hw.bios.Args(TERV_BIOS_HW_COMMAND),
              (std::vector<std::string>{record(0x5700, 0, ""), record(0x4002, 130, std::string(127, 'a')),
                                        record(0x5205, 0, "")}));
    for (const auto &r : hw.bios.Requests()) EXPECT_TRUE(r.onDevice);
}

}  // namespace
