// Building the space map from the arrays and volume groups, and what the previous map keeps.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "terv_lvm.h"
#include "terv_raid.h"
#include "terv_space.h"
#include "terv_space_block.h"
#include "terv_space_map.h"
#include "terv_space_meta.h"
#include "tlibc_szlist.h"
#include "space_disks.h"
#include "txm_md_model.h"
#include "txm_stand_in.h"
#include "txm_test.h"

namespace {

using Args = std::vector<std::string>;

using namespace space_disks;

// Runs the space map dump on a sandboxed machine and reads back what it left in the map, the
// metadata file and the history folder. The fixture places the machine and its disks; a case then
// adds modelled md arrays, writes blocks naming array UUIDs onto disks and scripts the output of
// vgs. All three inputs have to be in place before the dump, which joins them into spaces. The
// cases expect the number of spaces as the result, or -1 when nothing was written.
const Args kGroupReport = {"--noheading", "-o", "vg_name,vg_uuid,vg_size,vg_free,vg_extent_size"};

class SpaceMapDump : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A failed assertion returns from here, so nothing is placed under system paths such as
        // /dev outside the sandbox.
        ASSERT_TRUE(txmtest::InSandbox());
        PlaceMachine();
        PlaceDisks({"/dev/sda", "/dev/sdb", "/dev/sdc"});
    }

    static void PoolBlock(const std::vector<std::string> &disks)
    {
        // One block naming both UUIDs is what ties md2 and md3 to the same pool; its description
        // is the one later looked up under /dev/vg1.
        WriteBlock(disks, {SPACE_TYPE_POOL, "@storage_pool", "the pool", "/dev/vg1", {"uuid-md2", "uuid-md3"}});
    }
    // Scripts the three vgs calls for group vg1: the group report, its physical volumes and its
    // logical volumes. Only the physical volumes differ between cases.
    static void AnswerGroup(const std::string &pvs)
    {
        txmtest::AnswerStandIn("/sbin/vgs", kGroupReport,
                               {{.out = "  vg1|vg-uuid|10737418240B|4194304B|4194304B\n"}});
        txmtest::AnswerStandIn("/sbin/vgs", {"--noheading", "-o", "pv_name", "/dev/vg1"}, {{.out = pvs}});
        // iscsi_1 is left out of this listing on purpose: the pool case names it in the reserved
        // area and expects no metadata for it.
        txmtest::AnswerStandIn("/sbin/vgs", {"--noheading", "/dev/vg1", "-o", "lv_name,lv_uuid,lv_size"},
                               {{.out = "  volume_1|Ll-1|1073741824\n  terv_vg_reserved_area|Ll-0|4194304\n"}});
    }
    static std::string Desc(const char *path)
    {
        SPACE_META *list = nullptr;
        if (TERVSpaceMetaGet(path, &list) != 0 || list == nullptr) return "<none>";
        std::string desc = list->szDesc;
        TERVSpaceMetaListFree(list);
        return desc;
    }
};

TEST_F(SpaceMapDump, ArraysOfOneVolumeGroupMakeOnePool)
{
    txmtest::MdModel md;
    // md0 and md1 are mirrors whose UUIDs no block names, so they must stay out of the map.
    AddMirror(md, 0, {"sda", "sdb"}, 1);
    AddMirror(md, 1, {"sda", "sdb"}, 2);
    AddMirror(md, 2, {"sda", "sdb"}, 5);
    AddMirror(md, 3, {"sda", "sdb"}, 6);
    PoolBlock({"/dev/sda", "/dev/sdb"});
    AnswerGroup("  /dev/md2\n  /dev/md3\n");
    txmtest::WriteFile("/dev/vg1/terv_vg_reserved_area",
                       PoolMetaArea({{"volume_1", "photos"}, {"iscsi_1", "iqn.2026-01.box:target"}}));

    ASSERT_EQ(TERVSpaceMapFileDump(), 1);
    const std::string map = txmtest::ReadFile(SPACE_MAP_FILE);
    EXPECT_EQ(map.find("/dev/md0"), std::string::npos);
    EXPECT_EQ(map.find("/dev/md1"), std::string::npos);
    SPACE_INFO *list = nullptr;
    ASSERT_EQ(TERVSpaceMapFileParse(SPACE_MAP_FILE, &list), 1);
    EXPECT_STREQ(list->szPath, "/dev/vg1");
    EXPECT_EQ(list->spaceType, SPACE_TYPE_POOL);
    std::vector<std::string> arrays;
    for (const RAID_LIST *r = list->pRaidList; r != nullptr; r = r->pNext) {
        arrays.push_back(std::string(r->pRaidInfo->szPath) + " " + r->pRaidInfo->szUUID);
    }
    // The order of the arrays within the pool is not part of the expectation, so they are sorted
    // before comparing.
    std::sort(arrays.begin(), arrays.end());
    EXPECT_EQ(arrays, (std::vector<std::string>{"/dev/md2 uuid-md2", "/dev/md3 uuid-md3"}));
    ASSERT_NE(list->pVGInfo, nullptr);
    EXPECT_EQ(list->pVGInfo->ullTotalSize, 10737418240ULL);
    // Two, because the scripted listing names /dev/md2 and /dev/md3 as physical volumes.
    EXPECT_EQ(list->pVGInfo->designedPVCount, 2);
    EXPECT_EQ(list->pVGInfo->status, 1);
    TERVSpaceInfoListFree(list);

    bool history = false;
    // The clock is not fixed in this case, so only the prefix of the history file's name can be
    // checked.
    for (const auto &name : txmtest::Lines(txmtest::RunShell("ls /etc/space").out)) {
        if (name.rfind("space_history", 0) == 0) history = true;
    }
    EXPECT_TRUE(history);
    EXPECT_EQ(Desc("/dev/vg1/volume_1"), "photos");
    EXPECT_EQ(Desc("/dev/vg1"), "the pool");
    EXPECT_EQ(Desc("/dev/vg1/iscsi_1"), "<none>");
}

TEST_F(SpaceMapDump, AFailedGroupListingWritesNothing)
{
    txmtest::MdModel md;
    AddMirror(md, 2, {"sda", "sdb"}, 5);
    PoolBlock({"/dev/sda", "/dev/sdb"});
    AnswerGroup("");  // a group without physical volumes
    txmtest::WriteFile(SPACE_MAP_FILE, "<spaces>previous</spaces>\n");
    txmtest::WriteFile(SPACE_META_FILE, "[/dev/vg1]\ndesc=\"old\"\n");
    EXPECT_EQ(TERVSpaceMapFileDump(), -1);
    EXPECT_EQ(txmtest::ReadFile(SPACE_MAP_FILE), "<spaces>previous</spaces>\n");
    EXPECT_EQ(txmtest::ReadFile(SPACE_META_FILE), "[/dev/vg1]\ndesc=\"old\"\n");
    // The folder must not even be created, since a dump that failed has no map to keep a copy of.
    EXPECT_FALSE(tlibc::ExistsNoFollow("/etc/space"));
}

TEST_F(SpaceMapDump, ArraysWithoutABlockOrLVMAndTheirOwnSpaces)
{
    txmtest::MdModel md;
    AddMirror(md, 2, {"sda", "sdb"}, 3);
    AddMirror(md, 4, {"sdc"}, 3);  // no block on sdc
    // A volume on md2 itself, no volume group.
    WriteBlock({"/dev/sda"}, {SPACE_TYPE_VOLUME, "/volume1", "plain", nullptr, {"uuid-md2"}});
    txmtest::AnswerStandIn("/sbin/vgs", kGroupReport, {{.out = ""}});

    ASSERT_EQ(TERVSpaceMapFileDump(), 1);
    SPACE_INFO *list = nullptr;
    ASSERT_EQ(TERVSpaceMapFileParse(SPACE_MAP_FILE, &list), 1);
    // Without a volume group the space takes the path of the array itself, and the mount point
    // becomes its reference.
    EXPECT_STREQ(list->szPath, "/dev/md2");
    EXPECT_STREQ(list->szReferencePath, "/volume1");
    EXPECT_EQ(list->pVGInfo, nullptr);
    TERVSpaceInfoListFree(list);
    EXPECT_EQ(Desc("/dev/md2"), "plain");
    // md4 is logged and skipped; it neither fails the dump nor counts in its result of 1.
    EXPECT_TRUE(txmtest::SyslogContains("Failed to get terv block: /dev/md4"));
}

TEST_F(SpaceMapDump, AnArrayWithoutMembersKeepsItsSpaceFromThePreviousMap)
{
    txmtest::MdModel md;
    AddMirror(md, 2, {"sda", "sdb"}, 3);
    AddMirror(md, 3, {"sdc"}, 3);
    WriteBlock({"/dev/sda", "/dev/sdb"}, {SPACE_TYPE_VOLUME, "/volume1", "plain", nullptr, {"uuid-md2"}});
    WriteBlock({"/dev/sdc"}, {SPACE_TYPE_VOLUME, "/volume2", "other", nullptr, {"uuid-md3"}});
    txmtest::AnswerStandIn("/sbin/vgs", kGroupReport, {{.out = ""}});
    ASSERT_EQ(TERVSpaceMapFileDump(), 2);

    // With both members gone no disk is left through which md2's block could be found, so the
    // second dump can know /volume1 only from the map the first one wrote. The last argument of
    // AddMirror was 3, hence sda3 and sdb3.
    md.RemoveMember(2, "sda3");
    md.RemoveMember(2, "sdb3");
    ASSERT_EQ(TERVSpaceMapFileDump(), 2);
    SPACE_INFO *list = nullptr;
    ASSERT_EQ(TERVSpaceMapFileParse(SPACE_MAP_FILE, &list), 2);
    std::vector<std::string> spaces;
    for (const SPACE_INFO *s = list; s != nullptr; s = s->pNext) {
        spaces.push_back(std::string(s->szPath) + " " + s->szReferencePath);
    }
    std::sort(spaces.begin(), spaces.end());
    EXPECT_EQ(spaces, (std::vector<std::string>{"/dev/md2 /volume1", "/dev/md3 /volume2"}));
    TERVSpaceInfoListFree(list);
    EXPECT_EQ(Desc("/dev/md2"), "plain");
    EXPECT_EQ(Desc("/dev/md3"), "other");
}

}  // namespace
