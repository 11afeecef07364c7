// Disk super blocks: every version read back, old byte orders, malformed blocks, failed and cut writes.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "raid_array.h"
#include "terv_raid.h"
#include "terv_space.h"
#include "terv_space_block.h"
#include "tlibc_err.h"
#include "tlibc_szlist.h"
#include "txm_fault.h"
#include "txm_test.h"

namespace {

// Checks the space block kept 20480 bytes into a disk by writing it to ordinary files that stand
// for /dev/sdb to /dev/sdd and comparing bytes. One helper builds expected blocks field by field,
// apart from the code under test, and the fixture lays disks, fills a record and writes it through
// a member list. Reads give 1 for a block found, 0 for none and -1 for a failure. The tests go
// from the layout of the five versions to refused input, interrupted writes and the calls that
// reach the disks of whole arrays and spaces.
constexpr size_t kAt = 20480;
// Large enough to reach past sector 63 (byte 32256), where the block area ends, so the tests can
// also see that nothing beyond it changes.
constexpr size_t kDiskBytes = 64 * 1024;

// The bytes of a block as the disks carry them, built field by field.
class Bytes {
public:
    // Pads with zeros to the field's width and cuts longer text to it: Str("ab", 4) gives "ab" and
    // two zero bytes. Text that fills the width gets no terminator.
    Bytes &Str(const std::string &text, size_t width)
    {
        std::string field(width, '\0');
        field.replace(0, std::min(text.size(), width), text.substr(0, width));
        data_ += field;
        return *this;
    }
    // Most significant byte first, so 5 becomes 00 00 00 05. This is the order of the integers the
    // writer stores.
    Bytes &Be(uint32_t v)
    {
        for (int shift : {24, 16, 8, 0}) data_ += static_cast<char>(v >> shift);
        return *this;
    }
    // Least significant byte first, so 5 becomes 05 00 00 00, as a little-endian machine once left
    // it in old blocks.
    Bytes &Le(uint32_t v)
    {
        for (int shift : {0, 8, 16, 24}) data_ += static_cast<char>(v >> shift);
        return *this;
    }
    // Adds the bytes as they are, without padding or cutting, for fields that must be full to the
    // last byte.
    Bytes &Raw(const std::string &raw)
    {
        data_ += raw;
        return *this;
    }
    // The reference lasts as long as the builder. A temporary Bytes lives to the end of the full
    // expression, which is long enough for the PlaceDisk calls that take it directly.
    const std::string &str() const { return data_; }

private:
    std::string data_;
};

class SpaceBlock : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Letters a to h sit in internal bays, so sdb to sdd are data disks.
        txmtest::WriteFile("/etc.defaults/tervinfo.conf",
                           "supportsas=\"no\"\nusbportcfg=\"0x100000\"\ninternalportcfg=\"0xff\"\n");
        // The disks are laid anew before each test, so no block carries over from one test to
        // another.
        for (const char *disk : {"/dev/sdb", "/dev/sdc", "/dev/sdd"}) PlaceDisk(disk);
        block_ = TERVSpaceBlockAlloc();
        ASSERT_NE(block_, nullptr);
    }
    // Runs even when SetUp stops at its assertion; block_ is then null, which the free function
    // accepts.
    void TearDown() override { TERVSpaceBlockFree(block_); }

    // Replaces the whole file, so whatever an earlier step wrote is gone and the bytes around
    // atBlock are zero. The size stays 64 KiB as long as atBlock fits in the 45056 bytes after
    // kAt.
    static void PlaceDisk(const std::string &path, const std::string &atBlock = "")
    {
        std::string disk(kDiskBytes, '\0');
        disk.replace(kAt, atBlock.size(), atBlock);
        txmtest::WriteFile(path, disk);
    }
    // Offsets into the result count from the start of the block, not of the disk.
    static std::string BlockBytes(const std::string &path, size_t size)
    {
        return txmtest::ReadFile(path).substr(kAt, size);
    }
    // The caller owns the list and has to free it, as WriteTo does once the write is over.
    static TLIB_SZLIST *Members(std::initializer_list<const char *> names)
    {
        TLIB_SZLIST *list = TLIBCSzListAlloc(512);
        for (const char *name : names) TLIBCSzListPush(&list, name);
        return list;
    }
    // Writes the block through the members.
    static int WriteTo(std::initializer_list<const char *> names, const TERV_BLOCK *block)
    {
        TLIB_SZLIST *members = Members(names);
        int rc = TERVSpaceDiskBlockSet(members, block);
        TLIBCSzListFree(members);
        return rc;
    }
    // Copies the items into strings, so the result can still be used after the record is freed.
    static std::vector<std::string> UUIDs(const TERV_BLOCK *b)
    {
        std::vector<std::string> out;
        for (int i = 0; i < b->pRaidUUIDList->nItem; ++i) out.push_back(TLIBCSzListGet(b->pRaidUUIDList, i));
        return out;
    }
    // Gives the fields values that differ from what a reset leaves, so one that is lost on the way
    // shows up. The reset has to come first: it empties the UUID list, which a second Fill would
    // otherwise extend to four entries, and it sets the version to 5.
    void Fill(int version)
    {
        TERVSpaceBlockReset(block_);
        strcpy(block_->szMagic, TERV_BLOCK_MAGIC);
        block_->version = version;
        block_->spaceType = 4;
        strcpy(block_->szReferencePath, "@storage_pool");
        strcpy(block_->szReuseSpaceId, "reuse_1");
        strcpy(block_->szDesc, "pool of two");
        block_->crossEBox = 1;
        block_->cacheMode = 2;
        strcpy(block_->szCacheUUID, "cache-uuid");
        block_->isLVM = 1;
        strcpy(block_->szVGPath, "/dev/vg1");
        strcpy(block_->szVGUUID, "vg-uuid");
        block_->designedPVCount = 2;
        TLIBCSzListPush(&block_->pRaidUUIDList, "uuid-md2");
        TLIBCSzListPush(&block_->pRaidUUIDList, "uuid-md3");
    }

    TERV_BLOCK *block_ = nullptr;
};

TEST_F(SpaceBlock, Version5ThroughAPartitionLandsAtTheDisksBlockByteForByte)
{
    Fill(5);
    // There is no file for sdb6. The writer must turn the partition into its disk and put the
    // block on /dev/sdb.
    ASSERT_EQ(WriteTo({"/dev/sdb6"}, block_), 0);

    Bytes want;
    want.Str(TERV_BLOCK_MAGIC, 64).Be(5).Be(4).Str("@storage_pool", 256);
    want.Str("reuse_1", 128).Str("pool of two", 512).Be(1).Be(2).Str("cache-uuid", 256);
    want.Be(1).Str("/dev/vg1", 128).Str("vg-uuid", 256).Be(2);
    want.Be(2).Str("uuid-md2", 64).Str("uuid-md3", 64);
    // Up to and including the UUID count the fields take 1628 bytes, and two UUIDs of 64 follow:
    // 1628 + 128 = 1756.
    ASSERT_EQ(want.str().size(), 1756u);
    std::string disk = txmtest::ReadFile("/dev/sdb");
    EXPECT_EQ(disk.substr(kAt, want.str().size()), want.str());
    // The explicit length keeps the zero bytes, at which a plain literal would end.
    EXPECT_EQ(disk.substr(kAt + 1624, 4), std::string("\0\0\0\2", 4));
    EXPECT_EQ(disk.substr(kAt + 1628, 9), std::string("uuid-md2\0", 9));
    EXPECT_EQ(disk.substr(kAt + 1692, 9), std::string("uuid-md3\0", 9));
    // Nothing before the block, nothing after the last UUID.
    EXPECT_EQ(disk.substr(0, kAt), std::string(kAt, '\0'));
    EXPECT_EQ(disk.substr(kAt + 1756), std::string(kDiskBytes - kAt - 1756, '\0'));

    // A fresh record, so the values checked below can come from nowhere but the disk.
    TERV_BLOCK *read = TERVSpaceBlockAlloc();
    ASSERT_EQ(TERVSpaceDiskBlockGet("/dev/sdb6", read), 1);
    EXPECT_STREQ(read->szMagic, TERV_BLOCK_MAGIC);
    EXPECT_EQ(read->version, 5);
    EXPECT_EQ(read->spaceType, 4);
    EXPECT_STREQ(read->szReferencePath, "@storage_pool");
    EXPECT_STREQ(read->szReuseSpaceId, "reuse_1");
    EXPECT_STREQ(read->szDesc, "pool of two");
    EXPECT_EQ(read->crossEBox, 1);
    EXPECT_EQ(read->cacheMode, 2);
    EXPECT_STREQ(read->szCacheUUID, "cache-uuid");
    EXPECT_EQ(read->isLVM, 1);
    EXPECT_STREQ(read->szVGPath, "/dev/vg1");
    EXPECT_STREQ(read->szVGUUID, "vg-uuid");
    EXPECT_EQ(read->designedPVCount, 2);
    EXPECT_EQ(UUIDs(read), (std::vector<std::string>{"uuid-md2", "uuid-md3"}));
    TERVSpaceBlockFree(read);
}

// Each version written and read back keeps its version and the fields it
// holds; the fields it lacks come back as the reset leaves them.
TEST_F(SpaceBlock, EveryVersionReadsBackWhatItHolds)
{
    struct Case {
        int version;
        size_t uuidCountAt;  // 0: the version has no UUID list
        bool reuseAndDesc, cross, cache;
    };
    // The count's place follows from the fields before it. Version 1 ends at 720, where version 2
    // puts the count; crossEBox adds 4 (724), the reuse id and description add 128 + 512 (1364),
    // the cache mode and UUID add 4 + 256 (1624). Versions rise so that each block on /dev/sdc
    // covers the shorter one before it; a leftover tail would spoil the comparison with the clean
    // /dev/sdd.
    const Case cases[] = {
        {1, 0, false, false, false},
        {2, 720, false, false, false},
        {3, 724, false, true, false},
        {4, 1364, true, true, false},
        {5, 1624, true, true, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.version);
        Fill(c.version);
        ASSERT_EQ(WriteTo({"/dev/sdc"}, block_), 0);
        std::string written = BlockBytes("/dev/sdc", 4096);
        // The version word follows the 64-byte magic and is big-endian, so its value sits in the
        // fourth byte.
        EXPECT_EQ(written.substr(64, 4), std::string("\0\0\0", 3) + static_cast<char>(c.version));
        if (c.uuidCountAt != 0) {
            EXPECT_EQ(written.substr(c.uuidCountAt, 4), std::string("\0\0\0\2", 4));
            // Skips the 4-byte count and the first 64-byte entry to land on the second UUID.
            EXPECT_EQ(written.substr(c.uuidCountAt + 4 + 64, 9), std::string("uuid-md3\0", 9));
        }

        TERV_BLOCK *read = TERVSpaceBlockAlloc();
        ASSERT_EQ(TERVSpaceDiskBlockGet("/dev/sdc", read), 1);
        EXPECT_EQ(read->version, c.version);
        EXPECT_EQ(read->spaceType, 4);
        EXPECT_STREQ(read->szReferencePath, "@storage_pool");
        EXPECT_EQ(read->isLVM, 1);
        EXPECT_STREQ(read->szVGPath, "/dev/vg1");
        EXPECT_STREQ(read->szVGUUID, "vg-uuid");
        EXPECT_EQ(read->designedPVCount, 2);
        EXPECT_STREQ(read->szReuseSpaceId, c.reuseAndDesc ? "reuse_1" : "");
        EXPECT_STREQ(read->szDesc, c.reuseAndDesc ? "pool of two" : "");
        EXPECT_EQ(read->crossEBox, c.cross ? 1 : 0);
        // A reset leaves cacheMode at 3, not 0, so that is what a version without the field must
        // give.
        EXPECT_EQ(read->cacheMode, c.cache ? 2 : 3);
        EXPECT_STREQ(read->szCacheUUID, c.cache ? "cache-uuid" : "");
        EXPECT_EQ(UUIDs(read), c.uuidCountAt != 0 ? (std::vector<std::string>{"uuid-md2", "uuid-md3"})
                                                  : std::vector<std::string>{});

        // Written back, the block is the same bytes.
        PlaceDisk("/dev/sdd");
        // The record just read is used as it came, with no fields set by hand, so this also shows
        // that reading kept what the writer needs.
        ASSERT_EQ(WriteTo({"/dev/sdd"}, read), 0);
        EXPECT_EQ(BlockBytes("/dev/sdd", 4096), written);
        TERVSpaceBlockFree(read);
    }
}

// Old blocks were written in the machine's order: the version word and the
// integers of a version-1 block read the same either way.
TEST_F(SpaceBlock, OldBlocksReadInEitherByteOrder)
{
    struct Case {
        const char *name;
        bool little;
    };
    for (const Case &c : {Case{"little-endian", true}, Case{"big-endian", false}}) {
        SCOPED_TRACE(c.name);
        Bytes b;
        // Puts the integer in the order of this round, so one sequence of fields builds both
        // blocks.
        auto word = [&](uint32_t v) -> Bytes & { return c.little ? b.Le(v) : b.Be(v); };
        b.Str(TERV_BLOCK_MAGIC, 64);
        word(1);
        word(1);
        b.Str("/volume1", 256);
        word(1);
        b.Str("/dev/vg1", 128).Str("vg-uuid", 256);
        // The designed PV count is the last field of version 1; no UUID count follows it.
        word(3);
        PlaceDisk("/dev/sdb", b.str());
        ASSERT_EQ(TERVSpaceDiskBlockGet("/dev/sdb", block_), 1);
        EXPECT_EQ(block_->version, 1);
        EXPECT_EQ(block_->spaceType, 1);
        EXPECT_STREQ(block_->szReferencePath, "/volume1");
        EXPECT_EQ(block_->isLVM, 1);
        EXPECT_EQ(block_->designedPVCount, 3);
    }

    // Only the version word of a newer block follows the old rule.
    Bytes v5;
    // The version is little-endian and the space type after it big-endian. Were the old rule
    // applied to the type as well, its 1 would be read as 0x01000000, or 16777216.
    v5.Str(TERV_BLOCK_MAGIC, 64).Le(5).Be(1).Str("/volume2", 256).Str("", 128).Str("", 512);
    // In order: crossEBox, cache mode, cache UUID, LVM flag, VG path, VG UUID, designed PV count,
    // then a UUID count of 1 with its entry.
    v5.Be(0).Be(3).Str("", 256).Be(0).Str("", 128).Str("", 256).Be(0).Be(1).Str("uuid-a", 64);
    PlaceDisk("/dev/sdb", v5.str());
    ASSERT_EQ(TERVSpaceDiskBlockGet("/dev/sdb", block_), 1);
    EXPECT_EQ(block_->version, 5);
    EXPECT_EQ(block_->spaceType, 1);
    EXPECT_STREQ(block_->szReferencePath, "/volume2");
    EXPECT_EQ(UUIDs(block_), std::vector<std::string>{"uuid-a"});
}

TEST_F(SpaceBlock, DisksWithoutABlockAndMalformedBlocks)
{
    // Not the magic: no block, and apart from the magic bytes the record is
    // as the reset left it.
    Fill(4);
    // The record was filled just before, so the empty fields below show that the read resets it
    // even when it finds no block.
    PlaceDisk("/dev/sdb", Bytes().Str("SOMETHING_ELSE", 64).Be(5).Be(1).str());
    EXPECT_EQ(TERVSpaceDiskBlockGet("/dev/sdb", block_), 0);
    EXPECT_STREQ(block_->szMagic, "SOMETHING_ELSE");
    EXPECT_EQ(block_->version, 5);
    EXPECT_EQ(block_->spaceType, 0);
    EXPECT_STREQ(block_->szReferencePath, "");
    EXPECT_EQ(block_->cacheMode, 3);
    EXPECT_EQ(block_->pRaidUUIDList->nItem, 0);

    // The right magic with version 0 counts as no block, which is 0 and not the -1 of a malformed
    // one.
    PlaceDisk("/dev/sdb", Bytes().Str(TERV_BLOCK_MAGIC, 64).Be(0).str());
    EXPECT_EQ(TERVSpaceDiskBlockGet("/dev/sdb", block_), 0);

    txmtest::SyslogClear();
    // Version 6 is one past the newest known layout, so it is an error: the fields after the
    // version word could not be placed.
    PlaceDisk("/dev/sdb", Bytes().Str(TERV_BLOCK_MAGIC, 64).Be(6).str());
    EXPECT_EQ(TERVSpaceDiskBlockGet("/dev/sdb", block_), -1);
    EXPECT_TRUE(txmtest::SyslogContains("bad tervblock version 6 of /dev/sdb"));

    // A disk that ends inside the block.
    txmtest::SyslogClear();
    std::string cut(kAt, '\0');
    // The disk stops 172 bytes into the block: 64 + 4 + 4, then 100 of the 256 bytes of the
    // reference path.
    cut += Bytes().Str(TERV_BLOCK_MAGIC, 64).Be(5).Be(1).Str("/vol", 100).str();
    txmtest::WriteFile("/dev/sdc", cut);
    EXPECT_EQ(TERVSpaceDiskBlockGet("/dev/sdc", block_), -1);
    EXPECT_TRUE(txmtest::SyslogContains("failed to read space info from disk tervblock"));
    EXPECT_TRUE(txmtest::SyslogContains("failed to read tervblock from /dev/sdc"));

    // A UUID count that runs past the disk's end.
    Bytes runaway;
    runaway.Str(TERV_BLOCK_MAGIC, 64).Be(3).Be(1).Str("/volume1", 256).Be(0).Be(0).Str("", 128).Str("", 256);
    // A million entries of 64 bytes would need 64,000,000 bytes on a disk of 65536.
    runaway.Be(0).Be(1000000);
    PlaceDisk("/dev/sdd", runaway.str());
    txmtest::SyslogClear();
    EXPECT_EQ(TERVSpaceDiskBlockGet("/dev/sdd", block_), -1);
    EXPECT_TRUE(txmtest::SyslogContains("failed to read RAID Count from disk tervblock"));

    // A text that fills its whole field still ends inside it.
    PlaceDisk("/dev/sdb", Bytes().Str(TERV_BLOCK_MAGIC, 64).Be(1).Be(1).Raw(std::string(256, 'r')).Be(0).str() +
                              std::string(128 + 256, 'x') + std::string(4, '\0'));
    ASSERT_EQ(TERVSpaceDiskBlockGet("/dev/sdb", block_), 1);
    // The last byte of a full field gives way to the terminator: 256 bytes become 255 characters,
    // and the 128 of the VG path become 127.
    EXPECT_EQ(strlen(block_->szReferencePath), 255u);
    EXPECT_EQ(strlen(block_->szVGPath), 127u);
}

// Bytes this process has read so far, as the kernel counts them.
long long BytesRead()
{
    const std::string io = txmtest::ReadFile("/proc/self/io");
    // The 6 skips "rchar:" itself, and stoll skips the blank before the number.
    return std::stoll(io.substr(io.find("rchar:") + 6));
}

// The UUID list lies between the count and the first partition (sector 63):
// a count that cannot fit there is refused before any UUID is read.
TEST_F(SpaceBlock, UUIDCountsThatRunPastTheBlockAreaAreRefused)
{
    // Room for the whole block: sector 63 starts at byte 32256, less 20480 leaves 11776.
    constexpr size_t kArea = 63 * 512 - kAt;
    // What remains after the 1628 bytes up to the first UUID, in whole entries: (11776 - 1628) /
    // 64 = 158. The division rounds down, so a part of an entry does not count.
    constexpr int kMost = static_cast<int>((kArea - 1628) / 64);
    auto place = [](uint32_t count) {
        Bytes b;
        b.Str(TERV_BLOCK_MAGIC, 64).Be(5).Be(4).Str("@storage_pool", 256).Str("", 128).Str("", 512);
        b.Be(0).Be(3).Str("", 256).Be(1).Str("/dev/vg1", 128).Str("", 256).Be(1).Be(count);
        // One entry more than is allowed is really on the disk. A refusal of kMost + 1 therefore
        // comes from the bound and not from missing data.
        for (int i = 0; i < kMost + 1; ++i) b.Str("uuid-" + std::to_string(i), 64);
        PlaceDisk("/dev/sdb", b.str());
    };
    // The largest signed int, a value that is -1 when taken as signed, and the first count past
    // the limit. The first two would overflow a 32-bit product with the entry size.
    for (uint32_t count : {0x7FFFFFFFu, 0xFFFFFFFFu, static_cast<uint32_t>(kMost + 1)}) {
        SCOPED_TRACE(count);
        place(count);
        txmtest::SyslogClear();
        // Clears the error first, so the code checked below must have been set by this read.
        TLIBCErrSet(0, "", 0);
        const long long before = BytesRead();
        EXPECT_EQ(TERVSpaceDiskBlockGet("/dev/sdb", block_), -1);
        // What /proc/self/io itself gives is counted too.
        EXPECT_LE(BytesRead() - before, static_cast<long long>(kArea + 512));
        EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_BAD_FORMAT);
        EXPECT_EQ(block_->pRaidUUIDList->nItem, 0);
        EXPECT_TRUE(txmtest::SyslogContains("failed to read RAID Count from disk tervblock"));
        EXPECT_TRUE(txmtest::SyslogContains("failed to read tervblock from /dev/sdb"));
    }
    // The other side of the bound: exactly 158 entries are accepted, and the last one is read in
    // full.
    place(kMost);
    ASSERT_EQ(TERVSpaceDiskBlockGet("/dev/sdb", block_), 1);
    ASSERT_EQ(block_->pRaidUUIDList->nItem, kMost);
    EXPECT_STREQ(TLIBCSzListGet(block_->pRaidUUIDList, kMost - 1), ("uuid-" + std::to_string(kMost - 1)).c_str());
}

TEST_F(SpaceBlock, DisksThatCannotCarryABlock)
{
    struct Case {
        const char *member;
        const char *line;
    };
    // The first two are turned down by their names before anything is opened. The third is a
    // usable disk name, but no file was laid for sde, so it fails at the open. The spelling in the
    // expected lines is that of the logged text and has to match it.
    const Case cases[] = {
        {"/dev/tervboot1", "bad paramters: disk path: /dev/tervboot1"},
        {"/dev/hda1", "bad paramters: disk path: /dev/hda1"},
        {"/dev/sde3", "Failed to open path: /dev/sde, errno=No such file or directory"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.member);
        txmtest::SyslogClear();
        EXPECT_EQ(TERVSpaceDiskBlockGet(c.member, block_), -1);
        EXPECT_TRUE(txmtest::SyslogContains(c.line));
        txmtest::SyslogClear();
        // The writer has to refuse the same members with the same log line as the reader.
        EXPECT_EQ(WriteTo({c.member}, block_), -1);
        EXPECT_TRUE(txmtest::SyslogContains(c.line));
    }
    EXPECT_EQ(TERVSpaceDiskBlockGet(nullptr, block_), -1);
    EXPECT_EQ(TERVSpaceDiskBlockGet("/dev/sdb", nullptr), -1);
}

TEST_F(SpaceBlock, WriterStopsAtTheFirstFailingDiskAndAClearedBlockRemovesIt)
{
    Fill(5);
    txmtest::SyslogClear();
    // The missing disk stands in the middle on purpose: the disk before it keeps its new block, as
    // nothing is rolled back, and the one after it is not reached.
    EXPECT_EQ(WriteTo({"/dev/sdb5", "/dev/sde5", "/dev/sdc5"}, block_), -1);
    EXPECT_TRUE(txmtest::SyslogContains("Failed to open path: /dev/sde"));
    EXPECT_EQ(TERVSpaceDiskBlockGet("/dev/sdb", block_), 1);
    EXPECT_EQ(TERVSpaceDiskBlockGet("/dev/sdc", block_), 0);

    // A newly allocated record has an empty magic and version 0, so writing it is how a block is
    // removed.
    TERV_BLOCK *cleared = TERVSpaceBlockAlloc();
    ASSERT_EQ(WriteTo({"/dev/sdb"}, cleared), 0);
    EXPECT_EQ(TERVSpaceDiskBlockGet("/dev/sdb", block_), 0);
    // Written in the version-4 layout, all of it zero up to its empty UUID
    // count.
    EXPECT_TRUE(BlockBytes("/dev/sdb", 1368) == std::string(1368, '\0'));

    // A block without its list, or of an unknown version, is not written.
    TLIBCSzListFree(cleared->pRaidUUIDList);
    // The list was freed by hand, so the pointer must be null before TERVSpaceBlockFree gets the
    // record, or the list would be freed twice.
    cleared->pRaidUUIDList = nullptr;
    strcpy(cleared->szMagic, TERV_BLOCK_MAGIC);
    cleared->version = 5;
    txmtest::SyslogClear();
    EXPECT_EQ(WriteTo({"/dev/sdb"}, cleared), -1);
    EXPECT_TRUE(txmtest::SyslogContains("failed to write tervblock into /dev/sdb"));
    cleared->version = 9;
    EXPECT_EQ(WriteTo({"/dev/sdb"}, cleared), -1);
    TERVSpaceBlockFree(cleared);
}

TEST_F(SpaceBlock, AFailedWriteOrSyncLeavesTheDisksBlockAsItWas)
{
    Fill(5);
    ASSERT_EQ(WriteTo({"/dev/sdb", "/dev/sdc"}, block_), 0);
    // 2048 bytes take in the whole 1756-byte block with its two UUIDs, so a partly written one
    // cannot pass for either state.
    const std::string old = BlockBytes("/dev/sdb", 2048);
    strcpy(block_->szDesc, "pool renamed");
    strcpy(block_->szReuseSpaceId, "reuse_2");
    ASSERT_EQ(WriteTo({"/dev/sdb"}, block_), 0);
    // The new bytes are taken from a write that ran without faults and serve as the reference for
    // the sweep.
    const std::string renewed = BlockBytes("/dev/sdb", 2048);

    // Each run has to begin with the old block on both disks and an empty log, since the checks
    // read both.
    auto lay = [&] {
        for (const char *disk : {"/dev/sdb", "/dev/sdc"}) PlaceDisk(disk, old);
        txmtest::SyslogClear();
    };
    // Repeats the two-disk write with the listed system calls failing by the error beside them,
    // and runs the checks on the disks after each one.
    txmtest::SweepFaults(
        {{"openat", "EMFILE"}, {"pread64", "EIO"}, {"pwrite64", "ENOSPC"}, {"fsync", "EIO"}, {"close", "EIO"}},
        lay,
        [&] {
            // Starts from no error, so a code found after a failed write belongs to that write.
            TLIBCErrSetCode(0);
            return txmtest::SaveResult{WriteTo({"/dev/sdb", "/dev/sdc"}, block_), TLIBCErrGet()};
        },
        [&](const txmtest::FaultPoint &point, const txmtest::FaultRun &run) {
            SCOPED_TRACE(point.Describe());
            const std::string first = BlockBytes("/dev/sdb", 2048);
            const std::string second = BlockBytes("/dev/sdc", 2048);
            // Each block whole, the old one or the new; the disks in list
            // order, so the second is new only after the first.
            EXPECT_TRUE(first == old || first == renewed);
            EXPECT_TRUE(second == old || (second == renewed && first == renewed));
            // A run that was killed returned nothing to check; for it the rules on the disks'
            // contents are all that holds.
            if (point.kill) return;
            if (run.saved.result < 0) {
                EXPECT_NE(run.saved.code, 0);
                // The second disk is old after any failure: either the first failed and the second
                // was never reached, or the second failed and kept its block.
                EXPECT_EQ(second, old);
                // The log tells which disk failed. If it was the second, the first may already
                // hold the new block, so its content is checked just in this case.
                if (txmtest::SyslogContains("failed to write tervblock into /dev/sdb")) {
                    EXPECT_EQ(first, old) << "the disk that failed";
                }
            } else {
                // Together with the order rule above, a new second disk means that the first is
                // new too.
                EXPECT_EQ(second, renewed);
            }
        });
}

TEST_F(SpaceBlock, LongUUIDsAreCutToTheirField)
{
    Fill(5);
    TLIBCSzListClear(block_->pRaidUUIDList);
    TLIBCSzListPush(&block_->pRaidUUIDList, std::string(80, 'u').c_str());
    ASSERT_EQ(WriteTo({"/dev/sdb"}, block_), 0);
    // Of the 80 characters 63 are kept and the 64th byte is the terminator, so the cut text stays
    // a proper string and cannot run into the next entry.
    EXPECT_EQ(BlockBytes("/dev/sdb", 1700).substr(1628, 64), std::string(63, 'u') + '\0');
    ASSERT_EQ(TERVSpaceDiskBlockGet("/dev/sdb", block_), 1);
    EXPECT_EQ(UUIDs(block_), std::vector<std::string>{std::string(63, 'u')});
}

std::vector<std::string> Items(const TLIB_SZLIST *list)
{
    std::vector<std::string> out;
    for (int i = 0; i < list->nItem; ++i) out.push_back(TLIBCSzListGet(list, i));
    return out;
}

TEST_F(SpaceBlock, SpacesReachTheBlocksOfTheirDisks)
{
    // A pool over two arrays on partitions 5 and 6 of the same three disks.
    SPACE_INFO *pool = TERVSpaceInfoAlloc();
    strcpy(pool->szPath, "/dev/vg1");
    pool->devType = SPACE_DEV_MULTI_RAID;
    // The two arrays list the disks in different orders and on different partitions. Six members
    // must come down to three whole disks, each named once and in sorted order.
    TERVRaidListPush(&pool->pRaidList, TestArray("/dev/md2", "", {"/dev/sdc5", "/dev/sdb5", "/dev/sdd5"}));
    TERVRaidListPush(&pool->pRaidList, TestArray("/dev/md3", "", {"/dev/sdd6", "/dev/sdb6", "/dev/sdc6"}));
    TLIB_SZLIST *disks = TLIBCSzListAlloc(512);
    EXPECT_EQ(TERVSpaceDiskEnum(pool, &disks), 3);
    EXPECT_EQ(Items(disks), (std::vector<std::string>{"/dev/sdb", "/dev/sdc", "/dev/sdd"}));
    TLIBCSzListFree(disks);

    // No disk of the pool has a block yet, so the result is 0, which is not an error.
    EXPECT_EQ(TERVSpaceBlockGet(pool, block_), 0);
    Fill(5);
    ASSERT_EQ(TERVSpaceBlockSet(pool, block_), 0);
    for (const char *disk : {"/dev/sdb", "/dev/sdc", "/dev/sdd"}) {
        TERV_BLOCK *read = TERVSpaceBlockAlloc();
        EXPECT_EQ(TERVSpaceDiskBlockGet(disk, read), 1) << disk;
        EXPECT_STREQ(read->szVGPath, "/dev/vg1") << disk;
        TERVSpaceBlockFree(read);
    }
    // Empties the record, so the UUIDs found below must have come from the disks.
    TERVSpaceBlockReset(block_);
    EXPECT_EQ(TERVSpaceBlockGet(pool, block_), 1);
    EXPECT_EQ(UUIDs(block_), (std::vector<std::string>{"uuid-md2", "uuid-md3"}));

    // A basic space is its partition's disk.
    SPACE_INFO *basic = TERVSpaceInfoAlloc();
    strcpy(basic->szPath, "/dev/sdd3");
    basic->devType = SPACE_DEV_BASIC;
    disks = TLIBCSzListAlloc(512);
    // The list already holds an entry, which shows that the call adds to it. The 2 returned is the
    // length of the whole list, and the new disk is sorted in before the old entry.
    TLIBCSzListPush(&disks, "/dev/sdz");
    EXPECT_EQ(TERVSpaceDiskEnum(basic, &disks), 2);
    EXPECT_EQ(Items(disks), (std::vector<std::string>{"/dev/sdd", "/dev/sdz"}));
    TLIBCSzListFree(disks);
    // /dev/sdd3 leads to /dev/sdd, which got its block from the write to the pool above.
    EXPECT_EQ(TERVSpaceBlockGet(basic, block_), 1);

    // A space without disks has nothing to write to.
    SPACE_INFO *empty = TERVSpaceInfoAlloc();
    strcpy(empty->szPath, "/dev/md9");
    empty->devType = SPACE_DEV_RAID;
    txmtest::SyslogClear();
    // Having no disks is a failure for the writer, but for the reader below it merely means that
    // there is no block.
    EXPECT_EQ(TERVSpaceBlockSet(empty, block_), -1);
    EXPECT_TRUE(txmtest::SyslogContains("Failed to enum disks of space '/dev/md9'"));
    EXPECT_EQ(TERVSpaceBlockGet(empty, block_), 0);
    EXPECT_EQ(TERVSpaceDiskEnum(empty, nullptr), -1);
    EXPECT_EQ(TERVSpaceBlockGet(nullptr, block_), -1);
    for (SPACE_INFO *s : {pool, basic, empty}) TERVSpaceInfoListFree(s);
}

// The writer keeps to the reader's bound: a version-5 block ends its UUID
// list before sector 63, so 158 fit and 159 are refused with nothing written.
TEST_F(SpaceBlock, AUUIDListThatRunsPastTheBlockAreaIsNotWritten)
{
    // On the disk the list starts at 20480 + 1628 = 22108. With 158 entries it ends at 32220, 36
    // bytes before sector 63 at 32256; with 159 it would end at 32284, inside that sector.
    for (const int count : {158, 159}) {
        SCOPED_TRACE(count);
        PlaceDisk("/dev/sdb");
        Fill(5);
        TLIBCSzListClear(block_->pRaidUUIDList);
        for (int i = 0; i < count; ++i) {
            TLIBCSzListPush(&block_->pRaidUUIDList, ("uuid-" + std::to_string(i)).c_str());
        }
        const std::string before = txmtest::ReadFile("/dev/sdb");
        TLIBCErrSetCode(0);
        TERV_BLOCK *read = TERVSpaceBlockAlloc();
        if (count == 158) {
            ASSERT_EQ(WriteTo({"/dev/sdb"}, block_), 0);
            // From sector 63 on the disk must be unchanged even when the list is as long as it may
            // be.
            EXPECT_EQ(txmtest::ReadFile("/dev/sdb").substr(63 * 512), before.substr(63 * 512));
            ASSERT_EQ(TERVSpaceDiskBlockGet("/dev/sdb", read), 1);
            EXPECT_EQ(UUIDs(read).size(), 158u);
        } else {
            EXPECT_EQ(WriteTo({"/dev/sdb"}, block_), -1);
            EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_BAD_FORMAT);
            // The whole disk is compared: the length has to be checked before the first byte goes
            // out, or a partial block would be left behind.
            EXPECT_EQ(txmtest::ReadFile("/dev/sdb"), before);
        }
        TERVSpaceBlockFree(read);
    }
}

TEST_F(SpaceBlock, ArrayBlockComesFromTheFirstMemberThatHasOne)
{
    Fill(5);
    ASSERT_EQ(WriteTo({"/dev/sdc"}, block_), 0);
    // sdb has no block, tervboot cannot carry one, sdc has it.
    RAID_INFO *raid = TestArray("/dev/md2", "", {"/dev/sdb5", "/dev/tervboot1", "/dev/sdc5", "/dev/sdd5"});
    TERV_BLOCK *read = TERVSpaceBlockAlloc();
    txmtest::SyslogClear();
    // A member that fails is logged and passed over, so the search goes on to sdc. The writer, by
    // contrast, stops at its first failure.
    EXPECT_EQ(TERVSpaceRaidBlockGet(raid, read), 1);
    EXPECT_STREQ(read->szDesc, "pool of two");
    EXPECT_TRUE(txmtest::SyslogContains("Failed to get TERV-block of '/dev/tervboot1'"));

    RAID_INFO *bare = TestArray("/dev/md3", "", {"/dev/sdb5", "/dev/sdd5"});
    // Readable members without a block give 0, while a missing array or record gives -1.
    EXPECT_EQ(TERVSpaceRaidBlockGet(bare, read), 0);
    EXPECT_EQ(TERVSpaceRaidBlockGet(nullptr, read), -1);
    EXPECT_EQ(TERVSpaceRaidBlockGet(bare, nullptr), -1);
    TERVSpaceBlockFree(read);
    TERVRaidInfoFree(raid);
    TERVRaidInfoFree(bare);
}

TEST(SpaceBlockRecord, AllocResetAndFieldHelperArguments)
{
    TERV_BLOCK *b = TERVSpaceBlockAlloc();
    ASSERT_NE(b, nullptr);
    // A fresh record has version 0, but a reset one below has 5. Code that means to write a
    // current block must reset the record or set the version itself.
    EXPECT_EQ(b->version, 0);
    EXPECT_EQ(b->cacheMode, 3);
    ASSERT_NE(b->pRaidUUIDList, nullptr);
    strcpy(b->szDesc, "x");
    b->isLVM = 1;
    TLIBCSzListPush(&b->pRaidUUIDList, "u");
    TERVSpaceBlockReset(b);
    EXPECT_EQ(b->version, 5);
    EXPECT_STREQ(b->szDesc, "");
    EXPECT_EQ(b->isLVM, 0);
    EXPECT_EQ(b->pRaidUUIDList->nItem, 0);
    // Reset and free both accept null, so cleanup code can call them without a check.
    TERVSpaceBlockReset(nullptr);
    TERVSpaceBlockFree(b);
    TERVSpaceBlockFree(nullptr);

    char buf[8];
    int v = 7;
    txmtest::SyslogClear();
    EXPECT_EQ(TERVSpaceBlockStrRead(-1, buf, 8), -1);
    // Descriptor 0 is valid here, so the refusal must come from the null buffer, and in the next
    // call from the zero size.
    EXPECT_EQ(TERVSpaceBlockStrRead(0, nullptr, 8), -1);
    EXPECT_EQ(TERVSpaceBlockStrRead(0, buf, 0), -1);
    EXPECT_EQ(TERVSpaceBlockIntRead(-1, 5, &v), -1);
    EXPECT_EQ(TERVSpaceBlockStrWrite(-1, buf, 8), -1);
    EXPECT_EQ(TERVSpaceBlockIntWrite(-1, 1), -1);
    // One message for each of the six calls, in call order. The read and write helpers spell
    // theirs differently, and the comparison is exact.
    EXPECT_EQ(txmtest::SyslogMessages(),
              (std::vector<std::string>{"bad parameters", "bad parameters", "bad parameters", "bad parameters",
                                        "bad paramters", "bad paramters"}));

    // A short integer read stores 0.
    txmtest::WriteFile("/tmp/short", "ab");
    // The file has two bytes, half of the four an integer takes, so the read succeeds in part and
    // must still be reported as a failure.
    int fd = open("/tmp/short", O_RDONLY);
    EXPECT_EQ(TERVSpaceBlockIntRead(fd, 5, &v), -1);
    EXPECT_EQ(v, 0);
    close(fd);
}

}  // namespace
