// Where disks sit on the SAS model, from the kernel's SAS topology.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "terv_disk_port.h"
#include "tlibc_raii.h"
#include "tlibc_szlist.h"
#include "txm_sas_fixture.h"
#include "txm_test.h"

namespace {

// A disk where the kernel shows it: behind phy `phy` of an expander.
void PlaceOnPhy(size_t expander, const std::string &disk, int phy)
{
    // The same name is used in two trees: under the expander's device, where the disk hangs below
    // it, and in sas_phy, which holds the number. The lookup can join them only if both match.
    std::string name = "phy-0:" + std::to_string(expander) + ":" + std::to_string(phy);
    txmtest::MakeDirs("/sys/class/sas_expander/" + txmtest::SasExpanderName(expander) + "/device/" + name +
                      "/port/end_device-0:" + disk + "/target0:0:" + disk +
                      "/0:0:0:0/block:" + disk);
    txmtest::WriteFile("/sys/class/sas_phy/" + name + "/phy_identifier", std::to_string(phy) + "\n");
}

// The capability, the USB port count and the enclosure cache live for the
// process: the whole SAS model in one case.
TEST(DiskPortSas, PlacesDisksOnTheSasModel)
{
    txmtest::InstallGetKeyValue();
    txmtest::WriteFile("/etc.defaults/tervinfo.conf", "supportsas=\"yes\"\nusbportnum=\"2\"\n");
    txmtest::FakeSmp smp;
    auto recipe = txmtest::SasChain(1);
    // Bay 4 of the second enclosure holds disk 16, which is where index 4 for "sas16" comes from
    // below.
    recipe.enclosures[1].bays = {{4, 16}};
    txmtest::BuildSasTopology(recipe, smp);
    txmtest::WriteFile("/tmp/sas_enclosure_id_mapping", "/dev/sg2=\"1\"\n/dev/sg3=\"2\"\n");
    PlaceOnPhy(0, "sas5", 20);
    // Disk 6 and disk 16 use the same phy number, 19, on different expanders, so the phy alone
    // does not identify a disk.
    PlaceOnPhy(0, "sas6", 19);
    PlaceOnPhy(1, "sas16", 19);
    // Disk 40 is given no phy and no bay, so the snapshot is its one source. As the second entry
    // it gets index 2, in enclosure 3.
    txmtest::WriteFile("/tmp/.encSnapShot", txmtest::OneEnclosureSnapshot({0, 40}, 3));

    struct Case {
        const char *name;
        DISK_PORT_TYPE type;
        int idx, cnr, partNo, encId;
    };
    // With "usbportnum" set to 2, usb2 is a USB disk of type 4, but usb3 lies beyond the count and
    // gets type 8. The digits of usb3 and iscsi1 belong to the disk name, so their partition
    // number stays 0.
    const std::vector<Case> parsed = {
        {"usb3", 8, 3, 1, 0, 0},         {"/dev/usb2p1", 4, 2, 4, 1, 0}, {"iscsi1", 6, 0, 1, 0, 0},
        {"tervboot", 5, 0, 1, 0, 0},     {"sas16", 3, 4, 2, 0, 2},       {"/dev/sas16p3", 3, 4, 2, 3, 2},
        {"sas40p1", 3, 2, 2, 1, 3},
    };
    for (const auto &c : parsed) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(TERVExternalDiskPortCheck(c.name), c.type);
        DISK_PATH_INFO info{};
        ASSERT_EQ(TERVDiskPathParse(c.name, &info), 0);
        EXPECT_EQ(info.idx, c.idx);
        EXPECT_EQ(info.cnr, c.cnr);
        EXPECT_EQ(info.cnrIdx, 0);
        EXPECT_EQ(info.partNo, c.partNo);
        EXPECT_EQ(info.encId, c.encId);
    }

    // Without the enclosure id the kernel's topology places the disk.
    struct TopologyCase {
        const char *name;
        int idx;
        DISK_PORT_TYPE type;
    };
    for (const auto &c : std::vector<TopologyCase>{{"sas5", 4, 1}, {"sas6p2", 11, 7}}) {
        SCOPED_TRACE(c.name);
        txmtest::SyslogClear();
        int idx = 0, partNo = -1;
        DISK_PORT_TYPE type = 0;
        // Null is passed for the enclosure id, and that choice alone sends the lookup to the phy
        // data instead of the enclosures.
        ASSERT_EQ(TERVDiskSASPathParse(c.name, &idx, nullptr, &partNo, &type), 0);
        EXPECT_EQ(idx, c.idx);
        EXPECT_EQ(type, c.type);
        // The result must come from the live topology, so a fall back to the snapshot would be a
        // failure even with the right index.
        EXPECT_FALSE(txmtest::SyslogContains("try snapshot"));
    }

    // A disk the live data cannot place comes from the snapshot.
    txmtest::SyslogClear();
    int idx = 0, encId = -1;
    DISK_PORT_TYPE type = 0;
    // Outputs the caller does not want may be null; here it is the partition number.
    ASSERT_EQ(TERVDiskSASPathParse("sas40", &idx, &encId, nullptr, &type), 0);
    EXPECT_EQ(idx, 2);
    EXPECT_EQ(encId, 3);
    EXPECT_TRUE(txmtest::SyslogContains("failed to get enclosure info by disk id, sas40"));
    EXPECT_TRUE(txmtest::SyslogContains("failed to get disk info from current enclosure status, try snapshot, sas40"));

    // A disk nowhere.
    txmtest::SyslogClear();
    // The lookup runs through the live data and then the snapshot before giving up with type 0,
    // and the messages below mark each of those steps.
    EXPECT_EQ(TERVExternalDiskPortCheck("sas77"), 0);
    EXPECT_TRUE(txmtest::SyslogContains("failed to use glob to find disk path:"));
    EXPECT_TRUE(txmtest::SyslogContains("failed to get enclosure info by disk id from snapshot, sas77"));
    EXPECT_TRUE(txmtest::SyslogContains("failed to get disk info from snapshot, sas77"));
    EXPECT_TRUE(txmtest::SyslogContains("failed to parse sas disk: sas77"));
    // A failed parse leaves the caller's record as it was, which the 7 makes visible.
    DISK_PATH_INFO info{7, 7, 7, 7, 7};
    EXPECT_EQ(TERVDiskPathParse("sas77", &info), -1);
    EXPECT_EQ(info.idx, 7);

    // Lists on the SAS model: no eSATA disks.
    txmtest::MakeDirs("/sys/block/usb1");
    tlibc::SzList list(TLIBCSzListAlloc(256));
    ASSERT_GE(TLIBCSzListPush(&list.p, "sas99"), 0);
    EXPECT_EQ(TERVExternalDiskPortEnum(DISK_PORT_ESATA, &list.p), 0);
    // The earlier entry is at index 0, so nothing at index 1 means that the listing succeeded and
    // added no disk.
    EXPECT_EQ(TLIBCSzListGet(list.p, 1), nullptr);
    char buf[32] = "old";
    // The simple form reports -1 for this port type, although the list form above returns 0 for
    // it.
    EXPECT_EQ(TERVExternalDiskPortEnumSimple(DISK_PORT_ESATA, buf, sizeof(buf)), -1);
    ASSERT_EQ(TERVExternalDiskPortEnumSimple(DISK_PORT_USB, buf, sizeof(buf)), 0);
    EXPECT_STREQ(buf, "usb1 ");
    ASSERT_EQ(TERVExternalDiskPortEnumSimple(DISK_PORT_EUNIT, buf, sizeof(buf)), 0);
    // Disk 40 is missing here: it parses as an expansion unit disk through the snapshot, but the
    // listing does not take it from there.
    EXPECT_STREQ(buf, "sas16 ");
}

}  // namespace
