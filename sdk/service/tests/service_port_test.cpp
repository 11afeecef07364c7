// Port sets, the port-conflict check against rules, firewall services,
// settings and open sockets, and writing a service section.
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>
#include <vector>

#include "bound_socket.h"
#include "terv_service_port.h"
#include "tlibc_err.h"
#include "tlibc_raii.h"
#include "txm_stand_in.h"
#include "txm_test.h"

namespace {

using Items = std::vector<std::string>;
const std::string kInfo = "/etc/tervinfo.conf";
const std::string kRules = "/etc/portforward/rule.conf";

// "5-25" for a range, "80" for a single port, in list order.
Items Render(const TERV_SERVICE_CONF_PORT *list)
{
    Items out;
    for (const TERV_SERVICE_CONF_PORT *p = list; p != nullptr; p = p->next) {
        // Only isRange decides the form, so a wrong last in a single port does not show here and
        // has to be checked on the entry itself.
        out.push_back(p->isRange != 0 ? std::to_string(p->first) + "-" + std::to_string(p->last)
                                      : std::to_string(p->first));
    }
    return out;
}

// Equal ends make a single port: Range(7, 7) has isRange 0. The empty braces zero the other
// fields, so next starts as null.
TERV_SERVICE_CONF_PORT Range(uint32_t first, uint32_t last)
{
    TERV_SERVICE_CONF_PORT port{};
    port.isRange = first != last ? 1 : 0;
    port.first = first;
    port.last = last;
    return port;
}

// Owns one port set from creation to the end of the scope. A failed ASSERT in Add leaves only Add,
// not the test that called it.
struct Set : tlibc::Slot<TLIB_PORT_RANGE, TLIBPortRangeFree> {
    Set() : Slot(TLIBPortRangeCreate()) {}
    void Add(std::initializer_list<std::pair<uint32_t, uint32_t>> ranges)
    {
        for (auto [first, last] : ranges) {
            TERV_SERVICE_CONF_PORT port = Range(first, last);
            ASSERT_EQ(TLIBPortRangeAdd(p, &port), 0);
        }
    }
};

TEST(PortRange, AddingMergesOverlappingAndAdjacentRangesInOrder)
{
    // In the first case 21-25 touches 10-20 without a gap and gives 10-25, then 5-9 touches 10 and
    // gives 5-25. A range can also bridge two others: 15-35 joins 10-20 and 30-40 into 10-40. By
    // contrast 22-28 stays separate, because 21 and 29 remain free on either side.
    struct Case {
        std::vector<std::pair<uint32_t, uint32_t>> adds;
        Items ranges;
    } cases[] = {
        {{{10, 20}, {21, 25}, {5, 9}}, {"5-25"}},
        {{{10, 20}, {1, 3}}, {"1-3", "10-20"}},
        {{{10, 20}, {30, 40}, {15, 35}}, {"10-40"}},
        {{{10, 20}, {30, 40}, {50, 50}, {22, 28}}, {"10-20", "22-28", "30-40", "50"}},
        {{{10, 20}, {12, 14}}, {"10-20"}},
        {{{7, 7}, {8, 8}}, {"7-8"}},
    };
    for (const Case &c : cases) {
        Set set;
        for (auto range : c.adds) set.Add({range});
        EXPECT_EQ(Render(set.p->ranges), c.ranges);
        // The count is of merged ranges, not of ports or of adds: three adds that end as 5-25
        // count as one.
        EXPECT_EQ(set.p->count, static_cast<int>(c.ranges.size()));
    }

    Set one;
    // The zeroed entry has isRange 0. The corrected last is written back into the caller's own
    // entry, so the argument of TLIBPortRangeAdd is not read-only.
    TERV_SERVICE_CONF_PORT single{};
    single.first = 80;
    single.last = 99;  // a single port's last is taken from its first
    ASSERT_EQ(TLIBPortRangeAdd(one.p, &single), 0);
    EXPECT_EQ(single.last, 80u);
    EXPECT_EQ(Render(one.p->ranges), Items{"80"});
    EXPECT_EQ(TLIBPortRangeAdd(nullptr, &single), -1);
    EXPECT_EQ(TLIBPortRangeAdd(one.p, nullptr), -1);
}

TEST(PortRange, ImportJoinAndOverlap)
{
    Set imported;
    // Blank items between commas are skipped. Ranges are written with a colon in this text, while
    // Render prints them with a hyphen.
    ASSERT_EQ(TLIBPortRangeImport(imported.p, "80, ,8000:8010"), 0);
    EXPECT_EQ(Render(imported.p->ranges), (Items{"80", "8000-8010"}));
    EXPECT_EQ(imported.p->ranges->isRange, 0u);
    EXPECT_EQ(imported.p->ranges->next->isRange, 1u);

    // Each range of one set is cut against those of the other: 1-10 with 5-25 gives 5-10, 20-30
    // gives 20-25 and the lone port 30, and 40 lies inside 30-45. The join below writes into its
    // first set, so the overlap has to be taken before it.
    Set a, b, shared;
    a.Add({{1, 10}, {20, 30}, {40, 40}});
    b.Add({{5, 25}, {30, 45}});
    ASSERT_EQ(TLIBPortRangeOverlap(a.p, b.p, shared.p), 0);
    EXPECT_EQ(Render(shared.p->ranges), (Items{"5-10", "20-25", "30", "40"}));

    ASSERT_EQ(TLIBPortRangeJoin(a.p, b.p), 0);
    EXPECT_EQ(Render(a.p->ranges), Items{"1-45"});
    EXPECT_EQ(TLIBPortRangeImport(a.p, nullptr), -1);
}

// The conflict list stays in the fixture so that a test can inspect it after each call, and the
// last one is freed in TearDown.
class PortConflict : public testing::Test {
protected:
    void SetUp() override
    {
        txmtest::WriteFile(kInfo, "ftpport=\"21\"\nftplowport=\"500\"\nftphighport=\"510\"\n");
        txmtest::WriteFile("/etc.defaults/tervinfo.conf", "");
    }
    void TearDown() override { TERVServicePortListFree(list); }

    // The old list is freed and the pointer cleared before each call, so a failing check cannot
    // leave a stale pointer to be read or freed twice. The protocol goes in as a writable copy
    // because the callee edits it in place. In these tests bit 2 selects port-forward rules, 4
    // firewall services, 8 settings, and 16 open sockets and virtual hosts.
    int Check(const char *skip, const char *ports, const char *protocols, int bits)
    {
        TERVServicePortListFree(list);
        list = nullptr;
        std::string proto = protocols;
        return TERVServiceIsPortConflict(skip, ports, proto.data(), bits, &list);
    }

    TERV_SERVICE_CONF_PORT *list = nullptr;
};

TEST_F(PortConflict, SettingsOfBuiltInServices)
{
    EXPECT_EQ(Check("webdav_http", "505", "tcp", 8), 1);
    EXPECT_EQ(Render(list), Items{"505"});
    // The list holds just the part that collides: 19-22 meets the ftp port at 21, and 400-600 is
    // narrowed to 500-510.
    EXPECT_EQ(Check("webdav_http", "19:22, 400:600", "tcp", 8), 1);
    EXPECT_EQ(Render(list), (Items{"21", "500-510"}));
    EXPECT_EQ(Check("ftp", "505", "tcp", 8), 0);  // its own ports
    EXPECT_EQ(list, nullptr);
    EXPECT_EQ(Check("", "511", "tcp", 8), 0);

    txmtest::WriteFile(kInfo, "httpport=\"8080\"\nWebDavPort=\"5005\"\n");
    EXPECT_EQ(Check("", "8080", "tcp", 8), 1);
    // Skipping http_extra also passes over httpport, whereas skipping dqx in the next check does
    // not pass over WebDavPort.
    EXPECT_EQ(Check("http_extra", "8080", "tcp", 8), 0);
    EXPECT_EQ(Check("dqx", "5005", "tcp", 8), 1);
    txmtest::WriteFile(kInfo, "syslogport=\"70000\"\n");
    EXPECT_EQ(Check("", "514", "udp", 8), -1);  // a setting that is no port
}

TEST_F(PortConflict, PortForwardRules)
{
    EXPECT_EQ(Check("", "80", "tcp", 2), 0);  // no rules file
    txmtest::WriteFile(kRules,
                       "[rule1]\nservice_id=mine\nprotocol name=tcp\ns_port=80\nr_port=8000-8010\n"
                       "[rule2]\nservice_id=web\nprotocol name=tcp\ns_port=9000-9010\nr_port=90\n");
    // Both s_port and r_port count as taken: 80 is rule1's s_port and 8005 lies in its r_port. The
    // rules say tcp and the question says udp, yet the next check still finds conflicts, so the
    // protocol does not filter rules here.
    EXPECT_EQ(Check("mine", "80,8005", "udp", 2), 0);  // only rule1 holds them, and it is skipped
    // 8995-9001 overlaps 9000-9010 in 9000-9001, and 8005 falls in rule1. The resulting list is
    // not sorted by port number, so the expected order matters.
    EXPECT_EQ(Check("other", "8005,8995:9001", "udp", 2), 1);
    EXPECT_EQ(Render(list), (Items{"9000-9001", "8005"}));
    EXPECT_EQ(list->protocol, 3);
    EXPECT_EQ(Check("mine", "70000", "tcp", 2), -1);  // not a port

    // This rule has no r_port, and that makes the whole check fail even though port 81 is not in
    // it. When the rule belongs to the skipped service, it no longer causes the failure.
    txmtest::WriteFile(kRules, "[rule1]\nservice_id=web\nprotocol name=tcp\ns_port=80\n");
    EXPECT_EQ(Check("other", "81", "tcp", 2), -1);
    EXPECT_EQ(Check("web", "81", "tcp", 2), 0);
}

TEST_F(PortConflict, FirewallServicesOfTheProtocol)
{
    // Called directly because Check would hide the edited copy. The string object keeps its length
    // of five while the text inside becomes shorter, so the comparison has to go through c_str().
    std::string proto = " TCP ";
    EXPECT_EQ(TERVServiceIsPortConflict("", "22", proto.data(), 4, &list), 1);
    EXPECT_STREQ(proto.c_str(), "tcp");  // trimmed and lower-cased in place
    EXPECT_EQ(Render(list), Items{"22"});
    EXPECT_EQ(Check("ssh", "22", "tcp", 4), 0);
    EXPECT_EQ(Check("", "22", "udp", 4), 0);  // ssh is tcp only
    EXPECT_EQ(Check("", "22", "ftp", 4), -1);
}

TEST_F(PortConflict, SocketsInUseAndVirtualHosts)
{
    // The listener stays open until the test ends. It needs port 22 to be free and the right to
    // bind a port below 1024.
    nettest::Bound ssh(AF_INET, SOCK_STREAM, "127.0.0.1", 22);
    ASSERT_EQ(ssh.port(), 22);
    EXPECT_EQ(Check("ssh", "22", "tcp", 16), 0);  // its own listener
    EXPECT_EQ(Check("ftp", "20:23", "tcp", 16), 1);
    EXPECT_EQ(Check("ssh", "22", "udp", 16), 0);
    EXPECT_EQ(list, nullptr);  // in-use ports are not listed

    txmtest::WriteFile("/usr/terv/etc/httpd-vhost.conf-user", "Listen 8090\n<VirtualHost *:8090>\n</VirtualHost>\n");
    // Port 8090 from the Listen line lies in 8080-8100. The web services http and http_extra do
    // not collide with it, and a range starting at 8091 just misses it.
    EXPECT_EQ(Check("ftp", "8080:8100", "tcp", 16), 1);
    EXPECT_EQ(Check("http", "8080:8100", "tcp", 16), 0);
    EXPECT_EQ(Check("http_extra", "8080:8100", "tcp", 16), 0);
    EXPECT_EQ(Check("", "8080:8100", "tcp", 16), 0);  // no skip name: no virtual hosts
    EXPECT_EQ(Check("ftp", "8091:8100", "tcp", 16), 0);

    // A host that listens on one address takes the port, not the address's number.
    txmtest::WriteFile("/usr/terv/etc/httpd-vhost.conf-user",
                       "Listen 192.168.1.5:9090\n<VirtualHost 192.168.1.5:9090>\n</VirtualHost>\n");
    EXPECT_EQ(Check("ftp", "9090", "tcp", 16), 1);
    EXPECT_EQ(Check("ftp", "192", "tcp", 16), 0);

    // Port 8080 is valid and absent from the host file, so the error stems from the setting and
    // not from the requested port.
    txmtest::WriteFile(kInfo, "maxvhost=\"0\"\n");
    EXPECT_EQ(Check("ftp", "8080", "tcp", 16), -1);
    EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_BAD_PARAMETER);
}

TEST_F(PortConflict, ArgumentsAndTheEmptyCheck)
{
    // Ports 21 and 505 are both in the ftp settings, but bit 1 alone does not consult them, so no
    // conflict is reported.
    EXPECT_EQ(Check("", "21,505", "tcp", 1), 0);
    EXPECT_EQ(Check("", "0", "tcp", 16), -1);
    EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_BAD_PARAMETER);
    for (int bits : {0, 32}) {
        EXPECT_EQ(Check("", "21", "tcp", bits), -1);
        EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_BAD_PARAMETER);
    }
    // An array, since the protocol text must be writable. A null skip name is an error, while an
    // empty one is accepted and means that no service is skipped.
    char proto[] = "tcp";
    EXPECT_EQ(TERVServiceIsPortConflict(nullptr, "21", proto, 8, &list), -1);
    EXPECT_EQ(TERVServiceIsPortConflict("", "21", proto, 8, nullptr), -1);
    EXPECT_STREQ(TERVPortForwardConfPathGet(), "/etc/portforward/rule.conf");
}

}  // namespace
