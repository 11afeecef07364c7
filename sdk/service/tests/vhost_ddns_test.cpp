// Web virtual hosts from the web server's files, DDNS sections and the DDNS
// daemon's actions.
#include <gtest/gtest.h>

#include <signal.h>

#include <string>
#include <vector>

#include "terv_ddns.h"
#include "terv_vhost.h"
#include "tlibc_err.h"
#include "txm_stand_in.h"
#include "txm_test.h"

namespace {

using Lines = std::vector<std::string>;

TEST(VHostPorts, ListenLinesGiveTheLeadingNumberOfTheirLastWord)
{
    txmtest::WriteFile("/tmp/vhost.conf",
                       "# Listen 1\n"
                       "  Listen 8080  \n"
                       "Listen\t8443\n"
                       "Listen 192.168.1.5:9090\n"
                       "Listen\n"
                       "NameVirtualHost *:8080\n"
                       "Listen [::]:81 http\n"
                       "Listenx 82\n");
    int ports[8] = {};
    ASSERT_EQ(TERVVHostPortGet("/tmp/vhost.conf", ports, 8), 5);
    EXPECT_EQ(std::vector<int>(ports, ports + 5), (std::vector<int>{8080, 8443, 192, 0, 82}));

    EXPECT_EQ(TERVVHostPortGet("/tmp/vhost.conf", ports, 4), -1);  // a fifth "Listen" has no room
    EXPECT_EQ(TERVVHostPortGet("/tmp/none.conf", ports, 8), 0);
    EXPECT_EQ(TERVVHostPortGet(nullptr, ports, 8), -1);
    EXPECT_EQ(TERVVHostPortGet("/tmp/vhost.conf", ports, 0), -1);
}

std::string Host(const std::string &open, const std::string &body)
{
    return open + "\n" + body + "</VirtualHost>\n";
}

Lines Describe(const TERV_VHOST_INFO *list)
{
    Lines out;
    for (; list != nullptr; list = list->next) {
        out.push_back(std::to_string(list->ssl) + " " + std::to_string(list->port) + " " + list->server_name + " " +
                      list->document_root);
    }
    return out;
}

TEST(VHostInfo, HostsOfBothFilesWithNameAndRoot)
{
    txmtest::WriteFile(TERV_VHOST_FILE,
                       "Listen 8080\nNameVirtualHost *:8080\n\n" +
                           Host("<VirtualHost *:8080>",
                                "  ServerName www.example.com:8080\n  DocumentRoot \"/volume1/web/site\"\n") +
                           Host("<VirtualHost *:8081>", "ServerName *\nDocumentRoot /volume1/web/all\n") +
                           Host("<VirtualHost *:8082>", "ServerName noroot.example.com\n") +
                           Host("<VirtualHost *:8083>", "# comment\nDocumentRoot /volume1/web/b\nServerName\tb.example\n"
                                                        "Other directive\n"));
    txmtest::WriteFile(TERV_VHOST_SSL_FILE,
                       Host("<VirtualHost _default_:443>", "ServerName secure.example.com\nDocumentRoot /volume1/web/s\n"));
    TERV_VHOST_INFO *list = nullptr;
    ASSERT_EQ(TERVVHostInfoGet(&list), 3);
    EXPECT_EQ(Describe(list), (Lines{"0 8080 www.example.com site", "0 8083 b.example b",
                                     "1 443 secure.example.com s"}));
    TERVVHostInfoListFree(list);

    // An empty TLS file adds nothing; a missing one fails the call.
    txmtest::WriteFile(TERV_VHOST_SSL_FILE, "");
    list = nullptr;
    ASSERT_EQ(TERVVHostInfoGet(&list), 2);
    TERVVHostInfoListFree(list);
    txmtest::RemoveAll(TERV_VHOST_SSL_FILE);
    list = nullptr;
    EXPECT_EQ(TERVVHostInfoGet(&list), -1);
    EXPECT_EQ(list, nullptr);
}

TEST(VHostInfo, MalformedSectionsFailTheWholeFile)
{
    const std::string good = Host("<VirtualHost *:80>", "ServerName a.example\nDocumentRoot /v/a\n");
    struct Case {
        const char *name;
        std::string text;
    };
    const Case cases[] = {
        {"section opened inside a section", "<VirtualHost *:80>\n" + good},
        {"two closing lines in a row", good + "</VirtualHost>\n"},
        {"two closing lines around a comment", good + "# x\n</VirtualHost>\n"},
        {"ServerName outside a section", good + "ServerName b.example\n"},
        {"DocumentRoot outside a section", "DocumentRoot /v/b\n" + good},
        {"DocumentRoot without a slash", Host("<VirtualHost *:80>", "ServerName a\nDocumentRoot site\n")},
    };
    txmtest::WriteFile(TERV_VHOST_SSL_FILE, "");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        txmtest::WriteFile(TERV_VHOST_FILE, c.text);
        TERV_VHOST_INFO *list = nullptr;
        EXPECT_EQ(TERVVHostInfoGet(&list), -1);
        EXPECT_EQ(list, nullptr);
    }
    // A dropped "*" host skips the rest of its section, whatever it holds.
    txmtest::WriteFile(TERV_VHOST_FILE, Host("<VirtualHost *:80>", "ServerName *.example\nDocumentRoot nothing\n") + good);
    TERV_VHOST_INFO *list = nullptr;
    ASSERT_EQ(TERVVHostInfoGet(&list), 1);
    EXPECT_EQ(Describe(list), Lines{"0 80 a.example a"});
    TERVVHostInfoListFree(list);
}

TEST(DdnsSections, SectionsComeInReverseFileOrder)
{
    txmtest::WriteFile("/etc/ddns.conf",
                       "[dyndns]\nusername=a\n[noip]\nusername=b\n[a_very_long_provider_name]\nusername=c\n");
    TERV_DDNS_SECTION *list = nullptr;
    ASSERT_EQ(TERVDDNSEnumSection("/etc/ddns.conf", &list), 3);
    Lines names;
    for (const TERV_DDNS_SECTION *s = list; s != nullptr; s = s->next) names.push_back(s->name);
    EXPECT_EQ(names, (Lines{"a_very_long_pro", "noip", "dyndns"}));
    TERVDDNSSectionListFree(list);

    list = nullptr;
    EXPECT_EQ(TERVDDNSEnumSection("/etc/missing.conf", &list), -1);
    EXPECT_EQ(TERVDDNSEnumSection(nullptr, &list), -1);
    EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_BAD_PARAMETER);
}

class DdnsDaemon : public testing::Test {
protected:
    const std::string script = "/usr/terv/etc/rc.d/S09DDNS.sh";
    void SetUp() override
    {
        txmtest::PlaceStandIn(script);
        txmtest::PlaceProcessListing();
    }
    Lines ScriptCalls()
    {
        Lines out;
        for (const auto &c : txmtest::StandInCalls(script)) out.push_back(c.args.empty() ? "" : c.args[0]);
        return out;
    }
};

TEST_F(DdnsDaemon, ActionsRunTheScriptOrSignalTheDaemons)
{
    struct Case {
        int action;
        int result;
        Lines calls;
    };
    // No daemon runs: stop and reload have nothing to do.
    for (const Case &c : {Case{1, 0, {}}, Case{4, 0, {}}, Case{2, 1, {"restart"}}, Case{3, 1, {"restart"}},
                          Case{7, 1, {}}}) {
        SCOPED_TRACE(c.action);
        txmtest::ClearStandInCalls();
        EXPECT_EQ(TERVServiceDDNSDaemonAction(c.action), c.result);
        EXPECT_EQ(ScriptCalls(), c.calls);
    }

    txmtest::StandInDaemon ddnsd({"/usr/terv/sbin/ddnsd"}, "/var/run/ddnsd.pid");
    txmtest::StandInDaemon heartbeatd({"/usr/terv/sbin/heartbeatd"}, "/var/run/heartbeatd.pid");
    txmtest::ClearStandInCalls();
    EXPECT_EQ(TERVServiceDDNSDaemonAction(4), 1);
    EXPECT_TRUE(ScriptCalls().empty());
    EXPECT_EQ(ddnsd.Signals(), std::vector<int>{SIGHUP});
    EXPECT_EQ(heartbeatd.Signals(), std::vector<int>{SIGHUP});

    EXPECT_EQ(TERVServiceDDNSDaemonAction(1), 1);
    EXPECT_EQ(ScriptCalls(), Lines{"stop"});
    txmtest::AnswerStandIn(script, {"stop"}, {{.status = 1}});
    EXPECT_EQ(TERVServiceDDNSDaemonAction(1), -1);
    txmtest::AnswerStandIn(script, {"restart"}, {{.status = 2}});
    EXPECT_EQ(TERVServiceDDNSDaemonAction(3), -1);
}

TEST_F(DdnsDaemon, ReloadFailsWhenTheDaemonsPidCannotBeSignalled)
{
    // The daemon runs but its pid file is gone; the heartbeat's failure
    // alone does not count.
    txmtest::StandInDaemon ddnsd({"/usr/terv/sbin/ddnsd"}, "/var/run/ddnsd.pid");
    txmtest::RemoveAll("/var/run/ddnsd.pid");
    EXPECT_EQ(TERVServiceDDNSDaemonAction(4), -1);
    txmtest::WriteFile("/var/run/ddnsd.pid", std::to_string(ddnsd.Pid()) + "\n");
    EXPECT_EQ(TERVServiceDDNSDaemonAction(4), 1);
    EXPECT_EQ(ddnsd.Signals(), std::vector<int>{SIGHUP});
}

}  // namespace
