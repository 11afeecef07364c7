// Discovering enclosures over SMP: ordering along the cabling, miscabled units, bays, the phy list.
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "terv_enclosure.h"
#include "tlibc_err.h"
#include "tlibc_raii.h"
#include "txm_sas_fixture.h"
#include "txm_test.h"

namespace {

using txmtest::SasModel;

// The enclosures' addresses in list order.
std::vector<uint64_t> Order(const ENCLOSURE_LIST *list)
{
    // A null list gives an empty vector, so tests can check the size or the whole order before
    // they touch a node.
    std::vector<uint64_t> order;
    for (; list != nullptr; list = list->next) order.push_back(list->info->sasAddress);
    return order;
}

// Runs the walk on construction and frees the list with the object. A test reads rc first, then
// complete, then the list in p, because a walk can succeed and still be incomplete.
struct Walk : tlibc::Slot<ENCLOSURE_LIST, TERVEnclosureListFree> {
    // The tests expect 0 or 1 here, so a value that the call did not write stands out. The start
    // value of rc serves the same end, as the tests expect 0 or -1.
    int complete = -1;
    int rc = -2;
    Walk() { rc = TERVEnclosureEnumByValidLink(&p, &complete); }
};

TEST(EnclosureDiscovery, ChainIsOrderedAlongTheCabling)
{
    txmtest::FakeSmp smp;
    auto recipe = txmtest::SasChain(2);
    // Bays are pairs of bay number and disk id, with bay numbers from 1. The pair {10, 10}
    // therefore ends up in diskIds[9], and the cache pair {2, 12} in cacheIds[1].
    recipe.enclosures[0].bays = {{1, 1}, {10, 10}};
    recipe.enclosures[0].cacheBays = {{2, 12}};
    recipe.enclosures[1].bays = {{1, 13}, {12, 24}};
    recipe.enclosures[2].bays = {{5, 29}};
    // Listed out of cabling order: the second unit comes first.
    std::swap(recipe.enclosures[1], recipe.enclosures[2]);
    // A cable names an enclosure by its index in the recipe and a port by its number from 1, at
    // both ends. After the swap, index 2 is the first unit, so the server's port 1 leads to it and
    // its port 3 leads on to index 1.
    recipe.cables = {{0, 1, 2, 1}, {2, 3, 1, 1}};
    txmtest::BuildSasTopology(recipe, smp);

    Walk walk;
    ASSERT_EQ(walk.rc, 0);
    EXPECT_EQ(walk.complete, 1);
    // The names follow the cabling and not the recipe, so first is index 2 and second is index 1.
    const uint64_t server = recipe.enclosures[0].address, first = recipe.enclosures[2].address,
                   second = recipe.enclosures[1].address;
    ASSERT_EQ(Order(walk.p), (std::vector<uint64_t>{server, first, second}));

    const ENCLOSURE_INFO *s = walk.p->info;
    const ENCLOSURE_INFO *u1 = walk.p->next->info;
    const ENCLOSURE_INFO *u2 = walk.p->next->next->info;
    EXPECT_EQ(walk.p->notReady, 0);
    EXPECT_EQ(s->isInternal, 1);
    EXPECT_STREQ(s->model, "Tervalon-QB17722mz+");
    EXPECT_STREQ(s->expander.name, "expander-0:0");
    // The SES node follows the position in the recipe, so the first unit on the cable has the node
    // of index 2.
    EXPECT_STREQ(u1->expander.sesNode, txmtest::SasSesNode(2).c_str());
    EXPECT_EQ(s->diskIds[0], 1);
    EXPECT_EQ(s->diskIds[9], 10);
    EXPECT_EQ(s->cacheIds[0], 0);
    EXPECT_EQ(s->cacheIds[1], 12);
    EXPECT_EQ(u1->diskIds[0], 13);
    EXPECT_EQ(u1->diskIds[11], 24);
    EXPECT_EQ(u2->diskIds[4], 29);

    // Ports: address and phy code at the far end.
    EXPECT_EQ(s->ports[0].sasAddress, first);
    EXPECT_EQ(s->ports[0].remoteCode, 1);
    // Port 2 of the server has no cable, which shows as address 0. The port still counts as valid,
    // as the loop below checks.
    EXPECT_EQ(s->ports[1].sasAddress, 0u);
    EXPECT_EQ(u1->ports[0].sasAddress, server);
    EXPECT_EQ(u1->ports[0].remoteCode, 1);
    EXPECT_EQ(u1->ports[2].sasAddress, second);
    EXPECT_EQ(u1->ports[2].remoteCode, 1);
    EXPECT_EQ(u2->ports[0].sasAddress, first);
    // The far end of the second unit's port 1 is the first unit's port 3, so the code seen from
    // here is 3, while the first unit sees code 1.
    EXPECT_EQ(u2->ports[0].remoteCode, 3);
    for (const ENCLOSURE_INFO *info : {s, u1, u2}) {
        for (int i = 0; i < info->portCount; ++i) EXPECT_EQ(info->ports[i].valid, 1);
    }

    // One DISCOVER LIST per expander, through the adapter's control node.
    ASSERT_EQ(smp.requests.size(), 3u);
    const auto &req = smp.requests[0];
    EXPECT_EQ(req.device, "/dev/mpt2ctl");
    EXPECT_EQ(req.iface, "mpt");
    // The request is compared as a whole, so each byte not set below has to be zero. Byte 1 holds
    // function code 0x20, which the answer must carry too, as the phy list tests check.
    std::vector<unsigned char> expected(32, 0);
    expected[0] = 0x40;
    expected[1] = 0x20;
    expected[2] = 0xFE;
    expected[3] = 6;
    expected[9] = 40;
    expected[11] = 1;
    EXPECT_EQ(req.bytes, expected);
    struct stat sb;
    ASSERT_EQ(stat("/dev/mpt2ctl", &sb), 0);
    EXPECT_TRUE(S_ISCHR(sb.st_mode));
    EXPECT_EQ(sb.st_rdev, makedev(10, 221));
}

TEST(EnclosureDiscovery, BothWidePortsToOneUnitAreOneLink)
{
    txmtest::FakeSmp smp;
    auto recipe = txmtest::SasChain(1);
    // The second cable joins port 2 to port 2, so the unit can be reached from the server in two
    // ways. It must still be listed once, and both ends must report code 2 for that port.
    recipe.cables.push_back({0, 2, 1, 2});
    txmtest::BuildSasTopology(recipe, smp);
    Walk walk;
    ASSERT_EQ(walk.rc, 0);
    EXPECT_EQ(walk.complete, 1);
    ASSERT_EQ(Order(walk.p).size(), 2u);
    EXPECT_EQ(walk.p->info->ports[1].remoteCode, 2);
    EXPECT_EQ(walk.p->next->info->ports[1].remoteCode, 2);
}

TEST(EnclosureDiscovery, MiscabledUnitIsLeftOut)
{
    struct Case {
        const char *what;
        std::vector<txmtest::SasCable> cables;
        // Flags are in port order, so {0, 1} blames the server's port 1 and leaves its port 2
        // valid. The unit's flags are compared only when the walk gets past the server.
        std::vector<int> serverValid, unitValid;
        // Counts the enclosures in the list, the server included.
        size_t reached;
    };
    const Case cases[] = {
        // The server's port 2 to the unit's up port 1: the unit's check finds
        // the server's code 2 where 1 belongs and blames the server's port 1.
        {"server port 2 to unit port 1", {{0, 2, 1, 1}}, {0, 1}, {1, 1, 1, 1}, 1},
        // The server's port 1 to the unit's down port 3: the server's own check.
        {"server port 1 to unit port 3", {{0, 1, 1, 3}}, {0, 1}, {1, 1, 1, 1}, 1},
        // A unit's down port 4 to the next unit's port 1: as with the server,
        // the next unit's check blames the first down port.
        {"unit port 4 to next unit port 1", {{0, 1, 1, 1}, {1, 4, 2, 1}}, {1, 1}, {1, 1, 0, 1}, 2},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // The cases share one process and one sysfs tree, so what the last case built has to go
        // before the next topology is written.
        txmtest::RemoveAll("/sys");
        txmtest::MakeDirs("/sys");
        txmtest::FakeSmp smp;
        auto recipe = txmtest::SasChain(2);
        // The recipe keeps all three enclosures, but the case decides the cables. In the first two
        // cases the second unit has no cable at all, and with the first unit rejected only the
        // server is left.
        recipe.cables = c.cables;
        txmtest::BuildSasTopology(recipe, smp);
        Walk walk;
        ASSERT_EQ(walk.rc, 0);
        // Bad cabling is not a failure of the call. It returns 0 with the part of the chain that
        // could be followed, and complete is what tells the caller that something was left out.
        EXPECT_EQ(walk.complete, 0);
        ASSERT_EQ(Order(walk.p).size(), c.reached);
        const ENCLOSURE_INFO *s = walk.p->info;
        EXPECT_EQ((std::vector<int>{s->ports[0].valid, s->ports[1].valid}), c.serverValid);
        if (c.reached > 1) {
            const ENCLOSURE_PORT *p = walk.p->next->info->ports;
            EXPECT_EQ((std::vector<int>{p[0].valid, p[1].valid, p[2].valid, p[3].valid}), c.unitValid);
        }
    }
}

TEST(EnclosureDiscovery, NoServerEnclosureGivesAnEmptyCompleteList)
{
    txmtest::FakeSmp smp;
    auto recipe = txmtest::SasChain(1);
    recipe.enclosures.erase(recipe.enclosures.begin());
    // Cables refer to enclosures by index, so they cannot stay once the server at index 0 is
    // erased.
    recipe.cables.clear();
    txmtest::BuildSasTopology(recipe, smp);
    Walk walk;
    EXPECT_EQ(walk.rc, 0);
    EXPECT_EQ(walk.p, nullptr);
    // With no server there is no place to start from, yet nothing was found to be miscabled. The
    // caller gets success, a null list and complete set to 1, so it has to check for null before
    // using the list.
    EXPECT_EQ(walk.complete, 1);
}

TEST(EnclosureDiscovery, ListingWithoutKnownExpanders)
{
    ENCLOSURE_LIST *list = nullptr;
    // With no expanders in sysfs the listing stops at the enumeration, before the search for a
    // head, so only the first message is logged.
    EXPECT_EQ(TERVEnclosureListEnum(&list), -1);
    EXPECT_TRUE(txmtest::SyslogContains("TERVEnclosureExpanderEnum() failed."));
    EXPECT_FALSE(txmtest::SyslogContains("failed to get enclosure head"));

    // Clearing the log makes sure that the messages checked below come from the second situation.
    txmtest::SyslogClear();
    txmtest::FakeSmp smp;
    auto recipe = txmtest::SasChain(1);
    // The expanders are now there, but none has a known model, so the listing gets past the
    // enumeration and fails for want of a head.
    for (auto &e : recipe.enclosures) e.model = SasModel::Unknown;
    txmtest::BuildSasTopology(recipe, smp);
    EXPECT_EQ(TERVEnclosureListEnum(&list), -1);
    EXPECT_EQ(list, nullptr);
    EXPECT_TRUE(txmtest::SyslogContains(
        "failed to get enclosure head, please check enclosure firmware/hardware"));
    // An expander of unknown model is dropped before it is sent any SMP request.
    EXPECT_TRUE(smp.requests.empty());
    Walk walk;
    EXPECT_EQ(walk.rc, -1);
    EXPECT_TRUE(txmtest::SyslogContains("Fail to TERVEnclosureListEnum()."));
}

TEST(EnclosureDiscovery, AnUnreadableEnclosureMarksTheListNotReady)
{
    txmtest::FakeSmp smp;
    auto recipe = txmtest::SasChain(2);
    txmtest::BuildSasTopology(recipe, smp);
    smp.frames.erase(recipe.enclosures[2].address);  // its expander does not answer
    ENCLOSURE_LIST *list = nullptr;
    ASSERT_EQ(TERVEnclosureListEnum(&list), 0);
    EXPECT_EQ(Order(list), (std::vector<uint64_t>{recipe.enclosures[0].address, recipe.enclosures[1].address}));
    // The mark is on each node that could be read and not just on the head, so a caller can check
    // whichever node it holds. The listing itself returned 0, so the return value alone does not
    // show that an enclosure is absent.
    for (ENCLOSURE_LIST *n = list; n != nullptr; n = n->next) EXPECT_EQ(n->notReady, 1);
    TERVEnclosureListFree(list);
    EXPECT_TRUE(txmtest::SyslogContains("TERVEnclosureInfoGet() failed, encName:expander-0:2, please wait it become ready"));
    EXPECT_TRUE(txmtest::SyslogContains("TERVSMPExpanderPhyEnum() failed. ExpanderAddress:5001438000000102"));
}

TEST(EnclosureDiscovery, DisksWithoutAnIdOrABay)
{
    txmtest::FakeSmp smp;
    auto recipe = txmtest::SasChain(0);
    // Bay 1 holds a disk whose id is 0 and bay 2 holds disk 7.
    recipe.enclosures[0].bays = {{1, 0}, {2, 7}};
    txmtest::BuildSasTopology(recipe, smp);
    // A disk whose phy the expander does not report.
    txmtest::WriteFile("/sys/class/sas_expander/expander-0:0/device/port-0:9/end_device-0:9/target0:0:9/0:0:9:0/"
                       "block:sas5/device/sas_address",
                       "0x5000c500000000ff\n");
    ENCLOSURE_INFO *info = nullptr;
    // The record has to be set up for its model first, since that provides the tables which
    // TERVEnclosureInfoGet fills in.
    ASSERT_EQ(TERVEnclosureInfoInit(&info, 1), 0);
    ASSERT_EQ(TERVEnclosureInfoGet("expander-0:0", info), 0);
    // A disk with id 0 looks the same as an empty bay, and the disk on the unreported phy appears
    // nowhere, without making the call fail. Only disk 7 is left, at index 1 for bay 2.
    EXPECT_EQ(std::vector<int>(info->diskIds, info->diskIds + 10), (std::vector<int>{0, 7, 0, 0, 0, 0, 0, 0, 0, 0}));
    TERVEnclosureInfoFree(info);
}

TEST(EnclosureDiscovery, WithoutTheHostsAddressPortsAndBaysStayEmpty)
{
    txmtest::FakeSmp smp;
    auto recipe = txmtest::SasChain(1);
    recipe.enclosures[0].bays = {{1, 3}};
    txmtest::BuildSasTopology(recipe, smp);
    // The host's address file goes after the topology is built, so the expander, its disks and its
    // cables are still present in sysfs.
    txmtest::RemoveAll("/sys/class/sas_host");
    ENCLOSURE_INFO *info = nullptr;
    ASSERT_EQ(TERVEnclosureInfoInit(&info, 1), 0);
    ASSERT_EQ(TERVEnclosureInfoGet("expander-0:0", info), 0);
    EXPECT_EQ(info->sasAddress, recipe.enclosures[0].address);
    // Bay 1 holds disk 3 in the recipe, but without the host's address neither bays nor ports are
    // filled in. The call still returns 0, so the log is what tells this from an enclosure that is
    // really empty.
    EXPECT_EQ(info->diskIds[0], 0);
    EXPECT_EQ(info->ports[0].sasAddress, 0u);
    TERVEnclosureInfoFree(info);
    EXPECT_TRUE(txmtest::SyslogContains("TERVEnclosureSASAddressGet() failed. HostAddrPath:"
                                        "/sys/class/sas_host/host0/device/scsi_host/host0/host_sas_address"));
}

TEST(EnclosureDiscovery, SesNodeIsMadeFromSysfsWhenMissing)
{
    txmtest::FakeSmp smp;
    txmtest::BuildSasTopology(txmtest::SasChain(0), smp);
    char node[32];
    ASSERT_EQ(TERVSESExpanderDevNodeGet("expander-0:0", node, sizeof node), 0);
    // The name comes back without the /dev/ prefix, and the node itself is made under /dev from
    // the device numbers in sysfs.
    EXPECT_STREQ(node, "sg2");
    struct stat sb;
    ASSERT_EQ(stat("/dev/sg2", &sb), 0);
    EXPECT_TRUE(S_ISCHR(sb.st_mode));
    EXPECT_EQ(sb.st_rdev, makedev(21, 2));
    EXPECT_EQ(sb.st_mode & 07777, 0644u);

    // An existing node is kept; an unreadable "dev" file only costs the node.
    ASSERT_EQ(TERVSESExpanderDevNodeGet("expander-0:0", node, sizeof node), 0);
    unlink("/dev/sg2");
    const std::string dev = "/sys/class/sas_expander/expander-0:0/device/port-0:0/end_device-0:0/target0:0:0/0:0:0:0/"
                            "enclosure/0:0:0:0/device/scsi_generic/sg2/dev";
    // Checks the long path before the unlink. If it were misspelt, nothing would be removed and
    // the checks below would test something else.
    ASSERT_TRUE(tlibc::ExistsNoFollow(dev));
    unlink(dev.c_str());
    // The call reports the name even though it could not make the node, so success does not
    // promise that /dev/sg2 can be opened.
    EXPECT_EQ(TERVSESExpanderDevNodeGet("expander-0:0", node, sizeof node), 0);
    EXPECT_FALSE(tlibc::ExistsNoFollow("/dev/sg2"));
    EXPECT_TRUE(txmtest::SyslogContains("/device/scsi_generic/sg2/dev failed. "));

    EXPECT_EQ(TERVSESExpanderDevNodeGet("expander-0:7", node, sizeof node), -1);
}

TEST(EnclosureDiscovery, SasAddressFiles)
{
    struct Case {
        const char *content;
        int rc;
        uint64_t address;
    };
    // A prefix without digits counts as no address, just like an empty file.
    const Case cases[] = {{"0x5001438000000100\n", 0, 0x5001438000000100ULL}, {"0x\n", -1, 0}, {"", -1, 0}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.content);
        txmtest::WriteFile("/tmp/sas_address", c.content);
        // Starts from 0 in each round, so the comparison below also shows that a failed read
        // leaves no stray value behind.
        uint64_t address = 0;
        EXPECT_EQ(TERVEnclosureSASAddressGet("/tmp/sas_address", &address), c.rc);
        EXPECT_EQ(address, c.address);
    }
    uint64_t address = 0;
    EXPECT_EQ(TERVEnclosureSASAddressGet("/tmp/none", &address), -1);
    EXPECT_TRUE(txmtest::SyslogContains("Open /tmp/none failed. "));
    // This message was logged by the failing rows of the loop, so the log must not be cleared in
    // between.
    EXPECT_TRUE(txmtest::SyslogContains("/tmp/sas_address have no address. "));
}

// ---- the SMP phy list ----

constexpr uint64_t kExpanderAddress = 0x5001438000000100ULL;

// Holds one enumeration: its return code, what it wrote to standard error, and the list, which is
// freed with the object.
struct PhyEnum : tlibc::Slot<SMP_PHY_INFO, TERVSMPPhyListFree> {
    int rc;
    std::string err;
    explicit PhyEnum(uint64_t address = kExpanderAddress)
    {
        // Google Test allows one capture of standard error at a time. The capture starts and ends
        // inside the constructor, so several of these objects can live in one test.
        testing::internal::CaptureStderr();
        rc = TERVSMPExpanderPhyEnum(address, &p);
        err = testing::internal::GetCapturedStderr();
    }
    std::vector<int> Indexes() const
    {
        std::vector<int> idx;
        for (SMP_PHY_INFO *phy = p; phy != nullptr; phy = phy->next) idx.push_back(phy->phyIdx);
        return idx;
    }
};

TEST(SmpPhyEnum, DescriptorsBecomePhys)
{
    txmtest::FakeSmp smp;
    // Phy 5 keeps its default values and stands for a phy with nothing attached.
    std::vector<txmtest::SmpPhy> phys(6);
    phys[0] = {2, 0x5001438000000101ULL, 4};
    phys[1] = {1, 0x5000c5000000000cULL, 0};
    phys[2].result = 0x10;  // vacant
    phys[3].result = 0x16;  // does not exist
    phys[4] = {1, 0x1234, 0, 0, true};  // virtual
    smp.frames[kExpanderAddress] = txmtest::DiscoverListFrame(phys);
    PhyEnum e;
    ASSERT_EQ(e.rc, 0);
    // Phys 2, 3 and 4 are dropped, and the rest keep their own numbers. The third entry is
    // therefore phy 5, so an entry's place in the list is not its phy number.
    EXPECT_EQ(e.Indexes(), (std::vector<int>{0, 1, 5}));
    EXPECT_EQ(e.p->deviceType, 2);
    EXPECT_EQ(e.p->sasAddress, 0x5001438000000101ULL);
    EXPECT_EQ(e.p->attachedPhy, 4);
    EXPECT_EQ(e.p->next->deviceType, 1);
    EXPECT_EQ(e.p->next->sasAddress, 0x5000c5000000000cULL);
    // A phy with nothing attached is still listed, with device type 0.
    EXPECT_EQ(e.p->next->next->deviceType, 0);
    EXPECT_TRUE(e.err.empty());
    EXPECT_EQ(TERVSMPPhyListFree(nullptr), -1);
}

TEST(SmpPhyEnum, OnlyDescriptorsInsideTheAnswerAreRead)
{
    txmtest::FakeSmp smp;
    std::vector<unsigned char> frame = txmtest::DiscoverListFrame(std::vector<txmtest::SmpPhy>(40, {1, 0x77, 0}));
    // The length is in 4-byte words and leaves out the first 4 bytes. A header of 48 bytes and two
    // descriptors of 24 make 96, and (96 - 4) / 4 = 23. The other 38 descriptors are in the buffer
    // but must be ignored.
    frame[3] = (48 + 2 * 24 - 4) / 4;  // the length says two descriptors
    smp.frames[kExpanderAddress] = frame;
    EXPECT_EQ(PhyEnum().Indexes(), (std::vector<int>{0, 1}));

    frame = txmtest::DiscoverListFrame(std::vector<txmtest::SmpPhy>(3, {1, 0x77, 0}));
    // Byte 9 claims 250 descriptors while only three are there. The count must not carry the
    // reader past the end of the answer.
    frame[9] = 250;  // more descriptors than were sent
    smp.frames[kExpanderAddress] = frame;
    EXPECT_EQ(PhyEnum().Indexes(), (std::vector<int>{0, 1, 2}));

    // An answer without descriptors is a success with a null list, which differs from the failures
    // below only in the return code.
    smp.frames[kExpanderAddress] = txmtest::DiscoverListFrame({});
    PhyEnum none;
    EXPECT_EQ(none.rc, 0);
    EXPECT_EQ(none.p, nullptr);
}

TEST(SmpPhyEnum, FailuresAreWrittenToStandardError)
{
    struct Case {
        const char *what;
        int sendResult, transportErr;
        // Changes a good answer so that a single thing is wrong with it. A null function leaves
        // the answer as it is, for the rows where the sending itself fails.
        std::function<void(std::vector<unsigned char> &)> edit;
        std::string err;  // what standard error holds
    };
    const Case cases[] = {
        {"send fails", 5, 0, nullptr, "smp_send_req failed, res=5\n    try adding '-v' option for more debug\n"},
        {"transport error", 0, 3, nullptr, "smp_send_req transport_error=3\n"},
        {"too short", 0, 0, [](auto &f) { f.resize(3); }, "response too short, len=3\n"},
        {"not a response", 0, 0, [](auto &f) { f[0] = 0x40; }, "expected SMP frame response type, got=0x40\n"},
        {"other function", 0, 0, [](auto &f) { f[1] = 0x10; }, "Expected function code=0x20, got=0x10\n"},
        {"phy vacant", 0, 0, [](auto &f) { f[2] = 0x10; }, ""},
        {"function failed", 0, 0, [](auto &f) { f[2] = 0x02; }, "Discover list result: "},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        txmtest::FakeSmp smp;
        smp.sendResult = c.sendResult;
        smp.transportErr = c.transportErr;
        auto frame = txmtest::DiscoverListFrame(std::vector<txmtest::SmpPhy>(2, {1, 0x77, 0}));
        if (c.edit) c.edit(frame);
        smp.frames[kExpanderAddress] = frame;
        txmtest::SyslogClear();
        PhyEnum e;
        EXPECT_EQ(e.rc, -1);
        EXPECT_EQ(e.p, nullptr);
        // Only the start of the text is compared, so the last row can leave out what follows its
        // fixed words.
        EXPECT_EQ(e.err.substr(0, c.err.size()), c.err);
        // An empty prefix matches any text, so the silent case needs its own check that nothing
        // was written.
        if (c.err.empty()) {
            EXPECT_EQ(e.err, "");
        }
        // A failure is not tried again, whichever step it comes from.
        EXPECT_EQ(smp.requests.size(), 1u);
        // These failures go to standard error and not to the system log.
        EXPECT_TRUE(txmtest::SyslogMessages().empty());
    }
    txmtest::FakeSmp smp;  // no frame: the initiator does not open
    EXPECT_EQ(PhyEnum().rc, -1);
    // Address 0 is refused as well, and neither call gets as far as sending a request.
    EXPECT_EQ(PhyEnum(0).rc, -1);
    EXPECT_TRUE(smp.requests.empty());
}

}  // namespace
