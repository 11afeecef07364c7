// The array actions decided for a plan, their list order, and what each array allows per task.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "terv_raid.h"
#include "terv_space.h"
#include "terv_space_plan.h"
#include "terv_space_raid_action.h"
#include "tlibc_szlist.h"
#include "md_arrays.h"
#include "txm_md_model.h"
#include "txm_test.h"

namespace {

struct Member {
    const char *path;
    int state;
};

// A plain copy of one decided action, so whole lists can be compared with EXPECT_EQ after the C
// list is freed. The size is not kept here; Actions() checks it while copying.
struct Action {
    int kind;
    std::string path;
    int level;
    std::vector<std::string> partitions;
    bool operator==(const Action &) const = default;
};

// gtest picks this overload up by argument lookup, so it has to sit in the namespace of Action.
// Without it a failed comparison would not show the fields in readable form.
void PrintTo(const Action &a, std::ostream *os)
{
    *os << "{kind " << a.kind << " " << a.path << " level " << a.level << " [";
    for (const auto &p : a.partitions) *os << p << " ";
    *os << "]}";
}

// Builds an array record by hand, without asking the system. The caller owns the result until
// AddArray() hands it to the space; RulesPerTaskAndArrayState frees its own.
RAID_INFO *Array(const char *path, int level, int raidDisks, int status, const std::vector<Member> &members)
{
    RAID_INFO *raid = TERVRaidInfoAlloc();
    snprintf(raid->szPath, sizeof(raid->szPath), "%s", path);
    raid->level = level;
    raid->raidDisks = raidDisks;
    raid->status = status;
    // 1 GiB. RulesPerTaskAndArrayState expects this same value back as the smallest disk size.
    raid->ullComponentSize = 1ULL << 30;
    // Appending through the address of the last link keeps the members in the order given. Several
    // cases depend on that order, such as a spare or a faulty member listed first.
    RAID_DISK_LIST **tail = &raid->pDiskList;
    for (const Member &m : members) {
        *tail = TERVRaidDiskListAlloc();
        snprintf((*tail)->szPath, sizeof((*tail)->szPath), "%s", m.path);
        (*tail)->state = m.state;
        tail = &(*tail)->pNext;
    }
    return raid;
}

class RaidActionPlan : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The next steps write to absolute paths under /etc.defaults, so nothing may run outside
        // the sandbox.
        ASSERT_TRUE(txmtest::InSandbox());
        txmtest::InstallGetKeyValue();
        txmtest::WriteFile("/etc.defaults/tervinfo.conf",
                           "supportraid=\"yes\"\nsupportsas=\"no\"\nusbportcfg=\"0x100000\"\n"
                           "internalportcfg=\"0xff\"\n");
        space_ = TERVSpaceInfoAlloc();
        space_->devType = SPACE_DEV_HYBRID;
        space_->hybridRedundancy = 1;
    }
    void TearDown() override
    {
        TERVSpaceInfoListFree(space_);
        // The vector is left holding freed entries. A test that calls TearDown() itself must clear
        // plan_ before going on, or the final TearDown() would free them twice.
        for (SPACE_PARTITION_LIST *e : plan_) {
            TLIBCSzListFree(e->pDisks);
            delete e;
        }
    }

    void AddArray(RAID_INFO *raid) { TERVRaidListPush(&space_->pRaidList, raid); }

    // A plan of one entry of partition partNo on the disks.
    SPACE_PARTITION_LIST *Plan(int partNo, const std::vector<const char *> &disks)
    {
        // The braces zero the entry, so pNext is null and the newest entry ends the chain. It
        // comes from new, which is why TearDown() deletes it instead of using a library call.
        auto *e = new SPACE_PARTITION_LIST{};
        e->partNo = partNo;
        // Actions() expects this size in each action, which shows that it is carried over from the
        // plan entry.
        e->ullSize = 2048000;
        e->pDisks = TLIBCSzListAlloc(128);
        for (const char *d : disks) TLIBCSzListPush(&e->pDisks, d);
        // Repeated calls build one chain in call order, and the return value is its head, not the
        // entry just made.
        if (!plan_.empty()) plan_.back()->pNext = e;
        plan_.push_back(e);
        return plan_.front();
    }

    // Copies the strings out, so the result stays valid after the list is freed. A null list gives
    // an empty vector.
    static std::vector<Action> Actions(const SPACE_RAID_ACTION *list)
    {
        std::vector<Action> out;
        for (; list != nullptr; list = list->pNext) {
            Action a{list->kind, list->szPath, list->level, {}};
            for (int i = 0; i < list->pPartitions->nItem; ++i) a.partitions.emplace_back(TLIBCSzListGet(list->pPartitions, i));
            EXPECT_EQ(list->ullSize, 2048000u);
            out.push_back(a);
        }
        return out;
    }

    // Decides, and checks that a failure leaves the caller's head alone.
    int Decide(std::vector<Action> *out, int task = SPACE_RAID_TASK_EXPAND)
    {
        // Starting from null lets the check below tell an untouched head from a partly filled
        // list. ALaterFailureDropsTheActionsDecidedBefore covers a head that is not null.
        SPACE_RAID_ACTION *list = nullptr;
        int rc = TERVSpaceRaidActionDecide(task, space_, plan_.empty() ? nullptr : plan_.front(), &list);
        if (rc != 0) {
            EXPECT_EQ(list, nullptr);
        }
        *out = Actions(list);
        TERVSpaceRaidActionListFree(list);
        return rc;
    }

    SPACE_INFO *space_ = nullptr;
    std::vector<SPACE_PARTITION_LIST *> plan_;
};

constexpr int kSync = RAID_DISK_IN_SYNC;
constexpr int kR1 = RAID_LEVEL_1;
constexpr int kR5 = RAID_LEVEL_5;

// Each case puts /dev/md2 on partition 5 and offers new disks for it. In the wanted actions kind 4
// repairs, 5 grows, 7 mirrors and 8 migrates. Disks go in as bare names and come back with the
// partition number: "sdb" on partition 5 becomes "/dev/sdb5".
TEST_F(RaidActionPlan, ExistingArraysOfTheEntrysPartitionNumber)
{
    struct Case {
        const char *name;
        int level;
        int raidDisks;
        int status;
        std::vector<Member> members;  // in the list's order
        std::vector<const char *> newDisks;
        std::vector<Action> want;
    };
    // The number of new disks and the member states choose the action. A one-member mirror given
    // sdb alone becomes a mirror; given sdb, sdc and sdd it migrates with sdb5 and grows by sdc5
    // and sdd5. A healthy pair migrates on its own second listed member, so all the new disks are
    // left for growing.
    const Case cases[] = {
        {"one-member RAID 1, one new disk: mirror", kR1, 1, 1, {{"/dev/sda5", kSync}}, {"sdb"},
         {{7, "/dev/md2", kR1, {"/dev/sdb5"}}}},
        {"one-member RAID 1, three new disks: migrate on the first, grow by the rest", kR1, 1, 1,
         {{"/dev/sda5", kSync}}, {"sdb", "sdc", "sdd"},
         {{8, "/dev/md2", kR1, {"/dev/sdb5"}}, {5, "/dev/md2", kR1, {"/dev/sdc5", "/dev/sdd5"}}}},
        {"two-member RAID 1: migrate on its own second member", kR1, 2, 1,
         {{"/dev/sdb5", kSync}, {"/dev/sda5", kSync}}, {"sdc", "sdd"},
         {{8, "/dev/md2", kR1, {"/dev/sda5"}}, {5, "/dev/md2", kR1, {"/dev/sdc5", "/dev/sdd5"}}}},
        {"a hot spare listed first is not the second member", kR1, 2, 1,
         {{"/dev/sdc5", RAID_DISK_SPARE}, {"/dev/sdb5", kSync}, {"/dev/sda5", kSync}}, {"sdd"},
         {{8, "/dev/md2", kR1, {"/dev/sda5"}}, {5, "/dev/md2", kR1, {"/dev/sdd5"}}}},
        {"degraded with its faulty member first: the first new disk", kR1, 2, 2,
         {{"/dev/sdb5", RAID_DISK_FAULTY}, {"/dev/sda5", kSync}}, {"sdc", "sdd"},
         {{8, "/dev/md2", kR1, {"/dev/sdc5"}}, {5, "/dev/md2", kR1, {"/dev/sdd5"}}}},
        {"degraded RAID 1, one new disk: repair", kR1, 2, 2, {{"/dev/sda5", kSync}}, {"sdc"},
         {{4, "/dev/md2", kR1, {"/dev/sdc5"}}}},
        {"degraded RAID 5: repair with the first, grow by the rest", kR5, 3, 2,
         {{"/dev/sdb5", kSync}, {"/dev/sda5", kSync}}, {"sdc", "sdd"},
         {{4, "/dev/md2", kR5, {"/dev/sdc5"}}, {5, "/dev/md2", kR5, {"/dev/sdd5"}}}},
        {"RAID 5: grow", kR5, 3, 1, {{"/dev/sdc5", kSync}, {"/dev/sdb5", kSync}, {"/dev/sda5", kSync}},
         {"sdd", "sde"}, {{5, "/dev/md2", kR5, {"/dev/sdd5", "/dev/sde5"}}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // gtest has already run SetUp() once, so the old space is released first. A fresh space
        // keeps the previous case's /dev/md2 out of the lookup.
        TearDown();
        plan_.clear();
        SetUp();
        // The array on another partition number is not touched.
        AddArray(Array("/dev/md3", kR5, 3, 1, {{"/dev/sda6", kSync}, {"/dev/sdb6", kSync}, {"/dev/sdc6", kSync}}));
        AddArray(Array("/dev/md2", c.level, c.raidDisks, c.status, c.members));
        Plan(5, c.newDisks);
        std::vector<Action> got;
        ASSERT_EQ(Decide(&got), 0);
        EXPECT_EQ(got, c.want);
    }
}

TEST_F(RaidActionPlan, APartitionNumberOnlyTheNewDisksOfferBecomesANewArray)
{
    struct Case {
        int redundancy;
        std::vector<const char *> disks;
        int level;
    };
    // Redundancy and disk count give the level together: on redundancy 1, two disks make RAID 1
    // and three make RAID 5; redundancy 2 with four disks makes RAID 6.
    const Case cases[] = {
        {1, {"sdb", "sdc"}, RAID_LEVEL_1},
        {1, {"sdb", "sdc", "sdd"}, kR5},
        {2, {"sdb", "sdc", "sdd", "sde"}, RAID_LEVEL_6},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.disks.size());
        TearDown();
        plan_.clear();
        SetUp();
        // Has to follow SetUp(), which resets the redundancy to 1.
        space_->hybridRedundancy = c.redundancy;
        txmtest::MdModel md;
        md.AddArray(TestArray(2, 5, 3), InSyncMembers({"sda"}, 5));
        // Its member is on partition 5, so the plan entry for partition 6 matches no array and a
        // new one is decided.
        AddArray(Array("/dev/md2", kR5, 3, 1, {{"/dev/sda5", kSync}}));
        Plan(6, c.disks);
        std::vector<Action> got;
        ASSERT_EQ(Decide(&got), 0);
        std::vector<std::string> partitions;
        for (const char *d : c.disks) partitions.push_back(std::string("/dev/") + d + "6");
        // The first md device the system does not have names the new array.
        EXPECT_EQ(got, (std::vector<Action>{{1, "/dev/md3", c.level, partitions}}));
    }
}

// Separates two outcomes that both leave the list empty: 0 means the entry was skipped, -1 means
// the whole decision failed.
TEST_F(RaidActionPlan, EntriesThatDecideNothingOrFail)
{
    struct Case {
        const char *name;
        int devType;
        int redundancy;
        int task;
        RAID_INFO *raid;  // on partition 5, or null
        int rc;
    };
    // The arrays are allocated while this table is built. AddArray() passes each one to its case's
    // space, which releases it at the next TearDown().
    const Case cases[] = {
        {"a new slice with one disk is skipped", SPACE_DEV_HYBRID, 1, 5, nullptr, 0},
        {"a new slice with three disks on redundancy 2 is skipped", SPACE_DEV_HYBRID, 2, 5, nullptr, 0},
        {"unknown redundancy", SPACE_DEV_HYBRID, 3, 5, nullptr, -1},
        {"crashed array", SPACE_DEV_HYBRID, 1, 5, Array("/dev/md2", kR5, 3, RAID_STATUS_CRASHED, {{"/dev/sda5", kSync}}), -1},
        {"RAID 0 in a hybrid space", SPACE_DEV_HYBRID, 1, 5, Array("/dev/md2", RAID_LEVEL_0, 2, 1, {{"/dev/sda5", kSync}}), -1},
        {"RAID 1 of three slots", SPACE_DEV_HYBRID, 1, 5, Array("/dev/md2", kR1, 3, 1, {{"/dev/sda5", kSync}}), -1},
        {"two-slot RAID 1 with one member seen, not degraded", SPACE_DEV_HYBRID, 1, 5,
         Array("/dev/md2", kR1, 2, 1, {{"/dev/sdb5", RAID_DISK_SPARE_SLOT}, {"/dev/sda5", kSync}}), -1},
        {"a task other than repair and expand", SPACE_DEV_HYBRID, 1, 7, nullptr, -1},
        {"RAID space", SPACE_DEV_RAID, 1, 5, nullptr, -1},
        {"basic space", SPACE_DEV_BASIC, 1, 5, nullptr, -1},
        {"old expansion-unit RAID", 4, 1, 5, nullptr, -1},
        {"no device type", 0, 1, 5, nullptr, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        plan_.clear();
        SetUp();
        space_->devType = c.devType;
        space_->hybridRedundancy = c.redundancy;
        if (c.raid != nullptr) AddArray(c.raid);
        // Three disks are one short of the four that gave RAID 6 in the test above, so that entry
        // is skipped. The other cases offer a single disk; with redundancy 1 that is skipped too,
        // yet with redundancy 3 it fails, so the short disk count does not hide the bad value.
        Plan(5, c.redundancy == 2 ? std::vector<const char *>{"sdb", "sdc", "sdd"} : std::vector<const char *>{"sdb"});
        std::vector<Action> got;
        EXPECT_EQ(Decide(&got, c.task), c.rc);
        EXPECT_TRUE(got.empty());
    }
    SPACE_RAID_ACTION *list = nullptr;
    // The space left over from the last case has no device type, which gave 0 with a plan. The -1
    // here therefore comes from the null plan.
    EXPECT_EQ(TERVSpaceRaidActionDecide(5, space_, nullptr, &list), -1);
    EXPECT_EQ(TERVSpaceRaidActionDecide(5, nullptr, plan_.front(), &list), -1);
}

// Partition 5 alone would decide a mirror action, as in the first test. The crashed array on
// partition 6 then fails, and the earlier action must not reach the caller.
TEST_F(RaidActionPlan, ALaterFailureDropsTheActionsDecidedBefore)
{
    AddArray(Array("/dev/md2", kR1, 1, 1, {{"/dev/sda5", kSync}}));
    AddArray(Array("/dev/md3", kR5, 3, RAID_STATUS_CRASHED, {{"/dev/sda6", kSync}}));
    Plan(5, {"sdb"});
    Plan(6, {"sdb"});
    // A head that is not null shows more than Decide() can: the pointer must come back unchanged
    // and still belong to the test, which frees it below.
    SPACE_RAID_ACTION *keep = TERVSpaceRaidActionAlloc();
    SPACE_RAID_ACTION *list = keep;
    EXPECT_EQ(TERVSpaceRaidActionDecide(5, space_, plan_.front(), &list), -1);
    EXPECT_EQ(list, keep);
    TERVSpaceRaidActionListFree(keep);
}

// A push on a non-empty list goes in right behind the head: md2, then md2 md3, then md2 md4 md3.
// Code that walks the list must not expect push order.
TEST(RaidActionList, FirstPushedStaysFirstAndTheRestFollowInReverse)
{
    SPACE_RAID_ACTION *head = nullptr;
    for (const char *path : {"/dev/md2", "/dev/md3", "/dev/md4"}) {
        SPACE_RAID_ACTION *a = TERVSpaceRaidActionAlloc();
        ASSERT_NE(a, nullptr);
        // A new action has to bring its own partition list, since Actions() reads
        // pPartitions->nItem without a null check.
        ASSERT_NE(a->pPartitions, nullptr);
        snprintf(a->szPath, sizeof(a->szPath), "%s", path);
        TERVSpaceRaidActionPush(&head, a);
    }
    // Pushing null must leave the list as it is; the order check below would show a change.
    TERVSpaceRaidActionPush(&head, nullptr);
    std::vector<std::string> order;
    for (const SPACE_RAID_ACTION *a = head; a != nullptr; a = a->pNext) order.emplace_back(a->szPath);
    EXPECT_EQ(order, (std::vector<std::string>{"/dev/md2", "/dev/md4", "/dev/md3"}));
    TERVSpaceRaidActionListFree(head);
    TERVSpaceRaidActionListFree(nullptr);
}

// Checks the yes or no answer together with the disk limits. Some refusals write zero limits and
// others return before touching them, and callers can see the difference.
TEST(RaidCanDo, RulesPerTaskAndArrayState)
{
    struct Case {
        const char *name;
        int task;
        int level;
        int raidDisks;
        int status;
        std::vector<Member> members;
        int rebuild;
        int ok;
        int maxDisks;  // -7: the limit is left alone
        int minDisks;
    };
    // The minimum is what the array still lacks: a two-member mirror needs 1 more disk for the
    // three of a RAID 5, a three-member one needs 0. Going from basic to RAID 1 allows 3 more,
    // four in all, which fits the four-slot mirror that gains no slot.
    const Case cases[] = {
        {"RAID 1 of three to RAID 5", 8, kR1, 3, 1, {{"a5", kSync}, {"b5", kSync}, {"c5", kSync}}, 0, 1, 9999, 0},
        {"RAID 1 of two to RAID 5", 8, kR1, 2, 1, {{"a5", kSync}, {"b5", kSync}}, 0, 1, 9999, 1},
        {"repair of a normal array", 4, kR5, 3, 1, {{"a5", kSync}}, 0, 0, 0, 0},
        {"repair with every member in sync", 4, kR5, 2, 2, {{"a5", kSync}, {"b5", kSync}}, 0, 0, 0, 0},
        {"repair of one missing member", 4, kR5, 3, 2, {{"a5", kSync}, {"b5", kSync}}, 0, 1, 1, 1},
        {"expand a degraded array", 5, kR5, 3, 2, {{"a5", kSync}}, 0, 0, -7, -7},
        {"expand RAID 1", 5, kR1, 2, 1, {{"a5", kSync}}, 0, 0, 0, 0},
        {"expand RAID 6", 5, RAID_LEVEL_6, 4, 1, {{"a5", kSync}}, 0, 1, 9999, 1},
        {"a rebuild is running", 5, kR5, 3, 1, {{"a5", kSync}}, 1, 0, -7, -7},
        {"a member being rebuilt", 5, kR5, 3, 1, {{"a5", kSync}, {"b5", RAID_DISK_SPARE_SLOT}}, 0, 0, -7, -7},
        {"a member in error", 4, kR5, 3, 2, {{"a5", RAID_DISK_ERROR}}, 0, 0, -7, -7},
        {"basic to RAID 1", 7, kR1, 1, 1, {{"a5", kSync}}, 0, 1, 3, 1},
        {"RAID 5 with a free spare", 9, kR5, 3, 1, {{"a5", kSync}, {"b5", RAID_DISK_SPARE}}, 0, 1, 9999, 0},
        {"RAID 1 of four gains no slot", 10, kR1, 4, 1, {{"a5", kSync}}, 0, 0, 0, 0},
        {"an unknown task", 99, kR5, 3, 1, {{"a5", kSync}}, 0, 0, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        RAID_INFO *raid = Array("/dev/md2", c.level, c.raidDisks, c.status, c.members);
        raid->rebuild.kind = c.rebuild;
        // Odd start values make an untouched limit visible. The size field starts at 7 because it
        // is compared as an unsigned number.
        SPACE_DISK_LIMIT limit{-7, -7, 7};
        EXPECT_EQ(TERVSpaceIsRaidCanDo(c.task, raid, &limit), c.ok);
        EXPECT_EQ(limit.maxDisks, c.maxDisks);
        EXPECT_EQ(limit.minDisks, c.minDisks);
        // The size is filled in whenever the disk counts are, even for a refusal that sets both
        // counts to 0.
        EXPECT_EQ(limit.ullMinSize, c.maxDisks == -7 ? 7u : 1ULL << 30);
        // The limit is optional, and leaving it out must not change the answer.
        EXPECT_EQ(TERVSpaceIsRaidCanDo(c.task, raid, nullptr), c.ok);
        TERVRaidInfoFree(raid);
    }
    EXPECT_EQ(TERVSpaceIsRaidCanDo(8, nullptr, nullptr), 0);
}

}  // namespace
