// A disk's container position, with and without expansion units.
#include <gtest/gtest.h>

#include "ebox_fixture.h"
#include "terv_disk_info.h"
#include "tlibc_err.h"

namespace {

// Checks how a disk name is turned into a container number and a position within that container,
// on a simulated system with three expansion units, one of them switched off. The helper places
// the hosts and writes the unit order, and the tests then ask for disks by name, partition or
// device path. Refused lookups are checked too, by their log message and by outputs left as they
// were.
class ContainerPosition : public EBoxTest {
protected:
    // Units in host order: sdi (off), sdh, sdg; numbered sdi, sdg, sdh.
    void ThreeUnits()
    {
        PlaceHost(3, ChipKeys("0x3726", "QF2322", "0", "/dev/sdia,/dev/sdib"));
        PlaceHost(5, ChipKeys("0x3726", "QF2322", "0", "/dev/sdha,/dev/sdhb,/dev/sdhc"));
        PlaceHost(7, ChipKeys("0x3726", "QF2322", "0", "/dev/sdga,/dev/sdgb"));
        gpio_.SetRegister(GpioPath(3), 4, 0x2);  // powered off
        // This order and not the host order decides the numbers: sdh sits on an earlier host than
        // sdg, yet is expected as 3 and sdg as 2.
        txmtest::WriteFile("/tmp/eunitseq", "eunitseq=sdi,sdg,sdh\n");
    }

    static DISK_PATH_INFO UnitDisk(int letterIdx, int idx) { return {idx, DISK_CNR_EUNIT, letterIdx, 0, 0}; }
};

TEST_F(ContainerPosition, UnitDisksByPoweredOnUnit)
{
    ThreeUnits();
    struct Case {
        const char *name;
        int cnrIdx, idx;  // cnrIdx -1: not found
    };
    const Case cases[] = {
        {"sdhc", 3, 3}, {"/dev/sdhb", 3, 2}, {"sdha2", 3, 1}, {"sdgb", 2, 2}, {"sdia", -1, 0}, {"sdja", -1, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Cleared for each case, or the message of an earlier miss would satisfy the check for a
        // later one.
        txmtest::SyslogClear();
        // The same parse goes in for every name, so the differing answers must come from the name:
        // "sdhb" is position 2 by its last letter.
        DISK_PATH_INFO info = UnitDisk(8, 0);
        int cnrIdx = -7;
        int idx = -7;
        if (c.cnrIdx < 0) {
            EXPECT_EQ(TERVDiskGetCnrIdxShift(&info, c.name, &cnrIdx, &idx), -1);
            EXPECT_TRUE(txmtest::SyslogContains("Cant't find the location of /dev/"));
            // Still the starting value: a failed lookup must not touch the output.
            EXPECT_EQ(cnrIdx, -7);
            continue;
        }
        EXPECT_EQ(TERVDiskGetCnrIdxShift(&info, c.name, &cnrIdx, &idx), 0);
        EXPECT_EQ(cnrIdx, c.cnrIdx);
        EXPECT_EQ(idx, c.idx);
    }

    // A disk outside the units keeps its parse.
    DISK_PATH_INFO internal{5, DISK_CNR_INTERNAL, 0, 2, 0};
    int cnrIdx = -7;
    int idx = -7;
    EXPECT_EQ(TERVDiskGetCnrIdxShift(&internal, "sde2", &cnrIdx, &idx), 0);
    EXPECT_EQ(cnrIdx, 0);
    EXPECT_EQ(idx, 5);

    EXPECT_EQ(TERVDiskGetCnrIdxShift(nullptr, "sdga", &cnrIdx, &idx), -1);
    EXPECT_EQ(TERVDiskGetCnrIdxShift(&internal, nullptr, &cnrIdx, &idx), -1);
    EXPECT_EQ(TERVDiskGetCnrIdxShift(&internal, "sdga", nullptr, &idx), -1);
    EXPECT_EQ(TERVDiskGetCnrIdxShift(&internal, "sdga", &cnrIdx, nullptr), -1);
    EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_BAD_PARAMETER);
}

TEST_F(ContainerPosition, WithoutUnitSupportOrUnits)
{
    // The units are placed all the same, so the failure below comes from this BIOS answer and not
    // from missing units.
    bios_.On(0x80044B29, txmtest::FakeBiosDev::Reply(0, txmtest::Int32Bytes(0)));
    ThreeUnits();
    DISK_PATH_INFO info = UnitDisk(7, 0);
    int cnrIdx = -7;
    int idx = -7;
    txmtest::SyslogClear();
    EXPECT_EQ(TERVDiskGetCnrIdxShift(&info, "sdga", &cnrIdx, &idx), -1);
    EXPECT_TRUE(txmtest::SyslogContains("Failed to enum ebox"));

    // Supported, but no host heads a unit: the hosts are not walked.
    bios_.On(0x80044B29, txmtest::FakeBiosDev::Reply(0, txmtest::Int32Bytes(1)));
    for (int host : {3, 5, 7}) {
        // The disk is listed on all three hosts, so it would be found if the hosts were walked;
        // the "1" in place of "0" is what keeps them from heading a unit.
        auto keys = ChipKeys("0x3726", "QF2322", "1", "/dev/sdga");
        PlaceHost(host, keys);
    }
    txmtest::SyslogClear();
    EXPECT_EQ(TERVDiskGetCnrIdxShift(&info, "sdga", &cnrIdx, &idx), -1);
    EXPECT_TRUE(txmtest::SyslogContains("Cant't find the location of /dev/sdga"));
    EXPECT_EQ(cnrIdx, -7);
}

}  // namespace
