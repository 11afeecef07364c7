// Which operations the expansion-unit handles get, by chip family and model.
#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <string>

#include "ebox_fixture.h"

namespace {

// Checks which operations a chip handle offers, and what its model queries answer, for
// combinations of device id, model and EMID. Each case places an information file, builds a handle
// from it and compares the filled slots with an expected pattern of 30 characters. Filled copies
// the operations struct into an array of pointers, so the struct must be exactly 30 pointers long;
// a new operation needs this number and the patterns changed together.
static_assert(sizeof(EBOX_OPS) == 30 * sizeof(void *));

// '1' for every filled slot, in slot order.
std::string Filled(const EBOX_OPS &ops)
{
    void *slots[30];
    memcpy(slots, &ops, sizeof(slots));
    std::string text;
    for (void *slot : slots) text += slot != nullptr ? '1' : '0';
    return text;
}

// The slots given, each a number or a range {first, last}.
std::string Slots(std::initializer_list<std::initializer_list<int>> ranges)
{
    std::string text(30, '0');
    for (const auto &r : ranges) {
        // A single number is both first and last, so {7} fills slot 7 alone, while {2, 4} fills 2,
        // 3 and 4.
        int first = *r.begin(), last = *(r.end() - 1);
        for (int i = first; i <= last; ++i) text[i] = '1';
    }
    return text;
}

using EBoxSlots = EBoxTest;

TEST_F(EBoxSlots, FilledByFamilyChipAndModel)
{
    const std::string furtherCommon = Slots({{0}, {2, 4}, {7}, {10, 11}, {13, 14}, {16, 19}, {21, 22}});
    struct Case {
        const char *deviceId, *unique, *emid;
        std::string slots;
    };
    // The EMID separates main chips, 0, from further ones. An unknown model such as QX9 still gets
    // a basic set as a main chip but nothing as a further one. A further 9705 chip has the common
    // set plus slot 29: substr keeps slots 0 to 28 and "1" fills the last.
    const Case cases[] = {
        {"0x3726", "QE624", "0", Slots({{0}, {2, 14}, {16, 22}, {24, 25}, {27}})},
        {"0x3826", "QF2322", "0", Slots({{0}, {2, 23}})},
        {"0x3726", "QF2322", "1", furtherCommon},
        {"0x3726", "QE624", "1", Slots({})},
        {"0x3726", "QX9", "0", Slots({{0}, {2, 14}, {16, 22}})},
        {"9705", "QF2325", "0", Slots({{0}, {2, 25}, {27, 29}})},
        {"9705", "QF2325", "2", furtherCommon.substr(0, 29) + "1"},
        {"9705", "QX9", "0", Slots({{0}, {2, 14}, {16, 22}, {24, 25}, {27, 29}})},
        {"9705", "QX9", "1", Slots({})},
    };
    int host = 10;
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.deviceId) + " " + c.unique + " EMID " + c.emid);
        PlaceHost(host, ChipKeys(c.deviceId, c.unique, c.emid));
        EXPECT_EQ(Filled(Chip(host)->ops), c.slots);
        ++host;
    }
    PlaceHost(host, ChipKeys("0x1234", "QE624"));
    EBOX_HANDLE h;
    EXPECT_EQ(TERVEBoxHandleGet(HostDir(host).c_str(), &h, host), 0);

    EBOX_HANDLE unit;
    ASSERT_EQ(TERVEBoxUnitHandleGet(HostDir(10).c_str(), &unit, 10), 1);
    // The unit's handle fills every slot but 1, including those its QE624 main chip leaves empty.
    EXPECT_EQ(Filled(unit.ops), Slots({{0}, {2, 29}}));
    EXPECT_EQ(unit.semId, Chip(10)->semId);  // the main chip's host
    // The unit handle itself is on the stack, so the chain is freed from its second element on.
    TERVEBoxHandleChainFree(unit.next);
}

TEST_F(EBoxSlots, ModelTextDisksAndFans)
{
    struct Case {
        const char *deviceId, *unique, *text;
        int disks, fans;
    };
    // A model is known per family: QF524 has 4 disks and 3 fans on a 9705, but on a 3xxx chip it
    // is "Unknown" with counts of -1.
    const Case cases[] = {
        {"0x3726", "QE624", "Tervalon-QE624", 5, 2},  {"0x3726", "QE6", "Tervalon-QE6", 5, 1},
        {"0x3726", "QF2322", "Tervalon-QF2322", 3, 4}, {"0x3726", "QE324", "Tervalon-QE324", 2, 1},
        {"9705", "QF2325", "Tervalon-QF2325", 3, 4},   {"9705", "QF524", "Tervalon-QF524", 4, 3},
        {"0x3726", "QF524", "Unknown", -1, -1},        {"0x3726", "QX9", "Unknown", -1, -1},
    };
    int host = 10;
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.deviceId) + " " + c.unique);
        PlaceHost(host, ChipKeys(c.deviceId, c.unique));
        EBOX_HANDLE *h = Chip(host);
        EXPECT_STREQ(h->ops.UniqueGet(h), c.text);
        EXPECT_EQ(h->ops.MaxDiskGet(h), c.disks);
        EXPECT_EQ(h->ops.MaxFanGet(h), c.fans);
        ++host;
    }
}

TEST_F(EBoxSlots, FanErrorsOfMultiFanUnits)
{
    // Fans 0 and 2 of register 6 come out exchanged on a QF2322 only.
    for (const char *unique : {"QF2322", "QE2322"}) {
        SCOPED_TRACE(unique);
        PlaceHost(3, ChipKeys("0x3726", unique));
        gpio_.SetRegister(GpioPath(3), 6, 1u << 2);
        EBOX_HANDLE *h = Chip(3);
        gpio_.Clear();
        int mask = h->ops.WhichFanErr(h, nullptr);
        // Bit 2 of register 6 belongs to fan 0, so a QE2322 reports 0x1; the exchange on a QF2322
        // turns that into fan 2, 0x4.
        EXPECT_EQ(mask, std::string(unique) == "QF2322" ? 0x4 : 0x1);
        EXPECT_EQ(gpio_.Pauses().size(), 3u);  // three samples
    }
}

}  // namespace
