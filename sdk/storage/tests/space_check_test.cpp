// What a space allows per task and state, the disk limits, and preparing disks with the system arrays.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "md_arrays.h"
#include "partition_disks.h"
#include "terv_raid.h"
#include "terv_space.h"
#include "terv_space_check.h"
#include "terv_space_plan.h"
#include "terv_space_path.h"
#include "terv_space_raid_action.h"
#include "tlibc.h"
#include "tlibc_raii.h"
#include "txm_internal_volumes.h"

namespace {

using Args = std::vector<std::string>;
using txmtest::ModelPartition;
using txmtest::PartitionTable;

// The sizes count 512-byte sectors, so 1953525168 sectors are 1000204886016 bytes. Multiply by 512
// wherever a limit in bytes is needed.
constexpr uint64_t k1TB = 1953525168ULL;  // sectors
constexpr uint64_t k2TB = 3907029168ULL;

// Builds a string list that the caller must free. The push takes the list's address, so the
// pointer is returned after the last push.
TLIB_SZLIST *List(const std::vector<std::string> &items)
{
    TLIB_SZLIST *list = TLIBCSzListAlloc(512);
    for (const auto &i : items) TLIBCSzListPush(&list, i.c_str());
    return list;
}

// A space over arrays, each given as (member slots, active members).
struct TestSpace : tlibc::Slot<SPACE_INFO, TERVSpaceInfoListFree> {
    // Slot holds the space in p and frees it with TERVSpaceInfoListFree, so the arrays pushed here
    // go with it. Level and status stay as allocated, which is enough for the hybrid cases.
    TestSpace(int devType, int stateFlags, const std::vector<std::pair<int, int>> &arrays)
        : Slot(TERVSpaceInfoAlloc())
    {
        p->devType = devType;
        p->stateFlags = stateFlags;
        // Numbering starts at 2 because md0 and md1 are the system arrays in these tests.
        int md = 2;
        for (auto [slots, active] : arrays) {
            RAID_INFO *raid = TERVRaidInfoAlloc();
            snprintf(raid->szPath, sizeof(raid->szPath), "/dev/md%d", md++);
            raid->raidDisks = slots;
            raid->activeDisks = active;
            TERVRaidListPush(&p->pRaidList, raid);
        }
    }
};

// A hybrid space is judged by its state flags and its member counts. The task numbers seen here
// are 4 for repair and 5 for expansion.
TEST(SpaceCanDo, HybridSpaceByTaskAndState)
{
    struct Case {
        const char *name;
        int task;
        int stateFlags;
        std::vector<std::pair<int, int>> arrays;
        int answer;
        SPACE_DISK_LIMIT limit;  // {-7, -7} where none is written
    };
    // The first array lacks 3 - 2 = 1 member and the second 4 - 2 = 2. Repair takes the larger
    // number, so the limit is at most 2 and at least 1 disk, not the sum of 3.
    const std::vector<std::pair<int, int>> missingOneAndTwo = {{3, 2}, {4, 2}};
    const Case cases[] = {
        {"repair of a degraded space takes the most missing", 4, SPACE_STATE_DEGRADED, missingOneAndTwo, 1, {2, 1, 0}},
        {"repair without the degraded flag", 4, 0, missingOneAndTwo, 0, {-7, -7, 0}},
        {"expansion of a healthy space", 5, 0, {{3, 3}}, 1, {9999, 1, 0}},
        {"expansion of a degraded space", 5, SPACE_STATE_DEGRADED, missingOneAndTwo, 0, {-7, -7, 0}},
        {"a crashed space allows nothing", 3, SPACE_STATE_CRASHED, {{3, 3}}, 0, {-7, -7, 0}},
        {"task 3 writes no limit", 3, SPACE_STATE_DEGRADED, missingOneAndTwo, 1, {-7, -7, 0}},
        {"no arrays", 5, 0, {}, 0, {-7, -7, 0}},
        {"another task", 9, 0, {{3, 3}}, 0, {-7, -7, 0}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        TestSpace space(SPACE_DEV_HYBRID, c.stateFlags, c.arrays);
        // -7 matches no limit a case expects to be written, so finding it afterwards proves that
        // the call left the limit alone.
        SPACE_DISK_LIMIT limit{-7, -7, 0};
        EXPECT_EQ(TERVSpaceCanDo(c.task, space.p, &limit), c.answer);
        EXPECT_EQ(limit.maxDisks, c.limit.maxDisks);
        EXPECT_EQ(limit.minDisks, c.limit.minDisks);
        // The answer does not need a limit to write to.
        EXPECT_EQ(TERVSpaceCanDo(c.task, space.p, nullptr), c.answer);
    }
    // A basic space has a full set of members here and is still refused expansion.
    TestSpace basic(SPACE_DEV_BASIC, 0, {{1, 1}});
    EXPECT_EQ(TERVSpaceCanDo(5, basic.p, nullptr), 0);
    txmtest::SyslogClear();
    // A missing space gives -1, which keeps a bad call apart from the answer 0 for "not allowed".
    EXPECT_EQ(TERVSpaceCanDo(4, nullptr, nullptr), -1);
    EXPECT_TRUE(txmtest::SyslogContains("Bad parameters for task: 4"));
}

// Arrays of a level and status with `inSync` of `slots` members in sync.
struct ArraySpec {
    int level;
    int status;
    int slots;
    int inSync;
};

// Fuller than TestSpace: the arrays also get a level, a status and member nodes, which the other
// device types look at. Returns a bare pointer, so the caller must free it.
SPACE_INFO *SpaceOver(int devType, int stateFlags, const std::vector<ArraySpec> &arrays)
{
    SPACE_INFO *space = TERVSpaceInfoAlloc();
    space->devType = devType;
    space->stateFlags = stateFlags;
    int md = 2;
    for (const auto &a : arrays) {
        RAID_INFO *raid = TERVRaidInfoAlloc();
        snprintf(raid->szPath, sizeof(raid->szPath), "/dev/md%d", md++);
        raid->level = a.level;
        raid->status = a.status;
        raid->raidDisks = a.slots;
        raid->activeDisks = a.inSync;
        raid->ullComponentSize = 1ULL << 40;
        // Only members in sync get a node. An array of 4 slots with 3 in sync lists sda5, sdb5 and
        // sdc5 in slots 0 to 2, and slot 3 has no entry.
        for (int i = 0; i < a.inSync; ++i) {
            RAID_DISK_LIST *m = TERVRaidDiskListAlloc();
            // The names start at sda again for each array, so two arrays of one space share member
            // paths.
            snprintf(m->szPath, sizeof(m->szPath), "/dev/sd%c5", 'a' + i);
            m->state = RAID_DISK_IN_SYNC;
            m->slot = i;
            TERVRaidDiskListPush(&raid->pDiskList, m);
        }
        TERVRaidListPush(&space->pRaidList, raid);
    }
    return space;
}

TEST(SpaceCanDo, OtherDeviceTypesAskTheirArrays)
{
    const ArraySpec normal5{RAID_LEVEL_5, RAID_STATUS_NORMAL, 3, 3};
    const ArraySpec normal1{RAID_LEVEL_1, RAID_STATUS_NORMAL, 2, 2};
    // One member is missing here, 4 - 3, and two in the next array, 5 - 3; the repair limits below
    // follow from these numbers.
    const ArraySpec missingOne{RAID_LEVEL_5, RAID_STATUS_DEGRADED, 4, 3};
    const ArraySpec missingTwo{RAID_LEVEL_6, RAID_STATUS_DEGRADED, 5, 3};
    struct Case {
        const char *name;
        int devType, task, stateFlags;
        std::vector<ArraySpec> arrays;
        int answer;
        int maxDisks, minDisks;
    };
    // Device type 5 adds up what is missing, so its repair limit is 1 + 2 = 3 where a hybrid space
    // would give 2. Types 5 and 6 pass over the RAID 1 array, which does not allow expansion, and
    // take the limit of the RAID 5 array after it.
    const Case cases[] = {
        {"old unit array: adding only", 5, 6, 0, {normal5}, 1, 9999, 9999},
        {"old unit array: expansion", 5, 5, 0, {normal1, normal5}, 1, 9999, 1},
        {"old unit array: repair adds up what is missing", 5, 4, SPACE_STATE_DEGRADED, {missingOne, missingTwo}, 1, 3, 1},
        {"old unit array: expansion of a degraded space", 5, 5, SPACE_STATE_DEGRADED, {normal5}, 0, -7, -7},
        {"single array: the array's own limit", 2, 5, 0, {normal5}, 1, 9999, 1},
        {"single array: repair", 2, 4, SPACE_STATE_DEGRADED, {missingTwo}, 1, 2, 1},
        {"single array: repair of a healthy space", 2, 4, 0, {normal5}, 0, -7, -7},
        {"single array: no array allows it", 2, 5, 0, {normal1}, 0, -7, -7},
        {"pool over arrays: task 6 in any state", 6, 6, SPACE_STATE_DEGRADED, {normal1}, 1, 0, 0},
        {"pool over arrays: the first array that allows it", 6, 5, 0, {normal1, normal5}, 1, 9999, 1},
        {"pool over arrays: another task", 6, 9, 0, {normal5}, 0, -7, -7},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        SPACE_INFO *space = SpaceOver(c.devType, c.stateFlags, c.arrays);
        // The same marker as in the hybrid test: -7 in both fields means that no limit was
        // written.
        SPACE_DISK_LIMIT limit{-7, -7, 0};
        EXPECT_EQ(TERVSpaceCanDo(c.task, space, &limit), c.answer);
        EXPECT_EQ(limit.maxDisks, c.maxDisks);
        EXPECT_EQ(limit.minDisks, c.minDisks);
        // The checks above are EXPECT, not ASSERT, so this free is reached even when a case fails.
        TERVSpaceInfoListFree(space);
    }
}

// The sizes stand just around the bound: sdq is too small, sdr fits exactly, sds has one sector
// more, and sdt cannot be read.
TEST(SpaceDiskCheckLimit, CountsOnlyDisksOfTheMinimalSize)
{
    txmtest::AttachDiskSectors("/dev/sdq", k1TB);
    txmtest::AttachDiskSectors("/dev/sdr", k2TB);
    txmtest::AttachDiskSectors("/dev/sds", k2TB + 1);
    txmtest::PlaceAbsentDisk("/dev/sdt");
    TLIB_SZLIST *disks = List({"/dev/sdq", "/dev/sdr", "/dev/sds", "/dev/sdt"});
    struct Case {
        const char *name;
        // The fields are the largest count, the smallest count and the minimal size. The size is
        // in bytes, hence the factor of 512 in the cases.
        SPACE_DISK_LIMIT limit;
        int result;
        const char *message;
    };
    // With a 2 TB minimum sdr and sds count, giving 2; with no minimum sdq joins them, giving 3.
    // sdt is never counted, and being unreadable does not fail the check by itself. At four times
    // 2 TB no disk counts, yet disabled bounds still pass.
    const Case cases[] = {
        {"a 1 TB disk is missing from a 2 TB build", {9, 3, k2TB * 512}, -1,
         "Disks is not enough for building : diskCount=2, minimal: 3"},
        {"exactly the minimal size counts", {2, 2, k2TB * 512}, 0, nullptr},
        {"too many", {1, 1, k2TB * 512}, -1, "Disks count is too much for building : diskCount=2, maximal: 1"},
        {"any size: the absent disk alone is left out", {3, 3, 0}, 0, "Failed to get disk information '/dev/sdt'"},
        {"negative bounds are off", {-1, -1, k2TB * 512 * 4}, 0, nullptr},
        {"a negative maximum only", {-1, 4, 0}, -1, "diskCount=3, minimal: 4"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        txmtest::SyslogClear();
        EXPECT_EQ(TERVSpaceDiskCheckLimit(disks, &c.limit), c.result);
        // A null message means that the log is not checked for that case.
        if (c.message != nullptr) {
            EXPECT_TRUE(txmtest::SyslogContains(c.message));
        }
    }
    // A null list counts as zero disks: it fails a minimum of 1 but passes when both bounds are
    // off.
    SPACE_DISK_LIMIT one{-1, 1, 0};
    EXPECT_EQ(TERVSpaceDiskCheckLimit(nullptr, &one), -1);
    SPACE_DISK_LIMIT none{-1, -1, 0};
    EXPECT_EQ(TERVSpaceDiskCheckLimit(nullptr, &none), 0);
    EXPECT_EQ(TERVSpaceDiskCheckLimit(disks, nullptr), -1);
    TLIBCSzListFree(disks);
}

// Disks at sda, sdb, ... on internal ports, of a model with or without RAID.
class DiskPreparation : public testing::Test {
protected:
    void UseModel(bool raid, int maxDisks = 4)
    {
        txmtest::WriteFile("/etc.defaults/tervinfo.conf",
                           std::string("supportraid=\"") + (raid ? "yes" : "no") +
                               "\"\nsupportsas=\"no\"\nusbportcfg=\"0x0\"\nesataportcfg=\"0x0\"\n"
                               "internalportcfg=\"0xff\"\nmaxdisks=\"" + std::to_string(maxDisks) + "\"\n");
        // Emptied so that no key left in it can speak against the defaults written above.
        txmtest::WriteFile("/etc/tervinfo.conf", "");
        txmtest::InstallGetKeyValue();
        txmtest::PlaceStorageTools();
        // Answers set for the tools by an earlier test must not reach this one.
        txmtest::ClearStandInAnswers();
    }

    static void Disks(const std::vector<std::string> &names, uint64_t sectors = k2TB)
    {
        for (const auto &n : names) txmtest::AttachDiskSectors(n, sectors);
    }

    // Every stand-in call in order, led by the tool's name.
    static std::vector<Args> Calls()
    {
        std::vector<Args> calls;
        for (const auto &c : txmtest::StandInCalls()) {
            // Keeps what follows the last slash. Without a slash, rfind gives npos and npos + 1
            // wraps to 0, so the whole name is kept.
            Args line{c.path.substr(c.path.rfind('/') + 1)};
            line.insert(line.end(), c.args.begin(), c.args.end());
            calls.push_back(line);
        }
        return calls;
    }

    // Tells whether an argument starts with the given path. "/dev/sda" therefore also matches the
    // partition "/dev/sda1", and "/dev/md" matches any array.
    static bool Named(const Args &call, const std::string &disk)
    {
        for (const auto &a : call) {
            // Searching backwards from position 0 can match only at the very start, which makes
            // this a prefix test.
            if (a.rfind(disk, 0) == 0) return true;
        }
        return false;
    }

    // Partition numbers in the order of the table, for tests where start and size do not matter.
    static std::vector<int> Numbers(const std::string &disk)
    {
        std::vector<int> numbers;
        for (const auto &p : PartitionTable(disk)) numbers.push_back(p.number);
        return numbers;
    }
};

TEST_F(DiskPreparation, WithoutRaidTheSystemDiskKeepsItsPartitions)
{
    UseModel(false);
    Disks({"/dev/sda", "/dev/sdb", "/dev/sdc"});
    // The fields are number, start, size and type. Partition 1 ends at 256 + 4980480 = 4980736,
    // exactly where partition 2 starts; partition 3 holds data and must vanish from sdb and sdc.
    const std::vector<ModelPartition> system = {{1, 256, 4980480, 0x83}, {2, 4980736, 4194304, 0x82},
                                                {3, 9437184, 1000000, 0x83}};
    for (const char *d : {"/dev/sda", "/dev/sdb", "/dev/sdc"}) txmtest::SetPartitionTable(d, system);
    // Clear the record after the tables are placed, so that the calls checked below belong to the
    // preparation alone.
    txmtest::ClearStandInCalls();
    TLIB_SZLIST *disks = List({"/dev/sda", "/dev/sdb", "/dev/sdc"});
    ASSERT_EQ(TERVSpaceDiskSysPartitionCreateJoin(disks), 0);
    TLIBCSzListFree(disks);

    EXPECT_EQ(PartitionTable("/dev/sda"), system);
    for (const char *d : {"/dev/sdb", "/dev/sdc"}) {
        SCOPED_TRACE(d);
        // The table is deleted and made again, so the two system partitions return and the data
        // partition does not.
        EXPECT_EQ(Numbers(d), (std::vector<int>{1, 2}));
    }
    bool deleteAll[2] = {false, false};
    for (const auto &call : Calls()) {
        EXPECT_FALSE(Named(call, "/dev/sda")) << testing::PrintToString(call);
        // Without RAID support there is no system array to join, so mdadm must not appear.
        EXPECT_EQ(call[0], "sfdisk");
        for (int i = 0; i < 2; ++i) {
            // Both disks must be wiped whole, but the order between them is left open.
            if (call == Args{"sfdisk", "--fast-delete", "-1", i == 0 ? "/dev/sdb" : "/dev/sdc"}) deleteAll[i] = true;
        }
    }
    EXPECT_TRUE(deleteAll[0] && deleteAll[1]);
}

TEST_F(DiskPreparation, OnRaidTheSystemArraysGrowThenNewDisksJoinThem)
{
    // The 4 becomes the member count in the two --grow calls below.
    UseModel(true, 4);
    txmtest::MdModel md;
    // md0 lies on partition 1 and md1 on partition 2 of the same two disks; the new disks have to
    // follow this pairing.
    md.AddArray(TestArray(0, 1, 2), InSyncMembers({"sda", "sdb"}, 1));
    md.AddArray(TestArray(1, 1, 2), InSyncMembers({"sda", "sdb"}, 2));
    Disks({"/dev/sda", "/dev/sdb", "/dev/sdc", "/dev/sdd"});
    for (const char *d : {"/dev/sda", "/dev/sdb"}) txmtest::SetPartitionTable(d, partition_test::RaidV7());
    txmtest::ClearStandInCalls();
    TLIB_SZLIST *disks = List({"/dev/sdc", "/dev/sdd"});
    ASSERT_EQ(TERVSpaceDiskSysPartitionCreateJoin(disks), 0);
    TLIBCSzListFree(disks);

    std::vector<Args> mdadm;
    for (const auto &call : Calls()) {
        // The members of the system arrays are only read (for their layout).
        if (call[0] == "sfdisk" && call[1] == "-l") continue;
        EXPECT_FALSE(Named(call, "/dev/sda") || Named(call, "/dev/sdb")) << testing::PrintToString(call);
        if (call[0] == "mdadm") mdadm.push_back(call);
    }
    // Both arrays grow before the first disk is added, since mdadm takes a disk added to a full
    // array as a spare. Then each disk joins md0 with partition 1 and md1 with partition 2 before
    // the next disk starts.
    EXPECT_EQ(mdadm, (std::vector<Args>{{"mdadm", "--grow", "/dev/md0", "-n", "4"},
                                        {"mdadm", "--grow", "/dev/md1", "-n", "4"},
                                        {"mdadm", "/dev/md0", "-a", "/dev/sdc1"},
                                        {"mdadm", "/dev/md1", "-a", "/dev/sdc2"},
                                        {"mdadm", "/dev/md0", "-a", "/dev/sdd1"},
                                        {"mdadm", "/dev/md1", "-a", "/dev/sdd2"}}));
    // Each disk is partitioned before it joins.
    const auto all = Calls();
    // A call that was never made gets the position past the end, so the comparison below fails for
    // a missing wipe instead of passing.
    auto position = [&](const Args &call) { return std::find(all.begin(), all.end(), call) - all.begin(); };
    EXPECT_LT(position({"sfdisk", "--fast-delete", "-1", "/dev/sdc"}), position(mdadm[2]));
    // The new disks end up with the same layout as the members already in the arrays.
    EXPECT_EQ(PartitionTable("/dev/sdc"), partition_test::RaidV7());
    EXPECT_EQ(PartitionTable("/dev/sdd"), partition_test::RaidV7());
}

TEST_F(DiskPreparation, ADiskMissingFromASystemArrayRejoinsIt)
{
    // Two disks at most, the same as the arrays' slots, so no --grow is expected.
    UseModel(true, 2);
    txmtest::MdModel md;
    // sdb is missing from md0 but present in md1, so the code must decide for each array and not
    // for the disk as a whole.
    md.AddArray(TestArray(0, 1, 2), InSyncMembers({"sda"}, 1));
    md.AddArray(TestArray(1, 1, 2), InSyncMembers({"sda", "sdb"}, 2));
    Disks({"/dev/sda", "/dev/sdb"});
    // sdb already has the system layout, which is why no wipe of the disk may show up in the
    // calls.
    txmtest::SetPartitionTable("/dev/sdb", partition_test::RaidV7());
    txmtest::ClearStandInCalls();
    TLIB_SZLIST *disks = List({"/dev/sdb"});
    ASSERT_EQ(TERVSpaceDiskSysPartitionCreateJoin(disks), 0);
    TLIBCSzListFree(disks);
    // Its partitions are kept: only partition 1 goes back into "/dev/md0".
    EXPECT_EQ(Calls(), (std::vector<Args>{{"mdadm", "/dev/md0", "-a", "/dev/sdb1"}}));
}

TEST_F(DiskPreparation, AFailingDiskStopsThePreparation)
{
    UseModel(false);
    Disks({"/dev/sdb", "/dev/sdd"});
    // Too small for the system partition.
    txmtest::AttachDisk("/dev/sdc", 1);
    txmtest::ClearStandInCalls();
    txmtest::SyslogClear();
    // The order matters: sdb comes before the failing disk and sdd after it.
    TLIB_SZLIST *disks = List({"/dev/sdb", "/dev/sdc", "/dev/sdd"});
    EXPECT_EQ(TERVSpaceDiskSysPartitionCreateJoin(disks), -1);
    TLIBCSzListFree(disks);
    EXPECT_TRUE(txmtest::SyslogContains("Failed to parse disk path /dev/sdc"));
    // The work done on sdb stays; a later failure does not roll it back.
    EXPECT_EQ(Numbers("/dev/sdb"), (std::vector<int>{1, 2}));
    // No tool may have been run on sdd, not even to read it.
    for (const auto &call : Calls()) EXPECT_FALSE(Named(call, "/dev/sdd")) << testing::PrintToString(call);
    EXPECT_EQ(TERVSpaceDiskSysPartitionCreateJoin(nullptr), -1);
    EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_BAD_PARAMETER);
}

TEST_F(DiskPreparation, ADiskOfAnySpaceIsInUse)
{
    UseModel(true);
    txmtest::InternalVolumes machine;
    machine.AddRaidVolume({});  // "/volume1" on sda3 and sdb3
    txmtest::PoolSpec pool;     // sda5, sdb5 and sdc5
    // The pool holds an iSCSI target rather than a mounted volume, and its disks must count as
    // used all the same.
    pool.volumes = {{.path = "iqn.2000-01.com.txm:target-1", .name = "iscsi_1", .iscsi = true}};
    machine.AddPool(pool);
    machine.Write();
    struct Case {
        std::vector<std::string> disks;
        int answer;
    };
    // One used disk is enough for the answer 1, wherever it stands in the list. sdc belongs to the
    // pool alone, so its case shows that pools are searched as well as volumes.
    const Case cases[] = {
        {{"/dev/sdd"}, 0},
        {{"/dev/sdd", "/dev/sdb"}, 1},
        {{"/dev/sdc"}, 1},
        {{}, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.disks));
        TLIB_SZLIST *disks = List(c.disks);
        EXPECT_EQ(TERVSpaceDiskIsInUse(disks), c.answer);
        TLIBCSzListFree(disks);
    }
    // A null list is answered like an empty one: nothing is in use, and it is no error.
    EXPECT_EQ(TERVSpaceDiskIsInUse(nullptr), 0);
}

TEST_F(DiskPreparation, AHybridSpaceGrowsByADiskAsLargeAsItsOwn)
{
    UseModel(true);
    txmtest::MdModel md;
    // One GiB is 2^21 sectors of 512 bytes, so 16 << 21 gives 33554432 sectors.
    constexpr uint64_t kDisk = 16ULL << 21;  // 16 GiB in sectors
    Disks({"/dev/sda", "/dev/sdb", "/dev/sdc"}, kDisk);
    // 2048 sectors less, which makes sdd 1 MiB smaller than the other disks.
    Disks({"/dev/sdd"}, kDisk - 2048);
    // Partition 5 runs past the disks' end, so the minimal size is above
    // theirs.
    for (const char *d : {"/dev/sda", "/dev/sdb"}) {
        txmtest::SetPartitionTable(d, {partition_test::RaidV7()[0], partition_test::RaidV7()[1],
                                       {3, 9437184, kDisk, 0x05}, {5, 9453280, kDisk, 0xfd}});
    }
    md.AddArray(TestArray(2, 1, 2), InSyncMembers({"sda", "sdb"}, 5));
    SPACE_INFO *space = TERVSpaceInfoAlloc();
    space->devType = SPACE_DEV_HYBRID;
    RAID_INFO *raid = nullptr;
    // The space is built from the array as the library reads it from the model, so its members are
    // the real partition paths on sda and sdb.
    ASSERT_EQ(TERVRaidInfoGet("/dev/md2", &raid), 1);
    // The space takes over the array; it is freed with the space at the end.
    TERVRaidListPush(&space->pRaidList, raid);
    struct Case {
        int task;
        std::vector<std::string> disks;
        int answer;
    };
    // sdc alone is refused for expansion but accepted for repair. Adding sdd to the list turns the
    // expansion answer to 1 even though sdd is the smaller disk.
    const Case cases[] = {
        {SPACE_TASK_EXPAND, {"/dev/sdc"}, 0},
        {SPACE_TASK_EXPAND, {"/dev/sdc", "/dev/sdd"}, 1},
        {SPACE_TASK_REPAIR, {"/dev/sdc"}, 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.disks));
        TLIB_SZLIST *disks = List(c.disks);
        EXPECT_EQ(TERVSpaceDiskIsSizeEnoughForAction(c.task, space, disks), c.answer);
        TLIBCSzListFree(disks);
    }
    TLIB_SZLIST *absent = List({"/dev/sdz"});
    txmtest::SyslogClear();
    // A disk whose size cannot be read gives -1, so callers can tell it from 0, "not large
    // enough".
    EXPECT_EQ(TERVSpaceDiskIsSizeEnoughForAction(SPACE_TASK_EXPAND, space, absent), -1);
    EXPECT_TRUE(txmtest::SyslogContains("Failed to get disk size: [/dev/sdz]"));
    EXPECT_EQ(TERVSpaceDiskIsSizeEnoughForAction(SPACE_TASK_EXPAND, nullptr, absent), -1);
    TLIBCSzListFree(absent);
    TERVSpaceInfoListFree(space);
}

// sdc is larger than the old disks, so there is space left after partition 15 and it is the number
// limit, not the disk's end, that is put to the test.
TEST_F(DiskPreparation, InitMakesAndHandsBackOnlyPartitionsUpToFifteen)
{
    UseModel(true);
    txmtest::MdModel md;
    // Four slots match the model's four disks, so the system arrays need not grow before sdc
    // joins.
    md.AddArray(TestArray(0, 1, 4), InSyncMembers({"sda", "sdb"}, 1));
    md.AddArray(TestArray(1, 1, 4), InSyncMembers({"sda", "sdb"}, 2));
    // A space of arrays md2 to md12 on logical partitions 5 to 15 of sda
    // and sdb, grown by the larger sdc.
    constexpr uint64_t kSlice = 2097152, kGap = 16096, kDataStart = 9437184;
    // Eleven partitions, each with its gap: 9437184 + 11 * 2113248 = 32682912 sectors, so sda and
    // sdb are filled to the end.
    const uint64_t end = kDataStart + 11 * (kGap + kSlice);
    Disks({"/dev/sda", "/dev/sdb"}, end);
    Disks({"/dev/sdc"}, end + 8 * kSlice);
    std::vector<ModelPartition> table = partition_test::RaidV7();
    // Type 0x05 is an extended partition; it spans the whole data area and holds the logical
    // partitions 5 to 15.
    table.push_back({3, kDataStart, end - kDataStart, 0x05, true});
    // Partition 5 starts at 9437184 + 16096 = 9453280 and partition 6 lies 2113248 sectors
    // further, at 11566528.
    for (int n = 5; n <= 15; ++n) table.push_back({n, kDataStart + (n - 5) * (kGap + kSlice) + kGap, kSlice, 0xfd});
    SPACE_INFO *space = TERVSpaceInfoAlloc();
    space->devType = SPACE_DEV_HYBRID;
    space->hybridRedundancy = 1;
    for (const char *d : {"/dev/sda", "/dev/sdb"}) txmtest::SetPartitionTable(d, table);
    for (int n = 5; n <= 15; ++n) {
        // Partition n carries array n - 3, so 5 belongs to md2 and 15 to md12.
        md.AddArray(TestArray(n - 3, 1, 2), InSyncMembers({"sda", "sdb"}, n));
        RAID_INFO *raid = nullptr;
        ASSERT_EQ(TERVRaidInfoGet(("/dev/md" + std::to_string(n - 3)).c_str(), &raid), 1);
        TERVRaidListPush(&space->pRaidList, raid);
    }
    TLIB_SZLIST *disks = List({"/dev/sdc"});
    SPACE_DISK_INIT_REQ req{1, SPACE_DEV_HYBRID, disks, 0, space, nullptr, nullptr};
    txmtest::ClearStandInCalls();
    // The init fills both lists and the test frees them afterwards.
    TLIB_SZLIST *parts = nullptr;
    SPACE_PARTITION_LIST *plan = nullptr;
    ASSERT_EQ(TERVSpaceDiskInit(&req, &parts, &plan), 0);

    // Number 4 is absent because logical partitions start at 5. The numbers on the disk include
    // the system partitions and the extended one, while the list handed back names data partitions
    // only.
    std::vector<int> numbers = {1, 2, 3};
    std::vector<std::string> handed;
    for (int n = 5; n <= 15; ++n) {
        numbers.push_back(n);
        handed.push_back("/dev/sdc" + std::to_string(n));
    }
    EXPECT_EQ(Numbers("/dev/sdc"), numbers);
    std::vector<std::string> got;
    for (int i = 0; i < parts->nItem; ++i) got.push_back(TLIBCSzListGet(parts, i));
    EXPECT_EQ(got, handed);
    int last = 0;
    // Walks to the end of the plan and keeps the last number: the plan itself must stop at 15, not
    // just the partitioning.
    for (const SPACE_PARTITION_LIST *n = plan; n != nullptr; n = n->pNext) last = n->partNo;
    EXPECT_EQ(last, 15);
    // Listing calls are skipped because they read without changing anything; any other call must
    // name the new disk or an array, not an old member alone.
    for (const auto &call : Calls()) {
        if (call[0] == "sfdisk" && call[1] == "-l") continue;
        EXPECT_TRUE(Named(call, "/dev/sdc") || Named(call, "/dev/md")) << testing::PrintToString(call);
    }
    TLIBCSzListFree(parts);
    TERVSpacePartitionListFree(plan);

    txmtest::SyslogClear();
    EXPECT_EQ(TERVSpaceDiskInit(&req, nullptr, nullptr), -1);
    EXPECT_TRUE(txmtest::SyslogContains("Bad parameters: no disk"));
    TLIBCSzListFree(disks);
    TERVSpaceInfoListFree(space);
}

// A plan node of the partition number and size on the disks.
SPACE_PARTITION_LIST *Node(int partNo, uint64_t size, const std::vector<std::string> &disks)
{
    // calloc leaves pNext null, which ends the chain when Plan links this node last.
    auto *node = static_cast<SPACE_PARTITION_LIST *>(calloc(1, sizeof(SPACE_PARTITION_LIST)));
    node->partNo = partNo;
    node->ullSize = size;
    node->pDisks = List(disks);
    return node;
}

// Owns a chain of nodes and frees it on leaving scope, so a test may stop early without leaking
// the plan.
struct Plan : tlibc::Slot<SPACE_PARTITION_LIST, TERVSpacePartitionListFree> {
    explicit Plan(std::vector<SPACE_PARTITION_LIST *> nodes)
    {
        // tail points at the link to fill next, first p and then the pNext of the node just added,
        // so the nodes keep the order given and the first needs no special case.
        SPACE_PARTITION_LIST **tail = &p;
        for (auto *n : nodes) {
            *tail = n;
            tail = &n->pNext;
        }
    }
};

TEST_F(DiskPreparation, LogicalPlanStopsAboveFifteen)
{
    UseModel(true);
    txmtest::MdModel md;
    // Far more room than the plan asks for: 12 partitions of 1000000 sectors need 12 million, so a
    // missing partition 16 is not due to a full disk.
    Disks({"/dev/sda", "/dev/sdb"}, 8 * k2TB);
    for (const char *d : {"/dev/sda", "/dev/sdb"}) {
        txmtest::SetPartitionTable(d, {partition_test::RaidV7()[0], partition_test::RaidV7()[1], {3, 9437184, 4000000, 0xfd}});
    }
    std::vector<SPACE_PARTITION_LIST *> nodes;
    // Twelve nodes, 5 to 16, one more than may be created; each node covers both disks.
    for (int n = 5; n <= 16; ++n) nodes.push_back(Node(n, 1000000, {"/dev/sda", "/dev/sdb"}));
    Plan plan(nodes);
    txmtest::ClearStandInCalls();
    // The surplus node is dropped quietly: the call still succeeds.
    ASSERT_EQ(TERVSpaceDiskDataPartitionCreate(SPACE_PLAN_HYBRID, plan.p), 0);
    for (const char *d : {"/dev/sda", "/dev/sdb"}) {
        SCOPED_TRACE(d);
        auto table = PartitionTable(d);
        std::vector<int> numbers = {1, 2, 3, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
        EXPECT_EQ(Numbers(d), numbers);
        for (const auto &p : table) {
            // Partitions 1 to 3 are not made from the plan's nodes, so their size and type are not
            // compared.
            if (p.number < 5) continue;
            EXPECT_EQ(p.size, 1000000u);
            EXPECT_EQ(p.type, 0xfd);
        }
    }
    for (const auto &call : Calls()) {
        // Checks the arguments as well as the table, so that an attempt to make partition 16 is
        // caught even if it left no trace.
        for (const auto &a : call) EXPECT_NE(a, "-N16");
    }
}

TEST_F(DiskPreparation, PrimaryPlanAndCleanTouchOnlyDataPartitions)
{
    UseModel(true);
    txmtest::MdModel md;
    Disks({"/dev/sda", "/dev/sdb"});
    const std::vector<ModelPartition> withData = {partition_test::RaidV7()[0], partition_test::RaidV7()[1], {3, 9437184, 4000000, 0xfd},
                                                  {5, 9453280, 1000000, 0xfd}};
    for (const char *d : {"/dev/sda", "/dev/sdb"}) txmtest::SetPartitionTable(d, withData);
    // Two nodes with the same number, one disk each; size 0 asks for no fixed size.
    Plan primary({Node(3, 0, {"/dev/sda"}), Node(3, 0, {"/dev/sdb"})});
    ASSERT_EQ(TERVSpaceDiskDataPartitionCreate(SPACE_PLAN_PRIMARY, primary.p), 0);
    for (const char *d : {"/dev/sda", "/dev/sdb"}) {
        SCOPED_TRACE(d);
        auto table = PartitionTable(d);
        // ASSERT, because table[2] below needs three entries. Partition 5 has to be gone along
        // with the old partition 3.
        ASSERT_EQ(Numbers(d), (std::vector<int>{1, 2, 3}));
        EXPECT_EQ(table[2].start, 9437184u);
        // The start is the old one but the size is not, which shows that partition 3 was made
        // again and not merely kept.
        EXPECT_GT(table[2].size, 4000000u);
    }

    // Cleaning looks only at the first node's disks.
    for (const char *d : {"/dev/sda", "/dev/sdb"}) txmtest::SetPartitionTable(d, withData);
    EXPECT_EQ(TERVSpaceDiskDataPartitionClean(primary.p), 0);
    // On sda both data partitions go and the system partitions stay. sdb sits in the second node,
    // so its table remains complete.
    EXPECT_EQ(Numbers("/dev/sda"), (std::vector<int>{1, 2}));
    EXPECT_EQ(Numbers("/dev/sdb"), (std::vector<int>{1, 2, 3, 5}));

    // Whole disks get no partitions.
    Plan whole({Node(-1, 0, {"/dev/sdb"})});
    // The earlier steps ran the tools too; without this the check for no calls would see theirs.
    txmtest::ClearStandInCalls();
    EXPECT_EQ(TERVSpaceDiskDataPartitionCreate(SPACE_PLAN_WHOLE, whole.p), 0);
    EXPECT_TRUE(Calls().empty());

    // A null plan is an error for both functions, unlike a plan of whole disks, which succeeds
    // with nothing to do.
    EXPECT_EQ(TERVSpaceDiskDataPartitionCreate(SPACE_PLAN_PRIMARY, nullptr), -1);
    EXPECT_EQ(TERVSpaceDiskDataPartitionClean(nullptr), -1);
}

}  // namespace
