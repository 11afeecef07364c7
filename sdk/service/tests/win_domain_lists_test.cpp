// The domain user and group lists: the background worker per kind, the list
// files it leaves, the SQLite database over them and the staleness tests.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstring>

#include <algorithm>
#include <string>
#include <vector>

#include "terv_domain.h"
#include "tlibc.h"
#include "txm_clock.h"
#include "txm_stand_in.h"
#include "txm_test.h"

namespace {

using Args = std::vector<std::string>;

const std::string kNet = "/usr/terv/bin/net";
const std::string kWbinfo = "/usr/terv/bin/wbinfo";
const std::string kPrivate = "/usr/terv/etc/private/";
// Built from kPrivate, so kPrivate has to stay defined above them: namespace-scope objects of one
// file are initialised in the order they are written.
const std::string kUserDb = kPrivate + ".db.domain_user";
const std::string kGroupDb = kPrivate + ".db.domain_group";
// Holds shell metacharacters on purpose. The tests want it back byte for byte on the tool's
// standard input, so a password that passed through a shell on the way would show up as a
// mismatch.
const char kSecret[] = "List-Secret;$(id)";

// A worker of the kind ran to its end: it wrote its pid file, removed it
// and left the database.
bool WorkerDone(const std::string &pidFile, const std::string &db)
{
    // Both halves are needed. Before the worker has written its pid file that file is absent too,
    // so its absence alone would be met too early. A database left by an earlier run also meets
    // the condition at once, so a test that starts a second run has to unlink the database first.
    return txmtest::WaitUntil([&] { return tlibc::ExistsNoFollow(db) && !tlibc::ExistsNoFollow(pidFile); });
}

std::vector<txmtest::StandInCall> Listings(const std::string &object)
{
    std::vector<txmtest::StandInCall> out;
    for (auto &c : txmtest::StandInCalls(kNet)) {
        // Matches the second argument, so "ads user -S ..." counts for "user", while
        // "getauthuser", a call with a single argument, is passed over by the size check before
        // args[1] is read.
        if (c.args.size() > 1 && c.args[1] == object) out.push_back(c);
    }
    return out;
}

class DomainLists : public testing::Test {
protected:
    void SetUp() override
    {
        txmtest::MakeDirs(kPrivate);
        txmtest::PlaceStandIn(kNet);
        txmtest::PlaceStandIn(kWbinfo);
        txmtest::WriteFile("/usr/terv/etc/smb.conf",
                           "[global]\n\tsecurity=ads\n\tworkgroup=CORP\n\trealm=CORP.EXAMPLE.COM\n"
                           "\tpassword server=10.0.0.5:389,*\n");
        // TERVWinGetDomainUGEx depends on this file: ListWithoutAFileFailsTheDatabaseBuild empties
        // it and then expects -1 with 0xD900.
        txmtest::WriteFile("/etc.defaults/tervinfo.conf", "supporttrustdomain=\"yes\"\n");
        txmtest::WriteFile(kPrivate + "domain_list", "CORP\n");
        txmtest::AnswerStandIn(kNet, {"getauthuser"}, {{.out = std::string("CORP\\admin%") + kSecret + "\n"}});
        txmtest::AnswerStandIn(kNet, {"ads", "user"}, {{.out = "CORP\\Alice\r\nCORP\\bob\r\n"}});
        txmtest::AnswerStandIn(kNet, {"ads", "group"}, {{.out = "CORP\\Domain Users\r\n"}});
    }
};

TEST_F(DomainLists, WorkerListsTheDomainIntoFileAndDatabase)
{
    // A return of 0 means only that the worker was started. The list file and the database may be
    // read no earlier than WorkerDone reports the end.
    ASSERT_EQ(TERVWinGetDomainUGEx(TERV_WIN_DOMAIN_USER, nullptr), 0);
    ASSERT_TRUE(WorkerDone("/tmp/domain_user.pid", kUserDb));
    EXPECT_TRUE(txmtest::SyslogContains("domain user starts building."));
    EXPECT_EQ(txmtest::ReadFile(kPrivate + "domain_user.CORP"), "CORP\\Alice\r\nCORP\\bob\r\n");

    auto calls = Listings("user");
    ASSERT_EQ(calls.size(), 1u);
    // The password is absent from the arguments, where other processes could read it. It is
    // expected on standard input with a newline after it.
    EXPECT_EQ(calls[0].args, (Args{"ads", "user", "-S", "10.0.0.5", "-U", "admin"}));
    EXPECT_EQ(calls[0].input, std::string(kSecret) + "\n");
    EXPECT_EQ(txmtest::SecretLeaks(kSecret, {kPrivate}), "");

    // Debian's sqlite3 reads what was built; the two line-end bytes are gone.
    auto rows = txmtest::Run({"/usr/bin/sqlite3", kUserDb, "SELECT Name FROM CORP ORDER BY Id;"});
    EXPECT_EQ(rows.status, 0) << rows.err;
    EXPECT_EQ(rows.out, "CORP\\Alice\nCORP\\bob\n");
    // SQLite takes a rollback journal left beside a database as the sign of an interrupted write,
    // which a later reader would first have to roll back.
    EXPECT_FALSE(tlibc::ExistsNoFollow(kUserDb + "-journal"));

    sqlite3 *db = nullptr;
    ASSERT_EQ(sqlite3_open_v2(kUserDb.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    // Every answer without a row says "not found"; nothing else does.
    struct Case {
        const char *name;
        int rc;
        const char *stored;
        int code;
    } cases[] = {
        {"corp\\alice", 1, "CORP\\Alice", 0},
        {"CORP\\BOB", 1, "CORP\\bob", 0},
        {"corp\\carol", 0, "", TLIBC_ERR_USER_NOT_FOUND},
        {"alice", 0, "", TLIBC_ERR_USER_NOT_FOUND},
        {"OTHER\\alice", 0, "", TLIBC_ERR_USER_NOT_FOUND},  // no such table
        {"corp\\alice' OR '1'='1", 0, "", TLIBC_ERR_USER_NOT_FOUND},
    };
    // The part before the backslash picks the table and the whole name is matched without regard
    // to case, so "corp\alice" finds "CORP\Alice" and returns the stored spelling. A bare "alice"
    // names no table, and the quote in the last case has to stay part of the name instead of
    // ending the SQL string.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        char stored[64] = "";
        // Cleared on each pass, so that a code left by an earlier lookup can't pass for the result
        // of this one. A hit has to leave it at 0.
        TLIBCErrSetCode(0);
        EXPECT_EQ(TERVWinDBCheckDomainUserExist(db, c.name, stored, sizeof stored), c.rc);
        EXPECT_STREQ(stored, c.stored);
        EXPECT_EQ(TLIBCErrGet(), c.code);
    }
    // Eight bytes hold the seven characters of "CORP\Al" and the terminator. A name cut short
    // still counts as found, so the return value doesn't tell a caller that the buffer was too
    // small.
    char small[8];
    EXPECT_EQ(TERVWinDBCheckDomainUserExist(db, "corp\\alice", small, sizeof small), 1);
    EXPECT_STREQ(small, "CORP\\Al");
    // A null handle or a buffer of size 0 gives -1, which keeps a bad call apart from the 0 of a
    // name that wasn't found.
    EXPECT_EQ(TERVWinDBCheckDomainUserExist(nullptr, "corp\\alice", small, sizeof small), -1);
    EXPECT_EQ(TERVWinDBCheckDomainUserExist(db, "corp\\alice", small, 0), -1);
    sqlite3_close(db);

    // A file that is no database fails the query: no answer either way.
    txmtest::WriteFile(kUserDb, std::string(4096, 'x'));
    // Opening succeeds even on this content, because SQLite reads the file header only when the
    // first statement needs it. The failure therefore appears in the lookup.
    ASSERT_EQ(sqlite3_open_v2(kUserDb.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    TLIBCErrSetCode(0);
    // The return value is the same 0 as for an unknown user. Only the error code tells a failed
    // read from a real "not found", so callers have to look at both.
    EXPECT_EQ(TERVWinDBCheckDomainUserExist(db, "corp\\alice", small, sizeof small), 0);
    EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_READ_FAILED);
    sqlite3_close(db);
}

TEST_F(DomainLists, OneWorkerPerKind)
{
    // The three-second delay keeps the user worker alive while the calls below are made. With a
    // quick answer it could be gone before the second request, which would then rightly start
    // another.
    txmtest::AnswerStandIn(kNet, {"ads", "user"}, {{.out = "CORP\\Alice\r\n", .delayMs = 3000}});
    ASSERT_EQ(TERVWinGetDomainUGEx(TERV_WIN_DOMAIN_USER, nullptr), 0);
    ASSERT_TRUE(txmtest::WaitUntil([] { return tlibc::ExistsNoFollow("/tmp/domain_user.pid"); }));
    const int worker = TLIBCProcPidFileRead("/tmp/domain_user.pid");
    // The worker leads its own process group, so a signal to that group reaches its children
    // without touching the caller.
    EXPECT_EQ(getpgid(worker), worker);

    // Another user rebuild starts nothing; a group rebuild still runs.
    EXPECT_EQ(TERVWinGetDomainUGEx(TERV_WIN_DOMAIN_USER, nullptr), 0);
    EXPECT_EQ(TERVWinGetDomainUGEx(TERV_WIN_DOMAIN_GROUP, nullptr), 0);
    ASSERT_TRUE(WorkerDone("/tmp/domain_group.pid", kGroupDb));
    ASSERT_TRUE(WorkerDone("/tmp/domain_user.pid", kUserDb));
    // The refused request also returned 0, so the count of listings is what shows that no second
    // user worker ran. It is taken after both workers have ended.
    EXPECT_EQ(Listings("user").size(), 1u);
    EXPECT_EQ(txmtest::ReadFile(kPrivate + "domain_group.CORP"), "CORP\\Domain Users\r\n");

    // The worker itself refuses to run beside another.
    txmtest::WriteFile("/tmp/domain_user.pid", "4242\n");
    TLIB_SZLIST *list = TLIBCSzListAlloc(512);
    TLIBCSzListPush(&list, "CORP");
    // Called directly, the worker function runs in the test process and returns its own result,
    // where TERVWinGetDomainUGEx would hand the work to a background process.
    EXPECT_EQ(TERVWinGetDomainUG(TERV_WIN_DOMAIN_USER, &list), -1);
    EXPECT_TRUE(txmtest::SyslogContains("Other process are updating the domain user/group."));
    // A refused worker must leave the pid file as it was, since the file belongs to the worker
    // already running. Removing it would let a third one start.
    EXPECT_EQ(txmtest::ReadFile("/tmp/domain_user.pid"), "4242\n");
    TLIBCSzListFree(list);
}

// A query child keeps none of the caller's named-lock files open: a lock
// the caller holds is the caller's alone.
TEST_F(DomainLists, QueryChildrenHoldNoLockFiles)
{
    // The tool lists the descriptors of its parent, the query child.
    txmtest::AnswerStandIn(kNet, {"ads", "user"},
                           {{.out = "CORP\\Alice\r\n",
                             .run = "read -r _ _ _ p _ < /proc/$PPID/stat; ls -l /proc/$p/fd > /tmp/query.fds"}});
    // The lock is taken in this process, and the direct call below forks its query child from
    // here, so a descriptor that isn't closed on the way would be inherited and show up in the
    // listing.
    ASSERT_EQ(TLIBCFileLock(TLIBC_LOCK_SMB | TLIBC_LOCK_EXCLUSIVE_NB, 0), 0);
    TLIB_SZLIST *list = TLIBCSzListAlloc(512);
    TLIBCSzListPush(&list, "CORP");
    EXPECT_EQ(TERVWinGetDomainUG(TERV_WIN_DOMAIN_USER, &list), 0);
    TLIBCSzListFree(list);
    TLIBCFileUnlock(TLIBC_LOCK_SMB);
    // Field 4 of /proc/PID/stat is the parent's pid. The script reads it for its own shell's
    // parent, the tool, and so arrives at the query child one level further up.
    const std::string fds = txmtest::ReadFileOr("/tmp/query.fds", "");
    // Descriptor 0 has to be listed, or the check after it would also pass on a missing or empty
    // listing.
    EXPECT_NE(fds.find(" 0 -> "), std::string::npos) << fds;
    EXPECT_EQ(fds.find("/tmp/lock/"), std::string::npos) << fds;
    EXPECT_EQ(txmtest::ReadFile(kPrivate + "domain_user.CORP"), "CORP\\Alice\r\n");
}

TEST_F(DomainLists, EmptyListingKeepsTheOldListOrLeavesAnEmptyOne)
{
    txmtest::AnswerStandIn(kNet, {"ads", "user"}, {{.out = ""}});
    txmtest::WriteFile(kPrivate + "domain_user.CORP", "CORP\\old\r\n");
    ASSERT_EQ(TERVWinGetDomainUGEx(TERV_WIN_DOMAIN_USER, "CORP"), 0);
    ASSERT_TRUE(WorkerDone("/tmp/domain_user.pid", kUserDb));
    EXPECT_EQ(txmtest::ReadFile(kPrivate + "domain_user.CORP"), "CORP\\old\r\n");
    auto rows = txmtest::Run({"/usr/bin/sqlite3", kUserDb, "SELECT Name FROM CORP;"});
    EXPECT_EQ(rows.out, "CORP\\old\n");
    // Each server with the domain account, then the machine account.
    Args asked;
    // The last argument tells the two kinds of query apart: "-U admin" ends in the user name, a
    // query with the machine account ends in "-P".
    for (const auto &c : Listings("user")) asked.push_back(c.args.back());
    EXPECT_EQ(asked, (Args{"admin", "-P"}));

    // With the old list gone there is nothing to keep, so an empty file is expected. The database
    // has to go too, or WorkerDone would be satisfied by the one from the first run.
    unlink((kPrivate + "domain_user.CORP").c_str());
    unlink(kUserDb.c_str());
    ASSERT_EQ(TERVWinGetDomainUGEx(TERV_WIN_DOMAIN_USER, "CORP"), 0);
    ASSERT_TRUE(WorkerDone("/tmp/domain_user.pid", kUserDb));
    // The fallback "(none)" separates a missing file from an empty one. The empty file matters
    // because the database build fails for a listed domain without a file.
    EXPECT_EQ(txmtest::ReadFileOr(kPrivate + "domain_user.CORP", "(none)"), "");
    rows = txmtest::Run({"/usr/bin/sqlite3", kUserDb, "SELECT count(*) FROM CORP;"});
    EXPECT_EQ(rows.out, "0\n");
    for (const auto &[path, content] : txmtest::ReadFiles({kPrivate})) {
        EXPECT_EQ(path.find(".tmp."), std::string::npos) << path;
    }
}

TEST_F(DomainLists, TrustedDomainsAreAskedAtTheirFqdnWithTheMachineAccount)
{
    txmtest::WriteFile(kPrivate + "domain_list", "CORP\nTRUSTED\nNOFQDN\n");
    txmtest::WriteFile(kPrivate + "trust_domain_info", "[TRUSTED]\nFQDN=trusted.example.com\n");
    txmtest::WriteFile(kPrivate + "domain_user.NOFQDN", "NOFQDN\\kept\r\n");
    // Answers are chosen by leading arguments, so this one serves only queries sent to
    // trusted.example.com. CORP still gets the answer from SetUp.
    txmtest::AnswerStandIn(kNet, {"ads", "user", "-S", "trusted.example.com"}, {{.out = "TRUSTED\\Tom\r\n"}});
    TLIB_SZLIST *list = TLIBCSzListAlloc(512);
    for (const char *d : {"CORP", "TRUSTED"}) TLIBCSzListPush(&list, d);
    // NOFQDN has a list file but no FQDN: it is skipped, and its file is
    // what the database reads.
    TLIBCSzListPush(&list, "NOFQDN");
    // The direct call has finished when it returns, so the files can be read at once and the pid
    // file must already be gone.
    ASSERT_EQ(TERVWinGetDomainUG(TERV_WIN_DOMAIN_USER, &list), 0);
    TLIBCSzListFree(list);
    EXPECT_EQ(txmtest::ReadFile(kPrivate + "domain_user.TRUSTED"), "TRUSTED\\Tom\r\n");
    EXPECT_EQ(txmtest::ReadFile(kPrivate + "domain_user.NOFQDN"), "NOFQDN\\kept\r\n");
    bool trustedAsked = false;
    for (const auto &c : Listings("user")) {
        if (c.args == Args{"ads", "user", "-S", "trusted.example.com", "-P"}) trustedAsked = true;
        EXPECT_EQ(std::find(c.args.begin(), c.args.end(), "NOFQDN"), c.args.end());
    }
    EXPECT_TRUE(trustedAsked);
    auto rows = txmtest::Run({"/usr/bin/sqlite3", kUserDb, "SELECT Name FROM TRUSTED; SELECT Name FROM NOFQDN;"});
    EXPECT_EQ(rows.out, "TRUSTED\\Tom\nNOFQDN\\kept\n");
    EXPECT_FALSE(tlibc::ExistsNoFollow("/tmp/domain_user.pid"));
}

TEST_F(DomainLists, ListWithoutAFileFailsTheDatabaseBuild)
{
    txmtest::WriteFile(kPrivate + "domain_list", "CORP\nGONE\n");
    txmtest::WriteFile(kPrivate + "domain_group.CORP", "CORP\\g\r\n");
    txmtest::WriteFile(kGroupDb, "old database");
    // GONE is listed but has no domain_group.GONE, so the whole build fails although CORP's file
    // is fine. The old database has to survive byte for byte, with no partly built file beside it.
    EXPECT_EQ(TERVWinBuildDomainDB(TERV_WIN_DOMAIN_GROUP), -1);
    EXPECT_EQ(TLIBCErrGet(), 0x0900);
    EXPECT_EQ(txmtest::ReadFile(kGroupDb), "old database");
    for (const auto &[path, content] : txmtest::ReadFiles({kPrivate})) {
        // rfind with position 0 tests for a prefix, here for files named after the database with a
        // further suffix.
        EXPECT_EQ(path.rfind(kGroupDb + ".", 0), std::string::npos) << path;
    }
    // 2 is neither the user nor the group kind, and both entry points have to reject it.
    EXPECT_EQ(TERVWinBuildDomainDB(2), -1);
    EXPECT_EQ(TERVWinGetDomainUGEx(2, nullptr), -1);
    EXPECT_EQ(TLIBCErrGet(), 0x0D00);
    txmtest::WriteFile("/etc.defaults/tervinfo.conf", "");
    EXPECT_EQ(TERVWinGetDomainUGEx(TERV_WIN_DOMAIN_USER, nullptr), -1);
    EXPECT_EQ(TLIBCErrGet(), 0xD900);
}

TEST(DomainListAge, StaleAfterThreeHundredSeconds)
{
    const time_t now = 1700000000;
    txmtest::FixedClock clock(now);
    const std::string path = "/tmp/domain_user";
    txmtest::WriteFile(path, "");
    struct Case {
        time_t mtime;
        int stale;
    } cases[] = {{now, 0}, {now - 300, 0}, {now - 301, 1}, {now + 5, 1}};
    // The limit itself is still fresh: an age of 300 is not stale, 301 is. A time in the future
    // counts as stale too, so a clock that was set back can't keep a list alive.
    for (const auto &c : cases) {
        SCOPED_TRACE(now - c.mtime);
        txmtest::SetFileTime(path, c.mtime);
        EXPECT_EQ(TERVWinDomainListIsStale(path.c_str()), c.stale);
    }
    EXPECT_EQ(TERVWinDomainListIsStale("/tmp/none"), 1);
    EXPECT_EQ(TERVWinDomainListIsStale(nullptr), 1);
}

TEST(DomainListAge, DatabaseExpiryRecordAfterThreeHundredSeconds)
{
    const time_t now = 1700000000;
    txmtest::FixedClock clock(now);
    TLIB_BDB *db = TLIBCBdbOpen("/tmp/names.db", O_CREAT | O_RDWR, 0);
    ASSERT_NE(db, nullptr);
    EXPECT_EQ(TERVWinBdbIsNeedToRebuild(db), 1);  // no record
    const char key[] = "#TERV@EXPIRE@TIME";
    for (const auto &[stored, want] : std::vector<std::pair<uint32_t, int>>{{now - 300, 0}, {now - 301, 1}, {now + 9, 1}}) {
        SCOPED_TRACE(now - stored);
        // The record is a raw four-byte integer, and its key is stored without the terminating
        // zero because strlen doesn't count it.
        ASSERT_EQ(TLIBCBdbSet(db, key, strlen(key), &stored, sizeof stored), 0);
        EXPECT_EQ(TERVWinBdbIsNeedToRebuild(db), want);
    }
    void *value = nullptr;
    // Each set replaced the record before it, so the value read is the last one, now + 9. It is
    // released with TLIBCBdbDataFree, and copied with memcpy because a void pointer promises no
    // alignment.
    ASSERT_EQ(TERVWinBdbExpireTimeGet(db, &value), 0);
    uint32_t back = 0;
    memcpy(&back, value, sizeof back);
    EXPECT_EQ(back, static_cast<uint32_t>(now + 9));
    TLIBCBdbDataFree(value);
    TLIBCBdbClose(db);
    // A null handle gives 0, "no rebuild", unlike the null path above, which counts as stale. Only
    // the error code shows that the call was wrong.
    EXPECT_EQ(TERVWinBdbIsNeedToRebuild(nullptr), 0);
    EXPECT_EQ(TLIBCErrGet(), 0x0D00);
}

}  // namespace
