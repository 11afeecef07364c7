// Volume lists: internal volumes from the spaces, the mount that holds a path, and folder size checks.
#include <gtest/gtest.h>

#include <sys/mount.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "terv_volume_list.h"
#include "tlibc_err.h"
#include "txm_internal_volumes.h"
#include "txm_test.h"

namespace {

// Checks the volume list calls: sorting a hand-built chain, listing internal volumes, finding the
// volume that holds a path, asking whether it is writable, and weighing a folder against free
// space. TERVMountVolInfoEnum hands back a list that the test frees with TERVMountVolInfoListFree,
// while TERVMountVolInfoGet fills a record the caller owns. The machine is laid out first with
// files and tmpfs mounts, then queried. TLIBCErrGet is read straight after the failing call, since
// a later call may change the code.
TEST(VolumeListSort, RelinksByVolumeNumber)
{
    const std::vector<std::vector<int>> cases = {
        {}, {1}, {1, 3}, {3, 1}, {3, 1, 2}, {2, 3, 1}, {5, 4, 3, 2, 1}, {2, 1, 2, 1}, {4, 1, 3, 1, 2},
    };
    for (const auto &nums : cases) {
        SCOPED_TRACE(::testing::PrintToString(nums));
        TERVVOLINFOLIST *head = nullptr;
        std::vector<TERVVOLINFOLIST *> nodes;
        // Walking the numbers backwards and pushing at the head gives a chain in the order of
        // nums: for {3, 1, 2} the nodes are made as 2, 1, 3 and head ends on 3.
        for (auto it = nums.rbegin(); it != nums.rend(); ++it) {
            auto *node = static_cast<TERVVOLINFOLIST *>(calloc(1, sizeof(TERVVOLINFOLIST)));
            node->volNum = *it;
            node->next = head;
            head = node;
            nodes.push_back(node);
        }
        head = TERVMountVolInfoListSort(head);
        std::vector<int> got;
        std::vector<TERVVOLINFOLIST *> seen;
        // The size test lets the walk go one node past the expected count, so a chain left
        // circular by the sort fails the comparison instead of looping forever.
        for (TERVVOLINFOLIST *n = head; n != nullptr && got.size() <= nums.size(); n = n->next) {
            got.push_back(n->volNum);
            seen.push_back(n);
        }
        std::vector<int> want = nums;
        std::sort(want.begin(), want.end());
        EXPECT_EQ(got, want);
        // The same nodes, relinked.
        std::sort(seen.begin(), seen.end());
        // Ordering both vectors by address leaves only the set of nodes to compare, which catches
        // a lost or copied node even where numbers repeat, as in {2, 1, 2, 1}.
        std::sort(nodes.begin(), nodes.end());
        EXPECT_EQ(seen, nodes);
        TERVMountVolInfoListFree(head);
    }
    TERVMountVolInfoListFree(nullptr);
}

// Internal volumes come from the volume spaces: sorted by number, the layer
// device standing for the space's own, writable only when mounted
// read-write on a space that is not crashed.
TEST(VolumeList, InternalVolumesFromTheSpaces)
{
    txmtest::InternalVolumes machine;
    // The spaces are added as 2, 1, 4, 5, 6, so sorting by number is visible and the first of the
    // map, volume 2, differs from the lowest.
    machine.AddRaidVolume({.array = {.md = 3, .members = {"sdc3", "sdd3"}}, .path = "/volume2"});
    machine.AddRaidVolume({.array = {.md = 2}, .path = "/volume1", .fsKiB = 2048});
    machine.AddRaidVolume({.array = {.md = 4, .members = {"sde3", "sdf3"}}, .path = "/volume4", .readOnly = true});
    machine.AddRaidVolume({.array = {.md = 5, .members = {"sdg3", "sdh3"}}, .path = "/volume5", .mounted = false});
    machine.AddRaidVolume({.array = {.md = 6, .members = {"sdi3", "sdj3"}}, .path = "/volume6"});
    machine.Write();
    machine.Md().RemoveMember(6, "sdi3");
    machine.Md().RemoveMember(6, "sdj3");  // no member left: crashed
    // Volume 2 sits on md3, and this line makes it report the FCACHE device; the other volumes
    // have no line and keep their md device.
    txmtest::WriteFile("/tmp/vspace_layer.status",
                       "uuid-md3=\"SPACE:/dev/md3,FCACHE:/dev/mapper/cachedev_2,REFERENCE:/volume2\"\n");

    struct Row {
        int volNum;
        std::string dev;
        int mounted, writable;
    };
    std::vector<Row> got;
    TERVVOLINFOLIST *list = TERVMountVolInfoEnum(0);
    for (const TERVVOLINFOLIST *n = list; n != nullptr; n = n->next) got.push_back({n->volNum, n->dev, n->mounted, n->writable});
    // Stops here on a wrong count, because want has five rows and the walk to the fourth node
    // below would run off a shorter chain.
    ASSERT_EQ(got.size(), 5u);
    const Row want[] = {{1, "/dev/md2", 1, 1},
                        {2, "/dev/mapper/cachedev_2", 1, 1},
                        {4, "/dev/md4", 1, 0},
                        {5, "/dev/md5", 0, 0},
                        {6, "/dev/md6", 1, 0}};
    for (size_t i = 0; i < got.size(); ++i) {
        SCOPED_TRACE(want[i].volNum);
        EXPECT_EQ(got[i].volNum, want[i].volNum);
        EXPECT_EQ(got[i].dev, want[i].dev);
        EXPECT_EQ(got[i].mounted, want[i].mounted);
        EXPECT_EQ(got[i].writable, want[i].writable);
    }
    EXPECT_EQ(list->totalBytes, 2048u * 1024);
    // The fourth node is volume 5, which is not mounted, so its file system is unknown.
    EXPECT_EQ(list->next->next->next->fsId, -1);
    TERVMountVolInfoListFree(list);

    // firstOnly: the first space of the map, whatever its number.
    list = TERVMountVolInfoEnum(1);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->volNum, 2);
    EXPECT_EQ(list->next, nullptr);
    TERVMountVolInfoListFree(list);

    TERVVOLINFOLIST out{};
    ASSERT_EQ(TERVMountVolInfoGet("/volume1/share/dir", &out), 0);
    EXPECT_STREQ(out.path, "/volume1");
    EXPECT_STREQ(out.dev, "/dev/md2");
    EXPECT_EQ(TERVVolumeIsWritable("/volume1/share"), 1);
    EXPECT_EQ(TERVVolumeIsWritable("/volume4/share"), 0);
    // The lookup goes by the volume in the path, not by the array number: md3 exists, but it
    // carries /volume2.
    EXPECT_EQ(TERVMountVolInfoGet("/volume3/share", &out), -1);
    EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_NOT_EXIST);
}

// Without a space map there is no internal volume.
TEST(VolumeList, NoSpaceMapNoInternalVolume)
{
    EXPECT_EQ(TERVMountVolInfoEnum(0), nullptr);
    TERVVOLINFOLIST out{};
    EXPECT_EQ(TERVMountVolInfoGet("/volume1/share", &out), -1);
    EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_NOT_EXIST);
    EXPECT_EQ(TERVVolumeIsWritable("/volume1/share"), 0);
}

// Mounts a read-only tmpfs of 1 MiB. The source is only a label to tmpfs, so the device need not
// exist, yet it is what the mount table shows. A failed ASSERT_EQ leaves this helper only; SetUp
// carries on.
void MountReadOnlyTmpfs(const std::string &source, const std::string &dir)
{
    txmtest::MakeDirs(dir);
    ASSERT_EQ(mount(source.c_str(), dir.c_str(), "tmpfs", MS_RDONLY, "size=1024k"), 0) << strerror(errno);
}

// Gives each test five mounts that cover the shapes of external paths: a numbered share, a plain
// one, a mount on the first component alone, a SATA share and a read-only one.
class ExternalVolumes : public ::testing::Test {
protected:
    void SetUp() override
    {
        txmtest::MountTmpfsFrom("/dev/sdq1", "/volumeUSB3/usbshare3-1", 2048);
        txmtest::MakeDirs("/volumeUSB3/usbshare3-1/dir");
        txmtest::MountTmpfsFrom("/dev/sdr", "/volumeUSB4/usbshare", 1024);
        txmtest::MountTmpfsFrom("/dev/sds1", "/volumeUSB5", 1024);
        txmtest::MountTmpfsFrom("/dev/sdt1", "/volumeSATA1/satashare1-1", 1024);
        MountReadOnlyTmpfs("/dev/sdu1", "/volumeUSB6/usbshare6-1");
    }
};

TEST_F(ExternalVolumes, RecordOfTheMountThatHoldsThePath)
{
    struct Case {
        const char *path;
        int volNum, type;
        const char *root, *dev;
        uint64_t totalBytes;
        int writable;
    } cases[] = {
        {"/volumeUSB3/usbshare3-1/dir/file", 3, 4, "/volumeUSB3/usbshare3-1", "/dev/sdq1", 2048 * 1024, 1},
        {"/volumeUSB3/usbshare3-1", 3, 4, "/volumeUSB3/usbshare3-1", "/dev/sdq1", 2048 * 1024, 1},
        {"/volumeUSB4/usbshare/x", 4, 4, "/volumeUSB4/usbshare", "/dev/sdr", 1024 * 1024, 1},
        // The second component is no mount: the first one is.
        {"/volumeUSB5/usbshare5-1/x", 5, 4, "/volumeUSB5", "/dev/sds1", 1024 * 1024, 1},
        {"/volumeUSB5", 5, 4, "/volumeUSB5", "/dev/sds1", 1024 * 1024, 1},
        {"/volumeSATA1/satashare1-1/x", 1, 8, "/volumeSATA1/satashare1-1", "/dev/sdt1", 1024 * 1024, 1},
        {"/volumeUSB6/usbshare6-1/x", 6, 4, "/volumeUSB6/usbshare6-1", "/dev/sdu1", 1024 * 1024, 0},
    };
    // TERVMountVolInfoGet fills one record and must leave its next link alone; this address shows
    // whether it did.
    TERVVOLINFOLIST sentinel{};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path);
        TERVVOLINFOLIST out{};
        out.next = &sentinel;
        ASSERT_EQ(TERVMountVolInfoGet(c.path, &out), 0);
        EXPECT_EQ(out.volNum, c.volNum);
        EXPECT_EQ(out.type, c.type);
        EXPECT_EQ(out.diskContainer, 8);
        EXPECT_EQ(out.fsId, 2);  // tmpfs reads as ext3
        EXPECT_STREQ(out.dev, c.dev);
        EXPECT_EQ(out.mounted, 1);
        EXPECT_STREQ(out.path, c.root);
        EXPECT_EQ(out.totalBytes, c.totalBytes);
        EXPECT_EQ(out.freeBytes, c.totalBytes);
        EXPECT_EQ(out.writable, c.writable);
        EXPECT_EQ(out.next, &sentinel);
        // The writable test knows only the roots of the volume path forms.
        const bool form = strcmp(c.path, "/volumeUSB5") != 0;
        // /volumeUSB5 is a mount but has no share component, so the lookup finds it while the
        // writable test answers 0.
        EXPECT_EQ(TERVVolumeIsWritable(c.path), form ? c.writable : 0);
        // A null record is allowed when only the result matters.
        EXPECT_EQ(TERVMountVolInfoGet(c.path, nullptr), 0);
    }
}

TEST_F(ExternalVolumes, PathsOfNoMountedVolume)
{
    // Text that is no absolute volume path is a bad parameter; a well-formed one with nothing
    // mounted does not exist.
    struct Case {
        const char *path;
        int code;
    } cases[] = {
        {"volumeUSB3/usbshare3-1", TLIBC_ERR_BAD_PARAMETER},
        {"/tmp/x", TLIBC_ERR_BAD_PARAMETER},
        {"/volumeUSB7/usbshare7-1/x", TLIBC_ERR_NOT_EXIST},
        {"/volumeSATA2/satashare", TLIBC_ERR_NOT_EXIST},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path);
        TERVVOLINFOLIST out{};
        EXPECT_EQ(TERVMountVolInfoGet(c.path, &out), -1);
        EXPECT_EQ(TLIBCErrGet(), c.code);
    }
    EXPECT_EQ(TERVMountVolInfoGet(nullptr, nullptr), -1);
    EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_BAD_PARAMETER);

    // For this path TERVMountVolInfoGet sets TLIBC_ERR_BAD_PARAMETER, but the writable test sets
    // its own code and answers 0 rather than -1.
    EXPECT_EQ(TERVVolumeIsWritable("/tmp/x"), 0);
    EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_BAD_PATH);
    EXPECT_TRUE(txmtest::SyslogContains("Fail to parse volume path from [/tmp/x]"));
    EXPECT_EQ(TERVVolumeIsWritable("/volumeUSB7/usbshare7-1/x"), 0);
    EXPECT_TRUE(txmtest::SyslogContains("Fail to get mount volume info of path [/volumeUSB7/usbshare7-1/x]. [0x0600"));
    EXPECT_EQ(TERVVolumeIsWritable(nullptr), 0);
    EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_BAD_PARAMETER);
}

TEST(CheckTargetFolderSize, FolderAgainstFreeSpace)
{
    // An empty tmpfs of 1 MiB has all of it free.
    txmtest::MountTmpfs("/volumeUSB1/usbshare", 1024);
    // The folder adds up to exactly 1048576 bytes, the whole tmpfs, which still fits and gives 0,
    // so directories themselves must add nothing. The other folder is one byte larger and gives 1.
    txmtest::WriteFile("/volume1/base/sub/folder/a", std::string(1048576 - 10, 'a'));
    txmtest::WriteFile("/volume1/base/sub/folder/deep/b", std::string(10, 'b'));
    txmtest::WriteFile("/volume1/base/folder/a", std::string(1048576 + 1, 'a'));
    // The second argument goes between base and folder; null leaves it out, giving
    // /volume1/base/folder.
    EXPECT_EQ(CheckTargetFolderSize("folder", "sub", "/volume1/base", "/volumeUSB1/usbshare"), 0);
    EXPECT_EQ(CheckTargetFolderSize("folder", nullptr, "/volume1/base", "/volumeUSB1/usbshare"), 1);

    struct Case {
        const char *folder, *base, *target;
    } bad[] = {
        {nullptr, "/volume1/base", "/volume1"},
        {"folder", "", "/volume1"},
        {"folder", "/volume1/base", nullptr},
    };
    for (const auto &c : bad) {
        EXPECT_EQ(CheckTargetFolderSize(c.folder, nullptr, c.base, c.target), -1);
    }
    EXPECT_TRUE(txmtest::SyslogContains("CheckTargetFolderSize(") && txmtest::SyslogContains("Bad parameters."));

    // A path too long for the join is not measured cut short.
    const std::string base = "/volume1/" + std::string(1000, 'd');
    // base has 9 + 1000 = 1009 characters; a slash and 30 more make 1040.
    EXPECT_EQ(CheckTargetFolderSize(std::string(30, 'f').c_str(), nullptr, base.c_str(), "/volume1"), -1);
}

}  // namespace
