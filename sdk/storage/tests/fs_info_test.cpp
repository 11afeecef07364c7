// Mount records of volumes, mount points chosen by filter, and mount points below a path.
#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/vfs.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "mounted_volumes.h"
#include "terv_fs_info.h"
#include "tlibc_err.h"
#include "tlibc_szlist.h"
#include "txm_test.h"

namespace {

// The caller owns the list and frees it with TLIBCSzListFree. Push gets the address of the pointer
// because growing may replace the list, so a copy of the pointer taken before a push must not be
// used after it.
TLIB_SZLIST *ListOf(const std::vector<std::string> &items)
{
    TLIB_SZLIST *list = TLIBCSzListAlloc(1024);
    for (const auto &item : items) EXPECT_GE(TLIBCSzListPush(&list, item.c_str()), 0);
    return list;
}

// The items are copied into strings, so the result stays valid after the list is freed.
std::vector<std::string> Items(const TLIB_SZLIST *list)
{
    std::vector<std::string> out;
    for (int i = 0; i < list->nItem; ++i) out.emplace_back(TLIBCSzListGet(list, i));
    return out;
}

using FSInfo = MountedVolumes;

TEST_F(FSInfo, RecordOfEachVolume)
{
    struct Case {
        const char *mountPoint;
        const char *device;
        int rwMode, fsId;
    };
    const Case cases[] = {
        {"/volume1", "txm-volume1", 1, 2},  // tmpfs by its magic
        {"/volume2", kVolume2Dev, 2, 3},    // ext4 by its type text
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.mountPoint);
        FS_INFO *info = nullptr;
        ASSERT_EQ(FSInfoGet(c.mountPoint, &info), 1);
        ASSERT_NE(info, nullptr);
        struct statfs sfs;
        // The sizes are compared with a second statfs taken after the record, so the test needs
        // the volume to stay unwritten between the two calls.
        ASSERT_EQ(statfs(c.mountPoint, &sfs), 0);
        EXPECT_STREQ(info->mountPoint, c.mountPoint);
        EXPECT_STREQ(info->device, c.device);
        // Free space counts f_bavail, the blocks open to ordinary users, and not f_bfree, which
        // also includes those reserved for root. The cast makes the product 64 bits wide.
        EXPECT_EQ(info->freeBytes, static_cast<uint64_t>(sfs.f_bsize) * sfs.f_bavail);
        EXPECT_EQ(info->totalBytes, static_cast<uint64_t>(sfs.f_bsize) * sfs.f_blocks);
        // Without this, a record of zeros would pass the two checks above on a file system that
        // reports no size.
        EXPECT_GT(info->totalBytes, 0u);
        EXPECT_EQ(info->rwMode, c.rwMode);
        EXPECT_EQ(info->fsId, c.fsId);
        FSInfoFree(info);
    }
}

TEST_F(FSInfo, NotMountedGivesNoRecord)
{
    // The mount point is matched as exact text: a folder inside a volume has no record, and
    // neither has a real mount point written with a trailing slash.
    for (const char *path : {"/volume3", "/volume1/share", "/volume2/"}) {
        // The pointer starts as a non-null dummy, so finding null afterwards proves that the call
        // cleared it. It must not be followed or freed.
        FS_INFO *info = reinterpret_cast<FS_INFO *>(&info);
        EXPECT_EQ(FSInfoGet(path, &info), 0) << path;
        EXPECT_EQ(info, nullptr) << path;
    }
    // Mounts of file systems outside the table are left out.
    FS_INFO *info = nullptr;
    EXPECT_EQ(FSInfoGet("/proc", &info), 0);
    EXPECT_EQ(info, nullptr);
}

// The result counts the records found, while the array has a slot for each list item in list
// order: three items here, two found, and null in slot 1 for /volume3.
TEST_F(FSInfo, GetAllFillsOneSlotPerItem)
{
    // Out of mount-table order, so the search has to wrap round.
    TLIB_SZLIST *list = ListOf({"/volume2", "/volume3", "/volume1"});
    FS_INFO **records = nullptr;
    ASSERT_EQ(FSInfoGetAll(list, &records), 2);
    ASSERT_NE(records, nullptr);
    ASSERT_NE(records[0], nullptr);
    EXPECT_EQ(records[1], nullptr);
    ASSERT_NE(records[2], nullptr);
    EXPECT_STREQ(records[0]->device, kVolume2Dev);
    EXPECT_STREQ(records[2]->device, "txm-volume1");
    // Slot 1 is null, which FSInfoFree has to accept. The records are freed one by one before the
    // array that holds them.
    for (int i = 0; i < 3; ++i) FSInfoFree(records[i]);
    free(records);
    TLIBCSzListFree(list);
}

// The mount table now has two rows for /volume2. The later one must win, and the result stays 1
// because it counts items, not rows. Mode 1 and id 2 are those of tmpfs, not the 2 and 3 of the
// ext4 volume underneath.
TEST_F(FSInfo, LaterMountOverTheSamePointHolds)
{
    ASSERT_EQ(mount("upper-tmpfs", "/volume2", "tmpfs", 0, nullptr), 0) << strerror(errno);
    TLIB_SZLIST *list = ListOf({"/volume2"});
    FS_INFO **records = nullptr;
    EXPECT_EQ(FSInfoGetAll(list, &records), 1);
    ASSERT_NE(records[0], nullptr);
    EXPECT_STREQ(records[0]->device, "upper-tmpfs");
    EXPECT_EQ(records[0]->rwMode, 1);
    EXPECT_EQ(records[0]->fsId, 2);
    FSInfoFree(records[0]);
    free(records);
    TLIBCSzListFree(list);
}

TEST_F(FSInfo, UnionMountsAreNotListed)
{
    // The aufs row for /volume1 comes after the tmpfs one and would win by the rule that later
    // mounts hold, so it has to be skipped before that rule applies. /volume3 has nothing but an
    // aufs row and must vanish from the listing.
    ReplaceMountTable(
        "txm-volume1 /volume1 tmpfs rw 0 0\n"
        "none /volume1 aufs ro 0 0\n"
        "none /volume3 aufs rw 0 0\n");
    FS_INFO *info = nullptr;
    ASSERT_EQ(FSInfoGet("/volume1", &info), 1);
    EXPECT_STREQ(info->device, "txm-volume1");
    EXPECT_EQ(info->rwMode, 1);
    FSInfoFree(info);
    TLIB_SZLIST *list = TLIBCSzListAlloc(1024);
    ASSERT_EQ(TERVFSPathEnum(nullptr, &list), 0);
    EXPECT_EQ(Items(list), std::vector<std::string>{"/volume1"});
    TLIBCSzListFree(list);
}

TEST_F(FSInfo, BadArguments)
{
    txmtest::SyslogClear();
    FS_INFO **records = reinterpret_cast<FS_INFO **>(&records);
    EXPECT_EQ(FSInfoGetAll(nullptr, &records), -1);
    // The output is set to null even when the list is refused, so a caller that ignores the result
    // doesn't hold a stray pointer.
    EXPECT_EQ(records, nullptr);
    EXPECT_TRUE(txmtest::SyslogContains("null input found in FSInfoGetAll()"));
    TLIB_SZLIST *list = ListOf({"/volume1"});
    EXPECT_EQ(FSInfoGetAll(list, nullptr), -1);
    TLIBCSzListFree(list);

    // The cast merely supplies some non-null output address; the null mount point is what has to
    // be refused here.
    EXPECT_EQ(FSInfoGet(nullptr, reinterpret_cast<FS_INFO **>(&records)), -1);
    EXPECT_TRUE(txmtest::SyslogContains("fs_info.cpp:"));
    EXPECT_TRUE(txmtest::SyslogContains(" bad parameter"));
    EXPECT_EQ(FSInfoGet("/volume1", nullptr), -1);
    EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_BAD_PARAMETER);
    FSInfoFree(nullptr);
}

using FSPathEnum = MountedVolumes;

// Flags 0 and 3 both give the two volumes. Flags 1 and 2 each pick one, the volume whose record
// carries the same number as its rwMode in the first test.
TEST_F(FSPathEnum, ListsWhatTheFilterAsks)
{
    struct Case {
        int flags;
        std::vector<std::string> want;
    };
    const Case cases[] = {
        {0, {"/volume1", "/volume2"}},
        {1, {"/volume1"}},
        {2, {"/volume2"}},
        {3, {"/volume1", "/volume2"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.flags);
        FS_PATH_FILTER filter = {"/volume", c.flags};
        // The list starts with an item of its own to show that the enumeration appends and doesn't
        // clear what the caller put there.
        TLIB_SZLIST *list = ListOf({"kept"});
        ASSERT_EQ(TERVFSPathEnum(&filter, &list), 0);
        std::vector<std::string> want = {"kept"};
        want.insert(want.end(), c.want.begin(), c.want.end());
        EXPECT_EQ(Items(list), want);
        TLIBCSzListFree(list);
    }
}

TEST_F(FSPathEnum, WithoutFilterEveryMountInTableOrder)
{
    TLIB_SZLIST *list = TLIBCSzListAlloc(512);  // grows as needed
    ASSERT_EQ(TERVFSPathEnum(nullptr, &list), 0);
    std::vector<std::string> items = Items(list);
    ASSERT_FALSE(items.empty());
    // The first and last items pin the table order; the last one relies on the fixture mounting
    // /volume2 after everything else.
    EXPECT_EQ(items.front(), "/");
    EXPECT_EQ(items.back(), "/volume2");
    EXPECT_NE(std::find(items.begin(), items.end(), "/proc"), items.end());
    TLIBCSzListFree(list);

    // A list pointer that is null is refused as well: the caller must allocate the list, though
    // the call may grow it.
    TLIB_SZLIST *none = nullptr;
    EXPECT_EQ(TERVFSPathEnum(nullptr, &none), -1);
    EXPECT_EQ(TERVFSPathEnum(nullptr, nullptr), -1);
}

// The match goes one way and by whole components. With a mount at /volume1/share/iso, the folders
// above it answer 1, but /volume1/share/iso/x below it answers 0, and so does /volume1/sha, which
// is just a piece of a name.
TEST(FSHasMountPoint, MountPointAtOrBelowThePath)
{
    txmtest::MakeDirs("/volume1/share/iso");
    txmtest::MakeDirs("/volume1/shares");
    ASSERT_EQ(mount("iso", "/volume1/share/iso", "tmpfs", 0, nullptr), 0);
    struct Case {
        const char *path;
        int want;
    };
    const Case cases[] = {
        {"/volume1/share/", 1}, {"/volume1/share", 1}, {"/volume1/share/iso", 1}, {"/volume1/share/iso/x", 0},
        {"/volume1/sha", 0},    {"/volume1", 1},       {"/", 1},
    };
    for (const auto &c : cases) EXPECT_EQ(TERVFSHasMountPoint(c.path), c.want) << c.path;

    // The one mount left under /volume1 is now at /volume1/shares, whose name starts with "share"
    // but which isn't inside that folder.
    ASSERT_EQ(umount("/volume1/share/iso"), 0);
    ASSERT_EQ(mount("shares", "/volume1/shares", "tmpfs", 0, nullptr), 0);
    EXPECT_EQ(TERVFSHasMountPoint("/volume1/share/"), 0);
    EXPECT_EQ(TERVFSHasMountPoint(nullptr), -1);
    EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_BAD_PARAMETER);
}

}  // namespace
