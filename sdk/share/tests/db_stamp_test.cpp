// The user, group and share databases against changes of their sources in
// the second of a build, during one, and against sources that keep still.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "account_test_util.h"
#include "terv_share.h"
#include "tlibc_file_util.h"
#include "txm_clock.h"
#include "txm_fixture.h"
#include "txm_test.h"

namespace {

using accounttest::Account;
using accounttest::GroupDbOwner;
using accounttest::ShareDbOwner;
using accounttest::ShareOwner;
using accounttest::UserDbOwner;
using accounttest::Value;
using UserOwner = tlibc::Slot<TERV_USER, TERVUserFree>;

// Every source keeps this modification second: a change in it is one of
// the build's second for any check that compares seconds.
constexpr time_t kSecond = 1700000000;

const char *const kSources[] = {"/etc/passwd",     "/etc/shadow",     "/etc/tervuser.conf",
                                "/etc/tervappprivilege.conf", "/usr/terv/etc/private/smbpasswd",
                                "/etc/group",      "/etc/group_desc", TERV_SMB_CONF};

// Rewritten in place, its modification time set back to kSecond.
void Rewrite(const std::string &path, const std::string &content)
{
    txmtest::WriteFile(path, content);
    txmtest::SetFileTime(path, kSecond);
}

// The account files and an smb.conf with one share, all of kSecond; the
// libraries' clock an hour after their change, so that only the sources'
// status tells a change made since.
class DbStamp : public accounttest::AccountFilesTest {
protected:
    void SetUp() override
    {
        AccountFilesTest::SetUp();
        Rewrite(TERV_SMB_CONF, "[docs]\npath = /volume1/docs\n");
        for (const char *path : kSources) txmtest::SetFileTime(path, kSecond);
        clock_.Set(accounttest::SourcesChanged() + 3600);
    }
};

// The name as stored, "-" when there is none.
std::string UserName(const char *key)
{
    UserDbOwner db{TERVUserDBOpenChecked()};
    if (db.p == nullptr) return "(no database)";
    char name[64];
    return TERVUserDBCheckExists(db.p, key, strlen(key), name, sizeof name) == 1 ? name : "-";
}

std::string UserConf(const char *key)
{
    UserDbOwner db{TERVUserDBOpenChecked()};
    UserOwner u;
    if (db.p == nullptr) return "(no database)";
    return UserDBGet(db.p, key, &u.p) == 0 ? std::to_string(u.p->nUserConf) : "-";
}

// The value without its NUL, "" when absent.
std::string GroupValue(TLIB_BDB *TERV_GROUP_DB::*file, const char *key)
{
    GroupDbOwner db{TERVGroupDBOpenChecked()};
    if (db.p == nullptr) return "(no database)";
    const std::string v = Value(db.p->*file, key);
    return v == "(absent)" ? "" : v.substr(0, v.size() - 1);
}

std::string ShareComment(const char *name)
{
    ShareOwner share;
    return TERVShareGet(name, &share.p) == 0 ? share.p->szComment : "-";
}

TEST_F(DbStamp, ChangesInTheSecondOfTheBuildAreFound)
{
    struct Case {
        const char *source;
        // Written one after another within kSecond; the first is built.
        std::vector<std::string> contents;
        std::function<std::string()> lookup;
        std::vector<std::string> want;
    };
    const std::string passwd = txmtest::ReadFile("/etc/passwd");
    const std::string group = txmtest::ReadFile("/etc/group");
    const Case cases[] = {
        {"/etc/passwd",
         {passwd, passwd + "bob:x:1002:100::/home/bob:/bin/sh\n",
          passwd + "bob:x:1002:100::/home/bob:/bin/sh\ncarl:x:1003:100::/home/carl:/bin/sh\n"},
         [] { return UserName("BOB") + " " + UserName("CARL"); },
         {"- -", "bob -", "bob carl"}},
        // Of the same size: only the change time tells.
        {"/etc/tervuser.conf",
         {"alice:7:tail\n", "alice:8:tail\n", "alice:9:tail\n"},
         [] { return UserConf("ALICE"); },
         {"7", "8", "9"}},
        {"/etc/group",
         {group, group + "devs:x:200:\n", group + "devs:x:200:alice\n"},
         [] { return GroupValue(&TERV_GROUP_DB::pDbName, "DEVS"); },
         {"", "devs:x:200:", "devs:x:200:alice"}},
        {"/etc/group_desc",
         {"Staff:The staff\n", "Staff:The stuff\n", "Staff:The stiff\n"},
         [] { return GroupValue(&TERV_GROUP_DB::pDbDesc, "STAFF"); },
         {"Staff:The staff", "Staff:The stuff", "Staff:The stiff"}},
        {TERV_SMB_CONF,
         {"[docs]\npath = /volume1/docs\ncomment = one\n", "[docs]\npath = /volume1/docs\ncomment = two\n",
          "[docs]\npath = /volume1/docs\ncomment = six\n"},
         [] { return ShareComment("docs"); },
         {"one", "two", "six"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.source);
        for (size_t i = 0; i < c.contents.size(); ++i) {
            Rewrite(c.source, c.contents[i]);
            if (i == 0) {
                ASSERT_EQ(TERVUserDBRebuild(), 0);
                ASSERT_EQ(TERVGroupDBRebuild(), 0);
                ASSERT_EQ(TERVShareDBRebuild(), 0);
            }
            EXPECT_EQ(c.lookup(), c.want[i]) << "change " << i;
        }
    }
}

// The directory build's failure event runs while the build reads on: what
// it changes lies after the read of the source and before the build's end.
TEST_F(DbStamp, AChangeBetweenTheReadAndTheEndOfABuildIsFound)
{
    struct Case {
        const char *source;
        const char *line;
        const char *presentList;  // the directory list whose build does not fail
        std::function<std::string()> lookup;
        std::string want;
    };
    const Case cases[] = {
        {"/etc/passwd", "bob:x:1002:100::/home/bob:/bin/sh", "/usr/terv/etc/private/ldap_group",
         [] { return UserName("BOB"); }, "bob"},
        {"/etc/group", "devs:x:200:alice", "/usr/terv/etc/private/ldap_user",
         [] { return GroupValue(&TERV_GROUP_DB::pDbName, "DEVS"); }, "devs:x:200:alice"},
    };
    Account("/etc/tervinfo.conf", "ldapbinded=\"yes\"\n");
    for (const auto &c : cases) {
        SCOPED_TRACE(c.source);
        for (const char *list : {"/usr/terv/etc/private/ldap_user", "/usr/terv/etc/private/ldap_group"}) {
            Account(list, std::nullopt);
        }
        Account(c.presentList, "");
        // Once: the rebuilds that follow fail their directory list too.
        unlink("/tmp/changed");
        txmtest::PlaceTool("/usr/terv/bin/tervlogset1",
                           std::string("#!/bin/sh\n[ -e /tmp/changed ] && exit 0\n: > /tmp/changed\necho '") + c.line +
                               "' >> " + c.source + "\ntouch -d @" + std::to_string(kSecond) + " " + c.source + "\n");
        ASSERT_EQ(TERVUserDBRebuild(), 0);
        ASSERT_EQ(TERVGroupDBRebuild(), 0);
        ASSERT_TRUE(tlibc::ExistsNoFollow("/tmp/changed"));
        EXPECT_EQ(c.lookup(), c.want);
    }
}

TEST_F(DbStamp, AUserAddedInTheBuildsSecondStaysAMemberOfGroupsAndShares)
{
    ASSERT_EQ(UserName("ALICE"), "alice");
    Rewrite("/etc/passwd", txmtest::ReadFile("/etc/passwd") + "bob:x:1002:100::/home/bob:/bin/sh\n");
    Rewrite("/etc/shadow", txmtest::ReadFile("/etc/shadow") + "bob:*:20000:0:99999:7:::\n");
    // Their own changes lie in later seconds.
    Account("/etc/group", "root:x:0:\nStaff:x:100:ALICE,bob\n");
    txmtest::SetFileTime("/etc/group", kSecond + 1);
    Account(TERV_SMB_CONF, "[docs]\npath = /volume1/docs\nwrite list = alice,bob\n");
    txmtest::SetFileTime(TERV_SMB_CONF, kSecond + 1);

    EXPECT_EQ(GroupValue(&TERV_GROUP_DB::pDbName, "STAFF"), "Staff:x:100:alice,bob");
    ShareOwner docs;
    ASSERT_EQ(TERVShareGet("docs", &docs.p), 0);
    EXPECT_STREQ(docs.p->szWriteList, "alice,bob");
}

// Over 100 checks a source that keeps still costs one build at most, also
// when it is dated in the future; the clock is two seconds after its change.
TEST_F(DbStamp, StillAndFutureDatedSourcesCostOneBuildAtMost)
{
    struct Db {
        const char *what;
        std::function<int()> builds;  // over 100 checks
    };
    const Db dbs[] = {
        {"users",
         [] {
             UserDbOwner db{TERVUserDBOpenChecked()};
             int n = 0;
             for (int i = 0; i < 100 && db.p != nullptr; ++i) n += TERVUserDBCheckAndRebuild(&db.p) == 1;
             return db.p != nullptr ? n : 999;
         }},
        {"groups",
         [] {
             GroupDbOwner db{TERVGroupDBOpenChecked()};
             int n = 0;
             for (int i = 0; i < 100 && db.p != nullptr; ++i) n += TERVGroupDBCheckAndRebuild(&db.p) == 1;
             return db.p != nullptr ? n : 999;
         }},
        {"shares",
         [] {
             ShareDbOwner db{TERVShareDBOpenChecked()};
             int n = 0;
             for (int i = 0; i < 100 && db.p != nullptr; ++i) n += TERVShareDBCheckAndRebuild(&db.p) == 1;
             return db.p != nullptr ? n : 999;
         }},
    };
    for (const time_t dated : {kSecond, kSecond + 400L * 365 * 86400}) {
        for (const char *path : kSources) txmtest::SetFileTime(path, dated);
        clock_.Set(accounttest::SourcesChanged() + 2);
        for (const auto &db : dbs) {
            SCOPED_TRACE(std::string(db.what) + " dated " + std::to_string(dated));
            EXPECT_LE(db.builds(), 1);
        }
    }
}

TEST_F(DbStamp, AnOlderShareBuildRenamedOverTheLiveOneIsNotCurrent)
{
    ShareOwner docs;
    ASSERT_EQ(TERVShareGet("docs", &docs.p), 0);
    txmtest::WriteFile("/tmp/older.db", txmtest::ReadFile(TERV_SHARE_DB_PATH));
    // A writer's smb.conf: another file of the same size and second.
    txmtest::WriteFile(TERV_SMB_CONF ".new", "[more]\npath = /volume1/more\n");
    txmtest::SetFileTime(TERV_SMB_CONF ".new", kSecond);
    ASSERT_EQ(rename(TERV_SMB_CONF ".new", TERV_SMB_CONF), 0);
    ASSERT_EQ(TERVShareDBRebuild(), 0);

    ASSERT_EQ(rename("/tmp/older.db", TERV_SHARE_DB_PATH), 0);
    ShareOwner more;
    EXPECT_EQ(TERVShareGet("more", &more.p), 0);
    EXPECT_NE(TERVShareGet("docs", &docs.p), 0);
}

// A file of a build that stamped only the seconds is built once more.
TEST_F(DbStamp, ADatabaseWithOnlyTheSecondsIsNotCurrentOnce)
{
    const char key[] = "#TERV@SOURCE@STAMP";
    {
        ShareDbOwner db{TERVShareDBOpenChecked()};
        ASSERT_NE(db.p, nullptr);
        ASSERT_EQ(TLIBCBdbDelete(db.p->pDb, key, sizeof key), 0);
        EXPECT_EQ(TERVShareDBCheckAndRebuild(&db.p), 1);
        EXPECT_EQ(TERVShareDBCheckAndRebuild(&db.p), 0);
    }
    UserDbOwner db{TERVUserDBOpenChecked()};
    ASSERT_NE(db.p, nullptr);
    ASSERT_EQ(TLIBCBdbDelete(db.p->pDbMisc, key, sizeof key), 0);
    EXPECT_EQ(TERVUserDBCheckAndRebuild(&db.p), 1);
    EXPECT_EQ(TERVUserDBCheckAndRebuild(&db.p), 0);
}

}  // namespace
