// Changes to md arrays through mdadm: create, assemble, members, removal, rebuild wait, superblocks.
#include <gtest/gtest.h>
#include <syslog.h>

#include <string>
#include <vector>

#include "terv_raid_ops.h"
#include "tlibc.h"
#include "txm_clock.h"
#include "txm_md_model.h"
#include "txm_stand_in.h"
#include "txm_test.h"

namespace {

using Args = std::vector<std::string>;

class RaidOps : public testing::Test {
protected:
    void SetUp() override
    {
        // Must stay first: the steps after it write to absolute system paths. A failed assertion
        // in SetUp also keeps the test body from running.
        ASSERT_TRUE(txmtest::InSandbox());
        txmtest::PlaceStorageTools();
        // The port masks do not overlap: 0xf covers bits 0 to 3, 0x10 is bit 4 and 0x20 is bit 5.
        txmtest::WriteFile("/etc.defaults/tervinfo.conf",
                           "supportraid=\"yes\"\nsupportsas=\"no\"\nusbportcfg=\"0x20\"\nesataportcfg=\"0x10\"\n"
                           "internalportcfg=\"0xf\"\n");
    }

    // Gives the arguments of the calls so far, without the program's own path. Tests with several
    // steps call ClearStandInCalls in between, or the earlier calls would show up in the next
    // comparison.
    static std::vector<Args> MdadmCalls()
    {
        std::vector<Args> calls;
        for (const auto &c : txmtest::StandInCalls("/sbin/mdadm")) calls.push_back(c.args);
        return calls;
    }

    // Looks for a part of a message, at any severity unless one is given. A syslog priority also
    // carries the facility, so the low three bits are taken out first: LOG_USER | LOG_DEBUG is 8 |
    // 7 = 15, and 15 & 7 gives LOG_DEBUG.
    static bool Logged(const std::string &text, int severity = -1)
    {
        for (const auto &e : txmtest::SyslogEntries()) {
            if (e.message.find(text) != std::string::npos && (severity < 0 || (e.priority & 7) == severity)) {
                return true;
            }
        }
        return false;
    }

    // An array of RAID 5 (or the kernel level given) with members in sync.
    static void AddArray(txmtest::MdModel &md, int number, int kernelLevel, const std::vector<std::string> &members,
                         int raidDisks = 0)
    {
        txmtest::MdArray a;
        a.number = number;
        a.kernelLevel = kernelLevel;
        // Without a number of slots the array is full. With more slots than members, such as 4 for
        // three members, the array has an empty place.
        a.raidDisks = raidDisks > 0 ? raidDisks : static_cast<int>(members.size());
        a.activeDisks = static_cast<int>(members.size());
        // Both sizes are 1 GiB in different units: 2^30 bytes here and 2^20 KiB for the component.
        a.sizeBytes = 1 << 30;
        a.componentKiB = 1 << 20;
        std::vector<txmtest::MdMember> list;
        for (size_t i = 0; i < members.size(); ++i) list.push_back({members[i], "in_sync", std::to_string(i)});
        md.AddArray(a, list);
    }

    // Fields of a superblock as mdadm reports them. The UUID and the name carry the suffix "(local
    // to host box)", which the reader has to strip, and the number of the array stands behind the
    // colon of the name.
    static txmtest::MdSuperblock Superblock(const std::string &uuid, int md, const std::string &role = "Active device 0")
    {
        return {{"Version", "1.2"},       {"Array UUID", uuid + " (local to host box)"},
                {"Name", "box:" + std::to_string(md) + " (local to host box)"},
                {"Raid Level", "raid5"},  {"Raid Devices", "4"},
                {"Device Role", role},    {"Events", "42"}};
    }
};

// The caller frees the list with TLIBCSzListFree. The requests only borrow it, so one list can
// serve several of them.
TLIB_SZLIST *List(const std::vector<std::string> &items)
{
    TLIB_SZLIST *list = TLIBCSzListAlloc(512);
    for (const auto &i : items) TLIBCSzListPush(&list, i.c_str());
    return list;
}

TEST_F(RaidOps, CreateBuildsMdadmsLineForEachLevel)
{
    struct Case {
        int level, spares, raidDisks;
        std::vector<std::string> devices;
        int resync;
        uint64_t size;
        std::vector<int> version;
        Args args;
    };
    // Open places are filled with the word "missing": four slots and three devices without a spare
    // leave one. With RAID 6, one of the four devices is the spare, so three remain for four slots
    // and again one is missing. "--assume-clean" appears where no resync is asked for and the
    // level has parity; RAID 0 and linear go without it. The size is given in bytes and passed in
    // KiB: 2^30 / 1024 = 1048576.
    const Case cases[] = {
        {RAID_LEVEL_5, 0, 4, {"/dev/sda5", "/dev/sdb5", "/dev/sdc5"}, 0, 0, {},
         {"-C", "/dev/md3", "-e", "1.2", "-amd", "--assume-clean", "-R", "-l5", "-n4", "-x0", "/dev/sda5",
          "/dev/sdb5", "/dev/sdc5", "missing"}},
        {RAID_LEVEL_0, 0, 2, {"/dev/sda5", "/dev/sdb5"}, 0, 0, {},
         {"-C", "/dev/md3", "-e", "1.2", "-amd", "-R", "-l0", "-n2", "/dev/sda5", "/dev/sdb5"}},
        {RAID_LEVEL_LINEAR, 0, 2, {"/dev/sda5", "/dev/sdb5"}, 0, 0, {},
         {"-C", "/dev/md3", "-e", "1.2", "-amd", "-R", "-llinear", "-n2", "/dev/sda5", "/dev/sdb5"}},
        // One slot is forced; a spare beside it is no missing member.
        {RAID_LEVEL_1, 1, 1, {"/dev/sda5", "/dev/sdb5"}, 1, 0, {},
         {"-C", "/dev/md3", "-e", "1.2", "-amd", "-R", "-l1", "-f", "-n1", "-x1", "/dev/sda5", "/dev/sdb5"}},
        {RAID_LEVEL_10, 0, 4, {"/dev/sda5", "/dev/sdb5", "/dev/sdc5", "/dev/sdd5"}, 1, 1ULL << 30, {1, 0},
         {"-C", "/dev/md3", "-e", "1.0", "-amd", "-R", "-l10", "-n4", "-pn2", "-z", "1048576", "/dev/sda5",
          "/dev/sdb5", "/dev/sdc5", "/dev/sdd5"}},
        {RAID_LEVEL_6, 1, 4, {"/dev/sda5", "/dev/sdb5", "/dev/sdc5", "/dev/sdd5"}, 0, 0, {},
         {"-C", "/dev/md3", "-e", "1.2", "-amd", "--assume-clean", "-R", "-l6", "-n4", "-x1", "/dev/sda5",
          "/dev/sdb5", "/dev/sdc5", "/dev/sdd5", "missing"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.args[7]);
        // Each case must be compared with its own command alone.
        txmtest::ClearStandInCalls();
        TLIB_SZLIST *devices = List(c.devices);
        // A null version selects 1.2. Otherwise the request points into the vector of the case,
        // which outlives the call.
        RAID_CREATE_INFO req{"/dev/md3", c.version.empty() ? nullptr : c.version.data(), c.level, c.spares,
                             c.raidDisks, c.size, devices, c.resync};
        EXPECT_EQ(TERVRaidCreate(&req), 0);
        TLIBCSzListFree(devices);
        EXPECT_EQ(MdadmCalls(), std::vector<Args>{c.args});
    }
}

TEST_F(RaidOps, CreateRefusesImpossibleRequestsAndReportsAFailedCommand)
{
    TLIB_SZLIST *two = List({"/dev/sda5", "/dev/sdb5"});
    RAID_CREATE_INFO spares{"/dev/md3", nullptr, RAID_LEVEL_1, 2, 2, 0, two, 0};  // every device a spare
    RAID_CREATE_INFO tooMany{"/dev/md3", nullptr, RAID_LEVEL_1, 0, 1, 0, two, 0};  // more devices than places
    RAID_CREATE_INFO noSlot{"/dev/md3", nullptr, RAID_LEVEL_1, 0, 0, 0, two, 0};
    EXPECT_EQ(TERVRaidCreate(&spares), -1);
    EXPECT_EQ(TERVRaidCreate(&tooMany), -1);
    EXPECT_EQ(TERVRaidCreate(&noSlot), -1);
    EXPECT_EQ(TERVRaidCreate(nullptr), -1);
    // The four requests are refused before a command is run, so no device is touched.
    EXPECT_TRUE(MdadmCalls().empty());

    txmtest::AnswerStandIn("/sbin/mdadm", {"-C"}, {{.status = 1}});
    RAID_CREATE_INFO ok{"/dev/md3", nullptr, RAID_LEVEL_1, 0, 2, 0, two, 1};
    EXPECT_EQ(TERVRaidCreate(&ok), -1);
    // The text is matched to the letter, with its double blanks: options that are left out still
    // leave their separators in the logged command.
    EXPECT_TRUE(Logged("Failed to do '/sbin/mdadm -C /dev/md3 -e 1.2 -amd  -R -l1  -n2  -x0  /dev/sda5 /dev/sdb5 "
                       "> /dev/null 2>&1'"));
    TLIBCSzListFree(two);
}

TEST_F(RaidOps, CreateTakesTheVolumeSizeHintOnlyFromLargerMembers)
{
    // The size is in the name of the file, not in its content: 2 GiB are 2 * 1024 * 1024 = 2097152
    // KiB, the value passed with "-z".
    txmtest::WriteFile("/tmp/volume.2", "");
    txmtest::AttachDisk("/dev/sdq", 4096);
    txmtest::AttachDisk("/dev/sdr", 4096);
    txmtest::AttachDisk("/dev/sds", 2048);
    struct Case {
        std::vector<std::string> devices;
        Args sizePart;
    };
    const Case cases[] = {
        {{"/dev/sdq", "/dev/sdr"}, {"-z", "2097152"}},
        {{"/dev/sdq", "/dev/sds"}, {}},  // the smallest member decides
    };
    for (const auto &c : cases) {
        txmtest::ClearStandInCalls();
        TLIB_SZLIST *devices = List(c.devices);
        RAID_CREATE_INFO req{"/dev/md2", nullptr, RAID_LEVEL_1, 0, 2, 0, devices, 1};
        EXPECT_EQ(TERVRaidCreate(&req), 0);
        TLIBCSzListFree(devices);
        // The size belongs between the number of spares and the devices, so the expected line is
        // put together from three parts.
        Args want = {"-C", "/dev/md2", "-e", "1.2", "-amd", "-R", "-l1", "-n2", "-x0"};
        want.insert(want.end(), c.sizePart.begin(), c.sizePart.end());
        want.insert(want.end(), c.devices.begin(), c.devices.end());
        EXPECT_EQ(MdadmCalls(), std::vector<Args>{want});
    }
}

TEST_F(RaidOps, CreateTakesTheFirstSizeHintThatIsRootsOwnFile)
{
    // Every user may make a "volume.<GiB>" in "/tmp": his, a link and a
    // second name of a file of root's are skipped and logged.
    txmtest::AttachDisk("/dev/sdq", 4096);
    txmtest::AttachDisk("/dev/sdr", 4096);
    // Each file names another size, so the value after "-z" tells which one was taken. The three
    // that must be skipped have smaller numbers than the good one, "volume.3".
    txmtest::WriteFile("/tmp/volume.1", "");
    // Giving a file to another user needs root's rights; without them the test stops here.
    ASSERT_EQ(chown("/tmp/volume.1", 65534, 65534), 0);
    txmtest::WriteFile("/tmp/root-file", "");
    // The second name raises the link count of a file that does belong to root, so looking at the
    // owner alone would accept it.
    ASSERT_EQ(link("/tmp/root-file", "/tmp/volume.2"), 0);
    ASSERT_EQ(symlink("/tmp/root-file", "/tmp/volume.0"), 0);
    txmtest::WriteFile("/tmp/volume.3", "");
    TLIB_SZLIST *devices = List({"/dev/sdq", "/dev/sdr"});
    RAID_CREATE_INFO req{"/dev/md2", nullptr, RAID_LEVEL_1, 0, 2, 0, devices, 1};
    EXPECT_EQ(TERVRaidCreate(&req), 0);
    TLIBCSzListFree(devices);
    // 3 * 1024 * 1024 = 3145728 KiB, from "volume.3". Had "volume.2" been accepted, the value
    // would be 2097152.
    EXPECT_EQ(MdadmCalls(), (std::vector<Args>{{"-C", "/dev/md2", "-e", "1.2", "-amd", "-R", "-l1", "-n2", "-x0", "-z",
                                                "3145728", "/dev/sdq", "/dev/sdr"}}));
    for (const char *skipped : {"/tmp/volume.0", "/tmp/volume.1", "/tmp/volume.2"}) {
        EXPECT_TRUE(Logged(std::string(skipped) + " is not root's own file, skipped")) << skipped;
    }
}

TEST_F(RaidOps, AssembleRunsWhateverTheOutcome)
{
    // An empty argument list makes this the answer to whatever mdadm is called with. Assembling
    // still returns 0, so callers cannot learn from the result whether the array came up.
    txmtest::AnswerStandIn("/sbin/mdadm", {}, {{.status = 1}});
    // The blank in the second name shows that a device reaches mdadm as one argument. The logged
    // command does not quote it.
    TLIB_SZLIST *devices = List({"/dev/sda5", "/dev/sdb 5"});
    RAID_ASSEMBLE_INFO req{"/dev/md2", "U-1", 1, devices};
    EXPECT_EQ(TERVRaidAssemble(&req), 0);
    // Without a UUID and without force, "-u" and "-f" disappear from the line, while "--run"
    // stays.
    req.szUUID = nullptr;
    req.force = 0;
    EXPECT_EQ(TERVRaidAssemble(&req), 0);
    EXPECT_EQ(MdadmCalls(), (std::vector<Args>{{"/dev/md2", "-A", "-f", "-u", "U-1", "--run", "/dev/sda5", "/dev/sdb 5"},
                                               {"/dev/md2", "-A", "--run", "/dev/sda5", "/dev/sdb 5"}}));
    EXPECT_TRUE(Logged("Do cmd: '/sbin/mdadm /dev/md2 -A -f -u U-1 --run /dev/sda5 /dev/sdb 5 > /dev/null 2>&1'",
                       LOG_DEBUG));
    TLIBCSzListClear(devices);
    // An empty device list is refused, in contrast to a command that fails.
    EXPECT_EQ(TERVRaidAssemble(&req), -1);
    TLIBCSzListFree(devices);

    // From a record: its members in list order and its UUID.
    txmtest::ClearStandInCalls();
    // The members are pushed as sdb6, sda6 and expected as sda6, sdb6: what counts is the order of
    // the finished list, not that of the pushes.
    RAID_INFO *raid = TERVRaidInfoAlloc();
    strcpy(raid->szPath, "/dev/md4");
    strcpy(raid->szUUID, "U-4");
    for (const char *m : {"/dev/sdb6", "/dev/sda6"}) {
        RAID_DISK_LIST *d = TERVRaidDiskListAlloc();
        strcpy(d->szPath, m);
        TERVRaidDiskListPush(&raid->pDiskList, d);
    }
    EXPECT_EQ(TERVRaidAssembleByInfo(raid), 0);
    EXPECT_EQ(MdadmCalls(), (std::vector<Args>{{"/dev/md4", "-A", "-u", "U-4", "--run", "/dev/sda6", "/dev/sdb6"}}));
    TERVRaidInfoFree(raid);
}
}  // namespace

namespace {

TEST_F(RaidOps, AddGoesByTheArraysLevel)
{
    txmtest::MdModel md;
    // Three members in four slots leave room for the disk that is added.
    AddArray(md, 2, 5, {"sda5", "sdb5", "sdc5"}, 4);
    // Level -1 is the kernel's number for a linear array. Such an array takes a disk through
    // "--grow", where RAID 5 uses a plain "-a".
    AddArray(md, 3, -1, {"sda6"});
    AddArray(md, 4, 0, {"sda7", "sdb7"});
    txmtest::AnswerStandIn("/sbin/mdadm", {"/dev/md2", "-a"}, {{.out = "mdadm: added /dev/sdd5\n"}});
    EXPECT_EQ(TERVRaidAdd("/dev/md2", "/dev/sdd5"), 0);
    EXPECT_EQ(txmtest::ReadFile("/tmp/raid_add.log"), "mdadm: added /dev/sdd5\n");
    EXPECT_EQ(TERVRaidAdd("/dev/md3", "/dev/sdb6"), 0);
    EXPECT_EQ(MdadmCalls(), (std::vector<Args>{{"/dev/md2", "-a", "/dev/sdd5"}, {"--grow", "/dev/md3", "-a", "/dev/sdb6"}}));

    txmtest::ClearStandInCalls();
    EXPECT_EQ(TERVRaidAdd("/dev/md4", "/dev/sdc7"), -1);
    // The number in the message is not the kernel's level, which is 0 for md4.
    EXPECT_TRUE(Logged("Bad raid level to add disk: 1"));
    EXPECT_EQ(TERVRaidAdd("/dev/md9", "/dev/sdc7"), -1);
    EXPECT_TRUE(Logged("Failed to get RAID '/dev/md9' info. Can not add disk into it. "));
    // Both the unsuitable level and the unknown array are noticed before mdadm is run.
    EXPECT_TRUE(MdadmCalls().empty());

    txmtest::AnswerStandIn("/sbin/mdadm", {"/dev/md2", "-a"}, {{.status = 2, .err = "mdadm: busy\n"}});
    EXPECT_EQ(TERVRaidAdd("/dev/md2", "/dev/sdd5"), -1);
    // The message has the exit code and the raw wait status, which holds the code in its upper
    // byte: 2 * 256 = 512.
    EXPECT_TRUE(Logged("Failed to '/sbin/mdadm /dev/md2 -a /dev/sdd5 > /tmp/raid_add.log 2>&1', WEXITSTATUS(err) = 2, "
                       "ret = 512"));
    // The log is written anew by each add, so the text of the earlier success is gone. It takes in
    // the error output as well.
    EXPECT_EQ(txmtest::ReadFile("/tmp/raid_add.log"), "mdadm: busy\n");
}

TEST_F(RaidOps, SystemDiskJoinsTheSwapArrayOnlyWhenAssignedToSwap)
{
    txmtest::MdModel md;
    AddArray(md, 0, 1, {"sdc1"}, 4);
    AddArray(md, 1, 1, {"sdc2"}, 4);
    // Disk 1 is sda, so sdb as disk 2 gets no swap partition and is added to the root array alone.
    txmtest::WriteFile("/etc/tervinfo.conf", "swap_disks=\"1\"\nmaxdisks=\"4\"\n");
    txmtest::WriteFile("/tmp/swap_disks", "1");
    EXPECT_EQ(TERVRaidSystemAdd("/dev/sda"), 0);
    EXPECT_EQ(TERVRaidSystemAdd("/dev/sdb"), 0);
    EXPECT_EQ(MdadmCalls(), (std::vector<Args>{{"/dev/md0", "-a", "/dev/sda1"},
                                               {"/dev/md1", "-a", "/dev/sda2"},
                                               {"/dev/md0", "-a", "/dev/sdb1"}}));
    // Only the swap array refuses the disk. The root array has accepted sda1 by then, but the call
    // still reports a failure.
    txmtest::AnswerStandIn("/sbin/mdadm", {"/dev/md1", "-a"}, {{.status = 1}});
    EXPECT_EQ(TERVRaidSystemAdd("/dev/sda"), -1);
    EXPECT_TRUE(Logged("Failed to add /dev/sda2 into /dev/md1"));
}

TEST_F(RaidOps, RemovingAMemberFaultsItFirstAndWaitsForItToLeave)
{
    txmtest::MdModel md;
    AddArray(md, 2, 5, {"sda5", "sdb5", "sdc5"});
    // mdadm marks the member faulty: one read finds it gone from the active states.
    EXPECT_EQ(TERVRaidRemoveDisk("/dev/md2", "/dev/sdb5", 1), 0);
    // The order matters: mdadm does not remove a member that is still active, so it has to be
    // marked faulty first.
    EXPECT_EQ(MdadmCalls(), (std::vector<Args>{{"/dev/md2", "-f", "/dev/sdb5"}, {"/dev/md2", "-r", "/dev/sdb5"}}));
    EXPECT_TRUE(md.Pauses().empty());

    // A member that stays in sync is given six reads, a second apart.
    txmtest::ClearStandInCalls();
    // The canned answer reports success without changing the model, so the member stays in sync
    // however often it is read.
    txmtest::AnswerStandIn("/sbin/mdadm", {"/dev/md2", "-f"}, {{.status = 0}});
    EXPECT_EQ(TERVRaidRemoveDisk("/dev/md2", "/dev/sdc5", 1), -1);
    // Six reads have five pauses between them; there is none after the last.
    EXPECT_EQ(md.Pauses(), (std::vector<unsigned>{1, 1, 1, 1, 1}));
    EXPECT_TRUE(Logged("Failed to fault dev /dev/sdc5", LOG_DEBUG));
    // "-r" is missing on purpose: a member that did not become faulty is not removed.
    EXPECT_EQ(MdadmCalls(), (std::vector<Args>{{"/dev/md2", "-f", "/dev/sdc5"}}));

    // Without the fault the member is only removed; a failure is reported.
    txmtest::ClearStandInCalls();
    txmtest::AnswerStandIn("/sbin/mdadm", {"/dev/md2", "-r"}, {{.status = 1}});
    EXPECT_EQ(TERVRaidRemoveDisk("/dev/md2", "/dev/sda5", 0), -1);
    EXPECT_EQ(MdadmCalls(), (std::vector<Args>{{"/dev/md2", "-r", "/dev/sda5"}}));
    EXPECT_TRUE(Logged("Failed to remove '/dev/sda5' from '/dev/md2', WEXITSTATUS(err) = 1, err = 256"));
}

TEST_F(RaidOps, GrowingTheSlotsOfAParityArrayKeepsAReshapeBackup)
{
    // The name of the backup file ends in the date and time, so the clock must stand still for an
    // exact comparison.
    txmtest::FixedClock clock("2026-12-15 22:05:09");
    txmtest::MdModel md;
    AddArray(md, 2, 5, {"sda5", "sdb5", "sdc5"});
    AddArray(md, 3, 1, {"sda6", "sdb6"});
    // The second argument is the number of slots to add, not the new total: 3 + 2 gives "-n 5",
    // and for the mirror 2 + 1 gives "-n 3". The mirror gets no backup file.
    EXPECT_EQ(TERVRaidDevCountChange("/dev/md2", 2), 0);
    EXPECT_EQ(TERVRaidDevCountChange("/dev/md3", 1), 0);
    EXPECT_EQ(MdadmCalls(),
              (std::vector<Args>{{"--grow", "/dev/md2", "-n", "5", "--backup-file=/etc/raid/bkp_reshape/md2_20261215_220509"},
                                 {"--grow", "/dev/md3", "-n", "3"}}));
    EXPECT_TRUE(tlibc::ExistsNoFollow("/etc/raid/bkp_reshape"));
    // Each successful grow is followed by a pause of two seconds.
    EXPECT_EQ(md.Pauses(), (std::vector<unsigned>{2, 2}));

    txmtest::ClearStandInCalls();
    EXPECT_EQ(TERVRaidDevCountChange("/dev/md2", 0), -1);
    EXPECT_TRUE(Logged("Bad parameters: diskCount=0 "));
    txmtest::AnswerStandIn("/sbin/mdadm", {"--grow"}, {{.status = 1}});
    EXPECT_EQ(TERVRaidDevCountChange("/dev/md3", 1), -1);
    // The first grow made three slots of md3.
    EXPECT_TRUE(Logged("mdadm failed to [/sbin/mdadm --grow /dev/md3 -n 4  >/dev/null 2>&1], errno=1"));
    // Still the two pauses from above: neither the refused request nor the failed command waits.
    EXPECT_EQ(md.Pauses().size(), 2u);
}

TEST_F(RaidOps, RemovingAnArrayStopsItAndClearsTheSuperblocksOfItsUUID)
{
    txmtest::MdModel md;
    AddArray(md, 2, 5, {"sda5", "sdb5"});
    md.SetSuperblock("/dev/sdb5", Superblock("Uu-2", 2));
    md.SetSuperblock("/dev/sda5", Superblock("Uu-2", 2));
    // A partition with another UUID. It is in the partition table below like the members, so it is
    // its UUID that must save it from being cleared.
    md.SetSuperblock("/dev/sdc5", Superblock("Other", 3));
    txmtest::BindProcFile("/proc/partitions",
                          "major minor  #blocks  name\n\n   8        0   20971520 sda\n   8        5    1048576 sda5\n"
                          "   8       21    1048576 sdb5\n   8       37    1048576 sdc5\n   9        2    2097152 md2\n");
    RAID_INFO *raid = nullptr;
    ASSERT_EQ(TERVRaidInfoGet("/dev/md2", &raid), 1);
    EXPECT_EQ(TERVRaidRemove(raid), 0);
    std::vector<Args> changes;
    for (const auto &a : MdadmCalls()) {
        // The calls with "-E" merely read superblocks. They are left out so that the test compares
        // just the commands that change something.
        if (a[0] != "-E") changes.push_back(a);
    }
    // The array is stopped before its superblocks are cleared, because mdadm cannot clear a device
    // that is in use by a running array.
    EXPECT_EQ(changes, (std::vector<Args>{{"-S", "/dev/md2"}, {"--zero-superblock", "/dev/sda5"},
                                          {"--zero-superblock", "/dev/sdb5"}}));
    EXPECT_TRUE(Logged("[Info] Clean RAID superblock on '/dev/sdb5'"));
    RAID_SUPERBLOCK_INFO sb{};
    // 0 means that no superblock was found, 1 that one was read. The foreign one on sdc5 is still
    // there.
    EXPECT_EQ(TERVRaidSuperblockGet("/dev/sda5", &sb), 0);
    EXPECT_EQ(TERVRaidSuperblockGet("/dev/sdc5", &sb), 1);

    // An array that does not stop is left as it is.
    txmtest::ClearStandInCalls();
    // When the stop fails, the removal ends with -1. The record is used a second time here:
    // TERVRaidRemove does not free it, and the caller does so at the end.
    txmtest::AnswerStandIn("/sbin/mdadm", {"-S"}, {{.status = 1}});
    EXPECT_EQ(TERVRaidRemove(raid), -1);
    EXPECT_TRUE(Logged("Failed to mdadm stop '/dev/md2'"));
    TERVRaidInfoFree(raid);
}

TEST_F(RaidOps, RebuildWaitPausesBetweenRounds)
{
    txmtest::MdModel md;
    txmtest::MdArray a;
    a.number = 2;
    a.kernelLevel = 1;
    a.raidDisks = 2;
    a.activeDisks = 2;
    a.syncActive = 1;
    a.syncTotal = 100;
    // The model ends the sync after the second pause, so the wait should find it running twice and
    // then return.
    a.syncEndsAfterPauses = 2;
    md.AddArray(a, {{"sda5", "in_sync", "0"}, {"sdb5", "in_sync", "1"}});
    // With 0 no particular status is demanded; it is enough that the rebuild is over.
    EXPECT_EQ(TERVRaidRebuildWait("/dev/md2", 0), 0);
    EXPECT_EQ(md.Pauses(), (std::vector<unsigned>{30, 30}));
    // The status asked for decides: a normal array is no degraded one.
    EXPECT_EQ(TERVRaidRebuildWait("/dev/md2", RAID_STATUS_NORMAL | RAID_STATUS_DEGRADED), 0);
    // The status is a mask. The array is normal, so a mask with the degraded bit alone does not
    // match and the call fails although nothing is rebuilding.
    EXPECT_EQ(TERVRaidRebuildWait("/dev/md2", RAID_STATUS_DEGRADED), -1);
    EXPECT_TRUE(Logged("/dev/md2 build error, status is 1, rebuilding: 0", LOG_DEBUG));

    // An array that cannot be read is given six reads.
    EXPECT_EQ(TERVRaidRebuildWait("/dev/md7", 0), -1);
    // Two pauses come from the first wait and five from between the six reads of md7. The two
    // calls on the idle array added none.
    EXPECT_EQ(md.Pauses().size(), 2u + 5u);
    EXPECT_TRUE(Logged("Failed to get /dev/md7 info"));
}

TEST_F(RaidOps, BadSectorRemapWritesTheArraysSwitch)
{
    txmtest::MdModel md;
    AddArray(md, 3, 1, {"sda6", "sdb6"});
    // Any value but 0 should switch the remap on: 7 is written as "1", not as it is.
    EXPECT_EQ(TERVRaidBadSectorRemap("/dev/md3", 7), 0);
    EXPECT_EQ(TERVRaidBadSectorRemap("/dev/md3", 0), 0);
    ASSERT_EQ(md.AttributeWrites().size(), 2u);
    EXPECT_EQ(md.AttributeWrites()[0].path, "/sys/block/md3/md/auto_remap");
    EXPECT_EQ(md.AttributeWrites()[0].text, "1\n");
    EXPECT_EQ(md.AttributeWrites()[1].text, "0\n");
    EXPECT_EQ(txmtest::ReadFile("/sys/block/md3/md/auto_remap"), "0\n");
    // A path that is not an md array is refused and logged.
    EXPECT_EQ(TERVRaidBadSectorRemap("/dev/sda", 1), -1);
    EXPECT_TRUE(Logged("invalide path /dev/sda"));
    // An array without the switch.
    EXPECT_EQ(TERVRaidBadSectorRemap("/dev/md5", 1), -1);
    // 0x2 is ENOENT: the switch does not exist, and it is not created by the write.
    EXPECT_TRUE(Logged("failed to echo 1 > /sys/block/md5/md/auto_remap, errno=0x2"));
}

TEST(RaidScrubbing, MarkerNamesAndRemoval)
{
    struct Case {
        const char *path;
        int size, result;
        const char *name;
    };
    // The name is made of the path's parts, joined by dots. A "dev" in front is dropped, but one
    // further back stays, as in "/volume1/dev". Repeated and trailing slashes add nothing, and "/"
    // has no part left to name. "/.scrubbing.md2" has 15 characters and needs 16 bytes with its
    // terminator, so a size of 15 fails.
    const Case cases[] = {
        {"/dev/md2", 64, 0, "/.scrubbing.md2"},
        {"/dev/vg1/lv", 64, 0, "/.scrubbing.vg1.lv"},
        {"//dev//vg1//lv/", 64, 0, "/.scrubbing.vg1.lv"},
        {"/volume1/dev", 64, 0, "/.scrubbing.volume1.dev"},
        {"/dev/md2", 15, -1, ""},  // one byte short of the terminator
        {"/", 64, -1, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path);
        char buf[64] = "";
        EXPECT_EQ(TERVRaidGenDataScrubbingFilePath(c.path, buf, c.size), c.result);
        // After a failure the content of the buffer is not checked, and callers should not use it.
        if (c.result == 0) {
            EXPECT_STREQ(buf, c.name);
        }
    }
    txmtest::WriteFile("/.scrubbing.md2", "");
    EXPECT_EQ(TERVRaidRemoveDataScrubbing("/dev/md2"), 0);
    EXPECT_FALSE(tlibc::ExistsNoFollow("/.scrubbing.md2"));
    // Removing a marker that does not exist counts as success, so the call can be repeated.
    EXPECT_EQ(TERVRaidRemoveDataScrubbing("/dev/md2"), 0);  // already gone
    txmtest::MakeDirs("/.scrubbing.md3");
    EXPECT_EQ(TERVRaidRemoveDataScrubbing("/dev/md3"), 0);  // no regular file: left
    EXPECT_TRUE(tlibc::ExistsNoFollow("/.scrubbing.md3"));
    EXPECT_EQ(TERVRaidRemoveDataScrubbing(nullptr), -1);
}

TEST_F(RaidOps, SuperblockReportIsReadKeyByKey)
{
    txmtest::MdModel md;
    // A role of 2 instead of the default 0 shows that the number is really read from the text.
    md.SetSuperblock("/dev/sdb5", Superblock("4f1c:9a2b:0c3d:77e1", 3, "Active device 2"));
    RAID_SUPERBLOCK_INFO sb{};
    ASSERT_EQ(TERVRaidSuperblockGet("/dev/sdb5", &sb), 1);
    EXPECT_EQ(sb.verMajor, 1);
    EXPECT_EQ(sb.verMinor, 2);
    EXPECT_STREQ(sb.szUUID, "4f1c:9a2b:0c3d:77e1");
    // The report has no device path; it is built from the 3 in the name "box:3".
    EXPECT_STREQ(sb.szDevice, "/dev/md3");
    EXPECT_EQ(sb.level, RAID_LEVEL_5);
    EXPECT_EQ(sb.raidDevices, 4);
    EXPECT_EQ(sb.role, 2);
    EXPECT_EQ(sb.events, 42);
    // One run of mdadm supplies all the fields.
    EXPECT_EQ(MdadmCalls(), (std::vector<Args>{{"-E", "/dev/sdb5"}}));

    // The old superblock's report: "Preferred Minor", "UUID" and the "this" line.
    txmtest::AnswerStandIn("/sbin/mdadm", {"-E", "/dev/sdc1"},
                           {{.out = "/dev/sdc1:\n          Magic : a92b4efc\n        Version : 0.90.00\n"
                                    "           UUID : 11aa:22bb\n     Raid Level : raid1\n"
                                    "Preferred Minor : 3\n\n      Number   Major   Minor   RaidDevice State\n"
                                    "this     1       8       33        1      active sync   /dev/sdc1\n"}});
    // This report has no name and no "Device Role". The array's number comes from "Preferred
    // Minor" and the role from the "this" line. Of the version 0.90.00 the first two parts are
    // kept, as 0 and 90.
    RAID_SUPERBLOCK_INFO old{};
    ASSERT_EQ(TERVRaidSuperblockGet("/dev/sdc1", &old), 1);
    EXPECT_EQ(old.verMajor, 0);
    EXPECT_EQ(old.verMinor, 90);
    EXPECT_STREQ(old.szUUID, "11aa:22bb");
    EXPECT_STREQ(old.szDevice, "/dev/md3");
    EXPECT_EQ(old.level, RAID_LEVEL_1);
    EXPECT_EQ(old.role, 1);

    struct Case {
        txmtest::MdSuperblock fields;
        int result, role, level;
    };
    // Each report has a single field, and a key that is absent is no error: its value stays 0,
    // like the level in the first case. A spare has the role -1. A version without a minor part or
    // a role in an unknown form makes the whole read fail.
    const Case cases[] = {
        {{{"Device Role", "spare"}}, 1, -1, 0},
        {{{"Raid Level", "raid4"}}, 1, 0, RAID_LEVEL_5},  // other levels read as RAID 5
        {{{"Version", "1"}}, -1, 0, 0},
        {{{"Device Role", "Replacement device 1"}}, -1, 0, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.fields[0].second);
        md.SetSuperblock("/dev/sdd5", c.fields);
        // Zeroed for each case, so that a value from the case before cannot pass for one that was
        // read.
        RAID_SUPERBLOCK_INFO info{};
        EXPECT_EQ(TERVRaidSuperblockGet("/dev/sdd5", &info), c.result);
        if (c.result == 1) {
            EXPECT_EQ(info.role, c.role);
            EXPECT_EQ(info.level, c.level);
        }
    }
    // No superblock: mdadm prints nothing.
    RAID_SUPERBLOCK_INFO none{};
    // A device without a superblock gives 0, which callers must keep apart from -1 for a report
    // that cannot be read.
    EXPECT_EQ(TERVRaidSuperblockGet("/dev/sde5", &none), 0);
}

TEST_F(RaidOps, UUIDAndMembershipComeFromTheMembersSuperblocks)
{
    txmtest::MdModel md;
    AddArray(md, 2, 5, {"sda5", "sdb5"});
    // An array without members has no superblock to take a UUID from.
    AddArray(md, 4, 1, {});
    md.SetSuperblock("/dev/sda5", Superblock("Uu-2", 2));
    md.SetSuperblock("/dev/sdb5", Superblock("Uu-2", 2));
    // Names an array md9 that is not in the model, so the disk can be recognised as used through
    // its superblock alone.
    md.SetSuperblock("/dev/sdc3", Superblock("Uu-9", 9));
    // Has the UUID of md2 without being one of its members, like a disk that once dropped out.
    md.SetSuperblock("/dev/sdd5", Superblock("Uu-2", 2));

    char uuid[64] = "";
    EXPECT_EQ(TERVRaidUUIDGet("/dev/md2", uuid, sizeof uuid), 1);
    EXPECT_STREQ(uuid, "Uu-2");
    // Clears the error code, so that the one checked below must come from the next call.
    TLIBCErrSetCode(0);
    EXPECT_EQ(TERVRaidUUIDGet("/dev/md4", uuid, sizeof uuid), -1);  // no members
    EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_RAID_INFO);
    EXPECT_EQ(TERVRaidUUIDGet("/dev/md2", uuid, 0), -1);

    struct Case {
        const char *disk;
        int result, md;
    };
    // The number is taken from the superblock, whether or not that array runs. For sde, without
    // any superblock, it keeps the -1 set before the call.
    const Case used[] = {{"/dev/sdc", 1, 9}, {"/dev/sdd", 1, 2}, {"/dev/sda", 1, 2}, {"/dev/sdb", 1, 2}, {"/dev/sde", 0, -1}};
    for (const auto &c : used) {
        SCOPED_TRACE(c.disk);
        int number = -1;
        EXPECT_EQ(TERVRaidDiskIsUsedByRaid(c.disk, &number), c.result);
        EXPECT_EQ(number, c.md);
    }
    EXPECT_EQ(TERVRaidDiskIsUsedByRaid(nullptr, nullptr), -1);

    RAID_INFO *raid = nullptr;
    ASSERT_EQ(TERVRaidInfoGet("/dev/md2", &raid), 1);
    // Partition 0 leaves the choice to the array, so sdd5 is examined, and its UUID matches.
    EXPECT_EQ(TERVRaidIsDiskBelongTo(raid, 0, "/dev/sdd"), 1);  // partition 5, as the first member's
    EXPECT_STREQ(raid->szUUID, "Uu-2");
    // With partition 3 given, sdc3 is examined. It has a superblock, but with the UUID of another
    // array.
    EXPECT_EQ(TERVRaidIsDiskBelongTo(raid, 3, "/dev/sdc"), 0);
    EXPECT_EQ(TERVRaidIsDiskBelongTo(raid, 0, "/dev/sde"), 0);
    // A null record gives 0, the same as a disk that does not belong, and not -1.
    EXPECT_EQ(TERVRaidIsDiskBelongTo(nullptr, 0, "/dev/sde"), 0);
    TERVRaidInfoFree(raid);
}

}  // namespace
