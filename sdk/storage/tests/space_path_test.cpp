// Unused names for new spaces, pool volume names, and the smallest disk that can stand in for one.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "md_arrays.h"
#include "pool_meta_area.h"
#include "partition_disks.h"
#include "raid_array.h"
#include "terv_lvm.h"
#include "terv_pool_meta.h"
#include "terv_raid.h"
#include "terv_space.h"
#include "terv_space_block.h"
#include "terv_space_lock.h"
#include "terv_space_path.h"
#include "tlibc_err.h"
#include "tlibc_szlist.h"
#include "txm_flash_cache.h"
#include "txm_internal_volumes.h"
#include "txm_lock_holder.h"
#include "txm_md_model.h"
#include "txm_sfdisk_model.h"
#include "txm_stand_in.h"
#include "txm_test.h"

namespace {

using pool_meta_test::AreaBytes;

// Lies in the "/dev/vg1" pool that the name parsing test passes in its contexts. That test puts a
// plain file here with the records to be looked up.
const char *const kArea = "/dev/vg1/terv_vg_reserved_area";

// Copies the entries in list order, so a comparison covers order and duplicates too. The list
// itself must not be null.
std::vector<std::string> Items(const TLIB_SZLIST *list)
{
    std::vector<std::string> items;
    for (int i = 0; i < list->nItem; ++i) items.push_back(TLIBCSzListGet(list, i));
    return items;
}

// The list and the space belong to the fixture and are freed after each test. Tests that need a
// space put it into space_, and the hybrid test swaps it between its cases.
class SpacePath : public ::testing::Test {
protected:
    void SetUp() override
    {
        partition_test::InternalDiskModel();
        list_ = TLIBCSzListAlloc(512);
    }
    void TearDown() override
    {
        TLIBCSzListFree(list_);
        TERVSpaceInfoListFree(space_);
    }

    // The names of the kind appended to a fresh list; rc gets the result.
    std::vector<std::string> Unused(int kind, int count, int *rc = nullptr)
    {
        // The call under test appends to whatever the list holds, so names from an earlier call
        // are cleared first.
        TLIBCSzListClear(list_);
        // The list goes in by address, so the call is able to replace it. For that reason the
        // names are read from list_ afterwards and not from a pointer saved before.
        int got = TERVSpacePathUnusedGet(kind, count, &list_);
        if (rc != nullptr) *rc = got;
        return Items(list_);
    }

    // Writes a building file by which the builder with this pid lays claim to a path. The pid
    // stands in the name and in the text.
    static void Building(pid_t pid, int id, const std::string &path)
    {
        txmtest::WriteFile("/tmp/space/space_building_" + std::to_string(pid) + "_" + std::to_string(id),
                           "pid=" + std::to_string(pid) + "\npath=" + path + "\n");
    }

    TLIB_SZLIST *list_ = nullptr;
    SPACE_INFO *space_ = nullptr;
};

TEST_F(SpacePath, UnusedVolumePathsSkipTheMapsVolumes)
{
    txmtest::InternalVolumes machine;
    txmtest::RaidVolumeSpec first;
    // Neither volume is mounted, so its mount cannot be the reason why a path counts as taken.
    first.mounted = false;
    txmtest::RaidVolumeSpec third;
    third.path = "/volume3";
    third.array = {.md = 3, .members = {"sdc3", "sdd3"}};
    third.mounted = false;
    machine.AddRaidVolume(first);
    machine.AddRaidVolume(third);
    machine.Write();
    // With 1 and 3 taken, the two lowest free numbers are 2 and 4: gaps are filled before higher
    // numbers are used.
    EXPECT_EQ(Unused(SPACE_UNUSED_VOLUME, 2), (std::vector<std::string>{"/volume2", "/volume4"}));
}

TEST_F(SpacePath, UnusedVolumeGroupsSkipThePoolsOfTheMap)
{
    // Pool 2 of the map has no node left in /dev.
    txmtest::InternalVolumes machine;
    txmtest::PoolSpec pool;
    pool.vg = 2;
    pool.volumes = {{.path = "/volume1", .name = "volume_1", .mounted = false}};
    machine.AddPool(pool);
    machine.Write();
    txmtest::RemoveAll("/dev/mapper/vg2-volume_1");
    txmtest::RemoveAll("/dev/vg2");
    // Number 2 is passed over though its folder and its mapper node are gone, which leaves 1 and
    // 3.
    EXPECT_EQ(Unused(SPACE_UNUSED_VG, 2), (std::vector<std::string>{"/dev/vg1", "/dev/vg3"}));
}

TEST_F(SpacePath, UnusedMdDevicesSkipArraysAndOtherBuilders)
{
    txmtest::MdModel md;
    md.AddArray(TestArray(2), InSyncMembers({"sda", "sdb"}, 5));
    md.AddArray(TestArray(3), InSyncMembers({"sda", "sdb"}, 6));
    // The claim on md4 needs a pid that is alive and not the caller's own. The child does nothing
    // but provide one.
    pid_t other = fork();
    ASSERT_GE(other, 0);
    if (other == 0) {
        // Sleeps until a signal arrives; the SIGKILL below ends the child, so the _exit is a mere
        // fallback.
        pause();
        _exit(0);
    }
    Building(other, 1, "/dev/MD4");     // another living builder, written in capitals
    Building(getpid(), 2, "/dev/md5");  // the caller's own building file
    // The arrays take md2 and md3, and the child's claim takes md4 in spite of its capitals. The
    // caller's own claim on md5 does not count against it, so the answer starts with md5.
    EXPECT_EQ(Unused(SPACE_UNUSED_MD, 3), (std::vector<std::string>{"/dev/md5", "/dev/md6", "/dev/md7"}));
    kill(other, SIGKILL);
    // Reaps the child, so its pid does not live on as an ended process in later tests.
    waitpid(other, nullptr, 0);
}

TEST_F(SpacePath, UnusedVolumeGroupsSkipLeftDevices)
{
    // Either trace is enough to block a number: a folder "/dev/vg1", or a mapper node whose name
    // starts with "vg2-".
    txmtest::MakeDirs("/dev/vg1");
    txmtest::WriteFile("/dev/mapper/vg2-lv", "");
    EXPECT_EQ(Unused(SPACE_UNUSED_VG, 2), (std::vector<std::string>{"/dev/vg3", "/dev/vg4"}));
    txmtest::MakeDirs("/dev/vg1000");
    // This kind draws from a high range of numbers. Lower ones such as vg3 are free, yet with
    // vg1000 taken the answer is vg1001.
    EXPECT_EQ(Unused(SPACE_UNUSED_VG_HIGH, 1), (std::vector<std::string>{"/dev/vg1001"}));
}

TEST_F(SpacePath, UnusedReuseIdsSkipTheSpaceMeta)
{
    // The ids count as taken whichever section holds them, here one under an array and one under a
    // volume group.
    txmtest::WriteFile("/tmp/space/space_meta.status",
                       "[/dev/md2]\nreuse_space_id=\"reuse_1\"\n[/dev/vg1]\nreuse_space_id=\"reuse_3\"\n");
    EXPECT_EQ(Unused(SPACE_UNUSED_REUSE_ID, 2), (std::vector<std::string>{"reuse_2", "reuse_4"}));
}

TEST_F(SpacePath, UnusedSSDCacheIdsSkipEveryCacheConfiguration)
{
    txmtest::FlashCacheLibrary lib;
    for (const char *id : {"ssd_1", "ssd_3"}) {
        // A row begins with the helper's default columns, and just column 0, the id, is replaced.
        lib.configs.push_back(txmtest::FlashCacheConfRow());
        lib.configs.back()[0] = id;
    }
    txmtest::PlaceFlashCacheLibrary(lib);
    // ssd_1 and ssd_3 are in use, so the gap at 2 is filled first and 4 comes next.
    EXPECT_EQ(Unused(SPACE_UNUSED_SSD_CACHE, 2), (std::vector<std::string>{"ssd_2", "ssd_4"}));
}

TEST_F(SpacePath, ArgumentsAndCounts)
{
    int rc = 0;
    // Cleared so that the code checked below is known to come from the refused kind.
    TLIBCErrSetCode(0);
    EXPECT_EQ(Unused(7, 1, &rc), std::vector<std::string>{});
    EXPECT_EQ(rc, -1);
    EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_BAD_PARAMETER);
    EXPECT_TRUE(txmtest::SyslogContains("Bad parameters: type=7"));
    // Without a list to append to, the call fails even for a valid kind and count.
    EXPECT_EQ(TERVSpacePathUnusedGet(SPACE_UNUSED_MD, 1, nullptr), -1);

    // A count of 0 is logged as a bad parameter but still returns 0 and adds no name, unlike the
    // unknown kind above, which returns -1.
    EXPECT_EQ(Unused(SPACE_UNUSED_MD, 0, &rc), std::vector<std::string>{});
    EXPECT_EQ(rc, 0);
    EXPECT_TRUE(txmtest::SyslogContains("Bad parameters, pathCount: 0"));

    // Names go after what the list holds.
    TLIBCSzListPush(&list_, "/dev/vg9");
    // Called directly because the Unused helper would clear the list. The entry already there
    // stays in front, and the new name is placed behind it.
    EXPECT_EQ(TERVSpacePathUnusedGet(SPACE_UNUSED_VG, 1, &list_), 0);
    EXPECT_EQ(Items(list_), (std::vector<std::string>{"/dev/vg9", "/dev/vg1"}));
}

TEST_F(SpacePath, LogicalVolumeNamesGiveWhatTheyCarry)
{
    // Two records tie a logical volume name to a value. "iscsi_3" has one and "iscsi_4" has none,
    // and the cases below use that difference.
    txmtest::WriteFile(kArea, AreaBytes(2, {{"iscsi_3", "iqn.2000-01.com.example:target-3"}, {"volume_1", "v1"}}));
    // Carries the answer for the name "lv", which says nothing about its use by itself. It is
    // handed over just in the case that asks for it.
    TERV_BLOCK *block = TERVSpaceBlockAlloc();
    snprintf(block->szReferencePath, sizeof(block->szReferencePath), "/volume7");
    block->spaceType = SPACE_TYPE_VOLUME;

    struct Case {
        const char *lv;
        bool withBlock;
        int rc;
        const char *reference;
        int type;
    };
    // "volume_2" gives "/volume2" from its name alone, and an "iscsi_" name takes its reference
    // from the meta area, empty if there is no record. "lv" takes both path and type from the
    // block. The meta area's own volume is accepted but fills in nothing. "lv" without a block,
    // "volume_" without a number and an unknown prefix fail.
    const Case cases[] = {
        {"volume_2", false, 0, "/volume2", SPACE_TYPE_VOLUME},
        {"iscsi_3", false, 0, "iqn.2000-01.com.example:target-3", SPACE_TYPE_ISCSI},
        {"iscsi_4", false, 0, "", SPACE_TYPE_ISCSI},  // no key in the pool meta area
        {"lv", true, 0, "/volume7", SPACE_TYPE_VOLUME},
        {POOL_META_AREA_NAME, false, 0, "untouched", -3},
        {"lv", false, -1, "untouched", -3},
        {"volume_", false, -1, "untouched", -3},
        {"snapshot_1", false, -1, "untouched", -3},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.lv);
        LVM_LV_INFO lv{};
        snprintf(lv.szName, sizeof(lv.szName), "%s", c.lv);
        SPACE_LV_NAME_CTX ctx{c.withBlock ? block : nullptr, &lv, "/dev/vg1"};
        // "untouched" and -3 are values that no successful parse here produces, so finding them
        // afterwards shows that the outputs were not written.
        char buf[256] = "untouched";
        int type = -3;
        EXPECT_EQ(TERVSpacePoolLVNameParse(&ctx, buf, sizeof(buf), &type), c.rc);
        EXPECT_STREQ(buf, c.reference);
        EXPECT_EQ(type, c.type);
    }
    LVM_LV_INFO lv{};
    snprintf(lv.szName, sizeof(lv.szName), "volume_12");
    SPACE_LV_NAME_CTX ctx{nullptr, &lv, "/dev/vg1"};
    // "/volume12" takes 9 characters and the closing zero byte, 10 bytes in all, so a buffer of 8
    // is too small and the call fails.
    char small[8];
    int type = 0;
    EXPECT_EQ(TERVSpacePoolLVNameParse(&ctx, small, sizeof(small), &type), -1);  // "/volume12" does not fit
    TERVSpaceBlockFree(block);
}

TEST_F(SpacePath, DeletingAVolumeWhoseRemovalFails)
{
    struct Case {
        const char *name;
        const char *pool;
        int lvremoveStatus;
        bool cleanedUp;
    };
    const Case cases[] = {
        {"lvremove fails: cleaned up by force", "/dev/vg1", 5, true},
        {"lvremove works", "/dev/vg1", 0, false},
        {"a pool outside /dev gets no clean-up", "/volume1/vg1", 5, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string pool = c.pool;
        // A folder with content takes the place of the volume's node. A clean-up has to remove the
        // whole tree for the path to vanish.
        txmtest::MakeDirs(pool + "/volume_1/inside");
        // Starts with a count of 2. After the delete the count is 1, but the first record keeps
        // its slot and its value "v1"; just its key is replaced by POOL_META_DELETED_KEY.
        txmtest::WriteFile(pool + "/terv_vg_reserved_area", AreaBytes(2, {{"volume_1", "v1"}, {"volume_2", "v2"}}));
        // Answers and recorded calls outlive a case, so both are reset; otherwise the call counts
        // below would add up over the cases.
        txmtest::ClearStandInAnswers();
        txmtest::ClearStandInCalls();
        txmtest::AnswerStandIn("/sbin/lvremove", {}, {{.status = c.lvremoveStatus}});
        // Prints to both output streams, so the log check can show that both are caught.
        txmtest::AnswerStandIn("/sbin/dmsetup", {}, {{.out = "device busy?\n", .err = "no such device\n"}});
        txmtest::RemoveAll("/var/log/dmsetup_remove_log");

        // The result is 0 even when lvremove ends with status 5, also for the pool that gets no
        // clean-up. A caller cannot tell from it whether the volume is gone.
        EXPECT_EQ(TERVSpacePoolLVDelete(c.pool, (pool + "/volume_1").c_str()), 0);

        auto lvremove = txmtest::StandInCalls("/sbin/lvremove");
        ASSERT_EQ(lvremove.size(), 1u);
        EXPECT_EQ(lvremove[0].args, (std::vector<std::string>{"-f", pool + "/volume_1"}));
        auto dmsetup = txmtest::StandInCalls("/sbin/dmsetup");
        EXPECT_EQ(tlibc::ExistsNoFollow(pool + "/volume_1"), !c.cleanedUp);
        if (c.cleanedUp) {
            ASSERT_EQ(dmsetup.size(), 1u);
            // The mapper name joins the last part of the pool path and the volume name with a
            // dash: "/dev/vg1" and "volume_1" give "vg1-volume_1".
            EXPECT_EQ(dmsetup[0].args, (std::vector<std::string>{"remove", "/dev/mapper/vg1-volume_1"}));
            EXPECT_EQ(txmtest::ReadFileOr("/var/log/dmsetup_remove_log", ""), "device busy?\nno such device\n");
        } else {
            EXPECT_TRUE(dmsetup.empty());
        }
        // The key is deleted in every case; the other stays.
        EXPECT_EQ(txmtest::ReadFile(pool + "/terv_vg_reserved_area"),
                  AreaBytes(1, {{POOL_META_DELETED_KEY, "v1"}, {"volume_2", "v2"}}));
        // The lock is free again: another process takes it at once.
        EXPECT_NO_THROW(HoldingChild([] { return TERVSpaceLock(SPACE_LOCK_LVM_VG, 0) >= 0; }, "the lock"));
    }
    EXPECT_EQ(TERVSpacePoolLVDelete(nullptr, "/dev/vg1/volume_1"), -1);
}

TEST_F(SpacePath, MinimalDiskSizeOfArraysAndCaches)
{
    constexpr uint64_t kComponent = 1000000000000ULL;
    RAID_INFO *md2 = TestArray("/dev/md2", "", {"/dev/sda3", "/dev/sdb3"});
    // Component sizes are in bytes here, while the reserved areas in the cases are sector counts
    // multiplied by 512.
    md2->ullComponentSize = kComponent;
    RAID_INFO *md3 = TestArray("/dev/md3", "", {"/dev/sdc3", "/dev/sdd3"});
    md3->ullComponentSize = kComponent / 2;
    RAID_INFO *md4 = TestArray("/dev/md4", "", {"/dev/sde3"});  // RAID 0: no component size
    space_ = TERVSpaceInfoAlloc();
    space_->spaceType = SPACE_TYPE_POOL;
    space_->devType = SPACE_DEV_MULTI_RAID;
    // The order matters: md2 is the first array, md3 the smallest one and md4 the one without a
    // size, and the cases tell these apart. The space takes the arrays over, so TearDown frees
    // them with it.
    TERVRaidListPush(&space_->pRaidList, md2);
    TERVRaidListPush(&space_->pRaidList, md3);
    TERVRaidListPush(&space_->pRaidList, md4);

    struct Case {
        const char *name;
        int spaceType;
        int devType;
        const char *raid;
        int version;
        uint64_t size;
    };
    // The smallest array with a size gives 500000000000 + 65536 + 9437184 * 512 = 504831903744
    // bytes; md4's zero is not taken as the minimum. Layout version 1 reserves 2634660 sectors in
    // place of 9437184. The cache case goes by the first array, md2, although md3 is smaller, and
    // adds 256 + 65536 bytes with no data start.
    const Case cases[] = {
        {"the smallest array", SPACE_TYPE_POOL, SPACE_DEV_MULTI_RAID, nullptr, 7,
         kComponent / 2 + 65536 + 9437184ULL * 512},
        {"the named array", SPACE_TYPE_VOLUME, SPACE_DEV_RAID, "/dev/md2", 7, kComponent + 65536 + 9437184ULL * 512},
        {"layout version 1", SPACE_TYPE_VOLUME, SPACE_DEV_RAID, "/dev/md2", 1, kComponent + 65536 + 2634660ULL * 512},
        {"an array of no component size", SPACE_TYPE_VOLUME, SPACE_DEV_RAID, "/dev/md4", 7, 0},
        {"an SSD cache", SPACE_TYPE_SSD_CACHE, SPACE_DEV_RAID, nullptr, 7, kComponent + 256 + 65536},
        {"a basic space", SPACE_TYPE_VOLUME, SPACE_DEV_BASIC, nullptr, 7, 0},
        {"an unknown device type", SPACE_TYPE_VOLUME, 9, nullptr, 7, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The same space is retyped for each case while its arrays stay. A result of 0 thus comes
        // from the type or the named array and not from an empty space.
        space_->spaceType = c.spaceType;
        space_->devType = c.devType;
        SPACE_MIN_DISK_QUERY query{space_, c.raid, c.version};
        // Starts at 7, so a 0 afterwards was written by the call and is not a leftover.
        uint64_t size = 7;
        EXPECT_EQ(TERVSpaceMinimalDiskSizeGet(&query, &size), 0);
        EXPECT_EQ(size, c.size);
    }

    // A cache without an array returns 0 with size 0, just like a basic space. The error code is
    // the one sign of trouble, which is why it is cleared before the call.
    SPACE_INFO *bare = TERVSpaceInfoAlloc();
    bare->spaceType = SPACE_TYPE_SSD_CACHE;
    SPACE_MIN_DISK_QUERY noArray{bare, nullptr, 7};
    uint64_t size = 7;
    TLIBCErrSetCode(0);
    EXPECT_EQ(TERVSpaceMinimalDiskSizeGet(&noArray, &size), 0);
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_BAD_PARAMETER);
    TERVSpaceInfoListFree(bare);

    SPACE_MIN_DISK_QUERY noSpace{nullptr, nullptr, 7};
    // A query without a space and a missing query are real failures with -1, unlike the cases
    // above that report size 0.
    EXPECT_EQ(TERVSpaceMinimalDiskSizeGet(&noSpace, &size), -1);
    EXPECT_EQ(TERVSpaceMinimalDiskSizeGet(nullptr, &size), -1);
}

// A hybrid space of 2, 3 and 4 TB disks: slice 5 on all three, slice 6 on
// the two larger. A replacement disk must reach the end of the highest
// slice it takes part in.
TEST_F(SpacePath, MinimalDiskSizeOfAHybridSpace)
{
    // Positions are in sectors. Slice 5 ends at 9453280 + 3897561728 = 3907015008, and slice 6
    // starts 16096 sectors later.
    constexpr uint64_t kStart5 = 9453280, kSize5 = 3897561728ULL;
    constexpr uint64_t kStart6 = 3907031104ULL, kSize6 = 1953487904ULL;
    for (const char *disk : {"/dev/sda", "/dev/sdb", "/dev/sdc"}) {
        std::vector<txmtest::ModelPartition> table{{5, kStart5, kSize5, 0xfd}};
        // Index 7 is the letter behind "/dev/sd". The smallest disk, sda, gets slice 5 alone and
        // the other two get both slices.
        if (disk[7] != 'a') table.push_back({6, kStart6, kSize6, 0xfd});
        txmtest::SetPartitionTable(disk, table, false);
    }
    txmtest::MdModel md;
    md.AddArray(TestArray(2, 5, 3), InSyncMembers({"sda", "sdb", "sdc"}, 5));
    md.AddArray(TestArray(3, 1, 2), InSyncMembers({"sdb", "sdc"}, 6));
    auto superblock = [](const std::string &uuid) {
        return txmtest::MdSuperblock{{"Version", "1.2"}, {"Array UUID", uuid}, {"Raid Level", "raid5"}};
    };
    // Members of one array share an array UUID: "u-2" on the three slices 5 and "u-3" on the two
    // slices 6.
    for (const char *member : {"/dev/sda5", "/dev/sdb5", "/dev/sdc5"}) md.SetSuperblock(member, superblock("u-2"));
    for (const char *member : {"/dev/sdb6", "/dev/sdc6"}) md.SetSuperblock(member, superblock("u-3"));

    struct Case {
        const char *name;
        bool degraded;
        uint64_t size;
    };
    const Case cases[] = {
        {"healthy: the end of slice 6", false, (kStart6 + kSize6) * 512},
        {"the 2 TB disk failed: the end of slice 5", true, (kStart5 + kSize5) * 512},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Drops the space of the case before, or nothing in the first pass. The pointer is
        // replaced right away, so TearDown frees the last space once.
        TERVSpaceInfoListFree(space_);
        space_ = TERVSpaceInfoAlloc();
        space_->spaceType = SPACE_TYPE_VOLUME;
        space_->devType = SPACE_DEV_HYBRID;
        RAID_INFO *md2 = TestArray("/dev/md2", "", {"/dev/sda5", "/dev/sdb5", "/dev/sdc5"});
        RAID_INFO *md3 = TestArray("/dev/md3", "", {"/dev/sdb6", "/dev/sdc6"});
        md2->status = md3->status = RAID_STATUS_NORMAL;
        if (c.degraded) {
            space_->stateFlags = SPACE_STATE_DEGRADED;
            md2->status = RAID_STATUS_DEGRADED;
            // The head of the disk list is the member named first, sda5. That makes the 2 TB disk
            // the failed one, and md3 stays normal because sda has no part in it.
            md2->pDiskList->state = RAID_DISK_FAULTY;
        }
        TERVRaidListPush(&space_->pRaidList, md2);
        TERVRaidListPush(&space_->pRaidList, md3);
        SPACE_MIN_DISK_QUERY query{space_, nullptr, 7};
        uint64_t size = 7;
        EXPECT_EQ(TERVSpaceMinimalDiskSizeGet(&query, &size), 0);
        EXPECT_EQ(size, c.size);
    }
}

}  // namespace
