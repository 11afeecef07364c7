// The space task runner: mirror migration, adding disks, new arrays, and the order of its stages.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "terv_lvm.h"
#include "terv_md_io.h"
#include "terv_raid.h"
#include "terv_space.h"
#include "terv_space_plan.h"
#include "terv_space_raid_action.h"
#include "terv_space_task.h"
#include "tlibc.h"
#include "tlibc_raii.h"
#include "txm_md_model.h"
#include "txm_route_scope.h"
#include "txm_stand_in.h"
#include "txm_test.h"

namespace {

using Args = std::vector<std::string>;

// The caller owns the list and frees it, unless it is stored in a plan node, which then releases
// it.
TLIB_SZLIST *List(const std::vector<std::string> &items)
{
    TLIB_SZLIST *list = TLIBCSzListAlloc(512);
    for (const auto &i : items) TLIBCSzListPush(&list, i.c_str());
    return list;
}

// Accepts null and gives an empty vector, so a stage reported without items compares equal to {}.
std::vector<std::string> Items(const TLIB_SZLIST *list)
{
    std::vector<std::string> items;
    for (int i = 0; list != nullptr && i < list->nItem; ++i) items.push_back(TLIBCSzListGet(list, i));
    return items;
}

struct Stage {
    int stage;
    std::vector<std::string> items;
    bool operator==(const Stage &) const = default;
};
// Global because the progress callback is a plain function pointer and has no place for test
// state. Tests that run several cases clear it between them.
std::vector<Stage> gStages;
// Copies the items into strings, so the record does not depend on how long the reported list
// lives.
void Record(SPACE_PROGRESS *p)
{
    EXPECT_NE(p->pSpace, nullptr);
    gStages.push_back({p->stage, Items(p->pItems)});
}

// md's level attribute refuses "raid5" while installed; every other request
// goes to the model.
struct LevelSwitchFails {
    // Static because the replacement below must be a lambda without captures to fit the function
    // pointer, yet it still has to reach the model's own functions.
    static inline terv_storage::md_io::Ops model{};
    static terv_storage::md_io::Ops Refusing()
    {
        // The current table must be saved before the route is installed; otherwise the
        // pass-through would end up calling itself.
        model = terv_storage::md_io::Current();
        terv_storage::md_io::Ops ops = model;
        ops.writeAttribute = [](const char *path, const char *text) {
            // Matches on the path alone, so the refusal covers the level file of whichever array
            // is being changed.
            if (strstr(path, "/md/level") != nullptr) {
                errno = EBUSY;
                return -1;
            }
            return model.writeAttribute(path, text);
        };
        return ops;
    }
    // Declared before the route, which takes its address. Members are destroyed in reverse order,
    // so the table outlives the route that points to it.
    const terv_storage::md_io::Ops ops = Refusing();
    txmtest::RouteScope<terv_storage::md_io::Ops, terv_storage::md_io::SetOps> route{&ops};
};

// A hybrid volume over arrays of the md model in the group "/dev/vg1".
class SpaceTask : public testing::Test {
protected:
    txmtest::MdModel md;
    SPACE_INFO *space = nullptr;

    void SetUp() override
    {
        // What follows writes configuration files and places tools at absolute paths, so it must
        // stay inside the sandbox.
        ASSERT_TRUE(txmtest::InSandbox());
        txmtest::WriteFile("/etc.defaults/tervinfo.conf",
                           "supportraid=\"yes\"\nsupportsas=\"no\"\nusbportcfg=\"0x0\"\nesataportcfg=\"0x0\"\n"
                           "internalportcfg=\"0xff\"\nmaxdisks=\"8\"\n");
        txmtest::InstallGetKeyValue();
        txmtest::PlaceStorageTools();
        // Canned answers are shared between tests, and a refusal left by an earlier one would make
        // the next one fail.
        txmtest::ClearStandInAnswers();
        gStages.clear();
        space = TERVSpaceInfoAlloc();
        snprintf(space->szPath, sizeof(space->szPath), "/dev/vg1");
        // Stages 10 and 11 report this path, so the expected stage lists repeat it.
        snprintf(space->szReferencePath, sizeof(space->szReferencePath), "/volume1");
        space->devType = SPACE_DEV_HYBRID;
        space->spaceType = SPACE_TYPE_VOLUME;
        space->hybridRedundancy = 1;
        space->pVGInfo = TERVLvmVGInfoAlloc();
        // The group's path is the argument the tests expect in the vgchange and vgextend calls.
        snprintf(space->pVGInfo->szPath, sizeof(space->pVGInfo->szPath), "/dev/vg1");
    }

    void TearDown() override { TERVSpaceInfoListFree(space); }

    // An array of the kernel level with members (name, state, slot), each
    // with a superblock of the array's UUID; the space lists it.
    void AddArray(int number, int kernelLevel, int raidDisks, const std::vector<txmtest::MdMember> &members,
                  bool degraded = false)
    {
        txmtest::MdArray a;
        a.statusAnswer = degraded ? 1 : 0;
        a.number = number;
        a.kernelLevel = kernelLevel;
        a.raidDisks = raidDisks;
        // A faulty or spare member takes up an entry but is not counted as active.
        for (const auto &m : members) a.activeDisks += m.state == "in_sync" ? 1 : 0;
        a.sizeBytes = 1ULL << 30;
        // The same 1 GiB as sizeBytes, given in KiB: 1 << 20 KiB is 1 << 30 bytes.
        a.componentKiB = 1 << 20;
        md.AddArray(a, members);
        for (const auto &m : members) {
            // The UUID follows from the number, so md2 carries "old-uuid-md2". The failure test
            // looks for that text in the reassembly call.
            md.SetSuperblock("/dev/" + m.name, {{"Version", "1.2"},
                                                 {"Array UUID", "old-uuid-md" + std::to_string(number)},
                                                 {"Raid Level", "raid" + std::to_string(kernelLevel)},
                                                 {"Raid Devices", std::to_string(raidDisks)},
                                                 {"Device Role", "Active device 0"}});
        }
        RAID_INFO *raid = nullptr;
        // The record is read back through the library, so the space lists what the code under test
        // would itself see for this model. The answer for success is 1, not 0.
        ASSERT_EQ(TERVRaidInfoGet(("/dev/md" + std::to_string(number)).c_str(), &raid), 1);
        TERVRaidListPush(&space->pRaidList, raid);
    }

    static std::vector<Args> Calls(const std::string &tool)
    {
        std::vector<Args> calls;
        for (const auto &c : txmtest::StandInCalls(tool)) calls.push_back(c.args);
        return calls;
    }

    // Compares leading words only, so a call may have further arguments after them.
    static bool HasCall(const std::string &tool, const Args &lead)
    {
        for (const auto &c : Calls(tool)) {
            // The length test has to come first, because std::equal reads as many words from the
            // call as lead has.
            if (c.size() >= lead.size() && std::equal(lead.begin(), lead.end(), c.begin())) return true;
        }
        return false;
    }

    // Returns the first creation call since the calls were last cleared, or an empty list if there
    // was none.
    static Args CreateCall()
    {
        for (const auto &c : Calls("/sbin/mdadm")) {
            if (!c.empty() && c[0] == "-C") return c;
        }
        return {};
    }

    static bool Holds(const Args &call, const std::string &word)
    {
        return std::find(call.begin(), call.end(), word) != call.end();
    }
};

// The request names the same two devices in both cases; what differs is the state of the old
// mirror. With both members in sync the new mirror skips its first resync through --assume-clean,
// and with a faulty one it must not.
TEST_F(SpaceTask, MigrationRecreatesTheMirrorAndSwitchesItsLevel)
{
    struct Case {
        const char *name;
        std::vector<txmtest::MdMember> members;
        const char *kept;
        bool assumeClean;
    };
    const Case cases[] = {
        {"both in sync", {{"sdb5", "in_sync", "1"}, {"sda5", "in_sync", "0"}}, "/dev/sda5", true},
        {"one in sync", {{"sdb5", "faulty", "1"}, {"sda5", "in_sync", "0"}}, "/dev/sda5", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The list is emptied so that the space has a single md2 record, describing this case's
        // members.
        TERVRaidListFree(space->pRaidList);
        space->pRaidList = nullptr;
        AddArray(2, 1, 2, c.members);
        txmtest::ClearStandInCalls();
        gStages.clear();
        RAID_INFO *raid = nullptr;
        // The request gets a record of its own, apart from the one the space lists, and the test
        // frees it.
        ASSERT_EQ(TERVRaidInfoGet("/dev/md2", &raid), 1);
        SPACE_MIGRATE_REQ req{space, raid, c.kept, "/dev/sdc5", Record};
        EXPECT_EQ(TERVSpaceMigrateRaid1To5(&req), 0);
        // Re-creation makes a new array, but the caller's record must keep the old identity.
        EXPECT_STREQ(raid->szUUID, "old-uuid-md2");
        TERVRaidInfoFree(raid);

        Args create = CreateCall();
        ASSERT_FALSE(create.empty());
        EXPECT_EQ(Holds(create, "--assume-clean"), c.assumeClean);
        EXPECT_TRUE(Holds(create, "-l1") && Holds(create, "-n2"));
        EXPECT_EQ(Args(create.end() - 2, create.end()), (Args{c.kept, "/dev/sdc5"}));
        // Stopped before it is made anew; the group is down around both.
        auto mdadm = Calls("/sbin/mdadm");
        EXPECT_EQ(std::count(mdadm.begin(), mdadm.end(), Args{"-S", "/dev/md2"}), 1);
        EXPECT_FALSE(HasCall("/sbin/mdadm", {"-A"}));
        // Logical volumes on the group hold the array open, so it is deactivated before the stop
        // and activated again at the end.
        EXPECT_EQ(Calls("/sbin/vgchange"), (std::vector<Args>{{"-an", "/dev/vg1"}, {"-ay", "/dev/vg1"}}));
        ASSERT_FALSE(md.AttributeWrites().empty());
        // The level switch is the last attribute written, after the mirror exists again.
        EXPECT_EQ(md.AttributeWrites().back().path, "/sys/block/md2/md/level");
        EXPECT_EQ(md.AttributeWrites().back().text, "raid5");
        // The stages nest: 8 and 9 form the outer pair, 10 and 11 the inner pair with the space's
        // reference path, and 5 names the changed array between them.
        EXPECT_EQ(gStages, (std::vector<Stage>{{8, {}},
                                               {10, {"/volume1"}},
                                               {5, {"/dev/md2"}},
                                               {11, {"/volume1"}},
                                               {9, {}}}));
    }
}

TEST_F(SpaceTask, FailedMigrationReassemblesOnlyWhatItStopped)
{
    AddArray(2, 1, 2, {{"sdb5", "in_sync", "1"}, {"sda5", "in_sync", "0"}});
    struct Case {
        const char *name;
        bool createFails;
        bool levelFails;
        bool reassembled;
    };
    // The two failures fall on either side of the creation. If it is refused, the old mirror is
    // stopped and has to be assembled again. If the level switch is refused, the new mirror is
    // already running and nothing needs assembling.
    const Case cases[] = {
        {"re-creation refused", true, false, true},
        {"level switch refused", false, true, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        AddArray(2, 1, 2, {{"sdb5", "in_sync", "1"}, {"sda5", "in_sync", "0"}});
        txmtest::ClearStandInAnswers();
        if (c.createFails) txmtest::AnswerStandIn("/sbin/mdadm", {"-C"}, {{.status = 1}});
        txmtest::ClearStandInCalls();
        txmtest::SyslogClear();
        RAID_INFO *raid = nullptr;
        ASSERT_EQ(TERVRaidInfoGet("/dev/md2", &raid), 1);
        // No progress callback is given, so the migration also has to run without one.
        SPACE_MIGRATE_REQ req{space, raid, "/dev/sda5", "/dev/sdc5", nullptr};
        {
            // The optional limits the refusal to this one call. Leaving the block ends it, so the
            // next case starts with a working level file.
            std::optional<LevelSwitchFails> refuse;
            if (c.levelFails) refuse.emplace();
            EXPECT_EQ(TERVSpaceMigrateRaid1To5(&req), -1);
        }
        TERVRaidInfoFree(raid);
        Args assemble;
        for (const auto &call : Calls("/sbin/mdadm")) {
            if (Holds(call, "-A")) assemble = call;
        }
        EXPECT_EQ(!assemble.empty(), c.reassembled);
        if (c.reassembled) {
            // The old mirror is found by its UUID, which shows that the value was taken from
            // before the stop.
            EXPECT_TRUE(Holds(assemble, "old-uuid-md2")) << testing::PrintToString(assemble);
        }
        EXPECT_TRUE(txmtest::SyslogContains("failed to migrate RAID /dev/md2"));
        if (c.levelFails) {
            EXPECT_TRUE(txmtest::SyslogContains("Failed to change '/dev/md2' (RAID-1) to (RAID-5)"));
        }
        // The group comes back either way.
        EXPECT_EQ(Calls("/sbin/vgchange"), (std::vector<Args>{{"-an", "/dev/vg1"}, {"-ay", "/dev/vg1"}}));
    }
}

// Starts with a pool that holds two volumes of kind 2 and expects stages 10, 5 and 11. Adding one
// volume of kind 1 brings in the outer stages 8 and 9, which makes five.
TEST_F(SpaceTask, MigrationStagesFollowWhatTheSpaceCarries)
{
    AddArray(2, 1, 2, {{"sdb5", "in_sync", "1"}, {"sda5", "in_sync", "0"}});
    auto addVolume = [&](const char *name, int kind) {
        LVM_LV_INFO *lv = TERVLvmLVInfoAlloc();
        snprintf(lv->szName, sizeof(lv->szName), "%s", name);
        lv->kind = kind;
        TERVLvmLVInfoListAppend(&space->pVGInfo->pLVList, lv);
    };
    space->spaceType = SPACE_TYPE_POOL;
    snprintf(space->szReferencePath, sizeof(space->szReferencePath), "@storage_pool");
    addVolume("iscsi_1", 2);
    addVolume("iscsi_2", 2);
    RAID_INFO *raid = nullptr;
    ASSERT_EQ(TERVRaidInfoGet("/dev/md2", &raid), 1);
    SPACE_MIGRATE_REQ req{space, raid, "/dev/sda5", "/dev/sdc5", Record};
    EXPECT_EQ(TERVSpaceMigrateRaid1To5(&req), 0);
    EXPECT_EQ(gStages, (std::vector<Stage>{{10, {"@storage_pool"}}, {5, {"/dev/md2"}}, {11, {"@storage_pool"}}}));

    addVolume("volume_1", 1);
    gStages.clear();
    // The first migration turned md2 into a RAID 5 in the model, so the mirror is set up again
    // before the same request is used a second time.
    AddArray(2, 1, 2, {{"sdb5", "in_sync", "1"}, {"sda5", "in_sync", "0"}});
    EXPECT_EQ(TERVSpaceMigrateRaid1To5(&req), 0);
    ASSERT_EQ(gStages.size(), 5u);
    EXPECT_EQ(gStages.front().stage, 8);
    EXPECT_EQ(gStages.back().stage, 9);
    TERVRaidInfoFree(raid);

    gStages.clear();
    // A request without a new disk must fail before the first report, which is why the stage list
    // stays empty.
    req.szNewDisk = nullptr;
    EXPECT_EQ(TERVSpaceMigrateRaid1To5(&req), -1);
    EXPECT_EQ(TERVSpaceMigrateRaid1To5(nullptr), -1);
    EXPECT_TRUE(gStages.empty());
}

TEST_F(SpaceTask, AddDiskStopsAtTheFirstRefusedPartition)
{
    AddArray(3, 5, 3, {{"sdc6", "in_sync", "2"}, {"sdb6", "in_sync", "1"}, {"sda6", "in_sync", "0"}});
    SPACE_RAID_ACTION action{};
    snprintf(action.szPath, sizeof(action.szPath), "/dev/md3");
    action.kind = SPACE_RAID_ACTION_GROW;
    TLIB_SZLIST *disks = List({"/dev/sdd", "/dev/sde", "/dev/sdf"});
    SPACE_TASK task{space, disks, nullptr, nullptr};
    TLIB_SZLIST *parts = List({"/dev/sdd6", "/dev/sde6", "/dev/sdf6"});
    // Refuses just the second of three partitions, so the test can see both what happened before
    // it and what no longer happens after it.
    txmtest::AnswerStandIn("/sbin/mdadm", {"/dev/md3", "-a", "/dev/sde6"}, {{.status = 1}});
    txmtest::ClearStandInCalls();
    txmtest::SyslogClear();
    EXPECT_EQ(TERVSpaceRaidAddDisk(&task, &action, parts), -1);
    EXPECT_TRUE(txmtest::SyslogContains("Failed to add /dev/sde6 into /dev/md3"));
    // sdd6 was added, sde6 was refused, and sdf6 is never tried. No --grow follows either, so the
    // array keeps its slot count.
    EXPECT_EQ(Calls("/sbin/mdadm"),
              (std::vector<Args>{{"/dev/md3", "-a", "/dev/sdd6"}, {"/dev/md3", "-a", "/dev/sde6"}}));
    EXPECT_EQ(TERVSpaceRaidAddDisk(&task, &action, nullptr), -1);
    EXPECT_EQ(TERVSpaceRaidAddDisk(nullptr, &action, parts), -1);
    TLIBCSzListFree(parts);
    TLIBCSzListFree(disks);
}

// Both space types create the array, prepare it for LVM and add it to the group. The logical
// volume is extended for a volume and left alone for a pool.
TEST_F(SpaceTask, ExpansionByANewArrayGrowsTheVolumeButNoPool)
{
    AddArray(2, 5, 3, {{"sdc5", "in_sync", "2"}, {"sdb5", "in_sync", "1"}, {"sda5", "in_sync", "0"}});
    TLIB_SZLIST *parts = List({"/dev/sda6", "/dev/sdb6", "/dev/sdd6"});
    struct Case {
        int spaceType;
        bool lvExtended;
    };
    for (const Case c : {Case{SPACE_TYPE_VOLUME, true}, Case{SPACE_TYPE_POOL, false}}) {
        SCOPED_TRACE(c.spaceType);
        space->spaceType = c.spaceType;
        txmtest::ClearStandInCalls();
        EXPECT_EQ(TERVSpaceExpandByCreateRaid(space, "/dev/md3", RAID_LEVEL_5, parts), 0);
        Args create = CreateCall();
        // The whole command is compared: three partitions give -n3 with no spares, and the devices
        // keep the order of the list.
        EXPECT_EQ(create, (Args{"-C", "/dev/md3", "-e", "1.2", "-amd", "-R", "-l5", "-n3", "-x0", "/dev/sda6",
                                "/dev/sdb6", "/dev/sdd6"}));
        EXPECT_EQ(Calls("/sbin/pvcreate"), (std::vector<Args>{{"-ff", "-y", "--metadatasize", "512K", "/dev/md3"}}));
        EXPECT_EQ(Calls("/sbin/vgextend"), (std::vector<Args>{{"/dev/vg1", "/dev/md3"}}));
        EXPECT_EQ(!Calls("/sbin/lvextend").empty(), c.lvExtended);
    }
    // Not active right after creation: removed again.
    txmtest::AnswerStandIn("/sbin/mdadm", {"-C"}, {{.status = 0}});
    // With creation answered as a success, the model still reports md4 as inactive. The code must
    // therefore check the state itself and not rely on mdadm's exit status.
    md.AddArray([] {
        txmtest::MdArray a;
        a.number = 4;
        a.arrayState = "inactive";
        return a;
    }());
    txmtest::ClearStandInCalls();
    txmtest::SyslogClear();
    EXPECT_EQ(TERVSpaceExpandByCreateRaid(space, "/dev/md4", RAID_LEVEL_5, parts), -1);
    EXPECT_TRUE(txmtest::SyslogContains("not active right after creation, stop it"));
    // The failure comes before LVM sees the array, so the volume group is not changed.
    EXPECT_TRUE(Calls("/sbin/pvcreate").empty());

    EXPECT_EQ(TERVSpaceExpandByCreateRaid(space, nullptr, RAID_LEVEL_5, parts), -1);
    TLIBCSzListFree(parts);
}


// A plan of one node per partition number on the new disks.
struct Plan : tlibc::Slot<SPACE_PARTITION_LIST, TERVSpacePartitionListFree> {
    Plan(const std::vector<std::pair<int, std::vector<std::string>>> &nodes)
    {
        // Nodes are linked in the order given. They come from calloc, which leaves the last pNext
        // null and suits the C free function the slot calls at the end of the scope.
        SPACE_PARTITION_LIST **tail = &p;
        for (const auto &[partNo, disks] : nodes) {
            *tail = static_cast<SPACE_PARTITION_LIST *>(calloc(1, sizeof(SPACE_PARTITION_LIST)));
            (*tail)->partNo = partNo;
            (*tail)->ullSize = 2097152;
            (*tail)->pDisks = List(disks);
            tail = &(*tail)->pNext;
        }
    }
};

// One new disk serves two healthy RAID 5 arrays. Growing is left out of the first pass, so stage 4
// is reported with no arrays and stage 5 names both.
TEST_F(SpaceTask, GrowingActionsWaitForTheSecondPass)
{
    AddArray(2, 5, 3, {{"sdc5", "in_sync", "2"}, {"sdb5", "in_sync", "1"}, {"sda5", "in_sync", "0"}});
    AddArray(3, 5, 3, {{"sdc6", "in_sync", "2"}, {"sdb6", "in_sync", "1"}, {"sda6", "in_sync", "0"}});
    for (const char *d : {"/dev/sda", "/dev/sdb", "/dev/sdc", "/dev/sdd"}) txmtest::AttachDisk(d, 32);
    Plan plan({{5, {"/dev/sdd"}}, {6, {"/dev/sdd"}}});
    TLIB_SZLIST *disks = List({"/dev/sdd"});
    SPACE_TASK task{space, disks, nullptr, Record};
    txmtest::ClearStandInCalls();
    EXPECT_EQ(TERVSpaceInternalTaskRun(&task, plan.p), 0);
    TLIBCSzListFree(disks);
    EXPECT_TRUE(tlibc::ExistsNoFollow("/tmp/space/space_mapping.xml"));
    EXPECT_TRUE(txmtest::SyslogContains("[Info] Success Dump map file"));

    ASSERT_GE(gStages.size(), 2u);
    EXPECT_EQ(gStages[0], (Stage{4, {}}));
    EXPECT_EQ(gStages[1], (Stage{5, {"/dev/md2", "/dev/md3"}}));
    std::vector<Args> changes;
    for (const auto &c : Calls("/sbin/mdadm")) {
        // Keeps the calls that add or grow and cuts them to four words, so options after the disk
        // count do not affect the comparison.
        if (Holds(c, "-a") || Holds(c, "--grow")) changes.push_back(Args(c.begin(), c.begin() + std::min<size_t>(4, c.size())));
    }
    // One array is finished before the next begins: its disk is added, then its slots go from 3 to
    // 4.
    EXPECT_EQ(changes, (std::vector<Args>{{"/dev/md2", "-a", "/dev/sdd5"},
                                          {"--grow", "/dev/md2", "-n", "4"},
                                          {"/dev/md3", "-a", "/dev/sdd6"},
                                          {"--grow", "/dev/md3", "-n", "4"}}));
}

TEST_F(SpaceTask, RefusedRepairEndsTheTaskBeforeAnyStage)
{
    AddArray(2, 5, 3, {{"sdb5", "in_sync", "1"}, {"sda5", "in_sync", "0"}}, true);
    // Makes sure the model's answer really led to a degraded record; otherwise the plan would ask
    // for a grow and the test would check the wrong path.
    ASSERT_EQ(space->pRaidList->pRaidInfo->status, RAID_STATUS_DEGRADED);
    // Set by hand, because AddArray() fills in the array list and not the state of the space.
    space->stateFlags = SPACE_STATE_DEGRADED;
    txmtest::AttachDisk("/dev/sdd", 32);
    txmtest::AnswerStandIn("/sbin/mdadm", {"/dev/md2", "-a"}, {{.status = 1}});
    Plan plan({{5, {"/dev/sdd"}}});
    TLIB_SZLIST *disks = List({"/dev/sdd"});
    SPACE_TASK task{space, disks, nullptr, Record};
    txmtest::SyslogClear();
    EXPECT_EQ(TERVSpaceInternalTaskRun(&task, plan.p), -1);
    TLIBCSzListFree(disks);
    EXPECT_TRUE(txmtest::SyslogContains("Failed to add disk into RAID: /dev/md2"));
    // The repair belongs to the first pass, and its failure ends the run before that pass is
    // reported.
    EXPECT_TRUE(gStages.empty());
    // This stretch of the new disk must still be zero, so the failed task wrote nothing there.
    EXPECT_EQ(txmtest::ReadFile("/dev/sdd").substr(20480, 64), std::string(64, '\0'));
    EXPECT_FALSE(tlibc::ExistsNoFollow("/tmp/space/space_mapping.xml"));

    SPACE_TASK empty{space, nullptr, nullptr, nullptr};
    EXPECT_EQ(TERVSpaceInternalTaskRun(&empty, nullptr), -1);
    EXPECT_EQ(TERVSpaceInternalTaskRun(nullptr, plan.p), -1);
}

TEST_F(SpaceTask, MigrationKeepsAnInSyncMemberAndTheNewDisk)
{
    struct Case {
        const char *name;
        std::vector<txmtest::MdMember> members;
        bool degraded;
        std::vector<std::string> newDisks;
        Args created;  // the members of the re-created mirror
        bool assumeClean;
    };
    // The expected pair follows the order of the members. Two members in sync are both kept and
    // the new disk stays out of the creation. A faulty member is replaced by sdc5, the first new
    // disk, and the mirror then needs a sync. A spare in front is passed over.
    const Case cases[] = {
        {"both in sync", {{"sdb5", "in_sync", "1"}, {"sda5", "in_sync", "0"}}, false, {"/dev/sdc"},
         {"/dev/sdb5", "/dev/sda5"}, true},
        {"faulty member first", {{"sdb5", "faulty", "1"}, {"sda5", "in_sync", "0"}}, true, {"/dev/sdc", "/dev/sdd"},
         {"/dev/sda5", "/dev/sdc5"}, false},
        {"hot spare first",
         {{"sdc5", "spare", "none"}, {"sdb5", "in_sync", "1"}, {"sda5", "in_sync", "0"}},
         false,
         {"/dev/sdd"},
         {"/dev/sdb5", "/dev/sda5"},
         true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        TERVRaidListFree(space->pRaidList);
        space->pRaidList = nullptr;
        AddArray(2, 1, 2, c.members, c.degraded);
        std::vector<std::pair<int, std::vector<std::string>>> nodes = {{5, c.newDisks}};
        Plan plan(nodes);
        TLIB_SZLIST *disks = List(c.newDisks);
        SPACE_TASK task{space, disks, nullptr, Record};
        txmtest::ClearStandInCalls();
        gStages.clear();
        TERVSpaceInternalTaskRun(&task, plan.p);
        TLIBCSzListFree(disks);
        Args create = CreateCall();
        ASSERT_GE(create.size(), 2u);
        EXPECT_EQ(Args(create.end() - 2, create.end()), c.created);
        EXPECT_EQ(Holds(create, "--assume-clean"), c.assumeClean);
        // Only the two members: a hot spare is no part of it.
        EXPECT_EQ(std::count_if(create.begin(), create.end(), [](const std::string &w) { return w.rfind("/dev/sd", 0) == 0; }), 2);
        // The migration reports its own stages inside the first pass.
        ASSERT_GE(gStages.size(), 6u);
        // Entries 0 to 4 are the migration's own stages 8, 10, 5, 11 and 9. The next entry is the
        // task's stage 4, which names the migrated array.
        EXPECT_EQ(gStages[4], (Stage{9, {}}));
        EXPECT_EQ(gStages[5], (Stage{4, {"/dev/md2"}}));
    }
}


// Filled during the run, because the value is put back before the task returns and could not be
// seen afterwards.
std::vector<std::string> gRemapAtStage5;
void RecordRemap(SPACE_PROGRESS *p)
{
    Record(p);
    if (p->stage == SPACE_STAGE_ARRAYS_CHANGED) {
        // Reads the file at the moment of the report. A missing file gives "absent", so it cannot
        // be taken for a value.
        gRemapAtStage5.push_back(txmtest::ReadFileOr("/sys/block/md3/md/auto_remap", "absent"));
    }
}

TEST_F(SpaceTask, ANewArrayRemapsBadSectorsWhileTheTaskRuns)
{
    // The existing mirror is on partition 5 and the plan offers partition 6 only, so the task
    // makes md3 and leaves md2 alone.
    AddArray(2, 1, 2, {{"sdb5", "in_sync", "1"}, {"sda5", "in_sync", "0"}});
    for (const char *d : {"/dev/sda", "/dev/sdb", "/dev/sdc", "/dev/sdd"}) txmtest::AttachDisk(d, 32);
    // Starts at 0, so the 1 seen at stage 5 must have been written by the task.
    txmtest::WriteFile("/sys/block/md3/md/auto_remap", "0\n");
    Plan plan({{6, {"/dev/sdc", "/dev/sdd"}}});
    TLIB_SZLIST *disks = List({"/dev/sdc", "/dev/sdd"});
    SPACE_TASK task{space, disks, nullptr, RecordRemap};
    txmtest::ClearStandInCalls();
    gRemapAtStage5.clear();
    EXPECT_EQ(TERVSpaceInternalTaskRun(&task, plan.p), 0);
    TLIBCSzListFree(disks);
    EXPECT_EQ(CreateCall(), (Args{"-C", "/dev/md3", "-e", "1.2", "-amd", "-R", "-l1", "-n2", "-x0", "/dev/sdc6",
                                  "/dev/sdd6"}));
    EXPECT_EQ(Calls("/sbin/vgextend"), (std::vector<Args>{{"/dev/vg1", "/dev/md3"}}));
    // Creating an array counts as second-pass work: stage 4 has no items and md3 appears at stage
    // 5.
    EXPECT_EQ(gStages, (std::vector<Stage>{{4, {}}, {5, {"/dev/md3"}}}));
    EXPECT_EQ(gRemapAtStage5, (std::vector<std::string>{"1\n"}));
    // The setting lasts for the task alone and is back at its first value when the run ends.
    EXPECT_EQ(txmtest::ReadFile("/sys/block/md3/md/auto_remap"), "0\n");
}

}  // namespace
