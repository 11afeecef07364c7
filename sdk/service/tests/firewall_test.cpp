// The firewall's service list (built-in rows with their settings and the
// definition files), the adapter rule files, the service-in-use check and
// the reload.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "terv_firewall.h"
#include "tlibc_err.h"
#include "tlibc_raii.h"
#include "txm_stand_in.h"
#include "txm_test.h"

namespace {

using Items = std::vector<std::string>;
// Both files are rewritten whole between cases, so a setting that a case leaves out is really
// absent and not left over from the case before.
const std::string kInfo = "/etc/tervinfo.conf";
const std::string kDefaults = "/etc.defaults/tervinfo.conf";

// A null list gives an empty result, the same as a list with no items. A test that must tell the
// two apart compares the pointer itself with nullptr.
Items ToItems(const TLIB_SZLIST *list)
{
    Items out;
    // The null check stands first in the condition, so nItem is not read through a null pointer.
    for (int i = 0; list != nullptr && i < list->nItem; ++i) out.push_back(TLIBCSzListGet(list, i));
    return out;
}

// The list as name -> service, and the names in list order.
struct Services : tlibc::Slot<TERV_FW_SERVICE, TERVFirewallServiceListFree> {
    // Keeps what the enumeration returned, so a test can hold it against the number of nodes it
    // reaches by walking the list.
    int count = -1;
    // The list reflects the settings as they are when the object is built. Tests therefore write
    // their files first and build a new Services after each change.
    Services() { count = TERVFirewallServiceEnum(&p); }
    // The result belongs to the list held in p: callers do not free it, and it must not be used
    // once this object is gone.
    const TERV_FW_SERVICE *Find(const char *name) const { return TERVFirewallServiceFind(p, name); }
    Items Names() const
    {
        Items out;
        // Walks from the head, so front() is the list's first node. The tests on list order rest
        // on this.
        for (const TERV_FW_SERVICE *s = p; s != nullptr; s = s->next) out.push_back(s->name);
        return out;
    }
};

class FirewallServices : public testing::Test {
protected:
    void SetUp() override
    {
        // The two management ports are set because the rows "dqx" and "dqx_https" are not listed
        // without them, which would change the count of 22.
        txmtest::WriteFile(kInfo, "admin_port=\"5000\"\nsecure_admin_port=\"5001\"\n");
        txmtest::WriteFile(kDefaults, "");
    }
};

TEST_F(FirewallServices, TableRowsTakeTheirPortsAndSupportFromTheSettings)
{
    Services all;
    ASSERT_EQ(all.count, 22);  // http_extra, webdav_http, webdavs_https: no port set
    // The returned count and the nodes reached through next must agree.
    ASSERT_EQ(all.Names().size(), 22u);
    EXPECT_EQ(all.Names().front(), "ipp");  // the last row comes first
    EXPECT_EQ(all.Names().back(), "telnet");
    EXPECT_EQ(all.Find("http_extra"), nullptr);

    const TERV_FW_SERVICE *cifs = all.Find("cifs");
    // Find returns null for a row that is not listed, so the assertion has to stop the test before
    // the row is read.
    ASSERT_NE(cifs, nullptr);
    // Protocols are numbers: 1 is TCP, 2 is UDP and 3 is both. The definition file test shows the
    // same mapping, where "/tcp" reads as 1, "/udp" as 2 and a port with no suffix as 3.
    EXPECT_EQ(cifs->dstProtocol, 1);
    EXPECT_EQ(ToItems(cifs->dstPorts), (Items{"137", "138", "139", "445"}));
    EXPECT_EQ(cifs->srcProtocol, 2);
    EXPECT_EQ(ToItems(cifs->srcPorts), Items{"137"});
    EXPECT_STREQ(cifs->descKey, "firewall_service_desc_smb");
    EXPECT_STREQ(cifs->titleKeySection, "firewall");

    const TERV_FW_SERVICE *dqx = all.Find("dqx");
    ASSERT_NE(dqx, nullptr);
    // The port comes from admin_port in the settings that SetUp wrote.
    EXPECT_EQ(ToItems(dqx->dstPorts), Items{"5000"});
    // A row without source ports holds a null list, not an empty one. ToItems would hide the
    // difference, so the pointer is compared directly.
    EXPECT_EQ(dqx->srcPorts, nullptr);
    // A port range is one item with a dash between its ends, not one item for each port.
    EXPECT_EQ(ToItems(all.Find("surveillance_ipcam")->dstPorts), Items{"55900-55910"});
    EXPECT_EQ(all.Find("surveillance_ipcam")->dstProtocol, 2);
    EXPECT_EQ(ToItems(all.Find("mfp")->dstPorts), Items{"3240-3259"});
    // The comparison includes the order of the items, and here 892 follows 2049, so the ports are
    // not in numeric order.
    EXPECT_EQ(ToItems(all.Find("nfs")->dstPorts), (Items{"111", "2049", "892"}));
    EXPECT_EQ(all.Find("nfs")->dstProtocol, 3);
    EXPECT_EQ(all.Find("mysql")->portForward, 0);
    EXPECT_STREQ(all.Find("ups_server")->titleKeySection, "tree");

    // A capability that is present and not "yes" switches its row off; an
    // absent one counts as supported.
    struct Support {
        const char *defaults;
        int mysql;
    };
    // The second case shows that the value is compared without regard to case: "YES" leaves the
    // row on, "no" gives enabled 0.
    for (const Support &c : {Support{"", 1}, Support{"supportmysql=\"YES\"\n", 1}, Support{"supportmysql=\"no\"\n", 0}}) {
        SCOPED_TRACE(c.defaults);
        txmtest::WriteFile(kDefaults, c.defaults);
        Services s;
        // A row switched off by its capability stays in the list with enabled 0. That differs from
        // a row without a port, which is not listed.
        ASSERT_NE(s.Find("mysql"), nullptr);
        EXPECT_EQ(s.Find("mysql")->enabled, c.mysql);
        // No case names a capability for nfs, so it must stay enabled while mysql changes.
        EXPECT_EQ(s.Find("nfs")->enabled, 1);
    }
}

TEST_F(FirewallServices, SwitchedPortRowsFollowTheirSettings)
{
    struct Case {
        const char *name;
        const char *settings;
        const char *defaults;
        // Only the rows named here are checked; a case says nothing about the other rows in the
        // list.
        std::map<std::string, Items> rows;  // an empty item list: not listed
    };
    // The ftp row is its control port plus a passive range. A stored 0 at either end selects the
    // default range, which starts at 55536 and has 8 ports with no maxservices (to 55543) and 16
    // with 256 (to 55551). If the high port is absent altogether, no range is listed. An empty
    // ftpport counts as 21.
    const Case cases[] = {
        {"web switches absent count as on", "WebDavPort=\"5005\"\nsecure_WebDavPort=\"5006\"\nhttpport=\"8080\"\n", "",
         {{"webdav_http", {"5005"}}, {"webdavs_https", {"5006"}}, {"http_extra", {"8080"}}}},
        {"web switches off", "runWebDav=\"no\"\nWebDavPort=\"5005\"\naddport=\"no\"\nhttpport=\"8080\"\n"
                             "runWebDavHTTPS=\"yes\"\nsecure_WebDavPort=\"5006\"\n", "",
         {{"webdav_http", {}}, {"http_extra", {}}, {"webdavs_https", {"5006"}}}},
        {"ftp with a stored passive range", "ftplowport=\"500\"\nftphighport=\"510\"\n", "",
         {{"ftp", {"21", "500-510"}}}},
        {"ftp with the default passive range", "ftpport=\"2121\"\nftplowport=\"0\"\nftphighport=\"510\"\n", "",
         {{"ftp", {"2121", "55536-55543"}}}},
        {"default range follows maxservices", "ftpport=\"\"\nftplowport=\"600\"\nftphighport=\"0\"\n",
         "maxservices=\"256\"\n", {{"ftp", {"21", "55536-55551"}}}},
        {"ftp without a high port", "ftplowport=\"500\"\n", "", {{"ftp", {"21"}}}},
        {"no management ports", "", "", {{"dqx", {}}, {"dqx_https", {}}, {"ssh", {"22"}}}},
        {"a value too long for its buffer drops the row", "WebDavPort=\"12345678901234567\"\n", "",
         {{"webdav_http", {}}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // This replaces the settings from SetUp too, so the management ports are gone in these
        // cases unless a case sets them.
        txmtest::WriteFile(kInfo, c.settings);
        txmtest::WriteFile(kDefaults, c.defaults);
        Services s;
        for (const auto &[name, items] : c.rows) {
            const TERV_FW_SERVICE *row = s.Find(name.c_str());
            // An empty expectation means the row must be missing, which is stricter than being
            // listed with no ports.
            if (items.empty()) {
                EXPECT_EQ(row, nullptr) << name;
            } else {
                // Stops before the dereference below. A failed ASSERT leaves the whole test, so
                // the cases after it do not run.
                ASSERT_NE(row, nullptr) << name;
                EXPECT_EQ(ToItems(row->dstPorts), items) << name;
            }
        }
    }

    // Without a settings file every row that reads it drops out.
    txmtest::RemoveAll(kInfo);
    // A new list is needed here, because the ones built in the loop were read while the settings
    // file still existed.
    Services s;
    EXPECT_EQ(s.Find("ftp"), nullptr);
    EXPECT_EQ(s.Find("dqx"), nullptr);
    // telnet takes nothing from the settings file, so it shows that the enumeration itself still
    // works.
    EXPECT_NE(s.Find("telnet"), nullptr);
}

TEST_F(FirewallServices, DefinitionSectionsJoinTheListAtItsHead)
{
    // The [global] section carries settings for the file and is not a service. The two sections
    // after it become rows.
    txmtest::WriteFile("/usr/terv/etc/services.d/terv_tftpsys.sc",
                       "[global]\nsupport_key=supporttftp\n"
                       "[TFTP]\ntitle=TFTP\ntitle_key=firewall:firewall_service_opt_tftp\ndesc=TFTP\n"
                       "port_forward=yes\ndst.ports=69/udp\n"
                       "[tftp_data]\ntitle=D\ndesc=D\nsrc.ports=20/tcp\ndst.ports=1000:1010,2000/tcp\n");
    txmtest::WriteFile("/usr/local/etc/services.d/pkg.sc", "[pkg]\ntitle=P\ndesc=P\ndst.ports=9000\n");
    txmtest::WriteFile(kDefaults, "supporttftp=\"no\"\n");
    Services s;
    // The 22 built-in rows stay as SetUp's settings give them, and three sections are added: TFTP,
    // tftp_data and pkg.
    ASSERT_EQ(s.count, 22 + 3);
    Items names = s.Names();
    // The defined services stand before "ipp", the first built-in row, and keep the order of their
    // sections within a file.
    EXPECT_EQ(Items(names.begin(), names.begin() + 4), (Items{"TFTP", "tftp_data", "pkg", "ipp"}));

    const TERV_FW_SERVICE *tftp = s.Find("TFTP");
    // The file's support_key names supporttftp, which the defaults set to "no". The row is listed
    // but off.
    EXPECT_EQ(tftp->enabled, 0);
    EXPECT_EQ(tftp->portForward, 1);
    EXPECT_STREQ(tftp->title, "TFTP");
    // The file says "firewall:firewall_service_opt_tftp"; titleKey holds just the part after the
    // colon.
    EXPECT_STREQ(tftp->titleKey, "firewall_service_opt_tftp");
    EXPECT_EQ(tftp->dstProtocol, 2);
    // "69/udp" is taken apart: the port goes into the list and the suffix becomes dstProtocol 2.
    EXPECT_EQ(ToItems(tftp->dstPorts), Items{"69"});
    EXPECT_EQ(tftp->srcPorts, nullptr);

    const TERV_FW_SERVICE *data = s.Find("tftp_data");
    // The file has "1000:1010,2000/tcp". The colon range is rewritten with a dash, and the single
    // port comes before the range although it was written after it.
    EXPECT_EQ(ToItems(data->dstPorts), (Items{"2000", "1000-1010"}));
    EXPECT_EQ(ToItems(data->srcPorts), Items{"20"});
    EXPECT_EQ(data->srcProtocol, 1);
    EXPECT_EQ(s.Find("pkg")->enabled, 1);  // its file names no capability
    EXPECT_EQ(s.Find("pkg")->dstProtocol, 3);

    EXPECT_EQ(TERVFirewallServiceEnum(nullptr), -1);
    EXPECT_EQ(TERVFirewallServiceFind(s.p, nullptr), nullptr);
}

class FirewallRules : public testing::Test {
protected:
    void SetUp() override
    {
        // Both files are empty but present. Without kInfo the ftp row drops out of the service
        // list, and ftp would no longer be a known service for the rules below.
        txmtest::WriteFile(kInfo, "");
        txmtest::WriteFile(kDefaults, "");
    }
    // Each section ends with a line break, so rules can be joined by plain concatenation. The
    // protocol is written as 0, which the reader turns into 1.
    static std::string Rule(int id, const std::string &ports)
    {
        return "[RULE_" + std::to_string(id) + "]\nports=" + ports +
               "\nenabled=1\nsource=all\nprotocol=0\nallow=1\n";
    }
};

TEST_F(FirewallRules, AdapterFileKeepsGoodRulesWithKnownServices)
{
    // Rule 3 loses the unknown "bogus" and keeps its other names, while rule 1 had no other name
    // and is dropped. RULE_x has no numeric id and RULE_8 has no protocol line, so both are
    // dropped, and [OTHER] is passed over. Rule 9 is kept with an empty "SYS:". That leaves 3, 7
    // and 9.
    txmtest::WriteFile("/etc/fw/eth0.conf",
                       "[ADAPTER_eth0]\npolicy=2\n" + Rule(3, "SYS:ftp,bogus,ssh") + Rule(1, "SYS:bogus") +
                           Rule(7, "80,443:445") + "[RULE_x]\nports=80\nenabled=1\nsource=all\nprotocol=1\nallow=1\n"
                           "[RULE_8]\nports=80\nenabled=0\nsource=all\nallow=1\n"
                           "[OTHER]\nkey=value\n"
                           "[RULE_9]\nports=SYS:\nenabled=0\nsource=10.0.0.0/8\nprotocol=2\nallow=0\n");
    TERV_FW_ADAPTER_RULES *rules = nullptr;
    ASSERT_EQ(TERVFirewallRuleGetByAdapter("/etc/fw", "eth0", &rules), 3);
    EXPECT_STREQ(rules->adapter, "eth0");
    EXPECT_EQ(rules->policy, 2);
    struct Want {
        int id;
        const char *services;
        int enabled, protocol, allow;
        const char *source;
    };
    // Rules 3 and 7 were written with protocol=0 and come back as 1; rule 9's 2 is unchanged. Raw
    // port texts such as "80,443:445" are kept as written.
    const Want want[] = {{3, "SYS:ftp,ssh", 1, 1, 1, "all"},
                         {7, "80,443:445", 1, 1, 1, "all"},
                         {9, "SYS:", 0, 2, 0, "10.0.0.0/8"}};
    const TERV_FW_RULES *rule = rules->rules;
    for (const Want &w : want) {
        ASSERT_NE(rule, nullptr);
        EXPECT_EQ(rule->id, w.id);
        EXPECT_STREQ(rule->services, w.services);
        EXPECT_EQ(rule->enabled, w.enabled);
        EXPECT_EQ(rule->protocol, w.protocol);
        EXPECT_EQ(rule->allow, w.allow);
        EXPECT_STREQ(rule->source, w.source);
        rule = rule->next;
    }
    // The chain must end after the expected rules, so a dropped rule that slipped in at the end
    // would be caught.
    EXPECT_EQ(rule, nullptr);
    TERVFirewallAdapterRulesFree(rules);

    // An adapter without a file has no rules and no policy.
    rules = nullptr;
    // The missing file is not an error: the call returns 0 and still hands out a record, which the
    // caller has to free.
    ASSERT_EQ(TERVFirewallRuleGetByAdapter("/etc/fw", "eth1", &rules), 0);
    EXPECT_STREQ(rules->adapter, "");
    EXPECT_EQ(rules->policy, 0);
    EXPECT_EQ(rules->rules, nullptr);
    TERVFirewallAdapterRulesFree(rules);

    // A rule file that cannot be read: -1, nothing handed out (the leak check
    // finds a record or rule that is not freed).
    txmtest::MakeDirs("/etc/fw/eth2.conf");
    rules = nullptr;
    // A directory stands where the rule file should be, so the name exists but cannot be read.
    // This must not be taken for the missing file above, which gives 0.
    EXPECT_EQ(TERVFirewallRuleGetByAdapter("/etc/fw", "eth2", &rules), -1);
    EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_FAILED);
    EXPECT_EQ(rules, nullptr);

    EXPECT_EQ(TERVFirewallRuleGetByAdapter(nullptr, "eth0", &rules), -1);
    EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_BAD_PARAMETER);

    TERV_FW_RULES *one = nullptr;
    ASSERT_EQ(TERVFirewallBufRuleInit(&one), 0);
    EXPECT_STREQ(one->services, "");
    EXPECT_EQ(one->cbServices, 1024);
    // The pointer still holds the rule from the first call. Overwriting it would lose that rule,
    // so the call refuses and the rule is freed afterwards.
    EXPECT_EQ(TERVFirewallBufRuleInit(&one), -1);  // the output must be empty
    TERVFirewallBufRuleFree(one);
}

TEST_F(FirewallRules, ServiceInUseLooksThroughEveryAdapter)
{
    struct Case {
        const char *name;
        std::map<std::string, std::string> files;  // in "/etc/firewall"
        const char *service;
        int result;
    };
    // The results are 1 for used, 0 for not used and -1 for a folder that cannot be judged. The
    // case with "zz_readme" searches for ssh, which no rule names, so the search cannot end with a
    // match before it meets the odd entry.
    const Case cases[] = {
        {"named by a second adapter", {{"eth0.conf", Rule(1, "22")}, {"eth1.conf", Rule(2, "SYS:ssh,ftp")}}, "ftp", 1},
        {"named nowhere", {{"eth0.conf", Rule(1, "SYS:ssh")}}, "ftp", 0},
        {"a raw port text is no service", {{"eth0.conf", Rule(1, "ftp")}}, "ftp", 0},
        {"an entry without .conf", {{"eth0.conf", Rule(1, "SYS:ftp")}, {"zz_readme", ""}}, "ssh", -1},
        {"a SYS: with no name", {{"eth0.conf", Rule(1, "SYS:")}}, "ftp", -1},
        {"nothing in the folder", {}, "ftp", -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The folder is emptied for each case, since a file left from the case before would change
        // the answer.
        txmtest::RemoveAll("/etc/firewall");
        txmtest::MakeDirs("/etc/firewall");
        for (const auto &[name, text] : c.files) txmtest::WriteFile("/etc/firewall/" + name, text);
        EXPECT_EQ(TERVFirewallServCheckExist(c.service), c.result);
    }
    txmtest::RemoveAll("/etc/firewall");
    // A missing folder gives the same -1 as an empty one, not the 0 of a service that is not in
    // use.
    EXPECT_EQ(TERVFirewallServCheckExist("ftp"), -1);
    EXPECT_EQ(TERVFirewallServCheckExist(nullptr), -1);
}

TEST(FirewallReload, RunsTheStartUpScriptAndCountsAnyExitAsRun)
{
    const std::string script = "/usr/terv/etc/rc.d/S01iptables.sh";
    EXPECT_EQ(TERVFirewallReload(), -1);  // no script to run
    EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_EXEC_FAILED);

    txmtest::PlaceStandIn(script);
    // The first run exits with 0 and the second with 3. Both reloads must still return 0, since
    // only a script that cannot be started counts as a failure.
    txmtest::AnswerStandIn(script, {}, {{.status = 0}, {.status = 3}});
    EXPECT_EQ(TERVFirewallReload(), 0);
    EXPECT_EQ(TERVFirewallRulesReload("/tmp/fw", 1), 0);
    auto calls = txmtest::StandInCalls(script);
    ASSERT_EQ(calls.size(), 2u);
    // The plain reload supplies its own defaults, the flag 0 and the folder "/etc/firewall".
    EXPECT_EQ(calls[0].args, (Items{"force-reload", "0", "/etc/firewall"}));
    // The script takes the flag before the folder, the reverse of the order in which
    // TERVFirewallRulesReload receives them.
    EXPECT_EQ(calls[1].args, (Items{"force-reload", "1", "/tmp/fw"}));
}

}  // namespace
