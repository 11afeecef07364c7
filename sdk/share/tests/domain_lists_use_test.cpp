// What the share and account code takes from the domain lists: their
// refresh, the stored form of a domain name, domain entries of valid user
// lists and the domain's administrator groups.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

#include "terv_domain.h"
#include "terv_share.h"
#include "tlibc.h"
#include "txm_clock.h"
#include "txm_fixture.h"
#include "txm_stand_in.h"
#include "txm_test.h"

namespace {

const std::string kNet = "/usr/terv/bin/net";
const std::string kWbinfo = "/usr/terv/bin/wbinfo";
// Ends in a slash, so the tests append a file name directly.
const std::string kPrivate = "/usr/terv/etc/private/";
const std::string kSmbConf = "/usr/terv/etc/smb.conf";

class DomainListUse : public testing::Test {
protected:
    void SetUp() override
    {
        txmtest::MakeDirs(kPrivate);
        txmtest::PlaceStandIn(kNet);
        txmtest::PlaceStandIn(kWbinfo);
        txmtest::WriteFile(kSmbConf, "[global]\n\tsecurity=ads\n\tworkgroup=CORP\n\trealm=CORP.EXAMPLE.COM\n"
                                     "\tpassword server=10.0.0.5\n");
        txmtest::WriteFile("/etc/tervinfo.conf", "runsamba=\"yes\"\n");
        // The refresh depends on this file: the refresh test empties it at its end and then
        // expects -1, even when forced.
        txmtest::WriteFile("/etc.defaults/tervinfo.conf", "supporttrustdomain=\"yes\"\n");
        txmtest::WriteFile(kPrivate + "domain_list", "CORP\n");
        txmtest::AnswerStandIn(kNet, {"ads", "user"}, {{.out = "CORP\\Alice\r\n"}});
        txmtest::AnswerStandIn(kNet, {"ads", "group"}, {{.out = "CORP\\Staff\r\n"}});
    }

    // Counts the recorded net calls whose second argument is the object, so "ads user" counts for
    // "user". The size check comes first, so that a call with fewer than two arguments is passed
    // over and not indexed.
    static size_t Listings(const std::string &object)
    {
        size_t n = 0;
        for (const auto &c : txmtest::StandInCalls(kNet)) n += c.args.size() > 1 && c.args[1] == object;
        return n;
    }
};

// Each case gives both prefix files an age and checks whether a refresh starts a build. The
// refresh returns 0 either way, so the evidence is the database files, the pid files and the
// recorded net calls.
TEST_F(DomainListUse, RefreshRebuildsWhenForcedOrStale)
{
    const time_t now = 1700000000;
    // The clock stands still because the limit is tested to the second: an age of 300 is still
    // fresh, 301 is stale. A running clock could carry the first over the limit.
    txmtest::FixedClock clock(now);
    struct Case {
        const char *what;
        time_t prefixTime;  // 0: no prefix file
        int force;
        bool rebuilds;
    } cases[] = {
        {"fresh", now - 300, 0, false},
        {"fresh but forced", now - 10, 1, true},
        {"stale", now - 301, 0, true},
        {"never built", 0, 0, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        for (const char *kind : {"domain_user", "domain_group"}) {
            // Removed even when written again below: "never built" would otherwise find the files
            // of the case before it.
            unlink((kPrivate + kind).c_str());
            if (c.prefixTime != 0) {
                txmtest::WriteFile(kPrivate + kind, "");
                txmtest::SetFileTime(kPrivate + kind, c.prefixTime);
            }
        }
        // Calls and databases of the previous case must go before the refresh. Left-over calls
        // would add to the counts below, and left-over databases would end the wait before the new
        // build is done.
        txmtest::ClearStandInCalls();
        unlink((kPrivate + ".db.domain_user").c_str());
        unlink((kPrivate + ".db.domain_group").c_str());
        ASSERT_EQ(TERVUserDomainListRefresh(c.force), 0);
        ASSERT_EQ(TERVGroupDomainListRefresh(c.force), 0);
        if (c.rebuilds) {
            // Both conditions are needed. Missing pid files alone also describe the moment before
            // a worker starts; a database alone may appear while its worker still runs and could
            // disturb the next case.
            ASSERT_TRUE(txmtest::WaitUntil([] {
                return tlibc::ExistsNoFollow(kPrivate + ".db.domain_user") &&
                       tlibc::ExistsNoFollow(kPrivate + ".db.domain_group") &&
                       !tlibc::ExistsNoFollow("/tmp/domain_user.pid") &&
                       !tlibc::ExistsNoFollow("/tmp/domain_group.pid");
            }));
        } else {
            sleep(2);  // a worker would have written its pid file by now
            EXPECT_FALSE(tlibc::ExistsNoFollow("/tmp/domain_user.pid"));
        }
        // Exactly one listing per rebuild, so a build that fetches its list twice fails here too.
        EXPECT_EQ(Listings("user"), c.rebuilds ? 1u : 0u);
        EXPECT_EQ(Listings("group"), c.rebuilds ? 1u : 0u);
    }
    txmtest::WriteFile("/etc.defaults/tervinfo.conf", "");
    EXPECT_EQ(TERVUserDomainListRefresh(1), -1);
}

// Builds the database directly from the per-domain list, with no refresh or worker. "corp\ALICE"
// then finds the row whatever its case and returns the stored spelling "CORP\Alice", without the
// list's line ending.
TEST_F(DomainListUse, DomainNamesComeFromTheDomainDatabase)
{
    txmtest::WriteFile(kPrivate + "domain_user.CORP", "CORP\\Alice\r\n");
    ASSERT_EQ(TERVWinBuildDomainDB(TERV_WIN_DOMAIN_USER), 0);
    char name[64] = "x";
    ASSERT_EQ(TERVUserGetRealName("corp\\ALICE", name, sizeof name), 0);
    EXPECT_STREQ(name, "CORP\\Alice");
    EXPECT_EQ(TERVUserGetRealName("corp\\bob", name, sizeof name), -1);
    // The buffer still held "CORP\Alice" from the lookup before, so this shows that a failed
    // lookup empties it.
    EXPECT_STREQ(name, "");
}

// Local names are still looked up: ALICE becomes alice and ghost is dropped. CORP\Bob stays
// although no domain database was built here. The returned list belongs to the caller, who
// releases it with free.
TEST_F(DomainListUse, ValidUserListsTakeDomainEntriesAsWrittenWhileTheirDataIsStale)
{
    txmtest::WriteAccountFiles(txmtest::DefaultAccounts());
    TERV_USER_DB *users = TERVUserDBOpenChecked();
    TERV_GROUP_DB *groups = TERVGroupDBOpenChecked();
    ASSERT_NE(users, nullptr);
    ASSERT_NE(groups, nullptr);
    char *out = nullptr;
    size_t cbOut = 0;
    // No expiry record in either database: the domain data counts as stale.
    ASSERT_EQ(TERVUserGetValidUserList2("CORP\\Bob,@CORP\\Staff,ALICE,ghost", &out, &cbOut, groups, users), 0);
    EXPECT_STREQ(out, "CORP\\Bob,@CORP\\Staff,alice");
    free(out);
    TERVUserDBClose(users);
    TERVGroupDBClose(groups);
}

// A domain name is left out of a valid-user list only when the domain
// database has no row of it: a database that cannot be opened or read fails
// the list, which would otherwise come out short or empty and open the share
// to all.
TEST_F(DomainListUse, OnlyANameTheDomainDatabaseLacksIsLeftOut)
{
    txmtest::WriteAccountFiles(txmtest::DefaultAccounts());
    // An hour after the sources' change: the databases built now stay current.
    struct stat sources {};
    ASSERT_EQ(stat("/etc/passwd", &sources), 0);
    // Also stored as the expiry record below, which therefore has an age of zero under the fixed
    // clock.
    const time_t now = sources.st_ctime + 3600;
    txmtest::FixedClock clock(now);
    const std::string db = kPrivate + ".db.domain_user";
    const std::string outside = "[global]\n\tsecurity=user\n\tworkgroup=CORP\n";
    // A failed ASSERT in here leaves the lambda, not the test.
    auto build = [] {
        txmtest::WriteFile(kPrivate + "domain_user.CORP", "CORP\\Alice\r\n");
        ASSERT_EQ(TERVWinBuildDomainDB(TERV_WIN_DOMAIN_USER), 0);
    };
    struct Case {
        const char *what;
        // Puts the domain database, or smb.conf, into the state of the case; runs after the loop
        // has removed the one and reset the other.
        std::function<void()> lay;
        const char *name;
        int code;          // the real-name lookup's, 0 when found
        const char *list;  // of "alice,<name>"
    };
    const Case cases[] = {
        {"a row", build, "corp\\ALICE", 0, "alice,CORP\\Alice"},
        {"no row", build, "CORP\\bob", TLIBC_ERR_USER_NOT_FOUND, "alice"},
        {"a domain without a table", build, "OTHER\\bob", TLIBC_ERR_USER_NOT_FOUND, "alice"},
        // Outside a domain the list passes over domain names altogether.
        {"no database outside a domain", [&] { txmtest::WriteFile(kSmbConf, outside); }, "CORP\\bob",
         TLIBC_ERR_USER_NOT_FOUND, "alice"},
        {"no database in a domain", [] {}, "CORP\\bob", TLIBC_ERR_OPEN_FAILED, "(failed 0x0900)"},
        {"a folder at the database", [&] { txmtest::MakeDirs(db); }, "CORP\\bob", TLIBC_ERR_OPEN_FAILED,
         "(failed 0x0900)"},
        {"a damaged database", [&] { txmtest::WriteFile(db, std::string(4096, 'x')); }, "CORP\\Alice",
         TLIBC_ERR_READ_FAILED, "(failed 0x0A00)"},
    };
    // Domain names are looked up only while the user database's domain data
    // is fresh.
    TERV_USER_DB *users = TERVUserDBOpenChecked();
    // Opened and closed at once so that the database files exist: the open below passes O_RDWR
    // without a create flag.
    ASSERT_NE(users, nullptr);
    TERVUserDBClose(users);
    TLIB_BDB *names = TLIBCBdbOpen(TERV_USER_DB_BASE ".name.3827", O_RDWR, 0);
    ASSERT_NE(names, nullptr);
    const char expireKey[] = "#TERV@EXPIRE@TIME";
    const uint32_t stored = now;
    // The key is stored without its terminating NUL and the time as a raw 32-bit value. The file
    // is closed before the library opens it again, so that the record is found there.
    ASSERT_EQ(TLIBCBdbSet(names, expireKey, strlen(expireKey), &stored, sizeof stored), 0);
    ASSERT_EQ(TLIBCBdbClose(names), 0);
    users = TERVUserDBOpenChecked();
    TERV_GROUP_DB *groups = TERVGroupDBOpenChecked();
    ASSERT_NE(users, nullptr);
    ASSERT_NE(groups, nullptr);
    // Guards the whole table: were the data stale, domain names would be taken as written and the
    // cases would not reach the domain database.
    ASSERT_EQ(TERVWinBdbIsNeedToRebuild(users->pDbName), 0);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // The database may be a file or, after the folder case, a directory.
        txmtest::RemoveAll(db);
        txmtest::WriteFile(kSmbConf, "[global]\n\tsecurity=ads\n\tworkgroup=CORP\n\trealm=CORP.EXAMPLE.COM\n");
        c.lay();
        char name[64] = "x";
        // Cleared so that the code checked below comes from this lookup; the found case expects it
        // to stay 0.
        TLIBCErrSetCode(0);
        EXPECT_EQ(TERVUserGetRealName(c.name, name, sizeof name), c.code == 0 ? 0 : -1);
        EXPECT_EQ(TLIBCErrGet(), c.code);
        if (c.code != 0) {
            EXPECT_STREQ(name, "");
        }
        // The local alice stands first to tell a shortened list from a failed one: "no row" yields
        // "alice", while a missing database in a domain must yield the error and not "alice".
        const std::string list = std::string("alice,") + c.name;
        char *out = nullptr;
        // With out starting as null, the free below also holds for a failed call that leaves it
        // untouched.
        size_t cbOut = 0;
        std::string got;
        if (TERVUserGetValidUserList2(list.c_str(), &out, &cbOut, groups, users) == 0) {
            got = out;
        } else {
            char code[32];
            snprintf(code, sizeof code, "(failed 0x%04X)", TLIBCErrGet());
            got = code;
        }
        free(out);
        EXPECT_EQ(got, c.list);
    }
    TERVUserDBClose(users);
    TERVGroupDBClose(groups);
}

// The groups are found by SID, so their names may be in any language. The domain's SID from "-D"
// gets the suffixes 512 and 519, and each result is resolved with "-s": "CORP\Domänen-Admins 2"
// loses its trailing " 2" and is written to smb.conf as @"CORP\Domänen-Admins", the two joined by
// a comma.
TEST_F(DomainListUse, AdministratorGroupsAreNamedByTheDomainSid)
{
    txmtest::WriteFile(kSmbConf, "[global]\n\tsecurity=ads\n\tworkgroup=CORP\n\trealm=CORP.EXAMPLE.COM\n");
    txmtest::WriteFile("/var/run/winbindd.pid", "1\n");
    txmtest::AnswerStandIn(kWbinfo, {"-D", "CORP.EXAMPLE.COM"}, {{.out = "SID               : S-1-5-21-4-5-6\n"}});
    txmtest::AnswerStandIn(kWbinfo, {"-s", "S-1-5-21-4-5-6-512"}, {{.out = "CORP\\Domänen-Admins 2\n"}});
    txmtest::AnswerStandIn(kWbinfo, {"-s", "S-1-5-21-4-5-6-519"}, {{.out = "CORP\\Organisations-Admins 2\n"}});
    ASSERT_EQ(TERVGroupAddDomainAdminGrp(), 0);
    char value[256] = "";
    ASSERT_EQ(TLIBCFileGetSectionValue(kSmbConf.c_str(), "global", "admin users", value, sizeof value), 0);
    EXPECT_STREQ(value, "@\"CORP\\Domänen-Admins\",@\"CORP\\Organisations-Admins\"");
}

}  // namespace
