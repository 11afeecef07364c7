// Deleting spaces: a volume on its own array, a volume of a pool, and their cache settings.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "raid_array.h"
#include "space_disks.h"
#include "terv_lvm.h"
#include "terv_pool_meta.h"
#include "terv_raid.h"
#include "terv_space.h"
#include "terv_space_block.h"
#include "terv_space_map.h"
#include "terv_space_upkeep.h"
#include "txm_stand_in.h"
#include "txm_test.h"

namespace {

using namespace space_disks;

// The tests write the pool's metadata here as a plain file, and MetaValue reads it back by way of
// the pool path /dev/vg1.
const char *const kArea = "/dev/vg1/terv_vg_reserved_area";

class SpaceDelete : public ::testing::Test {
protected:
    void SetUp() override
    {
        // This check comes first because the lines after it, and the tests themselves, write to
        // paths such as /dev/sda. A fatal failure here also keeps the test body from running.
        ASSERT_TRUE(txmtest::InSandbox());
        PlaceMachine();
        PlaceDisks({"/dev/sda", "/dev/sdb", "/dev/sdc", "/dev/sdd"});
    }

    // A volume carved from the pool "/dev/vg1", or one on its own array.
    static SPACE_INFO *Volume(const char *path, const char *poolPath)
    {
        // The caller owns the result and releases it with TERVSpaceInfoListFree, which the tests
        // also rely on for the group info or array list attached below.
        SPACE_INFO *s = TERVSpaceInfoAlloc();
        s->spaceType = SPACE_TYPE_VOLUME;
        strcpy(s->szPath, path);
        strcpy(s->szPoolPath, poolPath);
        strcpy(s->szReferencePath, "/volume1");
        // Only the first seven characters decide: "/dev/vg1/volume_1" gets group info for
        // /dev/vg1, while "/dev/md2" gets an array. That array is md2 on sda3 and sdb3 whatever
        // the path says, so other array paths would not match it.
        if (strncmp(path, "/dev/vg", 7) == 0) {
            s->pVGInfo = TERVLvmVGInfoAlloc();
            strcpy(s->pVGInfo->szPath, "/dev/vg1");
        } else {
            s->devType = SPACE_DEV_RAID;
            TERVRaidListPush(&s->pRaidList, TestArray("/dev/md2", "", {"/dev/sda3", "/dev/sdb3"}));
        }
        return s;
    }
    static std::string MetaValue(const char *key)
    {
        char value[128] = "<none>";
        POOL_META_QUERY query{key, nullptr};
        if (TERVSpacePoolMetaGet("/dev/vg1", &query, value, sizeof(value)) != 0) return "<error>";
        return value;
    }
};

TEST_F(SpaceDelete, CacheSettingsOfAPoolVolumeAreItsTwoPoolMetaKeys)
{
    // The keys volume_1 and volume_2_cache_mode are neighbours that must survive. They would be
    // lost if the deletion matched by the prefix volume_1 or by the suffix _cache_mode.
    txmtest::WriteFile(kArea, PoolMetaArea({{"volume_1", "photos"},
                                            {"volume_1_cache_mode", "1"},
                                            {"volume_1_cache_uuid", "c-1"},
                                            {"volume_2_cache_mode", "2"}}));
    SPACE_INFO *volume = Volume("/dev/vg1/volume_1", "/dev/vg1");
    ASSERT_EQ(TERVSpaceCacheInfoDelete(volume), 0);
    EXPECT_EQ(MetaValue("volume_1_cache_mode"), "<none>");
    EXPECT_EQ(MetaValue("volume_1_cache_uuid"), "<none>");
    EXPECT_EQ(MetaValue("volume_1"), "photos");
    EXPECT_EQ(MetaValue("volume_2_cache_mode"), "2");

    // The group info still says /dev/vg1, so the path no longer lies under its group and no volume
    // name can be taken from it.
    strcpy(volume->szPath, "/dev/vgx/volume_1");
    txmtest::SyslogClear();
    EXPECT_EQ(TERVSpaceCacheInfoDelete(volume), -1);
    EXPECT_TRUE(txmtest::SyslogContains("Fail to parse lv name from [/dev/vgx/volume_1]"));
    TERVLvmVGInfoFree(volume->pVGInfo);
    // Clearing the pointer sets up the case of a pool volume without group info, and it also keeps
    // the list free below from releasing the same memory twice.
    volume->pVGInfo = nullptr;
    EXPECT_EQ(TERVSpaceCacheInfoDelete(volume), -1);
    TERVSpaceInfoListFree(volume);
}

TEST_F(SpaceDelete, CacheSettingsOfAVolumeOnItsOwnArrayAreInItsSuperBlocks)
{
    SPACE_INFO *volume = Volume("/dev/md2", "/dev/md2");
    EXPECT_EQ(TERVSpaceCacheInfoDelete(volume), -1);  // no block yet
    // The last two values are cache mode 1 and cache UUID c-1, the settings that the deletion has
    // to reset on both disks.
    WriteBlock({"/dev/sda", "/dev/sdb"}, {SPACE_TYPE_VOLUME, "/volume1", "kept", nullptr, {"uuid-md2"}, 1, "c-1"});
    ASSERT_EQ(TERVSpaceCacheInfoDelete(volume), 0);
    TERV_BLOCK *block = TERVSpaceBlockAlloc();
    for (const char *disk : {"/dev/sda", "/dev/sdb"}) {
        SCOPED_TRACE(disk);
        ASSERT_EQ(TERVSpaceDiskBlockGet(disk, block), 1);
        // The block itself stays: its mode goes from 1 to 3, not to 0, its UUID is emptied, and
        // the description is kept.
        EXPECT_EQ(block->cacheMode, 3);
        EXPECT_STREQ(block->szCacheUUID, "");
        EXPECT_STREQ(block->szDesc, "kept");
    }
    TERVSpaceBlockFree(block);

    // Pools and free areas keep no cache settings.
    volume->spaceType = SPACE_TYPE_POOL;
    EXPECT_EQ(TERVSpaceCacheInfoDelete(volume), 0);
    TERVSpaceInfoListFree(volume);
    EXPECT_EQ(TERVSpaceCacheInfoDelete(nullptr), -1);
}

// Two volumes, each on its own array: md2 on sda and sdb, md3 on sdc and sdd.
class TwoVolumes : public SpaceDelete {
protected:
    void SetUp() override
    {
        SpaceDelete::SetUp();
        AddMirror(md_, 2, {"sda", "sdb"}, 3);
        AddMirror(md_, 3, {"sdc", "sdd"}, 3);
        WriteBlock({"/dev/sda", "/dev/sdb"}, {SPACE_TYPE_VOLUME, "/volume1", "one", nullptr, {"uuid-md2"}});
        WriteBlock({"/dev/sdc", "/dev/sdd"}, {SPACE_TYPE_VOLUME, "/volume2", "two", nullptr, {"uuid-md3"}});
        // An empty answer means there are no volume groups, so the map can only hold the two
        // volumes that sit directly on arrays.
        txmtest::AnswerStandIn("/sbin/vgs", {"--noheading", "-o", "vg_name,vg_uuid,vg_size,vg_free,vg_extent_size"},
                               {{.out = ""}});
        txmtest::BindProcFile("/proc/partitions",
                              "major minor  #blocks  name\n\n   8        3    1048576 sda3\n"
                              "   8       19    1048576 sdb3\n   8       35    1048576 sdc3\n"
                              "   8       51    1048576 sdd3\n");
        // The dump builds the map from the arrays, blocks and answers prepared above, so it has to
        // come after them. Its return value is the number of spaces, here md2 and md3.
        ASSERT_EQ(TERVSpaceMapFileDump(), 2);
        // The dump may run tools of its own. Clearing the record leaves only the calls made by the
        // deletion under test.
        txmtest::ClearStandInCalls();
    }
    // Gives each mdadm call as its arguments joined by single spaces, leaving out those that start
    // with -E. Tests can then search for a device name anywhere in a call that may change
    // something.
    static std::vector<std::string> MdadmCalls()
    {
        std::vector<std::string> out;
        for (const auto &c : txmtest::StandInCalls("/sbin/mdadm")) {
            if (!c.args.empty() && c.args[0] == "-E") continue;  // reads
            std::string line;
            for (const auto &a : c.args) line += (line.empty() ? "" : " ") + a;
            out.push_back(line);
        }
        return out;
    }

    // This is a member, not a local of SetUp, so the modelled arrays last through the test body.
    txmtest::MdModel md_;
};

TEST_F(TwoVolumes, APathNoSpaceHasDeletesNothing)
{
    const std::string map = txmtest::ReadFile(SPACE_MAP_FILE);
    // An unknown path counts as success, unlike a null path. The checks below show that it runs no
    // tool and leaves the map file as it was.
    EXPECT_EQ(TERVSpaceDelete("/dev/md9"), 0);
    EXPECT_TRUE(txmtest::StandInCalls().empty());
    EXPECT_EQ(txmtest::ReadFile(SPACE_MAP_FILE), map);
    EXPECT_EQ(TERVSpaceDelete(nullptr), -1);
}

TEST_F(TwoVolumes, AVolumeOnItsOwnArrayTakesOnlyThatArrayAndItsDisksBlocks)
{
    // Whole disk contents are kept, so a change anywhere on the other volume's disks shows up, not
    // just one in its block.
    const std::string sdc = txmtest::ReadFile("/dev/sdc"), sdd = txmtest::ReadFile("/dev/sdd");
    ASSERT_EQ(TERVSpaceDelete("/dev/md2"), 0);

    // This loop would also pass with no calls at all. The has() checks further down prove that
    // mdadm really was run on md2 and both of its members.
    for (const std::string &call : MdadmCalls()) {
        SCOPED_TRACE(call);
        EXPECT_EQ(call.find("md3"), std::string::npos);
        EXPECT_EQ(call.find("sdc"), std::string::npos);
        EXPECT_EQ(call.find("sdd"), std::string::npos);
    }
    auto calls = MdadmCalls();
    auto has = [&](const std::string &part) {
        for (const auto &c : calls) {
            if (c.find(part) != std::string::npos) return true;
        }
        return false;
    };
    EXPECT_TRUE(has("/dev/md2"));
    EXPECT_TRUE(has("/dev/sda3"));
    EXPECT_TRUE(has("/dev/sdb3"));

    TERV_BLOCK *block = TERVSpaceBlockAlloc();
    // A return of 0 means that the disk holds no block, where 1 means that one was read.
    EXPECT_EQ(TERVSpaceDiskBlockGet("/dev/sda", block), 0);
    EXPECT_EQ(TERVSpaceDiskBlockGet("/dev/sdb", block), 0);
    TERVSpaceBlockFree(block);
    EXPECT_TRUE(txmtest::ReadFile("/dev/sdc") == sdc);
    EXPECT_TRUE(txmtest::ReadFile("/dev/sdd") == sdd);

    SPACE_INFO *list = nullptr;
    // The count of 1 must hold before list is used, since the next line reads its first entry.
    ASSERT_EQ(TERVSpaceMapFileParse(SPACE_MAP_FILE, &list), 1);
    EXPECT_STREQ(list->szPath, "/dev/md3");
    TERVSpaceInfoListFree(list);
}

TEST_F(SpaceDelete, AVolumeOfAPoolTakesItsLogicalVolumeAndCacheKeysOnly)
{
    txmtest::MdModel md;
    // The last argument picks the partition, so this mirror lies on sda5 and sdb5, where the
    // volumes above use partition 3.
    AddMirror(md, 2, {"sda", "sdb"}, 5);
    WriteBlock({"/dev/sda", "/dev/sdb"}, {SPACE_TYPE_POOL, "@storage_pool", "the pool", "/dev/vg1", {"uuid-md2"}});
    txmtest::WriteFile(kArea, PoolMetaArea({{"volume_1", "photos"},
                                            {"volume_1_cache_mode", "1"},
                                            {"volume_1_cache_uuid", "c-1"}}));
    txmtest::AnswerStandIn("/sbin/vgs", {"--noheading", "-o", "vg_name,vg_uuid,vg_size,vg_free,vg_extent_size"},
                           {{.out = "  vg1|vg-uuid|10737418240B|4194304B|4194304B\n"}});
    txmtest::AnswerStandIn("/sbin/vgs", {"--noheading", "-o", "pv_name", "/dev/vg1"}, {{.out = "  /dev/md2\n"}});
    // The group holds two logical volumes: the one to delete, 1073741824 bytes or 256 extents of
    // 4194304, and the one-extent reserved area with the metadata, which has to stay.
    txmtest::AnswerStandIn("/sbin/vgs", {"--noheading", "/dev/vg1", "-o", "lv_name,lv_uuid,lv_size"},
                           {{.out = "  volume_1|Ll-1|1073741824\n  terv_vg_reserved_area|Ll-0|4194304\n"}});
    txmtest::AnswerStandIn("/sbin/lvs", {"--noheading", "-o", "lv_uuid", "/dev/vg1/volume_1"}, {{.out = "  Ll-1\n"}});
    ASSERT_EQ(TERVSpaceMapFileDump(), 1);
    // The snapshots are taken after the dump and right before the deletion, so any difference
    // found later comes from the deletion.
    const std::string sda = txmtest::ReadFile("/dev/sda"), sdb = txmtest::ReadFile("/dev/sdb");
    txmtest::ClearStandInCalls();

    ASSERT_EQ(TERVSpaceDelete("/dev/vg1/volume_1"), 0);
    std::vector<std::vector<std::string>> removed;
    for (const auto &c : txmtest::StandInCalls("/sbin/lvremove")) removed.push_back(c.args);
    ASSERT_EQ(removed.size(), 1u);
    // Only the last argument, the target, is fixed, so the options before it may vary. The size
    // check above ensures that nothing else was removed.
    EXPECT_EQ(removed[0].back(), "/dev/vg1/volume_1");
    // Reading with -E is allowed, but any other mdadm call would touch the array that still
    // carries the pool.
    for (const auto &c : txmtest::StandInCalls("/sbin/mdadm")) {
        EXPECT_EQ(c.args.at(0), "-E");
    }
    EXPECT_TRUE(txmtest::StandInCalls("/sbin/vgremove").empty());
    EXPECT_EQ(MetaValue("volume_1_cache_mode"), "<none>");
    EXPECT_EQ(MetaValue("volume_1_cache_uuid"), "<none>");
    // The blocks on these disks describe the pool, not the volume, so the disks must stay the same
    // byte for byte.
    EXPECT_TRUE(txmtest::ReadFile("/dev/sda") == sda);
    EXPECT_TRUE(txmtest::ReadFile("/dev/sdb") == sdb);
}

}  // namespace
