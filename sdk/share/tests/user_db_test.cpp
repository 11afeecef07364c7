// The user database: lookups, the build from its sources, next uid, rebuilds, and the user record.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "account_test_util.h"
#include "terv_share.h"
#include "tlibc.h"
#include "tlibc_bdb_build.h"
#include "txm_child.h"
#include "txm_clock.h"
#include "txm_fault.h"
#include "txm_fixture.h"
#include "txm_test.h"
#include "tlibc_raii.h"

namespace {

// The files that together make one database. Results such as LiveInodes are compared index by
// index against this list, so entry i of a result belongs to suffix i.
const char *const kSuffixes[] = {".name.3827", ".misc.3827", ".shadow.3827", ".smb.3827", ".uid.3827",
                                 ".appprivilege.3827", ".aging.3827"};

std::string Live(const char *suffix)
{
    return std::string(TERV_USER_DB_BASE) + suffix;
}

// A rebuild puts new files at the same paths, so two of these lists taken before and after a step
// show whether the files were replaced or left alone.
std::vector<ino_t> LiveInodes()
{
    return accounttest::Inodes(TERV_USER_DB_BASE, kSuffixes);
}

// Keys are compared in the printed form DbKeys gives, where a stored terminating NUL shows as a
// backslash and two zeros. Name and uid keys carry it, while "#CURRENT_UID" is stored without one.
bool Has(const std::vector<std::string> &keys, const std::string &key)
{
    return std::find(keys.begin(), keys.end(), key) != keys.end();
}

using UserOwner = tlibc::Slot<TERV_USER, TERVUserFree>;

using DbOwner = accounttest::UserDbOwner;
using accounttest::Account;
using accounttest::MetaInt;
using accounttest::Value;
using UserDb = accounttest::AccountFilesTest;

TEST_F(UserDb, LookupBuildsTheDatabaseAndGivesTheStoredRecord)
{
    UserOwner u;
    // No database is opened or built beforehand, so this lookup has to build it. The name is given
    // in capitals and the record still comes back with the spelling of its passwd line.
    ASSERT_EQ(UserGetFromDB("ALICE", &u.p), 0) << std::hex << TLIBCErrGet();
    EXPECT_STREQ(u.p->szName, "alice");
    EXPECT_STREQ(u.p->szPasswd, "$1$salt$hash");
    EXPECT_EQ(u.p->uid, 1001u);
    EXPECT_EQ(u.p->gid, 100u);
    EXPECT_STREQ(u.p->szGecos, "A:b");
    EXPECT_STREQ(u.p->szHomeDir, "/home/alice");
    EXPECT_STREQ(u.p->szShell, "/bin/sh");
    EXPECT_EQ(u.p->expireDays, -1);
    EXPECT_EQ(u.p->blNoPasswdChange, 1);  // both ages empty
    EXPECT_EQ(u.p->nUserConf, 7);
    EXPECT_STREQ(u.p->szUserConf, "tail");
    EXPECT_EQ(u.p->userType, USER_TYPE_LOCAL);

    // Other programs read the files: keys as stored.
    const auto uidKeys = txmtest::DbKeys(Live(".uid.3827"));
    // A uid key is the decimal number padded with zeros to sixteen digits, so 1001 gets twelve
    // zeros in front.
    EXPECT_TRUE(Has(uidKeys, "0000000000001001\\00"));
    EXPECT_TRUE(Has(uidKeys, "#CURRENT_UID"));
    EXPECT_TRUE(Has(uidKeys, "#TERV@SYNC@TIME"));
    EXPECT_TRUE(Has(uidKeys, "#TERV@DEPRECATED\\00"));
    const auto nameKeys = txmtest::DbKeys(Live(".name.3827"));
    EXPECT_TRUE(Has(nameKeys, "ALICE\\00"));
    EXPECT_FALSE(Has(nameKeys, "alice\\00"));
    for (const char *s : kSuffixes) {
        struct stat st {};
        ASSERT_EQ(stat(Live(s).c_str(), &st), 0) << s;
        // The two files that hold password hashes must be readable by their owner alone; the
        // others may be read by everyone.
        const bool hashes = strcmp(s, ".shadow.3827") == 0 || strcmp(s, ".smb.3827") == 0;
        EXPECT_EQ(st.st_mode & 0777, hashes ? 0600u : 0644u) << s;
    }

    // Values are the lines (scrambled in the file, plain through the library).
    DbOwner db{TERVUserDBOpenChecked()};
    ASSERT_NE(db.p, nullptr);
    // The colon separates the fields of a line, so one inside a field is stored as ";,". The
    // description "A;,b" here is the "A:b" that the record above gave back.
    EXPECT_EQ(Value(db.p->pDbName, "ALICE"), std::string("alice:x:1001:100:A;,b:/home/alice:/bin/sh") + '\0');
    // The uid file holds just the capitalised name, not the record. A lookup by uid therefore
    // takes a second step through the name file.
    EXPECT_EQ(Value(db.p->pDbUid, "0000000000001001"), std::string("ALICE") + '\0');
    EXPECT_EQ(Value(db.p->pDbMisc, "ALICE"), std::string("alice:7:tail") + '\0');
}

TEST_F(UserDb, LookupsByNameAndUid)
{
    // These two lines exercise the parsing of the user's own settings: "x7" does not start with a
    // digit and counts as 0, and root's line ends after its number, which leaves the tail empty.
    Account("/etc/tervuser.conf", "alice:x7:tail\nroot:12\n");
    struct Case {
        const char *name;
        int rc;
        int code;             // on failure
        const char *stored;
        int noChange;
        int nUserConf;
        const char *tail;
    };
    // Two failures are told apart: 0x1D00 for a plain name or uid that is not in the database, and
    // 0x0D00 for a name that is null or has the form of a domain or directory user.
    const Case cases[] = {
        {"alice", 0, 0, "alice", 1, 0, "tail"},      // no digits after the colon
        {"Alice", 0, 0, "alice", 1, 0, "tail"},
        {"root", 0, 0, "root", 0, 12, ""},           // ages 0 and 99999; no second colon
        {"daemon", 0, 0, "daemon", 0, 0, ""},        // no line of its own
        {"ghost", -1, 0x1D00, nullptr, 0, 0, nullptr},
        {"DOM\\alice", -1, 0x0D00, nullptr, 0, 0, nullptr},  // never from the local files
        {"alice@corp", -1, 0x0D00, nullptr, 0, 0, nullptr},
        {nullptr, -1, 0x0D00, nullptr, 0, 0, nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name ? c.name : "(null)");
        // A fresh owner for each row, so a failed lookup cannot appear to succeed through the
        // record of the row before.
        UserOwner u;
        ASSERT_EQ(UserGetFromDB(c.name, &u.p), c.rc);
        if (c.rc != 0) {
            EXPECT_EQ(TLIBCErrGet(), c.code);
            continue;
        }
        EXPECT_STREQ(u.p->szName, c.stored);
        EXPECT_EQ(u.p->blNoPasswdChange, c.noChange);
        EXPECT_EQ(u.p->nUserConf, c.nUserConf);
        EXPECT_STREQ(u.p->szUserConf, c.tail);
    }

    UserOwner byUid;
    ASSERT_EQ(UserGetByUIDFromDB(1001, &byUid.p), 0);
    EXPECT_STREQ(byUid.p->szName, "alice");
    EXPECT_STREQ(byUid.p->szGecos, "A:b");
    EXPECT_EQ(UserGetByUIDFromDB(4242, &byUid.p), -1);
    EXPECT_EQ(TLIBCErrGet(), 0x1D00);
}

TEST_F(UserDb, NamesDifferingInCaseShareTheNameKeyNotTheUidFile)
{
    // Both names give the key BOB, so the second line's record takes the place of the first in the
    // name file. The uids differ, so the uid file keeps an entry for each.
    Account("/etc/passwd", "Bob:x:2000:100:first:/:/bin/sh\nbob:x:2001:100:second:/:/bin/sh\n");
    Account("/etc/shadow", "Bob:h1:1::::::\nbob:h2:1::::::\n");
    UserOwner u;
    ASSERT_EQ(UserGetFromDB("BOB", &u.p), 0);
    EXPECT_STREQ(u.p->szName, "bob");
    EXPECT_STREQ(u.p->szGecos, "second");
    const auto uidKeys = txmtest::DbKeys(Live(".uid.3827"));
    EXPECT_TRUE(Has(uidKeys, "0000000000002000\\00"));
    EXPECT_TRUE(Has(uidKeys, "0000000000002001\\00"));
    UserOwner first;
    // Uid 2000 belongs to the first line, but its entry leads to BOB, where the record of uid 2001
    // now lies. The caller gets a record whose uid is not the one asked for.
    ASSERT_EQ(UserGetByUIDFromDB(2000, &first.p), 0);
    EXPECT_STREQ(first.p->szName, "bob");  // the key of both names
}

TEST_F(UserDb, NextUidComesFromTheIndexLineWithinItsRangeElseTheLargestUid)
{
    struct Case {
        const char *conf;
        int32_t want;
    };
    // An index of 1024, 1500, 2000 or 3000 is within the range, 1023 and 6000 are outside it. A
    // refused or absent index gives 65534, the largest uid of the accounts. In the last row the
    // complete match of 2000 ends the scan, so 3000 is not reached.
    const Case cases[] = {
        {"#$_@UID__INDEX@_$1500$\nalice:7:tail\n", 1500},
        {"alice:7:tail\nnote #$_@UID__INDEX@_$1024$\n", 1024},
        {"# note #$_@UID__INDEX@_$1024$\n", 65534},  // only from a line's first "#"
        {"#$_@UID__INDEX@_$6000$\n", 65534},
        {"#$_@UID__INDEX@_$1023$\n", 65534},
        {"alice:7:tail\n", 65534},
        // Without its closing "$" a match is kept while the scan goes on.
        {"#$_@UID__INDEX@_$2000\n", 2000},
        {"#$_@UID__INDEX@_$2000$\n#$_@UID__INDEX@_$3000$\n", 2000},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.conf);
        Account("/etc/tervuser.conf", c.conf);
        DbOwner db;
        // The base has no files yet, so the call has to build them from the sources; 1 is its
        // result for that.
        ASSERT_EQ(TERVUserDBOpenFile(&db.p, "/tmp/next"), 1) << std::hex << TLIBCErrGet();
        EXPECT_EQ(MetaInt(db.p->pDbUid, "#CURRENT_UID"), c.want);
        TERVUserDBClose(db.p);
        // Set to null after the close by hand, or the owner would close the same database again at
        // the end of the round.
        db.p = nullptr;
        // Without this the next row would find the files of this one at the same base, and its own
        // index line might not be read.
        for (const char *s : kSuffixes) unlink((std::string("/tmp/next") + s).c_str());
    }
}

TEST_F(UserDb, BuildFailsOnBadSourcesAndSkipsShortLines)
{
    // A name of 493 characters, which the build must refuse with 0x0100 instead of cutting it: a
    // cut key could collide with another user's.
    const std::string longName(493, 'n');
    struct Case {
        const char *what;
        const char *path;
        // No value stands for a source that does not exist, as opposed to one that is empty.
        std::optional<std::string> content;
        int code;  // 0: the build succeeds
    };
    const Case cases[] = {
        {"empty uid", "/etc/passwd", "bob:x::100::/:/bin/sh\n", 0x4000},
        {"uid not a number", "/etc/passwd", "bob:x:abc:100::/:/bin/sh\n", 0x4000},
        {"uid out of range", "/etc/passwd", "bob:x:4294967296:100::/:/bin/sh\n", 0x4000},
        {"name too long for its key", "/etc/passwd", longName + ":x:5:100::/:/bin/sh\n", 0x0100},
        {"fewer than four fields", "/etc/passwd", "root:x:0:0:root:/root:/bin/bash\nbob:x:5\n", 0},
        {"no smbpasswd", "/usr/terv/etc/private/smbpasswd", std::nullopt, 0x0900},
        {"no application privileges", "/etc/tervappprivilege.conf", std::nullopt, 0x0900},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // The defaults are put back first, so each row differs from them in one source and a file
        // missing in one row is there again in the next.
        txmtest::WriteAccountFiles(txmtest::DefaultAccounts());
        txmtest::AccountsRecipe changed = txmtest::DefaultAccounts();
        changed.files[c.path] = c.content;
        txmtest::WriteAccountFiles(changed);
        // The distance from the start of the table is the row number, so row 0 builds at
        // /tmp/build.0 and row 1 at /tmp/build.1. No row can open what another has built.
        const std::string base = std::string("/tmp/build.") + std::to_string(&c - cases);
        DbOwner db;
        const int rc = TERVUserDBOpenFile(&db.p, base.c_str());
        if (c.code != 0) {
            EXPECT_EQ(rc, -1);
            EXPECT_EQ(TLIBCErrGet(), c.code);
            // A failed build must leave the caller's pointer null, so there is nothing for the
            // owner to close.
            EXPECT_EQ(db.p, nullptr);
            continue;
        }
        ASSERT_EQ(rc, 1);
        // Reached by the row with the short line alone: bob has three fields and is left out,
        // while root in the same file is still taken, so a short line does not end the build.
        EXPECT_EQ(Value(db.p->pDbName, "BOB"), "(absent)");
        EXPECT_NE(Value(db.p->pDbName, "ROOT"), "(absent)");
    }
}

TEST_F(UserDb, DirectoryUsersOnlyWhenBound)
{
    Account("/usr/terv/etc/private/ldap_user", "carol@corp:1\n#dave@corp:2\nnocolon\n");
    const std::string timeKey = "#TERV@SYNC@TIME@/usr/terv/etc/private/ldap_user\\00";
    {
        // Unbound, the build takes neither the directory's names nor the time of its list,
        // although the file is there.
        ASSERT_EQ(TERVUserDBRebuild(), 0);
        EXPECT_FALSE(Has(txmtest::DbKeys(Live(".name.3827")), "CAROL@CORP\\00"));
        EXPECT_FALSE(Has(txmtest::DbKeys(Live(".name.3827")), timeKey));
    }
    txmtest::WriteFile("/etc/tervinfo.conf", "ldapbinded=\"yes\"\n");
    ASSERT_EQ(TERVUserDBRebuild(), 0);
    const auto keys = txmtest::DbKeys(Live(".name.3827"));
    EXPECT_TRUE(Has(keys, "CAROL@CORP\\00"));
    // A line that starts with "#" is skipped as a comment, not stored as a user whose name begins
    // with that sign.
    EXPECT_FALSE(Has(keys, "#DAVE@CORP\\00"));
    EXPECT_TRUE(Has(keys, timeKey));
    DbOwner db;
    ASSERT_EQ(TERVUserDBOpen(&db.p, TERV_USER_DB_BASE), 0);
    UserOwner u;
    ASSERT_EQ(UserDBGet(db.p, "CAROL@CORP", &u.p), 0);
    EXPECT_STREQ(u.p->szName, "carol@corp");
    // The directory list gives carol no uid of her own, so the record holds the all-ones value.
    // Code that uses the uid must look at userType first.
    EXPECT_EQ(u.p->uid, static_cast<uid_t>(-1));
    EXPECT_EQ(u.p->userType, USER_TYPE_LDAP);
    EXPECT_EQ(u.p->expireDays, -1);
    // No event may have been logged up to here, so the one expected below can come only from the
    // rebuild without the list.
    EXPECT_FALSE(tlibc::ExistsNoFollow(txmtest::kEventToolLog));

    // A missing directory list is an event, not a failed build.
    unlink("/usr/terv/etc/private/ldap_user");
    ASSERT_EQ(TERVUserDBRebuild(), 0);
    // The whole log is compared, so the missing list must give exactly one event.
    EXPECT_EQ(txmtest::ReadFileOr(txmtest::kEventToolLog, ""), "sys err 0x1180050A\n");
}

TEST_F(UserDb, ApplicationPrivilegesAreSortedDecodedLists)
{
    // Alice's items b, a and "x;,y" must come back as a, b and "x:y", sorted and with the colon
    // decoded. Bob's line has no items and must still give a record, with an empty list.
    Account("/etc/tervappprivilege.conf", "alice:b:a:x;,y\nbob\n");
    DbOwner db{TERVUserDBOpenChecked()};
    ASSERT_NE(db.p, nullptr);
    struct Case {
        const char *key;
        std::vector<std::string> items;
    };
    const Case cases[] = {{"ALICE", {"a", "b", "x:y"}}, {"BOB", {}}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.key);
        void *data = nullptr;
        size_t cb = 0;
        // The length counts the terminating NUL, because the keys are stored with it; without the
        // extra byte the key would not match.
        ASSERT_EQ(TLIBCBdbGet(db.p->pDbAppPrivilege, c.key, strlen(c.key) + 1, &data, &cb), 0);
        TLIB_SZLIST *list = TLIBCListDBUnpack(data, static_cast<int>(cb));
        // The raw data goes before the list is read, so unpacking has to give a list that does not
        // point into it.
        TLIBCBdbDataFree(data);
        ASSERT_NE(list, nullptr);
        std::vector<std::string> items;
        for (int i = 0; i < list->nItem; ++i) items.push_back(TLIBCSzListGet(list, i));
        TLIBCSzListFree(list);
        EXPECT_EQ(items, c.items);
    }
}

TEST_F(UserDb, OnlyComparedSourcesAndDamagedFilesReplaceTheDatabase)
{
    struct Case {
        const char *what;
        std::function<void()> change;
        bool replaced;
        // The build's clock after the sources' last change: within two
        // seconds a change may have kept their status.
        time_t builtAfter = 3600;
    };
    time_t t = 1600000000;
    // Gives back a function, so the time is changed when the row runs and not when the table is
    // made. It holds t by reference; each call moves on by one second, so a source never gets a
    // time it had before.
    auto touch = [&t](const char *path) { return [path, &t] { txmtest::SetFileTime(path, ++t); }; };
    // The smbpasswd time is not among those compared, although the build reads that file. Any
    // compared time that differs, or a file that is cut, damaged or missing, must replace the
    // whole set.
    const Case cases[] = {
        {"smbpasswd time", touch("/usr/terv/etc/private/smbpasswd"), false},
        {"nothing", [] {}, false},
        {"nothing, built in the sources' second", [] {}, true, 0},
        {"shadow time", touch("/etc/shadow"), true},
        {"passwd time", touch("/etc/passwd"), true},
        {"tervuser.conf time", touch("/etc/tervuser.conf"), true},
        {"application privileges time", touch("/etc/tervappprivilege.conf"), true},
        {"misc file cut below 8192 bytes", [] { ASSERT_EQ(truncate(Live(".misc.3827").c_str(), 4096), 0); }, true},
        // The library would search such pages for ever.
        {"name file zeroed from its middle on", [] { txmtest::ZeroDbPagesFromMiddle(Live(".name.3827")); }, true},
        {"uid file removed", [] { unlink(Live(".uid.3827").c_str()); }, true},
    };
    // Users enough for a name file of several levels of pages.
    std::string passwd = txmtest::ReadFile("/etc/passwd");
    std::string shadow = txmtest::ReadFile("/etc/shadow");
    // Adds user0 to user599 with the uids 2000 to 2599. The lookups below ask for USER599 as the
    // last of them.
    for (int i = 0; i < 600; ++i) {
        const std::string name = "user" + std::to_string(i);
        passwd += name + ":x:" + std::to_string(2000 + i) + ":100::/home/u:/bin/sh\n";
        shadow += name + ":*:20000:0:99999:7:::\n";
    }
    Account("/etc/passwd", passwd);
    Account("/etc/shadow", shadow);
    const char *const sources[] = {"/etc/passwd", "/etc/shadow", "/etc/tervuser.conf",
                                   "/etc/tervappprivilege.conf", "/usr/terv/etc/private/smbpasswd"};
    // Done after the last write to the sources, because writing them again would undo these times.
    for (const char *path : sources) txmtest::SetFileTime(path, ++t);
    const time_t changed = accounttest::SourcesChanged();
    txmtest::FixedClock clock(changed);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        clock.Set(changed + c.builtAfter);
        // The database left by the row before may carry a later build time, so this row needs one
        // built at the clock just set. The other rows can start from what the open below gives
        // them.
        if (c.builtAfter < 2) {
            ASSERT_EQ(TERVUserDBRebuild(), 0);
        }
        // This open repairs what the row before left stale or damaged, so the inodes taken next
        // are those of a settled database. While it holds a file open, that file's inode number
        // cannot pass to a new file and hide a replacement.
        DbOwner first{TERVUserDBOpenChecked()};
        ASSERT_NE(first.p, nullptr);
        const auto before = LiveInodes();
        c.change();
        // The first and the last user, in a child: a lookup must not hang.
        // One that meets a damaged page fails and removes its file, and the
        // next open builds the database anew.
        const std::optional<std::string> found = txmtest::RunInChild(
            [] {
                std::string text;
                for (int round = 0; round < 2; ++round) {
                    DbOwner db{TERVUserDBOpenChecked()};
                    UserOwner u;
                    // Assigned, not appended: the first round may meet the damage and fail, and
                    // its text is dropped. Only the second round's result is returned.
                    text = db.p != nullptr ? "open" : "not open";
                    for (const char *key : {"ALICE", "USER599"}) {
                        text += UserDBGet(db.p, key, &u.p) == 0 ? std::string(" ") + u.p->szName : " -";
                    }
                }
                return text;
            },
            20);
        // A child that gives no result within its limit yields no value, which turns into "hung"
        // and fails the comparison.
        EXPECT_EQ(found.value_or("hung"), "open alice user599");
        const auto after = LiveInodes();
        for (size_t i = 0; i < after.size(); ++i) {
            EXPECT_NE(after[i], 0u) << kSuffixes[i];
            // Checked for every file, not just the one that was touched: the set is replaced as a
            // whole or not at all, so files of two generations do not mix.
            EXPECT_EQ(after[i] != before[i], c.replaced) << kSuffixes[i];
        }
    }
}

TEST_F(UserDb, AnOpenThatFailsIsNoReasonToRebuild)
{
    // An hour after the sources' last change, so the build time itself gives no reason to rebuild
    // and a replaced file can only come from the failed open.
    const txmtest::FixedClock clock(accounttest::SourcesChanged() + 3600);
    DbOwner first{TERVUserDBOpenChecked()};
    ASSERT_NE(first.p, nullptr);
    accounttest::ExpectNoRebuildOnAFailedOpen(TERV_USER_DB_BASE, kSuffixes, [] {
        TLIBCErrSetCode(0);
        TERV_USER_DB *db = TERVUserDBOpenChecked();
        // The code is read before the close, which might set another one. It was cleared above so
        // that it belongs to this open.
        txmtest::SaveResult r{db != nullptr ? 0 : -1, TLIBCErrGet()};
        TERVUserDBClose(db);
        return r;
    });
}

// A rebuild failed or killed at each of its calls, and on a full volume:
// the six files as they were with the failure's code, or the whole new set;
// after a kill, once the next open has run, one of the two. One case per
// kind of call keeps each within the time limit.
class UserDbRebuild : public UserDb, public testing::WithParamInterface<accounttest::SweepPart> {
protected:
    void SetUp() override
    {
        // The base fixture sets up the accounts, which have to exist before the first open builds
        // the old generation from them.
        UserDb::SetUp();
        DbOwner first{TERVUserDBOpenChecked()};
        ASSERT_NE(first.p, nullptr);
        set_.TakeOld();
        // Bob, added to three sources, is what tells the new generation from the old. The sources
        // keep him afterwards, so each rebuild under test works towards the new set.
        Account("/etc/passwd", txmtest::ReadFile("/etc/passwd") + "bob:x:1002:100:B:/home/bob:/bin/sh\n");
        Account("/etc/shadow", txmtest::ReadFile("/etc/shadow") + "bob:$1$salt$bob:20000::::::\n");
        Account("/etc/tervuser.conf", "alice:7:tail\nbob:3:\n");
        ASSERT_EQ(TERVUserDBRebuild(), 0);
        set_.TakeNew();
        set_.Lay();
    }
    // Static, so it can be passed as a plain function. It stands for the next program that opens
    // the database after a failure or a kill; only its result counts, as the owner closes what was
    // opened.
    static int Reopen()
    {
        DbOwner db;
        return TERVUserDBOpen(&db.p, TERV_USER_DB_BASE);
    }

    accounttest::SetGenerations set_{TERV_USER_DB_BASE, {std::begin(kSuffixes), std::end(kSuffixes)}};
};

TEST_P(UserDbRebuild, AFailedOrKilledCallLeavesTheOldSetOrTheNew)
{
    // The parameter picks the kind of call to fail or kill. The rebuild is the step under test and
    // Reopen the recovery after it.
    set_.Sweep(GetParam(), TERVUserDBRebuild, Reopen);
}

INSTANTIATE_TEST_SUITE_P(Calls, UserDbRebuild, testing::ValuesIn(accounttest::SetSweepParts()),
                         accounttest::SweepPartName);

// A plain test on the parameterised fixture: it runs once, without a parameter. This works because
// SetUp does not ask for one, and it must stay so.
TEST_F(UserDbRebuild, AFullVolumeLeavesTheOldSetOrTheNew)
{
    // The mount covers /tmp with an empty, small volume and hides the files that the fixture has
    // already made there.
    txmtest::MountTmpfs("/tmp", 512);
    // Called a second time on purpose: both generations have to be built again on the new volume,
    // since the sweep compares against files that lie there.
    SetUp();
    set_.FillUntilBuilt(TERVUserDBRebuild, Reopen);
}

TEST_F(UserDb, ReplacedFilesAreMarkedForTheirHolders)
{
    {
        // Opened just to have the database built, and closed with the block so that only the held
        // files keep the old generation.
        DbOwner first{TERVUserDBOpenChecked()};
        ASSERT_NE(first.p, nullptr);
    }
    // The old generation stays reachable through open files, as its holders'.
    std::vector<std::unique_ptr<accounttest::HeldFile>> held;
    for (const char *s : kSuffixes) {
        held.push_back(std::make_unique<accounttest::HeldFile>(Live(s)));
        ASSERT_TRUE(held.back()->Held()) << s;
    }
    // A changed shadow time is enough to make the next checked open replace the files.
    txmtest::SetFileTime("/etc/shadow", 1600000000);
    DbOwner rebuilt{TERVUserDBOpenChecked()};
    ASSERT_NE(rebuilt.p, nullptr);
    EXPECT_EQ(TLIBCBdbDeprecatedGet(rebuilt.p->pDbName), 0);
    // The names now belong to the new files, so the old ones can be reached only through the held
    // descriptors. The copies make them a database that can be opened by path.
    for (size_t i = 0; i < held.size(); ++i) held[i]->CopyTo(std::string("/tmp/old") + kSuffixes[i]);

    DbOwner holder;
    ASSERT_EQ(TERVUserDBOpen(&holder.p, "/tmp/old"), 0);
    // The mark sits in the old files themselves, so a program that opened them before the rebuild
    // can learn that they have been replaced.
    EXPECT_EQ(TLIBCBdbDeprecatedGet(holder.p->pDbName), 1);
    EXPECT_EQ(TLIBCBdbDeprecatedGet(holder.p->pDbAppPrivilege), 1);

    // Its holder's next check moves to the live files without building.
    const auto live = LiveInodes();
    // The call takes the address of the holder's pointer, because it exchanges the old database
    // for the live one. The result 1 tells the caller that this happened.
    ASSERT_EQ(TERVUserDBCheckAndRebuild(&holder.p), 1);
    EXPECT_EQ(TLIBCBdbDeprecatedGet(holder.p->pDbName), 0);
    EXPECT_EQ(LiveInodes(), live);
}

TEST_F(UserDb, RebuildDoesNotAdoptFilesAtItsTemporaryPaths)
{
    // What an earlier failed attempt, or another user, left at the paths of
    // this process's next build.
    const std::string tmp = std::string(TERV_USER_DB_BASE) + ".tmp." + std::to_string(getpid());
    for (const char *s : kSuffixes) {
        TLIB_BDB *junk = TLIBCBdbOpen((tmp + s).c_str(), O_RDWR | O_CREAT, 0);
        ASSERT_NE(junk, nullptr);
        // The value's size and the key length 8 both count the terminating NUL, as the real
        // records do: seven letters and one byte.
        const char value[] = "mallory:x:0:0:::";
        ASSERT_EQ(TLIBCBdbSet(junk, "MALLORY", 8, value, sizeof(value)), 0);
        // Marked as current, so the planted file looks like a finished one and the mark alone
        // would not keep a build from taking it over.
        ASSERT_EQ(TLIBCBdbDeprecatedSet(junk, 0), 0);
        TLIBCBdbClose(junk);
    }
    UserOwner u;
    ASSERT_EQ(UserGetFromDB("alice", &u.p), 0);
    EXPECT_EQ(UserGetFromDB("mallory", &u.p), -1);
    // The lookup could miss the planted name for another reason, so the keys of the live file are
    // examined as well.
    EXPECT_FALSE(Has(txmtest::DbKeys(Live(".name.3827")), "MALLORY\\00"));
    // A build never uses those names: what lies there is left as it was.
    for (const char *s : kSuffixes) EXPECT_TRUE(Has(txmtest::DbKeys(tmp + s), "MALLORY\\00")) << s;
}

// The build folders of builders killed in the middle go with the next
// rebuild; a living builder's folder and another user's entry of that name
// stay as they are.
TEST_F(UserDb, ARebuildRemovesTheFoldersOfKilledBuilders)
{
    const std::string prefix = std::string(TERV_USER_DB_BASE) + ".tmp";
    auto builds = [&] { return accounttest::TmpFiles(".db.user.tmp."); };
    // A builder that makes its folder and a file in it; it is then killed
    // (it leaves without its destructors) or it lives on.
    auto builder = [&](bool killed) {
        const pid_t pid = fork();
        if (pid == 0) {
            // Made in the child, so the folder belongs to that process and its life, not to the
            // test's.
            tlibc::BdbBuildFolder folder(prefix.c_str());
            txmtest::WriteFile(folder.Path() + "/.db.user.name.3827", "half built");
            if (!killed) pause();
            // Leaves without running the folder's destructor, which is what keeps the folder in
            // place as after a kill.
            _exit(0);
        }
        // Waiting here makes sure that the builder has finished its file and is gone before the
        // test counts folders. The living one is not waited for, as it pauses until it is killed.
        if (killed) waitpid(pid, nullptr, 0);
        return pid;
    };
    builder(true);
    const std::vector<std::string> killed = builds();
    ASSERT_EQ(killed.size(), 1u);
    const pid_t living = builder(false);
    // The living builder runs alongside the test, so its folder may appear a little later.
    ASSERT_TRUE(txmtest::WaitUntil([&] { return builds().size() == 2; }, 10));
    std::string alive;
    for (const std::string &name : builds()) {
        if (name != killed.front()) alive = name;
    }
    // The folder comes before the file in it. Rebuilding in between would let the check of the
    // "half built" text at the end race with the child's write.
    txmtest::WaitUntil([&] { return tlibc::ExistsNoFollow("/tmp/" + alive + "/.db.user.name.3827"); }, 10);
    const std::string his = prefix + ".HisOwn";
    txmtest::WriteFile(his + "/kept", "his\n");
    // The owner is changed after the file is written, so the folder has the prefix of a build
    // folder but belongs to another user.
    ASSERT_EQ(chown(his.c_str(), 65534, 65534), 0);

    EXPECT_EQ(TERVUserDBRebuild(), 0);
    std::vector<std::string> left = builds();
    // Both lists are sorted because the order of a folder listing is not fixed.
    std::sort(left.begin(), left.end());
    std::vector<std::string> expected = {alive, ".db.user.tmp.HisOwn"};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(left, expected);
    EXPECT_EQ(txmtest::ReadFile(his + "/kept"), "his\n");
    EXPECT_EQ(txmtest::ReadFile("/tmp/" + alive + "/.db.user.name.3827"), "half built");
    // Ends the paused child and collects it, so it does not outlive the test.
    kill(living, SIGKILL);
    waitpid(living, nullptr, 0);
}

// The commit record goes to its name in one step: at no moment of a rebuild
// has it a second name, which would make a reader take a living writer's
// record for a planted one and set it aside.
TEST_F(UserDb, TheCommitRecordNeverHasTwoNames)
{
    // Gives the rebuild an existing set to replace, as in normal use.
    DbOwner first{TERVUserDBOpenChecked()};
    ASSERT_NE(first.p, nullptr);
    const txmtest::FaultRun run = txmtest::RunSignalledAtEveryCall(
        "link,linkat,rename,renameat,renameat2,unlink,unlinkat", SIGUSR1, [] {
            // The most names the record had after any of those calls.
            static volatile sig_atomic_t names = 0;
            // The handler has no captures, so it can be installed as a plain function; it reaches
            // the count through the static variable, whose type a signal handler may write.
            struct sigaction act {};
            act.sa_handler = [](int) {
                struct stat st;
                // The record may not exist at the moment of a call; then lstat fails and the count
                // stays as it was.
                if (lstat(TERV_USER_DB_BASE ".commit", &st) == 0 && static_cast<sig_atomic_t>(st.st_nlink) > names) {
                    names = static_cast<sig_atomic_t>(st.st_nlink);
                }
            };
            // Lets calls that the signal interrupts go on instead of failing with EINTR, which
            // would change the course of the rebuild being watched.
            act.sa_flags = SA_RESTART;
            sigaction(SIGUSR1, &act, nullptr);
            const int rc = TERVUserDBRebuild();
            // The code field carries the count of names here, not an error code.
            return txmtest::SaveResult{rc, names};
        });
    ASSERT_TRUE(run.reached);
    EXPECT_EQ(run.saved.result, 0);
    // Exactly 1 is wanted: 2 would mean a second name, and 0 that the record was not seen at any
    // of the calls.
    EXPECT_EQ(run.saved.code, 1) << "the most names the commit record had";
}

TEST_F(UserDb, AnotherEffectiveUserStillBuildsAndReads)
{
    UserOwner u;
    int rc = -1;
    uid_t during = 0;
    {
        txmtest::EffectiveUser user(1);
        ASSERT_TRUE(user.ok());
        rc = UserGetFromDB("alice", &u.p);
        // Read inside the block, before the guard gives the old user back. It shows that the
        // lookup itself restored the user it was called with.
        during = geteuid();
    }
    ASSERT_EQ(rc, 0) << std::hex << TLIBCErrGet();
    EXPECT_EQ(during, 1u);  // given back after the build and the renames
    EXPECT_STREQ(u.p->szPasswd, "$1$salt$hash");
}

TEST_F(UserDb, CheckExistsGivesTheStoredName)
{
    DbOwner db{TERVUserDBOpenChecked()};
    ASSERT_NE(db.p, nullptr);
    struct Case {
        const char *upper;
        size_t cbOut;
        int want;
        const char *stored;
        int code;
    };
    // "alice" needs six bytes with its terminator: a buffer of 6 just fits, and one of 5 must give
    // an empty string and 0x0100, not a cut name.
    const Case cases[] = {
        {"ALICE", 64, 1, "alice", 0},
        {"ALICE", 6, 1, "alice", 0},
        {"ALICE", 5, 0, "", 0x0100},
        {"GHOST", 64, 0, "", 0x1D00},
        {"DOM\\ALICE", 64, 0, "", 0},   // the domain database is not consulted here
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.upper);
        char out[64];
        // Filled with a letter, so an empty string afterwards proves that the call wrote the
        // terminator itself.
        memset(out, 'x', sizeof(out));
        EXPECT_EQ(TERVUserDBCheckExists(db.p, c.upper, strlen(c.upper), out, c.cbOut), c.want);
        // The domain row fails without a code, and what it leaves in the buffer is not laid down,
        // so it is not compared.
        if (c.want == 1 || c.code != 0) {
            EXPECT_STREQ(out, c.stored);
        }
        if (c.code != 0) {
            EXPECT_EQ(TLIBCErrGet(), c.code);
        }
    }
    // No buffer and size 0 ask just whether the user exists. A null buffer with a size of 8
    // contradicts itself and is refused as a bad argument.
    EXPECT_EQ(TERVUserDBCheckExists(db.p, "ALICE", 5, nullptr, 0), 1);
    EXPECT_EQ(TERVUserDBCheckExists(db.p, "ALICE", 5, nullptr, 8), 0);
    EXPECT_EQ(TLIBCErrGet(), 0x0D00);
}

TEST(UserRecord, OneBlockThatGrowsAndRefusesItsOwnStrings)
{
    TERV_USER *u = nullptr;
    ASSERT_EQ(TERVUserAlloc(&u, "bob", nullptr, 5, 6, "desc", nullptr, "/bin/sh", 3, 0, nullptr), 0);
    EXPECT_STREQ(u->szName, "bob");
    EXPECT_STREQ(u->szPasswd, "");
    EXPECT_STREQ(u->szHomeDir, "");
    // A null string becomes an empty one that points at the last byte of the block, so readers
    // need no null check and absent strings take no space of their own.
    EXPECT_EQ(u->szPasswd, reinterpret_cast<char *>(u) + u->cbAlloc - 1);
    EXPECT_EQ(u->userType, USER_TYPE_LOCAL);

    const std::string longer(300, 'g');
    // The existing record is passed in again and reused. It has to grow for the 300 letters, so u
    // may point elsewhere afterwards and earlier string pointers must not be kept.
    ASSERT_EQ(TERVUserAlloc(&u, "DOM\\bob", "hash", 7, 8, longer.c_str(), "/home", "/bin/sh", -1, 1, "tail"), 0);
    EXPECT_STREQ(u->szName, "DOM\\bob");
    EXPECT_EQ(u->szGecos, longer);
    EXPECT_STREQ(u->szUserConf, "tail");
    EXPECT_EQ(u->userType, USER_TYPE_DOMAIN);
    EXPECT_GE(u->cbAlloc, static_cast<int>(sizeof(TERV_USER) + 300));

    // The block may move: a string inside it is refused.
    EXPECT_EQ(TERVUserAlloc(&u, u->szName, nullptr, 1, 1, nullptr, nullptr, nullptr, -1, 0, nullptr), -1);
    EXPECT_EQ(TLIBCErrGet(), 0x0D00);
    // An empty name is refused as well: a record has to have a name.
    EXPECT_EQ(TERVUserAlloc(&u, "", nullptr, 1, 1, nullptr, nullptr, nullptr, -1, 0, nullptr), -1);
    // The refused calls have left the block with the caller, so it is freed once here. Freeing
    // null is allowed.
    TERVUserFree(u);
    TERVUserFree(nullptr);
}

TEST(UserType, FromTheNameAlone)
{
    struct Case {
        const char *name;
        int type;
    };
    // The backslash decides before the at sign, so a name with both is a domain user. A null name
    // has no type and gives 0.
    const Case cases[] = {
        {"alice", USER_TYPE_LOCAL}, {"DOM\\alice", USER_TYPE_DOMAIN}, {"alice@corp", USER_TYPE_LDAP},
        {"DOM\\a@corp", USER_TYPE_DOMAIN}, {nullptr, 0},
    };
    for (const auto &c : cases) EXPECT_EQ(UserTypeGet(c.name), c.type) << (c.name ? c.name : "(null)");
}

}  // namespace
