// Data partition plans of new and expanded spaces, the reserved sizes and flattened plan lists.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "partition_disks.h"
#include "raid_array.h"
#include "terv_raid.h"
#include "terv_space.h"
#include "terv_space_plan.h"
#include "tlibc_err.h"
#include "tlibc_szlist.h"
#include "txm_ha_library.h"
#include "txm_sfdisk_model.h"
#include "txm_stand_in.h"
#include "txm_md_model.h"
#include "txm_test.h"

namespace {

// Sizes are in sectors of 512 bytes: 3907029168 * 512 is 2000398934016 bytes, about 2 TB.
constexpr uint64_t k2TB = 3907029168ULL;
constexpr uint64_t k3TB = 5860533168ULL;
constexpr uint64_t k4TB = 7814037168ULL;
constexpr uint64_t k4GiB = 8388608ULL;  // below the data area of layout 7
// The data-area start of layout 7 and the multiples of 32 of the disks.
constexpr uint64_t kDataStart = 9437184ULL;
// 3907029152 is the disk size rounded down to a multiple of 32, 16 sectors less than k2TB. Taking
// off the data start leaves 3897591968 sectors.
constexpr uint64_t kFree2TB = 3907029152ULL - kDataStart;
constexpr uint64_t kFree3TB = 5860533152ULL - kDataStart;
// Slices: the smaller free space, whole cylinders and multiples of 32, less
// the gap of 16096 sectors in front of each logical partition.
constexpr uint64_t kSlice5 = 3897561728ULL;
// Traced on the 3 TB disk: 5851095968 free, less slice 5 and its gap, leaves 1953518144. Slice 6
// and its gap take 1953504000 of that, so 14144 sectors remain unused.
constexpr uint64_t kSlice6 = 1953487904ULL;

// A plain copy of one plan entry. The defaulted comparison covers number, size and disks, and the
// disks in order, so the same disks in another order do not count as equal.
struct Node {
    int partNo;
    uint64_t size;
    std::vector<std::string> disks;
    bool operator==(const Node &) const = default;
};

// Lets the test library print readable nodes when plans differ. It has to be in the same namespace
// as Node to be found.
std::ostream &operator<<(std::ostream &os, const Node &n)
{
    os << "{" << n.partNo << ", " << n.size << ",";
    for (const auto &d : n.disks) os << " " << d;
    return os << "}";
}

// Copies the names out of the plan, so the result stays valid after the plan is freed. A null plan
// becomes an empty vector, which is how the cases that expect no slices compare.
std::vector<Node> Nodes(const SPACE_PARTITION_LIST *plan)
{
    std::vector<Node> nodes;
    for (; plan != nullptr; plan = plan->pNext) {
        Node n{plan->partNo, plan->ullSize, {}};
        for (int i = 0; i < plan->pDisks->nItem; ++i) n.disks.push_back(TLIBCSzListGet(plan->pDisks, i));
        nodes.push_back(n);
    }
    return nodes;
}

// The caller owns the returned list. Pushing takes the address of the pointer, so the pointer must
// be used as it stands after the last push.
TLIB_SZLIST *List(const std::vector<std::string> &items)
{
    TLIB_SZLIST *list = TLIBCSzListAlloc(512);
    for (const auto &i : items) TLIBCSzListPush(&list, i.c_str());
    return list;
}

// Sparse disks at the platform's names on a RAID model whose disks carry no
// recognised layout, so the layout in use is version 7.
class SpacePlan : public ::testing::Test {
protected:
    void SetUp() override
    {
        partition_test::InternalDiskModel();
        // The sizes are chosen in steps: sda is the smallest disk with room, sdb adds about 1 TB
        // and sdc and sdd are equal. sde ends before the data area starts and so has no free space
        // at all.
        txmtest::AttachDiskSectors("/dev/sda", k2TB);
        txmtest::AttachDiskSectors("/dev/sdb", k3TB);
        txmtest::AttachDiskSectors("/dev/sdc", k4TB);
        txmtest::AttachDiskSectors("/dev/sdd", k4TB);
        txmtest::AttachDiskSectors("/dev/sde", k4GiB);
        txmtest::AttachDiskSectors("/dev/sdf", k2TB + 1000000);  // its rest after a 2 TB slice is too small
    }
    void TearDown() override
    {
        // The plan and the space are freed here even if a test stops early, so a test that frees
        // its space itself must set space_ to null first.
        TERVSpacePartitionListFree(plan_);
        TERVSpaceInfoListFree(space_);
    }

    // The defaults describe a hybrid plan with redundancy 1, with a level and without an array. A
    // case changes just the members it is about.
    struct Request {
        int devType = SPACE_DEV_HYBRID;
        int redundancy = 1;
        int level = RAID_LEVEL_1;
        bool withLevel = true;
        bool withRaid = false;
    };

    // The plan's nodes; the result and type go to the out arguments.
    std::vector<Node> Plan(const Request &r, const std::vector<std::string> &disks, int *pRc, int *pType)
    {
        // The output must start as an empty list, so the plan of the call before is freed and the
        // pointer set to null.
        TERVSpacePartitionListFree(plan_);
        plan_ = nullptr;
        TLIB_SZLIST *list = List(disks);
        // The request holds a pointer to this local, or null when the case wants no level. It has
        // to live until the call returns.
        int level = r.level;
        RAID_INFO *raid = r.withRaid ? TERVRaidInfoAlloc() : nullptr;
        // space_ decides what is planned: null asks for a new space, a set one for its expansion
        // by the given disks.
        SPACE_DISK_INIT_REQ req{r.redundancy, r.devType, list, 0, space_, raid, r.withLevel ? &level : nullptr};
        *pType = -7;
        *pRc = TERVSpaceDiskDataPartitionPlan(&req, &plan_, pType);
        // The disk list and the array are freed before the plan is read, so the plan must hold
        // disk names of its own.
        TLIBCSzListFree(list);
        TERVRaidInfoFree(raid);
        return Nodes(plan_);
    }

    SPACE_PARTITION_LIST *plan_ = nullptr;
    SPACE_INFO *space_ = nullptr;
};

TEST_F(SpacePlan, NewHybridSpacesShareEqualSlices)
{
    struct Case {
        const char *name;
        int redundancy;
        std::vector<std::string> disks;
        std::vector<Node> plan;
    };
    // The 2 TB disk limits slice 5 and the 3 TB disk slice 6; what is left on sdc has no partner.
    // With redundancy 2 three disks give an empty plan, not an error. In the sdf case sdb alone
    // keeps a large rest, so there is no slice 6, whereas a request for a single disk does get its
    // slice.
    const Case cases[] = {
        {"2, 3 and 4 TB: the last TB of the largest stays unused", 1, {"/dev/sda", "/dev/sdb", "/dev/sdc"},
         {{5, kSlice5, {"/dev/sda", "/dev/sdb", "/dev/sdc"}}, {6, kSlice6, {"/dev/sdb", "/dev/sdc"}}}},
        {"a disk below the data area changes nothing", 1, {"/dev/sda", "/dev/sde", "/dev/sdb", "/dev/sdc"},
         {{5, kSlice5, {"/dev/sda", "/dev/sdb", "/dev/sdc"}}, {6, kSlice6, {"/dev/sdb", "/dev/sdc"}}}},
        {"redundancy 2 needs four disks per slice", 2, {"/dev/sda", "/dev/sdb", "/dev/sdc"}, {}},
        {"a rest of 1000000 sectors joins no slice", 1, {"/dev/sda", "/dev/sdf", "/dev/sdb"},
         {{5, kSlice5, {"/dev/sda", "/dev/sdf", "/dev/sdb"}}}},
        {"one disk is one slice", 1, {"/dev/sdb"}, {{5, 5851065728ULL, {"/dev/sdb"}}}},
        {"one disk without room gives none", 1, {"/dev/sde"}, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        int rc = 0, type = 0;
        Request r;
        r.redundancy = c.redundancy;
        EXPECT_EQ(Plan(r, c.disks, &rc, &type), c.plan);
        EXPECT_EQ(rc, 0);
        // The type is reported even where the plan comes out empty, so a caller has to look at the
        // plan as well.
        EXPECT_EQ(type, SPACE_PLAN_HYBRID);
    }
}

TEST_F(SpacePlan, PrimaryAndWholeDiskPlans)
{
    struct Case {
        const char *name;
        int devType;
        int level;
        std::vector<std::string> disks;
        int type;
        std::vector<Node> plan;
    };
    // RAID 0 and linear give one entry per disk, each with that disk's own free space. RAID 1 and
    // 5 give one shared entry sized by the smallest disk. sde has no free space and is skipped
    // when the size is chosen, yet it stays in the entry's disk list. Whole-disk plans use
    // partition number -1 and the raw size, with nothing taken off for a data start.
    const Case cases[] = {
        {"RAID 0: each disk gives all it has", SPACE_DEV_RAID, RAID_LEVEL_0, {"/dev/sdb", "/dev/sda"},
         SPACE_PLAN_PRIMARY, {{3, kFree3TB, {"/dev/sdb"}}, {3, kFree2TB, {"/dev/sda"}}}},
        {"linear old expansion-unit array", 5, RAID_LEVEL_LINEAR, {"/dev/sda", "/dev/sdb"}, SPACE_PLAN_PRIMARY,
         {{3, kFree2TB, {"/dev/sda"}}, {3, kFree3TB, {"/dev/sdb"}}}},
        {"RAID 1: the smallest disk sets the size", SPACE_DEV_RAID, RAID_LEVEL_1, {"/dev/sdb", "/dev/sda"},
         SPACE_PLAN_PRIMARY, {{3, kFree2TB, {"/dev/sdb", "/dev/sda"}}}},
        {"a disk without room does not set the size", SPACE_DEV_RAID, RAID_LEVEL_5,
         {"/dev/sde", "/dev/sda", "/dev/sdc"}, SPACE_PLAN_PRIMARY,
         {{3, kFree2TB, {"/dev/sde", "/dev/sda", "/dev/sdc"}}}},
        {"whole disks take the smallest disk's size", 4, RAID_LEVEL_5, {"/dev/sdc", "/dev/sda", "/dev/sdb"},
         SPACE_PLAN_WHOLE, {{-1, k2TB, {"/dev/sdc", "/dev/sda", "/dev/sdb"}}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Request r;
        r.devType = c.devType;
        r.level = c.level;
        // Device type 5 needs an array in the request; the failure test shows that the call
        // returns -1 without one.
        r.withRaid = c.devType == 5;
        int rc = 0, type = 0;
        EXPECT_EQ(Plan(r, c.disks, &rc, &type), c.plan);
        EXPECT_EQ(rc, 0);
        EXPECT_EQ(type, c.type);
    }
}

TEST_F(SpacePlan, ExpandingAHybridSpace)
{
    // The space that the 2, 3 and 4 TB plan built: slice 5 on all three
    // disks, slice 6 on the two larger ones.
    txmtest::SetPartitionTable("/dev/sda", {{5, 9453280, kSlice5, 0xfd}});
    // Slice 6 starts at 9453280 + 3897561728 + 16096 = 3907031104, right behind slice 5 and the
    // gap.
    txmtest::SetPartitionTable("/dev/sdb", {{5, 9453280, kSlice5, 0xfd}, {6, 3907031104ULL, kSlice6, 0xfd}});
    txmtest::SetPartitionTable("/dev/sdc", {{5, 9453280, kSlice5, 0xfd}, {6, 3907031104ULL, kSlice6, 0xfd}});
    space_ = TERVSpaceInfoAlloc();
    snprintf(space_->szPath, sizeof(space_->szPath), "/dev/vg1");
    space_->devType = SPACE_DEV_HYBRID;
    space_->hybridRedundancy = 1;
    // The arrays tell which slices the space has: the members end in 5 for the first and in 6 for
    // the second. They have to agree with the partition tables set above.
    TERVRaidListPush(&space_->pRaidList, TestArray("/dev/md2", "", {"/dev/sda5", "/dev/sdb5", "/dev/sdc5"}));
    TERVRaidListPush(&space_->pRaidList, TestArray("/dev/md3", "", {"/dev/sdb6", "/dev/sdc6"}));

    // The new disk takes 5 and 6 at the space's sizes; its rest and the
    // 4 TB disk's make slice 7 (the 3 TB disk's 14144 sectors join none).
    int rc = 0, type = 0;
    // Behind slice 6, which ends at 5860519008, sdc and sdd both have 7814037152 - 5860519008 =
    // 1953518144 sectors left. The 3 TB disk had that very amount before its slice 6, so slice 7
    // comes out at the same size. Slices 5 and 6 list just the new disk, while slice 7 also lists
    // sdc, which is already in the space.
    EXPECT_EQ(Plan({}, {"/dev/sdd"}, &rc, &type),
              (std::vector<Node>{{5, kSlice5, {"/dev/sdd"}},
                                 {6, kSlice6, {"/dev/sdd"}},
                                 {7, kSlice6, {"/dev/sdc", "/dev/sdd"}}}));
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(type, SPACE_PLAN_HYBRID);

    // A new disk that ends inside slice 6 gets slice 5 alone, and nothing
    // is left over on the space's disks for a slice of its own.
    EXPECT_EQ(Plan({}, {"/dev/sdf"}, &rc, &type), (std::vector<Node>{{5, kSlice5, {"/dev/sdf"}}}));
    EXPECT_EQ(rc, 0);
}

TEST_F(SpacePlan, FailuresLeaveTheOutputsAlone)
{
    txmtest::PlaceAbsentDisk("/dev/sdz");
    // These two spaces belong to the test and are freed at its end, not by the fixture.
    SPACE_INFO *noRaid = TERVSpaceInfoAlloc();
    SPACE_INFO *badPartition = TERVSpaceInfoAlloc();
    badPartition->devType = SPACE_DEV_HYBRID;
    // The hybrid slices in these tests are numbered from 5 up. A space whose arrays sit on
    // partition 4 does not fit that scheme, so its expansion is refused.
    txmtest::SetPartitionTable("/dev/sda", {{4, 9453280, kSlice5, 0xfd}});
    TERVRaidListPush(&badPartition->pRaidList, TestArray("/dev/md2", "", {"/dev/sda4", "/dev/sdb4"}));

    struct Case {
        const char *name;
        Request request;
        std::vector<std::string> disks;
        SPACE_INFO *space;
    };
    Request noLevel;
    noLevel.devType = SPACE_DEV_RAID;
    noLevel.withLevel = false;
    Request oldArrayWithoutRaid;
    oldArrayWithoutRaid.devType = 5;
    Request redundancy3;
    redundancy3.redundancy = 3;
    // Each case breaks one condition and keeps the rest usable, so the -1 can be put down to what
    // its name says.
    const Case cases[] = {
        {"no disks", {}, {}, nullptr},
        {"no level for a primary plan", noLevel, {"/dev/sda"}, nullptr},
        {"an old expansion-unit array without its array", oldArrayWithoutRaid, {"/dev/sda"}, nullptr},
        {"a disk that has gone", {}, {"/dev/sda", "/dev/sdz"}, nullptr},
        {"redundancy 3", redundancy3, {"/dev/sda", "/dev/sdb"}, nullptr},
        {"a space without arrays", {}, {"/dev/sdd"}, noRaid},
        {"a space on partition 4", {}, {"/dev/sdd"}, badPartition},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        space_ = c.space;
        int rc = 0, type = 0;
        plan_ = nullptr;
        TLIB_SZLIST *list = List(c.disks);
        int level = c.request.level;
        // An address that is never followed, just compared. If it is unchanged after the call, a
        // failure has written nothing to the output, not even null.
        SPACE_PARTITION_LIST *sentinel = reinterpret_cast<SPACE_PARTITION_LIST *>(0x1);
        SPACE_PARTITION_LIST *out = sentinel;
        type = -7;
        SPACE_DISK_INIT_REQ req{c.request.redundancy, c.request.devType, list, 0, c.space, nullptr,
                                c.request.withLevel ? &level : nullptr};
        // Called directly and not through Plan, because that helper starts with a null output and
        // could not show whether it was written.
        rc = TERVSpaceDiskDataPartitionPlan(&req, &out, &type);
        EXPECT_EQ(rc, -1);
        EXPECT_EQ(out, sentinel);
        EXPECT_EQ(type, -7);
        TLIBCSzListFree(list);
    }
    // The loop left space_ pointing at the last case's space. Without this reset TearDown would
    // free it a second time after the two calls below.
    space_ = nullptr;
    TERVSpaceInfoListFree(noRaid);
    TERVSpaceInfoListFree(badPartition);

    int type = 0;
    SPACE_PARTITION_LIST *out = nullptr;
    // A missing request is refused as a bad parameter.
    EXPECT_EQ(TERVSpaceDiskDataPartitionPlan(nullptr, &out, &type), -1);
    EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_BAD_PARAMETER);
}

TEST_F(SpacePlan, DiskSizesKeepNoWrappedFreeSpace)
{
    TLIB_SZLIST *disks = List({"/dev/sda", "/dev/sde"});
    SPACE_DISK_SIZE *sizes = nullptr;
    // Returns the number of entries, in the order of the list, and allocates the array that the
    // test frees below.
    ASSERT_EQ(TERVSpaceDiskSizeEnum(disks, 7, &sizes), 2);
    EXPECT_STREQ(sizes[0].szName, "/dev/sda");
    EXPECT_EQ(sizes[0].ullSize, k2TB);
    // 3907029168 is 16 above a multiple of 32, and the aligned size drops these 16 sectors.
    EXPECT_EQ(sizes[0].ullAligned, k2TB - 16);
    EXPECT_EQ(sizes[0].ullFree, kFree2TB);
    EXPECT_STREQ(sizes[1].szName, "/dev/sde");
    EXPECT_EQ(sizes[1].ullAligned, k4GiB);
    // 8388608 - 9437184 would wrap round to a huge number in unsigned arithmetic. The free space
    // is held at 0 instead, and this is what keeps such a disk out of the plans.
    EXPECT_EQ(sizes[1].ullFree, 0u);

    // The array must come in empty.
    EXPECT_EQ(TERVSpaceDiskSizeEnum(disks, 7, &sizes), -1);
    // The refused call does not release the first array, and a plain free is enough for the
    // entries together.
    free(sizes);
    TLIBCSzListFree(disks);
}

TEST_F(SpacePlan, HighAvailabilityPeerWithASmallerDisk)
{
    txmtest::WriteFile("/tmp/.ha.running", "");
    txmtest::PlaceHaLibrary({{"TERVHAGetPartitionSize", "3000000000"}});
    TLIB_SZLIST *disks = List({"/dev/sdb", "/dev/sde"});
    SPACE_DISK_SIZE *sizes = nullptr;
    ASSERT_EQ(TERVSpaceDiskSizeEnum(disks, 7, &sizes), 2);
    // The peer reports 3000000000 sectors, less than the 5860533168 of the local disk, so the
    // smaller number counts. It is a multiple of 32, so the free space is just that number less
    // the data start.
    EXPECT_EQ(sizes[0].ullSize, 3000000000ULL);
    EXPECT_EQ(sizes[0].ullFree, 3000000000ULL - kDataStart);
    EXPECT_EQ(sizes[1].ullSize, k4GiB);  // a larger answer is not taken
    free(sizes);
    TLIBCSzListFree(disks);
}

TEST(SpaceReservedSize, FlagsAddUp)
{
    int v7 = 7, v1 = 1, v6 = 6;
    struct Case {
        int flags;
        uint64_t diskSize;
        int *version;
        uint64_t reserved;
    };
    // The parts add up in sectors: 16096 for the gap, 9437184 for the data start of layout 7 and
    // 1000000001 % 32 = 1 for the alignment make 9453281. With layout 6 the remainder is
    // 1000000031 % 32 = 31. The version may be null as long as the data start is not asked for.
    const Case cases[] = {
        {SPACE_RESERVED_GAP | SPACE_RESERVED_DATA_START | SPACE_RESERVED_ALIGN, 1000000001, &v7, 9453281},
        {SPACE_RESERVED_DATA_START, 0, &v1, 2634660},
        {SPACE_RESERVED_DATA_START | SPACE_RESERVED_ALIGN, 1000000031, &v6, 9430155 + 31},
        {SPACE_RESERVED_GAP, 0, nullptr, 16096},
        {SPACE_RESERVED_GAP | SPACE_RESERVED_ALIGN, 0, nullptr, 16096},  // no disk size: nothing for it
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.flags);
        SPACE_RESERVED_REQ req{c.flags, c.diskSize, c.version};
        EXPECT_EQ(TERVSpaceDiskReservedSizeGet(&req), c.reserved);
    }
    // Without a request the answer is 0 and not an error value, so it cannot be told from "nothing
    // reserved".
    EXPECT_EQ(TERVSpaceDiskReservedSizeGet(nullptr), 0u);
}

TEST(SpacePartitionList, DumpGivesDisksAndPartitionPaths)
{
    txmtest::WriteFile("/etc.defaults/tervinfo.conf", "supportsas=\"no\"\n");
    SPACE_PARTITION_LIST *plan = nullptr;
    // -1 stands for the whole disk and 5 for a partition, so one plan covers both forms of output.
    for (int partNo : {-1, 5}) {
        SPACE_PARTITION_LIST *node = TERVSpacePartitionListAlloc();
        ASSERT_NE(node, nullptr);
        node->partNo = partNo;
        TLIBCSzListPush(&node->pDisks, "/dev/sda");
        TLIBCSzListPush(&node->pDisks, "/dev/sdb");
        // The plan takes the node over, and it goes to the end: the names of the whole disks come
        // first below.
        TERVSpacePartitionListPush(&plan, node);
    }
    TLIB_SZLIST *out = TLIBCSzListAlloc(512);
    ASSERT_EQ(TERVSpacePartitionDump2List(plan, &out), 0);
    std::vector<std::string> got;
    for (int i = 0; i < out->nItem; ++i) got.push_back(TLIBCSzListGet(out, i));
    // The order follows the plan's entries and, inside an entry, its disks. For -1 the disk name
    // is given unchanged; for 5 the number is added, so "/dev/sda" becomes "/dev/sda5".
    EXPECT_EQ(got, (std::vector<std::string>{"/dev/sda", "/dev/sdb", "/dev/sda5", "/dev/sdb5"}));

    EXPECT_EQ(TERVSpacePartitionDump2List(nullptr, &out), -1);
    EXPECT_EQ(TERVSpacePartitionDump2List(plan, nullptr), -1);
    // Pushing a null node sets the error code, which is all that is checked here. The plan is
    // still freed as usual afterwards.
    TERVSpacePartitionListPush(&plan, nullptr);
    EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_BAD_PARAMETER);
    TLIBCSzListFree(out);
    TERVSpacePartitionListFree(plan);
}

}  // namespace
