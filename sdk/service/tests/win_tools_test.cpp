// The domain tool steps: ADS joins across the listed DCs, Kerberos logins, the workgroup, LDAP servers.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "krb5_read.h"
#include "terv_domain.h"
#include "tlibc.h"
#include "txm_stand_in.h"
#include "txm_test.h"

namespace {

using Args = std::vector<std::string>;

const std::string kNet = "/usr/terv/bin/net";
const std::string kKinit = "/usr/terv/sbin/kinit";
const std::string kSyncTime = "/usr/terv/bin/tervsyncdctime";
const std::string kNmblookup = "/usr/terv/bin/nmblookup";
const std::string kPrivate = "/usr/terv/etc/private/";
const std::string kState = TERV_WIN_STATE_FILE;
// The characters after the dash mean something to a shell, so a password that went through one
// would reach the tool changed.
const char kPassword[] = "s3cret-Pw;$(x)";

// The working request of an ADS join.
struct Join {
    TERV_WIN_JOIN_INFO info;
    // The pointer members refer to literals and to kPassword, which live as long as the program,
    // so a Join owns nothing. Tests overwrite single members afterwards to make a bad request.
    Join(const char *dcs)
    {
        memset(&info, 0, sizeof info);
        info.type = 1;
        info.szDomain = const_cast<char *>("CORP");
        info.szUser = const_cast<char *>("admin");
        info.szPassword = const_cast<char *>(kPassword);
        snprintf(info.szRealm, sizeof info.szRealm, "CORP.EXAMPLE.COM");
        snprintf(info.szNetBIOSDomain, sizeof info.szNetBIOSDomain, "CORP");
        snprintf(info.szDCList, sizeof info.szDCList, "%s", dcs);
    }
};

// The lookup's own result is not checked and the buffer starts zeroed, so a key that is missing
// shows up in the caller's comparison and not here.
std::string StateValue(const std::string &key)
{
    char value[256] = {};
    TLIBCFileGetKeyValue(kState.c_str(), key.c_str(), value, sizeof value, 0);
    return value;
}

class WinTools : public testing::Test {
protected:
    void SetUp() override
    {
        txmtest::MakeDirs(kPrivate);
        for (const auto &tool : {kNet, kKinit, kSyncTime, kNmblookup}) txmtest::PlaceStandIn(tool);
    }
};

TEST_F(WinTools, AdsJoinRetriesAtTheListedDcsFromTheLast)
{
    // The first join and the one at dc2.corp fail; the tool sees smb.ads.
    txmtest::AnswerStandIn(kNet, {"ads", "join"},
                           {{.status = 1, .err = "no DC\n", .run = "cat /usr/terv/etc/smb.ads > /tmp/smb.ads.seen"},
                            {.status = 1, .err = "refused\n"},
                            {.status = 0, .out = "Joined 'NAS' to realm 'CORP.EXAMPLE.COM'\n"}});
    Join join("127.0.0.1,*,dc_x,dc2.corp:389");
    ASSERT_EQ(WINICheckAndJoinDomain(&join.info, 1, 1), 0);

    // The first try names no server and leaves the choice to the tool.
    const Args base = {"ads", "join", "-U", "admin", "-s", "/usr/terv/etc/smb.ads"};
    auto calls = txmtest::StandInCalls(kNet);
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0].args, base);
    Args second = base, third = base;
    // The retries go through the list from its end: first dc2.corp with its port kept, then
    // 127.0.0.1. The entries "*" and "dc_x" between them are passed over, although the Kerberos
    // configuration does take "dc_x".
    second.insert(second.end(), {"-S", "dc2.corp:389"});
    third.insert(third.end(), {"-S", "127.0.0.1"});
    EXPECT_EQ(calls[1].args, second);
    EXPECT_EQ(calls[2].args, third);
    // The password travels on standard input, ended by a line break. The exact argument lists
    // above show that it is not on the command line, where other processes could read it.
    for (const auto &call : calls) EXPECT_EQ(call.input, std::string(kPassword) + "\n");

    // The DC list is copied whole into the password server line, "*" and port included; only the
    // retries pick from it.
    EXPECT_EQ(txmtest::ReadFile("/tmp/smb.ads.seen"),
              "[global]\nsecurity=ads\nworkgroup=CORP\nclient ldap sasl wrapping=sign\nrealm=CORP.EXAMPLE.COM\n"
              "password server=127.0.0.1,*,dc_x,dc2.corp:389\n");
    EXPECT_FALSE(tlibc::ExistsNoFollow("/usr/terv/etc/smb.ads"));
    // Error text and output of all tries are gathered in the order they ran, so the record shows
    // why the earlier ones failed.
    EXPECT_EQ(txmtest::ReadFile(kPrivate + "last_join_info"),
              "no DC\nrefused\nJoined 'NAS' to realm 'CORP.EXAMPLE.COM'\n");
    EXPECT_TRUE(txmtest::SyslogContains("joined domain with signing"));
    // The tool output and the state are kept on disk after the join, so the password must not turn
    // up in either.
    EXPECT_EQ(txmtest::SecretLeaks(kPassword, {kPrivate, kState}), "");
}

TEST_F(WinTools, FailedJoinsRecordTheirStateAndLeaveNoSmbAds)
{
    txmtest::AnswerStandIn(kNet, {}, {{.status = 1}});
    // Only "*" and a name the tool could misread: nothing to retry at.
    Join ads("*,dc;x");
    EXPECT_EQ(WINICheckAndJoinDomain(&ads.info, 1, 0), -1);
    // The single call is the first try without a server; neither entry of the list led to a
    // second.
    EXPECT_EQ(txmtest::StandInCalls(kNet).size(), 1u);
    EXPECT_EQ(StateValue("WINICheckAndJoinDomain"), "join domain fail");
    EXPECT_FALSE(tlibc::ExistsNoFollow("/usr/terv/etc/smb.ads"));

    // An NT4 join is not retried.
    txmtest::ClearStandInCalls();
    txmtest::AnswerStandIn(kNet, {"rpc", "join"}, {{.status = 1, .run = "cat /usr/terv/etc/smb.ads > /tmp/nt4"}});
    Join nt4("dc1");
    EXPECT_EQ(WINICheckAndJoinDomain(&nt4.info, 0, 0), -1);
    auto calls = txmtest::StandInCalls(kNet);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].args, (Args{"rpc", "join", "-U", "admin", "-s", "/usr/terv/etc/smb.ads"}));
    // An NT4 join gets its own set of keys: realm "*", NTLMv2 switched off and no wrapping line.
    EXPECT_EQ(txmtest::ReadFile("/tmp/nt4"),
              "[global]\nsecurity=domain\nworkgroup=CORP\nrealm=*\nclient NTLMv2 auth=no\npassword server=dc1\n");

    // A line break would add settings to smb.ads: nothing is run.
    txmtest::ClearStandInCalls();
    Join broken("dc1");
    snprintf(broken.info.szRealm, sizeof broken.info.szRealm, "CORP.EXAMPLE.COM\nsecurity=user");
    // The first error stays recorded, so without emptying the state "join domain fail" would still
    // stand in winstate_error and hide the new one.
    txmtest::WriteFile(kState, "");
    EXPECT_EQ(WINICheckAndJoinDomain(&broken.info, 1, 0), -1);
    EXPECT_TRUE(txmtest::StandInCalls().empty());
    EXPECT_EQ(StateValue("winstate_error"), "Error System.");
    EXPECT_EQ(txmtest::SecretLeaks(kPassword, {kPrivate, kState}), "");
}

TEST_F(WinTools, KerberosLoginFailingOnceRetriesWithTheListedKdcs)
{
    // The second try writes /etc/krb5.conf anew, so the first version has to be copied while kinit
    // runs.
    txmtest::AnswerStandIn(kKinit, {},
                           {{.err = "kinit: Cannot contact any KDC for realm\n", .run = "cp /etc/krb5.conf /tmp/krb5.first"},
                            {.status = 0}});
    Join join("127.0.0.1,*,dc_x,dc2.corp:389");
    ASSERT_EQ(WINIDoKrb5Login(&join.info, 1), 0);

    auto kinit = txmtest::StandInCalls(kKinit);
    ASSERT_EQ(kinit.size(), 2u);
    for (const auto &call : kinit) {
        EXPECT_EQ(call.args, (Args{"admin@CORP.EXAMPLE.COM"}));
        EXPECT_EQ(call.input, std::string(kPassword) + "\n");
    }
    auto sync = txmtest::StandInCalls(kSyncTime);
    // The time is synchronised once for each try, and before kinit, because Kerberos refuses a
    // login when the clocks are too far apart.
    ASSERT_EQ(sync.size(), 2u);
    EXPECT_EQ(sync[0].args, (Args{"CORP.EXAMPLE.COM"}));
    EXPECT_LT(sync[0].seq, kinit[0].seq);

    // The first try leaves finding a KDC to DNS; the second turns the lookup off and relies on the
    // listed KDCs, without "*" and without the port of dc2.corp.
    auto first = krb5test::ReadKrb5Conf("/tmp/krb5.first", "CORP.EXAMPLE.COM");
    EXPECT_EQ(first.dnsLookupKdc, "true");
    auto second = krb5test::ReadKrb5Conf("/etc/krb5.conf", "CORP.EXAMPLE.COM");
    ASSERT_TRUE(second.loaded);
    EXPECT_EQ(second.defaultRealm, "CORP.EXAMPLE.COM");
    EXPECT_EQ(second.dnsLookupKdc, "false");
    EXPECT_EQ(second.kdcs, (std::vector<std::string>{"127.0.0.1", "dc_x", "dc2.corp"}));
    EXPECT_TRUE(txmtest::SyslogContains("kinit success"));
    EXPECT_EQ(txmtest::SecretLeaks(kPassword, {kPrivate, kState, "/etc/krb5.conf"}), "");
}

TEST_F(WinTools, KerberosLoginFailureRecordsTheToolsFirstErrorLine)
{
    // Only the first line is recorded, and without its carriage return, which would otherwise end
    // up inside the state value.
    txmtest::AnswerStandIn(kKinit, {}, {{.status = 1, .err = "kinit: Password incorrect.\r\nmore\n"}});
    Join join("");
    EXPECT_EQ(WINIDoKrb5Login(&join.info, 1), -1);
    // Without a DC list there is nothing else to try.
    EXPECT_EQ(txmtest::StandInCalls(kKinit).size(), 1u);
    EXPECT_EQ(StateValue("WINIDoKrb5Login"), "kinit: Password incorrect.");
    // An empty DC list still writes a configuration, but one with no KDC lines.
    EXPECT_EQ(krb5test::ReadKrb5Conf("/etc/krb5.conf", "CORP.EXAMPLE.COM").kdcs, std::vector<std::string>{});

    // A login tool that is not there fails the step.
    txmtest::RemoveAll(kKinit);
    // Emptied so that winstate_error can take the new error in place of the wrong password
    // recorded above.
    txmtest::WriteFile(kState, "");
    EXPECT_EQ(WINIDoKrb5Login(&join.info, 0), -1);
    EXPECT_EQ(StateValue("winstate_error"), "Error System.");
    EXPECT_TRUE(txmtest::SyslogContains("/usr/terv/sbin/kinit fail"));

    // A realm with a line break writes no configuration and runs nothing.
    txmtest::PlaceStandIn(kKinit);
    txmtest::ClearStandInCalls();
    // With the old file gone, its absence after the call proves that nothing was written.
    txmtest::RemoveAll("/etc/krb5.conf");
    snprintf(join.info.szRealm, sizeof join.info.szRealm, "CORP\n[realms]");
    EXPECT_EQ(WINIDoKrb5Login(&join.info, 1), -1);
    EXPECT_FALSE(tlibc::ExistsNoFollow("/etc/krb5.conf"));
    EXPECT_TRUE(txmtest::StandInCalls().empty());
    EXPECT_TRUE(txmtest::SyslogContains("can't create krb5 conf"));
    EXPECT_EQ(txmtest::SecretLeaks(kPassword, {kPrivate, kState}), "");
}

TEST_F(WinTools, WorkgroupComesFromTheFirstTargetThatNamesIt)
{
    // The first target answers, but with no group line, which counts the same as no name: the
    // search moves on to the next one.
    txmtest::AnswerStandIn(kNmblookup, {"-A", "127.0.0.2"}, {{.out = "Looking up status of 127.0.0.2\nNo reply\n"}});
    // INet~Services carries the same #1c group mark as a domain and comes first, so it has to be
    // passed over to reach CORP.
    txmtest::AnswerStandIn(kNmblookup, {"-A", "127.0.0.1"},
                           {{.out = "Looking up status of 127.0.0.1\n"
                                    "\tINet~Services  #1c$ - #GROUP$ B <ACTIVE>\n"
                                    "\tCORP           #1c$ - #GROUP$ B <ACTIVE>\n"}});
    char name[32] = "";
    ASSERT_EQ(WINIWorkgroup(name, sizeof name, "*,127.0.0.2,127.0.0.1:389"), 0);
    EXPECT_STREQ(name, "CORP");
    auto calls = txmtest::StandInCalls(kNmblookup);
    ASSERT_EQ(calls.size(), 2u);
    // "*" is not a host and is never asked; for the last target the port is cut off, as the next
    // check shows.
    EXPECT_EQ(calls[0].args, (Args{"-A", "127.0.0.2"}));
    EXPECT_EQ(calls[1].args, (Args{"-A", "127.0.0.1"}));
    EXPECT_EQ(txmtest::ReadFile(kPrivate + "workgroup"), "Workgroup: CORP\n");
    EXPECT_TRUE(txmtest::SyslogContains("didn't find workgroup name!! check target=127.0.0.2"));
    char back[32] = "";
    // The file just written must be readable by the function that an ADS join without a NetBIOS
    // name depends on.
    ASSERT_EQ(WINIReadADSWorkgroup(back, sizeof back), 0);
    EXPECT_STREQ(back, "CORP");

    // The only real target names no workgroup, so the search ends in failure and records its
    // state.
    EXPECT_EQ(WINIWorkgroup(name, sizeof name, "127.0.0.2,*"), -1);
    EXPECT_EQ(StateValue("WINIWorkgroup"), "Can't get domain workgroup.");
}

// Any host of the LAN can answer the status query: a name that Samba or a
// tool would read as more than the one name counts as no name, and the
// next target is asked.
TEST_F(WinTools, WorkgroupAnswersThatAreNoPlainNameCountAsNone)
{
    const std::string good = "\tCORP           #1c$ - #GROUP$ B <ACTIVE>\n";
    // A comma, "@" or "[" has a meaning in smb.conf, a leading "-" looks like an option, and
    // control characters could pass for blanks. The run of 31 letters is one too long for a buffer
    // of 31 bytes, which also holds the terminator.
    for (const std::string &name :
         std::vector<std::string>{"X,@users,Y", "corp\\", "-x", "a;b", "a=b", "[homes]", std::string(31, 'N'),
                                  "X\t@users\t@Y", "X\v@users", "X\x7f@users", "X\r@users"}) {
        SCOPED_TRACE(name);
        // Answers and calls would otherwise carry over from the name before, and the call count
        // would be wrong.
        txmtest::ClearStandInAnswers();
        txmtest::ClearStandInCalls();
        // Removed so that the file read below can only come from this round.
        txmtest::RemoveAll(kPrivate + "workgroup");
        txmtest::AnswerStandIn(kNmblookup, {"-A", "127.0.0.3"}, {{.out = "\t" + name + " #1c$ - #GROUP$ B <ACTIVE>\n"}});
        txmtest::AnswerStandIn(kNmblookup, {"-A", "127.0.0.1"}, {{.out = good}});
        char out[31] = "";
        ASSERT_EQ(WINIWorkgroup(out, sizeof out, "127.0.0.3,-y,127.0.0.1"), 0);
        EXPECT_STREQ(out, "CORP");
        EXPECT_EQ(txmtest::ReadFile(kPrivate + "workgroup"), "Workgroup: CORP\n");
        auto calls = txmtest::StandInCalls(kNmblookup);
        ASSERT_EQ(calls.size(), 2u);  // the "-y" target is never asked
        EXPECT_EQ(calls[1].args, (Args{"-A", "127.0.0.1"}));
    }
    // A name that fits the buffer exactly is taken.
    txmtest::ClearStandInAnswers();
    // Thirty letters and the terminator fill the 31 bytes, the longest name that this buffer can
    // take.
    txmtest::AnswerStandIn(kNmblookup, {"-A", "127.0.0.1"}, {{.out = "\t" + std::string(30, 'N') + " #1c$ - #GROUP$\n"}});
    char out[31] = "";
    ASSERT_EQ(WINIWorkgroup(out, sizeof out, "127.0.0.1"), 0);
    EXPECT_EQ(out, std::string(30, 'N'));
}

TEST_F(WinTools, LdapServersAndRealmInformation)
{
    // The first search gets two addresses, the second a failing tool.
    txmtest::AnswerStandIn(kNet, {"lookup", "ldap"}, {{.out = "127.0.0.1\n127.0.0.2\n"}, {.status = 1}});
    // Here 1 means success and 0 failure, unlike the steps above, which return 0 and -1.
    ASSERT_EQ(TERVWinISearchLDAP("CORP.EXAMPLE.COM"), 1);
    EXPECT_EQ(txmtest::StandInCalls(kNet).back().args, (Args{"lookup", "ldap", "CORP.EXAMPLE.COM"}));
    char kdcs[64];
    // Returns what the last search found, joined with commas. The tool is not run again: that
    // would have used up the failing answer, which the next search still gets. A search therefore
    // has to come first.
    ASSERT_EQ(TERVWinIGetKDCIP(kdcs, sizeof kdcs), 1);
    EXPECT_STREQ(kdcs, "127.0.0.1,127.0.0.2");
    EXPECT_EQ(TERVWinISearchLDAP("CORP.EXAMPLE.COM"), 0);
    EXPECT_TRUE(txmtest::SyslogContains("lookup ldap fail,name=CORP.EXAMPLE.COM"));

    txmtest::ClearStandInCalls();
    // The query with -w fails, so the same host is asked again with -S. As before, "*" is left out
    // and the port is cut off.
    txmtest::AnswerStandIn(kNet, {"ads", "info", "-w"}, {{.status = 1}});
    txmtest::AnswerStandIn(kNet, {"ads", "info", "-S"}, {{.out = "Realm: CORP.EXAMPLE.COM\n"}});
    ASSERT_EQ(WINIAdsInfoGet("*,127.0.0.1:389"), 0);
    auto calls = txmtest::StandInCalls(kNet);
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].args, (Args{"ads", "info", "-w", "127.0.0.1"}));
    EXPECT_EQ(calls[1].args, (Args{"ads", "info", "-S", "127.0.0.1"}));
    // Only the output of the query that succeeded is in the file.
    EXPECT_EQ(txmtest::ReadFile(kPrivate + "adsinfo"), "Realm: CORP.EXAMPLE.COM\n");
    // With no target in the list there is nobody to ask, and that is a failure.
    EXPECT_EQ(WINIAdsInfoGet(""), -1);
}

}  // namespace
