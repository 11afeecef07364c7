// Keeping super blocks in step: updates, new arrays, blocks made from a device or a new space, erasing.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "raid_array.h"
#include "terv_lvm.h"
#include "terv_raid.h"
#include "terv_space.h"
#include "terv_space_block.h"
#include "terv_space_upkeep.h"
#include "tlibc_err.h"
#include "tlibc_szlist.h"
#include "space_disks.h"
#include "txm_md_model.h"
#include "txm_test.h"

namespace {

// Byte offset of the block from the start of a disk; 20480 is sector 40 at 512 bytes a sector.
// BlockBytes cuts its slice from here.
constexpr size_t kAt = 20480;
// The length holds only while the block names two UUIDs, as the one from WritePoolBlock does.
constexpr size_t kBlockBytes = 1756;  // a version-5 block with two UUIDs
// Offset inside the block, not on the disk: on the disk the field starts at byte 20480 + 968 =
// 21448.
constexpr size_t kCrossEBoxAt = 968;

using namespace space_disks;

// Fixture with four disks, a pool space over md2 and one scratch block. block_ serves both as the
// source of writes and as the target of reads, so each read replaces what an earlier step left in
// it.
class BlockUpkeep : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The tests write to and remove paths under /dev, so nothing may be placed before this
        // check. A fatal failure here makes GoogleTest skip the test body.
        ASSERT_TRUE(txmtest::InSandbox());
        PlaceMachine();
        PlaceDisks({"/dev/sda", "/dev/sdb", "/dev/sdc", "/dev/sdd"});
        block_ = TERVSpaceBlockAlloc();
        pool_ = TERVSpaceInfoAlloc();
        pool_->devType = SPACE_DEV_HYBRID;
        pool_->spaceType = SPACE_TYPE_POOL;
        strcpy(pool_->szPath, "/dev/vg1");
        strcpy(pool_->szPoolPath, "/dev/vg1");
        strcpy(pool_->szReferencePath, "@storage_pool");
        pool_->pVGInfo = TERVLvmVGInfoAlloc();
        strcpy(pool_->pVGInfo->szPath, "/dev/vg1");
        strcpy(pool_->pVGInfo->szUUID, "vg-uuid");
        // One array, one designed volume; the test that adds md3 expects this count to become 2.
        pool_->pVGInfo->designedPVCount = 1;
        // These members are how the space's disks are found: the tests pass just the pool and see
        // sda and sdb written.
        TERVRaidListPush(&pool_->pRaidList, TestArray("/dev/md2", "", {"/dev/sdb5", "/dev/sda5"}));
    }
    void TearDown() override
    {
        TERVSpaceBlockFree(block_);
        TERVSpaceInfoListFree(pool_);
    }

    // md2 on sda5 and sdb5, md3 on sdc5 and sdd5.
    static void PlaceArrays(txmtest::MdModel &md)
    {
        // Partition 5 of each disk, matching the members that SetUp gives md2. A path outside md2
        // and md3, such as "/dev/md7", has no array behind it.
        AddMirror(md, 2, {"sda", "sdb"}, 5);
        AddMirror(md, 3, {"sdc", "sdd"}, 5);
    }
    // A pool block naming md2, written to the disks.
    void WritePoolBlock(const std::vector<std::string> &disks, int crossEBox, int designedPVCount = 1)
    {
        // Start from an empty block so that UUIDs left by an earlier read do not add to the two
        // pushed below.
        TERVSpaceBlockReset(block_);
        strcpy(block_->szMagic, TERV_BLOCK_MAGIC);
        block_->spaceType = SPACE_TYPE_POOL;
        strcpy(block_->szReferencePath, "@storage_pool");
        // A marker that no update request carries, so finding it later shows that the block was
        // edited and not built anew.
        strcpy(block_->szDesc, "kept");
        block_->crossEBox = crossEBox;
        block_->isLVM = 1;
        strcpy(block_->szVGPath, "/dev/vg1");
        block_->designedPVCount = designedPVCount;
        TLIBCSzListPush(&block_->pRaidUUIDList, "uuid-md2");
        // No array in PlaceArrays is paired with this UUID; it is the entry that the tests
        // replace.
        TLIBCSzListPush(&block_->pRaidUUIDList, "uuid-old");
        TLIB_SZLIST *list = List(disks);
        // ASSERT in a void helper leaves just the helper, so after a failed write the calling test
        // still runs on.
        ASSERT_EQ(TERVSpaceDiskBlockSet(list, block_), 0);
        TLIBCSzListFree(list);
    }
    static std::string BlockBytes(const std::string &disk)
    {
        // substr throws when the disk image is shorter than kAt, and gives a shorter string when
        // the image ends inside the block.
        return txmtest::ReadFile(disk).substr(kAt, kBlockBytes);
    }
    // Runs one update on pool_. Null strings stand for parts not requested, and an empty newDisks
    // is passed as a null list instead of an empty one.
    int Update(const char *raidPath, const char *oldUUID, const char *newUUID,
               const std::vector<std::string> &newDisks)
    {
        TLIB_SZLIST *disks = newDisks.empty() ? nullptr : List(newDisks);
        // Filled by position, so the order here must follow the fields of SPACE_BLOCK_UPDATE_REQ.
        SPACE_BLOCK_UPDATE_REQ req{pool_, raidPath, oldUUID, newUUID, disks};
        int rc = TERVSpaceBlockUpdate(&req);
        TLIBCSzListFree(disks);
        return rc;
    }

    // Both start null because GoogleTest calls TearDown even when SetUp stops at the sandbox
    // check.
    TERV_BLOCK *block_ = nullptr;
    SPACE_INFO *pool_ = nullptr;
};

TEST_F(BlockUpkeep, UpdateReplacesOnlyAUUIDTheBlockNames)
{
    // crossEBox is written as 1 although the disks are internal, so the update has a value to
    // correct.
    WritePoolBlock({"/dev/sda", "/dev/sdb"}, 1);
    const std::string before = BlockBytes("/dev/sda");

    // An unknown old UUID is not an error. The block is still rewritten, sda and sdb are reached
    // through the pool's array, and sdc receives its first copy.
    ASSERT_EQ(Update(nullptr, "uuid-absent", "uuid-new", {"/dev/sdc"}), 0);
    // Only crossEBox differs: every disk is internal.
    std::string want = before;
    // The field is a four-byte integer that goes from 1 to 0; the other 1752 bytes must match what
    // was read before the update.
    want.replace(kCrossEBoxAt, 4, std::string(4, '\0'));
    for (const char *disk : {"/dev/sda", "/dev/sdb", "/dev/sdc"}) {
        SCOPED_TRACE(disk);
        EXPECT_TRUE(BlockBytes(disk) == want);
    }

    ASSERT_EQ(Update(nullptr, "uuid-old", "uuid-md9", {}), 0);
    // The block is asked for by partition path, yet the one stored on the whole disk sdb is found.
    ASSERT_EQ(TERVSpaceDiskBlockGet("/dev/sdb5", block_), 1);
    // The new UUID takes the place of the old one, so the order of the list is kept.
    EXPECT_EQ(Items(block_->pRaidUUIDList), (std::vector<std::string>{"uuid-md2", "uuid-md9"}));
    EXPECT_STREQ(block_->szDesc, "kept");
}

TEST_F(BlockUpkeep, ANewArrayJoinsASpaceWhoseDisksCarryNoBlock)
{
    txmtest::MdModel md;
    PlaceArrays(md);
    // No block was written before this, so the content must come from pool_ and the array model.
    // sda and sdb are reached through md2, while sdc and sdd come from the request.
    ASSERT_EQ(Update("/dev/md3", nullptr, nullptr, {"/dev/sdc", "/dev/sdd"}), 0);
    for (const char *disk : {"/dev/sda", "/dev/sdb", "/dev/sdc", "/dev/sdd"}) {
        SCOPED_TRACE(disk);
        ASSERT_EQ(TERVSpaceDiskBlockGet(disk, block_), 1);
        EXPECT_EQ(block_->version, 5);
        EXPECT_EQ(block_->spaceType, SPACE_TYPE_POOL);
        EXPECT_STREQ(block_->szReferencePath, "@storage_pool");
        EXPECT_EQ(block_->isLVM, 1);
        EXPECT_STREQ(block_->szVGPath, "/dev/vg1");
        EXPECT_STREQ(block_->szVGUUID, "vg-uuid");
        // The pool's designed count of 1 plus the one array that joins.
        EXPECT_EQ(block_->designedPVCount, 2);
        EXPECT_EQ(block_->crossEBox, 0);
        // The space's own array comes first and the new one is appended.
        EXPECT_EQ(Items(block_->pRaidUUIDList), (std::vector<std::string>{"uuid-md2", "uuid-md3"}));
    }
}

// A damaged block whose designed count is the largest int cannot count one
// more array: the array is refused, the count is not wrapped.
TEST_F(BlockUpkeep, ADesignedCountThatCannotGrowRefusesTheArray)
{
    txmtest::MdModel md;
    PlaceArrays(md);
    WritePoolBlock({"/dev/sda", "/dev/sdb"}, 0, INT_MAX);
    SPACE_BLOCK_INIT_REQ req{};
    req.kind = SPACE_BLOCK_FROM_SPACE;
    req.pSpace = pool_;
    // md3 exists in the model, so the lookup of the array is not what makes the call fail.
    req.szRaidPath = "/dev/md3";
    txmtest::SyslogClear();
    EXPECT_EQ(TERVSpaceBlockInit(&req, block_), -1);
    // Read right after the call, before another library call can set a different error.
    EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_BAD_FORMAT);
    // INT_MAX + 1 would be signed overflow. Both the count and the UUID list stay as they were, so
    // a refusal leaves no half-added array.
    EXPECT_EQ(block_->designedPVCount, INT_MAX);
    EXPECT_EQ(Items(block_->pRaidUUIDList), (std::vector<std::string>{"uuid-md2", "uuid-old"}));
    EXPECT_TRUE(txmtest::SyslogContains("Bad parameters"));
}

TEST_F(BlockUpkeep, AFailedFillWritesNoDisk)
{
    txmtest::MdModel md;
    PlaceArrays(md);
    WritePoolBlock({"/dev/sda", "/dev/sdb"}, 1);
    // One snapshot serves for sda and sdb, because both were placed alike and got the same block.
    const std::string a = txmtest::ReadFile("/dev/sda"), c = txmtest::ReadFile("/dev/sdc");
    txmtest::SyslogClear();
    // md7 is not in the model, so the fill fails before the write step; sdc would show a block if
    // writing had begun first.
    EXPECT_EQ(Update("/dev/md7", nullptr, nullptr, {"/dev/sdc"}), -1);
    EXPECT_TRUE(txmtest::SyslogContains("Failed to get RAID [/dev/md7] info"));
    EXPECT_TRUE(txmtest::ReadFile("/dev/sda") == a);
    EXPECT_TRUE(txmtest::ReadFile("/dev/sdb") == a);
    EXPECT_TRUE(txmtest::ReadFile("/dev/sdc") == c);

    SPACE_INFO *bare = TERVSpaceInfoAlloc();
    SPACE_BLOCK_UPDATE_REQ req{bare, nullptr, nullptr, nullptr, nullptr};
    EXPECT_EQ(TERVSpaceBlockUpdate(&req), -1);  // a space without disks
    TERVSpaceInfoListFree(bare);
    // The space was just freed, so the request must drop its pointer before it is used again.
    req.pSpace = nullptr;
    EXPECT_EQ(TERVSpaceBlockUpdate(&req), -1);
    EXPECT_EQ(TERVSpaceBlockUpdate(nullptr), -1);
}

TEST_F(BlockUpkeep, InitFromADevicePath)
{
    // rc is what the init returns. The reference "left" means that the value set before the call
    // must survive.
    struct Case {
        const char *dev;
        int rc;
        const char *reference;
    };
    // vg1001 and md3 both map to "/volume2" and vg1 to "/volume1". A partition path such as sdb3
    // succeeds without setting a reference, while a name with a non-numeric tail fails.
    const Case cases[] = {
        {"/dev/vg1001", 0, "/volume2"}, {"/dev/md3", 0, "/volume2"}, {"/dev/vg1", 0, "/volume1"},
        {"/dev/sdb3", 0, "left"},       {"/dev/vgx", -1, "left"},    {"/dev/md3p", -1, "left"},
    };
    // The requests borrow both lists for all six cases and the last call; the test frees them at
    // the end.
    TLIB_SZLIST *uuids = List({"u-1", "u-2"});
    TLIB_SZLIST *disks = List({"/dev/sda", "/dev/sdb"});
    for (const Case &c : cases) {
        SCOPED_TRACE(c.dev);
        TERVSpaceBlockReset(block_);
        strcpy(block_->szReferencePath, "left");
        // The init must replace the list: had it appended, "stale" would stand before "u-1" in the
        // result.
        TLIBCSzListPush(&block_->pRaidUUIDList, "stale");
        SPACE_BLOCK_INIT_REQ req{};
        req.kind = SPACE_BLOCK_FROM_DEVICE;
        req.isLVM = 1;
        req.designedPVCount = 3;
        strcpy(req.szVGPath, "/dev/vg1001");
        req.pRaidUUIDList = uuids;
        req.pDisks = disks;
        req.szDevPath = c.dev;
        ASSERT_EQ(TERVSpaceBlockInit(&req, block_), c.rc);
        EXPECT_STREQ(block_->szReferencePath, c.reference);
        // After a failure just the reference is checked; the rest of the block is left open.
        if (c.rc != 0) continue;
        EXPECT_STREQ(block_->szMagic, TERV_BLOCK_MAGIC);
        EXPECT_EQ(block_->spaceType, SPACE_TYPE_VOLUME);
        EXPECT_EQ(block_->designedPVCount, 3);
        // The path comes from the request and not from the device: it is vg1001 even in the md3
        // and sdb3 cases.
        EXPECT_STREQ(block_->szVGPath, "/dev/vg1001");
        EXPECT_EQ(Items(block_->pRaidUUIDList), (std::vector<std::string>{"u-1", "u-2"}));
    }
    // szDevPath stays null here, and this kind of init cannot do without it.
    SPACE_BLOCK_INIT_REQ missing{};
    missing.kind = SPACE_BLOCK_FROM_DEVICE;
    missing.pRaidUUIDList = uuids;
    missing.pDisks = disks;
    EXPECT_EQ(TERVSpaceBlockInit(&missing, block_), -1);
    TLIBCSzListFree(uuids);
    TLIBCSzListFree(disks);
}

TEST_F(BlockUpkeep, InitOfANewSpaceNewUUIDsAndTheDefaultVolume)
{
    txmtest::MdModel md;
    PlaceArrays(md);
    TLIB_SZLIST *disks = List({"/dev/sda", "/dev/sdb"});
    // md3 is listed before md2 so that the UUID order below shows whether the list's order is kept
    // or the arrays are sorted.
    TLIB_SZLIST *paths = List({"/dev/md3", "/dev/md2"});
    SPACE_BLOCK_INIT_REQ req{};
    req.kind = SPACE_BLOCK_NEW_SPACE;
    req.spaceType = SPACE_TYPE_VOLUME;
    strcpy(req.szReferencePath, "/volume3");
    strcpy(req.szReuseSpaceId, "reuse_2");
    strcpy(req.szDesc, "photos");
    req.cacheMode = 1;
    strcpy(req.szCacheUUID, "c-1");
    req.pRaidPathList = paths;
    req.pDisks = disks;
    ASSERT_EQ(TERVSpaceBlockInit(&req, block_), 0);
    EXPECT_EQ(block_->version, 5);
    EXPECT_STREQ(block_->szReferencePath, "/volume3");
    EXPECT_STREQ(block_->szReuseSpaceId, "reuse_2");
    EXPECT_STREQ(block_->szDesc, "photos");
    EXPECT_EQ(block_->cacheMode, 1);
    EXPECT_STREQ(block_->szCacheUUID, "c-1");
    // The request leaves isLVM at zero, so the block describes a volume directly on its arrays.
    EXPECT_EQ(block_->isLVM, 0);
    EXPECT_EQ(Items(block_->pRaidUUIDList), (std::vector<std::string>{"uuid-md3", "uuid-md2"}));

    TLIBCSzListPush(&paths, "/dev/md7");
    TERVSpaceBlockReset(block_);
    EXPECT_EQ(TERVSpaceBlockInit(&req, block_), -1);

    // New UUIDs keep everything else.
    TLIB_SZLIST *uuids = List({"u-9"});
    SPACE_BLOCK_INIT_REQ swap{};
    swap.kind = SPACE_BLOCK_NEW_UUIDS;
    swap.pRaidUUIDList = uuids;
    swap.pDisks = disks;
    ASSERT_EQ(TERVSpaceBlockInit(&swap, block_), 0);
    EXPECT_EQ(Items(block_->pRaidUUIDList), (std::vector<std::string>{"u-9"}));
    // The swap request carries no description, so "photos" can come only from the earlier fills of
    // block_.
    EXPECT_STREQ(block_->szDesc, "photos");
    swap.pDisks = nullptr;
    EXPECT_EQ(TERVSpaceBlockInit(&swap, block_), -1);

    // This kind needs neither disks nor arrays: the kind alone gives "/volume1".
    SPACE_BLOCK_INIT_REQ volume{};
    volume.kind = SPACE_BLOCK_DEFAULT_VOLUME;
    ASSERT_EQ(TERVSpaceBlockInit(&volume, block_), 0);
    EXPECT_STREQ(block_->szReferencePath, "/volume1");
    EXPECT_EQ(block_->spaceType, SPACE_TYPE_VOLUME);
    volume.kind = 5;
    EXPECT_EQ(TERVSpaceBlockInit(&volume, block_), -1);
    req.pDisks = nullptr;
    req.kind = SPACE_BLOCK_NEW_SPACE;
    EXPECT_EQ(TERVSpaceBlockInit(&req, block_), -1);
    EXPECT_EQ(TERVSpaceBlockInit(nullptr, block_), -1);
    TLIBCSzListFree(uuids);
    TLIBCSzListFree(paths);
    TLIBCSzListFree(disks);
}

TEST_F(BlockUpkeep, EraseStopsAtTheFirstDiskThatCannotBeWritten)
{
    WritePoolBlock({"/dev/sda", "/dev/sdb", "/dev/sdc"}, 0);
    // sdb becomes a read-only block node holding its block.
    txmtest::WriteFile("/tmp/sdb.img", txmtest::ReadFile("/dev/sdb"));
    // The block was copied to the image first, as the image is what backs the device attached at
    // the same path.
    txmtest::RemoveAll("/dev/sdb");
    txmtest::AttachBlockDevice("/dev/sdb", "/tmp/sdb.img", true);
    const std::string sdc = txmtest::ReadFile("/dev/sdc");
    // The old list is freed and its pointer cleared before the push, which would otherwise extend
    // freed memory.
    TERVRaidListFree(pool_->pRaidList);
    pool_->pRaidList = nullptr;
    // The members run from sdc down to sda, yet the checks below want sda erased and sdc
    // untouched, so the erase does not follow the member order.
    TERVRaidListPush(&pool_->pRaidList, TestArray("/dev/md2", "", {"/dev/sdc5", "/dev/sdb5", "/dev/sda5"}));

    EXPECT_EQ(TERVSpaceBlockRemove(pool_), -1);
    EXPECT_EQ(TERVSpaceDiskBlockGet("/dev/sda", block_), 0);
    // The zeros must run from byte 0 through byte 21847, which covers the area before the block as
    // well as the start of the block.
    EXPECT_TRUE(txmtest::ReadFile("/dev/sda").substr(0, kAt + 1368) == std::string(kAt + 1368, '\0'));
    EXPECT_EQ(TERVSpaceDiskBlockGet("/dev/sdb", block_), 1);
    // The erase stops at sdb, so sdc keeps its block byte for byte, and what was done to sda is
    // not undone.
    EXPECT_TRUE(txmtest::ReadFile("/dev/sdc") == sdc);

    // sdd never got a block in this test; erasing a disk without one still succeeds.
    TLIB_SZLIST *writable = List({"/dev/sdc", "/dev/sdd"});
    EXPECT_EQ(TERVSpaceDiskBlockRemove(writable), 0);
    EXPECT_EQ(TERVSpaceDiskBlockGet("/dev/sdc", block_), 0);
    TLIBCSzListFree(writable);
    EXPECT_EQ(TERVSpaceDiskBlockRemove(nullptr), -1);
    EXPECT_EQ(TERVSpaceBlockRemove(nullptr), -1);
}

}  // namespace
