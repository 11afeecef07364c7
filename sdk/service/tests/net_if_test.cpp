// The network listing: which links show, bonds and VLANs, the heartbeat link, counters, settings files.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include <unistd.h>

#include "net_links.h"
#include "terv_net.h"
#include "terv_net_if_requests.h"
#include "tlibc.h"
#include "txm_ha_library.h"
#include "txm_route_scope.h"
#include "txm_test.h"

namespace {

using nettest::Ip;
using nettest::TunDevice;
using nettest::VethPair;
using nettest::WaitForCarrier;

// Returns the listed names in the order the call wrote them. The array holds 32 records whatever
// max says, so max must not exceed 32; a failing call returns -1, which skips the loop and yields
// an empty list.
std::vector<std::string> Names(int kind, int max = 32)
{
    std::vector<TERV_NET_IF_INFO> info(32);
    int n = TLIBNetGetInterfaceInfo(info.data(), max, kind);
    std::vector<std::string> names;
    for (int i = 0; i < n; ++i) names.emplace_back(info[i].name);
    return names;
}

using NameList = std::vector<std::string>;

// Answers what this kernel cannot show: bonding flags and VLAN devices; the
// other requests go to the kernel.
class FakeRequests {
public:
    // Bits per interface name, ORed onto what the kernel reports. The name must belong to an
    // existing interface, because a failed kernel request is passed on without them.
    std::map<std::string, int> extraFlags;
    // Maps a VLAN interface to the device it sits on; a name missing here counts as no VLAN.
    std::map<std::string, std::string> vlanDevice;

    // The request functions are static and reach the maps through current, so only one fake may
    // exist at a time. Copying is deleted because a copy's destructor would clear current under
    // the original.
    FakeRequests() { current = this; }
    ~FakeRequests() { current = nullptr; }
    FakeRequests(const FakeRequests &) = delete;
    FakeRequests &operator=(const FakeRequests &) = delete;

private:
    static inline FakeRequests *current = nullptr;
    static inline terv_service::NetIfRequests kernel{};

    static terv_service::NetIfRequests Requests()
    {
        // The table in force is saved before two entries are replaced, since Flags forwards to the
        // saved one.
        kernel = terv_service::NetIfRequestsGet();
        terv_service::NetIfRequests requests = kernel;
        requests.flags = Flags;
        requests.vlanDevice = VlanDevice;
        return requests;
    }
    static int Flags(int sock, const char *name, int *flags)
    {
        int r = kernel.flags(sock, name, flags);
        // The count check keeps operator[] from adding empty entries for interfaces the test never
        // named.
        if (r == 0 && current->extraFlags.count(name) != 0) *flags |= current->extraFlags[name];
        return r;
    }
    static int VlanDevice(int, const char *name, char *device, size_t size)
    {
        auto it = current->vlanDevice.find(name);
        if (it == current->vlanDevice.end()) return -1;
        snprintf(device, size, "%s", it->second.c_str());
        return 0;
    }

    // Must stay above route_, which takes its address: members are built in declaration order and
    // destroyed in reverse, so the table outlives the route that uses it.
    const terv_service::NetIfRequests requests_ = Requests();
    txmtest::RouteScope<terv_service::NetIfRequests, terv_service::NetIfRequestsInstall> route_{&requests_};
};

// These are the Linux interface flag bits IFF_MASTER and IFF_SLAVE.
constexpr int kBondMaster = 0x400;
constexpr int kBondSlave = 0x800;

TEST(NetInterfaces, ListsUpLinksButNotLoopbackTunGuestBridgePortsOrDownLinks)
{
    VethPair("ve0", "ve1");
    Ip("link set ve0 address 02:00:5e:00:00:01");
    Ip("addr add 192.0.2.1/24 dev ve0");
    Ip("link add br0 type bridge");
    Ip("link set br0 up");
    // ve2 is a port of br0; its peer stays down.
    Ip("link add ve2 type veth peer name ve3");
    Ip("link set ve2 master br0");
    Ip("link set ve2 up");
    txmtest::MakeDirs("/sys/class/net/ve2/brport");
    TunDevice("tun0");
    Ip("link add gbr0 type bridge");
    Ip("link set gbr0 up");
    // ve4 is up without carrier: its peer ve5 stays down.
    Ip("link add ve4 type veth peer name ve5");
    Ip("link set ve4 up");
    // Carrier arrives some time after the link is set up, and the checks on ve0 below need it
    // running.
    WaitForCarrier("ve0");

    // With no bond or VLAN present, these kinds all give the same list, sorted by name.
    for (int kind : {1, 2, 3, 8}) {
        SCOPED_TRACE(kind);
        EXPECT_EQ(Names(kind), (NameList{"br0", "ve0", "ve1", "ve4"}));
    }

    std::vector<TERV_NET_IF_INFO> info(32);
    // Record 2 will be ve1, as the order is br0, ve0, ve1, ve4. The filler must survive the call,
    // which shows that reserved is left alone.
    memset(info[2].reserved, 'k', sizeof info[2].reserved);
    ASSERT_EQ(TLIBNetGetInterfaceInfo(info.data(), 32, 3), 4);
    const TERV_NET_IF_INFO &ve0 = info[1];
    EXPECT_STREQ(ve0.ip, "192.0.2.1");
    EXPECT_STREQ(ve0.netmask, "255.255.255.0");
    const unsigned char hw[6] = {0x02, 0x00, 0x5e, 0x00, 0x00, 0x01};
    EXPECT_EQ(memcmp(ve0.hwaddr, hw, 6), 0);
    EXPECT_EQ(ve0.link, 2);
    // 0x41 is 0x01 (up) plus 0x40 (running); masking ignores the other flags.
    EXPECT_EQ(ve0.flags & 0x41, 0x41);  // up, running
    EXPECT_EQ(info[3].link, 0);         // ve4: up, not running
    EXPECT_STREQ(info[2].ip, "");       // ve1 has no address
    EXPECT_EQ(info[2].reserved[0], 'k');

    // The maximum bounds the walk; without an array only the count.
    EXPECT_EQ(Names(3, 2), (NameList{"br0", "ve0"}));
    EXPECT_EQ(TLIBNetGetInterfaceInfo(nullptr, 32, 3), 4);
    info.assign(32, TERV_NET_IF_INFO{});
    // A marker to show that a maximum of 0 returns 0 without touching the first record.
    info[0].name[0] = 'x';
    EXPECT_EQ(TLIBNetGetInterfaceInfo(info.data(), 0, 3), 0);
    EXPECT_EQ(info[0].name[0], 'x');

    TLIBCErrSetCode(0);
    EXPECT_EQ(TLIBNetGetInterfaceInfo(info.data(), 32, 0), -1);
    EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_BAD_PARAMETER);
    EXPECT_EQ(TLIBNetGetInterfaceInfo(info.data(), -1, 3), -1);

    EXPECT_EQ(TERVNetIsDevTypeMatch("ve1", 2), 1);
    TLIBCErrSetCode(0);
    // A device that does not match yields 0, not -1, yet still sets an error code.
    EXPECT_EQ(TERVNetIsDevTypeMatch("tun0", 3), 0);
    EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_CODE_BC00);
}

// Veth links supply the names and the fake supplies the bonding bits. Kind 1 drops the master,
// kind 2 drops the slaves and kind 3 keeps both; eth2 carries neither bit and so appears in each
// list.
TEST(NetInterfaces, BondMembersArePortsAndTheBondIsTheLogicalInterface)
{
    VethPair("eth0", "eth1");
    VethPair("bond0", "eth2");
    FakeRequests fake;
    fake.extraFlags = {{"bond0", kBondMaster}, {"eth0", kBondSlave}, {"eth1", kBondSlave}};
    EXPECT_EQ(Names(1), (NameList{"eth0", "eth1", "eth2"}));
    EXPECT_EQ(Names(2), (NameList{"bond0", "eth2"}));
    EXPECT_EQ(Names(3), (NameList{"bond0", "eth0", "eth1", "eth2"}));
}

TEST(NetInterfaces, VlanTakesThePlaceOfItsPortAmongLogicalInterfaces)
{
    VethPair("eth0", "eth1");
    // An ordinary veth link despite its name; only the fake's map makes it a VLAN.
    VethPair("eth0.5", "eth2");
    FakeRequests fake;
    fake.vlanDevice = {{"eth0.5", "eth0"}};
    // Without the VLAN module nothing is asked.
    EXPECT_EQ(Names(2), (NameList{"eth0", "eth0.5", "eth1", "eth2"}));

    txmtest::MakeDirs("/sys/module/8021q");
    EXPECT_EQ(Names(1), (NameList{"eth0", "eth1", "eth2"}));
    // The port's record is replaced by the last one.
    EXPECT_EQ(Names(2), (NameList{"eth2", "eth0.5", "eth1"}));
    EXPECT_EQ(Names(3), (NameList{"eth0", "eth0.5", "eth1", "eth2"}));
    // Without an array the count is 4, although a filled listing of the same kind has 3 records:
    // take it as an upper bound for sizing.
    EXPECT_EQ(TLIBNetGetInterfaceInfo(nullptr, 32, 2), 4);
}

TEST(NetInterfaces, HeartbeatLinkOfHighAvailabilityOnlyOnRequest)
{
    VethPair("eth0", "hb0");
    // The file is empty, so its presence alone has to count.
    txmtest::WriteFile("/tmp/.ha.running", "");
    txmtest::PlaceHaLibrary({{"HAGetHeartbeatIF", "0 hb0"}});
    EXPECT_EQ(Names(3), (NameList{"eth0"}));
    EXPECT_EQ(Names(3 | TERV_NET_IF_WITH_HEARTBEAT), (NameList{"eth0", "hb0"}));
}

TEST(NetCounters, FillsTheFirstLinesOfTheDeviceTableSortedByName)
{
    VethPair("zz0", "aa0");
    Ip("link add mm0 type bridge");
    // What the kernel lists, in its order: name and the 16 counters.
    using Table = std::vector<std::pair<std::string, std::vector<long long>>>;
    auto readTable = [] {
        Table table;
        auto lines = txmtest::Lines(txmtest::ReadFile("/proc/net/dev"));
        // The first two lines of /proc/net/dev are column headings.
        for (size_t i = 2; i < lines.size(); ++i) {
            size_t colon = lines[i].find(':');
            size_t start = lines[i].find_first_not_of(' ');
            std::vector<long long> numbers(16);
            const char *p = lines[i].c_str() + colon + 1;
            // strtoll moves p past each number it reads, so the next pass starts at the following
            // column.
            for (auto &v : numbers) v = strtoll(p, const_cast<char **>(&p), 10);
            table.emplace_back(lines[i].substr(start, colon - start), numbers);
        }
        return table;
    };
    // An interface that is up may send (IPv6 address set-up) at any time:
    // compare against a table that stood still around the call.
    Table table;
    TERV_NET_STAT stat[4] = {};
    // At most 50 tries with 200 ms pauses, about 10 seconds. The table is read before and after
    // the call, and equal readings mean the counters can be compared exactly.
    for (int attempt = 0; attempt < 50; ++attempt) {
        table = readTable();
        ASSERT_EQ(table.size(), 4u);
        ASSERT_EQ(TERVNetStatGetAll(stat, 2), 2);
        if (readTable() == table) break;
        usleep(200 * 1000);
    }
    // Cut first, then sort: the limit applies to the kernel's order. If the table began lo, zz0,
    // those two would be expected even though aa0 sorts ahead of both.
    auto firstTwo = std::vector<std::pair<std::string, std::vector<long long>>>(table.begin(), table.begin() + 2);
    std::sort(firstTwo.begin(), firstTwo.end());
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(stat[i].valid, 1);
        EXPECT_EQ(stat[i].name, firstTwo[i].first);
        // Eight receive columns come before eight transmit columns, so received bytes and packets
        // are 0 and 1, sent ones 8 and 9.
        EXPECT_EQ(stat[i].rx_bytes, firstTwo[i].second[0]);
        EXPECT_EQ(stat[i].rx_packets, firstTwo[i].second[1]);
        EXPECT_EQ(stat[i].tx_bytes, firstTwo[i].second[8]);
        EXPECT_EQ(stat[i].tx_packets, firstTwo[i].second[9]);
    }
    // Still zero from the initialiser: records past the requested two are not filled.
    EXPECT_EQ(stat[2].valid, 0);
    EXPECT_EQ(TERVNetStatGetAll(stat, 4), 4);

    TLIBCErrSetCode(0);
    EXPECT_EQ(TERVNetStatGetAll(stat, 0), -1);
    EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_BAD_PARAMETER);
    EXPECT_EQ(TERVNetStatInit(0), nullptr);
    // The match is on the literal log text, spelling included.
    EXPECT_TRUE(txmtest::SyslogContains("Invaild Argument (0 != nItem)"));
    TERV_NET_STAT *fresh = TERVNetStatInit(3);
    ASSERT_NE(fresh, nullptr);
    // New records are already marked valid with zero counters, before any reading.
    EXPECT_EQ(fresh[2].valid, 1);
    EXPECT_EQ(fresh[2].rx_bytes, 0);
    TERVNetStatFree(fresh);
}

TEST(NetSettings, AddressComesFromTheLeaseOrTheSettingsFile)
{
    VethPair("eth0", "eth1");
    VethPair("eth2", "eth3");
    TunDevice("tun0");
    const std::string dir = "/etc/sysconfig/network-scripts/";
    txmtest::WriteFile(dir + "ifcfg-eth0", "DEVICE=eth0\nBOOTPROTO=dhcp\nIPADDR=192.0.2.99\n");
    txmtest::WriteFile("/etc/dhcpc/dhcpcd-eth0.info", "IPADDR=192.0.2.7\n");
    txmtest::WriteFile(dir + "ifcfg-eth1", "BOOTPROTO=\"static\"\nIPADDR=192.0.2.9\n");
    txmtest::WriteFile(dir + "ifcfg-eth3", "BOOTPROTO=DHCP\nIPADDR=192.0.2.3\n");

    struct Case {
        const char *name;
        int want;
        const char *ip;
        int dhcp;
    };
    const Case cases[] = {
        {"eth0", 1, "192.0.2.7", 1},
        {"eth1", 1, "192.0.2.9", 0},
        {"eth3", 1, "192.0.2.3", 0},  // the value must be exactly "dhcp"
        {"eth2", -1, "", 0},          // no settings file
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The junk must be gone even when the call fails, as eth2 expects an empty string with -1.
        char ip[20] = "junk";
        EXPECT_EQ(TERVILnxGetIP(c.name, ip, sizeof ip), c.want);
        EXPECT_STREQ(ip, c.ip);
        EXPECT_EQ(BlTERVLnxIsDHCP(c.name), c.dhcp);
    }
    // A settings file without the key is given one.
    EXPECT_EQ(txmtest::ReadFile(dir + "ifcfg-eth2"), "BOOTPROTO=static\n");

    char ip[20];
    // The whole buffer is expected to be zeroed, not just its first byte. A tun device gives 0,
    // unlike the -1 for eth2.
    memset(ip, 'x', sizeof ip);
    EXPECT_EQ(TERVILnxGetIP("tun0", ip, sizeof ip), 0);
    EXPECT_EQ(std::string(ip, sizeof ip), std::string(sizeof ip, '\0'));

    // Neither an empty name nor one with a path in it is accepted as an interface name.
    for (const char *bad : {"", "../eth0"}) {
        TLIBCErrSetCode(0);
        EXPECT_EQ(TERVILnxGetIP(bad, ip, sizeof ip), -1);
        EXPECT_EQ(BlTERVLnxIsDHCP(bad), 0);
        EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_BAD_PARAMETER);
    }
    EXPECT_EQ(TERVILnxGetIP("eth0", ip, 0), -1);
}

TEST(NetSettings, HostNameEndsAtItsFirstDot)
{
    struct Case {
        const char *host;
        int want;
        const char *name;
    };
    // In ".local" the first dot is at position 0, which leaves an empty name and the result 0
    // instead of 1.
    const Case cases[] = {{"nas.example.com", 1, "nas"}, {"plain", 1, "plain"}, {".local", 0, ""}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.host);
        // Changes the real host name of the namespace the test runs in, which needs administrator
        // rights.
        ASSERT_EQ(sethostname(c.host, strlen(c.host)), 0);
        char name[64] = "junk";
        EXPECT_EQ(TERVNetLnxGetHostname(name), c.want);
        EXPECT_STREQ(name, c.name);
    }
    TLIBCErrSetCode(0);
    EXPECT_EQ(TERVNetLnxGetHostname(nullptr), -1);
    EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_BAD_PARAMETER);
}

}  // namespace
