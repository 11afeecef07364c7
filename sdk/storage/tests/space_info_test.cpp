// Space records and lists, shared parts released by use count, abnormal states and the filter.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "terv_lvm.h"
#include "raid_array.h"
#include "terv_raid.h"
#include "terv_space.h"
#include "tlibc_err.h"
#include "tlibc_szlist.h"
#include "txm_stand_in.h"
#include "txm_test.h"

namespace {

// The tests build space records by hand and check list handling, the release of shared groups and
// arrays, the abnormal state, the filter and the UUID lookup, and then the size query for a
// device. Space and Group fill single records, which the tests link themselves. Assigning a group
// or array list to a record takes no use of it, so a test must set useCount to the number of
// records that share the part. TERVSpaceInfoListFree then drops one use for each record, and the
// last one frees the part.
SPACE_INFO *Space(const char *path, int spaceType, int devType, const char *reference = "")
{
    SPACE_INFO *s = TERVSpaceInfoAlloc();
    snprintf(s->szPath, sizeof(s->szPath), "%s", path);
    // The pool path starts out as the space's own path. A volume carved from a group needs it
    // overwritten, as the SpaceFilter fixture does.
    snprintf(s->szPoolPath, sizeof(s->szPoolPath), "%s", path);
    snprintf(s->szReferencePath, sizeof(s->szReferencePath), "%s", reference);
    s->spaceType = spaceType;
    s->devType = devType;
    return s;
}

// The use count is left as the allocation set it; whoever attaches the group to records sets it to
// their number.
LVM_VG_INFO *Group(const char *path, const char *uuid)
{
    LVM_VG_INFO *vg = TERVLvmVGInfoAlloc();
    snprintf(vg->szPath, sizeof(vg->szPath), "%s", path);
    snprintf(vg->szUUID, sizeof(vg->szUUID), "%s", uuid);
    return vg;
}

// The head is passed by value, so walking the list here does not move the caller's pointer.
std::vector<std::string> Paths(const SPACE_INFO *list)
{
    std::vector<std::string> out;
    for (; list != nullptr; list = list->pNext) out.push_back(list->szPath);
    return out;
}

TEST(SpaceInfo, PushSplitAndSearch)
{
    SPACE_INFO *list = nullptr;
    SPACE_INFO *a = Space("/dev/md2", SPACE_TYPE_VOLUME, SPACE_DEV_RAID, "/volume1");
    SPACE_INFO *b = Space("/dev/md3", SPACE_TYPE_VOLUME, SPACE_DEV_RAID, "/volume2");
    SPACE_INFO *c = Space("/dev/md4", SPACE_TYPE_ISCSI, SPACE_DEV_RAID, "iqn.t1");
    for (SPACE_INFO *s : {a, b, c}) {
        // The first pass even links a to itself. If Push kept the link, the list would be a ring
        // and Paths below would never end.
        s->pNext = a;  // Push clears a stale link
        ASSERT_EQ(TERVSpaceInfoPush(&list, s), 0);
    }
    EXPECT_EQ(Paths(list), (std::vector<std::string>{"/dev/md2", "/dev/md3", "/dev/md4"}));
    EXPECT_EQ(TERVSpaceInfoPush(nullptr, a), -1);
    EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_BAD_PARAMETER);
    EXPECT_EQ(TERVSpaceInfoPush(&list, nullptr), -1);

    const char *vol2 = "/volume2";
    SPACE_FILTER byRef{};
    byRef.szReferencePath = vol2;
    // A non-null start value shows that the search writes the result both times: b for the match,
    // null for the miss.
    SPACE_INFO *found = a;
    EXPECT_EQ(TERVSpaceInfoSearch(list, &byRef, &found), 1);
    EXPECT_EQ(found, b);
    SPACE_FILTER none{};
    none.szPath = "/dev/md9";
    EXPECT_EQ(TERVSpaceInfoSearch(list, &none, &found), 0);
    EXPECT_EQ(found, nullptr);
    EXPECT_EQ(TERVSpaceInfoSearch(list, nullptr, &found), -1);

    // Splitting the head makes its successor the head.
    EXPECT_EQ(TERVSpaceSplitFromList(&list, a), a);
    EXPECT_EQ(a->pNext, nullptr);
    EXPECT_EQ(list, b);
    // This takes the tail, so b is left as the only record.
    EXPECT_EQ(TERVSpaceSplitFromList(&list, c), c);
    EXPECT_EQ(Paths(list), std::vector<std::string>{"/dev/md3"});
    // A record that is no longer in the list gives null, as do a null list and a null record.
    EXPECT_EQ(TERVSpaceSplitFromList(&list, a), nullptr);
    EXPECT_EQ(TERVSpaceSplitFromList(nullptr, a), nullptr);
    EXPECT_EQ(TERVSpaceSplitFromList(&list, nullptr), nullptr);
    // After the two splits there are three separate lists of one record each, and each needs its
    // own free.
    TERVSpaceInfoListFree(list);
    TERVSpaceInfoListFree(a);
    TERVSpaceInfoListFree(c);
    TERVSpaceInfoListFree(nullptr);
}

// The volumes of one pool share its group and arrays; each record's free
// drops one use and the last one frees them (the sanitizer sees a double
// free or a leak).
TEST(SpaceInfo, SharedGroupAndArraysAreReleasedByUseCount)
{
    LVM_VG_INFO *vg = Group("/dev/vg1", "vg-uuid");
    RAID_LIST *raids = nullptr;
    TERVRaidListPush(&raids, TestArray("/dev/md2", "md2-uuid", {"/dev/sda5", "/dev/sdb5"}));
    // The counts are set to 3 up front for the three records that the loop attaches; the
    // assignments there do not raise them.
    vg->useCount = 3;
    raids->useCount = 3;
    SPACE_INFO *list = nullptr;
    for (const char *lv : {"/dev/vg1/volume_1", "/dev/vg1/volume_2", "/dev/vg1/iscsi_1"}) {
        SPACE_INFO *s = Space(lv, SPACE_TYPE_VOLUME, SPACE_DEV_MULTI_RAID);
        s->pVGInfo = vg;
        s->pRaidList = raids;
        TERVSpaceInfoPush(&list, s);
    }
    SPACE_INFO *first = TERVSpaceSplitFromList(&list, list);
    TERVSpaceInfoListFree(first);
    // One record is gone, so 3 becomes 2. The group and the arrays must still be readable, as the
    // path check below shows.
    EXPECT_EQ(vg->useCount, 2);
    EXPECT_EQ(raids->useCount, 2);
    EXPECT_STREQ(raids->pRaidInfo->szPath, "/dev/md2");
    // The two remaining records take the counts from 2 to 0, and the last of them frees both
    // parts. Neither vg nor raids may be used after this.
    TERVSpaceInfoListFree(list);
}

TEST(SpaceInfo, AbnormalStates)
{
    struct Case {
        int flags;
        int abnormal;
    };
    // Being degraded is not abnormal by itself, but it does not hide another flag. The value -1
    // has every bit set and still counts as normal, so it is not read as a mask.
    const Case cases[] = {{0, 0}, {SPACE_STATE_DEGRADED, 0}, {SPACE_STATE_CRASHED, 1}, {SPACE_STATE_VG_ABNORMAL, 1},
                          {SPACE_STATE_BUILDING, 1}, {SPACE_STATE_DEGRADED | SPACE_STATE_BUILDING, 1}, {-1, 0}};
    SPACE_INFO *s = Space("/dev/md2", SPACE_TYPE_VOLUME, SPACE_DEV_RAID);
    for (const Case &c : cases) {
        s->stateFlags = c.flags;
        EXPECT_EQ(TERVSpaceInfoIsAbnormal(s), c.abnormal) << c.flags;
    }
    // A missing record counts as abnormal.
    EXPECT_EQ(TERVSpaceInfoIsAbnormal(nullptr), 1);
    TERVSpaceInfoListFree(s);
}

class SpaceFilter : public ::testing::Test {
protected:
    void SetUp() override
    {
        txmtest::WriteFile("/etc.defaults/tervinfo.conf",
                           "supportsas=\"no\"\nusbportcfg=\"0x100000\"\ninternalportcfg=\"0xff\"\n");
        // A volume carved from pool /dev/vg1 over md2 and md3, a basic
        // volume on sdc3, and the pool itself.
        vg_ = Group("/dev/vg1", "vg-uuid");
        // The two uses are carved_ and pool_; the basic volume has neither a group nor arrays.
        vg_->useCount = 2;
        // md2 goes in first because UUIDOfEachKindOfSpace expects the UUID of the first array in
        // the list.
        TERVRaidListPush(&raids_, TestArray("/dev/md2", "md2-uuid", {"/dev/sda5", "/dev/sdb5"}));
        TERVRaidListPush(&raids_, TestArray("/dev/md3", "md3-uuid", {"/dev/sda6", "/dev/sdb6"}));
        raids_->useCount = 2;
        carved_ = Space("/dev/vg1/volume_1", SPACE_TYPE_VOLUME, SPACE_DEV_MULTI_RAID, "/volume1");
        snprintf(carved_->szPoolPath, sizeof(carved_->szPoolPath), "/dev/vg1");
        carved_->pVGInfo = vg_;
        carved_->pRaidList = raids_;
        // The run state differs from that of the other two spaces, so that a filter on it can tell
        // them apart.
        carved_->runState = SPACE_RUN_SYNC;
        pool_ = Space("/dev/vg1", SPACE_TYPE_POOL, SPACE_DEV_MULTI_RAID, "/dev/vg1");
        pool_->pVGInfo = vg_;
        pool_->pRaidList = raids_;
        pool_->runState = SPACE_RUN_IDLE;
        basic_ = Space("/dev/sdc3", SPACE_TYPE_VOLUME, SPACE_DEV_BASIC, "/volume3");
        basic_->runState = SPACE_RUN_IDLE;
    }
    void TearDown() override
    {
        // Freeing carved_ and pool_ drops the two uses, which releases vg_ and raids_ too. They
        // need no free of their own.
        for (SPACE_INFO *s : {carved_, pool_, basic_}) TERVSpaceInfoListFree(s);
    }
    // Both are kept only so that the tests can reach them; they belong to the records through the
    // use counts.
    LVM_VG_INFO *vg_ = nullptr;
    RAID_LIST *raids_ = nullptr;
    SPACE_INFO *carved_ = nullptr, *pool_ = nullptr, *basic_ = nullptr;
};

TEST_F(SpaceFilter, EachCriterionAgainstEachKindOfSpace)
{
    const int idle = SPACE_RUN_IDLE;
    const int sync = SPACE_RUN_SYNC;
    const int volumes = SPACE_TYPE_VOLUME;
    const int poolsAndIscsi = SPACE_TYPE_POOL | SPACE_TYPE_ISCSI;
    struct Case {
        const char *name;
        SPACE_FILTER filter;
        int carved, pool, basic;
    };
    // Each row starts from a zeroed filter and sets just its own criteria, since a null pointer
    // means the criterion is not asked.
    auto f = [](auto set) {
        SPACE_FILTER filter{};
        set(filter);
        return filter;
    };
    // Set criteria must all hold: sda5 belongs to both the carved volume and the pool, but only
    // the volume is syncing, so that row gives 1, 0, 0. The pool row leaves out the pool itself,
    // although its pool path is /dev/vg1 too. A basic space on sdc3 also matches sdc5, because the
    // disk is compared and not the partition.
    const Case cases[] = {
        {"nothing set", {}, 1, 1, 1},
        {"reference", f([](SPACE_FILTER &x) { x.szReferencePath = "/volume1"; }), 1, 0, 0},
        {"a pool's reference never matches", f([](SPACE_FILTER &x) { x.szReferencePath = "/dev/vg1"; }), 0, 0, 0},
        {"path", f([](SPACE_FILTER &x) { x.szPath = "/dev/sdc3"; }), 0, 0, 1},
        {"array member", f([](SPACE_FILTER &x) { x.szDevPath = "/dev/sdb6"; }), 1, 1, 0},
        {"a disk that is no member", f([](SPACE_FILTER &x) { x.szDevPath = "/dev/sdd5"; }), 0, 0, 0},
        {"another partition of a basic space's disk", f([](SPACE_FILTER &x) { x.szDevPath = "/dev/sdc5"; }), 0, 0, 1},
        {"group path", f([](SPACE_FILTER &x) { x.szVGPath = "/dev/vg1"; }), 1, 1, 0},
        {"group UUID", f([](SPACE_FILTER &x) { x.szVGUUID = "vg-uuid"; }), 1, 1, 0},
        {"other group UUID", f([](SPACE_FILTER &x) { x.szVGUUID = "other"; }), 0, 0, 0},
        {"array", f([](SPACE_FILTER &x) { x.szRaidPath = "/dev/md3"; }), 1, 1, 0},
        {"carved from the pool", f([](SPACE_FILTER &x) { x.szPoolPath = "/dev/vg1"; }), 1, 0, 0},
        {"run state", f([&](SPACE_FILTER &x) { x.pRunState = &idle; }), 0, 1, 1},
        {"run state and member", f([&](SPACE_FILTER &x) { x.pRunState = &sync; x.szDevPath = "/dev/sda5"; }), 1, 0, 0},
        {"type mask", f([&](SPACE_FILTER &x) { x.pSpaceTypeMask = &volumes; }), 1, 0, 1},
        {"type mask of two bits", f([&](SPACE_FILTER &x) { x.pSpaceTypeMask = &poolsAndIscsi; }), 0, 1, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(TERVSpaceFilterMatch(&c.filter, carved_), c.carved);
        EXPECT_EQ(TERVSpaceFilterMatch(&c.filter, pool_), c.pool);
        EXPECT_EQ(TERVSpaceFilterMatch(&c.filter, basic_), c.basic);
    }
    SPACE_FILTER any{};
    // A null filter matches nothing here, unlike the empty filter in the first row, and unlike
    // TERVSpaceInfoEnum, where null selects every space.
    EXPECT_EQ(TERVSpaceFilterMatch(nullptr, basic_), 0);
    EXPECT_EQ(TERVSpaceFilterMatch(&any, nullptr), 0);

    txmtest::SyslogClear();
    // The reference below is the record's own, so only the unknown type can make the match fail.
    basic_->spaceType = 32;
    SPACE_FILTER byRef{};
    byRef.szReferencePath = "/volume3";
    EXPECT_EQ(TERVSpaceFilterMatch(&byRef, basic_), 0);
    EXPECT_TRUE(txmtest::SyslogContains("bad space type: 32"));
}

TEST_F(SpaceFilter, UUIDOfEachKindOfSpace)
{
    // The text belongs to the caller and is released with free. A null result becomes "(null)",
    // which keeps it apart from an empty UUID.
    auto uuid = [](const SPACE_INFO *s) {
        char *text = TERVSpaceUUIDGet(s);
        std::string out = text != nullptr ? text : "(null)";
        free(text);
        return out;
    };
    EXPECT_EQ(uuid(pool_), "vg-uuid");
    // A basic space has no UUID of an array or group, so its device path takes that place.
    EXPECT_EQ(uuid(basic_), "/dev/sdc3");

    // A volume carved from a pool, and a hybrid volume: its logical volume's.
    txmtest::PlaceStandIn("/sbin/lvs", true);
    // The answer carries blanks and a newline around the UUID; the lookup has to trim them.
    txmtest::AnswerStandIn("/sbin/lvs", {}, {{.out = "  lv-uuid-1  \n"}});
    EXPECT_EQ(uuid(carved_), "lv-uuid-1");
    // This record has no group attached, so its path alone must be enough to ask the tool.
    SPACE_INFO *hybrid = Space("/dev/vg2/lv", SPACE_TYPE_VOLUME, SPACE_DEV_HYBRID, "/volume5");
    EXPECT_EQ(uuid(hybrid), "lv-uuid-1");
    std::vector<std::string> asked;
    for (const auto &call : txmtest::StandInCalls("/sbin/lvs")) asked.push_back(call.args.back());
    // Both lookups get the same answer, so only the last argument of each call shows that the
    // right volume was asked for.
    EXPECT_EQ(asked, (std::vector<std::string>{"/dev/vg1/volume_1", "/dev/vg2/lv"}));
    txmtest::ClearStandInAnswers();
    EXPECT_EQ(uuid(hybrid), "(null)");  // the tool names none
    TERVSpaceInfoListFree(hybrid);
    // A volume on its own arrays: the first array's UUID.
    SPACE_INFO *onArrays = Space("/dev/md2", SPACE_TYPE_VOLUME, SPACE_DEV_RAID, "/volume4");
    onArrays->pRaidList = raids_;
    // The record borrows the fixture's arrays for a moment. The pointer is cleared and the count
    // set back to 2 before the record is freed, or the fixture's uses would no longer add up in
    // TearDown.
    raids_->useCount = 3;
    EXPECT_EQ(uuid(onArrays), "md2-uuid");
    onArrays->pRaidList = nullptr;
    raids_->useCount = 2;
    EXPECT_EQ(uuid(onArrays), "(null)");
    TERVSpaceInfoListFree(onArrays);
    SPACE_INFO *poolWithoutGroup = Space("/dev/vg2", SPACE_TYPE_POOL, SPACE_DEV_MULTI_RAID);
    // The UUID of a pool comes from its group, so without one there is none, and the path is not
    // used in its place.
    EXPECT_EQ(uuid(poolWithoutGroup), "(null)");
    poolWithoutGroup->spaceType = 64;
    txmtest::SyslogClear();
    EXPECT_EQ(uuid(poolWithoutGroup), "(null)");
    EXPECT_TRUE(txmtest::SyslogContains("Unknown space type: [/dev/vg2]/[64]"));
    TERVSpaceInfoListFree(poolWithoutGroup);
    // The code is cleared so that the one read below must come from the null argument.
    TLIBCErrSetCode(0);
    EXPECT_EQ(uuid(nullptr), "(null)");
    EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_BAD_PARAMETER);
}

TEST(SpaceDeviceSize, BlockDeviceFileAndMissingNode)
{
    txmtest::AttachDisk("/dev/sdq", 64);
    uint64_t size = 0;
    EXPECT_EQ(TERVSpaceDeviceSizeGet("/dev/sdq", &size), 0);
    // The disk was attached with 64 MiB, and the size is reported in bytes: 64 << 20 = 67108864.
    EXPECT_EQ(size, 64ull << 20);

    txmtest::WriteFile("/dev/sdr", "not a device");
    txmtest::SyslogClear();
    // The 7 is a marker: a failed query must leave the caller's value as it was.
    size = 7;
    EXPECT_EQ(TERVSpaceDeviceSizeGet("/dev/sdr", &size), -1);
    EXPECT_EQ(size, 7u);
    EXPECT_TRUE(txmtest::SyslogContains("Failed to get size of device : /dev/sdr"));
    // No node exists here, so the open itself fails. The plain file above exists but yields no
    // device size.
    EXPECT_EQ(TERVSpaceDeviceSizeGet("/dev/sds", &size), -1);
    EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_OPEN_FAILED);
    EXPECT_EQ(TERVSpaceDeviceSizeGet(nullptr, &size), -1);
    EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_BAD_PARAMETER);
}

}  // namespace
