// What the NAS knows of its domain: recorded DCs, the SID and names by SID,
// the PDC address, the stored winbind account, the trusted-domain list and
// the valid-share cache.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "terv_domain.h"
#include "terv_domain_cache.h"
#include "tlibc.h"
#include "txm_clock.h"
#include "txm_stand_in.h"
#include "txm_test.h"

namespace {

using Args = std::vector<std::string>;

const std::string kNet = "/usr/terv/bin/net";
const std::string kWbinfo = "/usr/terv/bin/wbinfo";
const std::string kPrivate = "/usr/terv/etc/private/";
const std::string kSmbConf = "/usr/terv/etc/smb.conf";

const char kAdsConf[] = "[global]\n\tsecurity=ads\n\tworkgroup=CORP\n\trealm=CORP.EXAMPLE.COM\n";

class DomainInfo : public testing::Test {
protected:
    void SetUp() override
    {
        txmtest::MakeDirs(kPrivate);
        txmtest::PlaceStandIn(kNet);
        txmtest::PlaceStandIn(kWbinfo);
        txmtest::WriteFile(kSmbConf, kAdsConf);
        txmtest::WriteFile("/etc/tervinfo.conf", "runsamba=\"yes\"\n");
        txmtest::WriteFile("/etc.defaults/tervinfo.conf", "supporttrustdomain=\"yes\"\n");
    }
};

// A record counts up to and including 30 seconds: now - 30 gives 1 and now - 31 gives 0. A record
// without a time, or with one in the future, counts too.
TEST_F(DomainInfo, RecordedDcCountsForThirtySeconds)
{
    const time_t now = 1700000000;
    // Holds the time still, so that a slow run cannot turn 30 seconds into 31.
    txmtest::FixedClock clock(now);
    struct Case {
        const char *what;
        std::string file;
        int rc;
    } cases[] = {
        {"no time recorded", "ads:dc_name=dc1.corp\n", 1},
        {"30 seconds old", "ads:dc_name=dc1.corp\nads:mtime=" + std::to_string(now - 30) + "\n", 1},
        {"31 seconds old", "ads:dc_name=dc1.corp\nads:mtime=" + std::to_string(now - 31) + "\n", 0},
        {"in the future", "ads:dc_name=dc1.corp\nads:mtime=" + std::to_string(now + 600) + "\n", 1},
        {"no DC", "ads:mtime=" + std::to_string(now) + "\nrpc:desthost=pdc\n", 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        txmtest::WriteFile(kPrivate + "domain_info", c.file);
        char dc[64] = "";
        EXPECT_EQ(TERVWinDomainInfoDCGet("ads:dc_name", "ads:mtime", dc, sizeof dc), c.rc);
        if (c.rc == 1) {
            EXPECT_STREQ(dc, "dc1.corp");
        }
    }
    unlink((kPrivate + "domain_info").c_str());
    char dc[64];
    // A missing file is an error, unlike a file without a usable DC, which gives 0.
    EXPECT_EQ(TERVWinDomainInfoDCGet("ads:dc_name", "ads:mtime", dc, sizeof dc), -1);

    // The value is built from a printf format, and the first set creates the file that was just
    // removed.
    ASSERT_EQ(TERVWinDomainInfoSet("rpc:desthost", "%s:%d", "pdc", 139), 0);
    ASSERT_EQ(TERVWinDomainInfoSet("rpc:mtime", "%ld", static_cast<long>(now)), 0);
    EXPECT_EQ(txmtest::ReadFile(kPrivate + "domain_info"), "rpc:desthost=pdc:139\nrpc:mtime=1700000000\n");
    EXPECT_EQ(TERVWinDomainInfoDCGet("rpc:desthost", "rpc:mtime", dc, sizeof dc), 1);
    EXPECT_STREQ(dc, "pdc:139");
}

TEST_F(DomainInfo, PdcAddressIsTheFirstLineWithoutItsPort)
{
    struct Case {
        const char *content;  // null: no file
        int rc;
        const char *ip;
        int code;
    } cases[] = {
        {"192.168.100.200:389\n10.0.0.1\n", 1, "192.168.100.200", 0},
        {"10.0.0.1\n", 1, "10.0.0.1", 0},
        {"dc-of-sixteen-ch\n", -1, nullptr, 0x1100},
        {"", -1, nullptr, 0x0A00},
        {nullptr, -1, nullptr, 0x0900},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.content != nullptr ? c.content : "(none)");
        // Removes the previous case's file, so that the null case really finds none.
        unlink((kPrivate + "pdc_ip").c_str());
        if (c.content != nullptr) txmtest::WriteFile(kPrivate + "pdc_ip", c.content);
        char ip[16] = "unchanged";
        ASSERT_EQ(TERVWinGetPDCIP(ip), c.rc);
        if (c.rc == 1) {
            EXPECT_STREQ(ip, c.ip);
        } else {
            EXPECT_EQ(TLIBCErrGet(), c.code);
        }
    }
}

TEST_F(DomainInfo, SidComesFromWinbindByRealmThenWorkgroup)
{
    char sid[64];
    // The file service is off: no tool is asked.
    txmtest::WriteFile("/etc/tervinfo.conf", "runsamba=\"no\"\n");
    // 0 means there is no domain to ask about, which is not an error. Security "user" below gives
    // the same answer.
    EXPECT_EQ(TERVWinDomSidGet(sid, sizeof sid), 0);
    txmtest::WriteFile("/etc/tervinfo.conf", "runsamba=\"yes\"\n");
    txmtest::WriteFile(kSmbConf, "[global]\n\tsecurity=user\n\tworkgroup=WORKGROUP\n");
    EXPECT_EQ(TERVWinDomSidGet(sid, sizeof sid), 0);
    // Covers both calls above: neither may have started wbinfo.
    EXPECT_TRUE(txmtest::StandInCalls(kWbinfo).empty());

    txmtest::WriteFile(kSmbConf, kAdsConf);
    // The realm is asked first and fails, so the lookup has to fall back to the workgroup.
    txmtest::AnswerStandIn(kWbinfo, {"-D", "CORP.EXAMPLE.COM"}, {{.status = 1, .err = "no such domain\n"}});
    txmtest::AnswerStandIn(kWbinfo, {"-D", "CORP"},
                           {{.out = "Name              : CORP\nAlt_Name          : corp.example.com\n"
                                    "SID               : S-1-5-21-11-22-33\nActive Directory  : Yes\n"}});
    ASSERT_EQ(TERVWinDomSidGet(sid, sizeof sid), 1);
    EXPECT_STREQ(sid, "S-1-5-21-11-22-33");
    auto calls = txmtest::StandInCalls(kWbinfo);
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].args, (Args{"-D", "CORP.EXAMPLE.COM"}));
    EXPECT_EQ(calls[1].args, (Args{"-D", "CORP"}));

    // A SID that does not fit the buffer is no SID.
    char small[17];
    // The SID has 17 characters and needs 18 bytes with its terminator, so 17 are one too few.
    EXPECT_EQ(TERVWinDomSidGet(small, sizeof small), -1);
    EXPECT_EQ(TLIBCErrGet(), 0xDB00);
}

TEST_F(DomainInfo, NameOfASidIsTheLineBeforeItsType)
{
    // The name itself contains a space, so the type must be split off at the last one:
    // "CORP\Domain Admins 2" gives "CORP\Domain Admins".
    txmtest::AnswerStandIn(kWbinfo, {"-s", "S-1-5-21-1-512"}, {{.out = "CORP\\Domain Admins 2\n"}});
    txmtest::AnswerStandIn(kWbinfo, {"-s", "S-1-5-21-1-9"}, {{.status = 1}});
    // A line without a space has no type to split off and is refused.
    txmtest::AnswerStandIn(kWbinfo, {"-s", "S-1-5-21-1-10"}, {{.out = "oneword\n"}});
    char name[64];
    ASSERT_EQ(TERVDomainNameGetBySid("S-1-5-21-1-512", name, sizeof name), 0);
    EXPECT_STREQ(name, "CORP\\Domain Admins");
    char small[8];
    // Unlike a SID, a name may be cut: 8 bytes hold the 7 characters "CORP\Do" and the terminator,
    // and the call still returns 0.
    ASSERT_EQ(TERVDomainNameGetBySid("S-1-5-21-1-512", small, sizeof small), 0);
    EXPECT_STREQ(small, "CORP\\Do");
    EXPECT_EQ(TERVDomainNameGetBySid("S-1-5-21-1-9", name, sizeof name), -1);
    EXPECT_TRUE(txmtest::SyslogContains("wbinfo Get name fail. sid=S-1-5-21-1-9"));
    EXPECT_EQ(TERVDomainNameGetBySid("S-1-5-21-1-10", name, sizeof name), -1);
}

// The password starts after the first "%", so "p%w" stays whole, and without a "%" it is empty.
// "administrator" has 13 letters, so a user buffer of 13 bytes fails and one of 14 succeeds.
TEST_F(DomainInfo, StoredAccountSplitsIntoItsThreeParts)
{
    struct Case {
        const char *out;
        int cbUser;
        int rc;
        const char *domain, *user, *pass;
    } cases[] = {
        {"CORP\\admin%pw\n", 32, 0, "CORP", "admin", "pw"},
        {"CORP\\admin%p%w\n", 32, 0, "CORP", "admin", "p%w"},
        {"CORP\\admin\n", 32, 0, "CORP", "admin", ""},
        {"CORP\\administrator%pw\n", 13, -1, nullptr, nullptr, nullptr},
        {"CORP\\administrator%pw\n", 14, 0, "CORP", "administrator", "pw"},
        {"No authorised user configured\n", 32, -1, nullptr, nullptr, nullptr},
        {"", 32, -1, nullptr, nullptr, nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.out);
        txmtest::ClearStandInAnswers();
        txmtest::AnswerStandIn(kNet, {"getauthuser"}, {{.out = c.out}});
        char domain[32], user[32], pass[32];
        ASSERT_EQ(TERVWinGetAuthUser(domain, sizeof domain, user, c.cbUser, pass, sizeof pass), c.rc);
        // Failing cases have null expectations, which must not reach the string comparisons.
        if (c.rc != 0) continue;
        EXPECT_STREQ(domain, c.domain);
        EXPECT_STREQ(user, c.user);
        EXPECT_STREQ(pass, c.pass);
    }
    EXPECT_EQ(TERVWinGetAuthUser(nullptr, 1, nullptr, 1, nullptr, 1), -1);

    // Holds characters that a shell would interpret, so the exact match of the input below also
    // shows that none did.
    const char secret[] = "Auth-Secret;$(x)";
    TERVWinSetAuthUser("CORP", "admin", secret);
    auto calls = txmtest::StandInCalls(kNet);
    // Stops the test here if nothing ran, since back() on an empty vector is undefined.
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.back().args, (Args{"setauthuser", "-U", "admin", "-W", "CORP"}));
    // The password travels on standard input, ended by a newline; the argument list holds only the
    // user and the domain.
    EXPECT_EQ(calls.back().input, std::string(secret) + "\n");
    EXPECT_EQ(txmtest::SecretLeaks(secret, {kPrivate}), "");
}

TEST_F(DomainInfo, TrustedDomainsNeedTheAuthenticationTestUnlessLocal)
{
    txmtest::AnswerStandIn(kWbinfo, {"-e", "--verbose"},
                           {{.out = "TRUSTED.EXAMPLE.COM=TRUSTED\nOTHER.EXAMPLE.COM=OTHER\n"
                                    "CORP.EXAMPLE.COM=CORP\n[TRUSTED]\nFQDN=trusted.example.com\n"
                                    "[OTHER]\nFQDN=other.example.com\n[CORP]\nFQDN=corp.example.com\n"}});
    // The blank line must be skipped. NOFQDN has no section in the verbose output, so it has no
    // full name to test with.
    txmtest::AnswerStandIn(kWbinfo, {"-e"}, {{.out = "CORP\n\nTRUSTED\nOTHER\nNOFQDN\n"}});
    // The local domain fails every test; OTHER answers only without a login.
    txmtest::AnswerStandIn(kNet, {"ads", "auth", "-P"}, {{.status = 1}});
    txmtest::AnswerStandIn(kNet, {"ads", "info"}, {{.status = 1}});
    txmtest::AnswerStandIn(kNet, {"lookup", "DC"}, {{.status = 1}});
    txmtest::AnswerStandIn(kNet, {"ads", "auth", "-S", "other.example.com"}, {{.status = 1}});
    txmtest::AnswerStandIn(kNet, {"ads", "info", "-S", "other.example.com"}, {{.status = 0}});

    ASSERT_EQ(TERVWinTrustDomainListBuild(), 0);
    // CORP stays although its tests fail, because it is the local domain. OTHER is dropped for its
    // failed login and NOFQDN for its missing full name.
    EXPECT_EQ(txmtest::ReadFile(kPrivate + "domain_list"), "CORP\nTRUSTED\n");
    EXPECT_TRUE(txmtest::SyslogContains("domain [OTHER] auth/bind fail"));
    EXPECT_TRUE(txmtest::SyslogContains("domain [CORP] DNS check LDAP srv fail"));
    Args asked;
    for (const auto &c : txmtest::StandInCalls(kNet)) {
        std::string line;
        for (const auto &a : c.args) line += (line.empty() ? "" : " ") + a;
        asked.push_back(line);
    }
    // The exact order shows where each domain's tests end: the local one goes through three,
    // TRUSTED passes at the first, and OTHER gets a second question without a login after its
    // first fails. NOFQDN is not asked about at all.
    EXPECT_EQ(asked, (Args{"ads auth -P", "ads info", "lookup DC corp.example.com",
                           "ads auth -S trusted.example.com -P", "ads auth -S other.example.com -P",
                           "ads info -S other.example.com"}));

    char buf[64];
    // The name is matched without regard to case.
    ASSERT_EQ(TERVWinTrustDomainFQDNGet("trusted", buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "trusted.example.com");
    ASSERT_EQ(TERVWinTrustDomainNameGet("other.example.com", buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "OTHER");
    EXPECT_EQ(TERVWinTrustDomainFQDNGet("NOFQDN", buf, sizeof buf), -1);
    // The buffer held "OTHER" from the call before, so a failed lookup must empty it.
    EXPECT_STREQ(buf, "");

    TLIB_SZLIST *list = TLIBCSzListAlloc(512);
    ASSERT_EQ(TERVWinTrustDomainListGet(&list), 0);
    ASSERT_EQ(list->nItem, 2);
    EXPECT_STREQ(TLIBCSzListGet(list, 1), "TRUSTED");
    TLIBCSzListFree(list);
}

TEST_F(DomainInfo, TrustedListWaitsForListWorkersAndNeedsTheCapability)
{
    txmtest::WriteFile(kPrivate + "domain_list", "OLD\n");
    // While this pid file exists the build returns 0 at once, runs no tool and leaves the old list
    // in place.
    txmtest::WriteFile("/tmp/domain_group.pid", "4242\n");
    EXPECT_EQ(TERVWinTrustDomainListBuild(), 0);
    EXPECT_TRUE(txmtest::StandInCalls().empty());
    EXPECT_EQ(txmtest::ReadFile(kPrivate + "domain_list"), "OLD\n");

    // Outside security "ads" only the local domain is listed, untested.
    unlink("/tmp/domain_group.pid");
    // With the old list gone, the names have to come from the wbinfo answer below.
    unlink((kPrivate + "domain_list").c_str());
    txmtest::WriteFile(kSmbConf, "[global]\n\tsecurity=domain\n\tworkgroup=CORP\n");
    txmtest::AnswerStandIn(kWbinfo, {"-e"}, {{.out = "TRUSTED\ncorp\n"}});
    TLIB_SZLIST *list = TLIBCSzListAlloc(512);
    ASSERT_EQ(TERVWinTrustDomainListGet(&list), 0);
    ASSERT_EQ(list->nItem, 1);
    // "corp" matches the workgroup CORP without regard to case and keeps the spelling winbind
    // gave; TRUSTED is left out.
    EXPECT_STREQ(TLIBCSzListGet(list, 0), "corp");
    TLIBCSzListFree(list);
    EXPECT_TRUE(txmtest::StandInCalls(kNet).empty());
    EXPECT_EQ(TERVWinIsLocalDomain("Corp"), 1);
    EXPECT_EQ(TERVWinIsLocalDomain("TRUSTED"), 0);
    EXPECT_EQ(TLIBCErrGet(), 0x0F00);

    txmtest::WriteFile("/etc.defaults/tervinfo.conf", "supporttrustdomain=\"no\"\n");
    // Without the capability, building the list and turning trusted domains on are both refused.
    EXPECT_EQ(TERVWinTrustDomainListBuild(), -1);
    EXPECT_EQ(TLIBCErrGet(), 0xD900);
    EXPECT_EQ(TERVWinTrustDomainEnableSet(1), -1);
    txmtest::WriteFile("/etc.defaults/tervinfo.conf", "supporttrustdomain=\"yes\"\n");
    ASSERT_EQ(TERVWinTrustDomainEnableSet(0), 0);
    // The choice goes to /etc/tervinfo.conf, while the capability is read from /etc.defaults.
    EXPECT_NE(txmtest::ReadFile("/etc/tervinfo.conf").find("enabletrustdomain=\"no\"\n"), std::string::npos);
}

TEST_F(DomainInfo, ValidShareCacheClearRemovesOnlyDomainCaches)
{
    // Called before this test has written any cache file, the clear returns -1.
    EXPECT_EQ(TERVWinDomainValidShareCacheClear(), -1);
    txmtest::WriteFile("/tmp/webfm/CORP.webfm.domain.validshare", "x");
    // The domain mark may stand at the end of the name or in the middle, and both forms must go;
    // the "local" one has to stay.
    txmtest::WriteFile("/tmp/webfm/webfm.domain.validshare.TRUSTED", "x");
    txmtest::WriteFile("/tmp/webfm/webfm.local.validshare", "x");
    ASSERT_EQ(TERVWinDomainValidShareCacheClear(), 0);
    EXPECT_EQ(txmtest::ReadFiles({"/tmp/webfm"}).size(), 1u);
    EXPECT_TRUE(tlibc::ExistsNoFollow("/tmp/webfm/webfm.local.validshare"));
}

}  // namespace
