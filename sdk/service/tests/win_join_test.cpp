// Joining and leaving a domain: the ADS attempt and its fall-back, the DC's
// port 445, the restore of a failed join, the file service, the "dirsvs"
// hooks and the end of running list workers.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "terv_domain.h"
#include "tlibc.h"
#include "txm_stand_in.h"
#include "txm_test.h"

namespace {

using Args = std::vector<std::string>;

const std::string kNet = "/usr/terv/bin/net";
const std::string kKinit = "/usr/terv/sbin/kinit";
const std::string kWbinfo = "/usr/terv/bin/wbinfo";
const std::string kDcTest = "/usr/terv/bin/tervdctest";
const std::string kSamba = "/usr/terv/etc/rc.d/S80samba.sh";
const std::string kJoinHook = "/usr/libexec/dirsvs_join/record";
const std::string kLeaveHook = "/usr/libexec/dirsvs_leave/record";
const std::string kPrivate = "/usr/terv/etc/private/";
const std::string kSmbConf = "/usr/terv/etc/smb.conf";
const std::string kState = TERV_WIN_STATE_FILE;
// The single quote is there besides the semicolon and the $( ), so that wrapping the password in
// shell quotes wouldn't carry it through unchanged either.
const char kSecret[] = "Join-Secret;$(id)'x";

// The two starting states differ in security, workgroup and realm only. The [homes] section and
// the NetBIOS name are settings a join has no reason to touch, and the testparm checks further
// down look for them again.
const std::string kWorkgroupConf = "[global]\n\tsecurity=user\n\tworkgroup=WORKGROUP\n\tnetbios name=NAS\n"
                                   "[homes]\n\tbrowseable=no\n";
const std::string kCorpConf = "[global]\n\tsecurity=ads\n\tworkgroup=CORP\n\trealm=CORP.EXAMPLE.COM\n"
                              "\tnetbios name=NAS\n[homes]\n\tbrowseable=no\n";

std::string StateValue(const std::string &key)
{
    // Zeroed first, so a key or a state file that doesn't exist reads as an empty string and fails
    // the comparisons instead of giving stray bytes.
    char value[256] = {};
    TLIBCFileGetKeyValue(kState.c_str(), key.c_str(), value, sizeof value, 0);
    return value;
}

Args SambaVerbs()
{
    Args verbs;
    // A call without arguments is recorded as an empty string, so it still shows up in the
    // sequence.
    for (const auto &c : txmtest::StandInCalls(kSamba)) verbs.push_back(c.args.empty() ? "" : c.args[0]);
    return verbs;
}

// A request as the web interface fills it.
struct Request {
    TERV_WIN_JOIN_INFO info;
    // info holds raw pointers into these strings, so they must live as long as the request is in
    // use. A copied Request would still point into the original's strings.
    std::string domain, user, password;
    Request(int type, const char *dom, const char *usr, const char *pw = kSecret) : domain(dom), user(usr), password(pw)
    {
        // Leaves keepService at 0 and the realm, NetBIOS name and DC list empty, so a test sets
        // only what it is about.
        memset(&info, 0, sizeof info);
        info.type = type;
        info.szDomain = domain.data();
        info.szUser = user.data();
        info.szPassword = password.data();
    }
    // Written in lower case on purpose: the tests expect CORP and CORP.EXAMPLE.COM in the
    // configuration and in the tool arguments. Returning the request lets a call take
    // &req.Ads().info in one expression.
    Request &Ads()
    {
        snprintf(info.szRealm, sizeof info.szRealm, "corp.example.com");
        snprintf(info.szNetBIOSDomain, sizeof info.szNetBIOSDomain, "corp");
        return *this;
    }
};

class WinJoin : public testing::Test {
protected:
    void SetUp() override
    {
        txmtest::MakeDirs(kPrivate);
        for (const auto &tool : {kNet, kKinit, kWbinfo, kDcTest, kSamba, std::string("/usr/terv/bin/nmblookup"),
                                 std::string("/usr/terv/bin/tervsyncdctime")}) {
            txmtest::PlaceStandIn(tool);
        }
        for (const auto &hook : {kJoinHook, kLeaveHook}) {
            txmtest::PlaceStandIn(hook);
            // The hooks are asked for their version as well as being run for an event. They need
            // an answer to that, and HookRuns leaves those calls out of its result.
            txmtest::AnswerStandIn(hook, {"--sdk-mod-ver"}, {{.out = "1.0\n"}});
        }
        txmtest::WriteFile(kSmbConf, kWorkgroupConf);
        txmtest::WriteFile("/etc/tervinfo.conf", "runsamba=\"yes\"\n");
        txmtest::WriteFile("/etc/nsswitch.conf", "passwd: files\nshadow: files\ngroup: files\n");
        // The two domains answer with different SIDs, so a comparison by SID can't take OLD for
        // CORP.
        txmtest::AnswerStandIn(kWbinfo, {"-D", "CORP.EXAMPLE.COM"}, {{.out = "SID : S-1-5-21-7\n"}});
        txmtest::AnswerStandIn(kWbinfo, {"-D", "OLD"}, {{.out = "SID : S-1-5-21-99\n"}});
    }

    static std::vector<txmtest::StandInCall> HookRuns(const std::string &hook)
    {
        std::vector<txmtest::StandInCall> runs;
        for (auto &c : txmtest::StandInCalls(hook)) {
            if (c.args != Args{"--sdk-mod-ver"}) runs.push_back(c);
        }
        return runs;
    }
};

TEST_F(WinJoin, AdsJoinTakesTheAccountWithoutItsDomainPart)
{
    for (const char *user : {"CORP\\admin", "admin@corp.example.com"}) {
        SCOPED_TRACE(user);
        // Each pass starts again from a workgroup with no state and no recorded calls. Otherwise
        // the second would begin in the joined domain, and the count of exactly one kinit call
        // would be off.
        txmtest::WriteFile(kSmbConf, kWorkgroupConf);
        unlink(kState.c_str());
        txmtest::ClearStandInCalls();
        Request req(2, "corp", user);
        ASSERT_EQ(TERVWinJoin1(&req.Ads().info), 0);
        EXPECT_EQ(StateValue("TERVWinJoin1"), "success");

        auto kinit = txmtest::StandInCalls(kKinit);
        ASSERT_EQ(kinit.size(), 1u);
        // Both spellings of the account come down to "admin", joined to the realm in upper case.
        // Kerberos realm names are case-sensitive, so the lower-case form from the request
        // wouldn't do.
        EXPECT_EQ(kinit[0].args, Args{"admin@CORP.EXAMPLE.COM"});
        bool joined = false;
        for (const auto &c : txmtest::StandInCalls(kNet)) {
            // The size check covers the read of args[3], the account. The joined flag is needed
            // because the expectations in this loop would pass unnoticed if no join call had been
            // made.
            if (c.args.size() > 3 && c.args[0] == "ads" && c.args[1] == "join") {
                EXPECT_EQ(c.args[3], "admin");
                EXPECT_EQ(c.input, std::string(kSecret) + "\n");
                joined = true;
            }
        }
        EXPECT_TRUE(joined);
        const std::string conf = txmtest::ReadFile(kSmbConf);
        // The tab and the newline around the setting make this match the whole line, so a longer
        // value that merely begins the same way doesn't pass.
        EXPECT_NE(conf.find("\tsecurity=ads\n"), std::string::npos);
        EXPECT_NE(conf.find("\trealm=CORP.EXAMPLE.COM\n"), std::string::npos);
        EXPECT_NE(conf.find("\tworkgroup=CORP\n"), std::string::npos);
        EXPECT_EQ(txmtest::ReadFile("/etc/nsswitch.conf"),
                  "passwd: files winbind ldap\nshadow: files winbind ldap\ngroup: files winbind ldap\n");
        // The order counts as well as the content: Samba is stopped before it is started with the
        // new configuration.
        EXPECT_EQ(SambaVerbs(), (Args{"stop", "start"}));
        EXPECT_EQ(TLIBCFileCheckKeyValue("/etc/tervinfo.conf", "domainjoined", "yes", 0), 1);
        EXPECT_EQ(txmtest::SecretLeaks(kSecret, {kPrivate, kState, kSmbConf, "/etc/krb5.conf"}), "");
    }
}

TEST_F(WinJoin, FailedKerberosLoginFallsBackToAnNt4Join)
{
    // An empty argument list answers every kinit call. The line end of the error text is a
    // carriage return and a newline, and both have to be gone from winstate_error below.
    txmtest::AnswerStandIn(kKinit, {}, {{.status = 1, .err = "kinit: Password incorrect\r\n"}});
    Request req(2, "corp", "admin");
    ASSERT_EQ(TERVWinJoin1(&req.Ads().info), 0);
    EXPECT_EQ(StateValue("TERVWinJoin1"), "success");
    // The join as a whole succeeds, yet the state keeps the step that failed and its message, so a
    // fall-back can be told from a plain ADS join.
    EXPECT_EQ(StateValue("winstate_func"), "WINIDoKrb5Login");
    EXPECT_EQ(StateValue("winstate_error"), "kinit: Password incorrect");

    Args asked;
    for (const auto &c : txmtest::StandInCalls(kNet)) asked.push_back(c.args[0] + " " + c.args[1]);
    // Without a Kerberos ticket the ADS join isn't tried at all. The DC is looked up once and a
    // single rpc join follows.
    EXPECT_EQ(std::count(asked.begin(), asked.end(), "ads join"), 0);
    EXPECT_EQ(std::count(asked.begin(), asked.end(), "lookup dc"), 1);
    EXPECT_EQ(std::count(asked.begin(), asked.end(), "rpc join"), 1);
    const std::string conf = txmtest::ReadFile(kSmbConf);
    // The fall-back shows in the configuration as security=domain, where an ADS join writes
    // security=ads.
    EXPECT_NE(conf.find("\tsecurity=domain\n"), std::string::npos);
    EXPECT_NE(conf.find("\tworkgroup=CORP\n"), std::string::npos);
    EXPECT_EQ(txmtest::SecretLeaks(kSecret, {kPrivate, kState, kSmbConf}), "");
}

TEST_F(WinJoin, UnreachableDcPort445FailsTheJoinAndRestoresSmbConf)
{
    // Names this host as the DC, recorded ten seconds ago. The test relies on nothing listening on
    // port 445 of the loopback address, which makes the connection fail without any outside
    // network.
    txmtest::WriteFile(kPrivate + "domain_info",
                       "ads:dc_name=127.0.0.1\nads:mtime=" + std::to_string(time(nullptr) - 10) + "\n");
    Request req(2, "corp", "admin");
    ASSERT_EQ(TERVWinJoin1(&req.Ads().info), -1);
    EXPECT_EQ(StateValue("TERVWinJoin1"),
              "445/tcp is unreachable for DC. Please check the network and firewall settings.");
    EXPECT_TRUE(txmtest::SyslogContains("445/tcp for DC [127.0.0.1] is unreachable."));
    // The configuration has to be the old one byte for byte, with the backup gone. Samba got no
    // verb at all, so a join that fails at this point doesn't interrupt the file service.
    EXPECT_EQ(txmtest::ReadFile(kSmbConf), kWorkgroupConf);
    EXPECT_FALSE(tlibc::ExistsNoFollow(kSmbConf + ".bak"));
    EXPECT_TRUE(SambaVerbs().empty());
    // The DC test looks into it in the background.
    ASSERT_TRUE(txmtest::WaitUntil([] { return !txmtest::StandInCalls(kDcTest).empty(); }));
    EXPECT_EQ(txmtest::StandInCalls(kDcTest)[0].args, (Args{"CORP", "CORP.EXAMPLE.COM"}));
}

TEST_F(WinJoin, LeaveRefusesAWorkgroupNameWithSeparators)
{
    txmtest::WriteFile(kSmbConf, kCorpConf);
    for (const char *name : {"a;b", "a=b", "a b\"", "x/y", "[x]"}) {
        SCOPED_TRACE(name);
        // Removes the message of the pass before, which has the same text and would hide a request
        // that wrote none.
        unlink(kState.c_str());
        Request req(0, name, "", "");
        EXPECT_EQ(TERVWinJoin1(&req.info), -1);
        EXPECT_EQ(StateValue("TERVWinJoin1"), "Invalid workgroup name.");
        // Compared with the domain configuration: a refused leave must keep the host joined, not
        // stop halfway.
        EXPECT_EQ(txmtest::ReadFile(kSmbConf), kCorpConf);
    }
    EXPECT_TRUE(SambaVerbs().empty());
    EXPECT_TRUE(txmtest::StandInCalls(kNet).empty());
}

TEST_F(WinJoin, LeaveForAWorkgroupKeepingTheService)
{
    txmtest::WriteFile(kSmbConf, kCorpConf);
    // The three lines differ on purpose. Extra sources are removed wherever they stand, and the
    // shadow line, which has none, stays as it is.
    txmtest::WriteFile("/etc/nsswitch.conf", "passwd: files winbind ldap\nshadow: files\ngroup: files winbind\n");
    // The mixed case checks that the name is stored in upper case, as WORKGROUP.
    Request req(0, "WorkGroup", "", "");
    req.info.keepService = 1;
    ASSERT_EQ(TERVWinJoin1(&req.info), 0);
    const std::string conf = txmtest::ReadFile(kSmbConf);
    EXPECT_NE(conf.find("\tsecurity=user\n"), std::string::npos);
    EXPECT_NE(conf.find("\tworkgroup=WORKGROUP\n"), std::string::npos);
    EXPECT_EQ(txmtest::ReadFile("/etc/nsswitch.conf"), "passwd: files\nshadow: files\ngroup: files\n");
    // With keepService set, leaving doesn't touch Samba at all. A join with the same flag still
    // stops it, as KeepServiceJoinReturnsWithSambaStopped shows.
    EXPECT_TRUE(SambaVerbs().empty());
    auto leave = HookRuns(kLeaveHook);
    ASSERT_EQ(leave.size(), 1u);
    EXPECT_EQ(leave[0].args, Args{"--post"});
    // The hook is told the domain being left, by its realm. The configuration already names the
    // new workgroup when the join returns, so the old name has to be read before it is rewritten.
    EXPECT_EQ(leave[0].Env("DOMAIN"), "CORP.EXAMPLE.COM");
    EXPECT_TRUE(HookRuns(kJoinHook).empty());
    EXPECT_EQ(TLIBCFileCheckKeyValue("/etc/tervinfo.conf", "domainjoined", "no", 0), 1);
}

TEST_F(WinJoin, DirsvsHooksTellOnlyAChangeOfDomain)
{
    struct Case {
        const char *what;
        // The configuration decides what was joined before. With security=ads the hook gets the
        // realm; the OLD case has security=domain and no realm, so it gets the workgroup name
        // "OLD".
        std::string before;
        Args leave;  // DOMAIN of the hook runs
        Args join;
    } cases[] = {
        {"from a workgroup", kWorkgroupConf, {}, {"CORP.EXAMPLE.COM"}},
        {"into the same domain", kCorpConf, {}, {}},
        {"from another domain", "[global]\n\tsecurity=domain\n\tworkgroup=OLD\n\tnetbios name=NAS\n", {"OLD"},
         {"CORP.EXAMPLE.COM"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        txmtest::WriteFile(kSmbConf, c.before);
        txmtest::ClearStandInCalls();
        Request req(2, "corp", "admin");
        ASSERT_EQ(TERVWinJoin1(&req.Ads().info), 0);
        // Moving from OLD to CORP has to give one leave run with "OLD" and one join run with
        // "CORP.EXAMPLE.COM". Joining the same domain again must give neither, and there the empty
        // expected list is what catches a stray run.
        for (const auto &[hook, want] : {std::pair{kLeaveHook, c.leave}, std::pair{kJoinHook, c.join}}) {
            Args got;
            for (const auto &run : HookRuns(hook)) {
                EXPECT_EQ(run.Env("TYPE"), "domain");
                EXPECT_EQ(run.Env("RESULT"), "0");
                got.push_back(run.Env("DOMAIN"));
            }
            EXPECT_EQ(got, want) << hook;
        }
    }
}

// Names typed into the join form, and the NetBIOS name a host of the LAN
// answers, written through a join and read back by testparm: a name that
// would end a list item, join the next line on or reach a tool as an option
// is refused before anything is written or run, or, from the network,
// counts as no name.
TEST_F(WinJoin, NamesThatSambaOrAToolWouldReadOtherwiseNeverReachThem)
{
    // The join tools append a copy of smb.ads to this file while they run, so the test can look at
    // the configuration they were given even if that file is changed or removed later.
    const std::string kSeen = "/run/smb_ads_seen";
    // The rest of a group line as nmblookup prints it. A tab and the NetBIOS name go in front, so
    // the answer "-EVIL" becomes a line that starts with a tab and "-EVIL #1c$".
    const std::string kGroupLine = " #1c$ - #GROUP$ B <ACTIVE>\n";
    struct Case {
        const char *what;
        int type;
        std::string domain, user, netbios, realm, dcs;
        std::string answer;  // the NetBIOS name 127.0.0.1 answers
        // Null means the request is accepted and has to succeed in spite of the odd answer.
        // Otherwise this is the message the state file must hold.
        const char *state;   // of a refused request
        // Read only for accepted requests. For a refused one the test compares the whole
        // configuration tree and the list of tool calls instead.
        std::string token;   // what may appear nowhere
    } cases[] = {
        {"answer with list separators", 2, "corp.example.com", "admin", "", "corp.example.com", "127.0.0.1,*",
         "X,@users,Y", nullptr, "@users"},
        {"answer ending in a backslash", 2, "corp.example.com", "admin", "", "corp.example.com", "127.0.0.1,*",
         "EVIL\\", nullptr, "EVIL"},
        {"answer read as an option", 2, "corp.example.com", "admin", "", "corp.example.com", "127.0.0.1,*", "-EVIL",
         nullptr, "EVIL"},
        {"typed NetBIOS name ending in a backslash", 2, "corp", "admin", "EVIL\\", "corp.example.com", "",
         "", "Invalid workgroup name.", "EVIL"},
        {"typed NetBIOS name with separators", 2, "corp", "admin", "X,@users,Y", "", "", "",
         "Invalid workgroup name.", "@users"},
        {"answer with tabs", 2, "corp.example.com", "admin", "", "corp.example.com", "127.0.0.1,*",
         "X\t@users\t@Y", nullptr, "@users"},
        {"typed NetBIOS name with tabs", 2, "corp", "admin", "X\t@users\t@Y", "", "", "",
         "Invalid workgroup name.", "@USERS"},
        {"domain with a control character", 1, "X\x1b@USERS", "admin", "", "", "", "", "Invalid workgroup name.",
         "@USERS"},
        {"realm with a tab", 2, "corp", "admin", "corp", "corp.example.com\t@users", "", "", "Error System.",
         "@USERS"},
        {"domain standing in for the NetBIOS name", 1, "X,@USERS", "admin", "", "", "", "",
         "Invalid workgroup name.", "@USERS"},
        {"realm ending in a backslash", 2, "corp", "admin", "corp", "evil.example.com\\", "", "", "Error System.",
         "EVIL"},
        {"realm read as an option", 2, "corp", "admin", "corp", "-v", "", "", "Error System.", "-V"},
        {"DC ending in a backslash", 2, "corp", "admin", "corp", "corp.example.com", "evil\\", "", "Error System.",
         "evil"},
        {"DC read as an option", 2, "corp", "admin", "corp", "corp.example.com", "*,-evil:389", "", "Error System.",
         "-evil"},
        {"user read as an option", 2, "corp", "-c/etc/rootdir/cc", "corp", "corp.example.com", "", "",
         "Error System.", "rootdir"},
        {"user read as an option without its domain", 2, "corp", "CORP\\-cevil@corp.example.com", "corp",
         "corp.example.com", "", "", "Error System.", "-cevil"},
        {"domain read as an option", 2, "-evil", "admin", "corp", "corp.example.com", "", "",
         "Invalid workgroup name.", "-EVIL"},
        {"dotted domain read as an option", 2, "-evil.example.com", "admin", "corp", "corp.example.com", "", "",
         "Error System.", "-EVIL"},
        {"leave to a NetBIOS name ending in a backslash", 0, "WorkGroup", "", "EVIL\\", "", "", "",
         "Invalid workgroup name.", "EVIL"},
        {"leave to a workgroup read as an option", 0, "-evil", "", "", "", "", "", "Invalid workgroup name.",
         "EVIL"},
        {"a DC list of every kind of item", 2, "corp", "admin", "corp", "corp.example.com",
         "127.0.0.1,*,dc_x,dc2.corp:389", "", nullptr, "EVIL"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        txmtest::WriteFile(kSmbConf, kWorkgroupConf);
        // Removed before each case, as are the copy in kSeen, the state and the recorded calls, so
        // that a name from one case can't be found in the next.
        txmtest::RemoveAll(kPrivate + "workgroup");
        txmtest::RemoveAll(kSeen);
        txmtest::ClearStandInCalls();
        unlink(kState.c_str());
        const std::string copy = "cat /usr/terv/etc/smb.ads >> " + kSeen;
        // Both kinds of join get the copying command, so the configuration is captured whichever
        // way the join takes.
        for (const char *kind : {"ads", "rpc"}) txmtest::AnswerStandIn(kNet, {kind, "join"}, {{.run = copy}});
        // The listed DC gives the odd name, while the realm's own name answers CORP. An answer
        // that is dropped therefore still leaves a usable name to be found, and the accepted cases
        // all end with workgroup=CORP.
        txmtest::AnswerStandIn("/usr/terv/bin/nmblookup", {"-A", "127.0.0.1"}, {{.out = "\t" + c.answer + kGroupLine}});
        txmtest::AnswerStandIn("/usr/terv/bin/nmblookup", {"-A", "CORP.EXAMPLE.COM"}, {{.out = "\tCORP" + kGroupLine}});
        Request req(c.type, c.domain.c_str(), c.user.c_str(), c.type == 0 ? "" : kSecret);
        snprintf(req.info.szNetBIOSDomain, sizeof req.info.szNetBIOSDomain, "%s", c.netbios.c_str());
        snprintf(req.info.szRealm, sizeof req.info.szRealm, "%s", c.realm.c_str());
        snprintf(req.info.szDCList, sizeof req.info.szDCList, "%s", c.dcs.c_str());
        // Taken after the preparation and just before the call, so that any difference comes from
        // the join itself.
        auto before = txmtest::SnapshotTree({"/usr/terv/etc"});

        if (c.state != nullptr) {
            EXPECT_EQ(TERVWinJoin1(&req.info), -1);
            // The code has to be a bad parameter, which shows that the request was turned down for
            // its contents and not because some later step failed.
            EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_BAD_PARAMETER);
            EXPECT_EQ(StateValue("TERVWinJoin1"), c.state);
            EXPECT_EQ(txmtest::SnapshotTree({"/usr/terv/etc"}), before);
            EXPECT_EQ(txmtest::StandInCalls().size(), 0u);
            continue;
        }
        ASSERT_EQ(TERVWinJoin1(&req.info), 0);
        EXPECT_EQ(StateValue("TERVWinJoin1"), "success");
        const std::string conf = txmtest::ReadFile(kSmbConf);
        EXPECT_NE(conf.find("\tworkgroup=CORP\n"), std::string::npos) << conf;
        // A backslash at the end of a line makes Samba read the next line as part of it, so one
        // bad value could swallow the setting or section header that follows.
        EXPECT_EQ(conf.find("\\\n"), std::string::npos) << conf;
        if (!c.dcs.empty()) {
            // The accepted list is written unchanged, wildcard, underscore and port included. The
            // check on DC names must therefore not be so strict that it refuses "dc_x" or
            // "dc2.corp:389".
            EXPECT_NE(conf.find("\tpassword server=" + c.dcs + "\n"), std::string::npos) << conf;
        }
        // The fallback equals the expected text, so the file may be missing, but if it exists it
        // must name CORP and nothing else.
        EXPECT_EQ(txmtest::ReadFileOr(kPrivate + "workgroup", "Workgroup: CORP\n"), "Workgroup: CORP\n");
        const std::string seen = txmtest::ReadFile(kSeen);
        EXPECT_NE(seen.find("workgroup=CORP\n"), std::string::npos) << seen;
        for (const auto &[name, text] : {std::pair{"smb.conf", conf}, std::pair{"smb.ads", seen}})
            EXPECT_EQ(text.find(c.token), std::string::npos) << name << "\n" << text;

        // Samba reads the same two sections, the host's name still global.
        for (const char *dir : {"/var/lib/samba", "/var/cache/samba", "/run/samba"}) txmtest::MakeDirs(dir);
        const txmtest::RunResult parm = txmtest::Run({"/usr/bin/testparm", "-s", kSmbConf});
        EXPECT_EQ(parm.status, 0) << parm.err;
        std::vector<std::string> sections;
        for (const std::string &line : txmtest::Lines(parm.out))
            if (!line.empty() && line[0] == '[') sections.push_back(line);
        // A value that ran on into the next line could hide the [homes] header, and one that broke
        // out of its line could add a section. Either would change this list.
        EXPECT_EQ(sections, (Args{"[global]", "[homes]"})) << parm.out;
        // testparm prints its own form, with spaces around the equals sign and ADS in upper case,
        // so these strings differ from the ones searched for in the file.
        EXPECT_NE(parm.out.find("\tnetbios name = NAS\n"), std::string::npos) << parm.out;
        EXPECT_NE(parm.out.find("\tworkgroup = CORP\n"), std::string::npos) << parm.out;
        EXPECT_NE(parm.out.find("\tsecurity = ADS\n"), std::string::npos) << parm.out;
        EXPECT_EQ(parm.out.find(c.token), std::string::npos) << parm.out;
    }
}

TEST_F(WinJoin, KeepServiceJoinReturnsWithSambaStopped)
{
    Request req(2, "corp", "admin");
    req.info.keepService = 1;
    ASSERT_EQ(TERVWinJoin1(&req.Ads().info), 0);
    // On a join the flag leaves out only the start. Samba is still stopped, and starting it again
    // is left to the caller.
    EXPECT_EQ(SambaVerbs(), Args{"stop"});
}

TEST_F(WinJoin, ListJoinEndsOnlyRealListWorkers)
{
    txmtest::PlaceProcessListing();
    txmtest::StandInDaemon winbindd({"winbindd"}, "/var/run/winbindd.pid");
    // A sentinel in this test's process group: no worker of its own group.
    const pid_t sentinel = fork();
    ASSERT_GE(sentinel, 0);
    if (sentinel == 0) {
        // The child never returns from here, so it can't run the rest of the test a second time.
        for (;;) pause();
    }
    // Neither recorded process leads a group of list workers: 1 is the first process of the
    // system, and the sentinel shares the group of this test. Signalling the sentinel's group
    // would end the test itself.
    txmtest::WriteFile("/tmp/domain_user.pid", "1\n");
    txmtest::WriteFile("/tmp/domain_group.pid", std::to_string(sentinel) + "\n");
    txmtest::WriteFile(kPrivate + "domain_list", "OLD\n");
    txmtest::WriteFile(kPrivate + ".db.domain_user", "old");
    Request first(1, "corp", "CORP\\admin");
    ASSERT_EQ(TERVWinJoin1(&first.Ads().info), 0);
    // With WNOHANG, 0 means that the child exists and hasn't ended. The misleading pid files are
    // removed all the same, together with the old domain's list and database.
    EXPECT_EQ(waitpid(sentinel, nullptr, WNOHANG), 0);
    EXPECT_FALSE(tlibc::ExistsNoFollow("/tmp/domain_user.pid"));
    EXPECT_FALSE(tlibc::ExistsNoFollow("/tmp/domain_group.pid"));
    EXPECT_FALSE(tlibc::ExistsNoFollow(kPrivate + "domain_list"));
    EXPECT_FALSE(tlibc::ExistsNoFollow(kPrivate + ".db.domain_user"));
    kill(sentinel, SIGKILL);
    waitpid(sentinel, nullptr, 0);

    // The account is stored for winbind; the lists are rebuilt and the
    // Samba databases backed up in the background.
    auto stored = txmtest::StandInCalls(kNet);
    auto set = std::find_if(stored.begin(), stored.end(), [](const auto &c) { return c.args[0] == "setauthuser"; });
    ASSERT_NE(set, stored.end());
    // The domain part of "CORP\admin" is split off and passed with -W, and the password again goes
    // through standard input only.
    EXPECT_EQ(set->args, (Args{"setauthuser", "-U", "admin", "-W", "CORP"}));
    EXPECT_EQ(set->input, std::string(kSecret) + "\n");
    // Waits for the backup, which runs after the join has returned. It is the sign that the
    // background part has got that far before the files are searched for the password.
    ASSERT_TRUE(txmtest::WaitUntil([] {
        Args verbs = SambaVerbs();
        return std::find(verbs.begin(), verbs.end(), "bkptdb") != verbs.end();
    }));
    EXPECT_EQ(txmtest::SecretLeaks(kSecret, {kPrivate, kState, kSmbConf}), "");

    // A worker leading its group ends with its children.
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t worker = fork();
    ASSERT_GE(worker, 0);
    if (worker == 0) {
        // Has to come before the second fork, since a child inherits the group its parent is in at
        // that moment.
        setpgid(0, 0);
        const pid_t member = fork();
        if (member == 0) {
            for (;;) pause();
        }
        if (write(ready[1], &member, sizeof member) != sizeof member) _exit(1);
        for (;;) pause();
    }
    pid_t member = 0;
    ASSERT_EQ(read(ready[0], &member, sizeof member), static_cast<ssize_t>(sizeof member));
    txmtest::WriteFile("/tmp/domain_user.pid", std::to_string(worker) + "\n");
    Request second(1, "corp", "admin");
    ASSERT_EQ(TERVWinJoin1(&second.Ads().info), 0);
    int status = 0;
    ASSERT_EQ(waitpid(worker, &status, 0), worker);
    // The worker has to be ended by SIGTERM, not by SIGKILL or an exit of its own. The waitpid
    // before it blocks, so a worker that is left alone would hang the test here.
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM);
    EXPECT_TRUE(txmtest::WaitUntil([member] {
        // The member is a grandchild, so waitpid can't be used on it. It may stay a zombie until
        // its new parent collects it, and in /proc the state follows the bracketed name, so ") Z "
        // counts as ended just as a missing file does.
        const std::string stat = txmtest::ReadFileOr("/proc/" + std::to_string(member) + "/stat", "");
        return stat.empty() || stat.find(") Z ") != std::string::npos;
    }));
    EXPECT_FALSE(tlibc::ExistsNoFollow("/tmp/domain_user.pid"));
    close(ready[0]);
    close(ready[1]);
}

}  // namespace
