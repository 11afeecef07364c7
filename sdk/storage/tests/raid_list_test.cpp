// Lists of md arrays: their order, searches and counts, the system arrays and rebuild progress.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "md_arrays.h"
#include "terv_raid.h"
#include "tlibc_err.h"
#include "tlibc_raii.h"
#include "txm_md_model.h"
#include "txm_test.h"

namespace {

// Follows pNext from the given node and returns the paths in list order, so a test can compare a
// whole list at once. A null list gives an empty vector. It only reads the nodes, and the caller
// still has to free the list.
std::vector<std::string> Paths(const RAID_LIST *list)
{
    std::vector<std::string> out;
    for (; list != nullptr; list = list->pNext) out.push_back(list->pRaidInfo->szPath);
    return out;
}

// Builds a record by hand, without a model of md behind it. The caller owns the result until it is
// pushed on a list; a record that is never pushed is freed with TERVRaidInfoFree, as
// MemberSearchAndCount does.
RAID_INFO *Record(const char *path, int level = RAID_LEVEL_1, int rebuildKind = 0)
{
    RAID_INFO *raid = TERVRaidInfoAlloc();
    snprintf(raid->szPath, sizeof raid->szPath, "%s", path);
    raid->level = level;
    raid->rebuild.kind = rebuildKind;
    return raid;
}

// Puts a new member node on the record's own disk list. The node then belongs to the record and is
// not freed by the tests.
void AddMember(RAID_INFO *raid, const char *device, int state = RAID_DISK_IN_SYNC)
{
    RAID_DISK_LIST *node = TERVRaidDiskListAlloc();
    snprintf(node->szPath, sizeof node->szPath, "%s", device);
    node->state = state;
    TERVRaidDiskListPush(&raid->pDiskList, node);
}

// Internal bays sda to sdd, no SAS: disk names parse.
void InternalBays()
{
    txmtest::WriteFile("/etc.defaults/tervinfo.conf",
                       "supportsas=\"no\"\nusbportcfg=\"0x0\"\nesataportcfg=\"0x0\"\ninternalportcfg=\"0xf\"\n");
}

TEST(RaidList, EnumeratesDetectedArraysFirstThenInReverse)
{
    txmtest::MdModel md;
    for (int n = 0; n < 4; ++n) md.AddArray(TestArray(n), InSyncMembers({"sda", "sdb"}, n + 1));
    // Neither the stopped md5 nor the entry without a number may show up below, which is why four
    // arrays are expected although six names exist.
    txmtest::MdArray stopped = TestArray(5);
    stopped.running = false;
    md.AddArray(stopped);
    txmtest::MakeDirs("/sys/block/mdX");  // no number

    tlibc::SzList paths(TLIBCSzListAlloc(512));
    ASSERT_EQ(TERVRaidPathEnum(&paths.p), 0);
    std::vector<std::string> listed;
    for (int i = 0; i < paths.p->nItem; ++i) listed.push_back(TLIBCSzListGet(paths.p, i));
    EXPECT_EQ(listed, (std::vector<std::string>{"/dev/md0", "/dev/md1", "/dev/md2", "/dev/md3"}));

    RAID_LIST *list = nullptr;
    ASSERT_EQ(TERVRaidInfoEnum(&list), 4);
    // The paths come in ascending order, but the list does not: the expected order is that of a
    // push that puts a new record right behind the head. After md0, md1 and md2 the list reads
    // md0, md2, md1, and md3 then goes in behind md0.
    EXPECT_EQ(Paths(list), (std::vector<std::string>{"/dev/md0", "/dev/md3", "/dev/md2", "/dev/md1"}));
    EXPECT_EQ(TERVRaidListCount(list), 4);
    // A fresh list starts with a use count of 0, so the single free below releases it.
    EXPECT_EQ(list->useCount, 0);
    EXPECT_EQ(TERVRaidListFree(list), 0);
}

TEST(RaidList, EnumerationWithoutArraysAndWithAFailingArray)
{
    txmtest::MdModel md;
    // A pointer that is not null and must never be followed. It shows that the enumeration sets
    // the output to null itself when there is nothing to list.
    RAID_LIST *list = reinterpret_cast<RAID_LIST *>(1);
    EXPECT_EQ(TERVRaidInfoEnum(&list), 0);
    EXPECT_EQ(list, nullptr);

    md.AddArray(TestArray(0), InSyncMembers({"sda"}, 1));
    txmtest::MdArray bad = TestArray(2);
    // Reading the size of md2 fails while md0 can be read. The whole enumeration then returns -1
    // and hands out no partial list with md0 alone.
    bad.sizeErrno = EIO;
    md.AddArray(bad, InSyncMembers({"sda"}, 5));
    list = nullptr;
    EXPECT_EQ(TERVRaidInfoEnum(&list), -1);
    EXPECT_EQ(list, nullptr);
    EXPECT_EQ(TERVRaidInfoEnum(nullptr), -1);
    EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_BAD_PARAMETER);
}

TEST(RaidList, FreeHonoursTheUseCount)
{
    // Counts 0 and 1 both stand for the last user, so the free releases the list and returns 0.
    // From 2 on it just lowers the count: with 3 it returns 2 and the list stays usable.
    for (int count : {0, 1, 2, 3}) {
        SCOPED_TRACE(count);
        RAID_LIST *list = nullptr;
        ASSERT_EQ(TERVRaidListPush(&list, Record("/dev/md2")), 0);
        ASSERT_EQ(TERVRaidListPush(&list, Record("/dev/md3")), 0);
        list->useCount = count;
        int left = TERVRaidListFree(list);
        if (count >= 2) {
            EXPECT_EQ(left, count - 1);
            EXPECT_EQ(list->useCount, count - 1);
            EXPECT_EQ(TERVRaidListCount(list), 2);  // nothing freed
            // Drops the remaining users at once, so that the next free really releases the two
            // records and the test leaks nothing.
            list->useCount = 0;
            EXPECT_EQ(TERVRaidListFree(list), 0);
        } else {
            EXPECT_EQ(left, 0);
        }
    }
    // A null list is fine to free but not to count: the count is -1, which keeps it apart from a
    // number of records.
    EXPECT_EQ(TERVRaidListFree(nullptr), 0);
    EXPECT_EQ(TERVRaidListCount(nullptr), -1);
    RAID_LIST *list = nullptr;
    EXPECT_EQ(TERVRaidListPush(&list, nullptr), -1);
    EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_BAD_PARAMETER);
}

TEST(RaidList, SearchByNameMemberPartitionAndRebuild)
{
    // Must come before the searches by member, which split a device name such as "/dev/sda3" into
    // disk and partition.
    InternalBays();
    RAID_LIST *list = nullptr;
    // Three arrays that differ in level, rebuild kind and partition number, so that each criterion
    // below singles out one of them.
    RAID_INFO *md2 = Record("/dev/md2", RAID_LEVEL_5, 1);
    AddMember(md2, "/dev/sdb5");
    AddMember(md2, "/dev/sda5");
    RAID_INFO *md3 = Record("/dev/md3", RAID_LEVEL_0, 2);
    AddMember(md3, "/dev/sdc6");
    RAID_INFO *md4 = Record("/dev/md4", RAID_LEVEL_1, 0);
    AddMember(md4, "/dev/sdd7");
    TERVRaidListPush(&list, md2);
    TERVRaidListPush(&list, md4);
    TERVRaidListPush(&list, md3);  // list order: md2, md3, md4

    // The filter takes pointers to the rebuild kind and the partition. Null means that the
    // criterion is not used, which leaves 0 free as a real value to search for.
    const int zero = 0, one = 1, six = 6, nine = 9;
    struct Case {
        const char *what;
        RAID_FILTER filter;
        int result;
        const char *found;
    };
    // The last filter field says how the path is read: 1 as an array, 2 as a member. With 2,
    // "/dev/sda3" finds md2 through its member sda5, since the disk counts and not the partition.
    // A path that is given decides alone: "/dev/md9" finds nothing although partition 6 would
    // match md3. Searching for rebuild kind 0 passes over md3, whose kind is 2, and reaches md4.
    const Case cases[] = {
        {"array path", {"/dev/md3", nullptr, nullptr, 1}, 1, "/dev/md3"},
        {"unknown path beats partition and rebuild", {"/dev/md9", &zero, &six, 1}, 0, nullptr},
        {"member device, other partition", {"/dev/sda3", nullptr, nullptr, 2}, 1, "/dev/md2"},
        {"member device not found", {"/dev/sdz5", nullptr, nullptr, 2}, 0, nullptr},
        {"first member's partition", {nullptr, nullptr, &six, 0}, 1, "/dev/md3"},
        {"no partition matches", {nullptr, nullptr, &nine, 0}, 0, nullptr},
        {"no rebuild", {nullptr, &zero, nullptr, 0}, 1, "/dev/md4"},
        {"rebuild only on parity levels", {nullptr, &one, nullptr, 0}, 1, "/dev/md2"},
        {"another mode matches nothing by name", {"/dev/md2", nullptr, nullptr, 3}, 0, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        RAID_INFO *found = nullptr;
        EXPECT_EQ(TERVRaidListSearch(list, &c.filter, &found), c.result);
        // The output is checked just where a match is expected; for a result of 0 the test demands
        // nothing of it.
        if (c.found != nullptr) {
            ASSERT_NE(found, nullptr);
            EXPECT_STREQ(found->szPath, c.found);
        }
    }
    EXPECT_EQ(TERVRaidListSearch(list, nullptr, nullptr), -1);
    EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_BAD_PARAMETER);
    TERVRaidListFree(list);
}

TEST(RaidList, MemberSearchAndCount)
{
    RAID_INFO *raid = Record("/dev/md2");
    AddMember(raid, "/dev/sda5", RAID_DISK_IN_SYNC);
    AddMember(raid, "/dev/sdb5", RAID_DISK_SPARE);
    AddMember(raid, "/dev/sdc5", RAID_DISK_FAULTY);
    RAID_DISK_LIST *node = nullptr;
    // A whole disk finds its partition on the list, and so does another partition of the same
    // disk, "/dev/sdb2". The name "/dev/sdba5" must not match: a plain prefix comparison with
    // "/dev/sdb" would take it for a partition of sdb.
    EXPECT_EQ(TERVRaidDiskListSearch(raid->pDiskList, "/dev/sdb", &node), 1);
    ASSERT_NE(node, nullptr);
    EXPECT_STREQ(node->szPath, "/dev/sdb5");
    EXPECT_EQ(TERVRaidDiskListSearch(raid->pDiskList, "/dev/sdb2", nullptr), 1);
    EXPECT_EQ(TERVRaidDiskListSearch(raid->pDiskList, "/dev/sdba5", nullptr), 0);
    EXPECT_EQ(TERVRaidDiskListSearch(raid->pDiskList, nullptr, nullptr), -1);
    // The states are bits that can be combined: one member in sync and one spare make 2. The
    // faulty member is not counted under RAID_DISK_ERROR, which is a state of its own.
    EXPECT_EQ(TERVRaidDiskCount(raid->pDiskList, RAID_DISK_IN_SYNC | RAID_DISK_SPARE), 2);
    EXPECT_EQ(TERVRaidDiskCount(raid->pDiskList, RAID_DISK_ERROR), 0);
    // Unlike TERVRaidListCount, a null list counts as 0 here and not as -1.
    EXPECT_EQ(TERVRaidDiskCount(nullptr, RAID_DISK_IN_SYNC), 0);
    EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_BAD_PARAMETER);
    EXPECT_EQ(TERVRaidReservedSizeGet(raid), 65536u);
    TERVRaidInfoFree(raid);
}

TEST(RaidList, SystemArraysAndADisksStatusInThem)
{
    InternalBays();
    txmtest::WriteFile("/etc/tervinfo.conf", "swap_disks=\"1 2 3\"\n");  // sdd takes no swap
    txmtest::MdModel md;
    // The root array has a faulty sdc1. The swap array has slot 1 empty, so sdb is missing there
    // although the configuration assigns it to swap.
    md.AddArray(TestArray(0, 1, 4), {{"sda1", "in_sync", "0"}, {"sdb1", "in_sync", "1"}, {"sdc1", "faulty", "2"},
                                 {"sdd1", "in_sync", "3"}});
    md.AddArray(TestArray(1, 1, 3), {{"sda2", "in_sync", "0"}, {"sdc2", "in_sync", "2"}});
    RAID_SYSTEM_INFO sys{};
    ASSERT_EQ(TERVRaidSystemGet(&sys), 0);
    ASSERT_NE(sys.pRoot, nullptr);
    ASSERT_NE(sys.pSwap, nullptr);

    struct Case {
        const char *disk;
        int detail, root, swap;
        int result, status;
    };
    // A disk is normal when it is in sync in both arrays, or in the root array alone if it takes
    // no swap. That is why sdb and sdd have the same member states but different results. One bad
    // side is enough: sdc is degraded by its faulty root partition although its swap partition is
    // in sync. A disk in neither array gives 0, and the status is then RAID_DISK_NOT_MEMBER.
    const Case cases[] = {
        {"/dev/sda", 1, RAID_DISK_IN_SYNC, RAID_DISK_IN_SYNC, 1, RAID_STATUS_NORMAL},
        {"/dev/sdb", 1, RAID_DISK_IN_SYNC, RAID_DISK_NOT_MEMBER, 1, RAID_STATUS_DEGRADED},  // swap missing
        {"/dev/sdc", 1, RAID_DISK_FAULTY, RAID_DISK_IN_SYNC, 1, RAID_STATUS_DEGRADED},
        {"/dev/sdd", 1, RAID_DISK_IN_SYNC, RAID_DISK_NOT_MEMBER, 1, RAID_STATUS_NORMAL},   // no swap wanted
        {"/dev/sde", 0, RAID_DISK_NOT_MEMBER, RAID_DISK_NOT_MEMBER, 0, RAID_DISK_NOT_MEMBER},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.disk);
        int root = 0, swap = 0, status = 0;
        EXPECT_EQ(TERVRaidSystemDiskStatusDetailGet(&sys, c.disk, &root, &swap), c.detail);
        EXPECT_EQ(root, c.root);
        EXPECT_EQ(swap, c.swap);
        EXPECT_EQ(TERVRaidSystemDiskStatusGet(&sys, c.disk, &status), c.result);
        EXPECT_EQ(status, c.status);
    }
    // Borrows the root record from sys, so it must be used before sys is freed and must not be
    // freed itself.
    RAID_SYSTEM_INFO half{sys.pRoot, nullptr};
    int status = 0;
    EXPECT_EQ(TERVRaidSystemDiskStatusGet(&half, "/dev/sda", &status), -1);
    EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_BAD_PARAMETER);
    // The free also resets the pointers, which lets the same structure be filled again below.
    TERVRaidSystemFree(&sys);
    EXPECT_EQ(sys.pRoot, nullptr);

    md.RemoveMember(1, "sda2");
    // The change is made on a local object and takes effect with Update.
    txmtest::MdArray swap = md.Array(1);
    swap.running = false;
    md.Update(swap);
    // The root array still runs, but without the swap array the call fails as a whole and leaves
    // pRoot null.
    EXPECT_EQ(TERVRaidSystemGet(&sys), -1);
    EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_SYSTEM_FAILED);
    EXPECT_EQ(sys.pRoot, nullptr);
}

TEST(RaidList, RebuildProgressSumsTheArrays)
{
    txmtest::MdModel md;
    txmtest::MdArray a = TestArray(2);
    a.syncActive = 1;
    a.syncDone = 30;
    a.syncTotal = 100;
    md.AddArray(a);
    txmtest::MdArray b = TestArray(3);
    b.syncActive = 1;
    b.syncTotal = 50;  // nothing done yet
    md.AddArray(b);
    txmtest::MdArray c = TestArray(4);
    // This array has figures but no running sync. If they were counted, the sums would be 37 and
    // 159 instead of 30 and 150.
    c.syncDone = 7;  // not running
    c.syncTotal = 9;
    md.AddArray(c);

    tlibc::SzList paths(TLIBCSzListAlloc(512));
    for (const char *p : {"/dev/md2", "/dev/md3", "/dev/md4"}) TLIBCSzListPush(&paths.p, p);
    uint64_t done = 0, total = 0;
    ASSERT_EQ(TERVRaidRebuildProgressCalculate(paths.p, &done, &total), 0);
    // 30 + 0 blocks done, out of 100 + 50. An array that has just begun adds to the total even
    // though it adds nothing to the part done.
    EXPECT_EQ(done, 30u);
    EXPECT_EQ(total, 150u);

    // One array that cannot be opened makes the whole calculation fail, instead of being left out
    // of the sums.
    TLIBCSzListPush(&paths.p, "/dev/md8");
    EXPECT_EQ(TERVRaidRebuildProgressCalculate(paths.p, &done, &total), -1);
    EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_OPEN_FAILED);
    EXPECT_EQ(TERVRaidRebuildProgressCalculate(nullptr, &done, &total), -1);
}

}  // namespace
