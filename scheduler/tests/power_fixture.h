// A machine for power schedule tests: the model's capability keys, the
// hardware-control device answering the EuP status (what status() holds),
// keeping the Super I/O registers and taking the schedule and command
// records, and the power schedule file's entries.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <ostream>
#include <map>
#include <string>
#include <vector>

#include "device_fakes.h"
#include "terv_autopower.h"
#include "txm_test.h"

// Comparison and printing of the records, where the test macros look.
inline bool operator==(const TERV_AUTOPOWER_HW_SCHED &a, const TERV_AUTOPOWER_HW_SCHED &b)
{
    return memcmp(&a, &b, sizeof a) == 0;
}

inline void PrintTo(const TERV_AUTOPOWER_HW_SCHED &s, std::ostream *os)
{
    *os << "{count " << s.count << ", enabled " << s.enabled;
    for (int i = 0; i < s.count && i < TERV_AUTOPOWER_MAX_ENTRIES; ++i) {
        *os << ", {" << int(s.sched[i].minute) << ", " << int(s.sched[i].hour) << ", 0x" << std::hex
            << int(s.sched[i].weekdays) << std::dec << "}";
    }
    *os << "}";
}

inline bool operator==(const TERV_AUTOPOWER_SCHED &a, const TERV_AUTOPOWER_SCHED &b)
{
    return a.enabled == b.enabled && a.weekdays == b.weekdays && a.hour == b.hour && a.minute == b.minute;
}

inline void PrintTo(const TERV_AUTOPOWER_SCHED &e, std::ostream *os)
{
    *os << "{" << int(e.enabled) << ", " << int(e.weekdays) << ", " << int(e.hour) << ", " << int(e.minute) << "}";
}

namespace powertest {

// Register 0xFA of logical device 4 before a test: one of the two EuP bits
// set, so that both setting and clearing show.
inline constexpr uint8_t kEupRegisterBefore = 0x94;

// The capability keys of "/etc.defaults/tervinfo.conf".
inline void WriteDefaults(const std::map<std::string, std::string> &keys)
{
    std::string text;
    for (const auto &[key, value] : keys) text += key + "=\"" + value + "\"\n";
    txmtest::WriteFile("/etc.defaults/tervinfo.conf", text);
}

class Hardware {
public:
    txmtest::FakeBiosDev bios;
    int eupStatus = 1;

    Hardware()
    {
        bios.On(TERV_BIOS_EUP_STATUS_GET, [this](std::string &) { return eupStatus; });
        bios.KeepRegisters(TERV_BIOS_SUPERIO_READ, TERV_BIOS_SUPERIO_WRITE);
        bios.SetRegister(4, 0xFA, kEupRegisterBefore);
        bios.On(TERV_BIOS_AUTOPOWER_SET, txmtest::FakeBiosDev::Reply(0));
        bios.On(TERV_BIOS_HW_COMMAND, txmtest::FakeBiosDev::Reply(0));
    }

    // The schedule records the driver got, in order.
    std::vector<TERV_AUTOPOWER_HW_SCHED> Schedules() const
    {
        std::vector<TERV_AUTOPOWER_HW_SCHED> all;
        for (const std::string &arg : bios.Args(TERV_BIOS_AUTOPOWER_SET)) {
            EXPECT_EQ(arg.size(), sizeof(TERV_AUTOPOWER_HW_SCHED));
            TERV_AUTOPOWER_HW_SCHED s{};
            memcpy(&s, arg.data(), std::min(arg.size(), sizeof s));
            all.push_back(s);
        }
        return all;
    }
    // The Super I/O values written, in order.
    std::vector<int> SuperIOWrites() const
    {
        std::vector<int> values;
        for (const std::string &arg : bios.Args(TERV_BIOS_SUPERIO_WRITE)) {
            EXPECT_EQ(arg.substr(0, 2), "\x04\xFA");
            values.push_back(static_cast<uint8_t>(arg.at(2)));
        }
        return values;
    }
};

// A schedule record of its used entries {minute, hour, weekdays}.
inline TERV_AUTOPOWER_HW_SCHED HwSched(int enabled, const std::vector<std::array<uint8_t, 3>> &records)
{
    TERV_AUTOPOWER_HW_SCHED s{};
    s.enabled = enabled;
    s.count = static_cast<int32_t>(records.size());
    for (size_t i = 0; i < records.size(); ++i) {
        s.sched[i].minute = records[i][0];
        s.sched[i].hour = records[i][1];
        s.sched[i].weekdays = records[i][2];
    }
    return s;
}

// The entries of one section as read back.
inline std::vector<TERV_AUTOPOWER_SCHED> ReadEntries(int off, int max = TERV_AUTOPOWER_MAX_ENTRIES)
{
    std::vector<TERV_AUTOPOWER_SCHED> entries(TERV_AUTOPOWER_MAX_ENTRIES + 1);
    int n = TERVAutoPowerConfGet(off, max, entries.data());
    EXPECT_GE(n, 0);
    entries.resize(n < 0 ? 0 : static_cast<size_t>(n));
    return entries;
}

}  // namespace powertest
