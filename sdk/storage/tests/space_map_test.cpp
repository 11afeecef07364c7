// The space map written and parsed back: values unchanged, the old map kept on failure, its history.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <tuple>
#include <vector>

#include "terv_lvm.h"
#include "terv_raid.h"
#include "terv_space.h"
#include "terv_space_map.h"
#include "terv_space_meta.h"
#include "tlibc_err.h"
#include "tlibc_szlist.h"
#include "txm_clock.h"
#include "txm_fault.h"
#include "txm_test.h"

namespace {

// Writes hand-built lists of spaces to the map file, then compares the bytes, parses them back, or
// checks what is left when the write fails. The builders make one sample machine, a pool with a
// volume group followed by a plain volume, that most write cases share. A write also leaves a
// timestamped history copy in /etc/space, so cases that check its name fix the clock first. Lists
// are freed by the case that built or parsed them, usually before parsing so that the results can
// only come from the file.
constexpr const char *kTarget = "iqn.2000-01.com.example:t<&\"1";

// Builds an array with metadata version 1.2 from members given as device, state and slot. The
// caller owns the result until it hands it to a space or frees it.
RAID_INFO *Raid(const char *path, const char *uuid, int level,
                std::vector<std::tuple<const char *, int, int>> members)
{
    RAID_INFO *raid = TERVRaidInfoAlloc();
    snprintf(raid->szPath, sizeof(raid->szPath), "%s", path);
    snprintf(raid->szUUID, sizeof(raid->szUUID), "%s", uuid);
    raid->level = level;
    raid->verMajor = 1;
    raid->verMinor = 2;
    for (const auto &[dev, state, slot] : members) {
        RAID_DISK_LIST *d = TERVRaidDiskListAlloc();
        snprintf(d->szPath, sizeof(d->szPath), "%s", dev);
        d->state = state;
        d->slot = slot;
        TERVRaidDiskListPush(&raid->pDiskList, d);
    }
    return raid;
}

// Derives the volume's path from the group's, so vg->szPath must be set first: "/dev/vg1" and
// "volume_1" give "/dev/vg1/volume_1". Kind 1 ends up as a volume element in the map, kind 2 as an
// iscsitrg element.
void AddLV(LVM_VG_INFO *vg, const char *name, int kind, const char *reference)
{
    LVM_LV_INFO *lv = TERVLvmLVInfoAlloc();
    snprintf(lv->szName, sizeof(lv->szName), "%s", name);
    snprintf(lv->szPath, sizeof(lv->szPath), "%s/%s", vg->szPath, name);
    snprintf(lv->szReference, sizeof(lv->szReference), "%s", reference);
    lv->kind = kind;
    TERVLvmLVInfoListAppend(&vg->pLVList, lv);
}

SPACE_INFO *Space(const char *path, const char *reference, int type, RAID_INFO *raid)
{
    SPACE_INFO *s = TERVSpaceInfoAlloc();
    snprintf(s->szPath, sizeof(s->szPath), "%s", path);
    snprintf(s->szReferencePath, sizeof(s->szReferencePath), "%s", reference);
    s->spaceType = type;
    TERVRaidListPush(&s->pRaidList, raid);
    // The list of a new space was empty before the push, so its head is the node just added.
    s->pRaidList->useCount = 1;
    return s;
}

// A pool "/dev/vg1" over a RAID 5 with a spare, holding two volumes and an
// iSCSI target, and a volume on "/dev/md3".
SPACE_INFO *Machine(const char *secondReference = "/volume2")
{
    // The spare has slot -1 and turns the written level into "raid5+spare". The RAID 1 below has a
    // member in state RAID_DISK_SPARE_SLOT instead, which leaves its level at plain "raid1".
    SPACE_INFO *pool = Space("/dev/vg1", "@storage_pool", SPACE_TYPE_POOL,
                             Raid("/dev/md2", "aaaa:bbbb", RAID_LEVEL_5,
                                  {{"/dev/sda5", RAID_DISK_IN_SYNC, 0},
                                   {"/dev/sdb5", RAID_DISK_IN_SYNC, 1},
                                   {"/dev/sdc5", RAID_DISK_SPARE, -1}}));
    LVM_VG_INFO *vg = TERVLvmVGInfoAlloc();
    snprintf(vg->szPath, sizeof(vg->szPath), "/dev/vg1");
    snprintf(vg->szName, sizeof(vg->szName), "vg1");
    snprintf(vg->szUUID, sizeof(vg->szUUID), "VG-UUID");
    vg->designedPVCount = 1;
    // 20 GiB, more than 32 bits can hold, so a size cut short while writing or parsing would show.
    vg->ullTotalSize = 21474836480ULL;
    vg->ullFreeSize = 4194304;
    vg->ullPESize = 4194304;
    vg->status = 1;
    vg->useCount = 1;
    AddLV(vg, "volume_1", 1, "/volume1");
    // The target sits between the two volumes so that the order in the file is tested: the writer
    // groups by kind, volumes first. Its name contains <, & and a double quote, which have to be
    // escaped.
    AddLV(vg, "iscsi_1", 2, kTarget);
    AddLV(vg, "volume_2", 1, secondReference);
    pool->pVGInfo = vg;
    SPACE_INFO *volume = Space("/dev/md3", "/volume3", SPACE_TYPE_VOLUME,
                               Raid("/dev/md3", "cccc:dddd", RAID_LEVEL_1,
                                    {{"/dev/sdd3", RAID_DISK_IN_SYNC, 0}, {"/dev/sde3", RAID_DISK_SPARE_SLOT, 1}}));
    // Linking the two makes a single list, so freeing the returned head releases both spaces.
    pool->pNext = volume;
    return pool;
}

// The exact bytes of the map for Machine() with its default argument. Tabs, the blank before the
// closing bracket of a space element and the escaped target name all count, so a change to the
// writer's format must be repeated here.
const char *const kGolden =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<spaces>\n"
    "\t<space path=\"/dev/vg1\" reference=\"@storage_pool\" >\n"
    "\t\t<device>\n"
    "\t\t\t<lvm path=\"/dev/vg1\" uuid=\"VG-UUID\" designed_pv_counts=\"1\" status=\"normal\" "
    "total_size=\"21474836480\" free_size=\"4194304\" pe_size=\"4194304\">\n"
    "\t\t\t\t<raids>\n"
    "\t\t\t\t\t<raid path=\"/dev/md2\" uuid=\"aaaa:bbbb\" level=\"raid5+spare\" version=\"1.2\">\n"
    "\t\t\t\t\t</raid>\n"
    "\t\t\t\t</raids>\n"
    "\t\t\t</lvm>\n"
    "\t\t</device>\n"
    "\t\t<reference>\n"
    "\t\t\t<volumes>\n"
    "\t\t\t\t<volume path=\"/volume1\" dev_path=\"/dev/vg1/volume_1\">\n"
    "\t\t\t\t</volume>\n"
    "\t\t\t\t<volume path=\"/volume2\" dev_path=\"/dev/vg1/volume_2\">\n"
    "\t\t\t\t</volume>\n"
    "\t\t\t</volumes>\n"
    "\t\t\t<iscsitrgs>\n"
    "\t\t\t\t<iscsitrg path=\"iqn.2000-01.com.example:t&lt;&amp;&quot;1\" dev_path=\"/dev/vg1/iscsi_1\">\n"
    "\t\t\t\t</iscsitrg>\n"
    "\t\t\t</iscsitrgs>\n"
    "\t\t</reference>\n"
    "\t</space>\n"
    "\t<space path=\"/dev/md3\" reference=\"/volume3\" >\n"
    "\t\t<device>\n"
    "\t\t\t<raid path=\"/dev/md3\" uuid=\"cccc:dddd\" level=\"raid1\" version=\"1.2\">\n"
    "\t\t\t</raid>\n"
    "\t\t</device>\n"
    "\t\t<reference>\n"
    "\t\t\t<volume path=\"/volume3\" dev_path=\"/dev/md3\">\n"
    "\t\t\t</volume>\n"
    "\t\t</reference>\n"
    "\t</space>\n"
    "</spaces>\n";

std::vector<std::string> Names(const std::string &dir)
{
    std::vector<std::string> out;
    DIR *d = opendir(dir.c_str());
    // A folder that cannot be opened gives a null d, which ends the loop at once and yields an
    // empty list rather than a failure.
    while (dirent *e = d != nullptr ? readdir(d) : nullptr) {
        if (e->d_name[0] != '.') out.push_back(e->d_name);
    }
    if (d != nullptr) closedir(d);
    // readdir returns entries in no fixed order, so sorting is what makes the result comparable.
    std::sort(out.begin(), out.end());
    return out;
}

// Makes a single metadata entry that the caller frees with TERVSpaceMetaListFree.
SPACE_META *Meta(const char *path, const char *desc)
{
    SPACE_META *m = TERVSpaceMetaAlloc();
    snprintf(m->szPath, sizeof(m->szPath), "%s", path);
    snprintf(m->szDesc, sizeof(m->szDesc), "%s", desc);
    return m;
}

TEST(SpaceMap, WrittenLineByLineAndParsedBack)
{
    SPACE_INFO *machine = Machine();
    SPACE_META *meta = Meta("/dev/vg1", "the pool");
    // Fixes the history copy's name: 2026-03-04 05:06:07 becomes
    // space_history_20260304_050607.xml.
    txmtest::FixedClock clock("2026-03-04 05:06:07");
    ASSERT_EQ(SpaceMapFileWrite(machine, meta), 0);
    TERVSpaceInfoListFree(machine);
    TERVSpaceMetaListFree(meta);
    EXPECT_EQ(txmtest::ReadFile(SPACE_MAP_FILE), kGolden);
    struct stat st {};
    ASSERT_EQ(stat(SPACE_MAP_FILE, &st), 0);
    // The mask drops the file type bits, leaving the permissions: readable by everyone, writable
    // by the owner.
    EXPECT_EQ(st.st_mode & 0777, 0644u);
    // The same call that writes the map also writes the metadata passed to it.
    EXPECT_NE(txmtest::ReadFile(SPACE_META_FILE).find("the pool"), std::string::npos);

    SPACE_INFO *list = nullptr;
    ASSERT_EQ(TERVSpaceMapFileParse(SPACE_MAP_FILE, &list), 2);
    const SPACE_INFO &pool = *list;
    EXPECT_EQ(pool.spaceType, SPACE_TYPE_POOL);
    EXPECT_STREQ(pool.szPoolPath, "/dev/vg1");
    ASSERT_NE(pool.pVGInfo, nullptr);
    const LVM_VG_INFO &vg = *pool.pVGInfo;
    // The lvm element has no name attribute, so "vg1" has to come from its path.
    EXPECT_STREQ(vg.szName, "vg1");
    EXPECT_EQ(vg.ullTotalSize, 21474836480ULL);
    EXPECT_EQ(vg.status, 1);
    // The group's physical volumes are not listed in the file either; they are filled from the
    // raid elements inside the lvm element.
    EXPECT_STREQ(TLIBCSzListGet(vg.pPVList, 0), "/dev/md2");
    std::vector<std::string> lvs;
    for (const LVM_LV_INFO *lv = vg.pLVList; lv != nullptr; lv = lv->pNext) {
        lvs.push_back(std::to_string(lv->kind) + " " + lv->szPath + " " + lv->szMapperPath + " " + lv->szReference);
    }
    // The mapper paths are derived too, as group and volume name joined by a dash. The target
    // comes last although it was added second, because the file holds the volumes before the
    // targets.
    EXPECT_EQ(lvs, (std::vector<std::string>{"1 /dev/vg1/volume_1 /dev/mapper/vg1-volume_1 /volume1",
                                             "1 /dev/vg1/volume_2 /dev/mapper/vg1-volume_2 /volume2",
                                             std::string("2 /dev/vg1/iscsi_1 /dev/mapper/vg1-iscsi_1 ") + kTarget}));
    ASSERT_NE(pool.pRaidList, nullptr);
    EXPECT_EQ(pool.pRaidList->pRaidInfo->level, RAID_LEVEL_5);
    EXPECT_STREQ(pool.pRaidList->pRaidInfo->szUUID, "aaaa:bbbb");
    const SPACE_INFO &volume = *list->pNext;
    EXPECT_EQ(volume.spaceType, SPACE_TYPE_VOLUME);
    EXPECT_STREQ(volume.szReferencePath, "/volume3");
    EXPECT_EQ(volume.pVGInfo, nullptr);
    EXPECT_EQ(volume.pRaidList->pRaidInfo->level, RAID_LEVEL_1);
    TERVSpaceInfoListFree(list);

    // The history copy holds the member disks; the map none.
    const std::string history = "/etc/space/space_history_20260304_050607.xml";
    const std::string text = txmtest::ReadFile(history);
    EXPECT_EQ(std::string(kGolden).find("<disks>"), std::string::npos);
    // The tabs matter here as well: in the history copy the disks are nested one level below their
    // raid element, at the depth the pool gives it.
    EXPECT_NE(text.find("\t\t\t\t\t\t<disks>\n"
                        "\t\t\t\t\t\t\t<disk status=\"spare\" dev_path=\"/dev/sdc5\" model=\"\" serial=\"\" "
                        "partition_version=\"0\" slot=\"-1\">\n"
                        "\t\t\t\t\t\t\t</disk>\n"),
              std::string::npos);
    // Together with the spare above, these cover the three member states of the sample: in sync is
    // written as "normal", and a spare that already holds a slot as "rebuilding".
    EXPECT_NE(text.find("<disk status=\"normal\" dev_path=\"/dev/sda5\""), std::string::npos);
    EXPECT_NE(text.find("<disk status=\"rebuilding\" dev_path=\"/dev/sde3\""), std::string::npos);
    EXPECT_EQ(Names("/etc/space"), (std::vector<std::string>{"space_history_20260304_050607.xml"}));
}

TEST(SpaceMap, HistoryModelComesFromTheMembersDisk)
{
    txmtest::AttachDisk("/dev/sda", 8);
    // The member is the partition sda5 while the model belongs to the whole disk sda, so the
    // writer has to go from one to the other. The newline at the end of the file must not reach
    // the attribute.
    txmtest::WriteFile("/sys/block/sda/device/model", "TX HARDDISK\n");
    SPACE_MAP_WRITER writer{nullptr, SPACE_MAP_DETAIL_HISTORY};
    char *text = nullptr;
    size_t size = 0;
    // Writing to memory lets a single raid element be tested without a whole map around it.
    writer.fp = open_memstream(&text, &size);
    RAID_INFO *raid = Raid("/dev/md2", "u", 0, {{"/dev/sda5", RAID_DISK_IN_SYNC, 0}});
    // Depth 0 starts the element without a tab, and the numeric level 0 is written as an empty
    // level attribute.
    ASSERT_EQ(SpaceMapRaidWrite(&writer, 0, raid), 0);
    // The buffer and its size are only up to date after a flush or close, so the stream is closed
    // before text is read.
    fclose(writer.fp);
    TERVRaidInfoFree(raid);
    EXPECT_EQ(std::string(text),
              "<raid path=\"/dev/md2\" uuid=\"u\" level=\"\" version=\"1.2\">\n"
              "\t<disks>\n"
              "\t\t<disk status=\"normal\" dev_path=\"/dev/sda5\" model=\"TX HARDDISK\" serial=\"\" "
              "partition_version=\"0\" slot=\"0\">\n"
              "\t\t</disk>\n"
              "\t</disks>\n"
              "</raid>\n");
    // open_memstream allocates the buffer, and closing the stream does not release it.
    free(text);
}

// A value XML cannot hold as it is still reads back as written, and a
// character it cannot hold at all becomes U+FFFD.
TEST(SpaceMap, ValuesReadBackUnchanged)
{
    // Tab, newline and carriage return must come back as they are. XML parsers turn them into
    // blanks when they stand raw in an attribute, so they need character references in the file.
    // The bytes 0x01 and 0xff cannot be kept and turn into one U+FFFD each.
    SPACE_INFO *machine = Machine("/volume2\tx\ny\r\x01\xff");
    ASSERT_EQ(SpaceMapFileWrite(machine, nullptr), 0);
    TERVSpaceInfoListFree(machine);
    SPACE_INFO *list = nullptr;
    ASSERT_EQ(TERVSpaceMapFileParse(SPACE_MAP_FILE, &list), 2);
    const LVM_LV_INFO *lv = list->pVGInfo->pLVList;
    ASSERT_NE(lv->pNext, nullptr);
    // The second volume is the second entry after parsing, ahead of the target, so the changed
    // reference is looked for here and kTarget one further on.
    EXPECT_STREQ(lv->pNext->szReference, "/volume2\tx\ny\r\xEF\xBF\xBD\xEF\xBF\xBD");
    EXPECT_STREQ(lv->pNext->pNext->szReference, kTarget);
    TERVSpaceInfoListFree(list);
}

TEST(SpaceMap, AFullTmpKeepsTheOldMap)
{
    // The order of these three steps counts: the mount would hide an old map written earlier, and
    // once the file system is full the old map could not be written.
    txmtest::MountTmpfs("/tmp/space", 64);
    txmtest::WriteFile(SPACE_MAP_FILE, "old map");
    txmtest::FillFileSystem("/tmp/space");
    SPACE_INFO *machine = Machine();
    EXPECT_EQ(SpaceMapFileWrite(machine, nullptr), -1);
    TERVSpaceInfoListFree(machine);
    // The reason must be the failed write, not some later error from cleaning up.
    EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_WRITE_FAILED);
    EXPECT_EQ(txmtest::ReadFile(SPACE_MAP_FILE), "old map");
    EXPECT_FALSE(tlibc::ExistsNoFollow(SPACE_MAP_TMP_FILE));
    EXPECT_FALSE(tlibc::ExistsNoFollow("/etc/space"));  // no history of a map that was not written
}

TEST(SpaceMap, ATemporaryFileThatCannotBeOpenedKeepsTheOldMap)
{
    txmtest::WriteFile(SPACE_MAP_FILE, "old map");
    // A directory in the place of the temporary file makes opening it for writing fail, whatever
    // the permissions of the user running the test.
    txmtest::MakeDirs(SPACE_MAP_TMP_FILE);
    SPACE_INFO *machine = Machine();
    // Clears the code of earlier calls, so the one checked below was set by this write.
    TLIBCErrSetCode(0);
    EXPECT_EQ(SpaceMapFileWrite(machine, nullptr), -1);
    TERVSpaceInfoListFree(machine);
    EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_OPEN_FAILED);
    EXPECT_EQ(txmtest::ReadFile(SPACE_MAP_FILE), "old map");
    EXPECT_FALSE(tlibc::ExistsNoFollow("/etc/space"));
}

// Every failed or killed call of a write: the map old or new, whole; a
// failure names its reason and leaves no temporary file in either folder.
std::vector<txmtest::FaultCall> SpaceMapCalls()
{
    // Not close: an injected failure skips the call, so the descriptor stays
    // open, and the write's run then never ends; a close that really fails
    // still frees its descriptor.
    std::vector<txmtest::FaultCall> calls;
    for (const auto &c : txmtest::SaveCalls()) {
        if (c.call != "close") calls.push_back(c);
    }
    // Two calls added to the shared list of calls to fail, so that creating a folder and
    // truncating a file are swept too.
    calls.push_back({"mkdir", "EIO"});
    calls.push_back({"ftruncate", "EIO"});
    return calls;
}

// One case per kind of call: each sweep is a few dozen runs of a child.
class SpaceMapFaults : public testing::TestWithParam<size_t> {};

// Sweeps the faults of one kind of call, chosen by the parameter, over a complete write. After
// each run the map must be "old map" or the full new text, and further checks depend on whether
// the call failed or the process was killed.
TEST_P(SpaceMapFaults, EveryFailedOrKilledCallLeavesTheOldMapOrTheNew)
{
    const txmtest::FaultCall call = SpaceMapCalls()[GetParam()];
    txmtest::FixedClock clock("2026-01-01 00:00:00");
    SPACE_INFO *machine = Machine();
    // An undisturbed write supplies the bytes that later runs are compared with.
    ASSERT_EQ(SpaceMapFileWrite(machine, nullptr), 0);
    const std::string written = txmtest::ReadFile(SPACE_MAP_FILE);
    auto temporary = [] {
        std::vector<std::string> found;
        for (const auto &[path, _] : txmtest::SnapshotTree({"/tmp/space", "/etc/space"})) {
            // The length check comes first because size() - 4 would wrap around for a shorter
            // path.
            if (path.size() > 4 && path.compare(path.size() - 4, 4, ".tmp") == 0) found.push_back(path);
        }
        return found;
    };
    auto made = txmtest::SweepFaults(
        {call},
        [] {
            // Puts back the starting state, an old map and no history, so that one run's leftovers
            // cannot affect the next.
            txmtest::RemoveAll("/tmp/space");
            txmtest::RemoveAll("/etc/space");
            txmtest::WriteFile(SPACE_MAP_FILE, "old map");
        },
        [&] {
            // Reset inside the run, so that a nonzero code afterwards belongs to this attempt.
            TLIBCErrSetCode(0);
            return txmtest::SaveResult{SpaceMapFileWrite(machine, nullptr), TLIBCErrGet()};
        },
        [&](const txmtest::FaultPoint &point, const txmtest::FaultRun &run) {
            SCOPED_TRACE(point.Describe());
            const std::string map = txmtest::ReadFile(SPACE_MAP_FILE);
            EXPECT_TRUE(map == "old map" || map == written);
            // A killed process returns no result and has no chance to remove its temporary file,
            // so only the content of the map is checked.
            if (point.kill) return;
            if (run.saved.result < 0) {
                EXPECT_NE(run.saved.code, 0);
                EXPECT_EQ(temporary(), std::vector<std::string>{});
            } else {
                // A write that reports success despite the fault must have put the new map in
                // place; the old one is accepted only with a failure.
                EXPECT_EQ(map, written);
            }
        });
    TERVSpaceInfoListFree(machine);
    // Without this, a sweep that did not hit a single call of this kind would pass with none of
    // its checks run.
    EXPECT_GE(made[call.call], 1);
}

// The range follows the size of the list, so a call added there gets its own case. The call's name
// becomes the case's name, which GoogleTest requires to be unique, so the list may hold each call
// once.
INSTANTIATE_TEST_SUITE_P(Calls, SpaceMapFaults, testing::Range<size_t>(0, SpaceMapCalls().size()),
                         [](const testing::TestParamInfo<size_t> &info) { return SpaceMapCalls()[info.param].call; });

TEST(SpaceMap, OnlyTheNewestHistoryCopiesStay)
{
    // These three entries share the folder but are not history copies: a directory with the
    // prefix, a name that is only the prefix, and an unrelated file. All must survive the
    // clean-up.
    txmtest::MakeDirs("/etc/space/space_history_dir");
    txmtest::WriteFile("/etc/space/space_history", "short name");
    txmtest::WriteFile("/etc/space/vspace_layer.conf", "");
    std::vector<std::string> old;
    for (int i = 0; i < 24; ++i) {
        char name[64];
        // The day is i + 1, so the names run from 20250101 to 20250124 and sort by age.
        snprintf(name, sizeof(name), "space_history_202501%02d_000000.xml", i + 1);
        old.push_back(name);
        txmtest::WriteFile(std::string("/etc/space/") + name, "");
    }
    txmtest::FixedClock clock("2026-01-01 00:00:00");
    SPACE_INFO *machine = Machine();
    ASSERT_EQ(SpaceMapFileWrite(machine, nullptr), 0);
    TERVSpaceInfoListFree(machine);
    std::vector<std::string> want{"space_history"};
    // With the new copy there are 25, of which 20 stay: the five oldest, 20250101 to 20250105, go,
    // and 19 old ones remain beside the new one.
    want.insert(want.end(), old.begin() + 5, old.end());
    want.push_back("space_history_20260101_000000.xml");
    want.push_back("space_history_dir");
    want.push_back("vspace_layer.conf");
    std::sort(want.begin(), want.end());
    EXPECT_EQ(Names("/etc/space"), want);
}

TEST(SpaceMap, ParsedSpaceKindsAndElementsOfNoUse)
{
    // One space for each form of reference, with malformed parts mixed in. A bad part costs only
    // itself: all five spaces still count, while the unknown element beside them does not.
    txmtest::WriteFile("/tmp/space/map.xml",
                       "<?xml version=\"1.0\"?>\n<spaces>\n"
                       "<space path=\"/dev/md5\" reference=\"@ssd_cache:UUID-5\"><device>"
                       "<raid path=\"/dev/md5\" uuid=\"u5\" level=\"raid0\" version=\"1.2\"/></device></space>\n"
                       "<space path=\"/dev/md6\" reference=\"@unused\"/>\n"
                       "<space path=\"/dev/md7\" reference=\"iqn.7\"><reference>"
                       "<iscsitrg path=\"iqn.7\" dev_path=\"/dev/md7\"/></reference></space>\n"
                       "<space path=\"/dev/vg8\" reference=\"@storage_pool\"><reference><volumes>"
                       "<volume path=\"/volume8\" dev_path=\"/dev/vg8/a\"/></volumes></reference></space>\n"
                       "<space path=\"/dev/vg9\" reference=\"@storage_pool\"><device><lvm path=\"/dev/vg9\">"
                       "<raids><raid path=\"/dev/md9\" level=\"raid6\" color=\"red\"/>"
                       "<raid path=\"/dev/md10\" level=\"raid10\"/></raids></lvm></device>"
                       "<reference><volumes><volume path=\"/volume9\" dev_path=\"nolv\"/>"
                       "<volume path=\"/volume9\" dev_path=\"/dev/vg9/b\" size=\"1\"/></volumes></reference></space>\n"
                       "<other/>\n</spaces>\n");
    SPACE_INFO *list = nullptr;
    ASSERT_EQ(TERVSpaceMapFileParse("/tmp/space/map.xml", &list), 5);
    std::vector<std::string> got;
    for (const SPACE_INFO *s = list; s != nullptr; s = s->pNext) {
        got.push_back(std::to_string(s->spaceType) + " " + s->szReferencePath);
    }
    // The number in front is the space's type. For the cache only the text after "@ssd_cache:" is
    // kept as the reference, whereas "@unused" and "@storage_pool" stay whole.
    EXPECT_EQ(got, (std::vector<std::string>{"8 UUID-5", "16 @unused", "2 iqn.7", "4 @storage_pool",
                                             "4 @storage_pool"}));
    EXPECT_EQ(list->pRaidList->pRaidInfo->level, RAID_LEVEL_0);
    // A pool whose reference comes before any volume group adds nothing.
    EXPECT_EQ(list->pNext->pNext->pNext->pVGInfo, nullptr);
    EXPECT_TRUE(txmtest::SyslogContains("<reference> SHOULD not be in front of <devices>"));
    // An array with an unknown attribute is dropped; a volume without an LV
    // path or with an unknown attribute is not added.
    const SPACE_INFO &last = *list->pNext->pNext->pNext->pNext;
    ASSERT_NE(last.pRaidList, nullptr);
    EXPECT_EQ(last.pRaidList->pNext, nullptr);
    // md9 carried the unknown attribute "color", so md10 is the one array left.
    EXPECT_EQ(last.pRaidList->pRaidInfo->level, RAID_LEVEL_10);
    EXPECT_EQ(last.pVGInfo->pLVList, nullptr);
    EXPECT_TRUE(txmtest::SyslogContains("not lv path: nolv"));
    EXPECT_TRUE(txmtest::SyslogContains("Unknown attr: 'size'"));
    TERVSpaceInfoListFree(list);
}

TEST(SpaceMap, FilesThatAreNoMap)
{
    // The entity in the last case points at this file, whose text must not turn up in a parsed
    // path.
    txmtest::WriteFile("/tmp/secret", "SECRET");
    struct Case {
        const char *path;
        const char *text;  // null: no file
        int want;
    };
    // A missing file is an empty result, 0, while a file that is there but unusable is -1. map.txt
    // has the right root and is still refused, and cut.xml fails as a whole because its end is
    // missing. The document with an external entity still parses and yields its one space.
    const Case cases[] = {
        {"/tmp/none.xml", nullptr, 0},
        {"/tmp/map.txt", "<spaces/>", -1},
        {"/tmp/root.xml", "<volumes><space path=\"/dev/md2\"/></volumes>", -1},
        {"/tmp/cut.xml", "<spaces><space path=\"/dev/md2\" reference=\"/volume1\">", -1},
        {"/tmp/ent.xml",
         "<!DOCTYPE spaces [<!ENTITY x SYSTEM \"file:///tmp/secret\">]>"
         "<spaces><space path=\"/dev/md2\" reference=\"/volume1\">&x;</space></spaces>",
         1},
    };
    // The parser writes nothing to standard error.
    fflush(stderr);
    // Redirecting the descriptor rather than the stream also catches output written directly to
    // descriptor 2. The duplicate is kept to restore it afterwards.
    int saved = dup(2);
    int err = open("/tmp/stderr", O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(err, 2);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        if (c.text != nullptr) txmtest::WriteFile(c.path, c.text);
        SPACE_INFO *list = nullptr;
        EXPECT_EQ(TERVSpaceMapFileParse(c.path, &list), c.want);
        for (const SPACE_INFO *s = list; s != nullptr; s = s->pNext) {
            EXPECT_EQ(std::string(s->szPath).find("SECRET"), std::string::npos);
        }
        TERVSpaceInfoListFree(list);
    }
    SPACE_INFO *list = nullptr;
    // Null arguments are errors even here, where the file is missing and would otherwise give 0.
    EXPECT_EQ(TERVSpaceMapFileParse("/tmp/none.xml", nullptr), -1);
    EXPECT_EQ(TERVSpaceMapFileParse(nullptr, &list), -1);
    // Flushed while descriptor 2 still points at the file; text left in the buffer would go to the
    // real standard error and escape the check below.
    fflush(stderr);
    dup2(saved, 2);
    close(saved);
    close(err);
    EXPECT_EQ(txmtest::ReadFile("/tmp/stderr"), "");
}

}  // namespace
