// The space enumeration: pools and their volumes, arrays read again, building files, layer devices.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "terv_lvm.h"
#include "terv_raid.h"
#include "terv_space.h"
#include "terv_vspace.h"
#include "tlibc_err.h"
#include "tlibc_raii.h"
#include "txm_internal_volumes.h"
#include "txm_test.h"

namespace {

// Each test describes pools and RAID volumes to the machine model, writes them out, and compares
// the list that the enumeration builds from the map, the md arrays, the building files and the
// layer status file. AddPool and AddRaidVolume come before Write; array changes come after it, so
// that the map and the arrays differ on purpose. Spaces holds the head of a returned list and
// releases it through TERVSpaceInfoListFree. A successful call that finds something needs a fresh
// Spaces, because the enumeration refuses a pointer that already holds a list.
struct Spaces : tlibc::Slot<SPACE_INFO, TERVSpaceInfoListFree> {
    // The pointers are borrowed from the list, so they are good only while this Spaces still holds
    // it.
    std::vector<const SPACE_INFO *> All() const
    {
        std::vector<const SPACE_INFO *> out;
        for (const SPACE_INFO *s = p; s != nullptr; s = s->pNext) out.push_back(s);
        return out;
    }
};

// The order is that of the record's array list, and a space without arrays gives an empty vector.
std::vector<std::string> RaidPaths(const SPACE_INFO &s)
{
    std::vector<std::string> out;
    for (const RAID_LIST *r = s.pRaidList; r != nullptr; r = r->pNext) out.push_back(r->pRaidInfo->szPath);
    return out;
}

class SpaceEnum : public ::testing::Test {
protected:
    void SetUp() override { txmtest::MakeDirs("/tmp/space"); }

    // A building file of this (living) process.
    static void Building(int id, const std::string &keys)
    {
        // The same pid goes into the file name and the pid key, and BuildingFilesAddAndMerge
        // expects it back in the record. The id keeps several files of this one process apart.
        const std::string pid = std::to_string(getpid());
        txmtest::WriteFile("/tmp/space/space_building_" + pid + "_" + std::to_string(id), "pid=" + pid + "\n" + keys);
    }

    // GoogleTest builds a new fixture for each test, so no pool or array is carried over from one
    // test to the next.
    txmtest::InternalVolumes machine_;
};

TEST_F(SpaceEnum, NothingToReadAndBadArguments)
{
    Spaces got;
    // Finding no space is a success with count 0 and leaves the head null, which is why the same
    // slot can be passed again below.
    EXPECT_EQ(TERVSpaceInfoEnum(nullptr, &got.p), 0);
    EXPECT_EQ(got.p, nullptr);
    EXPECT_EQ(TERVSpaceInfoEnumByType(SPACE_TYPE_VOLUME, &got.p), 0);
    EXPECT_EQ(got.p, nullptr);

    EXPECT_EQ(TERVSpaceInfoEnum(nullptr, nullptr), -1);
    EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_BAD_PARAMETER);
    // A head that already points to a record is refused and left as it was. The caller still owns
    // that record and has to free it.
    SPACE_INFO *held = TERVSpaceInfoAlloc();
    SPACE_INFO *list = held;
    EXPECT_EQ(TERVSpaceInfoEnum(nullptr, &list), -1);
    EXPECT_EQ(list, held);
    TERVSpaceInfoListFree(held);

    // An unreadable map or building file fails the whole enumeration.
    txmtest::WriteFile("/tmp/space/space_mapping.xml", "<spaces><space path=\"/dev/md2\"");
    // The map text breaks off inside a tag, so it cannot be parsed. The call returns -1 instead of
    // an empty list.
    EXPECT_EQ(TERVSpaceInfoEnum(nullptr, &got.p), -1);
    EXPECT_EQ(got.p, nullptr);
    EXPECT_TRUE(txmtest::SyslogContains("Failed to enum spaces from mapping file"));
    // A readable map is put back first, so the next failure can only come from the building files.
    machine_.WriteMap();
    Building(1, "space_type=1\n");
    // A directory under a building file's name cannot be read as a file. The well-formed file 1
    // beside it does not rescue the result.
    txmtest::MakeDirs("/tmp/space/space_building_" + std::to_string(getpid()) + "_2");
    EXPECT_EQ(TERVSpaceInfoEnum(nullptr, &got.p), -1);
    EXPECT_EQ(got.p, nullptr);
    EXPECT_TRUE(txmtest::SyslogContains("Failed to enum spaces from building file"));
}

TEST_F(SpaceEnum, PoolVolumesShareOneGroupAndArrayList)
{
    // Only the volumes are set here. The pool's path and its array come from the defaults of
    // PoolSpec, seen below as /dev/vg1 over /dev/md3.
    txmtest::PoolSpec pool;
    pool.volumes = {{.path = "/volume1", .name = "volume_1", .sizeMiB = 16},
                    {.path = "/volume2", .name = "volume_2", .sizeMiB = 24},
                    {.path = "iqn.2000-01.com.example:t1", .name = "iscsi_1", .sizeMiB = 8, .iscsi = true}};
    machine_.AddPool(pool);
    machine_.AddRaidVolume({.array = {.md = 2, .members = {"sda3", "sdb3"}, .sizeMiB = 64}, .path = "/volume3"});
    machine_.Write();

    Spaces volumes;
    // The machine has five spaces: two pool volumes, the iSCSI volume, the pool and the volume on
    // md2. The type leaves out the iSCSI volume and the pool, which gives 3.
    ASSERT_EQ(TERVSpaceInfoEnumByType(SPACE_TYPE_VOLUME, &volumes.p), 3);
    const auto v = volumes.All();
    ASSERT_EQ(v.size(), 3u);
    EXPECT_STREQ(v[0]->szPath, "/dev/vg1/volume_1");
    EXPECT_STREQ(v[1]->szPath, "/dev/vg1/volume_2");
    EXPECT_STREQ(v[2]->szPath, "/dev/md2");
    EXPECT_STREQ(v[0]->szReferencePath, "/volume1");
    EXPECT_STREQ(v[1]->szReferencePath, "/volume2");
    EXPECT_STREQ(v[2]->szReferencePath, "/volume3");
    // Sizes are described in MiB and reported in bytes, so 16 becomes 16 << 20, or 16777216.
    EXPECT_EQ(v[0]->ullSize, 16ULL << 20);
    EXPECT_EQ(v[1]->ullSize, 24ULL << 20);
    EXPECT_EQ(v[2]->ullSize, 64ULL << 20);
    for (int i = 0; i < 2; ++i) {
        EXPECT_STREQ(v[i]->szPoolPath, "/dev/vg1");
        EXPECT_EQ(v[i]->spaceType, SPACE_TYPE_VOLUME);
        EXPECT_EQ(v[i]->devType, SPACE_DEV_HYBRID);  // RAID 5 over partitions 5
        EXPECT_EQ(v[i]->hybridRedundancy, 1);
        EXPECT_EQ(v[i]->runState, SPACE_RUN_IDLE);
        EXPECT_EQ(v[i]->buildTask, -1);
    }
    ASSERT_NE(v[0]->pVGInfo, nullptr);
    // This compares addresses, not contents: both records must point to one group object. Its use
    // count is 2 because only records that end up in the returned list count; the pool and the
    // iSCSI volume were filtered out.
    EXPECT_EQ(v[0]->pVGInfo, v[1]->pVGInfo);
    EXPECT_EQ(v[0]->pVGInfo->useCount, 2);
    EXPECT_EQ(v[0]->pRaidList, v[1]->pRaidList);
    EXPECT_EQ(v[0]->pRaidList->useCount, 2);
    EXPECT_EQ(RaidPaths(*v[0]), std::vector<std::string>{"/dev/md3"});
    EXPECT_STREQ(v[0]->pRaidList->pRaidInfo->szUUID, "UUID-md3");
    // A volume that lies directly on an array is its own pool and has no volume group.
    EXPECT_STREQ(v[2]->szPoolPath, "/dev/md2");
    EXPECT_EQ(v[2]->pVGInfo, nullptr);
    EXPECT_EQ(v[2]->devType, SPACE_DEV_RAID);

    // The pool itself carries its own path as its reference; its volumes
    // are sized from their mapper nodes in its group copy.
    Spaces pools;
    ASSERT_EQ(TERVSpaceInfoEnumByType(SPACE_TYPE_POOL, &pools.p), 1);
    EXPECT_STREQ(pools.p->szReferencePath, "/dev/vg1");
    // The 1 GiB is the size of the pool itself, not the 48 MiB that its three volumes add up to.
    EXPECT_EQ(pools.p->ullSize, 1ULL << 30);
    ASSERT_NE(pools.p->pVGInfo, nullptr);
    // This list has its own copy of the group, with the pool as its single user, although the
    // volumes list above is still alive.
    EXPECT_EQ(pools.p->pVGInfo->useCount, 1);
    std::vector<uint64_t> sizes;
    for (const LVM_LV_INFO *lv = pools.p->pVGInfo->pLVList; lv != nullptr; lv = lv->pNext) sizes.push_back(lv->ullSize);
    // The group names all its logical volumes, the iSCSI one included, even though the type asked
    // for was the pool alone.
    EXPECT_EQ(sizes, (std::vector<uint64_t>{16ULL << 20, 24ULL << 20, 8ULL << 20}));

    // A filter on the pool's array finds the volumes carved from it.
    SPACE_FILTER byRaid{};
    byRaid.szRaidPath = "/dev/md3";
    Spaces onArray;
    // Four spaces lie on md3: three volumes and the pool. The volume on md2 is left out.
    ASSERT_EQ(TERVSpaceInfoEnum(&byRaid, &onArray.p), 4);
    EXPECT_EQ(onArray.All()[2]->spaceType, SPACE_TYPE_ISCSI);
    EXPECT_STREQ(onArray.All()[2]->szReferencePath, "iqn.2000-01.com.example:t1");
    EXPECT_EQ(onArray.All()[3]->spaceType, SPACE_TYPE_POOL);
}

TEST_F(SpaceEnum, ArraysAreReadAgain)
{
    txmtest::PoolSpec pool;
    // md4 stands in the map but is not a running array, because present is false.
    pool.arrays = {{.md = 3, .kernelLevel = 5, .members = {"sda5", "sdb5", "sdc5"}},
                   {.md = 4, .kernelLevel = 5, .members = {"sda6", "sdb6", "sdc6"}, .present = false}};
    machine_.AddPool(pool);
    machine_.AddRaidVolume({.array = {.md = 2, .members = {"sda3", "sdb3"}}, .path = "/volume2"});
    machine_.Write();
    // One member of the RAID 1 has gone: degraded.
    machine_.Md().RemoveMember(2, "sdb3");

    Spaces got;
    ASSERT_EQ(TERVSpaceInfoEnumByType(SPACE_TYPE_VOLUME, &got.p), 2);
    const auto v = got.All();
    // The absent md4 drops out of the array list, and its absence leaves the volume's state flags
    // at 0.
    EXPECT_EQ(RaidPaths(*v[0]), std::vector<std::string>{"/dev/md3"});
    EXPECT_EQ(v[0]->stateFlags, 0);
    EXPECT_EQ(v[1]->stateFlags, SPACE_STATE_DEGRADED);
}

TEST(SpaceEnumKinds, DeviceKindAndProgressFromTheArrays)
{
    struct Case {
        const char *name;
        std::vector<txmtest::MapArray> arrays;
        int devType;
        int redundancy;
    };
    // Arrays over partitions 5 make the pool hybrid, with redundancy 2 for RAID 6 and 1 for RAID 5
    // and RAID 10. Over partitions 3 the kind depends on the number of arrays, and the redundancy
    // stays 0.
    const Case cases[] = {
        {"hybrid RAID 6", {{.md = 3, .kernelLevel = 6, .members = {"sda5", "sdb5", "sdc5", "sdd5"}}}, 1, 2},
        {"hybrid RAID 5", {{.md = 3, .kernelLevel = 5, .members = {"sda5", "sdb5", "sdc5"}}}, 1, 1},
        {"hybrid RAID 10", {{.md = 3, .kernelLevel = 10, .members = {"sda5", "sdb5", "sdc5", "sdd5"}}}, 1, 1},
        {"several arrays", {{.md = 3, .members = {"sda3", "sdb3"}}, {.md = 4, .members = {"sdc3", "sdd3"}}}, 6, 0},
        {"one array", {{.md = 3, .members = {"sda3", "sdb3"}}}, 2, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Every case uses md3 again, so each one needs a machine of its own.
        txmtest::InternalVolumes machine;
        txmtest::PoolSpec pool;
        pool.arrays = c.arrays;
        machine.AddPool(pool);
        machine.Write();
        Spaces got;
        ASSERT_EQ(TERVSpaceInfoEnumByType(SPACE_TYPE_POOL, &got.p), 1);
        EXPECT_EQ(got.p->devType, c.devType);
        EXPECT_EQ(got.p->hybridRedundancy, c.redundancy);
    }
    EXPECT_TRUE(txmtest::SyslogContains("unknown RAID level: 16"));

    // A RAID 0 volume being copied, a RAID 5 resync pending and a group that
    // is not normal.
    struct Sync {
        // The fields from kernelLevel to total are set on the array; the others are what the space
        // record must then show.
        int kernelLevel;
        uint64_t active, done, total;
        int runState, buildTask;
        uint64_t wantDone, wantTotal;
    };
    const Sync syncs[] = {
        {5, 0, 0, 0, SPACE_RUN_IDLE, -1, 0, 0},
        {5, 1, 40, 100, SPACE_RUN_SYNC, 13, 40, 100},
        {1, 1, 0, 100, SPACE_RUN_SYNC, 12, 0, 100},  // pending: only its total counts
        {0, 1, 10, 20, SPACE_RUN_SYNC, 14, 10, 20},
    };
    for (const Sync &s : syncs) {
        SCOPED_TRACE(s.kernelLevel);
        txmtest::InternalVolumes machine;
        machine.AddRaidVolume({.array = {.md = 2, .kernelLevel = s.kernelLevel, .members = {"sda3", "sdb3", "sdc3"}}});
        machine.Write();
        // This is a copy of the model's array, so the changes take effect only with the Update
        // below.
        txmtest::MdArray a = machine.Md().Array(2);
        a.syncActive = s.active;
        a.syncDone = s.done;
        a.syncTotal = s.total;
        // All active rows use the same action text, so the differing build tasks (12 for RAID 1,
        // 13 for RAID 5, 14 for RAID 0) follow from the level.
        a.syncAction = s.active != 0 ? "resync" : "idle";
        machine.Md().Update(a);
        Spaces got;
        ASSERT_EQ(TERVSpaceInfoEnum(nullptr, &got.p), 1);
        EXPECT_EQ(got.p->runState, s.runState);
        EXPECT_EQ(got.p->buildTask, s.buildTask);
        EXPECT_EQ(got.p->ullDone, s.wantDone);
        EXPECT_EQ(got.p->ullTotal, s.wantTotal);
    }
}

TEST_F(SpaceEnum, BuildingFilesAddAndMerge)
{
    machine_.AddRaidVolume({.array = {.md = 2, .members = {"sda3", "sdb3"}}, .path = "/volume1"});
    machine_.AddRaidVolume({.array = {.md = 4, .members = {"sdc3", "sdd3"}}, .path = "/volume4"});
    machine_.Write();
    machine_.Md().RemoveMember(2, "sdb3");
    // A new volume on a new array, the expansion of /volume1 (flags 0) and
    // a step of /volume4 whose task marks it as being built.
    Building(1, "space_type=1\ndevice_type=2\nbuild_task=1\nstep=9\npath=/volume2\npool_path=/dev/md3\n"
                "disks=/dev/sde3,/dev/sdf3,/dev/sdg3\nraid_level=4\nis_add_spare=1\n");
    // The file names neither pool, disks nor arrays. Replacing the map's record with it would lose
    // the size and the array list that are checked below.
    Building(2, "space_type=1\ndevice_type=2\nbuild_task=5\nstep=14\npath=/volume1\n");
    Building(3, "space_type=1\ndevice_type=2\nbuild_task=3\nstep=8\npath=/volume4\nbuilding_devices=/dev/md4\n");

    Spaces got;
    // Two spaces from the map and three building files give 3 records, not 5: files 2 and 3 merge
    // into mapped volumes by their path, and only /volume2 is added, at the end.
    ASSERT_EQ(TERVSpaceInfoEnumByType(SPACE_TYPE_VOLUME, &got.p), 3);
    const auto v = got.All();
    ASSERT_EQ(v.size(), 3u);
    EXPECT_STREQ(v[0]->szReferencePath, "/volume1");
    EXPECT_EQ(v[0]->runState, SPACE_RUN_BUILDING);
    EXPECT_EQ(v[0]->buildTask, 5);
    EXPECT_EQ(v[0]->step, 14);
    EXPECT_EQ(v[0]->pid, getpid());
    EXPECT_EQ(v[0]->stateFlags, SPACE_STATE_DEGRADED);  // the building record's 0 keeps the map's
    EXPECT_EQ(v[0]->ullSize, 64ULL << 20);               // only the status block is taken
    EXPECT_EQ(RaidPaths(*v[0]), std::vector<std::string>{"/dev/md2"});

    EXPECT_STREQ(v[1]->szReferencePath, "/volume4");
    EXPECT_EQ(v[1]->stateFlags, SPACE_STATE_BUILDING);
    EXPECT_EQ(v[1]->ullDone, 1u);

    const SPACE_INFO &created = *v[2];
    EXPECT_STREQ(created.szReferencePath, "/volume2");
    EXPECT_STREQ(created.szPoolPath, "/dev/md3");
    EXPECT_EQ(created.runState, SPACE_RUN_BUILDING);
    EXPECT_EQ(created.buildTask, 1);
    EXPECT_EQ(created.devType, SPACE_DEV_RAID);
    ASSERT_NE(created.pRaidList, nullptr);
    const RAID_INFO &raid = *created.pRaidList->pRaidInfo;
    // The file's raid_level=4 comes back as RAID_LEVEL_5, so that key does not hold the kernel's
    // level number.
    EXPECT_EQ(raid.level, RAID_LEVEL_5);
    // Three disks are named, but with is_add_spare=1 the last one is a spare: 3 - 1 = 2 array
    // disks. The spare shows state 16 below, the others 1.
    EXPECT_EQ(raid.raidDisks, 2);
    std::vector<std::string> members;
    for (const RAID_DISK_LIST *d = raid.pDiskList; d != nullptr; d = d->pNext) {
        members.push_back(std::string(d->szPath) + ":" + std::to_string(d->state));
    }
    EXPECT_EQ(members, (std::vector<std::string>{"/dev/sde3:1", "/dev/sdf3:1", "/dev/sdg3:16"}));
}

TEST_F(SpaceEnum, BuildingPoolMergesIntoThePoolAndIsFilteredLast)
{
    machine_.AddPool({});
    machine_.Write();
    // The pool's expansion; a finished task (build task 4) of a space the
    // map lacks is dropped.
    Building(1, "space_type=4\ndevice_type=1\nbuild_task=2\nstep=4\npath=/dev/vg1\n");
    Building(2, "space_type=4\ndevice_type=1\nbuild_task=4\nstep=4\npath=/dev/vg9\n");

    SPACE_FILTER filter{};
    const int building = SPACE_RUN_BUILDING;
    // Criteria are pointers, so that an unset one (null) differs from any value; the variable has
    // to outlive the call.
    filter.pRunState = &building;
    Spaces got;
    // The pool is in the building state only through its building file. The match shows that the
    // filter runs on the merged records.
    ASSERT_EQ(TERVSpaceInfoEnum(&filter, &got.p), 1);
    EXPECT_STREQ(got.p->szPath, "/dev/vg1");
    EXPECT_EQ(got.p->buildTask, 2);
    EXPECT_EQ(got.p->step, 4);
}

TEST_F(SpaceEnum, LayerDeviceSelectsTheSpaceUnderIt)
{
    machine_.AddRaidVolume({.array = {.md = 2}, .path = "/volume1"});
    machine_.AddRaidVolume({.array = {.md = 4, .members = {"sdc3", "sdd3"}}, .path = "/volume2"});
    machine_.Write();
    txmtest::WriteFile(VSPACE_LAYER_STATUS_FILE,
                       "uuid-md4=\"SPACE:/dev/md4,SNAPSHOT_ORG:/dev/mapper/vol2-origin,FCACHE:/dev/mapper/cachedev_2,"
                       "REFERENCE:/volume2\"\n");
    SPACE_FILTER filter{};
    // The filter names the top layer device, which the status file places above /dev/md4. The
    // enumeration has to find the space through that entry.
    filter.szPath = "/dev/mapper/cachedev_2";
    Spaces got;
    ASSERT_EQ(TERVSpaceInfoEnum(&filter, &got.p), 1);
    // The caller's filter must still hold its own path after the call, whatever path the search
    // used inside.
    EXPECT_STREQ(filter.szPath, "/dev/mapper/cachedev_2");
    EXPECT_STREQ(got.p->szPath, "/dev/md4");
    // The layer check fills the layer devices.
    EXPECT_STREQ(got.p->szLayerDevPath, "/dev/mapper/cachedev_2");
    EXPECT_STREQ(got.p->szOriginDevPath, "/dev/mapper/vol2-origin");

    // md2 has no entry in the status file, so it is found by its own path and its layer device
    // stays an empty string.
    filter.szPath = "/dev/md2";
    Spaces plain;
    ASSERT_EQ(TERVSpaceInfoEnum(&filter, &plain.p), 1);
    EXPECT_STREQ(plain.p->szReferencePath, "/volume1");
    EXPECT_STREQ(plain.p->szLayerDevPath, "");
}

}  // namespace
