// The share map of external disks, the Samba configuration writer and
// their helpers.
#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/stat.h>

#include <map>
#include <set>
#include <string>

#include "account_test_util.h"
#include "terv_share.h"
#include "tlibc_bdb.h"
#include "tlibc_err.h"
#include "tlibc_file_section.h"
#include "tlibc_raii.h"
#include "tlibc_szhash.h"
#include "tlibc_szlist.h"
#include "txm_fault.h"
#include "txm_test.h"

namespace {

using accounttest::AccountFilesTest;

using accounttest::Inode;
using accounttest::ShareDbOwner;
using accounttest::ShareOwner;

// A section's pairs as the section readers give them; empty when missing.
std::map<std::string, std::string> Section(const char *file, const char *name)
{
    tlibc::SzHash hash(TLIBCSzHashAlloc(1024));
    std::map<std::string, std::string> pairs;
    // The reader gets the address of the owner's pointer, so the loop below goes through hash.p
    // afresh. A missing section (0) and a failed read (negative) both give an empty map, so a test
    // that expects "empty" cannot tell the two apart.
    if (TLIBCFileGetSection(file, name, &hash.p) <= 0) return pairs;
    // The slots are walked directly and an unused one has a null key. Copying into a std::map
    // sorts the pairs, so comparisons do not depend on the order of the hash.
    for (int i = 0; i < hash.p->nBucket; ++i)
        if (hash.p->buckets[i].key != nullptr) pairs[hash.p->buckets[i].key] = hash.p->buckets[i].value;
    return pairs;
}

// A machine with internal disks, the "users" group, and smb.conf.
class ShareConf : public AccountFilesTest {
protected:
    void SetUp() override
    {
        AccountFilesTest::SetUp();
        accounttest::Account("/etc/group", "root:x:0:\nusers:x:100:alice\n");
        txmtest::WriteFile("/etc.defaults/tervinfo.conf", "maxdisks=\"4\"\n");
        txmtest::MakeDirs("/usr/terv/etc");
    }
    // The modification time is set by hand because the share database is matched against smb.conf
    // by that time. Two writes within one second would otherwise look the same; the tests use
    // 1700000000 and then 1700000100.
    static void Conf(const std::string &text, time_t mtime)
    {
        txmtest::WriteFile(TERV_SMB_CONF, text);
        txmtest::SetFileTime(TERV_SMB_CONF, mtime);
    }
};

// One share lies on a USB volume and one on "/volume1". Only the first may get into the share map,
// so "docs" is the counterexample.
constexpr const char *kUsbConf =
    "[global]\n\tworkgroup=WG\n"
    "[usbshare1]\n\tpath=/volumeUSB1/usbshare1\n\tcomment=stick\n\tguest ok=yes\n\twriteable=yes\n"
    "[docs]\n\tpath=/volume1/docs\n\tguest ok=yes\n\twriteable=no\n";

TEST_F(ShareConf, MapKeepsAnIdentifiedDiskUnderItsIdentifierAndGivesTheShareBack)
{
    Conf(kUsbConf, 1700000000);
    // With an identifier the map holds two sections: "X" with the settings, and "usbshare1" with
    // nothing but guid=X. A lookup by share name has to go through the second to reach the first.
    ASSERT_EQ(TERVShareMapSet("usbshare1", nullptr, "X"), 0);
    struct stat st {};
    ASSERT_EQ(stat(TERV_SHARE_MAP, &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
    // Four of the pairs come from smb.conf. "display name" is added by the map, since the section
    // that holds the settings is named after the identifier and would otherwise lose the share's
    // name.
    const std::map<std::string, std::string> settings{{"path", "/volumeUSB1/usbshare1"},
                                                      {"comment", "stick"},
                                                      {"guest ok", "yes"},
                                                      {"writeable", "yes"},
                                                      {"display name", "usbshare1"}};
    EXPECT_EQ(Section(TERV_SHARE_MAP, "X"), settings);
    EXPECT_EQ(Section(TERV_SHARE_MAP, "usbshare1"), (std::map<std::string, std::string>{{"guid", "X"}}));
    for (const std::string &line : txmtest::Lines(txmtest::ReadFile(TERV_SHARE_MAP)))
        if (!line.empty() && line[0] != '[') {
            EXPECT_EQ(line[0], '\t') << line;
        }

    ShareOwner share;
    // Cleared first, so the code checked below was set by this lookup: finding the share sets one
    // although the call succeeds.
    TLIBCErrSetCode(0);
    // The result says where the share was found: 2 when smb.conf still has it, 1 when only the map
    // does, 0 for an unknown name and -1 for an empty one.
    ASSERT_EQ(TERVShareMapGet("usbshare1", &share.p), 2);
    EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_SHARE_EXISTS);
    ASSERT_NE(share.p, nullptr);
    EXPECT_STREQ(share.p->szName, "usbshare1");
    EXPECT_STREQ(share.p->szPath, "/volumeUSB1/usbshare1");
    EXPECT_EQ(share.p->fType, SHARE_TYPE_READ_WRITE);

    // The disk is gone: its share is no longer in smb.conf.
    Conf("[global]\n\tworkgroup=WG\n[docs]\n\tpath=/volume1/docs\n\tguest ok=yes\n\twriteable=no\n", 1700000100);
    ShareOwner back;
    ASSERT_EQ(TERVShareMapGet("usbshare1", &back.p), 1);
    // smb.conf no longer has the section, so this comment can only come from the settings stored
    // under "X".
    EXPECT_STREQ(back.p->szComment, "stick");

    ShareOwner none;
    EXPECT_EQ(TERVShareMapGet("usbshare9", &none.p), 0);
    EXPECT_EQ(TERVShareMapGet("", &none.p), -1);
    EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_BAD_PARAMETER);
}

TEST_F(ShareConf, MapUpdateMarksAMediaIndexedShareAndFollowsARename)
{
    Conf(kUsbConf, 1700000000);
    ShareOwner usb;
    ASSERT_EQ(TERVShareGet("usbshare1", &usb.p), 0);
    usb.p->flags |= SHARE_MEDIAINDEX;
    // Without an identifier the settings go under the share's own name. This first call creates
    // the entry and does not record the index flag; the second call, which finds an entry, writes
    // indexed=yes.
    ASSERT_EQ(TERVShareMapSet("usbshare1", usb.p, nullptr), 0);
    auto entry = Section(TERV_SHARE_MAP, "usbshare1");
    EXPECT_EQ(entry.count("indexed"), 0u);
    EXPECT_EQ(entry["display name"], "usbshare1");
    ASSERT_EQ(TERVShareMapSet("usbshare1", usb.p, nullptr), 0);
    EXPECT_EQ(Section(TERV_SHARE_MAP, "usbshare1")["indexed"], "yes");

    // Renamed in smb.conf first, as the share setter does; the entry moves.
    Conf("[usbdisk]\n\tpath=/volumeUSB1/usbshare1\n\tcomment=renamed\n\tguest ok=yes\n\twriteable=yes\n",
         1700000100);
    // A shallow copy: its strings still belong to usb, which must outlive it, and its name is set
    // to a literal. It must therefore never be passed to TERVShareFree.
    TERV_SHARE renamed = *usb.p;
    renamed.szName = const_cast<char *>("usbdisk");
    // With the flag cleared here, the "indexed" value found after the rename cannot have come from
    // the caller's struct.
    renamed.flags &= ~SHARE_MEDIAINDEX;
    ASSERT_EQ(TERVShareMapSet("usbshare1", &renamed, nullptr), 0);
    EXPECT_TRUE(Section(TERV_SHARE_MAP, "usbshare1").empty());
    entry = Section(TERV_SHARE_MAP, "usbdisk");
    // The struct still carries the comment read from the first smb.conf, "stick", so "renamed"
    // shows that the settings are read from smb.conf again.
    EXPECT_EQ(entry["comment"], "renamed");
    EXPECT_EQ(entry["display name"], "usbdisk");
    EXPECT_EQ(entry["indexed"], "yes");  // kept from the entry
}

TEST_F(ShareConf, MapLeavesInternalSharesAloneAndFailsForAShareNotInSmbConf)
{
    Conf(kUsbConf, 1700000000);
    // A share on an internal volume is a success that writes nothing, not even an empty map file.
    // A share that smb.conf lacks is an error.
    EXPECT_EQ(TERVShareMapSet("docs", nullptr, nullptr), 0);
    EXPECT_FALSE(tlibc::ExistsNoFollow(TERV_SHARE_MAP));
    EXPECT_EQ(TERVShareMapSet("ghost", nullptr, nullptr), -1);
    EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_KEY_NOT_FOUND);
    EXPECT_EQ(TERVShareMapSet(nullptr, nullptr, nullptr), -1);
    EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_BAD_PARAMETER);
    EXPECT_FALSE(tlibc::ExistsNoFollow(TERV_SHARE_MAP));
}

TEST(ShareConfHelpers, AccessTypeTestsNoAccessThenReadWriteThenReadOnly)
{
    struct Case {
        int fType;
        int cb;
        int want;
        const char *guest;
        const char *writeable;
        int code;
    };
    // The first rows fix the precedence when several bits are set: 6 (4 and 2) gives no access,
    // and 3 (2 and 1) gives read and write. 8 has none of these bits and fails with a code of its
    // own. The last row fails on size alone, as "yes" and its terminator need 4 bytes and only 3
    // are offered.
    const Case cases[] = {
        {6, 4, 0, "no", "no", 0},     {3, 4, 0, "yes", "yes", 0}, {1, 4, 0, "yes", "no", 0},
        {8, 4, -1, "", "", 0xB600},   {0, 4, -1, "", "", 0x0D00}, {2, 3, -1, "", "", 0x0D00},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.fType);
        // Both buffers start empty, so the empty strings expected in the failing rows show that
        // nothing was written before the error.
        char guest[8] = "";
        char writeable[8] = "";
        ASSERT_EQ(ShareFTypeSetToConf(c.fType, guest, writeable, c.cb, c.cb), c.want);
        EXPECT_STREQ(guest, c.guest);
        EXPECT_STREQ(writeable, c.writeable);
        if (c.want != 0) {
            EXPECT_EQ(TLIBCErrGet(), c.code);
        }
    }
}

TEST(ShareConfHelpers, RemoveSameUsersKeepsEachNameOnce)
{
    // An array and not a literal, because the list is edited in place. It holds "a" and "b" twice
    // and one empty item, so three names remain.
    char list[] = "a,b,,a,@g,b";
    ASSERT_EQ(RemoveSameUsers(list), 1);
    tlibc::SzList items(nullptr);
    items.p = TLIBCSzListAlloc(512);
    ASSERT_GE(TLIBCStrSep(list, ",", &items.p), 0);
    // A multiset, because a set would hide a duplicate that survived. The order of the remaining
    // names is left open.
    std::multiset<std::string> names;
    for (int i = 0; i < items.p->nItem; ++i) names.insert(TLIBCSzListGet(items.p, i));
    EXPECT_EQ(names, (std::multiset<std::string>{"a", "b", "@g"})) << list;
    char empty[] = "";
    EXPECT_EQ(RemoveSameUsers(empty), 0);
    EXPECT_EQ(RemoveSameUsers(nullptr), -1);
}

// A database read from smb.conf's reserved sections, with shares set in it
// that only records can hold (a forbidden share, a key length of 24).
class ShareDump : public ShareConf {
protected:
    void SetUp() override
    {
        ShareConf::SetUp();
        // smb.conf has to be in place before the database is opened, since the database is built
        // from it. The odd case, spacing and comment line let the golden file show that reserved
        // sections come out unchanged.
        Conf("[Global]\n\tworkgroup = WG\n\n\t; kept as read\n[printers]\n\tpath = /var/spool\n", 1700000000);
        db_.p = TERVShareDBOpenChecked();
        ASSERT_NE(db_.p, nullptr);
    }
    void Put(TERV_SHARE t)
    {
        ShareOwner share{TERVShareAlloc(&t)};
        // A failed ASSERT leaves only this helper and not the test that called it, so the test
        // goes on with the share missing.
        ASSERT_NE(share.p, nullptr) << t.szName;
        // A null old name adds a record; passing the share's name, as the test of the unwritable
        // share does, replaces the existing one.
        ASSERT_EQ(TERVShareDBSet(db_.p, nullptr, share.p), 0) << t.szName;
    }
    static TERV_SHARE Share(const char *name, int fType, uint32_t flags)
    {
        // Value initialisation leaves the strings that are not set here null, so a test fills in
        // just the fields it is about.
        TERV_SHARE t{};
        t.szName = const_cast<char *>(name);
        t.szPath = const_cast<char *>("/volume1/x");
        t.fType = fType;
        t.fBrowseable = 1;
        t.flags = flags;
        t.lenEncKey = 32;
        return t;
    }
    ShareDbOwner db_;
};

constexpr const char *kGolden = "/sdk/share/tests/golden/share_dump.smb.conf";

TEST_F(ShareDump, WritesReservedSectionsAsReadAndSharesInTheirFixedOrder)
{
    TERV_SHARE docs = Share("docs", SHARE_TYPE_READ_WRITE, SHARE_FILEINDEX | SHARE_RECYCLE_BIN);
    docs.szPath = const_cast<char *>("/volume1/docs");
    docs.szComment = const_cast<char *>("Team documents");
    docs.szReadList = const_cast<char *>("alice");
    docs.szWriteList = const_cast<char *>("alice,@users");
    docs.ftpDisable = 5;
    Put(docs);
    TERV_SHARE locked = Share("locked", SHARE_TYPE_READ_ONLY, SHARE_ENCRYPTED | SHARE_ENC_LOCKED | SHARE_AUTODECRYPT);
    locked.szPath = const_cast<char *>("/volume1/@locked@");
    locked.lenEncKey = 24;
    Put(locked);
    TERV_SHARE mounted = Share("mounted", SHARE_TYPE_READ_ONLY, SHARE_ENCRYPTED | SHARE_HIDE_UNREADABLE);
    mounted.szPath = const_cast<char *>("/volume1/mounted");
    mounted.fBrowseable = 0;
    mounted.lenEncKey = 16;
    Put(mounted);
    TERV_SHARE secret = Share("secret", SHARE_TYPE_NO_ACCESS, SHARE_FORBIDDEN | SHARE_MEDIAINDEX | SHARE_EDIT_ACL);
    secret.szPath = const_cast<char *>("/volume1/secret");
    secret.szInvalidUsers = const_cast<char *>("bob");
    Put(secret);

    ASSERT_EQ(TERVShareDBDump(db_.p), 0);
    EXPECT_EQ(txmtest::ReadFile(TERV_SMB_CONF), txmtest::ReadFile(txmtest::SourceDir() + kGolden));
    EXPECT_FALSE(tlibc::ExistsNoFollow(TERV_SMB_CONF_TMP));

    // testparm takes it and sees every share at its path.
    for (const char *dir : {"/var/lib/samba", "/var/cache/samba", "/run/samba"}) txmtest::MakeDirs(dir);
    // With -s testparm prints the parsed configuration without waiting for Enter, which would hang
    // the run.
    const txmtest::RunResult parm = txmtest::Run({"/usr/bin/testparm", "-s", TERV_SMB_CONF});
    EXPECT_EQ(parm.status, 0) << parm.err;
    for (const char *share : {"[docs]", "[locked]", "[mounted]", "[secret]", "[printers]"})
        EXPECT_NE(parm.out.find(share), std::string::npos) << share << "\n" << parm.out;
    // The newline in the search text makes the whole path match, so a longer path that begins the
    // same way does not count.
    for (const char *path : {"/volume1/docs", "/volume1/@locked@", "/volume1/mounted", "/volume1/secret"})
        EXPECT_NE(parm.out.find(std::string("path = ") + path + "\n"), std::string::npos) << path;

    // The sync time names the new file: the next reader does not rebuild
    // (which would lose what smb.conf cannot say, the forbidden mark).
    TERVShareDBClose(db_.p);
    // Cleared after the explicit close, so the owner does not close the same handle again at the
    // end of the test.
    db_.p = nullptr;
    // An unchanged inode number is the sign that the database file was not replaced by a rebuild.
    const ino_t inode = Inode(TERV_SHARE_DB_PATH);
    ShareOwner back;
    ASSERT_EQ(TERVShareGet("secret", &back.p), 0);
    EXPECT_EQ(Inode(TERV_SHARE_DB_PATH), inode);
    EXPECT_NE(back.p->flags & SHARE_FORBIDDEN, 0u);
}

TEST_F(ShareDump, OneShareThatCannotBeWrittenLeavesSmbConfAsItWas)
{
    Put(Share("bad", SHARE_TYPE_READ_ONLY, 0));
    TERV_SHARE *bad = nullptr;
    ASSERT_EQ(TERVShareDBGet(db_.p, "bad", &bad), 0);
    // Type 0 is one that ShareFTypeSetToConf rejects. It is put in by reading the stored record
    // back, changing it and storing it again, so the failure comes while the dump is writing.
    bad->fType = 0;
    ASSERT_EQ(TERVShareDBSet(db_.p, "bad", bad), 0);
    TERVShareFree(bad);
    const std::string before = txmtest::ReadFile(TERV_SMB_CONF);
    EXPECT_EQ(TERVShareDBDump(db_.p), -1);
    EXPECT_EQ(txmtest::ReadFile(TERV_SMB_CONF), before);
    EXPECT_FALSE(tlibc::ExistsNoFollow(TERV_SMB_CONF_TMP));
    EXPECT_EQ(TERVShareDBDump(nullptr), -1);
    EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_BAD_PARAMETER);
}

// A page of the database that cannot be read, by pread nor by the library's
// plain read after it: neither the dump nor the enumeration takes it for the
// end of the shares. Each fails with the cursor's code and smb.conf stays as
// it was; a run whose reads all succeeded writes every share.
TEST_F(ShareDump, APageThatCannotBeReadIsNoEndOfTheShares)
{
    // The temporary string lives until the end of the whole statement, so its c_str() stays valid
    // while Put stores the share.
    for (int i = 0; i < 25; ++i) Put(Share(("share" + std::to_string(i)).c_str(), SHARE_TYPE_READ_WRITE, 0));
    ASSERT_EQ(TERVShareDBDump(db_.p), 0);
    const std::string all = txmtest::ReadFile(TERV_SMB_CONF);
    TERVShareDBClose(db_.p);
    db_.p = nullptr;
    txmtest::WriteFile(TERV_SMB_CONF, "[global]\n\tworkgroup=OLD\n");
    const std::string old = txmtest::ReadFile(TERV_SMB_CONF);
    // Opened in the run, so its pages are read there.
    auto dump = [] {
        ShareDbOwner db;
        TLIBCErrSetCode(0);
        // -2 marks a failed open and keeps it apart from the dump's own -1. The loop skips those
        // rounds, because the dump never began.
        if (TERVShareDBOpen(&db.p, TERV_SHARE_DB_PATH) != 0) return txmtest::SaveResult{-2, TLIBCErrGet()};
        return txmtest::SaveResult{TERVShareDBDump(db.p), TLIBCErrGet()};
    };
    auto enumerate = [] {
        tlibc::SzList names(TLIBCSzListAlloc(512));
        TLIBCErrSetCode(0);
        const int n = TERVShareEnum(&names.p, SHARE_ENUM_ALL);
        return txmtest::SaveResult{n, TLIBCErrGet()};
    };
    // Both calls are named because the library falls back to a plain read when pread fails;
    // failing only one would let the page be read after all.
    const txmtest::FaultCall badPage{"pread64,read", "EIO", TERV_SHARE_DB_PATH};
    int failed = 0;
    for (int n = 1;; ++n) {
        SCOPED_TRACE("pread64 and read fail from the " + std::to_string(n) + ". on");
        // Laid again each round, since a dump that succeeded has replaced the file.
        txmtest::WriteFile(TERV_SMB_CONF, old);
        const txmtest::FaultRun run = txmtest::RunFailingCallsFrom(badPage, n, dump);
        // The sweep has no fixed length: n grows until a run makes fewer than n such calls, which
        // means each read has had its turn.
        if (!run.reached) break;
        ASSERT_EQ(run.signal, 0);
        const std::string now = txmtest::ReadFile(TERV_SMB_CONF);
        EXPECT_FALSE(tlibc::ExistsNoFollow(TERV_SMB_CONF_TMP));
        if (run.saved.result == -2) continue;
        if (run.saved.result == 0) {
            EXPECT_EQ(now, all);
            continue;
        }
        ++failed;
        EXPECT_EQ(run.saved.code, TLIBC_ERR_IO);
        EXPECT_EQ(now, old);
    }
    // Guards against an empty test, in which each fault hit the open or did no harm and the checks
    // above never ran.
    EXPECT_GT(failed, 0);
    // The enumeration's open checks smb.conf against the database: give it
    // the file the database was built from.
    txmtest::WriteFile(TERV_SMB_CONF, all);
    {
        ShareDbOwner db;
        ASSERT_EQ(TERVShareDBOpen(&db.p, TERV_SHARE_DB_PATH), 0);
        struct stat st {};
        ASSERT_EQ(stat(TERV_SMB_CONF, &st), 0);
        // Writing smb.conf again gave it a new modification time. Storing that time in the
        // database makes the two agree, so the enumeration does not rebuild the database. The
        // block closes the handle before the enumeration opens its own.
        ASSERT_EQ(TLIBCBdbConfSyncTimeSet(db.p->pDb, st.st_mtime), 0);
    }
    ASSERT_EQ(enumerate().result, 25);
    failed = 0;
    for (int n = 1;; ++n) {
        SCOPED_TRACE("pread64 and read fail from the " + std::to_string(n) + ". on");
        const txmtest::FaultRun run = txmtest::RunFailingCall(badPage, n, enumerate);
        if (!run.reached) break;
        ASSERT_EQ(run.signal, 0);
        if (run.saved.result == 25) continue;
        ++failed;
        EXPECT_EQ(run.saved.result, -1);
        EXPECT_NE(run.saved.code, 0);
    }
    EXPECT_GT(failed, 0);
}

// A failed or killed call of the dump, and a full volume: smb.conf as it was
// or the whole new file, the write error's code, and no temporary file left.
// The shares fill more than one buffer, so writes fail in the middle too.
TEST_F(ShareDump, AFailureOrAKillLeavesTheOldSmbConfOrTheNew)
{
    std::vector<std::string> names;
    for (int i = 0; i < 60; ++i) names.push_back("share" + std::to_string(i));
    for (const std::string &name : names) Put(Share(name.c_str(), SHARE_TYPE_READ_WRITE, 0));
    const std::string old = txmtest::ReadFile(TERV_SMB_CONF);
    ASSERT_EQ(TERVShareDBDump(db_.p), 0);
    const std::string after = txmtest::ReadFile(TERV_SMB_CONF);
    ASSERT_GT(after.size(), 8192u);
    // Run before each fault point. A killed dump can leave its temporary file behind, and the next
    // round's check for leftovers must not find it.
    auto lay = [&] {
        txmtest::RemoveAll(TERV_SMB_CONF_TMP);
        txmtest::WriteFile(TERV_SMB_CONF, old);
    };
    auto dump = [&] {
        TLIBCErrSetCode(0);
        return txmtest::SaveResult{TERVShareDBDump(db_.p), TLIBCErrGet()};
    };
    auto made = txmtest::SweepFaults(
        txmtest::SaveCalls(), lay, dump, [&](const txmtest::FaultPoint &point, const txmtest::FaultRun &run) {
            SCOPED_TRACE(point.Describe());
            const std::string now = txmtest::ReadFile(TERV_SMB_CONF);
            // A killed process cannot clean up, so the temporary file is not checked here;
            // smb.conf must still be one whole version or the other.
            if (point.kill) {
                EXPECT_TRUE(now == old || now == after);
            } else if (run.saved.result < 0) {
                if (point.call.call == "write" || point.call.call == "fsync") {
                    EXPECT_EQ(run.saved.code, TLIBC_ERR_WRITE_FAILED);
                } else {
                    EXPECT_NE(run.saved.code, 0);
                }
                EXPECT_EQ(now, old);
                EXPECT_FALSE(tlibc::ExistsNoFollow(TERV_SMB_CONF_TMP));
            } else {
                // The injected fault did not make the dump fail, so the new file has to be
                // complete.
                EXPECT_EQ(now, after);
            }
        });
    // At least two writes prove that a fault also hit between parts of the file. The single fsync
    // and single rename fit one temporary file that is flushed and then put in place as a whole.
    EXPECT_GE(made["write"], 2);
    EXPECT_EQ(made["fsync"], 1);
    EXPECT_EQ(made["rename"], 1);

    txmtest::MountTmpfs("/usr/terv/etc", 64);
    bool written = false;
    // Free space grows a page at a time from none until the dump first fits. Each smaller size
    // must fail and keep the old file.
    for (unsigned pages = 0; !written && pages < 8; ++pages) {
        SCOPED_TRACE(std::to_string(pages) + " free pages");
        // The order matters: the last round's filler goes first to make room, then the old
        // smb.conf is laid, and only then is the volume filled up to the wanted number of free
        // pages.
        txmtest::RemoveAll("/usr/terv/etc/.txm-filler");
        lay();
        txmtest::FillFileSystem("/usr/terv/etc", pages);
        const txmtest::SaveResult r = dump();
        written = r.result == 0;
        if (!written) {
            EXPECT_EQ(r.code, TLIBC_ERR_WRITE_FAILED);
        }
        EXPECT_EQ(txmtest::ReadFile(TERV_SMB_CONF), written ? after : old);
        EXPECT_FALSE(tlibc::ExistsNoFollow(TERV_SMB_CONF_TMP));
    }
    // Without this, a dump that failed at all eight sizes would pass the loop.
    EXPECT_TRUE(written);
    umount2("/usr/terv/etc", 0);
}

}  // namespace
