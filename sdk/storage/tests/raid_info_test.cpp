// One md array's record from the kernel and its members: status, member states, sizes, failing requests.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <string>
#include <vector>

#include "md_arrays.h"
#include "terv_raid.h"
#include "tlibc_err.h"
#include "txm_md_model.h"
#include "txm_test.h"
#include "tlibc_raii.h"

namespace {

using RaidPtr = tlibc::Owner<RAID_INFO, TERVRaidInfoFree>;

// The first `count` of sda5, sdb5, ... in sync.
std::vector<txmtest::MdMember> InSync(int count)
{
    // There are six names, so count may be at most 6; beyond that begin() + count would run past
    // the end of the vector.
    const std::vector<std::string> disks = {"sda", "sdb", "sdc", "sdd", "sde", "sdf"};
    return InSyncMembers(std::vector<std::string>(disks.begin(), disks.begin() + count), 5);
}

// The expected result has three values: 1 comes with a record, 0 means the array is not running,
// and -1 is a failure. The owner frees the record and is empty when there is none, which callers
// test as false.
RaidPtr Read(const char *path, int expect = 1)
{
    RAID_INFO *raid = nullptr;
    EXPECT_EQ(TERVRaidInfoGet(path, &raid), expect) << "error 0x" << std::hex << TLIBCErrGet();
    return RaidPtr(raid);
}

// Gives one text per member, made of path, state and slot, in list order: "/dev/sde5 1 2" is sde5,
// in sync, slot 2. Tests can thus compare order and content at once.
std::vector<std::string> Members(const RAID_INFO *raid)
{
    std::vector<std::string> out;
    for (const RAID_DISK_LIST *d = raid->pDiskList; d != nullptr; d = d->pNext) {
        out.push_back(std::string(d->szPath) + " " + std::to_string(d->state) + " " + std::to_string(d->slot));
    }
    return out;
}

TEST(RaidInfo, StatusFollowsTheMembersInSync)
{
    struct Case {
        const char *what;
        int kernelLevel, raidDisks;
        std::vector<txmtest::MdMember> members;
        int status;
    };
    // The members in sync are weighed against what the level can lose: one disk for RAID 5, two
    // for RAID 6, none for RAID 0. RAID 5 of 4 is degraded with 3 and crashed with 2. A member in
    // error makes the array crashed even where two of three in sync would otherwise read as
    // degraded.
    const Case cases[] = {
        {"RAID 5, all in sync", 5, 4, InSync(4), RAID_STATUS_NORMAL},
        {"RAID 5, one missing", 5, 4, InSync(3), RAID_STATUS_DEGRADED},
        {"RAID 5, two missing", 5, 4, InSync(2), RAID_STATUS_CRASHED},
        {"RAID 5, one member in error", 5, 3,
         {{"sda5", "in_sync", "0"}, {"sdb5", "in_sync", "1"}, {"sdc5", "write_mostly,error", "2"}},
         RAID_STATUS_CRASHED},
        {"RAID 5, a rebuilding spare does not count", 5, 3,
         {{"sda5", "in_sync", "0"}, {"sdb5", "in_sync", "1"}, {"sdc5", "spare", "2"}}, RAID_STATUS_DEGRADED},
        {"RAID 1 of 2, one in sync", 1, 2, InSync(1), RAID_STATUS_DEGRADED},
        {"RAID 6 of 5, two missing", 6, 5, InSync(3), RAID_STATUS_DEGRADED},
        {"RAID 6 of 5, three missing", 6, 5, InSync(2), RAID_STATUS_CRASHED},
        {"RAID 0, one missing", 0, 2, InSync(1), RAID_STATUS_CRASHED},
        {"no members", 1, 2, {}, RAID_STATUS_CRASHED},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        txmtest::MdModel md;
        md.AddArray(TestArray(2, c.kernelLevel, c.raidDisks), c.members);
        RaidPtr raid = Read("/dev/md2");
        ASSERT_TRUE(raid);
        EXPECT_EQ(raid->status, c.status);
    }
}

TEST(RaidInfo, Raid10TakesItsStatusFromTheStatusRequest)
{
    const std::pair<int, int> answers[] = {{0, RAID_STATUS_NORMAL}, {1, RAID_STATUS_DEGRADED}, {2, RAID_STATUS_CRASHED}};
    for (auto [answer, status] : answers) {
        txmtest::MdModel md;
        txmtest::MdArray a = TestArray(3, 10, 4);
        a.statusAnswer = answer;
        md.AddArray(a, InSync(1));  // members that alone would read as crashed
        RaidPtr raid = Read("/dev/md3");
        ASSERT_TRUE(raid);
        EXPECT_EQ(raid->level, RAID_LEVEL_10);
        EXPECT_EQ(raid->status, status);
    }

    txmtest::MdModel md;
    txmtest::MdArray a = TestArray(3, 10, 4);
    // An answer outside 0 to 2 fails the read even though all four members are in sync; no status
    // is derived from them instead.
    a.statusAnswer = 7;
    md.AddArray(a, InSync(4));
    Read("/dev/md3", -1);
    EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_FAILED);
    EXPECT_TRUE(txmtest::SyslogContains("unknown raid status, status=7"));
}

TEST(RaidInfo, FillsTheRecordFromTheKernelAndTheMembers)
{
    txmtest::MdModel md;
    txmtest::MdArray a = TestArray(2, 5, 4);
    a.verMajor = 1;
    a.verMinor = 2;
    a.activeDisks = 3;
    a.spareDisks = 2;
    a.syncActive = 1;
    a.syncDone = 100;
    a.syncTotal = 4000;
    // sdb5 and sdc5 are both spares by their state; the slot text, none or 3, is what separates a
    // hot spare from a disk being rebuilt.
    md.AddArray(a, {{"sda5", "in_sync", "0"}, {"sdb5", "spare", "none"}, {"sdc5", "spare", "3"},
                    {"sdd5", "in_sync", "1"}, {"sde5", "in_sync", "2"}});
    RaidPtr raid = Read("/dev/md2");
    ASSERT_TRUE(raid);
    EXPECT_EQ(raid->mdNum, 2);
    EXPECT_STREQ(raid->szPath, "/dev/md2");
    EXPECT_STREQ(raid->szUUID, "");
    EXPECT_EQ(raid->level, RAID_LEVEL_5);
    EXPECT_EQ(raid->verMajor, 1);
    EXPECT_EQ(raid->verMinor, 2);
    EXPECT_EQ(raid->raidDisks, 4);
    EXPECT_EQ(raid->activeDisks, 3);
    EXPECT_EQ(raid->spareDisks, 2);
    EXPECT_EQ(raid->ullSize, 1ULL << 30);
    EXPECT_EQ(raid->ullComponentSize, 1048576ULL * 1024);
    // Kind 1 is a running sync that has done something, here 100 of 4000; a running one still at 0
    // has kind 2.
    EXPECT_EQ(raid->rebuild.kind, 1);
    EXPECT_EQ(raid->rebuild.ullDone, 100u);
    EXPECT_EQ(raid->rebuild.ullTotal, 4000u);
    EXPECT_EQ(raid->status, RAID_STATUS_DEGRADED);  // slot 3 is still being rebuilt
    // Reverse name order; in_sync, hot spare, spare with a slot.
    EXPECT_EQ(Members(raid.get()), (std::vector<std::string>{"/dev/sde5 1 2", "/dev/sdd5 1 1", "/dev/sdc5 8 3",
                                                             "/dev/sdb5 16 -1", "/dev/sda5 1 0"}));

    // The copy has member nodes of its own, since both owners free their lists. Its order is the
    // reverse of the source's, so code that relies on the order must not swap one for the other.
    RaidPtr copy(TERVRaidInfoDup(raid.get()));
    ASSERT_TRUE(copy);
    EXPECT_NE(copy->pDiskList, raid->pDiskList);
    EXPECT_EQ(Members(copy.get()), (std::vector<std::string>{"/dev/sda5 1 0", "/dev/sdb5 16 -1", "/dev/sdc5 8 3",
                                                             "/dev/sdd5 1 1", "/dev/sde5 1 2"}));
    EXPECT_EQ(copy->ullSize, raid->ullSize);
    EXPECT_EQ(TERVRaidInfoDup(nullptr), nullptr);
}

TEST(RaidInfo, MemberStateAndSlotTexts)
{
    struct Case {
        const char *state, *slot;
        int wantState, wantSlot;
    };
    // The words faulty and error win over in_sync wherever they stand in the state text.
    const Case cases[] = {
        {"in_sync", "0", RAID_DISK_IN_SYNC, 0},
        {"spare", "none", RAID_DISK_SPARE, -1},
        {"spare", "3", RAID_DISK_SPARE_SLOT, 3},
        {"faulty,in_sync", "1", RAID_DISK_FAULTY, 1},
        {"in_sync,error", "2", RAID_DISK_ERROR, 2},
        {"write_mostly", "4", RAID_DISK_IN_SYNC, 4},  // names none of the words
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.state) + " / " + c.slot);
        txmtest::WriteFile("/sys/block/md5/md/dev-sdf6/state", std::string(c.state) + "\n");
        txmtest::WriteFile("/sys/block/md5/md/dev-sdf6/slot", std::string(c.slot) + "\n");
        RAID_DISK_LIST *node = nullptr;
        // The device path comes from the folder's name: dev-sdf6 becomes /dev/sdf6. The new node
        // belongs to the caller, who frees it.
        ASSERT_EQ(TERVRaidDiskCreate("/sys/block/md5/md/dev-sdf6", &node), 0);
        EXPECT_STREQ(node->szPath, "/dev/sdf6");
        EXPECT_EQ(node->state, c.wantState);
        EXPECT_EQ(node->slot, c.wantSlot);
        TERVRaidDiskListFree(node);
    }
}

TEST(RaidInfo, MemberThatCannotBeReadIsLeftOut)
{
    txmtest::MdModel md;
    md.AddArray(TestArray(2, 1, 2), InSync(2));
    txmtest::MakeDirs("/sys/block/md2/md/dev-sdc5");  // no state file
    txmtest::WriteFile("/sys/block/md2/md/dev-sdd5/state", "in_sync\n");
    txmtest::WriteFile("/sys/block/md2/md/dev-sdd5/slot", "");  // empty slot
    // The read still succeeds: a member that cannot be read drops out of the list and does not
    // fail the array.
    RaidPtr raid = Read("/dev/md2");
    ASSERT_TRUE(raid);
    EXPECT_EQ(Members(raid.get()), (std::vector<std::string>{"/dev/sdb5 1 1", "/dev/sda5 1 0"}));

    RAID_DISK_LIST *node = nullptr;
    EXPECT_EQ(TERVRaidDiskCreate("/sys/block/md2/md/sdd5", &node), -1);  // no "dev-"
    EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_PATH_NOT_USABLE);
    EXPECT_EQ(TERVRaidDiskCreate("/sys/block/md2/md/dev-sdc5", &node), -1);
    EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_OPEN_FAILED);
    EXPECT_EQ(node, nullptr);
}

TEST(RaidInfo, ComponentSize)
{
    struct Case {
        const char *what;
        int kernelLevel, verMajor;
        uint64_t sizeBytes;
        long long sizeField;
        uint64_t componentKiB;
        uint64_t want;  // bytes
    };
    // The field and sysfs hold different numbers where either could be used, so the result shows
    // its source. The field serves version 0 superblocks, even at 5 TiB, and small arrays;
    // 0xFFFFFFFF bytes, one short of 4 GiB, already goes to sysfs. There, 4294967296 KiB no longer
    // fits 32 bits. RAID 0 and linear give 0 although both sources say 2000.
    const Case cases[] = {
        {"0.90 superblock: the record's field", 5, 0, 5ULL << 40, 1000, 9999, 1000ULL * 1024},
        {"small array: the record's field", 5, 1, 1ULL << 30, 2000, 9999, 2000ULL * 1024},
        {"large array: sysfs", 5, 1, 0xFFFFFFFFULL, 2000, 4294967296ULL, 4294967296ULL * 1024},
        {"field 0: sysfs", 1, 1, 1ULL << 30, 0, 3000, 3000ULL * 1024},
        {"RAID 0", 0, 1, 1ULL << 30, 2000, 2000, 0},
        {"linear", -1, 1, 1ULL << 30, 2000, 2000, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        txmtest::MdModel md;
        txmtest::MdArray a = TestArray(4, c.kernelLevel, 2);
        a.verMajor = c.verMajor;
        a.sizeBytes = c.sizeBytes;
        a.sizeField = c.sizeField;
        a.componentKiB = c.componentKiB;
        md.AddArray(a, InSync(2));
        RaidPtr raid = Read("/dev/md4");
        ASSERT_TRUE(raid);
        EXPECT_EQ(raid->ullComponentSize, c.want);
    }
}

TEST(RaidInfo, ComponentSizeOfPartitionableArraysAndUnreadableFiles)
{
    txmtest::BindProcFile("/proc/devices",
                          "Character devices:\n  1 mem\n# 254 mdp is not here\n\n"
                          "Block devices:\n  9 md\n254 mdp\n259 blkext\n");
    txmtest::MdModel md;
    txmtest::MdArray a = TestArray(1, 1, 2);
    a.devMajor = 254;
    // Each partitionable array takes 64 minors, so 3 << 6 = 192 is array 3 and its folder is
    // md_d3, whatever number the opened node /dev/md1 carries.
    a.devMinor = 3 << 6;
    md.AddArray(a);
    txmtest::WriteFile("/sys/block/md_d3/md/component_size", "777\n");
    int fd = open("/dev/md1", O_RDONLY);
    ASSERT_GE(fd, 0);
    // The file counts in KiB and the result in 512-byte sectors: 777 * 2 = 1554.
    EXPECT_EQ(TERVRaidComponentSizeGet(fd), 1554u);

    txmtest::WriteFile("/sys/block/md_d3/md/component_size", std::string(50, '1'));  // a full buffer
    EXPECT_EQ(TERVRaidComponentSizeGet(fd), 0u);
    txmtest::RemoveAll("/sys/block/md_d3");
    // A missing file gives 0 just as an overlong one does, so a caller has to read 0 as a size
    // that is not known.
    EXPECT_EQ(TERVRaidComponentSizeGet(fd), 0u);
    close(fd);
}

TEST(RaidInfo, ArrayThatIsNotRunningOrMissing)
{
    txmtest::MdModel md;
    txmtest::MdArray a = TestArray(2, 5, 3);
    a.running = false;
    md.AddArray(a, InSync(3));
    txmtest::SyslogClear();
    // The result is 0 without a record, not -1, because the node is there but no array runs on it.
    // The error code is set all the same.
    EXPECT_FALSE(Read("/dev/md2", 0));
    EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_NOT_EXIST);
    EXPECT_EQ(TERVRaidIsDetected("/dev/md2"), 0);
    EXPECT_TRUE(txmtest::SyslogMessages().empty());

    EXPECT_FALSE(Read("/dev/md9", -1));  // no node
    EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_OPEN_FAILED);
    EXPECT_EQ(TERVRaidIsDetected("/dev/md9"), -1);
    // A path that names no md device is refused with a code of its own, apart from the failed open
    // of a missing md node.
    EXPECT_FALSE(Read("/dev/sda", -1));
    EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_BAD_PATH);
    EXPECT_EQ(TERVRaidInfoGet(nullptr, nullptr), -1);
    EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_BAD_PARAMETER);
}

TEST(RaidInfo, FailingRequestsFailTheRead)
{
    struct Case {
        const char *what;
        void (*set)(txmtest::MdArray &);
        int code;
    };
    // Each row changes a good two-disk RAID 5 before it is added to the model. ENODEV on the sync
    // status is set apart as not existing, yet the read still returns -1 and not the 0 of a
    // stopped array.
    const Case cases[] = {
        {"array info", [](txmtest::MdArray &a) { a.infoErrno = EIO; }, TLIBC_ERR_FAILED},
        {"size", [](txmtest::MdArray &a) { a.sizeErrno = EIO; }, TLIBC_ERR_FAILED},
        {"sync status", [](txmtest::MdArray &a) { a.syncErrno = ENOTTY; }, TLIBC_ERR_FAILED},
        {"sync status gone", [](txmtest::MdArray &a) { a.syncErrno = ENODEV; }, TLIBC_ERR_NOT_EXIST},
        {"unknown level", [](txmtest::MdArray &a) { a.kernelLevel = 4; }, TLIBC_ERR_BAD_PARAMETER},
        {"negative disk count", [](txmtest::MdArray &a) { a.raidDisks = INT_MIN; }, TLIBC_ERR_BAD_FORMAT},
        {"negative disk count of RAID 1",
         [](txmtest::MdArray &a) {
             a.kernelLevel = 1;
             a.raidDisks = -1;
         },
         TLIBC_ERR_BAD_FORMAT},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        txmtest::MdModel md;
        txmtest::MdArray a = TestArray(2, 5, 2);
        c.set(a);
        md.AddArray(a, InSync(2));
        EXPECT_FALSE(Read("/dev/md2", -1));
        EXPECT_EQ(TLIBCErrGet(), c.code);
    }
}

TEST(RaidInfo, RequestHelpersMapTheirAnswers)
{
    txmtest::MdModel md;
    txmtest::MdArray a = TestArray(2, 5, 2);
    a.syncActive = 1;
    a.syncTotal = 500;
    md.AddArray(a, InSync(2));
    int fd = open("/dev/md2", O_RDONLY);
    ASSERT_GE(fd, 0);
    RAID_REBUILD_STATUS st{};
    ASSERT_EQ(TERVRaidRebuildStatusGet(fd, &st), 0);
    EXPECT_EQ(st.kind, 2);  // running, nothing done yet
    EXPECT_EQ(st.ullTotal, 500u);

    a.syncActive = 0;
    a.syncDone = 10;
    md.Update(a);
    // With no sync active the done value of 10 is not passed on, and the 500 left in st by the
    // call before has to be overwritten, so a reused struct shows no old progress.
    ASSERT_EQ(TERVRaidRebuildStatusGet(fd, &st), 0);
    EXPECT_EQ(st.kind, 0);
    EXPECT_EQ(st.ullDone, 0u);
    EXPECT_EQ(st.ullTotal, 0u);

    EXPECT_EQ(TERVRaidRebuildStatusGet(-1, &st), -1);
    EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_BAD_PARAMETER);
    EXPECT_EQ(TERVRaidIoctlSize(fd, nullptr), -1);
    EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_BAD_PARAMETER);
    close(fd);

    // RAID 1 can lose all disks but one, 3 - 1 = 2; RAID 10 half of them rounded down, 5 / 2 = 2;
    // linear none. An unknown level gives -1.
    EXPECT_EQ(TERVRaidParityDiskCount(RAID_LEVEL_1, 3), 2);
    EXPECT_EQ(TERVRaidParityDiskCount(RAID_LEVEL_10, 5), 2);
    EXPECT_EQ(TERVRaidParityDiskCount(RAID_LEVEL_LINEAR, 5), 0);
    EXPECT_EQ(TERVRaidParityDiskCount(64, 5), -1);
    for (const int level : {RAID_LEVEL_1, RAID_LEVEL_10, RAID_LEVEL_5}) {
        // INT_MIN - 1 would overflow, so the count has to be checked before anything is subtracted
        // from it.
        EXPECT_EQ(TERVRaidParityDiskCount(level, INT_MIN), -1);
        EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_BAD_PARAMETER);
    }
}

TEST(RaidInfo, SizeThroughTheSystemsOwnRequest)
{
    // No model: the kernel answers on a 64 MiB loop-backed node.
    txmtest::AttachDisk("/dev/md7", 64);
    int fd = open("/dev/md7", O_RDONLY);
    ASSERT_GE(fd, 0);
    uint64_t size = 0;
    EXPECT_EQ(TERVRaidIoctlSize(fd, &size), 0);
    EXPECT_EQ(size, 67108864u);
    // A loop device is no md array.
    RAID_KERNEL_ARRAY_INFO info{};
    EXPECT_EQ(TERVRaidIoctlInfo(fd, &info), -1);
    EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_FAILED);
    close(fd);
}

TEST(RaidInfo, StateFiles)
{
    struct Case {
        const char *text;
        int action;
    };
    // A shortened text counts as the first action it begins: res gives reshape, 2, and not resync,
    // 3, and an empty line gives 0, as idle does. The order in which the names are tried therefore
    // matters.
    const Case actions[] = {{"idle\n", 0},  {"frozen\n", 1}, {"reshape\n", 2}, {"resync\n", 3}, {"check\n", 4},
                            {"repair\n", 5}, {"recover\n", 6}, {"\n", 0},       {"res\n", 2},    {"bogus\n", -1}};
    for (const Case &c : actions) {
        SCOPED_TRACE(c.text);
        txmtest::WriteFile("/sys/block/md3/md/sync_action", c.text);
        // -7 is no action number, so a call that returns 0 without storing an action is caught.
        int action = -7;
        EXPECT_EQ(TERVRaidSyncActionGet(3, &action), c.action < 0 ? -1 : 0);
        if (c.action >= 0) {
            EXPECT_EQ(action, c.action);
        }
    }
    int action = 0;
    EXPECT_EQ(TERVRaidSyncActionGet(8, &action), -1);  // no such array
    EXPECT_EQ(TERVRaidSyncActionGet(3, nullptr), -1);

    // Here only the start of the text has to fit, so clean-ish counts as clean and gives 1. The
    // text active gives 0 and an empty file -1, so callers must not treat the result as a plain
    // yes or no.
    const std::pair<const char *, int> states[] = {{"clean\n", 1}, {"clean-ish", 1}, {"active\n", 0}, {"", -1}};
    for (auto [text, want] : states) {
        txmtest::WriteFile("/sys/block/md3/md/array_state", text);
        EXPECT_EQ(TERVRaidCheckActive("/dev/md3"), want) << text;
    }
    EXPECT_EQ(TERVRaidCheckActive("/dev/md8"), -1);
    EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_OPEN_FAILED);
    EXPECT_EQ(TERVRaidCheckActive("/dev/sda"), -1);
    EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_BAD_PATH);
}

}  // namespace
