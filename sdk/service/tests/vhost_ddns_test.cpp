// Web virtual hosts from the web server's files, DDNS sections and the DDNS
// daemon's actions.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "terv_ddns.h"
#include "terv_vhost.h"
#include "tlibc_err.h"
#include "txm_stand_in.h"
#include "txm_test.h"

// The program links with --wrap=calloc (sdk/CMakeLists.txt), so that a test
// can make one allocation of a given size fail.
namespace {
size_t gFailSize = 0;  // 0: no allocation fails
// Tested and then lowered at each matching allocation: with 2, two succeed and the third fails.
int gFailAfter = 0;    // allocations of that size that still succeed
}  // namespace

extern "C" void *__real_calloc(size_t count, size_t size);
// The linker sends calls to calloc here and resolves __real_calloc to the library's own function.
// C linkage is needed because --wrap works on the plain symbol names.
extern "C" void *__wrap_calloc(size_t count, size_t size)
{
    // The order of the conditions matters: the countdown comes last, so only allocations of the
    // chosen size lower it.
    if (gFailSize != 0 && count * size == gFailSize && gFailAfter-- == 0) {
        // Disarmed before returning, so that just one allocation fails and the test can see that
        // it did.
        gFailSize = 0;
        errno = ENOMEM;
        return nullptr;
    }
    return __real_calloc(count, size);
}

namespace {

using Lines = std::vector<std::string>;

// "Listen" is matched as a prefix, so "Listenx 82" still gives 82. The port is what follows the
// last colon of the last word, which is how "[::1]:8080" gives 8080, and a word without a colon is
// the port itself.
TEST(VHostPorts, ListenLinesGiveThePortOfTheirLastWord)
{
    struct Case {
        const char *line;
        std::vector<int> ports;  // empty: the line is logged and passed over
    } cases[] = {
        {"Listen 80", {80}},
        {"  Listen 8080  ", {8080}},
        {"Listen\t8443", {8443}},
        {"Listen 192.168.1.5:9090", {9090}},
        {"Listen [::1]:8080", {8080}},
        {"Listenx 82", {82}},
        {"Listen http", {}},
        {"Listen 192.168.1.5:", {}},
        {"Listen", {}},
        {"# Listen 1", {}},
        {"NameVirtualHost *:8080", {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.line);
        txmtest::WriteFile("/tmp/vhost.conf", std::string(c.line) + "\n");
        // Cleared for each case, so that a message logged for an earlier line cannot satisfy the
        // check below.
        txmtest::SyslogClear();
        int ports[4] = {};
        const int n = TERVVHostPortGet("/tmp/vhost.conf", ports, 4);
        // A result of -1 is raised to 0 here, which gives an empty range instead of an end before
        // its start.
        EXPECT_EQ(std::vector<int>(ports, ports + std::max(n, 0)), c.ports);
        // Only a line that begins with "Listen" and yields no port is logged; comments and other
        // directives are passed over in silence.
        const bool malformed = c.ports.empty() && strncmp(c.line, "Listen", 6) == 0;
        EXPECT_EQ(txmtest::SyslogContains("The line format is wrong!!"), malformed);
    }

    txmtest::WriteFile("/tmp/vhost.conf", "Listen 80\nListen 81\nListen 82\n");
    int ports[2] = {};
    EXPECT_EQ(TERVVHostPortGet("/tmp/vhost.conf", ports, 2), -1);  // a third "Listen" has no room
    // A missing file counts as having no ports, while a null path or an array without room is an
    // error.
    EXPECT_EQ(TERVVHostPortGet("/tmp/none.conf", ports, 2), 0);
    EXPECT_EQ(TERVVHostPortGet(nullptr, ports, 2), -1);
    EXPECT_EQ(TERVVHostPortGet("/tmp/vhost.conf", ports, 0), -1);
}

// The body must end with a newline, because the closing tag is appended directly to it.
std::string Host(const std::string &open, const std::string &body)
{
    return open + "\n" + body + "</VirtualHost>\n";
}

// Flattens the list to one "ssl port name root" string per host, so that content and order are
// compared in one step.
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
    // The first file has four hosts. 8081 is dropped for its "*" name and 8082 for having no root,
    // which leaves two, and the TLS file adds the third.
    ASSERT_EQ(TERVVHostInfoGet(&list), 3);
    // The port is cut from the server name and the root is reduced to its last component, so
    // "/volume1/web/site" becomes "site". Hosts of the plain file come before those of the TLS
    // file.
    EXPECT_EQ(Describe(list), (Lines{"0 8080 www.example.com site", "0 8083 b.example b",
                                     "1 443 secure.example.com s"}));
    TERVVHostInfoListFree(list);

    // An empty TLS file adds nothing; a missing one fails the call.
    txmtest::WriteFile(TERV_VHOST_SSL_FILE, "");
    // The list was just freed, so the pointer is cleared before it is handed over again.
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
    // The first five cases also contain the good section, so -1 shows that a valid host does not
    // save a file with a misplaced line.
    const Case cases[] = {
        {"section opened inside a section", "<VirtualHost *:80>\n" + good},
        {"two closing lines in a row", good + "</VirtualHost>\n"},
        {"two closing lines around a comment", good + "# x\n</VirtualHost>\n"},
        {"ServerName outside a section", good + "ServerName b.example\n"},
        {"DocumentRoot outside a section", "DocumentRoot /v/b\n" + good},
        {"DocumentRoot without a slash", Host("<VirtualHost *:80>", "ServerName a\nDocumentRoot site\n")},
    };
    // Empty but present: without this file every case would return -1 for the wrong reason.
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
    // "DocumentRoot nothing" has no slash and would fail the file, as the last case above does.
    // One host found means that the line was skipped and that reading resumed at the next section.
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
    // Names are cut to 15 characters, so "a_very_long_provider_name" comes back as
    // "a_very_long_pro".
    EXPECT_EQ(names, (Lines{"a_very_long_pro", "noip", "dyndns"}));
    TERVDDNSSectionListFree(list);

    // Out of memory at any node: -1, and the list as it came (the leak check
    // finds any node handed out or dropped).
    for (int node = 0; node < 3; ++node) {
        SCOPED_TRACE(node);
        // Allocated before the failure is armed, because it has the very size that is about to
        // fail.
        TERV_DDNS_SECTION *given = static_cast<TERV_DDNS_SECTION *>(calloc(1, sizeof(TERV_DDNS_SECTION)));
        snprintf(given->name, sizeof given->name, "given");
        list = given;
        gFailSize = sizeof(TERV_DDNS_SECTION);
        gFailAfter = node;
        EXPECT_EQ(TERVDDNSEnumSection("/etc/ddns.conf", &list), -1);
        EXPECT_EQ(gFailSize, 0u);  // the failure was used
        // Disarms the wrapper even if the call did not use the failure, so that no later
        // allocation meets it.
        gFailSize = 0;
        EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_OUT_OF_MEMORY);
        EXPECT_EQ(list, given);
        EXPECT_EQ(given->next, nullptr);
        TERVDDNSSectionListFree(list);
    }

    list = nullptr;
    EXPECT_EQ(TERVDDNSEnumSection("/etc/missing.conf", &list), -1);
    EXPECT_EQ(TERVDDNSEnumSection(nullptr, &list), -1);
    EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_BAD_PARAMETER);
}

// Actions are judged by what they leave behind: the arguments the script received and the signals
// the daemons caught.
class DdnsDaemon : public testing::Test {
protected:
    const std::string script = "/usr/terv/etc/rc.d/S09DDNS.sh";
    void SetUp() override
    {
        txmtest::PlaceStandIn(script);
        txmtest::PlaceProcessListing();
    }
    // Gives the first argument of each recorded run, or an empty string for a run without
    // arguments.
    Lines ScriptCalls()
    {
        Lines out;
        for (const auto &c : txmtest::StandInCalls(script)) out.push_back(c.args.empty() ? "" : c.args[0]);
        return out;
    }
};

// Without a daemon, actions 1 and 4 return 0 and run nothing, 2 and 3 both run "restart", and 7
// returns 1 without running the script. Once both daemons are up, 4 signals them directly and 1
// runs "stop".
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
    // Written by hand with the live process's number, so the same reload now succeeds although no
    // heartbeat daemon runs.
    txmtest::WriteFile("/var/run/ddnsd.pid", std::to_string(ddnsd.Pid()) + "\n");
    EXPECT_EQ(TERVServiceDDNSDaemonAction(4), 1);
    // One signal after two reloads: the failed one sent nothing.
    EXPECT_EQ(ddnsd.Signals(), std::vector<int>{SIGHUP});
}

}  // namespace
