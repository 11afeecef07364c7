// Finding expansion units from their chips' information files.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ebox_fixture.h"

namespace {

// Places chip information files on fake SCSI hosts, enumerates them and checks the units that come
// out. A chip with EMID 0 starts a unit, and further chips join it in a chain behind the unit's
// own handle. Operations on that handle work across the chain, adding up the chips' disks or
// finding the chip that holds a given disk. Each test places its hosts before enumerating; the
// resulting list is kept in the fixture and freed after the test.
class EBoxDiscovery : public EBoxTest {
protected:
    void TearDown() override { TERVEBoxHostInfoFree(units); }

    static std::vector<std::string> Disks(const EBOX_HOST_INFO *unit)
    {
        std::vector<std::string> disks;
        for (int i = 0; i < unit->disks->nItem; ++i) disks.push_back(TLIBCSzListGet(unit->disks, i));
        return disks;
    }
    // The walk starts at handle.next because the first handle stands for the whole unit; the main
    // chip is the first entry behind it.
    static std::vector<int> Chain(const EBOX_HOST_INFO *unit)
    {
        std::vector<int> hosts;
        for (const EBOX_HANDLE *chip = unit->handle.next; chip != nullptr; chip = chip->next) {
            hosts.push_back(chip->hostNo);
        }
        return hosts;
    }

    EBOX_HOST_INFO *units = nullptr;
};

TEST_F(EBoxDiscovery, TwoChipUnit)
{
    PlaceHost(3, ChipKeys("0x3726", "QF2322", "0", "/dev/sdva,/dev/sdvb,/dev/sdvc"));
    PlaceHost(4, ChipKeys("0x3726", "QF2322", "1", "/dev/sdvd,/dev/sdve,/dev/sdvf"));
    txmtest::WriteFile(HostDir(0) + "proc_name", "ahci\n");  // a host without a unit
    // The unit's disks start with sdv, the second entry here, so its sequence number is 2 and its
    // name ends in "-2".
    txmtest::WriteFile("/tmp/eunitseq", "eunitseq=sdq,sdv\n");

    ASSERT_EQ(TERVEBoxHostInfoEnum(&units), 1);
    ASSERT_NE(units, nullptr);
    EXPECT_EQ(units->next, nullptr);
    EXPECT_EQ(units->unitSeq, 2);
    EXPECT_EQ(units->hostNo, 3);
    EXPECT_STREQ(units->deviceId, "0x3726");
    EXPECT_EQ(Disks(units), (std::vector<std::string>{"/dev/sdva", "/dev/sdvb", "/dev/sdvc", "/dev/sdvd", "/dev/sdve",
                                                       "/dev/sdvf"}));
    EXPECT_EQ(Chain(units), (std::vector<int>{3, 4}));
    EBOX_HANDLE *unit = &units->handle;
    EXPECT_EQ(unit->ops.MaxDiskGet(unit), 6);
    EXPECT_STREQ(unit->ops.UniqueGet(unit), "Tervalon-QF2322");
    EXPECT_EQ(TERVEBoxHostInfoIsPowerOn(units), 1);

    // Disk 4 of the unit is disk 1 of host 4's chip, which reads register 6.
    gpio_.Clear();
    // Host 3 holds disks 0 to 2, so disk 4 becomes 4 - 3 = 1 on host 4. The first three writes
    // select registers 6, 4 and 5 for reading; the last, 0x2, has bit 1 set for that disk.
    EXPECT_EQ(unit->ops.LedDiskStatusControl(unit, 4, 4), 1);
    EXPECT_TRUE(gpio_.Writes(GpioPath(3)).empty());
    EXPECT_EQ(gpio_.Writes(GpioPath(4)), (std::vector<unsigned>{0x300, 0x200, 0x280, 0x2}));

    char name[32] = "";
    EXPECT_EQ(TERVEBoxNameGetByDisk("/dev/sdve", name, sizeof(name)), 4);
    EXPECT_STREQ(name, "QF2322-2");
    // sdq is in the sequence file, but no unit has such a disk.
    EXPECT_EQ(TERVEBoxNameGetByDisk("/dev/sdq", name, sizeof(name)), -1);
}

TEST_F(EBoxDiscovery, FurtherChipsJoinByGroupingKeysInEmidOrder)
{
    auto keys = [&](const char *emid, const char *disk, const char *sataHost, const char *portNo) {
        auto k = ChipKeys("0x3726", "QF2322", emid, disk);
        k["sata_host"] = sataHost;
        k["port_no"] = portNo;
        return k;
    };
    // Host 1 has EMID 0 and is the main chip. Hosts 2 and 3 match its sata_host and port_no, and
    // sorting by EMID puts host 3 before host 2.
    PlaceHost(1, keys("0", "/dev/sdqa", "A", "7"));
    PlaceHost(2, keys("2", "/dev/sdqc", "A", "7"));
    PlaceHost(3, keys("1", "/dev/sdqb", "A", "7"));
    PlaceHost(5, keys("3", "/dev/sdqd", "B", "7"));  // by its port
    PlaceHost(6, keys("4", "/dev/sdqe", "C", "9"));  // fits no unit

    ASSERT_EQ(TERVEBoxHostInfoEnum(&units), 1);
    EXPECT_EQ(units->unitSeq, 1);  // no sequence file
    EXPECT_EQ(Chain(units), (std::vector<int>{1, 3, 2, 5}));
    EXPECT_EQ(Disks(units), (std::vector<std::string>{"/dev/sdqa", "/dev/sdqb", "/dev/sdqc", "/dev/sdqd"}));
}

TEST_F(EBoxDiscovery, ChipWithoutADiskCountEndsTheLedWalk)
{
    PlaceHost(3, ChipKeys("0x3726", "QF2322", "0", "/dev/sdva,/dev/sdvb,/dev/sdvc"));
    PlaceHost(4, ChipKeys("0x3726", "QF2322", "1", "/dev/sdvd,/dev/sdve,/dev/sdvf"));
    ASSERT_EQ(TERVEBoxHostInfoEnum(&units), 1);
    auto keys = ChipKeys("0x3726", "QF2322", "0", "/dev/sdva,/dev/sdvb,/dev/sdvc");
    // The unit was enumerated with good files; changing one now shows that the disk count is read
    // again at each call.
    keys["error_handle"] = "yes";  // host 3 now answers -1 disks
    PlaceHost(3, keys);
    EBOX_HANDLE *unit = &units->handle;
    gpio_.Clear();
    txmtest::SyslogClear();
    // Finding a disk means subtracting the counts of the chips before it, so an unknown count
    // stops the search before any register is touched, even for disk 1 of the first chip.
    EXPECT_EQ(unit->ops.LedDiskStatusControl(unit, 4, 1), 0);
    EXPECT_TRUE(gpio_.Accesses().empty());
    EXPECT_EQ(unit->ops.MaxDiskGet(unit), -1);
    EXPECT_TRUE(txmtest::SyslogContains("failed to get disk number of host 3"));
}

TEST_F(EBoxDiscovery, NoUnitsWithoutSupport)
{
    // Takes the place of the reply 1 set up by the fixture.
    bios_.On(0x80044B29, txmtest::FakeBiosDev::Reply(0, txmtest::Int32Bytes(0)));
    PlaceHost(3, ChipKeys("0x3726", "QF2322"));
    EXPECT_EQ(TERVEBoxHostInfoEnum(&units), 0);
    EXPECT_EQ(units, nullptr);
    char name[32];
    EXPECT_EQ(TERVEBoxNameGetByDisk("/dev/sdq", name, sizeof(name)), -1);
}

}  // namespace
