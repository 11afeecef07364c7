// The share record, its stored form and the share database built from
// smb.conf.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "account_test_util.h"
#include "terv_share.h"
#include "tlibc_bdb.h"
#include "tlibc_byte_order.h"
#include "tlibc_err.h"
#include "tlibc_raii.h"
#include "tlibc_szlist.h"
#include "txm_clock.h"
#include "txm_fault.h"
#include "txm_fixture.h"
#include "txm_test.h"

namespace {

using accounttest::AccountFilesTest;

using accounttest::Inode;
using accounttest::ShareDbOwner;
using accounttest::ShareOwner;

// The account files with a "users" group, so "@users" survives in lists.
class ShareDb : public AccountFilesTest {
protected:
    void SetUp() override
    {
        AccountFilesTest::SetUp();
        // Lists in smb.conf keep a group only if it can be resolved, so cases that expect "@users"
        // to stay in a list need the group to exist here. The base set-up runs first and this
        // replaces its group file.
        accounttest::Account("/etc/group", "root:x:0:\nStaff:x:100:nobody,ghost,ALICE\nusers:x:101:\n");
        txmtest::MakeDirs("/usr/terv/etc");
    }
    // The time is set after the write, since writing would move it again. Cases that need smb.conf
    // to look changed pass another mtime or set one later; the default keeps the rest repeatable.
    static void Conf(const std::string &text, time_t mtime = 1700000000)
    {
        txmtest::WriteFile(TERV_SMB_CONF, text);
        txmtest::SetFileTime(TERV_SMB_CONF, mtime);
    }
    // The returned record is a plain copy whose string pointers still lead into the block held by
    // owner, so owner has to outlive it and must not be reloaded while the copy is in use. The
    // check is an EXPECT because ASSERT cannot be used in a function that returns a value; a
    // failed lookup without a record gives an all-zero one.
    static TERV_SHARE Get(const char *name, ShareOwner &owner)
    {
        EXPECT_EQ(TERVShareGet(name, &owner.p), 0) << name << " 0x" << std::hex << TLIBCErrGet();
        return owner.p != nullptr ? *owner.p : TERV_SHARE{};
    }
};

// Each part exercises one parser rule: a pair before the first header is dropped, Global and HOME
// are reserved sections kept as lines, homes and docs are shares. The section with a line that is
// no pair and the one with blanks inside its brackets leave no record.
// BuildStoresReservedSectionsAndValidSharesOnly lists the keys that remain.
constexpr const char *kMixedConf =
    "; before any header\n"
    "workgroup = LOST\n"
    "[Global]\n"
    "\tworkgroup = WG\n"
    "\n"
    "[HOME]\n"
    "path = /volume1/home\n"
    "[homes]\n"
    "path = /volume1/homes\n"
    "[docs]\n"
    "comment = \"Documents\"\n"
    "path = /volume1/docs\n"
    "guest ok = yes\n"
    "writeable = yes\n"
    "[broken]\n"
    "path = /volume1/broken\n"
    "a line without a pair\n"
    "[ bad ]\n"
    "path = /volume1/bad\n";

TEST(ShareRecord, PackedFormIsThe32BitBlockAndUnpacksIntoALargerRecord)
{
    // Members left null here, such as the comment and the read list, must come back from the
    // allocation as empty strings.
    TERV_SHARE t{};
    t.szName = const_cast<char *>("docs");
    t.szPath = const_cast<char *>("/volume1/docs");
    t.fType = 2;
    t.fBrowseable = 1;
    t.flags = 0x140;
    t.lenEncKey = 32;
    ShareOwner share{TERVShareAlloc(&t)};
    ASSERT_NE(share.p, nullptr);
    // The strings follow the struct in the same block: "docs" takes 4 + 1 bytes and
    // "/volume1/docs" 13 + 1, which is the 4 + 13 + 2 here. The empty strings add nothing to the
    // size.
    EXPECT_EQ(share.p->cbAlloc, static_cast<int>(sizeof(TERV_SHARE)) + 4 + 13 + 2);
    EXPECT_STREQ(share.p->szComment, "");
    EXPECT_STREQ(share.p->szReadList, "");

    tlibc::HeapPtr<unsigned char> packed(static_cast<unsigned char *>(TERVShareDBPack(share.p)));
    ASSERT_TRUE(packed);
    const unsigned char *w = packed.get();
    // The stored form has a fixed head of 56 bytes whatever sizeof(TERV_SHARE) is on this
    // platform, then the same 19 bytes of strings, 75 in all.
    const uint32_t total = 56 + 4 + 13 + 2;
    EXPECT_EQ(tlibc::GetLe32(w + 0), 0u);
    EXPECT_EQ(tlibc::GetLe32(w + 44), total);
    EXPECT_EQ(tlibc::GetLe32(w + 48), total - 4);
    // Stored offsets count from byte 4 of the block, not from its start. The empty strings all
    // hold 70, which is byte 74, the last one: they share the zero that ends the name.
    for (int field : {8, 16, 20, 24}) EXPECT_EQ(tlibc::GetLe32(w + field), total - 5) << field;
    // The name ends the block; the path lies just before it.
    EXPECT_EQ(tlibc::GetLe32(w + 4), total - 4 - 5);
    // The path's 14 bytes fill bytes 56 to 69, directly after the head, so its stored offset is
    // 52; adding 4 again gives the address.
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(w) + 4 + tlibc::GetLe32(w + 12)), "/volume1/docs");
    EXPECT_EQ(tlibc::GetLe32(w + 40), 0x140u);

    // Every string set here is longer than its packed counterpart, so the record's block has room
    // and old text would show if the unpacking left some behind.
    TERV_SHARE big{};
    big.szName = const_cast<char *>("a-much-longer-share-name");
    big.szPath = const_cast<char *>("/volume1/a/much/longer/path/than/before");
    big.szComment = const_cast<char *>("and a comment");
    ShareOwner target{TERVShareAlloc(&big)};
    ASSERT_NE(target.p, nullptr);
    const int larger = target.p->cbAlloc;
    ASSERT_EQ(TERVShareDBUnPack(packed.get(), &target.p), 0);
    // The record is reused: cbAlloc keeps telling the real size of the block, while cbData takes
    // the size of what it now holds. Mixing the two up would make a later unpack misjudge the
    // room.
    EXPECT_EQ(target.p->cbAlloc, larger);
    EXPECT_EQ(target.p->cbData, share.p->cbData);
    EXPECT_STREQ(target.p->szName, "docs");
    EXPECT_STREQ(target.p->szPath, "/volume1/docs");
    EXPECT_STREQ(target.p->szComment, "");
    EXPECT_EQ(target.p->fType, 2);
    EXPECT_EQ(target.p->flags, 0x140u);

    // A stored offset outside the block is refused, not followed.
    tlibc::PutLe32(packed.get() + 12, 5000);
    // Byte 12 holds the path's offset, and 5000 lies far beyond the 75 bytes of the block.
    EXPECT_EQ(TERVShareDBUnPack(packed.get(), &target.p), -1);
    EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_BAD_FORMAT);
}

TEST(ShareRecord, AllocRefusesWhatCannotBecomeAShareSection)
{
    // A line break in a value would start a new line in smb.conf, and a backslash at the end of a
    // value would join the next line to it. A bad name and a path without a leading slash have
    // error codes of their own, so the cases check which rule refused the record.
    struct Case {
        const char *name;
        const char *path;
        const char *comment;
        const char *readList;
        int error;
    } cases[] = {
        {"docs", "/volume1/docs", "two\nlines", nullptr, TLIBC_ERR_BAD_PARAMETER},
        {"docs", "/volume1/docs", nullptr, "alice\r", TLIBC_ERR_BAD_PARAMETER},
        {"docs", "/volume1/do\ncs", nullptr, nullptr, TLIBC_ERR_BAD_PARAMETER},
        {"docs", "/volume1/docs\\", nullptr, nullptr, TLIBC_ERR_BAD_PARAMETER},
        {"do@cs", "/volume1/docs", nullptr, nullptr, TLIBC_ERR_BAD_SHARE_NAME},
        {"docs", "volume1/docs", nullptr, nullptr, TLIBC_ERR_PATH_NOT_USABLE},
    };
    for (const Case &c : cases) {
        TERV_SHARE t{};
        t.szName = const_cast<char *>(c.name);
        t.szPath = const_cast<char *>(c.path);
        t.szComment = const_cast<char *>(c.comment);
        t.szReadList = const_cast<char *>(c.readList);
        // Cleared for each case, because the same code is expected several times in a row and one
        // left from the case before would pass.
        TLIBCErrSetCode(0);
        EXPECT_EQ(TERVShareAlloc(&t), nullptr) << c.name << " " << c.path;
        EXPECT_EQ(TLIBCErrGet(), c.error) << c.name << " " << c.path;
    }
}

TEST(ShareRecord, NameRuleStatusWordsAndFTypes)
{
    std::string u32, u33;
    // Each step adds one character of two bytes. The name of 32 such characters is 64 bytes long
    // and valid, so the limit is not 32 bytes; one character more is refused.
    for (int i = 0; i < 32; ++i) u32 += "\xC3\xA4";
    u33 = u32 + "\xC3\xA4";
    struct Case {
        std::string name;
        int valid;
    } names[] = {{u32, 1}, {u33, 0}, {"-docs", 0}, {" docs", 0}, {"docs ", 0}, {"my docs_1.x", 1},
                 {"do@cs", 0}, {"", 0}};
    for (const Case &c : names) EXPECT_EQ(BlTLIBIsShareName(c.name.c_str()), c.valid) << c.name;

    char word[16];
    // The word depends on the low bits alone: 0x7F0 has the lowest four clear and is still
    // "normal". 0x00A is 0x002 with another low bit set, which makes it "other" and not "decrypt".
    const std::pair<uint32_t, const char *> status[] = {
        {0x000, "normal"}, {0x7F0, "normal"}, {0x003, "encrypt"}, {0x002, "decrypt"}, {0x001, "other"}, {0x00A, "other"}};
    for (const auto &[flags, expected] : status) {
        ASSERT_EQ(ShareStatusString(flags, word, sizeof word), 0);
        EXPECT_STREQ(word, expected) << flags;
    }
    EXPECT_EQ(ShareFTypeGetFromConf("yes", "yes"), 2);
    EXPECT_EQ(ShareFTypeGetFromConf("yes", "no"), 1);
    EXPECT_EQ(ShareFTypeGetFromConf("no", "no"), 4);
    // No type fits this pair. The result is the same -1 as for a null argument below, and the
    // error code tells the two apart.
    EXPECT_EQ(ShareFTypeGetFromConf("no", "yes"), -1);
    EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_FAILED);
    EXPECT_EQ(ShareFTypeGetFromConf(nullptr, "yes"), -1);
    EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_BAD_PARAMETER);
}

TEST_F(ShareDb, BuildStoresReservedSectionsAndValidSharesOnly)
{
    // No database is opened before this, so the lookup that follows is what builds it from the
    // text.
    Conf(kMixedConf);
    ShareOwner docs;
    // Keys are stored in upper case, so the lookup works in any case, while the record keeps the
    // name as smb.conf spells it.
    const TERV_SHARE s = Get("DOCS", docs);
    EXPECT_STREQ(s.szName, "docs");
    EXPECT_STREQ(s.szPath, "/volume1/docs");
    EXPECT_STREQ(s.szComment, "Documents");
    EXPECT_EQ(s.fType, 2);
    // Keys end with their zero byte, shown as \00, except the sync time's. Code that reads or
    // deletes a key directly has to pass the matching length: 8 for "#GLOBAL", 15 for
    // "#TERV@SYNC@TIME".
    EXPECT_EQ(txmtest::DbKeys(TERV_SHARE_DB_PATH),
              (std::vector<std::string>{"#GLOBAL\\00", "#HOME\\00", "#TERV@DEPRECATED\\00", "#TERV@SOURCE@STAMP\\00",
                                        "#TERV@SYNC@TIME", "DOCS\\00", "HOMES\\00"}));

    ShareDbOwner db{TERVShareDBOpenChecked()};
    ASSERT_NE(db.p, nullptr);
    // The reserved section keeps its name and its lines, blank ones too.
    void *data = nullptr;
    size_t cb = 0;
    ASSERT_EQ(TLIBCBdbGet(db.p->pDb, "#GLOBAL", 8, &data, &cb), 0);
    tlibc::SzList global(TLIBCListDBUnpack(data, static_cast<int>(cb)));
    // The packed bytes are released before the list is read, so the list has to hold its own
    // copies.
    TLIBCBdbDataFree(data);
    ASSERT_NE(global.p, nullptr);
    // Item 0 is the section's name as written, although the key is in upper case. The tab before
    // "workgroup" is gone from item 1, and item 2 is the blank line before the next header.
    ASSERT_EQ(global.p->nItem, 3);
    EXPECT_STREQ(TLIBCSzListGet(global.p, 0), "Global");
    EXPECT_STREQ(TLIBCSzListGet(global.p, 1), "workgroup = WG");
    EXPECT_STREQ(TLIBCSzListGet(global.p, 2), "");

    // Apart from the name, t borrows its strings from docs, so docs must stay as it is until the
    // last set below is done.
    TERV_SHARE t = *docs.p;
    t.szName = const_cast<char *>("Docs");
    TLIBCErrSetCode(0);
    // A null old name asks for a new record. "Docs" and "docs" give the same key, so the set is
    // refused instead of overwriting the share.
    EXPECT_EQ(TERVShareDBSet(db.p, nullptr, &t), -1);
    EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_SHARE_EXISTS);
    // With the old name the record is renamed.
    ASSERT_EQ(TERVShareDBSet(db.p, "docs", &t), 0);
    char stored[8];
    EXPECT_EQ(TERVShareDBCheckExists(db.p, "DOCS", 5, stored, sizeof stored), 1);
    EXPECT_STREQ(stored, "Docs");
    // "Docs" needs 5 bytes with its zero. With room for 4 the answer is 0 and the buffer is
    // emptied, not filled with a cut name.
    EXPECT_EQ(TERVShareDBCheckExists(db.p, "DOCS", 5, stored, 4), 0);
    EXPECT_STREQ(stored, "");
    ASSERT_EQ(TERVShareDBDelete(db.p, "dOcS"), 0);
    EXPECT_EQ(TERVShareDBGet(db.p, "docs", &docs.p), -1);
    EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_SHARE_NOT_FOUND);
}

TEST_F(ShareDb, CheckRebuildsOnAnyTimeChangeOrShortFileOnly)
{
    Conf("[docs]\npath = /volume1/docs\n");
    // An hour after smb.conf's change: its status alone tells a change.
    const txmtest::FixedClock clock(accounttest::SourcesChanged() + 3600);
    ShareDbOwner db{TERVShareDBOpenChecked()};
    ASSERT_NE(db.p, nullptr);
    // The check gives 0 for a current database, 1 after a rebuild and -1 when it cannot tell. It
    // takes the address of the handle because a rebuild puts another file in place, and the same
    // variable must serve the next call.
    EXPECT_EQ(TERVShareDBCheckAndRebuild(&db.p), 0);

    ino_t before = Inode(TERV_SHARE_DB_PATH);
    // The new time is earlier than the stored one, so a test for "newer than" would miss it; the
    // times have to be compared for equality.
    txmtest::SetFileTime(TERV_SMB_CONF, 1600000000);  // backwards
    EXPECT_EQ(TERVShareDBCheckAndRebuild(&db.p), 1);
    EXPECT_NE(Inode(TERV_SHARE_DB_PATH), before);
    // A second check finds nothing to do, which shows that the rebuild stored the earlier time.
    EXPECT_EQ(TERVShareDBCheckAndRebuild(&db.p), 0);

    struct stat st {};
    ASSERT_EQ(stat(TERV_SHARE_DB_PATH, &st), 0);
    // With a smaller file the truncate below would lengthen it and the boundary would not be
    // tested.
    ASSERT_GE(st.st_size, 8192);
    // 8192 bytes is the smallest size accepted; one byte less forces a rebuild although smb.conf
    // has not changed.
    for (const auto &[size, rebuilt] : {std::pair<off_t, bool>{8192, false}, {8191, true}}) {
        // Opened before the cut, so that the check below is the one to meet the short file.
        ShareDbOwner fresh{TERVShareDBOpenChecked()};
        ASSERT_NE(fresh.p, nullptr);
        before = Inode(TERV_SHARE_DB_PATH);
        ASSERT_EQ(truncate(TERV_SHARE_DB_PATH, size), 0);
        EXPECT_EQ(TERVShareDBCheckAndRebuild(&fresh.p), rebuilt ? 1 : 0) << size;
        EXPECT_EQ(Inode(TERV_SHARE_DB_PATH) != before, rebuilt) << size;
    }

    // The replaced file carries the mark that makes its holders reopen.
    const accounttest::HeldFile replacedFile(TERV_SHARE_DB_PATH);
    ASSERT_TRUE(replacedFile.Held());
    txmtest::SetFileTime(TERV_SMB_CONF, 1650000000);
    // This open sees the changed time and puts a new file under the name. The old one had to be
    // held before that, and it is copied out because the library opens files by name.
    ShareDbOwner current{TERVShareDBOpenChecked()};
    ASSERT_NE(current.p, nullptr);
    replacedFile.CopyTo("/tmp/replaced.db");
    TLIB_BDB *replaced = TLIBCBdbOpen("/tmp/replaced.db", O_RDWR, 0);
    ASSERT_NE(replaced, nullptr);
    EXPECT_EQ(TLIBCBdbDeprecatedGet(replaced), 1);
    TLIBCBdbClose(replaced);
    // The new file has the "#TERV@DEPRECATED" key as well, so it is the key's value that marks a
    // file as replaced, not its presence.
    EXPECT_EQ(TLIBCBdbDeprecatedGet(current.p->pDb), 0);

    // Without a stored time nothing is rebuilt.
    ASSERT_EQ(TLIBCBdbDelete(current.p->pDb, "#TERV@SYNC@TIME", 15), 0);
    // The time changes too, so a rebuild would be due if the stored time were still there to
    // compare with.
    txmtest::SetFileTime(TERV_SMB_CONF, 1660000000);
    before = Inode(TERV_SHARE_DB_PATH);
    EXPECT_EQ(TERVShareDBCheckAndRebuild(&current.p), -1);
    EXPECT_EQ(Inode(TERV_SHARE_DB_PATH), before);
}

TEST_F(ShareDb, AnOpenThatFailsIsNoReasonToRebuild)
{
    Conf("[docs]\npath = /volume1/docs\n");
    const txmtest::FixedClock clock(accounttest::SourcesChanged() + 3600);
    {
        // A change that a failed dump left in the database alone.
        ShareDbOwner db{TERVShareDBOpenChecked()};
        ASSERT_NE(db.p, nullptr);
        ShareOwner docs;
        ASSERT_EQ(TERVShareDBGet(db.p, "docs", &docs.p), 0);
        // smb.conf has no "extra", so a rebuild would lose this share. Its survival shows that
        // none took place.
        docs.p->szName = const_cast<char *>("extra");
        ASSERT_EQ(TERVShareDBSet(db.p, nullptr, docs.p), 0);
    }
    // Taken after the block above has given up its handle, so inode and bytes describe the
    // finished file.
    const ino_t inode = Inode(TERV_SHARE_DB_PATH);
    const std::string bytes = txmtest::ReadFile(TERV_SHARE_DB_PATH);
    // Nothing is laid out between runs: a lookup must not write, so each run has to find the file
    // as the one before left it.
    txmtest::SweepFaults(
        txmtest::SaveCalls(), [] {},
        [] {
            ShareOwner extra;
            TLIBCErrSetCode(0);
            return txmtest::SaveResult{TERVShareGet("extra", &extra.p), TLIBCErrGet()};
        },
        [&](const txmtest::FaultPoint &point, const txmtest::FaultRun &run) {
            SCOPED_TRACE(point.Describe());
            // The library itself dies when a close inside its open fails;
            // the files stay as they were.
            if (!point.kill && run.signal == 0) {
                EXPECT_TRUE(run.saved.result == 0 || run.saved.code != 0);
            }
            EXPECT_EQ(Inode(TERV_SHARE_DB_PATH), inode);
            EXPECT_EQ(txmtest::ReadFile(TERV_SHARE_DB_PATH), bytes) << "written";
        });
    // With no fault left, the share that exists in the database alone is still found.
    ShareOwner extra;
    Get("extra", extra);
    EXPECT_STREQ(extra.p->szPath, "/volume1/docs");
}

// A rebuild failed or killed at each of its calls, and on a full volume:
// the database as it was with the failure's code, or the whole new one;
// nothing of the build left beside it after a failure. One case per kind of
// call keeps each within the time limit.
class ShareDbRebuild : public ShareDb, public testing::WithParamInterface<txmtest::FaultCall> {
protected:
    // The old database and the account databases, then the new smb.conf.
    void SetUp() override
    {
        ShareDb::SetUp();
        Conf("[docs]\npath = /volume1/docs\n[music]\npath = /volume1/music\n");
        ShareOwner docs;
        // This lookup builds the first database. It holds music where the later one holds photo,
        // so the two states cannot be mistaken for each other.
        Get("docs", docs);
        old_ = txmtest::ReadFile(TERV_SHARE_DB_PATH);
        Conf("[docs]\npath = /volume1/docs\ncomment = new\n[photo]\npath = /volume1/photo\nread list = alice\n",
             1700000300);
        ASSERT_EQ(TERVShareDBRebuild(), 0);
        // The new database is kept as a dump and compared by content, the old one as bytes, since
        // a failure must leave it untouched.
        rebuilt_ = accounttest::Dump(TERV_SHARE_DB_PATH);
        // Puts the old database back under the new smb.conf, which is the state each run starts
        // from.
        Lay();
    }
    void Lay() const
    {
        // A killed run may leave its files, the library's own among them.
        for (const char *prefix : {kTmpPrefix, "__db."}) {
            for (const std::string &name : accounttest::TmpFiles(prefix)) txmtest::RemoveAll("/tmp/" + name);
        }
        txmtest::WriteFile(TERV_SHARE_DB_PATH, old_);
    }
    // 1 rebuilt, -1 failed; 0 only when the child did not return.
    static txmtest::SaveResult Rebuild()
    {
        TLIBCErrSetCode(0);
        const int rc = TERVShareDBRebuild();
        return {rc == 0 ? 1 : -1, TLIBCErrGet()};
    }
    void Judge(const txmtest::SaveResult &r) const
    {
        // Read before anything else, because the open further down may itself rebuild the
        // database.
        const bool isOld = txmtest::ReadFile(TERV_SHARE_DB_PATH) == old_;
        if (r.result == 0) {
            EXPECT_TRUE(isOld || accounttest::Dump(TERV_SHARE_DB_PATH) == rebuilt_);
            // The next open takes the killed builder's folder.
            ShareDbOwner next;
            // 0 and 1 are both good here; an open gives 1 when it had to build. It comes before
            // the checks for leftovers, which after a killed run hold only once this open has
            // cleaned up.
            EXPECT_GE(TERVShareDBOpen(&next.p, TERV_SHARE_DB_PATH), 0);
        } else if (r.result < 0) {
            EXPECT_NE(r.code, 0);
            EXPECT_TRUE(isOld) << "replaced after a failure";
        } else {
            EXPECT_EQ(accounttest::Dump(TERV_SHARE_DB_PATH), rebuilt_) << "not the whole new database";
        }
        EXPECT_EQ(accounttest::TmpFiles(kTmpPrefix), std::vector<std::string>{});
        EXPECT_EQ(accounttest::TmpFiles("__db."), std::vector<std::string>{});
    }

    static constexpr const char *kTmpPrefix = ".db.tervshare.tmp";
    std::string old_;
    std::string rebuilt_;
};

TEST_P(ShareDbRebuild, AFailedOrKilledCallLeavesTheOldDatabaseOrTheNew)
{
    txmtest::SweepFaults(
        {GetParam()}, [this] { Lay(); }, Rebuild, [this](const txmtest::FaultPoint &point, const txmtest::FaultRun &run) {
            SCOPED_TRACE(point.Describe());
            // A killed child, or one that died by a signal, has no result to trust. The empty one
            // has result 0 and leads Judge to the branch that accepts either database.
            Judge(point.kill || run.signal != 0 ? txmtest::SaveResult{} : run.saved);
        });
}

// The test's name is taken from the call, so the calls in the list must differ in that name:
// GoogleTest requires unique names.
INSTANTIATE_TEST_SUITE_P(Calls, ShareDbRebuild, testing::ValuesIn(accounttest::DbSaveCalls()),
                         [](const testing::TestParamInfo<txmtest::FaultCall> &info) { return info.param.call; });

// A plain TEST_F on the parameterised fixture: it has no parameter, so nothing it runs may use
// GetParam().
TEST_F(ShareDbRebuild, AFullVolumeLeavesTheOldDatabaseOrTheNew)
{
    txmtest::MountTmpfs("/tmp", 256);
    // The fresh mount hides what the first SetUp made in "/tmp", so the databases are built again
    // on the small volume.
    SetUp();
    bool built = false;
    for (unsigned pages = 0; !built && pages < 16; ++pages) {
        SCOPED_TRACE(std::to_string(pages) + " free pages");
        // The filler goes first, since putting the old database back needs room; the volume is
        // filled only after that, so pages counts what the rebuild really finds free.
        txmtest::RemoveAll("/tmp/.txm-filler");
        Lay();
        txmtest::FillFileSystem("/tmp", pages);
        const txmtest::SaveResult r = Rebuild();
        built = r.result > 0;
        Judge(r);
    }
    // The loop stops at the first success. Without one, the failures before it could have had a
    // cause other than the lack of room.
    EXPECT_TRUE(built);
}

TEST_F(ShareDb, RebuildTakesOnlyWhatItBuilt)
{
    // A name that could be guessed for this process's build: the base and its process id. The
    // rebuild below runs in the same process, so the id matches.
    const std::string tmp = std::string(TERV_SHARE_DB_TMP_BASE) + "." + std::to_string(getpid());
    Conf("[planted]\npath = /volume1/planted\n");
    ShareDbOwner planted;
    // 1 says that the open built the file, so a complete database with a share of its own lies at
    // that name.
    ASSERT_EQ(TERVShareDBOpen(&planted.p, tmp.c_str()), 1);
    Conf("[docs]\npath = /volume1/docs\n", 1700000100);
    ASSERT_EQ(TERVShareDBRebuild(), 0);
    EXPECT_EQ(txmtest::DbKeys(TERV_SHARE_DB_PATH),
              (std::vector<std::string>{"#TERV@DEPRECATED\\00", "#TERV@SOURCE@STAMP\\00", "#TERV@SYNC@TIME",
                                        "DOCS\\00"}));
    // A build never uses that name: what lies there is left as it was.
    EXPECT_EQ(txmtest::DbKeys(tmp), (std::vector<std::string>{"#TERV@DEPRECATED\\00", "#TERV@SOURCE@STAMP\\00",
                                                              "#TERV@SYNC@TIME", "PLANTED\\00"}));
}

TEST_F(ShareDb, WithoutTheGroupDatabaseNoShareIsDropped)
{
    Conf("[docs]\npath = /volume1/docs\n");
    ShareOwner docs;
    Get("docs", docs);
    const std::string before = txmtest::ReadFile(TERV_SHARE_DB_PATH);
    const ino_t inode = Inode(TERV_SHARE_DB_PATH);

    accounttest::Account("/etc/group_desc", std::nullopt);
    // The built group databases go along with a file of their source, so that they cannot simply
    // be made again.
    txmtest::RunShell("rm -f /tmp/.db.group*");
    // The added share and the new time make a rebuild due; the lookup below has to live with its
    // failure.
    Conf("[docs]\npath = /volume1/docs\n[more]\npath = /volume1/more\n", 1700000200);
    // The stale database stays in use as it was.
    ShareOwner again;
    Get("docs", again);
    EXPECT_EQ(Inode(TERV_SHARE_DB_PATH), inode);
    EXPECT_EQ(txmtest::ReadFile(TERV_SHARE_DB_PATH), before);

    // Without one, readers fail and none is made.
    ASSERT_EQ(unlink(TERV_SHARE_DB_PATH), 0);
    ShareOwner none;
    EXPECT_EQ(TERVShareGet("docs", &none.p), -1);
    EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_OPEN_FAILED);
    EXPECT_FALSE(tlibc::ExistsNoFollow(TERV_SHARE_DB_PATH));
}

TEST_F(ShareDb, SectionKeysBecomeTheRecordsOptions)
{
    // In the encrypted sections the encryption value decides browseable: yes and show give 1
    // although the file says no, hide and no give 0 although e_hide and e_no have no such line.
    // The same value sets the low flag bits, 0x002 or 0x003, and autodecrypt adds 0x004 to make
    // 0x006. In deny, the invalid users win over the write list and over guest access.
    Conf("[e_yes]\npath=/volume1/a\nencryption=yes\nbrowseable=no\nlenEncKey=16\nautodecrypt=yes\n"
         "[e_hide]\npath=/volume1/b\nencryption=hide\n"
         "[e_show]\npath=/volume1/c\nencryption=show\nbrowseable=no\n"
         "[e_no]\npath=/volume1/d\nencryption=no\n"
         "[plain]\npath=/volume1/e\nbrowseable=no\nfileindex=yes\nhide unreadable=yes\nftp disable list=yes\n"
         "ftp disable download=yes\n"
         "[deny]\npath=/volume1/f\ninvalid users=@users,ghost\nwrite list=@users\nguest ok=yes\nwriteable=yes\n"
         "[rw]\npath=/volume1/g\nwrite list=@users\nread list=@users,alice\n"
         "[forb]\npath=/volume1/h\ninvalid users=alice\nforbidden=@users\n");
    struct Case {
        const char *name;
        uint32_t flags;
        int browseable;
        int fType;
        int lenEncKey;
    } cases[] = {
        {"e_yes", 0x006, 1, 1, 16}, {"e_hide", 0x002, 0, 1, 32}, {"e_show", 0x003, 1, 1, 32},
        {"e_no", 0x003, 0, 1, 32},  {"plain", 0x440, 0, 1, 32},  {"deny", 0x000, 1, 4, 32},
        {"rw", 0x000, 1, 2, 32},    {"forb", 0x000, 1, 4, 32},
    };
    for (const Case &c : cases) {
        ShareOwner owner;
        const TERV_SHARE s = Get(c.name, owner);
        EXPECT_EQ(s.flags, c.flags) << c.name;
        EXPECT_EQ(s.fBrowseable, c.browseable) << c.name;
        EXPECT_EQ(s.fType, c.fType) << c.name;
        EXPECT_EQ(s.lenEncKey, c.lenEncKey) << c.name;
    }
    ShareOwner forb, deny, plain;
    // The forbidden list is what reaches the record, in place of the alice from the invalid users
    // line.
    EXPECT_STREQ(Get("forb", forb).szInvalidUsers, "@users");
    // The name ghost is dropped from the list and the group stays.
    EXPECT_STREQ(Get("deny", deny).szInvalidUsers, "@users");
    // 5 is 4 + 1, two bits for the two ftp lines.
    EXPECT_EQ(Get("plain", plain).ftpDisable, 5);
}

TEST_F(ShareDb, LookupsByPathAndEnumerationByType)
{
    Conf("[docs]\npath=/volume1/docs\n"
         "[usb]\npath=/volumeUSB1/usbshare1-1\n"
         "[usbsub]\npath=/volumeUSB1/usbshare1-1/sub\n"
         "[sata]\npath=/volumeSATA1/satashare1-1\n"
         "[locked]\npath=/volume1/locked\nencryption=show\n"
         "[open]\npath=/volume1/open\nencryption=yes\n");
    // A match has to end at a path separator: "/volume1/docs2" starts with the share's path but is
    // not inside it, "/volume1/docs/a" is. A parent folder belongs to no share.
    struct Lookup {
        const char *path;
        const char *share;
    } lookups[] = {{"/volume1/docs2", nullptr}, {"/volume1/docs", "docs"}, {"/volume1/docs/a", "docs"},
                   {"/volume1", nullptr}};
    for (const Lookup &l : lookups) {
        ShareOwner found;
        const int rc = TERVShareGetByAttrStr(l.path, SHARE_ATTR_PATH, &found.p);
        if (l.share == nullptr) {
            EXPECT_EQ(rc, -1) << l.path;
            EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_SHARE_NOT_FOUND) << l.path;
        } else {
            ASSERT_EQ(rc, 0) << l.path;
            EXPECT_STREQ(found.p->szName, l.share);
        }
    }

    // 0x307 is the sum of the single masks below it. A share in a folder under a USB mount counts
    // as an ordinary one, and encrypted shares are listed under 0x100 or 0x200, not under 0x001.
    struct Enum {
        int mask;
        std::vector<std::string> names;
    } enums[] = {
        {0x307, {"docs", "locked", "open", "sata", "usb", "usbsub"}},
        {0x001, {"docs", "usbsub"}},
        {0x002, {"usb"}},
        {0x004, {"sata"}},
        {0x100, {"locked"}},
        {0x200, {"open"}},
    };
    for (const Enum &e : enums) {
        tlibc::SzList list(TLIBCSzListAlloc(512));
        ASSERT_EQ(TERVShareEnum(&list.p, e.mask), static_cast<int>(e.names.size())) << e.mask;
        std::vector<std::string> names;
        for (int i = 0; i < list.p->nItem; ++i) names.push_back(TLIBCSzListGet(list.p, i));
        EXPECT_EQ(names, e.names) << e.mask;
    }
    // No type at all, and a bit outside 0x307: both are refused and the list stays empty.
    for (int mask : {0, 0x400}) {
        tlibc::SzList list(TLIBCSzListAlloc(512));
        EXPECT_EQ(TERVShareEnum(&list.p, mask), -1);
        EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_BAD_PARAMETER);
        EXPECT_EQ(list.p->nItem, 0);
    }
    EXPECT_EQ(ShareIsUSBVolume("usb"), 1);
    EXPECT_EQ(ShareIsUSBVolume("usbsub"), 0);
    EXPECT_EQ(ShareIsSATAVolume("sata"), 1);

    char path[128];
    // The result is the length without the closing zero: 8 for the volume, 7 for "/@eaDir", 5 for
    // "/docs" and 18 for the file. The path has "docs" although "DOCS" was asked for.
    EXPECT_EQ(TERVShareFindexDBPathGet("DOCS", path, sizeof path), 38);
    EXPECT_STREQ(path, "/volume1/@eaDir/docs/TERV@.fileindexdb");
    EXPECT_GT(TERVShareFindexQueuePathGet("docs", path, sizeof path), 0);
    EXPECT_STREQ(path, "/volume1/@eaDir/docs/TERV@file_index_queue");
    // Unlike the two calls above, this one gives 0 on success and not a length.
    EXPECT_EQ(TERVSharePathGet("Usb", path, sizeof path), 0);
    EXPECT_STREQ(path, "/volumeUSB1/usbshare1-1");
}

}  // namespace
