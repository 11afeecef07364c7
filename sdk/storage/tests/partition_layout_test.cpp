// The partition layout rows, recognising a disk's layout, and the layout the system uses.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "partition_disks.h"
#include "terv_partition.h"
#include "tlibc_err.h"
#include "tlibc_raii.h"
#include "tlibc_szlist.h"
#include "txm_md_model.h"

namespace {

using partition_test::Model;
using partition_test::RaidV2;
using partition_test::RaidV6;
using partition_test::RaidV7;
using txmtest::ModelPartition;
using txmtest::SetPartitionTable;

// A row of -1 means the combination has no layout. The RAID flag alone moves version 1 from row 0
// to row 6, and versions 0 and 7 with the flag share row 9.
TEST(PartitionLayout, RowsByVersionRaidFlagAndBuiltInStorage)
{
    struct Case {
        bool builtin;
        int version, raid, row;
    };
    const Case cases[] = {
        {false, 0, 1, 9}, {false, 7, 1, 9}, {false, 3, 1, -1}, {false, 5, 1, -1}, {false, 0, 0, 5},
        {false, 1, 0, 0}, {false, 1, 1, 6},  {false, 5, 0, 3},  {false, 4, 0, -1}, {true, 0, 0, 10},
        {true, 2, 0, -1}, {true, 7, 1, -1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.version) + "/" + std::to_string(c.raid) + (c.builtin ? " built-in" : ""));
        // The lookup takes only the version and the flag, so the built-in setting has to reach it
        // through the model, set before each call. Version 7 with RAID gives 9 on one model and -1
        // on the other.
        Model(false, c.builtin);
        EXPECT_EQ(TERVPartitionLayoutIndexGet(c.version, c.raid), c.row);
    }
}

TEST(PartitionLayout, DataAreaStartsFollowTheRows)
{
    // The data area of a row begins where its data gap ends.
    for (int row : {0, 2, 3}) {
        const PARTITION_LAYOUT &l = gPartitionLayouts[row];
        EXPECT_EQ(l.partitions[1].ullStart + l.ullSwapSize + l.ullDataGap, 1333332u) << row;
    }
    const PARTITION_LAYOUT &raid1 = gPartitionLayouts[6];
    // Row 6 is what version 1 with RAID resolves to, so its sum has to agree with the start
    // reported for version 1.
    EXPECT_EQ(raid1.partitions[1].ullStart + raid1.ullSwapSize + raid1.ullDataGap, TERVPartitionDataAreaStart(1));
    // Row 5 belongs to version 0 without RAID and row 9 to versions 0 and 7 with it; both must end
    // up at version 7's start.
    for (int row : {5, 9}) {
        const PARTITION_LAYOUT &l = gPartitionLayouts[row];
        EXPECT_EQ(l.partitions[1].ullStart + l.ullSwapSize + l.ullDataGap, TERVPartitionDataAreaStart(7)) << row;
    }
    EXPECT_EQ(TERVPartitionDataAreaStart(2), 6281415u);
    EXPECT_EQ(TERVPartitionDataAreaStart(6), 9430155u);
    EXPECT_EQ(TERVPartitionDataAreaStart(3), 9437184u);
}

TEST(PartitionLayout, RecognisesTheLayoutOfARaidDisk)
{
    Model(true);
    struct Case {
        const char *name;
        std::vector<ModelPartition> table;
        int raidFlag, result, version;
    };
    auto shorter = RaidV7();
    shorter[1].size -= 1;
    auto otherType = RaidV7();
    otherType[0].type = 0x83;
    const Case cases[] = {
        {"version 7", RaidV7(), 1, 1, 7},
        {"version 2", RaidV2(), 1, 1, 2},
        {"version 6", RaidV6(), 1, 1, 6},
        {"partition 2 one sector shorter", shorter, 1, 0, -1},
        {"partition 1 of another type", otherType, 1, 0, -1},
        {"asked as a disk without RAID", RaidV7(), 0, 0, -1},
        {"no partition 2", {RaidV7()[0]}, 1, 0, -1},
        {"no table", {}, 1, 0, -1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        SetPartitionTable("/dev/sdq", c.table, false);
        // Set to -1 afresh for each case, so that a refused layout is also seen to leave the
        // caller's version untouched.
        int version = -1;
        EXPECT_EQ(TERVPartitionCheckLayout("/dev/sdq", c.raidFlag, &version), c.result);
        EXPECT_EQ(version, c.version);
    }
    SetPartitionTable("/dev/sdq", RaidV7(), false);
    // The bare device name works as well as the full path, and the version pointer may be null.
    EXPECT_EQ(TERVPartitionCheckLayout("sdq", 1, nullptr), 1);
    EXPECT_EQ(TERVPartitionCheckLayout(nullptr, 1, nullptr), 0);
    SetPartitionTable("/dev/sdq", {RaidV7()[0]}, false);
    txmtest::SyslogClear();
    EXPECT_EQ(TERVPartitionCheckLayout("/dev/sdq", 1, nullptr), 0);
    EXPECT_TRUE(txmtest::SyslogContains("/dev/sdq: dont contain partition [2]"));
}

TEST(PartitionLayout, BuiltInStorageModelsKnowOnlyTheirOwnRow)
{
    Model(false, true);
    SetPartitionTable("/dev/sdq", {{1, 256, 2097152, 0x83}, {2, 2097408, 3145728, 0x82}}, false);
    int version = 0;
    EXPECT_EQ(TERVPartitionCheckLayout("/dev/sdq", 0, &version), 1);
    EXPECT_EQ(version, 7);
    // Partition 2 follows partition 1 without a gap, 256 + 4980480 = 4980736, just as in the table
    // above, but these sizes are not the ones this model knows, so being well formed is not
    // enough.
    SetPartitionTable("/dev/sdq", {{1, 256, 4980480, 0x83}, {2, 4980736, 4194304, 0x82}}, false);
    EXPECT_EQ(TERVPartitionCheckLayout("/dev/sdq", 0, &version), 0);
}

TEST(PartitionLayout, DisksOfAListShareOneLayout)
{
    Model(true);
    SetPartitionTable("/dev/sdq", RaidV2(), false);
    SetPartitionTable("/dev/sdr", RaidV6(), false);
    SetPartitionTable("/dev/sds", RaidV2(), false);
    auto shorter = RaidV2();
    shorter[1].size -= 1;
    SetPartitionTable("/dev/sdt", shorter, false);

    auto run = [](const std::vector<const char *> &disks, int *version) {
        // The owner frees the list when the lambda returns. The log is cleared after the pushes so
        // that later checks see only the lines of this one call.
        tlibc::SzList list(TLIBCSzListAlloc(256));
        for (const char *disk : disks) TLIBCSzListPush(&list.p, disk);
        txmtest::SyslogClear();
        return TERVPartitionLayoutGetByDisk(list.p, version);
    };
    int version = -1;
    EXPECT_EQ(run({"/dev/sdq", "/dev/sds"}, &version), 0);
    EXPECT_EQ(version, 2);

    version = -1;
    EXPECT_EQ(run({"/dev/sdq", "/dev/sdr"}, &version), -1);
    EXPECT_TRUE(txmtest::SyslogContains(
        "Partition layout is not the same of disk '/dev/sdr' (layout version: 6), last version layout is '2'"));
    // The first disk is recognised as version 2 before the second one fails, yet nothing may be
    // stored: version is still -1 after both failed runs.
    EXPECT_EQ(run({"/dev/sdq", "/dev/sdt", "/dev/sdr"}, &version), -1);
    EXPECT_TRUE(txmtest::SyslogContains("Partition layout is not recognized on disk '/dev/sdt'"));
    EXPECT_EQ(version, -1);

    EXPECT_EQ(run({}, &version), -1);
    EXPECT_TRUE(txmtest::SyslogContains("BAD PARAMETERS"));
    EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_BAD_PARAMETER);
    EXPECT_EQ(run({"/dev/sdq"}, nullptr), -1);
}

// The layout in use: the system array's members first, then the internal
// disks (sda and sdb; sdu is on a USB port).
class LayoutInUse : public ::testing::Test {
protected:
    void SetUp() override
    {
        Model(true);
        // Each bit of a port mask stands for one disk letter from sda on: 0x3 sets bits 0 and 1,
        // sda and sdb, and 0x100000 sets bit 20, sdu.
        txmtest::WriteFile("/etc.defaults/tervinfo.conf", "supportraid=\"yes\"\nsupportsas=\"no\"\n"
                                                          "internalportcfg=\"0x3\"\nusbportcfg=\"0x100000\"\n");
    }
    txmtest::MdModel md_;
};

TEST_F(LayoutInUse, TheSystemArraysMembersComeFirst)
{
    txmtest::MdArray system;
    system.number = 0;
    system.kernelLevel = 1;
    system.raidDisks = 2;
    md_.AddArray(system, {{"sdq1", "in_sync", "0"}, {"sdr1", "in_sync", "1"}});
    // sda holds version 2 at the same time, so the answer 6 shows both that members are asked
    // before internal disks and that a member without a known layout is passed over.
    SetPartitionTable("/dev/sdr", RaidV6(), false);  // sdq carries no known layout
    txmtest::MakeDirs("/sys/block/sda");
    SetPartitionTable("/dev/sda", RaidV2(), false);
    int version = 0;
    ASSERT_EQ(TERVPartitionLayoutVersionGet(&version), 0);
    EXPECT_EQ(version, 6);
    EXPECT_EQ(TERVPartitionLayoutVersionGet(nullptr), -1);
}

TEST_F(LayoutInUse, AnInternalDiskCountsOnlyWhenAnArrayUsesIt)
{
    txmtest::MakeDirs("/sys/block/sda");
    txmtest::MakeDirs("/sys/block/sdb");
    SetPartitionTable("/dev/sda", RaidV2(), false);
    SetPartitionTable("/dev/sdb", RaidV6(), false);
    // sdu has a known layout and an array superblock, but it sits on a USB port, so it must not
    // decide and the answer falls back to 7.
    txmtest::MakeDirs("/sys/block/sdu");
    SetPartitionTable("/dev/sdu", RaidV2(), false);
    md_.SetSuperblock("/dev/sdu3", {{"Version", "1.2"}, {"Name", "txm:3"}});
    int version = 0;
    ASSERT_EQ(TERVPartitionLayoutVersionGet(&version), 0);
    EXPECT_EQ(version, 7);  // no internal disk serves an array

    // Now partition 3 of sdb belongs to an array, so its version 6 counts, while sda, first by
    // name but in no array, is still passed over.
    md_.SetSuperblock("/dev/sdb3", {{"Version", "1.2"}, {"Name", "txm:2"}});
    ASSERT_EQ(TERVPartitionLayoutVersionGet(&version), 0);
    EXPECT_EQ(version, 6);
}

// Finding no layout is no failure: the call returns 0 and stores 7 over the 0 the caller put
// there.
TEST_F(LayoutInUse, NothingKnownGivesVersion7)
{
    int version = 0;
    ASSERT_EQ(TERVPartitionLayoutVersionGet(&version), 0);
    EXPECT_EQ(version, 7);
}

}  // namespace
