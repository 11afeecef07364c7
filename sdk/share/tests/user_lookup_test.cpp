// User lookups through the user database and the name service, account
// expiry and the stored forms of names.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "account_test_util.h"
#include "terv_share.h"
#include "tlibc_err.h"
#include "txm_clock.h"
#include "txm_test.h"
#include "tlibc_raii.h"

namespace {

using accounttest::AccountFilesTest;

using UserOwner = tlibc::Slot<TERV_USER, TERVUserFree>;

// A domain user in the account files, read by the "files" name service, and
// a line for it in the user configuration, which domain users do not use.
class UserLookup : public AccountFilesTest {
protected:
    void SetUp() override
    {
        AccountFilesTest::SetUp();
        auto accounts = txmtest::DefaultAccounts();
        *accounts.files["/etc/passwd"] += "CORP\\bob:x:70001:70000:Bob B:/home/CORP/bob:/bin/sh\n";
        *accounts.files["/etc/shadow"] += "CORP\\bob:$6$s$h:19000:5:99999:7::20100:\n";
        *accounts.files["/etc/tervuser.conf"] += "CORP\\bob:9:tail\n";
        txmtest::WriteAccountFiles(accounts);
    }
};

TEST_F(UserLookup, DomainUsersComeFromTheNameServiceByNameAndUid)
{
    txmtest::FixedClock clock(static_cast<time_t>(19002) * 86400);
    UserOwner byName;
    ASSERT_EQ(TERVUserGet("CORP\\bob", &byName.p), 0) << std::hex << TLIBCErrGet();
    UserOwner byUid;
    ASSERT_EQ(TERVUserGetByUID(70001, &byUid.p), 0) << std::hex << TLIBCErrGet();
    for (const TERV_USER *u : {byName.p, byUid.p}) {
        EXPECT_STREQ(u->szName, "CORP\\bob");
        EXPECT_STREQ(u->szPasswd, "$6$s$h");
        EXPECT_EQ(u->uid, 70001u);
        EXPECT_EQ(u->gid, 70000u);
        EXPECT_STREQ(u->szGecos, "Bob B");
        EXPECT_STREQ(u->szHomeDir, "/home/CORP/bob");
        EXPECT_EQ(u->expireDays, 20100);
        EXPECT_EQ(u->blNoPasswdChange, 1);  // changed 2 days ago, minimum age 5
        EXPECT_EQ(u->nUserConf, 0);
        EXPECT_STREQ(u->szUserConf, "");
    }

    // Local users still come from the database, with their configuration.
    UserOwner alice;
    ASSERT_EQ(TERVUserGet("ALICE", &alice.p), 0);
    EXPECT_STREQ(alice.p->szName, "alice");
    EXPECT_EQ(alice.p->nUserConf, 7);

    UserOwner none;
    TLIBCErrSetCode(0);
    EXPECT_EQ(TERVUserGet("CORP\\nobody9", &none.p), -1);
    EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_USER_NOT_FOUND);
    EXPECT_EQ(TERVUserGetByUID(4242, &none.p), -1);
    EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_USER_NOT_FOUND);
    EXPECT_EQ(TERVUserGet(nullptr, &none.p), -1);
    EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_BAD_PARAMETER);
}

TEST_F(UserLookup, ExpiryDayEndsAtLocalMidnightOfTheSystemZone)
{
    struct Case {
        const char *tz;   // "/etc/TZ"; null: none
        int day;
        time_t now;
        int want;
    };
    constexpr time_t kEnd = 20001LL * 86400;  // midnight UTC after day 20000
    const Case cases[] = {
        {"CST-8\n", 20000, kEnd - 28800 - 1, 0},
        {"CST-8\n", 20000, kEnd - 28800, 1},
        {"CST-8\n", -1, kEnd * 2, 0},
        {"CST-8\n", 0, 86400 - 28800, 1},
        // Day 20000 is 2024-10-04, in summer time: UTC-4.
        {"EST5EDT,M3.2.0,M11.1.0\n", 20000, kEnd + 14400 - 1, 0},
        {"EST5EDT,M3.2.0,M11.1.0\n", 20000, kEnd + 14400, 1},
        // Without a newline the zone already in effect is kept.
        {"CST-8", 20000, kEnd - 28800, 0},
    };
    setenv("TZ", "UTC0", 1);
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << (c.tz ? c.tz : "(none)") << " day " << c.day << " now " << c.now);
        setenv("TZ", "UTC0", 1);
        txmtest::WriteFile("/etc/TZ", c.tz);
        txmtest::FixedClock clock(c.now);
        EXPECT_EQ(TERVUserCheckExpired(c.day), c.want);
    }

    txmtest::WriteFile("/etc/TZ", "CST-8\n");
    txmtest::FixedClock clock(20101LL * 86400);
    EXPECT_EQ(TERVUserCheckExpiredByName("CORP\\bob"), 1);
    EXPECT_EQ(TERVUserCheckExpiredByName("alice"), 0);  // alice never expires
    EXPECT_EQ(TERVUserCheckExpiredByName("ghost"), -1);
    EXPECT_EQ(TERVUserCheckExpiredByName(nullptr), -1);
}

TEST_F(UserLookup, SmbHashesNeedBuffersOf33Bytes)
{
    char a[33] = "";
    char b[33] = "";
    ASSERT_EQ(TERVUserSmbHashGet("Alice", a, 33, b, 33), 0);
    EXPECT_STREQ(a, std::string(32, 'A').c_str());
    EXPECT_STREQ(b, std::string(32, 'B').c_str());
    EXPECT_EQ(TERVUserSmbHashGet("alice", a, 32, b, 33), -1);
    EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_BAD_PARAMETER);
    EXPECT_EQ(TERVUserSmbHashGet("ghost", a, 33, b, 33), -1);
    EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_USER_NOT_FOUND);

    accounttest::Account("/usr/terv/etc/private/smbpasswd", "alice:1001:AAAA:BBBB:[U]:\n");
    txmtest::SetFileTime("/etc/passwd", 1900000000);  // the database is rebuilt
    EXPECT_EQ(TERVUserSmbHashGet("alice", a, 33, b, 33), -1);
    EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_BAD_FORMAT);
}

TEST_F(UserLookup, RealNameIsTheStoredForm)
{
    char name[64] = "x";
    ASSERT_EQ(TERVUserGetRealName("ALICE", name, sizeof name), 0);
    EXPECT_STREQ(name, "alice");
    EXPECT_EQ(TERVUserGetRealName("ghost", name, sizeof name), -1);
    EXPECT_STREQ(name, "");
    // Domain names are asked from the domain database only, which is not
    // built here.
    EXPECT_EQ(TERVUserGetRealName("corp\\bob", name, sizeof name), -1);
    EXPECT_STREQ(name, "");
    EXPECT_EQ(TERVUserGetRealName("alice", nullptr, 8), -1);
}

}  // namespace
