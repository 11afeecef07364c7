// The volumes of USB and eSATA disks: partitions, share names, backup disks, faults, all volumes listed.
#include <gtest/gtest.h>

#include <sys/mount.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "mounted_volumes.h"
#include "terv_fs_info.h"
#include "terv_volume_list.h"
#include "tlibc_err.h"
#include "txm_external_disks.h"
#include "txm_fixture.h"
#include "txm_test.h"
#include "tlibc_raii.h"

namespace {

// The block comes from calloc, so a field that a call leaves alone reads as 0. Several tests pass
// one block to call after call, which also shows that an older result does not linger.
tlibc::HeapPtr<EXT_DISK_VOL_INFO> NewParts()
{
    return tlibc::HeapPtr<EXT_DISK_VOL_INFO>(
        static_cast<EXT_DISK_VOL_INFO *>(calloc(1, sizeof(EXT_DISK_VOL_INFO))));
}

using ListOwner = tlibc::Slot<TERVVOLINFOLIST, TERVMountVolInfoListFree>;

// The strings are copies, because the list they come from is released when Nodes returns.
struct Node {
    int volNum, type;
    std::string path, dev;
    int writable;
    // Compares the five fields in turn, so comparing two vectors of nodes checks the order of the
    // list as well as its content.
    bool operator==(const Node &) const = default;
};

// googletest finds this by argument-dependent lookup, so it has to stay in the namespace of Node.
// A failure then prints "3 4 /volumeUSB3/usbshare3-1 sdq w1" instead of raw bytes.
void PrintTo(const Node &n, std::ostream *os)
{
    *os << n.volNum << " " << n.type << " " << n.path << " " << n.dev << " w" << n.writable;
}

// Turns the linked list into a vector in list order. A null list gives an empty vector. The two
// fields with the same value in every node are checked here and left out of Node.
std::vector<Node> Nodes(int firstOnly, int typeFlags)
{
    // The owner releases the whole list on return, so nothing that points into it may leave this
    // function.
    ListOwner list{TERVMountVolAllEnum(firstOnly, typeFlags)};
    std::vector<Node> nodes;
    for (const TERVVOLINFOLIST *n = list.p; n != nullptr; n = n->next) {
        EXPECT_EQ(n->mounted, 1);
        EXPECT_EQ(n->diskContainer, 0);
        nodes.push_back({n->volNum, n->type, n->path, n->dev, n->writable});
    }
    return nodes;
}

// USB disk 3 (sdq) with partitions 1 and 2 mounted, and eSATA disk 1 (sdt)
// with partition 1 mounted.
class ExternalDisks : public ::testing::Test {
protected:
    // sdr and sdt both have the number 1: USB and eSATA disks are numbered apart.
    void SetUp() override
    {
        // sdr has nothing mounted.
        txmtest::PlaceExternalDisks({{"sdq", 3}, {"sdr", 1}, {"sdt", 1, false}});
        // The last argument is in KB: 1024 is reported as 1 MB and 2048 as 2 MB in the partition
        // test.
        txmtest::MountTmpfsFrom("/dev/sdq1", "/volumeUSB3/usbshare3-1", 1024);
        txmtest::MountTmpfsFrom("/dev/sdq2", "/volumeUSB3/usbshare3-2", 2048);
        txmtest::MountTmpfsFrom("/dev/sdt1", "/volumeSATA1/satashare1-1", 1024);
    }
};

TEST_F(ExternalDisks, PartitionsOfAUsbDisk)
{
    // Another disk whose name begins with this one's is not taken for it.
    txmtest::MountTmpfsFrom("/dev/sdqa1", "/volumeUSB9/usbshare9-1", 1024);
    // 1048576 bytes are 1 MB, which gives partition 2 its usedMB of 1 out of 2. The file has to be
    // there before the call reads the usage.
    txmtest::WriteFile("/volumeUSB3/usbshare3-2/data", std::string(1048576, 'd'));
    auto info = NewParts();
    ASSERT_EQ(TERVVolumePartsInfoGetByDev("sdq", info.get(), 1), 0);
    EXPECT_EQ(info->status, 0);
    EXPECT_EQ(info->postfix, 3);
    EXPECT_STREQ(info->diskName, "USB Disk 3");
    // This is the size of the disk itself; the mounted partitions add up to just 1 + 2 = 3 MB.
    EXPECT_EQ(info->sizeMB, 16u);
    EXPECT_EQ(info->isBackupDisk, 0);
    // Fatal, because the loop below indexes the parts. The mount of sdqa1 would make it 3 if names
    // were compared by prefix.
    ASSERT_EQ(info->count, 2);
    struct Want {
        int partNo;
        const char *share, *name, *mountPoint;
        uint64_t totalMB, usedMB;
    } want[] = {
        {1, "usbshare3-1", "USB Disk 3 Partition 1", "/volumeUSB3/usbshare3-1", 1, 0},
        {2, "usbshare3-2", "USB Disk 3 Partition 2", "/volumeUSB3/usbshare3-2", 2, 1},
    };
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        const EXT_DISK_PART_INFO &p = info->parts[i];
        EXPECT_EQ(p.partNo, want[i].partNo);
        EXPECT_STREQ(p.vol.shareName, want[i].share);
        // EXPECT_EQ compares addresses here, so the entry has to point at the partition's own name
        // and not at an equal copy.
        EXPECT_EQ(info->shareNames[i], p.vol.shareName);
        // Empty because the mount point is the share folder itself. A path is given when the share
        // lies below the mount point, as in ShareNamesOfOneMount.
        EXPECT_STREQ(p.vol.sharePath, "");
        EXPECT_STREQ(p.vol.diskName, want[i].name);
        EXPECT_STREQ(p.vol.mountPoint, want[i].mountPoint);
        EXPECT_STREQ(p.vol.fsType, "tmpfs");
        EXPECT_EQ(p.vol.totalMB, want[i].totalMB);
        EXPECT_EQ(p.vol.usedMB, want[i].usedMB);
        EXPECT_EQ(p.vol.status, 0);
        EXPECT_EQ(p.mounted, 1);
    }

    // The same block is filled again, now as eSATA (last argument 0). The count has to drop from 2
    // to 1.
    ASSERT_EQ(TERVVolumePartsInfoGetByDev("sdt", info.get(), 0), 0);
    EXPECT_STREQ(info->diskName, "External SATA Disk1");
    ASSERT_EQ(info->count, 1);
    EXPECT_STREQ(info->parts[0].vol.shareName, "satashare1-1");
    EXPECT_STREQ(info->parts[0].vol.diskName, "External SATA Disk1 Partition 1");
}

TEST_F(ExternalDisks, ShareNamesOfOneMount)
{
    // This attribute turns sdr into a card reader: its names become "SD Card 1" and "sdshare1-1",
    // although the mount point still says usbshare1-1.
    txmtest::WriteFile("/sys/block/sdr/device/terv_cardreader", "1\n");
    // A whole USB disk gets the word plus the disk's number, so "usbshare" on disk 3 becomes
    // "usbshare3". A partition mounted under a known word keeps its folder name. A mount under
    // another name gets a numbered share name, and sharePath then names the word's folder below
    // the mount point.
    struct Case {
        const char *device, *mountPoint, *disk;
        const char *share, *sharePath, *name;
        int isUSB;
    } cases[] = {
        {"/dev/sdq", "/volumeUSB3/usbshare", "sdq", "usbshare3", "", "USB Disk 3", 1},
        {"/dev/sdq", "/volumeUSB3/usbbackup", "sdq", "usbbackup3", "", "USB Disk 3", 1},
        {"/dev/sdq1", "/volumeUSB3/usbbackup3-1", "sdq", "usbbackup3-1", "", "USB Disk 3 Partition 1", 1},
        {"/dev/sdq1", "/volumeUSB3/other", "sdq", "usbshare3", "/volumeUSB3/other/usbshare", "USB Disk 3 Partition 1",
         1},
        {"/dev/sdr1", "/volumeUSB1/usbshare1-1", "sdr", "sdshare1-1", "", "SD Card 1 Partition 1", 1},
        {"/dev/sdr", "/volumeUSB1/usbshare", "sdr", "sdshare1", "", "SD Card 1", 1},
        {"/dev/sdt", "/volumeSATA1/satashare", "sdt", "satashare", "", "External SATA Disk1", 0},
        {"/dev/sdt", "/volumeSATA1/other", "sdt", "satashare1", "/volumeSATA1/other/satashare", "External SATA Disk1",
         0},
    };
    auto info = NewParts();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.mountPoint);
        // The replaced table hides the mounts made in SetUp, so the one line written here is the
        // one partition found.
        ReplaceMountTable(std::string(c.device) + " " + c.mountPoint + " ext4 rw,relatime 0 0\n");
        ASSERT_EQ(TERVVolumePartsInfoGetByDev(c.disk, info.get(), c.isUSB), 0);
        ASSERT_EQ(info->count, 1);
        EXPECT_STREQ(info->parts[0].vol.shareName, c.share);
        EXPECT_STREQ(info->parts[0].vol.sharePath, c.sharePath);
        EXPECT_STREQ(info->parts[0].vol.diskName, c.name);
        // The word usbbackup in a mount point does not make a backup disk; that takes the marker
        // written in BackupDisks.
        EXPECT_EQ(info->isBackupDisk, 0);
        // Takes the replaced table away again before the next case puts its own in place.
        // MNT_DETACH works even while the file is still open.
        ASSERT_EQ(umount2("/proc/self/mounts", MNT_DETACH), 0);
    }
}

TEST_F(ExternalDisks, ShareNameFromTheShareMap)
{
    txmtest::WriteAccountFiles(txmtest::DefaultAccounts());
    txmtest::PlaceEventTool();
    // A section is keyed by the disk's GUID and the partition number. Partition 1 has no section
    // here and so keeps the name of its mount folder.
    txmtest::WriteFile("/usr/terv/etc/share_right.map",
                       "[GUID-sdq|2]\n\tpath=/volumeUSB3/usbshare3-2\n\tdisplay name=photos\n");
    auto info = NewParts();
    ASSERT_EQ(TERVVolumePartsInfoGetByDev("sdq", info.get(), 1), 0);
    ASSERT_EQ(info->count, 2);
    EXPECT_STREQ(info->parts[0].vol.shareName, "usbshare3-1");
    EXPECT_STREQ(info->parts[1].vol.shareName, "photos");
    // With a name from the map, sharePath is filled with the path from the map, even though it
    // equals the mount point.
    EXPECT_STREQ(info->parts[1].vol.sharePath, "/volumeUSB3/usbshare3-2");

    EXT_VOL_INFO vol{};
    ASSERT_EQ(TERVDiskUSBDevGetVolInfo("sdq", &vol), 0);
    // Asked for the disk as a whole, the answer is the word with the disk's number, not the mapped
    // name of partition 2.
    EXPECT_STREQ(vol.shareName, "usbshare3");
}

TEST_F(ExternalDisks, BackupDisks)
{
    // The marker is on the disk, not in the mount table. The same mount at "other" without it
    // yields "usbshare3" and a usbshare folder in ShareNamesOfOneMount.
    txmtest::WriteBackupDiskLayout("/dev/sdq", 0x07, 16065, true);
    // Mounted where neither word is: the backup folder.
    ReplaceMountTable("/dev/sdq1 /volumeUSB3/other ext4 rw 0 0\n");
    auto info = NewParts();
    ASSERT_EQ(TERVVolumePartsInfoGetByDev("sdq", info.get(), 1), 0);
    EXPECT_EQ(info->isBackupDisk, 1);
    EXPECT_STREQ(info->parts[0].vol.shareName, "usbbackup");
    EXPECT_STREQ(info->parts[0].vol.sharePath, "/volumeUSB3/other/usbbackup");
    ASSERT_EQ(umount2("/proc/self/mounts", MNT_DETACH), 0);

    // Not mounted: the marker's file system.
    ReplaceMountTable("");
    ASSERT_EQ(TERVVolumePartsInfoGetByDev("sdq", info.get(), 1), 0);
    // With no partition to look at, the backup flag and the file system still come back, so both
    // are read without a mount.
    EXPECT_EQ(info->count, 0);
    EXPECT_EQ(info->isBackupDisk, 1);
    EXPECT_STREQ(info->defaultFsName, "ntfs");
}

TEST_F(ExternalDisks, DiskFaultsAndTooManyMounts)
{
    // A gone disk without a number, mounted with "corrupt" where statfs fails.
    txmtest::PlaceAbsentDisk("/dev/sds");
    std::string table = "/dev/sds1 /volumeUSB7/usbshare7-1 ext4 rw,corrupt 0 0\n"
                        "/dev/sds2 /volumeUSB7/missing ext4 rw 0 0\n";
    // Just the first folder is made. "/volumeUSB7/missing" stays absent, which is what makes
    // statfs fail for sds2.
    txmtest::MakeDirs("/volumeUSB7/usbshare7-1");
    // Five more partitions than the array holds, numbered from 1 in table order.
    for (int i = 1; i <= EXT_DISK_MAX_PARTS + 5; ++i) {
        const std::string n = std::to_string(i);
        table += "/dev/sdq" + n + " /volumeUSB3/usbshare3-" + n + " ext4 rw 0 0\n";
    }
    ReplaceMountTable(table);
    auto info = NewParts();
    ASSERT_EQ(TERVVolumePartsInfoGetByDev("sds", info.get(), 1), 0);
    // The call succeeds for a gone disk and reports the fault in status, so a caller has to look
    // at both.
    EXPECT_EQ(info->status, 2);
    EXPECT_EQ(info->postfix, -1);
    // The name ends in a space: with postfix -1 no number is appended.
    EXPECT_STREQ(info->diskName, "USB Disk ");
    EXPECT_EQ(info->sizeMB, 0u);
    EXPECT_TRUE(txmtest::SyslogContains("Dev:sds cannot find PostfixNumber."));
    EXPECT_TRUE(txmtest::SyslogContains("failed to get disk 'sds' size"));
    // A partition whose statfs fails is still counted; it gets status 2 and a size of 0. The
    // "corrupt" mount option alone gives status 1.
    ASSERT_EQ(info->count, 2);
    EXPECT_EQ(info->parts[0].vol.status, 1);
    EXPECT_EQ(info->parts[1].vol.status, 2);
    EXPECT_EQ(info->parts[1].vol.totalMB, 0u);

    // The table has room for so many partitions; the rest are left out.
    ASSERT_EQ(TERVVolumePartsInfoGetByDev("sdq", info.get(), 1), 0);
    EXPECT_EQ(info->count, EXT_DISK_MAX_PARTS);
    // Partitions fill the slots in table order, so the last slot holds the partition with that
    // very number. Overflow is no error: the call still returns 0.
    EXPECT_EQ(info->parts[EXT_DISK_MAX_PARTS - 1].partNo, EXT_DISK_MAX_PARTS);

    EXPECT_EQ(TERVVolumePartsInfoGetByDev(nullptr, info.get(), 1), -1);
    EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_BAD_PARAMETER);
    EXPECT_EQ(TERVDiskUSBDevGetVolInfo("sdq", nullptr), -1);
    EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_BAD_PARAMETER);
}

TEST_F(ExternalDisks, VolumeOfAUsbDisk)
{
    // Unlike the partition call, this one fills sharePath for a mounted share folder too, and
    // "usbbackup3-1" is cut to "usbbackup". For a mounted disk the number follows the mount point:
    // sdq under /volumeUSB4 becomes "USB Disk 4", though it was placed with number 3.
    struct Case {
        const char *table, *disk;
        const char *share, *sharePath, *mountPoint, *name;
        int status;
    } cases[] = {
        {"/dev/sdq /volumeUSB3/usbshare fuseblk rw 0 0\n", "sdq", "usbshare3", "/volumeUSB3/usbshare",
         "/volumeUSB3/usbshare", "USB Disk 3", 0},
        {"/dev/sdq1 /volumeUSB3/usbbackup3-1 ext4 rw,corrupt 0 0\n", "sdq", "usbbackup", "/volumeUSB3/usbbackup3-1",
         "/volumeUSB3/usbbackup3-1", "USB Disk 3", 1},
        {"/dev/sdq1 /volumeUSB4/other ext4 rw 0 0\n", "sdq", "usbshare4", "/volumeUSB4/other/usbshare",
         "/volumeUSB4/other", "USB Disk 4", 0},
        // Not mounted: the name comes from the disk's number.
        {"", "sdq", "", "", "", "USB Disk 3", 0},
        {"", "sdz", "", "", "", "USB Crashed disk", 2},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.table);
        // The table is mere text and mounts nothing, so the folders it names have to be made here.
        for (const char *dir : {"/volumeUSB3/usbshare", "/volumeUSB3/usbbackup3-1", "/volumeUSB4/other"}) {
            txmtest::MakeDirs(dir);
        }
        ReplaceMountTable(c.table);
        // Zeroed for each case, so that a string left by the case before cannot pass for a new
        // answer.
        EXT_VOL_INFO vol{};
        // Success even for sdz, a disk that was not placed: status 2 and the name "USB Crashed
        // disk" tell it apart.
        ASSERT_EQ(TERVDiskUSBDevGetVolInfo(c.disk, &vol), 0);
        EXPECT_STREQ(vol.shareName, c.share);
        EXPECT_STREQ(vol.sharePath, c.sharePath);
        EXPECT_STREQ(vol.mountPoint, c.mountPoint);
        EXPECT_STREQ(vol.diskName, c.name);
        EXPECT_EQ(vol.status, c.status);
        ASSERT_EQ(umount2("/proc/self/mounts", MNT_DETACH), 0);
    }
}

TEST_F(ExternalDisks, AllVolumes)
{
    // The type is the same bit that selects the volume in typeFlags: 4 for USB, 8 for eSATA. Both
    // partitions carry the disk's number and the disk's name, so the path alone tells them apart.
    const Node usb1{3, 4, "/volumeUSB3/usbshare3-1", "sdq", 1};
    const Node usb2{3, 4, "/volumeUSB3/usbshare3-2", "sdq", 1};
    const Node sata1{1, 8, "/volumeSATA1/satashare1-1", "sdt", 1};
    // Newest first: the eSATA pass comes after the USB pass.
    EXPECT_EQ(Nodes(0, 4), (std::vector<Node>{usb2, usb1}));
    EXPECT_EQ(Nodes(0, 8), (std::vector<Node>{sata1}));
    // Bit 1 adds no node here; the result is that of 4 | 8.
    EXPECT_EQ(Nodes(0, 1 | 4 | 8), (std::vector<Node>{sata1, usb2, usb1}));
    // With firstOnly one node, the first partition of the first disk.
    EXPECT_EQ(Nodes(1, 4 | 8), (std::vector<Node>{usb1}));
    // Internal volumes only; they cannot be listed yet.
    EXPECT_EQ(Nodes(0, 0), (std::vector<Node>{}));

    // Being named in this file is not enough to lose write access: sdq is "formatting" and becomes
    // unwritable, sdt is "done" and stays writable.
    txmtest::WriteFile("/tmp/usbdiskapplying", "sdq=\"formatting\"\nsdt=\"done\"\n");
    Node busy1 = usb1, busy2 = usb2;
    busy1.writable = busy2.writable = 0;
    EXPECT_EQ(Nodes(0, 4 | 8), (std::vector<Node>{sata1, busy2, busy1}));
}

TEST_F(ExternalDisks, BackupDisksAreNotListed)
{
    // The partitions stay mounted from SetUp; the marker on the disk alone keeps them out of the
    // list.
    txmtest::WriteBackupDiskLayout("/dev/sdq", 0x07, 16065, true);
    EXPECT_EQ(Nodes(0, 4).size(), 0u);
    // An eSATA backup disk ends the pass.
    txmtest::WriteBackupDiskLayout("/dev/sdt", 0x07, 16065, true);
    EXPECT_EQ(Nodes(0, 8).size(), 0u);
}

TEST_F(ExternalDisks, GuidAndPartitionOfAPath)
{
    // Mounts the whole disk beside its partitions, for the case that expects partition number 0.
    txmtest::MountTmpfsFrom("/dev/sdq", "/volumeUSB4/usbshare", 1024);
    // The call returns 1 for an external volume, 0 for an internal one and -1 on failure. Outputs
    // are written just for 1, hence the -9 expected elsewhere.
    struct Case {
        const char *path;
        int rc;
        const char *guid;
        int partNo;
    } cases[] = {
        {"/volumeUSB3/usbshare3-2/dir", 1, "GUID-sdq", 2},
        {"/volumeUSB4/usbshare/dir", 1, "GUID-sdq", 0},
        {"/volumeSATA1/satashare1-1", 1, "GUID-sdt", 1},
        {"/volume1/share", 0, "", -9},
        {"/volumeUSB5/usbshare5-1", -1, "", -9},  // not mounted
        {"/tmp/x", -1, "", -9},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path);
        char guid[64] = "";
        // A value no partition has, so an output that was left alone can be told from partition 0.
        int partNo = -9;
        EXPECT_EQ(TERVFSExtDevGuidPartNumGet(c.path, guid, sizeof guid, &partNo), c.rc);
        EXPECT_STREQ(guid, c.guid);
        EXPECT_EQ(partNo, c.partNo);
    }
    // The table now lacks sdq, so the path resolves to a mounted disk but the GUID lookup fails.
    txmtest::WriteFile("/tmp/usbguidtab", "sdr=GUID-sdr\n");
    char guid[64] = "";
    int partNo = -9;
    EXPECT_EQ(TERVFSExtDevGuidPartNumGet("/volumeUSB3/usbshare3-1", guid, sizeof guid, &partNo), -1);
    EXPECT_TRUE(txmtest::SyslogContains("Failed to get GUID of sdq from /tmp/usbguidtab"));
    // A buffer of size 0 is refused as a bad parameter.
    EXPECT_EQ(TERVFSExtDevGuidPartNumGet("/volumeUSB3/usbshare3-1", guid, 0, &partNo), -1);
    EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_BAD_PARAMETER);
}

}  // namespace
