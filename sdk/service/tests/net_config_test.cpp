// Resolver selection and install, bridge interface files and the DHCP
// server's files.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <resolv.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "net_links.h"
#include "terv_net.h"
#include "terv_net_config.h"
#include "tlibc_err.h"
#include "tlibc_file_key_value.h"
#include "tlibc_raii.h"
#include "tlibc_str.h"
#include "tlibc_szlist.h"
#include "txm_fault.h"
#include "txm_stand_in.h"
#include "txm_test.h"

namespace {

using Lines = std::vector<std::string>;
// This is the file that the resolver reads. The next three hold candidate lists, and the tests
// check which of them is installed here.
const std::string kResolv = "/etc/resolv.conf";
const std::string kStatic = "/etc/resolv.conf.static";
const std::string kDhcpc = "/etc/dhcpc/resolv.conf";
const std::string kPppoe = "/etc/ppp/resolv.conf.pppoe";
const std::string kRelay = "/usr/terv/etc/rc.d/S13tervrelayd.sh";

struct ServerList : tlibc::SzList {
    explicit ServerList(const Lines &servers) : Slot(TLIBCSzListAlloc(512))
    {
        // Texts go into the list as they are, empty and malformed ones included, so the refusal
        // tests can use the same helper.
        for (const auto &s : servers) TLIBCSzListPush(&p, s.c_str());
    }
};

// The IPv4 servers the C library's resolver reads from "/etc/resolv.conf".
Lines ResolverServers()
{
    // res_ninit expects a zeroed state.
    struct __res_state state{};
    EXPECT_EQ(res_ninit(&state), 0);
    Lines out;
    // nsaddr_list has room for IPv4 addresses only. An IPv6 server does not come out as a readable
    // address here, so callers compare just the IPv4 entries.
    for (int i = 0; i < state.nscount; ++i) {
        char text[INET_ADDRSTRLEN] = {};
        inet_ntop(AF_INET, &state.nsaddr_list[i].sin_addr, text, sizeof text);
        out.push_back(text);
    }
    res_nclose(&state);
    return out;
}

// A file replaced by a rename gets a new inode, so an equal inode shows that the file was not
// replaced. A missing file gives 0.
ino_t Inode(const std::string &path)
{
    struct stat st{};
    return stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// The mask keeps the permission bits and drops the file type. A missing file gives 0, which
// matches none of the expected modes.
mode_t FileMode(const std::string &path)
{
    struct stat st{};
    return stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

class NetDns : public testing::Test {
protected:
    void SetUp() override
    {
        txmtest::PlaceStandIn(kRelay);
        txmtest::PlaceProcessListing();
        // Tests start in auto mode with one known server, so a change of mode or of the list is
        // visible.
        txmtest::WriteFile("/etc/tervinfo.conf", "dns_mode=\"auto\"\n");
        txmtest::WriteFile(kResolv, "nameserver\t192.0.2.1\n");
    }
    static std::string Mode()
    {
        // The buffer starts zeroed, so a missing key reads as an empty text.
        char mode[16] = {};
        TLIBCFileGetKeyValue("/etc/tervinfo.conf", "dns_mode", mode, sizeof mode, 0);
        return mode;
    }
};

TEST_F(NetDns, NewStaticListIsInstalledAndTheRelayReloaded)
{
    ServerList servers({"198.51.100.7", "203.0.113.9", "2001:db8::53"});
    ASSERT_EQ(TERVNetDNSListSet(servers.p), 0);

    EXPECT_EQ(txmtest::ReadFile(kResolv), "nameserver\t198.51.100.7\nnameserver\t203.0.113.9\nnameserver\t2001:db8::53\n");
    struct stat st{};
    ASSERT_EQ(stat(kResolv.c_str(), &st), 0);
    // Programs of other users resolve names too, so the installed file must be readable by all.
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    Lines read = ResolverServers();
    ASSERT_GE(read.size(), 2u);
    // The third server is IPv6, so just the first two entries are compared.
    EXPECT_EQ(Lines(read.begin(), read.begin() + 2), (Lines{"198.51.100.7", "203.0.113.9"}));
    EXPECT_EQ(Mode(), "static");
    // The static list is consumed by the install: its content is now the resolver file, and the
    // separate copy is gone.
    EXPECT_FALSE(tlibc::ExistsNoFollow(kStatic));
    EXPECT_FALSE(tlibc::ExistsNoFollow("/etc/resolv.conf.update"));
    auto relay = txmtest::StandInCalls(kRelay);
    ASSERT_EQ(relay.size(), 1u);
    // The relay is told once to read the new list, after a single install.
    EXPECT_EQ(relay[0].args, Lines{"hup"});
    for (const auto &entry : txmtest::SnapshotTree({"/etc"})) {
        // The dot at the end of the searched text restricts the match to names made by adding a
        // suffix to the static file's name.
        EXPECT_EQ(entry.first.find("resolv.conf.static."), std::string::npos) << entry.first;  // no temporary left
    }
}

TEST_F(NetDns, SameListLeavesTheResolverFileAlone)
{
    ino_t before = Inode(kResolv);
    ASSERT_EQ(TERVNetDNSSet("192.0.2.1"), 0);
    // The same inode shows that the file was not even rewritten with the same text.
    EXPECT_EQ(Inode(kResolv), before);
    EXPECT_EQ(txmtest::ReadFile(kResolv), "nameserver\t192.0.2.1\n");
    EXPECT_FALSE(tlibc::ExistsNoFollow(kStatic));
    // Nothing changed for the relay, so it is not disturbed.
    EXPECT_TRUE(txmtest::StandInCalls(kRelay).empty());
    // The mode changes even though the list did not: setting a list by hand ends auto mode.
    EXPECT_EQ(Mode(), "static");
}

TEST_F(NetDns, BadAddressRefusesTheListBeforeAnyFileIsWritten)
{
    auto before = txmtest::SnapshotTree({"/etc"});
    // One bad entry spoils the whole list, wherever it stands. The cases are a short address after
    // a good one, an empty entry before a good one, a host name, an address with a line break that
    // would add a second server line, and an empty list.
    for (const Lines &servers : {Lines{"198.51.100.7", "198.51.100"}, Lines{"", "198.51.100.7"},
                                 Lines{"dns.example.com"}, Lines{"198.51.100.7\nnameserver 6.6.6.6"}, Lines{}}) {
        ServerList list(servers);
        EXPECT_EQ(TERVNetDNSListSet(list.p), -1);
        EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_BAD_PARAMETER);
    }
    EXPECT_EQ(TERVNetDNSSet("300.1.1.1"), -1);
    EXPECT_EQ(TERVNetDNSSet(nullptr), -1);
    // "dhcp" is not a mode; the two that are accepted elsewhere in these tests are "auto" and
    // "static".
    EXPECT_EQ(TERVNetDNSModeSet("dhcp"), -1);
    EXPECT_EQ(TERVNetDNSModeSet(nullptr), -1);
    // Comparing the whole tree shows that no list, temporary file or mode change was left by a
    // refused call.
    EXPECT_EQ(txmtest::SnapshotTree({"/etc"}), before);
}

TEST_F(NetDns, AutoModeTakesTheListOfTheLinkThatRuns)
{
    txmtest::WriteFile(kDhcpc, "nameserver 192.0.2.53\n");
    txmtest::WriteFile("/etc/tervinfo.conf", "dns_mode=\"auto\"\npppoe_enable=\"no\"\n");
    txmtest::WriteFile(kPppoe, "nameserver 192.0.2.99\n");  // the link is down: not used
    {
        // No client runs: its list is stale and goes, the resolver stays.
        ASSERT_EQ(TERVNetDNSUpdate(), 0);
        EXPECT_FALSE(tlibc::ExistsNoFollow(kDhcpc));
        EXPECT_EQ(txmtest::ReadFile(kResolv), "nameserver\t192.0.2.1\n");
        EXPECT_TRUE(txmtest::StandInCalls(kRelay).empty());
    }
    // The list has to be written again, because the update above removed it as stale.
    txmtest::WriteFile(kDhcpc, "nameserver 192.0.2.53\n");
    txmtest::StandInDaemon dhcpcd({"/sbin/dhcpcd", "eth0"}, "/var/run/dhcpcd-eth0.pid");
    // Setting the mode also runs the install; no separate update is needed.
    ASSERT_EQ(TERVNetDNSModeSet("auto"), 0);
    EXPECT_EQ(txmtest::ReadFile(kResolv), "nameserver 192.0.2.53\n");
    EXPECT_EQ(ResolverServers(), Lines{"192.0.2.53"});
    // One call in total: the earlier update changed nothing and did not reach the relay.
    EXPECT_EQ(txmtest::StandInCalls(kRelay).size(), 1u);

    // A running PPPoE link's list comes before the DHCP client's.
    txmtest::WriteFile("/etc/tervinfo.conf", "dns_mode=\"auto\"\npppoe_enable=\"yes\"\n");
    txmtest::StandInDaemon link({"/bin/sh", "/usr/sbin/adsl-connect"}, "/var/run/adsl.pid");
    ASSERT_EQ(TERVNetDNSUpdate(), 0);
    EXPECT_EQ(txmtest::ReadFile(kResolv), "nameserver 192.0.2.99\n");

    // Static mode without a static list installs nothing.
    txmtest::WriteFile("/etc/tervinfo.conf", "dns_mode=\"static\"\n");
    txmtest::WriteFile(kResolv, "nameserver\t192.0.2.1\n");
    ASSERT_EQ(TERVNetDNSUpdate(), 0);
    // Both clients still run, but in static mode their lists must not be used, so the resolver
    // file stays.
    EXPECT_EQ(txmtest::ReadFile(kResolv), "nameserver\t192.0.2.1\n");
}

TEST_F(NetDns, FailedWriteKeepsTheOldResolverFile)
{
    // The static list is private to its owner, so a resolver file with mode 0644 below cannot have
    // taken its mode from it.
    txmtest::WriteFile(kStatic, "nameserver\t198.51.100.7\n", 0600);
    txmtest::WriteFile("/etc/tervinfo.conf", "dns_mode=\"static\"\n");
    // The new file's rename over the live one fails.
    const txmtest::FaultRun run = txmtest::RunFailingCall(
        {"rename", "EIO"}, 1, [] { return txmtest::SaveResult{TERVNetDNSUpdate(), TLIBCErrGet()}; });
    // Makes sure that the failure was really triggered; otherwise the checks below could pass
    // without testing it.
    ASSERT_TRUE(run.reached);
    EXPECT_EQ(run.saved.result, -1);
    EXPECT_EQ(run.saved.code, TLIBC_ERR_COPY_FAILED);
    // The old file must still be whole, because a machine without a resolver file could not look
    // up any name.
    EXPECT_EQ(txmtest::ReadFile(kResolv), "nameserver\t192.0.2.1\n");
    EXPECT_EQ(FileMode(kResolv), 0644u);
    EXPECT_FALSE(tlibc::ExistsNoFollow("/etc/resolv.conf.update"));
    // The relay must not be told of a list that was not installed.
    EXPECT_TRUE(txmtest::StandInCalls(kRelay).empty());
    for (const auto &entry : txmtest::SnapshotTree({"/etc"})) {
        // The searched text also matches the static list's own name, so that file too must be gone
        // after the failed run.
        EXPECT_EQ(entry.first.find("resolv.conf."), std::string::npos) << entry.first;  // no new file left beside
    }
}

// What a run cut inside the install left: the next run ends with the
// resolver file whole and readable by all.
TEST_F(NetDns, ACutInstallIsMendedByTheNextRun)
{
    // Each case sets up the files as an interrupted run left them and then gives the state that
    // one further run must reach.
    struct Case {
        const char *name;
        const char *mode;
        const char *live;    // null: none
        mode_t liveMode;
        const char *update;  // the old file moved aside, null: none
        const char *result;
        bool sameInode;
    };
    // In the first case the content is already right and only the mode is mended, so the inode
    // stays. In the second the static list is installed in place of the missing file. In the third
    // auto mode has no client to take a list from, so the old file that was moved aside comes
    // back.
    const Case cases[] = {
        {"whole but 0600", "static", "nameserver\t198.51.100.7\n", 0600, nullptr, "nameserver\t198.51.100.7\n", true},
        {"moved aside, not yet copied", "static", nullptr, 0, "nameserver\t192.0.2.1\n", "nameserver\t198.51.100.7\n",
         false},
        {"moved aside, nothing to install", "auto", nullptr, 0, "nameserver\t192.0.2.1\n", "nameserver\t192.0.2.1\n",
         false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Clears what the case before left, since a null entry means that the file must not exist.
        txmtest::RemoveAll(kResolv);
        txmtest::RemoveAll("/etc/resolv.conf.update");
        if (c.live != nullptr) txmtest::WriteFile(kResolv, c.live, c.liveMode);
        if (c.update != nullptr) txmtest::WriteFile("/etc/resolv.conf.update", c.update);
        // Written for each case, because a run consumes the static list.
        txmtest::WriteFile(kStatic, "nameserver\t198.51.100.7\n", 0600);
        txmtest::WriteFile("/etc/tervinfo.conf", std::string("dns_mode=\"") + c.mode + "\"\n");
        // This is 0 when the case has no live file, so it is compared only where the case asks for
        // the same inode.
        const ino_t before = Inode(kResolv);
        EXPECT_EQ(TERVNetDNSUpdate(), 0);
        EXPECT_EQ(txmtest::ReadFile(kResolv), c.result);
        EXPECT_EQ(FileMode(kResolv), 0644u);
        if (c.sameInode) {
            EXPECT_EQ(Inode(kResolv), before);
        }
        // The file moved aside must not remain in any case: left there, it could later bring back
        // an outdated list.
        EXPECT_FALSE(tlibc::ExistsNoFollow("/etc/resolv.conf.update"));
    }
}

class NetBridge : public testing::Test {
protected:
    const std::string dir = "/etc/sysconfig/network-scripts/";
    void SetUp() override { txmtest::MakeDirs(dir); }

    static TERV_NET_BRIDGE_CONF Bridge(int type, const char *device, const char *partner)
    {
        // The record starts zeroed, and snprintf cuts a name that is too long for its field, so
        // both texts end in a NUL.
        TERV_NET_BRIDGE_CONF b{};
        b.bridge_type = type;
        snprintf(b.device, sizeof b.device, "%s", device);
        snprintf(b.partner, sizeof b.partner, "%s", partner);
        return b;
    }
};

// Lines that stay keep their place; new keys follow them in no fixed order.
void ExpectKeys(const std::string &text, const Lines &kept, Lines added)
{
    Lines lines = txmtest::Lines(text);
    // This check also protects the lines below: with fewer lines than kept entries, the iterators
    // would run past the end.
    ASSERT_EQ(lines.size(), kept.size() + added.size()) << text;
    EXPECT_EQ(Lines(lines.begin(), lines.begin() + static_cast<long>(kept.size())), kept) << text;
    Lines tail(lines.begin() + static_cast<long>(kept.size()), lines.end());
    // Both sides are sorted, because the order of new keys is not promised. The parameter is a
    // copy, so the case's own list is not changed.
    std::sort(tail.begin(), tail.end());
    std::sort(added.begin(), added.end());
    EXPECT_EQ(tail, added) << text;
}

TEST_F(NetBridge, RolesAndAddressesRewriteTheInterfaceFile)
{
    struct Case {
        const char *name;
        std::string before;
        int type;
        bool addr, isStatic;
        Lines kept, added;
    };
    // The starting file has keys for several roles at once, so each case shows which keys its role
    // removes. MTU belongs to none of them and must survive each time.
    const std::string old = "DEVICE=br0\nTYPE=bridge\nIPADDR=10.0.0.5\nNETMASK=255.255.255.0\nBOOTPROTO=static\n"
                            "MTU=1500\nBRIDGE=br9\n";
    // Type 3 on DHCP drops the fixed address and BRIDGE and adds PRIMARY and LOCAL_LAN. Type 4
    // drops TYPE, PRIMARY and LOCAL_LAN and changes BRIDGE in place, and without an address record
    // it leaves the address keys alone. Type 1 drops TYPE and BRIDGE and replaces the address in
    // place. ONBOOT=no comes from the zero in the address record, so the case without a record has
    // no such line.
    const Case cases[] = {
        {"local LAN bridge on DHCP", old, 3, true, false,
         {"DEVICE=br0", "TYPE=bridge", "BOOTPROTO=dhcp", "MTU=1500"}, {"PRIMARY=eth1", "LOCAL_LAN=yes", "ONBOOT=no"}},
        {"port of a bridge, no address record", old + "PRIMARY=eth2\nLOCAL_LAN=yes\n", 4, false, false,
         {"DEVICE=br0", "IPADDR=10.0.0.5", "NETMASK=255.255.255.0", "BOOTPROTO=static", "MTU=1500", "BRIDGE=eth1"},
         {}},
        {"plain interface with a fixed address", old, 1, true, true,
         {"DEVICE=br0", "IPADDR=192.0.2.8", "NETMASK=255.255.0.0", "BOOTPROTO=static", "MTU=1500"}, {"ONBOOT=no"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir + "ifcfg-br0";
        txmtest::WriteFile(path, c.before);
        TERV_NET_IF_ADDR_CONF addr{};
        addr.use_static = c.isStatic ? 1 : 0;
        // The address is filled in for the DHCP case too, which shows that it is ignored unless
        // use_static is set.
        snprintf(addr.ipaddr, sizeof addr.ipaddr, "192.0.2.8");
        snprintf(addr.netmask, sizeof addr.netmask, "255.255.0.0");
        TERV_NET_BRIDGE_CONF bridge = Bridge(c.type, "br0", "eth1");
        ASSERT_EQ(TERVNetSetBridgeConfig(c.addr ? &addr : nullptr, &bridge), 0);
        ExpectKeys(txmtest::ReadFile(path), c.kept, c.added);
        // The copy holds the text from before the change, so the earlier configuration can be
        // restored.
        EXPECT_EQ(txmtest::ReadFile(path + ".saved"), c.before);
    }

    // A new file has no copy to save; a bridge names its primary port.
    TERV_NET_IF_ADDR_CONF addr{};
    addr.onboot = 1;
    TERV_NET_BRIDGE_CONF bridge = Bridge(2, "br1", "eth3");
    ASSERT_EQ(TERVNetSetBridgeConfig(&addr, &bridge), 0);
    ExpectKeys(txmtest::ReadFile(dir + "ifcfg-br1"), {},
               {"DEVICE=br1", "TYPE=bridge", "PRIMARY=eth3", "ONBOOT=yes", "BOOTPROTO=dhcp"});
    EXPECT_FALSE(tlibc::ExistsNoFollow(dir + "ifcfg-br1.saved"));
}

TEST_F(NetBridge, RefusesBadRecordsWithoutWriting)
{
    auto before = txmtest::SnapshotTree({"/etc"});
    // The accepted types in these tests are 1 to 4, so 5 is just above them.
    TERV_NET_BRIDGE_CONF wrongType = Bridge(5, "br0", "eth0");
    // The device name becomes part of the file name, and with a slash it would lead out of the
    // folder.
    TERV_NET_BRIDGE_CONF slash = Bridge(2, "../br0", "eth0");
    // A line break in a value would add a second key to a file that the shell sources.
    TERV_NET_BRIDGE_CONF lineBreak = Bridge(4, "br0", "e\nIPADDR=6.6.6");
    EXPECT_EQ(TERVNetSetBridgeConfig(nullptr, &wrongType), -1);
    EXPECT_EQ(TERVNetSetBridgeConfig(nullptr, &slash), -1);
    EXPECT_EQ(TERVNetSetBridgeConfig(nullptr, nullptr), -1);
    EXPECT_EQ(TERVNetSetBridgeConfig(nullptr, &lineBreak), -1);
    EXPECT_EQ(txmtest::SnapshotTree({"/etc"}), before);
}

// Every value the network scripts would source: read back the same by the
// shell (in a subshell, after "sh -n") and by the key/value reader that the
// address lookup uses; one that neither quoting keeps is refused, nothing
// written.
TEST_F(NetBridge, ValuesReadBackTheSameInTheShellAndTheKeyReader)
{
    // The address lookup below asks for "eth0", so an interface of that name is created for the
    // test.
    nettest::VethPair("eth0", "eth1");
    const std::string path = dir + "ifcfg-eth0";
    struct Case {
        std::string value;
        bool bare;     // written as it is
        bool refused;  // 0x0D00, file unchanged
    };
    // Plain names and addresses are written bare. Blanks, shell signs, a leading dash or hash and
    // bytes that are not ASCII need quotes, and a value with single quotes can still be kept. A
    // dollar sign, a backquote, a double quote, a backslash or a line break is refused.
    const Case cases[] = {
        {"192.168.1.1", true, false},
        {"eth0.100", true, false},
        {"a@b:c_d-e", true, false},
        {"", true, false},
        {"x;>/tmp/a", false, false},
        {"a b", false, false},
        {"a\tb", false, false},
        {"#c", false, false},
        {"-x", false, false},
        {"'q'", false, false},
        {"a,b=c[d]", false, false},
        {"\xff\xfe", false, false},
        {std::string(18, 'z') + " ", false, false},  // fills the address field
        {"$(touch /tmp/b)", false, true},
        {"`touch /tmp/b`", false, true},
        {"a\"b", false, true},
        {"x\\", false, true},
        {"e\nIPADDR=6.6.6", false, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.value));
        const std::string before = "DEVICE=eth0\nMTU=1500\n";
        txmtest::WriteFile(path, before);
        TERV_NET_IF_ADDR_CONF addr{};
        addr.use_static = 1;
        snprintf(addr.ipaddr, sizeof addr.ipaddr, "%s", c.value.c_str());
        snprintf(addr.netmask, sizeof addr.netmask, "255.255.255.0");
        // The same value goes into the partner field, cut to what fits there, so two keys are
        // tested at once.
        TERV_NET_BRIDGE_CONF bridge = Bridge(2, "eth0", c.value.substr(0, sizeof bridge.partner - 1).c_str());
        // Expectations for PRIMARY use the text as the record holds it, since it may be shorter
        // than the case's value.
        const std::string partner = bridge.partner;
        if (c.refused) {
            EXPECT_EQ(TERVNetSetBridgeConfig(&addr, &bridge), -1);
            EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_BAD_PARAMETER);
            // The refusal comes before the write, so the file is still the one from the start of
            // this case.
            EXPECT_EQ(txmtest::ReadFile(path), before);
            continue;
        }
        ASSERT_EQ(TERVNetSetBridgeConfig(&addr, &bridge), 0);
        const std::string text = txmtest::ReadFile(path);
        // The unquoted form must appear exactly when the case says that the value needs no quotes.
        EXPECT_EQ(text.find("IPADDR=" + c.value + "\n") != std::string::npos, c.bare) << text;

        // The syntax check runs nothing, so a broken file is found before it is sourced.
        EXPECT_EQ(txmtest::Run({"/bin/sh", "-n", path}).status, 0) << text;
        // The path is passed as an argument and not put into the script text, so the shell does
        // not interpret it. The bars between the values keep an empty one visible.
        const auto sourced = txmtest::Run(
            {"/bin/sh", "-c", ". \"$1\" && printf '%s|%s|%s' \"$IPADDR\" \"$PRIMARY\" \"$BOOTPROTO\"", "sh", path});
        EXPECT_EQ(sourced.status, 0) << sourced.err;
        EXPECT_EQ(sourced.out, c.value + "|" + partner + "|static") << text;
        // The value "x;>/tmp/a" would create this file if it were sourced without quotes.
        EXPECT_FALSE(tlibc::ExistsNoFollow("/tmp/a"));

        // The buffer starts with other text, so an empty address also has to clear it.
        char ip[20] = "junk";
        EXPECT_EQ(TERVILnxGetIP("eth0", ip, sizeof ip), c.value.empty() ? -1 : 1);
        EXPECT_EQ(ip, c.value);
        // "KEY=" with nothing after it reads as absent, as an empty value.
        char primary[16] = "";
        // The reader returns the length with its ending NUL: "eth0.100" has 8 characters and gives
        // 9. An empty value gives 0.
        EXPECT_EQ(TLIBCFileGetKeyValue(path.c_str(), "PRIMARY", primary, sizeof primary, 0),
                  partner.empty() ? 0 : static_cast<int>(partner.size()) + 1);
        EXPECT_EQ(primary, partner);
    }
    // The values that contain a command were refused, so none of them may have run.
    EXPECT_FALSE(tlibc::ExistsNoFollow("/tmp/b"));
}

TERV_DHCP_SERVER_CONF GuestDhcp()
{
    // Zeroing leaves the domain and the second DNS server empty, which makes them absent options.
    // Tests start from this valid record and change one field at a time.
    TERV_DHCP_SERVER_CONF c{};
    c.lease_time = 86400;
    snprintf(c.range_start, sizeof c.range_start, "10.10.0.10");
    snprintf(c.range_end, sizeof c.range_end, "10.10.0.200");
    snprintf(c.ifname, sizeof c.ifname, "br1");
    snprintf(c.dns1, sizeof c.dns1, "10.10.0.1");
    snprintf(c.netmask, sizeof c.netmask, "255.255.255.0");
    snprintf(c.router, sizeof c.router, "10.10.0.1");
    snprintf(c.tag, sizeof c.tag, "guest");
    return c;
}

// The file name is built from the interface and the tag, so GuestDhcp's "br1" and "guest" lead
// here.
const std::string kGuestConf = "/etc/dhcpd/dhcpd-br1-guest.conf";

// The options a .conf file gives the server, read by its documented syntax:
// "name=value" lines, the value split at ",", "#" at a line's start or after
// a blank opening a comment, and blanks at either end dropped. A quote (the
// server's own) makes the line unreadable here.
std::vector<Lines> ServerOptions(const std::string &text)
{
    std::vector<Lines> options;
    for (std::string line : tlibc::Split(text, '\n')) {
        for (size_t i = 0; i < line.size(); ++i) {
            // Cutting the line at the comment also ends the loop. The cast is needed because
            // isspace is undefined for negative values, which bytes above 127 can be when char is
            // signed.
            if (line[i] == '#' && (i == 0 || isspace(static_cast<unsigned char>(line[i - 1])))) line.resize(i);
        }
        const size_t first = line.find_first_not_of(" \t");
        if (first == std::string::npos) continue;
        // The length is the last character's position plus one, less the first. For "  a=b " that
        // is 4 + 1 - 2 = 3.
        line = line.substr(first, line.find_last_not_of(" \t") + 1 - first);
        if (line.find_first_of("\"'") != std::string::npos) {
            // The entry is kept under a text that no expected option has, so a quoted line fails
            // the comparison and is not silently skipped.
            options.push_back({"unreadable: " + line});
            continue;
        }
        // The split is at the first "=", so a later one stays part of the value.
        const size_t eq = line.find('=');
        Lines option{line.substr(0, eq)};
        for (const std::string &field : tlibc::Split(line.substr(eq + 1), ',')) option.push_back(field);
        options.push_back(option);
    }
    return options;
}

// What the server must read from the record's .conf: each value whole.
std::vector<Lines> OptionsOf(const TERV_DHCP_SERVER_CONF &c)
{
    const std::string tag = c.tag;
    // The order is part of the expectation: interface, range, router, then the search list if
    // there is one, then the DNS servers.
    std::vector<Lines> options{
        {"interface", c.ifname},
        {"dhcp-range", "set:" + tag, c.range_start, c.range_end, c.netmask, std::to_string(c.lease_time)},
        {"dhcp-option", "tag:" + tag, "option:router", c.router}};
    if (c.domain[0] != '\0') {
        Lines search{"dhcp-option", "tag:" + tag, "option:domain-search"};
        // Each domain is a field of its own, as the server sees it after splitting at the commas.
        for (const std::string &item : tlibc::Split(c.domain, ',')) search.push_back(item);
        options.push_back(search);
    }
    options.push_back({"dhcp-option", "tag:" + tag, "option:dns-server", c.dns1});
    // A second DNS server joins the same option and does not get a line of its own.
    if (c.dns2[0] != '\0') options.back().push_back(c.dns2);
    return options;
}

// A search list of that many characters: one name of a short first label
// below "example.com", then "example.com" again and again, which the
// server packs into 2 bytes each.
std::string RepeatedSearchList(size_t length)
{
    const std::string again = ",example.com";
    // One repeat takes 12 characters, and the first name needs 12 plus a label of at least one,
    // hence the 13. A length below 13 would wrap around. For 981 this gives 968 / 12 = 80 repeats.
    const size_t repeats = (length - 13) / again.size();
    // The first label takes up the remainder, 1 to 12 characters. For 981 it has 981 - 960 - 12 =
    // 9, and 9 + 12 + 960 is 981 again.
    std::string list = std::string(length - again.size() * repeats - 12, 'x') + ".example.com";
    for (size_t i = 0; i < repeats; ++i) list += again;
    return list;
}

TEST(NetDhcpServer, EnabledServerWritesInfoAndConfLinesInOrder)
{
    TERV_DHCP_SERVER_CONF c = GuestDhcp();
    snprintf(c.domain, sizeof c.domain, "example.com,corp.example.com");
    snprintf(c.dns2, sizeof c.dns2, "10.10.0.2");
    // Success is 1 and failure is 0 here, unlike the other calls in these tests, which return 0
    // and -1.
    ASSERT_EQ(TERVNetSetDHCPServerConfigFiles(&c, 1), 1);
    EXPECT_EQ(txmtest::ReadFile("/etc/dhcpd/dhcpd-br1-guest.info"), "enable=\"yes\"\n");
    EXPECT_EQ(txmtest::ReadFile(kGuestConf),
              "interface=br1\n"
              "dhcp-range=set:guest,10.10.0.10,10.10.0.200,255.255.255.0,86400\n"
              "dhcp-option=tag:guest,option:router,10.10.0.1\n"
              "dhcp-option=tag:guest,option:domain-search,example.com,corp.example.com\n"
              "dhcp-option=tag:guest,option:dns-server,10.10.0.1,10.10.0.2\n");
    // The server's own parser has to accept the file as well, not just the text comparison above.
    EXPECT_EQ(txmtest::DnsmasqRejects(kGuestConf), "");

    // One server and no domain; then disabled, which leaves the .conf.
    c = GuestDhcp();
    ASSERT_EQ(TERVNetSetDHCPServerConfigFiles(&c, 1), 1);
    const std::string conf = txmtest::ReadFile(kGuestConf);
    // With an empty domain the whole search line is left out, and the DNS line has one address and
    // no comma after it.
    EXPECT_EQ(conf,
              "interface=br1\n"
              "dhcp-range=set:guest,10.10.0.10,10.10.0.200,255.255.255.0,86400\n"
              "dhcp-option=tag:guest,option:router,10.10.0.1\n"
              "dhcp-option=tag:guest,option:dns-server,10.10.0.1\n");
    EXPECT_EQ(txmtest::DnsmasqRejects(kGuestConf), "");
    ASSERT_EQ(TERVNetSetDHCPServerConfigFiles(&c, 0), 1);
    EXPECT_EQ(txmtest::ReadFile("/etc/dhcpd/dhcpd-br1-guest.info"), "enable=\"no\"\n");
    EXPECT_EQ(txmtest::ReadFile(kGuestConf), conf);
}

// A file the volume has no room for is a failure, the .info file too.
TEST(NetDhcpServer, AFullVolumeFailsTheCall)
{
    const TERV_DHCP_SERVER_CONF c = GuestDhcp();
    // The folder must exist before a file system can be mounted on it.
    txmtest::MakeDirs("/etc/dhcpd");
    txmtest::MountTmpfs("/etc/dhcpd", 64);
    txmtest::FillFileSystem("/etc/dhcpd");
    // A disabled server writes its .info file and leaves the .conf alone, so 0 shows that a failed
    // .info write is reported by itself.
    for (const int enable : {0, 1}) {
        SCOPED_TRACE(enable);
        TLIBCErrSetCode(0);
        EXPECT_EQ(TERVNetSetDHCPServerConfigFiles(&c, enable), 0);
        EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_OPEN_FAILED);
    }
    // Unmounted so that later tests write to the real folder and not to the full one.
    umount2("/etc/dhcpd", 0);
}

// Each value is refused before any file is touched, or the server reads
// back exactly the values given: no other interface, router, tag or range.
TEST(NetDhcpServer, ValuesAreRefusedOrReadBackWholeByTheServer)
{
    // The longest line the server reads is 1024 bytes; the search list's
    // line holds 43 bytes before it.
    const std::string longestLine = RepeatedSearchList(1024 - 43);
    // One character more. Its names still pack into fewer than 255 bytes, so the length of the
    // line alone must cause the refusal.
    const std::string lineOver = RepeatedSearchList(1024 - 43 + 1);
    const std::string issueList = RepeatedSearchList(3139);
    // One option holds 255 bytes: names that share no end (4 × 65 bytes less
    // what the last label lacks), and one name then its end again and again
    // (5 bytes, then 2 each).
    const std::string fullOption = std::string(63, 'b') + "," + std::string(63, 'c') + "," + std::string(63, 'd') + "," +
                                   std::string(58, 'e');
    // "x.A" takes 5 bytes and each of the 125 names "a" takes a 2-byte pointer to its end: 5 + 250
    // = 255. The capital A also requires that names are compared without regard to case.
    std::string packed = "x.A";
    for (int i = 0; i < 125; ++i) packed += ",a";
    // The server points only at the ends of the names before the first one
    // it gives a pointer: these lists count 266 and 256 bytes so, and their
    // controls 255 and 254.
    const std::string fillers = "," + std::string(63, 'f') + "," + std::string(63, 'g') + "," + std::string(63, 'h') +
                                "," + std::string(20, 'i');
    // corp.example.com is the first name with a pointer, so example.org after it cannot be pointed
    // at and eu.example.org is stored in full: 13 + 7 + 13 + 16 + 217 = 266.
    const std::string domainsThenSubdomains = "example.com,corp.example.com,example.org,eu.example.org" + fillers;
    // With both domains ahead of the first pointer, both subdomains can use one: 13 + 13 + 7 + 5 +
    // 217 = 255.
    const std::string domainsFirst = "example.com,example.org,corp.example.com,eu.example.org" + fillers;
    const std::string longName = std::string(59, 'a') + "." + std::string(59, 'b') + "." + std::string(59, 'c') + ".zz";
    // b.zz is the first name with a pointer, so c.b.zz can point only at "zz": 184 + 4 + 6 + 62 =
    // 256.
    const std::string endOfAFrozenName = longName + ",b.zz,c.b.zz," + std::string(59, 'd') + ".zz";
    // c.zz needs no more than the end of the first name: 184 + 4 + 4 + 62 = 254.
    const std::string endOfTheFirstName = longName + ",b.zz,c.zz," + std::string(59, 'd') + ".zz";

    struct Case {
        const char *name;
        // The offset lets one table set different text fields of the record. The size beside it
        // limits the copy, because the fields differ in length.
        size_t offset;  // of the text field the value goes into
        size_t size;
        std::string value;
        bool written;
    };
// Expands to two values, the offset and the size, and so fills two members of a case at once.
#define FIELD(f) offsetof(TERV_DHCP_SERVER_CONF, f), sizeof(TERV_DHCP_SERVER_CONF::f)
    const Case cases[] = {
        {"interface list", FIELD(ifname), "gbr,eth0", false},
        {"every interface", FIELD(ifname), "*", false},
        {"interface wildcard", FIELD(ifname), "eth*", false},
        {"interface with a tab", FIELD(ifname), "br\t1", false},
        {"interface with a slash", FIELD(ifname), "a/b", false},
        {"interface not UTF-8", FIELD(ifname), "br\xff", true},
        {"two routers", FIELD(router), "10.10.0.1,10.10.0.9", false},
        {"router with a carriage return", FIELD(router), "10.10.0.1\r", false},
        {"router no address", FIELD(router), "router", false},
        {"DNS cut at a comment", FIELD(dns1), "10.10.0.1 #x", false},
        {"second DNS no address", FIELD(dns2), "10.10.0.2;", false},
        {"second DNS IPv6", FIELD(dns2), "fe80::1", false},
        {"second DNS", FIELD(dns2), "10.10.0.2", true},
        {"mask with a range flag", FIELD(netmask), "255.255.255.0,static", false},
        {"range start with a blank", FIELD(range_start), "10.10.0.10 ", false},
        {"range end empty", FIELD(range_end), "", false},
        {"range end in the next subnet", FIELD(range_end), "10.10.1.200", false},
        {"range end last of the subnet", FIELD(range_end), "10.10.0.255", true},
        {"range start in another subnet", FIELD(range_start), "192.168.0.10", false},
        {"range start above its end", FIELD(range_start), "10.10.0.250", true},
        {"mask splitting the range", FIELD(netmask), "255.255.255.128", false},
        {"mask of a wider subnet", FIELD(netmask), "255.255.0.0", true},
        {"tag list", FIELD(tag), "guest,x", false},
        {"tag negated", FIELD(tag), "!guest", false},
        {"tag with a single quote", FIELD(tag), "g'x", false},
        {"tag with a slash", FIELD(tag), "../x", false},
        {"tag empty", FIELD(tag), "", false},
        {"domain cut at a comment", FIELD(domain), "a.com #x", false},
        {"domain with a double quote", FIELD(domain), "a\"b.com", false},
        {"domain with a blank", FIELD(domain), "a.com b.com", false},
        {"domain with a line break", FIELD(domain), "a.com\ndhcp-script=/tmp/x", false},
        {"domain with an empty item", FIELD(domain), "a.com,,b.com", false},
        {"domain ending in a dot", FIELD(domain), "a.com.", false},
        {"domain label of 64", FIELD(domain), std::string(64, 'a') + ".com", false},
        {"domain label of 63", FIELD(domain), std::string(63, 'a') + ".com", true},
        {"domain not UTF-8", FIELD(domain), "caf\xc3.com", false},
        {"search line at the limit", FIELD(domain), longestLine, true},
        {"search line one over", FIELD(domain), lineOver, false},
        {"search list of 3139", FIELD(domain), issueList, false},
        {"option of 255 bytes", FIELD(domain), fullOption, true},
        {"option of 256 bytes", FIELD(domain), fullOption + "e", false},
        {"packed option of 255 bytes", FIELD(domain), packed, true},
        {"packed option of 257 bytes", FIELD(domain), packed + ",a", false},
        {"subdomain after the first pointed name", FIELD(domain), domainsThenSubdomains, false},
        {"subdomains after both domains", FIELD(domain), domainsFirst, true},
        {"end of a name after the first pointed one", FIELD(domain), endOfAFrozenName, false},
        {"end of the first name", FIELD(domain), endOfTheFirstName, true},
    };
#undef FIELD
    // A file of the same names already there stays as it was.
    const TERV_DHCP_SERVER_CONF guest = GuestDhcp();
    // With valid files in place, a refused call that still wrote something under the same name
    // would show up as a changed file.
    ASSERT_EQ(TERVNetSetDHCPServerConfigFiles(&guest, 1), 1);
    const auto expectRefused = [](const TERV_DHCP_SERVER_CONF &conf) {
        const auto before = txmtest::SnapshotTree({"/etc"});
        // The values are checked for a disabled server too, although that call would write only
        // the .info file.
        for (int enable : {1, 0}) {
            TLIBCErrSetCode(0);
            EXPECT_EQ(TERVNetSetDHCPServerConfigFiles(&conf, enable), 0);
            EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_BAD_PARAMETER);
        }
        EXPECT_EQ(txmtest::SnapshotTree({"/etc"}), before);
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A value may fill its field without a NUL.
        ASSERT_LE(c.value.size(), c.size);
        TERV_DHCP_SERVER_CONF conf = GuestDhcp();
        // The NUL is copied when there is room for it. A value as long as its field fills it
        // without one, so the callee must not count on an ending NUL.
        memcpy(reinterpret_cast<char *>(&conf) + c.offset, c.value.c_str(), std::min(c.value.size() + 1, c.size));
        if (!c.written) {
            expectRefused(conf);
            continue;
        }
        ASSERT_EQ(TERVNetSetDHCPServerConfigFiles(&conf, 1), 1);
        // The path is built from this record, because a case may have changed the interface name.
        const std::string path = std::string("/etc/dhcpd/dhcpd-") + conf.ifname + "-" + conf.tag + ".conf";
        EXPECT_EQ(txmtest::DnsmasqRejects(path), "");
        // Acceptance by the server is not enough: a value with extra syntax could be accepted and
        // mean something else, so the options are compared field by field.
        EXPECT_EQ(ServerOptions(txmtest::ReadFile(path)), OptionsOf(conf));
    }
    // The server refuses a negative lease time.
    TERV_DHCP_SERVER_CONF negative = GuestDhcp();
    negative.lease_time = -1;
    expectRefused(negative);
    EXPECT_EQ(TERVNetSetDHCPServerConfigFiles(nullptr, 1), 0);
    EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_BAD_PARAMETER);
}

}  // namespace
