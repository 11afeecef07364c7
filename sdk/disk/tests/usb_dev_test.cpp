// USB and eSATA devices: the tables, device details, card readers, backup disks and eSATA volumes.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "terv_share_db.h"
#include "terv_usb.h"
#include "terv_volume_list.h"
#include "tlibc_err.h"
#include "txm_external_disks.h"
#include "txm_fixture.h"
#include "txm_test.h"

namespace {

// Lists the device names for a mask in two passes: a null buffer of size 0 asks for the count and
// the byte size, then a block of that size is filled. A failure and an empty result both come back
// as an empty list.
std::vector<std::string> Enum(int mask)
{
    int need = -1;
    int count = TERVUSBDevEnum(mask, nullptr, 0, &need);
    if (count <= 0) return {};
    // Exactly the reported size, on the heap so that ASan sees any overrun.
    std::vector<char> block(static_cast<size_t>(need));
    int filled = -1;
    EXPECT_EQ(TERVUSBDevEnum(mask, reinterpret_cast<char **>(block.data()), need, &filled), count);
    EXPECT_EQ(filled, need);
    // The slots are pointers to texts inside the same block, so the names are copied out before
    // the block is freed.
    std::vector<std::string> names;
    char **slots = reinterpret_cast<char **>(block.data());
    for (int i = 0; i < count; ++i) names.emplace_back(slots[i]);
    return names;
}

TEST(UsbDevEnum, MasksPickTablesAndKinds)
{
    txmtest::AttachDisk("/dev/sdq", 1);
    txmtest::AttachDisk("/dev/usbdiskfoo", 1);
    txmtest::AttachDisk("/dev/sdr", 1);
    txmtest::PlaceAbsentDisk("/dev/sds");
    // Names decide the kind, but a disk also needs a present device. The lines x, hid0 and the
    // blank one fit none of the masks below and must not disturb the lines around them.
    txmtest::WriteFile(TERV_USB_TAB,
                       "sdq=/devices/usb1/1-1/002/1\n"
                       "usbdiskfoo=/devices/usb1/1-2/003/1\n"
                       "sds=/devices/usb1/1-3/004/1\n"
                       "sdt=/devices/usb1/1-4/005/1\n"
                       "lp0=/devices/usb2/2-1/002/2\n"
                       "ip1=192.168.1.5\n"
                       "x=/too/short\n"
                       "\n"
                       "hid0=/devices/usb2/2-2/003/2\n");
    // Only sdr counts as an eSATA disk; lp9 is there to be skipped, which is why TERVSataDevEnum
    // gives 1 below.
    txmtest::WriteFile(TERV_SATA_TAB, "sdr\nlp9\n");

    struct Case {
        int mask;
        std::vector<std::string> names;
    } cases[] = {
        // sds has a node without a device, sdt no node at all.
        {TERV_USB_KIND_DISK, {"sdq", "usbdiskfoo"}},
        {TERV_USB_KIND_PRINTER, {"lp0"}},
        {TERV_USB_KIND_NET_PRINTER, {"ip1"}},
        {TERV_USB_KIND_PRINTER | TERV_USB_KIND_NET_PRINTER | TERV_USB_KIND_DISK, {"sdq", "usbdiskfoo", "lp0", "ip1"}},
        {TERV_USB_KIND_ESATA, {"sdr"}},
        {TERV_USB_KIND_DISK | TERV_USB_KIND_ESATA, {"sdr"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.mask);
        EXPECT_EQ(Enum(c.mask), c.names);
    }
    EXPECT_EQ(TERVSataDevEnum(), 1);
}

TEST(UsbDevEnum, BlockSizeAndArguments)
{
    std::vector<std::string> names;
    std::string tab;
    // Long names: pointers and texts meet in the middle of the block.
    for (const char *n : {"sdq", "sdqa", "sdqbcdefghijklmnopqrstuvwxyz"}) {
        txmtest::AttachDisk(std::string("/dev/") + n, 1);
        tab += std::string(n) + "=/x/1/1\n";
        names.emplace_back(n);
    }
    txmtest::WriteFile(TERV_USB_TAB, tab);
    int need = -1;
    ASSERT_EQ(TERVUSBDevEnum(TERV_USB_KIND_DISK, nullptr, 0, &need), 3);
    size_t expected = 0;
    // Each name costs its text, a terminator and one pointer. With 8-byte pointers the names of 3,
    // 4 and 28 characters need 4 + 5 + 29 + 24 = 62 bytes.
    for (const auto &n : names) expected += n.size() + 1 + sizeof(char *);
    EXPECT_EQ(need, static_cast<int>(expected));
    EXPECT_EQ(Enum(TERV_USB_KIND_DISK), names);

    // One byte less than needed must be refused as a whole, with no shortened list.
    std::vector<char> small(static_cast<size_t>(need - 1));
    EXPECT_EQ(TERVUSBDevEnum(TERV_USB_KIND_DISK, reinterpret_cast<char **>(small.data()), need - 1, &need), -1);
    EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_BUFFER_TOO_SMALL);
    EXPECT_TRUE(txmtest::SyslogContains("not enough memory"));

    char *slot = nullptr;
    // Neither mask selects a kind that can be listed, so both are argument errors rather than
    // empty results. The int{} gives both list elements one type, which the loop needs to deduce
    // its list.
    for (int mask : {0, int{TERV_USB_KIND_OTHER}}) {
        EXPECT_EQ(TERVUSBDevEnum(mask, nullptr, 0, &need), -1);
        EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_BAD_PARAMETER);
    }
    // A null buffer is a size query only together with size 0. The place for the needed size is
    // required even when a buffer is given.
    EXPECT_EQ(TERVUSBDevEnum(TERV_USB_KIND_DISK, nullptr, 8, &need), -1);
    EXPECT_EQ(TERVUSBDevEnum(TERV_USB_KIND_DISK, &slot, 8, nullptr), -1);

    // No table means no device.
    txmtest::RemoveAll(TERV_USB_TAB);
    EXPECT_EQ(TERVUSBDevEnum(TERV_USB_KIND_DISK, nullptr, 0, &need), 0);
    EXPECT_EQ(need, 0);
    EXPECT_EQ(TERVSataDevEnum(), 0);
    // An empty line is no device, so a table that exists but names nothing counts like a missing
    // one.
    txmtest::WriteFile(TERV_SATA_TAB, "\n");
    EXPECT_EQ(TERVSataDevEnum(), 0);
}

// Text in the form of the kernel's USB device list: a T line opens each device and a blank line
// ends it. The four records cover a root hub, a stick with full data, a printer without a serial
// number, and a device that has no interface line and ends the text without a blank line.
constexpr const char *kDevices =
    "T:  Bus=01 Lev=00 Prnt=00 Port=00 Cnt=00 Dev#=  1 Spd=480  MxCh= 4\n"
    "D:  Ver= 2.00 Cls=09(hub  ) Sub=00 Prot=00 MxPS=64 #Cfgs=  1\n"
    "P:  Vendor=1d6b ProdID=0002 Rev= 2.06\n"
    "S:  Manufacturer=Linux 2.6.32 ehci_hcd\n"
    "S:  Product=EHCI Host Controller\n"
    "S:  SerialNumber=0000:00:1d.7\n"
    "C:* #Ifs= 1 Cfg#= 1 Atr=e0 MxPwr=  0mA\n"
    "I:* If#= 0 Alt= 0 #EPs= 1 Cls=09(hub  ) Sub=00 Prot=00 Driver=hub\n"
    "E:  Ad=81(I) Atr=03(Int.) MxPS=   4 Ivl=256ms\n"
    "\n"
    "T:  Bus=01 Lev=01 Prnt=01 Port=02 Cnt=01 Dev#=  3 Spd=480  MxCh= 0\n"
    "P:  Vendor=0781 ProdID=5567 Rev= 1.00\n"
    "S:  Manufacturer=Kernel Maker\n"
    "S:  Product=Kernel Stick\n"
    "S:  SerialNumber=4C530001\n"
    "C:* #Ifs= 2 Cfg#= 1 Atr=80 MxPwr=200mA\n"
    "I:* If#= 0 Alt= 0 #EPs= 2 Cls=08(stor.) Sub=06 Prot=50 Driver=usb-storage\n"
    "\n"
    "T:  Bus=02 Lev=01 Prnt=01 Port=01 Cnt=01 Dev#=  2 Spd=12   MxCh= 0\n"
    "P:  Vendor=04f9 ProdID=0027 Rev= 1.00\n"
    "S:  Product=Printer Without Serial\n"
    "C:* #Ifs= 1 Cfg#= 1 Atr=c0 MxPwr=  2mA\n"
    "I:* If#= 0 Alt= 0 #EPs= 2 Cls=07(print) Sub=01 Prot=02 Driver=usblp\n"
    "\n"
    "T:  Bus=02 Lev=01 Prnt=01 Port=03 Cnt=02 Dev#=  5 Spd=1.5  MxCh= 0\n"
    "P:  Vendor=abcd ProdID=1234 Rev= 1.00\n"
    "S:  SerialNumber=NOIF\n";

// Vendor lines start in the first column and their products follow, indented by a tab. Product
// 5567 stands second and has trailing blanks, so the search must pass 5566 and the name must be
// trimmed. The upper-case 04F9 checks that the hexadecimal digits match in either case.
constexpr const char *kUsbMap =
    "# vendors and products\n"
    "0781  Map Vendor\n"
    "\t5566  Other Product\n"
    "\t5567  Map Stick  \n"
    "04F9  Printer Vendor\n"
    "\t1111  Not This One\n"
    "1d6b  Root Hub Vendor\n"
    "\t0002  Root Hub Product\n";

// Gives each test a device list, a name map and a USB table that agree with one another. The last
// two path components in the table are the device number and the bus, so 003/1 leads to device 3
// on bus 1 in kDevices.
class UsbDevInfo : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The mount must come before the device list is written, because files cannot be created
        // in procfs itself.
        txmtest::MountTmpfs("/proc/bus", 256);
        txmtest::WriteFile(TERV_USB_PROC_DEVICES, kDevices);
        txmtest::WriteFile(TERV_USB_ID_MAP, kUsbMap);
        txmtest::WriteFile(TERV_USB_TAB,
                           "sdq=/devices/pci0000:00/usb1/1-2/003/1\n"
                           "lp0=/devices/usb2/2-1/002/2\n"
                           "sdz=nonumbers\n");
    }
};

// Follows a name through the table to bus and device number, from there to the record in the
// device list, and by vendor and product to the names in the map. The same info is reused
// throughout, so empty or zero fields in later records also show that old values are cleared.
TEST_F(UsbDevInfo, RecordFromDeviceListAndMap)
{
    txmtest::AttachDisk("/dev/sdq", 1);
    USB_DEV_INFO info{};
    ASSERT_EQ(TERVUSBDevGetInfo("sdq", &info), 0);
    EXPECT_EQ(info.kind, TERV_USB_KIND_DISK);
    EXPECT_EQ(info.bus, 1);
    EXPECT_EQ(info.devNum, 3);
    EXPECT_EQ(info.level, 1);
    EXPECT_EQ(info.port, 2);
    EXPECT_EQ(info.speed, 480);
    EXPECT_EQ(info.devClass, 8);
    EXPECT_EQ(info.subClass, 6);
    EXPECT_EQ(info.vendorId, 0x0781);
    EXPECT_EQ(info.productId, 0x5567);
    EXPECT_EQ(info.ifCount, 2);
    EXPECT_STREQ(info.driver, "usb-storage");
    // Names from the map win over the device's own, which are "Kernel Maker" and "Kernel Stick" in
    // the list.
    EXPECT_STREQ(info.manufacturer, "Map Vendor");
    EXPECT_STREQ(info.product, "Map Stick");
    EXPECT_STREQ(info.serial, "4C530001");
    // The id is vendor, product and serial joined by colons, the first two as four hexadecimal
    // digits. A serial may hold colons itself, as the root hub's does below, so the id cannot be
    // split by counting them.
    EXPECT_STREQ(info.id, "0781:5567:4C530001");

    // No serial: no id; the vendor found but not the product keeps the list's.
    ASSERT_EQ(TERVUSBDevGetInfo("lp0", &info), 0);
    EXPECT_EQ(info.kind, TERV_USB_KIND_PRINTER);
    EXPECT_STREQ(info.manufacturer, "Printer Vendor");
    EXPECT_STREQ(info.product, "Printer Without Serial");
    EXPECT_STREQ(info.serial, "");
    EXPECT_STREQ(info.id, "");
    EXPECT_EQ(info.devClass, 7);
    EXPECT_EQ(info.speed, 12);

    // Root hubs keep the kernel's names.
    ASSERT_EQ(TERVUSBDevInfoParse("usb1", &info, 1, 1), 0);
    // The kind follows from the name and not from the device class: "usb1" counts as a disk
    // although its class is 9, a hub.
    EXPECT_EQ(info.kind, TERV_USB_KIND_DISK);
    EXPECT_STREQ(info.manufacturer, "Linux 2.6.32 ehci_hcd");
    EXPECT_STREQ(info.product, "EHCI Host Controller");
    EXPECT_STREQ(info.id, "1d6b:0002:0000:00:1d.7");
    EXPECT_STREQ(info.driver, "hub");

    // The last device has no interface line.
    ASSERT_EQ(TERVUSBDevInfoParse("hid0", &info, 2, 5), 0);
    EXPECT_EQ(info.kind, TERV_USB_KIND_OTHER);
    EXPECT_EQ(info.devClass, 0);
    // The speed is a whole number, so the 1.5 of the list is cut to 1.
    EXPECT_EQ(info.speed, 1);
    EXPECT_STREQ(info.id, "abcd:1234:NOIF");

    // The third argument is the bus and the fourth the device number. Bus 3 has no device here,
    // while the swapped pair, bus 1 and device 3, would find the stick.
    EXPECT_EQ(TERVUSBDevInfoParse("sdq", &info, 3, 1), -1);
    // The two failures differ in the log: sdz is in the table but its value has no numbers, while
    // sdy is no key at all.
    EXPECT_EQ(TERVUSBDevGetInfo("sdz", &info), -1);
    EXPECT_TRUE(txmtest::SyslogContains("format error, szValue = [nonumbers]"));
    EXPECT_EQ(TERVUSBDevGetInfo("sdy", &info), -1);
    EXPECT_TRUE(txmtest::SyslogContains("fail to get the value for key [sdy]"));
    EXPECT_EQ(TERVUSBDevGetInfo(nullptr, &info), -1);
    EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_BAD_PARAMETER);

    // Removed last, since the parses above read this file. A missing list is an open error, unlike
    // a device that is not listed.
    txmtest::RemoveAll(TERV_USB_PROC_DEVICES);
    EXPECT_EQ(TERVUSBDevInfoParse("sdq", &info, 1, 3), -1);
    EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_OPEN_FAILED);
}

// A result of 0 means that the vendor was found, even if the product was not; names without a
// match leave the caller's buffer alone. Vendor 1d6b also gives 0 but changes neither name,
// although the map has both, and that is how root hubs keep the kernel's names.
TEST_F(UsbDevInfo, MapLookup)
{
    struct Case {
        long vendor, product;
        int rc;
        const char *manufacturer, *productName;
        // The size counts the terminator, so 4 leaves three characters and "Map Vendor" becomes
        // "Map".
        int size;
    } cases[] = {
        {0x0781, 0x5567, 0, "Map Vendor", "Map Stick", 64},
        {0x0781, 0x9999, 0, "Map Vendor", "keep", 64},
        {0x04f9, 0x5567, 0, "Printer Vendor", "keep", 64},  // the next vendor's products are not searched
        {0x0781, 0x5567, 0, "Map", "Map", 4},
        {0x1d6b, 0x0002, 0, "keep", "keep", 64},
        {0x9999, 0x0001, -1, "keep", "keep", 64},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.vendor);
        // The "keep" text shows whether a buffer was written, which the return code alone does not
        // tell.
        char m[64] = "keep";
        char p[64] = "keep";
        EXPECT_EQ(TERVUSBDevLookup(c.vendor, m, c.size, c.product, p, c.size), c.rc);
        EXPECT_STREQ(m, c.manufacturer);
        EXPECT_STREQ(p, c.productName);
    }
    char m[8];
    EXPECT_EQ(TERVUSBDevLookup(0x0781, nullptr, 8, 1, m, 8), -1);
    // A negative size is refused like a null buffer.
    EXPECT_EQ(TERVUSBDevLookup(0x0781, m, -1, 1, m, 8), -1);
}

// Two ways lead to an answer. The attribute file settles sdq and sdr; sds and sdt have none, so
// the target of their device link is compared with the path in TERV_CARD_READER_FILE. With
// neither, as for sdu, the answer is 0.
TEST(UsbCardReader, AttributeOrDevicePath)
{
    txmtest::WriteFile("/sys/block/sdq/device/terv_cardreader", "1\n");
    txmtest::WriteFile("/sys/block/sdr/device/terv_cardreader", "0\n");
    txmtest::MakeDirs("/sys/devices/usb1/1-3/host5/target5:0:0/5:0:0:0");
    txmtest::MakeDirs("/sys/block/sds");
    // The link has to exist for the case to mean anything, so a failure ends the test here.
    ASSERT_EQ(symlink("/sys/devices/usb1/1-3/host5/target5:0:0/5:0:0:0", "/sys/block/sds/device"), 0);
    txmtest::MakeDirs("/sys/devices/usb1/1-4/host6");
    txmtest::MakeDirs("/sys/block/sdt");
    ASSERT_EQ(symlink("/sys/devices/usb1/1-4/host6", "/sys/block/sdt/device"), 0);
    // The stored path begins at "/devices", without the "/sys" that the link target has.
    txmtest::WriteFile(TERV_CARD_READER_FILE, "/devices/usb1/1-3/host5/target5:0:0/5:0:0:0\n");
    for (auto [name, answer] : std::vector<std::pair<const char *, int>>{
             {"sdq", 1}, {"sdr", 0}, {"sds", 1}, {"sdt", 0}, {"sdu", 0}}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(TERVUSBIsCardReader(name), answer);
    }
    EXPECT_EQ(TERVUSBIsCardReader(nullptr), 0);
}

// The number is found in two steps, each with the files of the port type: name to GUID, then GUID
// to the number that is its key. For USB, sdq gives GUID-A, which keys 3 and 4 both hold, and the
// first one wins. For eSATA the same name gives GUID-S and the number 2.
TEST(UsbPostfixNumber, ByNameAndGuid)
{
    txmtest::WriteFile(TERV_USB_GUID_TAB, "sdq=GUID-A\nsdr=GUID-B\n");
    txmtest::WriteFile(TERV_ESATA_GUID_TAB, "sdq=GUID-S\n");
    txmtest::WriteFile(TERV_USB_NO_GUID_MAP, "1=GUID-X\n3=GUID-A\n4=GUID-A\n");
    txmtest::WriteFile(TERV_ESATA_NO_GUID_MAP, "2=GUID-S\n");
    struct Case {
        const char *name;
        DISK_PORT_TYPE type;
        int rc, num;
    } cases[] = {
        {"sdq", DISK_PORT_USB, 0, 3},  {"sdq", DISK_PORT_ESATA, 0, 2}, {"sdr", DISK_PORT_USB, -1, -1},
        {"sdz", DISK_PORT_USB, -1, -1}, {"sdq", DISK_PORT_INTERNAL, -1, -1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.type));
        // The 77 shows that a failure writes -1 instead of leaving the caller's value.
        int num = 77;
        EXPECT_EQ(TERVDiskDevGetPostfixNumber(c.name, &num, c.type), c.rc);
        EXPECT_EQ(num, c.num);
    }
    int num = 77;
    // Repeated because the last case of the table failed for another reason, its port type, and
    // the error code belongs to the latest call.
    EXPECT_EQ(TERVDiskDevGetPostfixNumber("sdz", &num, DISK_PORT_USB), -1);
    EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_KEY_NOT_FOUND);
    EXPECT_EQ(TERVDiskGuidGetPostfixNumber("GUID-X", &num, DISK_PORT_USB), 0);
    EXPECT_EQ(num, 1);
    EXPECT_TRUE(txmtest::SyslogContains("DISK_PORT_TYPE unsupported 1"));
}

// A disk with one partition entry of the type at the start sector; with an
// ext4 partition 1 when asked, and the backup marker when asked.
void BackupDisk(uint8_t type, uint32_t start, bool ext4, bool marker)
{
    txmtest::AttachDisk("/dev/sdq", 16);
    txmtest::WriteBackupDiskLayout("/dev/sdq", type, start, marker);
    // Only the ext4 case gets a "/dev/sdq1". NTFS and FAT are told by the partition type alone, so
    // their cases work without that node.
    if (ext4) {
        txmtest::MakeExt4Image("/tmp/sdq1.img", 2048);
        txmtest::AttachBlockDevice("/dev/sdq1", "/tmp/sdq1.img");
    }
}

// The file system id is set before the marker is checked: "no marker" fails but still reports 1. A
// wrong start sector or partition type is refused earlier and leaves the id at -9.
TEST(UsbBackupDisk, PartitionTableMarkerAndFileSystem)
{
    struct Case {
        const char *what;
        uint8_t type;
        uint32_t start;
        bool ext4, marker;
        int rc, fsId;
    } cases[] = {
        {"linux ext4", 0x83, 16065, true, true, 0, 3},
        {"starts at 2048", 0x83, 2048, true, true, -1, -9},
        {"ntfs", 0x07, 16065, false, true, 0, 4},
        {"fat", 0x0B, 16065, false, true, 0, 1},
        {"no marker", 0x0B, 16065, false, false, -1, 1},
        {"other type", 0x0C, 16065, false, true, -1, -9},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // Nodes of the previous case go first; otherwise the ext4 partition would still be there
        // for the NTFS and FAT cases.
        txmtest::RemoveAll("/dev/sdq");
        txmtest::RemoveAll("/dev/sdq1");
        BackupDisk(c.type, c.start, c.ext4, c.marker);
        unsigned char buf[512];
        int fsId = -9;
        EXPECT_EQ(TERVUSBBkpIsDevBkpDisk("sdq", buf, &fsId), c.rc);
        EXPECT_EQ(fsId, c.fsId);
    }
    EXPECT_TRUE(txmtest::SyslogContains("partition type is neither NTFS, FAT nor Linux."));
    unsigned char buf[512];
    int fsId = -9;
    // With no such disk the sector cannot be read, which fails with its own log line and not as a
    // disk that is no backup disk.
    EXPECT_EQ(TERVUSBBkpIsDevBkpDisk("sdx", buf, &fsId), -1);
    EXPECT_TRUE(txmtest::SyslogContains("TERVReadOneSectorFromDev failed. szDevPath=[sdx]"));
    EXPECT_EQ(TERVUSBBkpIsDevBkpDisk(nullptr, buf, &fsId), -1);
}

TEST(SataVolInfo, MountAndSizes)
{
    txmtest::AttachDisk("/dev/sdr", 4);
    // Mounted twice: the first line is described.
    txmtest::MountTmpfsFrom("/dev/sdr1", "/volumeSATA1/satashare1", 2048);
    // Smaller than the first mount, so a total of 2 below also shows which of the two was
    // measured.
    txmtest::MountTmpfsFrom("/dev/sdr1", "/volumeSATA1/second", 1024);
    txmtest::WriteFile("/volumeSATA1/satashare1/filler", std::string(1024 * 1024 + 1, 'x'));

    EXT_VOL_INFO info{};
    ASSERT_EQ(TERVSataGetVolInfo("sdr", &info), 0);
    EXPECT_EQ(info.status, 0);
    EXPECT_STREQ(info.diskName, "External SATA Disk");
    EXPECT_STREQ(info.mountPoint, "/volumeSATA1/satashare1");
    EXPECT_STREQ(info.fsType, "tmpfs");
    EXPECT_EQ(info.totalMB, 2u);
    // 1 MiB and one byte in use leave less than 1 MiB free, which rounds up.
    EXPECT_EQ(info.usedMB, 1u);

    // Not mounted, and the disk gone: status 2, and no share is matched.
    ASSERT_EQ(TERVSataGetVolInfo("sds", &info), 0);
    EXPECT_EQ(info.status, 2);
    EXPECT_STREQ(info.mountPoint, "");
    EXPECT_STREQ(info.shareName, "");
    EXPECT_EQ(info.totalMB, 0u);

    EXPECT_EQ(TERVSataGetVolInfo(nullptr, &info), -1);
    EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_BAD_PARAMETER);
}

// The record of an eSATA disk mounted at "/volumeSATA1/satashare1" with
// these share sections in smb.conf.
EXT_VOL_INFO SataInfoWithShares(const char *shares)
{
    txmtest::WriteAccountFiles(txmtest::DefaultAccounts());
    txmtest::PlaceEventTool();
    txmtest::MakeDirs("/usr/terv/etc");
    txmtest::WriteFile(TERV_SMB_CONF, std::string("[global]\n\tworkgroup=WG\n") + shares);
    txmtest::AttachDisk("/dev/sdr", 4);
    txmtest::MountTmpfsFrom("/dev/sdr1", "/volumeSATA1/satashare1", 1024);
    EXT_VOL_INFO info{};
    EXPECT_EQ(TERVSataGetVolInfo("sdr", &info), 0);
    return info;
}

TEST(SataVolInfo, ShareOfTheMount)
{
    // The matching section comes last, so the two shares with other paths have to be passed over.
    const EXT_VOL_INFO info = SataInfoWithShares("[docs]\n\tpath=/volume1/docs\n"
                                                 "[other]\n\tpath=/volumeSATA2/satashare2\n"
                                                 "[esata]\n\tpath=/volumeSATA1/satashare1\n");
    EXPECT_STREQ(info.shareName, "esata");
    EXPECT_STREQ(info.sharePath, "/volumeSATA1/satashare1");
}

TEST(SataVolInfo, ShareOfAnotherMountWithTheSameStartIsNotTaken)
{
    // Whole components: "/volumeSATA1/satashare1" does not hold it.
    const EXT_VOL_INFO info = SataInfoWithShares("[esata10]\n\tpath=/volumeSATA1/satashare10\n");
    // Both fields stay empty, although the two paths agree in their first 23 characters and a
    // plain text comparison of that length would take the share.
    EXPECT_STREQ(info.shareName, "");
    EXPECT_STREQ(info.sharePath, "");
}

}  // namespace
