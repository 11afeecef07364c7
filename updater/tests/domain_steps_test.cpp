// The directory steps: the domain questions, the file service's interface
// list, the domain DNS server and the name-service switch.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "err_messages.h"
#include "tlibc_err.h"
#include "tlibc_file_key_value.h"
#include "txm_stand_in.h"
#include "txm_test.h"
#include "updt_domain_steps.h"

namespace {

// Runs four kinds of directory upgrade steps against real files at absolute paths: settings are
// written, the step is called, and then its return value, the resulting files and the logged
// errors are compared. The domain questions read the model defaults and the Samba settings, and
// the domain step acts on their two answers, leaving the domain only when the model lacks support
// but the system is joined. The file paths are shared between tests, so a case writes its own
// starting content first. The log is cleared before a call whose messages are compared, because
// entries add up across calls.
const std::string kInfo = "/etc/tervinfo.conf";
const std::string kDefaults = "/etc.defaults/tervinfo.conf";
const std::string kSmbConf = "/usr/terv/etc/smb.conf";
const std::string kAdvConf = "/usr/terv/etc/smbinfo.conf";
const std::string kNsswitch = "/etc/nsswitch.conf";

TEST(DomainQuestions, SupportComesFromTheDefaultsAndMembershipFromSamba)
{
    // A case without a value writes an empty defaults file, so the key is absent while the file
    // exists; the missing file is tried separately after the loop.
    struct Case {
        std::optional<std::string> support;  // "supportdomain" of the defaults
        int supported;
    };
    // "YES" counts as support, so this answer ignores letter case. The bound and joined keys of
    // the name-service switch do not: there "Yes" is not a yes.
    for (const Case &c : {Case{"yes", 1}, Case{"YES", 1}, Case{"no", 0}, Case{std::nullopt, 0}}) {
        SCOPED_TRACE(c.support.value_or("absent"));
        txmtest::WriteFile(kDefaults, c.support ? "supportdomain=\"" + *c.support + "\"\n" : "");
        EXPECT_EQ(UPDTIsSupportDomain(), c.supported);
    }
    // A missing defaults file reads as "not supported" (0) and not as an error, so callers see
    // just 0 or 1 here.
    txmtest::RemoveAll(kDefaults);
    EXPECT_EQ(UPDTIsSupportDomain(), 0);

    struct Member {
        std::string global;
        int enabled;
    };
    // Both "ads" and "domain" security mean membership. A workgroup name alone does not: with
    // security=user the answer is 0 although a workgroup is set.
    for (const Member &m : {Member{"security=ads\nrealm=CORP.EXAMPLE\n", 1},
                            Member{"security=domain\nworkgroup=CORP\n", 1},
                            Member{"security=user\nworkgroup=WorkGroup\n", 0}}) {
        SCOPED_TRACE(m.global);
        txmtest::WriteFile(kSmbConf, "[global]\n" + m.global);
        EXPECT_EQ(UPDTIsDomainEnabled(), m.enabled);
    }
    // Without a [global] section the query fails. The answer is still 0, so the log line is what
    // tells this failure from a system that is simply not joined.
    txmtest::WriteFile(kSmbConf, "[homes]\npath=/volume1/homes\n");
    txmtest::SyslogClear();
    EXPECT_EQ(UPDTIsDomainEnabled(), 0);
    EXPECT_TRUE(txmtest::SyslogContains("Failed to WINIQuery1."));
}

// A model's defaults, an "ads" member's Samba settings and its keys.
void AdsMember(const std::string &support)
{
    txmtest::WriteFile(kDefaults, "supportdomain=\"" + support + "\"\n");
    txmtest::WriteFile(kSmbConf, "[global]\n\tsecurity=ads\n\trealm=CORP.EXAMPLE\n\tworkgroup=CORP\n");
    // Both keys start as "yes", so a leave has something to turn off and a skipped or failed leave
    // can be recognised by their unchanged values.
    txmtest::WriteFile(kInfo, "domainjoined=\"yes\"\nenableduserhome=\"yes\"\n");
}

TEST(DomainConf, ModelsThatSupportDomainsOrAreNotInOneKeepTheirSettings)
{
    struct Case {
        const char *name;
        std::string support, security;
        std::string skipped;  // the answers the message gives
    };
    // Three of the four combinations of support and membership are skipped. The fourth,
    // unsupported but joined, is the one that starts a leave and has its own tests below.
    const Case cases[] = {
        {"supported and joined", "yes", "ads", "(is_support: 1, is_enabled: 1)"},
        {"supported, workgroup", "yes", "user", "(is_support: 1, is_enabled: 0)"},
        {"unsupported, workgroup", "no", "user", "(is_support: 0, is_enabled: 0)"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        AdsMember(c.support);
        // The helper always writes security=ads, so the case's own security value has to be
        // written after it; the other way round every case would be joined.
        txmtest::WriteFile(kSmbConf, "[global]\n\tsecurity=" + c.security + "\n\trealm=CORP.EXAMPLE\n\tworkgroup=CORP\n");
        // The snapshot is taken once the case's settings are in place, so a difference afterwards
        // can come just from the step. It spans both trees, which also catches files the step
        // might create.
        auto before = txmtest::SnapshotTree({"/etc", "/usr/terv"});
        txmtest::SyslogClear();
        EXPECT_EQ(MigrateCheckDomainConf(), 0);
        EXPECT_EQ(txmtest::SnapshotTree({"/etc", "/usr/terv"}), before);
        // The whole message list is compared, so the skip must log exactly this one error-level
        // line, with both answers in it.
        EXPECT_EQ(ErrMessages(), std::vector<std::string>{"[MigrateCheckDomainConf] Skip removing domain config " +
                                                          c.skipped});
    }
}

TEST(DomainConf, AFailedLeaveKeepsTheDomainKeys)
{
    AdsMember("no");
    // The name-service switch cannot be set back from winbind.
    txmtest::RemoveAll(kNsswitch);
    // The defaults copy has to go as well, or the missing switch file could be replaced from it
    // and the leave would not fail.
    txmtest::RemoveAll("/etc.defaults/nsswitch.conf");
    txmtest::SyslogClear();
    EXPECT_EQ(MigrateCheckDomainConf(), -1);
    // The domain keys are turned off only after the leave has succeeded. If they were changed
    // first, a failed leave would record the system as outside a domain it is still set up for.
    EXPECT_EQ(txmtest::ReadFile(kInfo), "domainjoined=\"yes\"\nenableduserhome=\"yes\"\n");
    const auto logged = ErrMessages();
    // Guards the index below: with fewer than two messages, size() - 2 would wrap around to a huge
    // unsigned value.
    ASSERT_GE(logged.size(), 2u);
    // A search from position 0 that returns 0 is a prefix test. The error code and place that
    // follow are left out of the comparison.
    EXPECT_EQ(logged[logged.size() - 2].rfind("Failed to clear domain info, errno=[0x", 0), 0u) << logged[0];
    EXPECT_EQ(logged.back(), "[MigrateCheckDomainConf] Failed to removing config of domain");
}

TEST(DomainConf, ALeaveTurnsTheDomainAndUserHomeKeysOff)
{
    AdsMember("no");
    // The switch file names winbind this time, so the leave has an entry to take out and can run
    // to its end.
    txmtest::WriteFile(kNsswitch, "passwd: files winbind\nshadow: files\ngroup: files winbind\n");
    txmtest::SyslogClear();
    ASSERT_EQ(MigrateCheckDomainConf(), 0);
    // A result of 1 means the key exists and holds exactly the given value, so a deleted key would
    // not pass for one that was turned off.
    EXPECT_EQ(TLIBCFileCheckKeyValue(kInfo.c_str(), "domainjoined", "no", 0), 1);
    EXPECT_EQ(TLIBCFileCheckKeyValue(kInfo.c_str(), "enableduserhome", "no", 0), 1);
    EXPECT_NE(txmtest::ReadFile(kSmbConf).find("security=user"), std::string::npos);
    EXPECT_EQ(ErrMessages().back(), "[MigrateCheckDomainConf] Success to removing config of domain");
}

TEST(WinsAdvConf, DropsInterfacesThatNoLongerExist)
{
    // A veth pair brings up two real interfaces with one command, eth0 and eth1. The names "ghost"
    // and "wlan9" in the cases are never created.
    auto r = txmtest::RunShell("ip link add eth0 type veth peer name eth1 && ip link set eth0 up && ip link set eth1 up");
    ASSERT_EQ(r.status, 0) << r.err;
    struct Case {
        const char *name;
        std::string nics;
        std::optional<std::string> after;  // nullopt: the file is not written
    };
    // Names are filtered one by one: "eth0,ghost" becomes "eth0", and "ghost,wlan9" becomes an
    // empty value with the key still there. When nothing is dropped, as for "eth1,eth0", the list
    // keeps its order and the text stays the same to the byte.
    const Case cases[] = {
        {"second vanished", "eth0,ghost", "eth0"},
        {"only vanished", "ghost,wlan9", ""},
        {"all exist", "eth1,eth0", std::nullopt},
        {"empty list", "", std::nullopt},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string before = "[global]\n    server signing=yes\n    register nic=" + c.nics + "\n";
        txmtest::WriteFile(kAdvConf, before);
        EXPECT_EQ(MigrateCheckWinsAdvConf(), 0);
        const std::string text = txmtest::ReadFile(kAdvConf);
        if (!c.after) {
            EXPECT_EQ(text, before);
            continue;
        }
        // The leading spaces are part of the match, so a rewritten line must keep its indentation,
        // and the unrelated setting next to it must survive.
        EXPECT_NE(text.find("    register nic=" + *c.after + "\n"), std::string::npos) << text;
        EXPECT_NE(text.find("    server signing=yes\n"), std::string::npos) << text;
    }
    // Without the settings file there is no list to check.
    txmtest::RemoveAll(kAdvConf);
    EXPECT_EQ(MigrateCheckWinsAdvConf(), 0);
    // A missing settings file counts as success and must not be created as a side effect.
    EXPECT_FALSE(tlibc::ExistsNoFollow(kAdvConf));
}

TEST(DomainDNS, MakesTheDomainServerTheStaticOneAndDropsTheKey)
{
    txmtest::PlaceStandIn("/usr/terv/etc/rc.d/S13tervrelayd.sh");
    txmtest::PlaceProcessListing();
    // Eight groups of 4 digits and 7 colons make 39 characters. The mapped form has six groups
    // with their colons (30) and a 15-character dotted address, 45 in all, so a buffer for it
    // needs 46 bytes with the terminator.
    const std::string longV6 = "2001:0db8:85a3:0000:0000:8a2e:0370:7334";  // 39 characters
    const std::string mapped = "0000:0000:0000:0000:0000:ffff:192.168.100.228";  // 45, the longest
    struct Case {
        const char *name;
        std::optional<std::string> server;
        int result;
        bool installed;
    };
    // The key is dropped on success and on failure alike: "dns.example.com" gives -1, yet it is
    // gone afterwards. A missing key means there is nothing to do and gives 0.
    const Case cases[] = {
        {"IPv4", "192.0.2.53", 0, true},
        {"IPv6 past 32 characters", longV6, 0, true},
        {"longest IPv6 text", mapped, 0, true},
        {"not an address", "dns.example.com", -1, false},
        {"longer than any address", std::string(60, '1'), -1, false},
        {"no key", std::nullopt, 0, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The resolver file is reset for each case; otherwise a server installed by an earlier
        // case would hide that a later one installs nothing.
        txmtest::WriteFile("/etc/resolv.conf", "nameserver\t192.0.2.1\n");
        // The key sits between two others, so removing it must leave the line that follows it
        // intact.
        txmtest::WriteFile(kInfo, std::string("dns_mode=\"auto\"\n") +
                                      (c.server ? "domain_dns=\"" + *c.server + "\"\n" : "") + "maxlanport=\"2\"\n");
        EXPECT_EQ(UpdateDomainDNS(), c.result);
        const std::string info = txmtest::ReadFile(kInfo);
        EXPECT_EQ(info.find("domain_dns"), std::string::npos) << info;
        EXPECT_NE(info.find("maxlanport=\"2\"\n"), std::string::npos) << info;
        EXPECT_EQ(txmtest::ReadFile("/etc/resolv.conf"),
                  c.installed ? "nameserver\t" + *c.server + "\n" : "nameserver\t192.0.2.1\n");
        // Compares two truths: the mode is "static" exactly when the server was installed, so a
        // rejected address must not switch the mode.
        EXPECT_EQ(info.find("dns_mode=\"static\"") != std::string::npos, c.installed) << info;
    }
}

TEST(NsswitchConf, FollowsTheDirectoryTheSystemIsBoundTo)
{
    // Gives the three account databases the same service list. The hosts line never varies, so
    // comparing the whole file also shows that it is left alone.
    const auto Switch = [](const std::string &services) {
        return "passwd: " + services + "\nshadow: " + services + "\ngroup: " + services + "\nhosts: files dns\n";
    };
    struct Case {
        const char *name;
        std::string info;
        std::string after;
    };
    // LDAP is looked at first and wins: with both keys set the result equals that of LDAP alone,
    // "files ldap winbind". With neither, the line stays "files".
    const Case cases[] = {
        // The enabled service comes first; the other stays listed.
        {"LDAP", "ldapbinded=\"yes\"\n", Switch("files ldap winbind")},
        {"both: LDAP only", "ldapbinded=\"yes\"\ndomainjoined=\"yes\"\n", Switch("files ldap winbind")},
        {"domain", "ldapbinded=\"no\"\ndomainjoined=\"yes\"\n", Switch("files winbind ldap")},
        {"neither", "ldapbinded=\"no\"\ndomainjoined=\"no\"\n", Switch("files")},
        {"not exactly yes", "domainjoined=\"Yes\"\n", Switch("files")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        txmtest::WriteFile(kInfo, c.info);
        txmtest::WriteFile(kNsswitch, Switch("files"));
        EXPECT_EQ(UpdateNsswitchConf(), 0);
        EXPECT_EQ(txmtest::ReadFile(kNsswitch), c.after);
    }

    // No switch file and no defaults to copy it from.
    txmtest::RemoveAll(kNsswitch);
    txmtest::RemoveAll("/etc.defaults/nsswitch.conf");
    for (const char *info : {"ldapbinded=\"yes\"\n", "domainjoined=\"yes\"\n"}) {
        SCOPED_TRACE(info);
        txmtest::WriteFile(kInfo, info);
        txmtest::SyslogClear();
        EXPECT_EQ(UpdateNsswitchConf(), -1);
        // The info text starts with either "ldapbinded" or "domainjoined", so its first letters
        // tell which service name the failure message must carry.
        const std::string service = std::string(info).find("ldap") == 0 ? "ldap" : "winbind";
        const auto logged = ErrMessages();
        ASSERT_FALSE(logged.empty());
        EXPECT_EQ(logged.back(), "Failed to set " + service + " to [/etc/nsswitch.conf]");
    }
}

}  // namespace
