// The group database: members kept as stored users, build failures, next gid, directory groups.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "account_test_util.h"
#include "terv_share.h"
#include "tlibc.h"
#include "txm_clock.h"
#include "txm_fixture.h"
#include "txm_test.h"

namespace {

// Checks how the group database is built from the account files, when it is rebuilt and what a
// failure leaves behind. A database is three files on one base: names and descriptions keyed by
// upper-case name, ids keyed by padded gid. Tests change source files through Account, open or
// rebuild, and read records back with Value. Whether a set is current depends on the clock, so the
// tests of that fix the time relative to the sources' change time.
const char *const kSuffixes[] = {".name.3827", ".id.3827", ".desc.3827"};

std::vector<ino_t> LiveInodes()
{
    // A rebuild replaces the files, so new inodes tell a rebuilt set from one left alone.
    return accounttest::Inodes(TERV_GROUP_DB_BASE, kSuffixes);
}

using accounttest::Account;
using accounttest::GroupDbOwner;
using accounttest::MetaInt;
using accounttest::Value;
using GroupDb = accounttest::AccountFilesTest;

TEST_F(GroupDb, MembersAreStoredAsExistingUsersInTheirStoredCase)
{
    Account("/etc/group", "root:x:0:\nStaff:x:100:nobody,ghost,ALICE\n");
    GroupDbOwner db{TERVGroupDBOpenChecked()};
    ASSERT_NE(db.p, nullptr) << std::hex << TLIBCErrGet();
    EXPECT_EQ(Value(db.p->pDbName, "STAFF"), std::string("Staff:x:100:alice") + '\0');
    EXPECT_EQ(Value(db.p->pDbName, "ROOT"), std::string("root:x:0:") + '\0');
    // 100 is padded to 16 digits, and the record leads to the key in the name file.
    EXPECT_EQ(Value(db.p->pDbId, "0000000000000100"), std::string("STAFF") + '\0');
    EXPECT_EQ(Value(db.p->pDbDesc, "STAFF"), std::string("Staff:The staff") + '\0');
    const auto keys = txmtest::DbKeys(std::string(TERV_GROUP_DB_BASE) + ".id.3827");
    EXPECT_NE(std::find(keys.begin(), keys.end(), "#CURRENT_GID"), keys.end());

    char stored[64];
    EXPECT_EQ(TERVGroupDBCheckExists(db.p, "STAFF", 5, stored, sizeof(stored)), 1);
    EXPECT_STREQ(stored, "Staff");
    EXPECT_EQ(TERVGroupDBCheckExists(db.p, "STAFF", 5, nullptr, 0), 1);
    EXPECT_EQ(TERVGroupDBCheckExists(db.p, "GHOSTS", 6, stored, sizeof(stored)), 0);
    // An absent name gives 0 and not -1, but still sets a code.
    EXPECT_EQ(TLIBCErrGet(), 0x1800);
}

TEST_F(GroupDb, BuildFailures)
{
    struct Case {
        const char *what;
        const char *path;
        std::optional<std::string> content;
        int code;
    };
    const Case cases[] = {
        // Group entries cannot be normalised without a group database.
        {"group member", "/etc/group", "Staff:x:100:alice,@x\n", 0x4000},
        {"empty gid", "/etc/group", "Staff:x::alice\n", 0x4000},
        {"name too long for its key", "/etc/group", std::string(129, 'g') + ":x:5:\n", 0x0100},
        {"no descriptions", "/etc/group_desc", std::nullopt, 0x0900},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // Restores all sources first, so that a case breaks only the one it names.
        txmtest::WriteAccountFiles(txmtest::DefaultAccounts());
        Account(c.path, c.content);
        // The pointer difference is the case's index, giving /tmp/gbuild.0 and so on, so no case
        // meets files of another.
        const std::string base = std::string("/tmp/gbuild.") + std::to_string(&c - cases);
        GroupDbOwner db;
        EXPECT_EQ(TERVGroupDBOpenFile(&db.p, base.c_str()), -1);
        EXPECT_EQ(TLIBCErrGet(), c.code);
        EXPECT_EQ(db.p, nullptr);
    }
}

TEST_F(GroupDb, AnOpenThatFailsIsNoReasonToRebuild)
{
    // An hour after the change the set counts as current, so its age gives no reason for a
    // rebuild.
    const txmtest::FixedClock clock(accounttest::SourcesChanged() + 3600);
    {
        GroupDbOwner first{TERVGroupDBOpenChecked()};
        ASSERT_NE(first.p, nullptr);
    }
    accounttest::ExpectNoRebuildOnAFailedOpen(TERV_GROUP_DB_BASE, kSuffixes, [] {
        TLIBCErrSetCode(0);
        TERV_GROUP_DB *db = TERVGroupDBOpenChecked();
        // The code is read before the close, which could change it.
        txmtest::SaveResult r{db != nullptr ? 0 : -1, TLIBCErrGet()};
        TERVGroupDBClose(db);
        return r;
    });
}

// A rebuild failed or killed at each of its calls, and on a full volume:
// the three files as they were with the failure's code, or the whole new
// set; after a kill, once the next open has run, one of the two.
class GroupDbRebuild : public GroupDb, public testing::WithParamInterface<accounttest::SweepPart> {
protected:
    void SetUp() override
    {
        GroupDb::SetUp();
        GroupDbOwner first{TERVGroupDBOpenChecked()};
        ASSERT_NE(first.p, nullptr);
        // The old set has to be taken before the sources change, and the new one after the
        // rebuild. The sources stay changed, so a later rebuild aims at the new set.
        set_.TakeOld();
        Account("/etc/group", "root:x:0:\nStaff:x:100:alice\nguests:x:101:\n");
        Account("/etc/group_desc", "Staff:The staff\nguests:Visitors\n");
        ASSERT_EQ(TERVGroupDBRebuild(), 0);
        set_.TakeNew();
        set_.Lay();
    }
    static int Reopen()
    {
        GroupDbOwner db;
        return TERVGroupDBOpen(&db.p, TERV_GROUP_DB_BASE);
    }

    accounttest::SetGenerations set_{TERV_GROUP_DB_BASE, {std::begin(kSuffixes), std::end(kSuffixes)}};
};

TEST_P(GroupDbRebuild, AFailedOrKilledCallLeavesTheOldSetOrTheNew)
{
    set_.Sweep(GetParam(), TERVGroupDBRebuild, Reopen);
}

INSTANTIATE_TEST_SUITE_P(Calls, GroupDbRebuild, testing::ValuesIn(accounttest::SetSweepParts()),
                         accounttest::SweepPartName);

// Not a parameterised test although the fixture allows it, so neither this body nor SetUp may call
// GetParam.
TEST_F(GroupDbRebuild, AFullVolumeLeavesTheOldSetOrTheNew)
{
    txmtest::MountTmpfs("/tmp", 512);
    // The first SetUp ran before the mount, so it is repeated to lay the files with the small
    // volume in place.
    SetUp();
    set_.FillUntilBuilt(TERVGroupDBRebuild, Reopen);
}

TEST_F(GroupDb, NextGidFromTheIndexLineWithinItsRangeElseTheLargestGid)
{
    struct Case {
        const char *indexLine;
        int32_t want;
    };
    // 70000 is taken as it stands. 100000 is out of range and the last case has no line, so both
    // fall back to 100, the larger of the gids 0 and 100.
    const Case cases[] = {
        {"#$_@GID__INDEX@_$70000$\n", 70000},
        {"#$_@GID__INDEX@_$100000$\n", 100},
        {"", 100},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.indexLine);
        Account("/etc/group", std::string(c.indexLine) + "root:x:0:\nStaff:x:100:alice\n");
        const std::string base = std::string("/tmp/gid.") + std::to_string(&c - cases);
        GroupDbOwner db;
        ASSERT_EQ(TERVGroupDBOpenFile(&db.p, base.c_str()), 1);
        EXPECT_EQ(MetaInt(db.p->pDbId, "#CURRENT_GID"), c.want);
    }
}

TEST_F(GroupDb, SourcesAreComparedAndDescriptionsAreRequired)
{
    // The clock an hour after the sources' change, which their status alone tells.
    txmtest::SetFileTime("/etc/group_desc", 1500000000);
    struct stat st {};
    ASSERT_EQ(stat("/etc/group_desc", &st), 0);
    // Setting a file's time moves its ctime to the present, so the clock is derived from the ctime
    // and not from the time set.
    txmtest::FixedClock clock(st.st_ctime + 3600);
    GroupDbOwner db{TERVGroupDBOpenChecked()};
    ASSERT_NE(db.p, nullptr);
    auto before = LiveInodes();

    // The rebuilt name file reflects the user database of now.
    Account("/etc/passwd", "root:x:0:0:root:/root:/bin/bash\nALICE:x:1001:100::/:/bin/sh\n");
    Account("/etc/shadow", "root:*:1::::::\nALICE:*:1::::::\n");
    txmtest::SetFileTime("/etc/passwd", 1600000000);
    txmtest::SetFileTime("/etc/group", 1600000000);
    // 1 means rebuilt, with db.p giving the new records; 0 means the set was current.
    ASSERT_EQ(TERVGroupDBCheckAndRebuild(&db.p), 1);
    auto after = LiveInodes();
    for (size_t i = 0; i < after.size(); ++i) EXPECT_NE(after[i], before[i]) << kSuffixes[i];
    EXPECT_EQ(Value(db.p->pDbName, "STAFF"), std::string("Staff:x:100:ALICE") + '\0');
    EXPECT_EQ(TERVGroupDBCheckAndRebuild(&db.p), 0);

    // Built in the second of a change: not current until two seconds after it.
    ASSERT_EQ(stat("/etc/group", &st), 0);
    // The group file was the last source touched. A set built one second after that change counts
    // as outdated, so the check rebuilds it, still at +1.
    clock.Set(st.st_ctime + 1);
    ASSERT_EQ(TERVGroupDBRebuild(), 0);
    ASSERT_EQ(TERVGroupDBOpen(&db.p, TERV_GROUP_DB_BASE), 0);
    EXPECT_EQ(TERVGroupDBCheckAndRebuild(&db.p), 1);
    // The set in hand dates from +1 and is rebuilt once more; the one built at +2 is current, so
    // the next check gives 0.
    clock.Set(st.st_ctime + 2);
    EXPECT_EQ(TERVGroupDBCheckAndRebuild(&db.p), 1);
    EXPECT_EQ(TERVGroupDBCheckAndRebuild(&db.p), 0);

    Account("/etc/group_desc", std::nullopt);
    EXPECT_EQ(TERVGroupDBCheckAndRebuild(&db.p), -1);
    // The code differs from the 0x0900 that a first build gives for the same missing file.
    EXPECT_EQ(TLIBCErrGet(), 0x0600);
}

TEST_F(GroupDb, DirectoryGroupsOnlyWhenBound)
{
    Account("/usr/terv/etc/private/ldap_group", "devs@corp:1\n");
    Account("/usr/terv/etc/private/ldap_user", "");
    Account("/etc/tervinfo.conf", "ldapbinded=\"yes\"\n");
    GroupDbOwner db{TERVGroupDBOpenChecked()};
    ASSERT_NE(db.p, nullptr);
    // The group is stored with gid -1 and no members, whatever the 1 in its source line.
    EXPECT_EQ(Value(db.p->pDbName, "DEVS@CORP"), std::string("devs@corp:x:-1:") + '\0');

    Account("/etc/tervinfo.conf", "ldapbinded=\"no\"\n");
    ASSERT_EQ(TERVGroupDBRebuild(), 0);
    // The old handle belongs to the set from before the rebuild, so the new records need a fresh
    // open.
    TERVGroupDBClose(db.p);
    db.p = TERVGroupDBOpenChecked();
    ASSERT_NE(db.p, nullptr);
    EXPECT_EQ(Value(db.p->pDbName, "DEVS@CORP"), "(absent)");
    EXPECT_FALSE(tlibc::ExistsNoFollow(txmtest::kEventToolLog));
}

}  // namespace
