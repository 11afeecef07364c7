// Samba's domain settings through joins and leaves, the workgroup file, the join state and host names.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "terv_domain.h"
#include "tlibc.h"
#include "txm_test.h"

namespace {

const std::string kSmbConf = TERV_SMB_CONF;
const std::string kAdvConf = TERV_SMBINFO_CONF;

// The rest of a member's [global] that the domain keys live beside, and a
// share after it.
const char kIdmap[] = "\tidmap config * : backend=tdb\n\tidmap config * : range=1000000-1999999\n";
// GlobalKeys cuts the file at "[public]", so this section name and the one searched for there must
// stay the same.
const char kShare[] = "[public]\n\tpath=/volume1/public\n";

// The given keys are followed directly by kIdmap, so they must be whole lines that end in a line
// break.
void WriteSmbConf(const std::string &global)
{
    txmtest::WriteFile(kSmbConf, "[global]\n" + global + kIdmap + kShare);
}

// What testparm makes of smb.conf: its exit status, its dump of the
// settings and its complaints.
txmtest::RunResult TestParm()
{
    // testparm reports an error when Samba's state directories do not exist, which would spoil the
    // exit status of 0 that the leave test expects.
    for (const char *dir : {"/var/lib/samba", "/var/cache/samba", "/run/samba"}) txmtest::MakeDirs(dir);
    // With -s testparm dumps the settings without waiting for a key press.
    return txmtest::Run({"/usr/bin/testparm", "-s", kSmbConf});
}

// The keys of smb.conf's [global], as written.
std::string GlobalKeys()
{
    std::string body = txmtest::ReadFile(kSmbConf);
    // Searches of the result cannot be met by text of the share. Without a "[public]" section,
    // find gives npos and the whole file is kept.
    body = body.substr(0, body.find("[public]"));
    return body;
}

// The request only points at the domain, so the string must outlive it; the callers pass literals.
// User and password are empty strings, not null, and the arrays start empty for a test to fill in.
TERV_WIN_JOIN_INFO Request(int type, const char *domain)
{
    TERV_WIN_JOIN_INFO info;
    memset(&info, 0, sizeof info);
    info.type = type;
    info.szDomain = const_cast<char *>(domain);
    info.szUser = const_cast<char *>("");
    info.szPassword = const_cast<char *>("");
    return info;
}

// The security mode decides which key names the domain: "ads" takes the realm, while "domain" and
// "user" take the workgroup. Only "user" counts as being outside a domain. A missing security key,
// or a missing key that the mode needs, fails the query.
TEST(WinQuery, DomainNameAndStateFollowTheSecurityMode)
{
    struct Case {
        const char *global;
        int want;
        const char *name;
        int isDomain;
    };
    // In the second row the realm is present but is only "*", and the name still comes from the
    // workgroup, NT4DOM. The last three rows each lack one key: security, realm and workgroup in
    // turn.
    const Case cases[] = {
        {"\tsecurity=ads\n\trealm=CORP.EXAMPLE.COM\n\tworkgroup=CORP\n", 0, "CORP.EXAMPLE.COM", 1},
        {"\tsecurity=domain\n\trealm=*\n\tworkgroup=NT4DOM\n", 0, "NT4DOM", 1},
        {"\tsecurity=user\n\tworkgroup=WORKGROUP\n", 0, "WORKGROUP", 0},
        {"\tworkgroup=WORKGROUP\n", -1, "", 0},
        {"\tsecurity=ads\n\tworkgroup=CORP\n", -1, "", 0},
        {"\tsecurity=user\n", -1, "", 0},
    };
    // The upper-case value must still count as running, as the check of isRunning in the loop
    // shows.
    txmtest::WriteFile(TLIBC_INFO_FILE, "runsamba=\"YES\"\n");
    for (const auto &c : cases) {
        SCOPED_TRACE(c.global);
        WriteSmbConf(c.global);
        char name[64] = "";
        // Starting at -1 keeps an output that was never set from passing for a real 0 or 1.
        int isDomain = -1;
        int isRunning = -1;
        ASSERT_EQ(WINIQuery1(name, sizeof name, &isDomain, &isRunning), c.want);
        // After a failed query the outputs are not looked at, so the name and flag in those rows
        // carry no promise.
        if (c.want != 0) continue;
        EXPECT_STREQ(name, c.name);
        EXPECT_EQ(isDomain, c.isDomain);
        EXPECT_EQ(isRunning, 1);
    }
    // One message for each failing row of the table, checked after the loop because the log
    // gathers them all.
    EXPECT_TRUE(txmtest::SyslogContains("key [security] not found or error!!"));
    EXPECT_TRUE(txmtest::SyslogContains("key [realm] not found or error!!"));
    EXPECT_TRUE(txmtest::SyslogContains("key [workgroup] not found or error!!"));

    // Cut to the buffer.
    WriteSmbConf("\tsecurity=user\n\tworkgroup=WORKGROUP\n");
    // Five bytes hold "WORK" and the terminator. A name that is cut short still counts as success,
    // so a caller cannot tell from the result that it lost the end.
    char small[5];
    int isDomain = -1;
    // The running flag is optional: a null pointer for it is accepted.
    ASSERT_EQ(WINIQuery1(small, sizeof small, &isDomain, nullptr), 0);
    EXPECT_STREQ(small, "WORK");

    txmtest::RemoveAll(kSmbConf);
    EXPECT_EQ(WINIQuery1(small, sizeof small, &isDomain, nullptr), -1);
    EXPECT_TRUE(txmtest::SyslogContains("TLIBCFileGetSection failed"));
}

TEST(WinQuery, SmallReaders)
{
    WriteSmbConf("\tsecurity=ads\n\tworkgroup=CORP\n\trealm=CORP.EXAMPLE.COM\n");
    EXPECT_EQ(TERVWinIsSecurityADS(), 1);
    // The same buffer serves the calls below, so what one call leaves in it would show if the next
    // did not clear it.
    char wg[32] = "junk";
    EXPECT_EQ(TERVWinWorkgroupGet(wg, sizeof wg), 0);
    EXPECT_STREQ(wg, "CORP");
    // The security value is compared with its case, so "ADS" is not taken for "ads". These
    // settings also have no workgroup, which is a success with an empty name and clears the "CORP"
    // left from before; only a missing file is a failure.
    WriteSmbConf("\tsecurity=ADS\n");
    EXPECT_EQ(TERVWinIsSecurityADS(), 0);
    EXPECT_EQ(TERVWinWorkgroupGet(wg, sizeof wg), 0);
    EXPECT_STREQ(wg, "");
    txmtest::RemoveAll(kSmbConf);
    EXPECT_EQ(TERVWinIsSecurityADS(), 0);
    EXPECT_EQ(TERVWinWorkgroupGet(wg, sizeof wg), -1);
    EXPECT_TRUE(txmtest::SyslogContains("Failed to get workgroup information."));

    // Unlike the security mode, "yes" is matched in any of these spellings, and a missing key
    // means not running.
    for (const auto &[value, want] : std::vector<std::pair<std::string, int>>{
             {"runsamba=\"yes\"\n", 1}, {"runsamba=\"Yes\"\n", 1}, {"runsamba=\"no\"\n", 0}, {"other=\"yes\"\n", 0}}) {
        txmtest::WriteFile(TLIBC_INFO_FILE, value);
        EXPECT_EQ(TERVWinIsSambaRunning(), want) << value;
    }
}

TEST(WinSmbConf, LeavingAnAdsDomainResetsTheDomainKeys)
{
    // The commented-out realm and password server hold old names on purpose: the leave must take
    // those lines out as well. The server string has nothing to do with the domain and must
    // survive.
    WriteSmbConf("\tworkgroup=CORP\n\tsecurity=ads\n\trealm=CORP.EXAMPLE.COM\n"
                 "\tpassword server=dc1.corp.example.com\n\tclient ldap sasl wrapping=sign\n"
                 "\t#realm=OLD.EXAMPLE.COM\n\t;password server=old-dc\n\tserver string=NAS\n");
    // Type 0 is a leave. No NetBIOS name is set, so the new workgroup is the domain field, "HOME".
    TERV_WIN_JOIN_INFO leave = Request(0, "HOME");
    ASSERT_EQ(ErrWINISmbConfModify1(&leave, 0, 0), 0);

    const std::string global = GlobalKeys();
    // The realm is not removed but reset to "*".
    for (const char *line : {"\trealm=*\n", "\tsecurity=user\n", "\tworkgroup=HOME\n", "\tserver string=NAS\n"}) {
        EXPECT_NE(global.find(line), std::string::npos) << line << " in " << global;
    }
    // "OLD" and "old-dc" occur only in the commented-out lines, "CORP" only in the old workgroup
    // and realm.
    for (const char *gone : {"password server", "sasl wrapping", "OLD", "old-dc", "CORP"}) {
        EXPECT_EQ(global.find(gone), std::string::npos) << gone << " in " << global;
    }
    // The section after [global] must come through the rewrite unchanged.
    EXPECT_NE(txmtest::ReadFile(kSmbConf).find(kShare), std::string::npos);

    // Samba's own parser has the last word on the result. It prints spaces around "=" and the mode
    // in upper case, so "security=user" comes back as "security = USER".
    auto parm = TestParm();
    EXPECT_EQ(parm.status, 0) << parm.err;
    EXPECT_EQ(parm.err.find("Unknown parameter encountered"), std::string::npos) << parm.err;
    for (const char *line : {"\tworkgroup = HOME\n", "\trealm = *\n", "\tsecurity = USER\n"}) {
        EXPECT_NE(parm.out.find(line), std::string::npos) << line << " in " << parm.out;
    }
}

TEST(WinSmbConf, LeaveOutsideADomainChangesOnlyWorkgroupSigningAndServers)
{
    // The mode is "user" from the start, so there is no domain to leave. Realm and NTLMv2 setting
    // then stay as they are, where a leave from "ads" resets the realm.
    WriteSmbConf("\tworkgroup=OLD\n\tsecurity=user\n\trealm=KEEP.EXAMPLE.COM\n\tclient NTLMv2 auth=no\n"
                 "\tpassword server=dc1\n\tclient ldap sasl wrapping=sign\n");
    TERV_WIN_JOIN_INFO leave = Request(0, "HOME");
    // The NetBIOS name goes before the domain field: the workgroup becomes HOMENET, not HOME. The
    // DC list likewise replaces the password server.
    snprintf(leave.szNetBIOSDomain, sizeof leave.szNetBIOSDomain, "HOMENET");
    snprintf(leave.szDCList, sizeof leave.szDCList, "192.0.2.10");
    ASSERT_EQ(ErrWINISmbConfModify1(&leave, 0, 0), 0);
    const std::string global = GlobalKeys();
    for (const char *line : {"\tworkgroup=HOMENET\n", "\tsecurity=user\n", "\trealm=KEEP.EXAMPLE.COM\n",
                             "\tclient NTLMv2 auth=no\n", "\tpassword server=192.0.2.10\n"}) {
        EXPECT_NE(global.find(line), std::string::npos) << line << " in " << global;
    }
    // Signing is off in this call, so the wrapping key is removed rather than rewritten.
    EXPECT_EQ(global.find("sasl"), std::string::npos) << global;
}

TEST(WinSmbConf, JoinsWriteTheKeysOfAdsAndNt4)
{
    struct Case {
        const char *what;
        int ads;
        int sign;
        const char *netbios;
        std::vector<std::string> present;
        std::vector<std::string> absent;
        std::vector<std::string> parm;
    };
    // Each kind of join drops the key that belongs to the other: ADS has no NTLMv2 line, NT4 no
    // wrapping line. With an empty NetBIOS name the NT4 row takes its workgroup from the domain
    // field, NT4DOM, and its realm becomes "*" although the request carries one.
    const Case cases[] = {
        {"ads with signing", 1, 1, "CORP",
         {"\tsecurity=ads\n", "\trealm=CORP.EXAMPLE.COM\n", "\tworkgroup=CORP\n",
          "\tclient ldap sasl wrapping=sign\n", "\tpassword server=dc1.corp.example.com,*\n"},
         {"NTLMv2"},
         {"\tsecurity = ADS\n", "\trealm = CORP.EXAMPLE.COM\n", "\tworkgroup = CORP\n"}},
        {"nt4", 0, 0, "",
         {"\tsecurity=domain\n", "\trealm=*\n", "\tclient NTLMv2 auth=no\n", "\tworkgroup=NT4DOM\n"},
         {"sasl"},
         {"\tsecurity = DOMAIN\n", "\tworkgroup = NT4DOM\n"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // Both keys that a join may have to drop are present beforehand, and with values that no
        // row expects, so a line left alone cannot pass for one that was written.
        WriteSmbConf("\tworkgroup=WORKGROUP\n\tsecurity=user\n\tclient NTLMv2 auth=yes\n"
                     "\tclient ldap sasl wrapping=seal\n");
        TERV_WIN_JOIN_INFO join = Request(1, "NT4DOM");
        snprintf(join.szRealm, sizeof join.szRealm, "CORP.EXAMPLE.COM");
        snprintf(join.szNetBIOSDomain, sizeof join.szNetBIOSDomain, "%s", c.netbios);
        if (c.ads) snprintf(join.szDCList, sizeof join.szDCList, "dc1.corp.example.com,*");
        ASSERT_EQ(ErrWINISmbConfModify1(&join, c.ads, c.sign), 0);
        const std::string global = GlobalKeys();
        for (const auto &line : c.present) EXPECT_NE(global.find(line), std::string::npos) << line << global;
        for (const auto &word : c.absent) EXPECT_EQ(global.find(word), std::string::npos) << word << global;
        auto parm = TestParm();
        // The exit status is not checked here, only that testparm knows each key and reads the
        // values as meant.
        EXPECT_EQ(parm.err.find("Unknown parameter encountered"), std::string::npos) << parm.err;
        for (const auto &line : c.parm) EXPECT_NE(parm.out.find(line), std::string::npos) << line << parm.out;
    }
}

TEST(WinSmbConf, AdsJoinTakesTheDomainNameFromTheWorkgroupFileOrFails)
{
    const std::string before = "\tworkgroup=WORKGROUP\n\tsecurity=user\n";
    WriteSmbConf(before);
    const std::string original = txmtest::ReadFile(kSmbConf);
    // The domain is a full DNS name and the NetBIOS name is empty, so the short name for the
    // workgroup key can only come from the workgroup file.
    TERV_WIN_JOIN_INFO join = Request(1, "CORP.EXAMPLE.COM");
    snprintf(join.szRealm, sizeof join.szRealm, "CORP.EXAMPLE.COM");

    // No name to be had: the join must not pass with the old workgroup.
    EXPECT_EQ(ErrWINISmbConfModify1(&join, 1, 0), -1);
    // The whole file is compared: a failed join must not leave some of its keys behind.
    EXPECT_EQ(txmtest::ReadFile(kSmbConf), original);
    EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_FAILED);

    // The same request now passes, and the file's name is used rather than the domain field.
    txmtest::WriteFile("/usr/terv/etc/private/workgroup", "Workgroup: CORPNB\n");
    ASSERT_EQ(ErrWINISmbConfModify1(&join, 1, 0), 0);
    EXPECT_NE(GlobalKeys().find("\tworkgroup=CORPNB\n"), std::string::npos) << GlobalKeys();
    EXPECT_TRUE(txmtest::SyslogContains("set hash workgroup to CORPNB"));

    // Nothing is written while the settings say nothing of the security mode.
    WriteSmbConf("\tworkgroup=WORKGROUP\n");
    const std::string noSecurity = txmtest::ReadFile(kSmbConf);
    // The workgroup file still names CORPNB, so it is the missing security key alone that makes
    // this call fail.
    EXPECT_EQ(ErrWINISmbConfModify1(&join, 1, 0), -1);
    EXPECT_EQ(txmtest::ReadFile(kSmbConf), noSecurity);
}

TEST(WinWorkgroupFile, ReadsTheNameAfterTheFirstBlank)
{
    struct Case {
        const char *content;  // null: no file
        int want;
        const char *name;
        int code;
    };
    // The name starts after the first blank, and a final line break is optional. The two kinds of
    // failure differ in the error code: a line without a blank or an empty file leaves the code
    // alone, while an empty name or a missing file sets TLIBC_ERR_FAILED.
    const Case cases[] = {
        {"Workgroup: CORP\n", 0, "CORP", 0},
        {"Workgroup: CORP", 0, "CORP", 0},
        {"Workgroup:CORP\n", -1, "", 0},
        {"Workgroup: \n", -1, "", TLIBC_ERR_FAILED},
        {"", -1, "", 0},
        {nullptr, -1, "", TLIBC_ERR_FAILED},
    };
    const std::string path = "/usr/terv/etc/private/workgroup";
    for (const auto &c : cases) {
        SCOPED_TRACE(c.content ? c.content : "(none)");
        if (c.content != nullptr) {
            txmtest::WriteFile(path, c.content);
        } else {
            txmtest::RemoveAll(path);
        }
        char name[32] = "";
        // The code outlives a call, so without this reset a row that expects 0 would see the error
        // of the row before.
        TLIBCErrSetCode(0);
        EXPECT_EQ(WINIReadADSWorkgroup(name, sizeof name), c.want);
        EXPECT_STREQ(name, c.name);
        EXPECT_EQ(TLIBCErrGet(), c.code);
    }
}

// The state file holds one line for each step, under the step's name, and a summary pair,
// winstate_func and winstate_error. The pair keeps the first error, so a later step that fails
// because of it does not hide the cause.
TEST(WinState, FirstErrorOfAJoinStaysRecorded)
{
    const std::string state = TERV_WIN_STATE_FILE;
    ASSERT_EQ(TERVWinState1Set("TERVWinJoin1", "start"), 0);
    ASSERT_EQ(TERVWinState1Set("WINIWorkgroup", "Error System."), 0);
    ASSERT_EQ(TERVWinState1Set("TERVWinJoin1", "success"), 0);
    ASSERT_EQ(TERVWinState1Set("WINIDoKrb5Login", "Password incorrect"), 0);
    // "success" replaced "start" in the line of TERVWinJoin1, yet the pair still names
    // WINIWorkgroup. The later login failure only adds its own line.
    EXPECT_EQ(txmtest::ReadFile(state),
              "TERVWinJoin1=success\nwinstate_func=WINIWorkgroup\nwinstate_error=Error System.\n"
              "WINIWorkgroup=Error System.\nWINIDoKrb5Login=Password incorrect\n");

    // A started or succeeded state gives way to the next step.
    txmtest::WriteFile(state, "winstate_error=succ\n");
    ASSERT_EQ(TERVWinState1Set("WINIAdsJoin", "join domain fail"), 0);
    // The existing winstate_error line is changed in place, while winstate_func was not there and
    // is added at the end.
    EXPECT_EQ(txmtest::ReadFile(state), "winstate_error=join domain fail\nWINIAdsJoin=join domain fail\n"
                                        "winstate_func=WINIAdsJoin\n");

    // Neither argument may be null; each refusal logs the condition that did not hold.
    EXPECT_EQ(TERVWinState1Set(nullptr, "x"), -1);
    EXPECT_EQ(TERVWinState1Set("x", nullptr), -1);
    EXPECT_TRUE(txmtest::SyslogContains("Invaild Argument (((void *)0) != szKey)"));
    EXPECT_TRUE(txmtest::SyslogContains("Invaild Argument (NULL != szValue)"));
}

TEST(WinState, JoinedFlagSetsTheDomainAdministratorGroups)
{
    ASSERT_EQ(TERVWinDomainJoinedSet(0), 0);
    // The exact comparison holds only if the file starts out absent or empty, so this test must
    // not inherit the one written by the query tests.
    EXPECT_EQ(txmtest::ReadFile(TLIBC_INFO_FILE), "domainjoined=\"no\"\n");
    // Joining also makes the domain's administrator groups Samba's admin users.
    WriteSmbConf("\tsecurity=ads\n\tworkgroup=W\n\trealm=W.CORP\n");
    EXPECT_EQ(TERVWinDomainJoinedSet(1), 0);
    EXPECT_EQ(txmtest::ReadFile(TLIBC_INFO_FILE), "domainjoined=\"yes\"\n");
    // The groups are prefixed with the workgroup, "W", and not with the realm, "W.CORP". Each is
    // quoted because its name contains a blank.
    EXPECT_NE(txmtest::ReadFile(TERV_SMB_CONF).find("admin users=@\"W\\Enterprise Admins\",@\"W\\Domain Admins\"\n"),
              std::string::npos);
    // Without Samba's settings the groups cannot be set: the flag stays written.
    unlink(TERV_SMB_CONF);
    EXPECT_EQ(TERVWinDomainJoinedSet(1), -1);
    EXPECT_EQ(txmtest::ReadFile(TLIBC_INFO_FILE), "domainjoined=\"yes\"\n");
}

TEST(WinHostName, NetbiosNameOrHostName)
{
    // The length, 15, leaves out the terminator. The call needs the privilege to change the host
    // name and affects everything that shares it with the test.
    ASSERT_EQ(sethostname("nas.example.com", 15), 0);
    WriteSmbConf("\tsecurity=user\n\tnetbios name=FILER\n");
    char name[64];
    ASSERT_EQ(WINIHostNameGet(name, sizeof name), 0);
    EXPECT_STREQ(name, "FILER");
    // The comparison ignores case: "filer" matches the NetBIOS name FILER.
    EXPECT_EQ(WINIIsHostNameDCName("filer"), 1);
    EXPECT_EQ(WINIIsHostNameDCName("CORP"), 0);

    WriteSmbConf("\tsecurity=user\n");
    ASSERT_EQ(WINIHostNameGet(name, sizeof name), 0);
    // Without a NetBIOS name the host name is used up to its first dot: "nas.example.com" gives
    // "nas".
    EXPECT_STREQ(name, "nas");
    // "nas" would fit, but the size itself is checked: 63 bytes are refused where 64 were accepted
    // above.
    EXPECT_EQ(WINIHostNameGet(name, 63), -1);
}

}  // namespace
