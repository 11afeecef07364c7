// Address helpers: usable addresses, dotted parts, netmasks, ports in use, connection tests, host lookups.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "bound_socket.h"
#include "terv_net.h"
#include "tlibc.h"
#include "txm_test.h"

namespace {

using nettest::Bound;

// The resolver's hosts file; a name on several lines has all their addresses.
void WriteHosts(const std::string &text)
{
    // Without "multi on" the resolver's hosts lookup may stop at the first line with the name, and
    // the tests with two addresses for one name would see one.
    txmtest::WriteFile("/etc/host.conf", "multi on\n");
    txmtest::WriteFile("/etc/hosts", "127.0.0.1\tlocalhost\n" + text);
}

TEST(NetAddress, UsableHostAddresses)
{
    struct Case {
        const char *text;
        int want;
    };
    // Parts follow C notation, so a leading 0 means octal. Refused are a first part of 0, 127 or
    // 224, parts below 0 or above 255, too few parts and trailing text. 4294967306 is 2^32 + 10,
    // which would turn into 10 if it were cut to 32 bits.
    const Case cases[] = {
        {"10.0.0.1", 1},   {"012.1.1.1", 1},  // octal 10.1.1.1
        {"223.255.255.254", 1}, {"0.1.2.3", 0}, {"127.0.0.1", 0}, {"224.0.0.1", 0},
        {"10.0.0.256", 0}, {"10.0.-1.1", 0},  {"10.0.0", 0},      {"10.0.0.1x", 0},
        {"4294967306.0.0.1", 0},  // does not wrap round to 10.0.0.1
        {"", 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        // The error code is cleared first, so the check below sees what this call set and shows
        // that a success leaves it at 0.
        TLIBCErrSetCode(0);
        EXPECT_EQ(TERVNetIsIPAddr(c.text), c.want);
        EXPECT_EQ(TLIBCErrGet(), c.want == 1 ? 0 : TLIBC_ERR_BAD_IP_ADDRESS);
    }
}

TEST(NetAddress, SplitsDottedParts)
{
    struct Case {
        const char *text;
        int want;
        int code;
        std::vector<int> parts;
    };
    // The result is not a plain count of parts. Four good parts give 4, but "1.2" stores two and
    // returns 1 with an error, and a fifth part gives 3 with an error. "1.2.3." returns 3 without
    // one, so a caller has to compare with 4. Values are not range-checked: -1 is stored as it is,
    // and 010 is octal 8.
    const Case cases[] = {
        {"1.2.3.4", 4, 0, {1, 2, 3, 4}},
        {"0x0a. 8.-1.010", 4, 0, {10, 8, -1, 8}},
        {"1..2.3", 0, TLIBC_ERR_BAD_IP_ADDRESS, {1}},
        {"1.2.3.", 3, 0, {1, 2, 3}},
        {"1.2.3.4.5", 3, TLIBC_ERR_BAD_IP_ADDRESS, {1, 2, 3, 4}},
        {"1.2", 1, TLIBC_ERR_BAD_IP_ADDRESS, {1, 2}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        int parts[4] = {};
        TLIBCErrSetCode(0);
        EXPECT_EQ(TERVNetSepIP(c.text, parts), c.want);
        EXPECT_EQ(TLIBCErrGet(), c.code);
        // Only the parts listed for the case are compared; the rest of the array is not checked.
        EXPECT_EQ(std::vector<int>(parts, parts + c.parts.size()), c.parts);
    }
}

TEST(NetAddress, NetmasksAreRewrittenInDecimal)
{
    struct Case {
        const char *text;
        int want;
        const char *after;
        int prefix;
    };
    // Hexadecimal and octal masks are accepted and rewritten: 0377.0200 is 255.128, which makes 8
    // + 1 = 9 prefix bits. A mask with a gap, an all-zero mask and a part above 255 are refused,
    // and their text stays as it was.
    const Case cases[] = {
        {"255.255.255.0", 1, "255.255.255.0", 24},
        {"0xff.0xff.0.0", 1, "255.255.0.0", 16},
        {"0377.0200.0.0", 1, "255.128.0.0", 9},
        {"255.255.255.255", 1, "255.255.255.255", 32},
        {"255.0.255.0", 0, "255.0.255.0", 0},
        {"0.0.0.0", 0, "0.0.0.0", 0},
        {"255.256.0.0", 0, "255.256.0.0", 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        // The text is copied because the call rewrites its argument in place, and a string literal
        // must not be written to.
        char mask[32];
        snprintf(mask, sizeof mask, "%s", c.text);
        TLIBCErrSetCode(0);
        EXPECT_EQ(TERVNetIsIPMask(mask), c.want);
        EXPECT_STREQ(mask, c.after);
        EXPECT_EQ(TLIBCErrGet(), c.want == 1 ? 0 : TLIBC_ERR_BAD_IP_ADDRESS);
        int parts[4];
        ASSERT_EQ(TERVNetSepIP(c.after, parts), 4);
        // The refused masks still split into four parts, but they have no prefix length and give
        // 0.
        EXPECT_EQ(TERVNetCalMask(parts), c.prefix);
    }
}

TEST(NetPorts, PortsInUseAreListedOnceWithinTheRange)
{
    Bound tcp4(AF_INET, SOCK_STREAM, "127.0.0.1");
    // Takes the same port number as tcp4, so the port is in use in both families and must still be
    // listed once.
    Bound tcp6(AF_INET6, SOCK_STREAM, "::1", tcp4.port());
    Bound other(AF_INET, SOCK_STREAM, "127.0.0.1");
    Bound udp(AF_INET6, SOCK_DGRAM, "::1");
    // The port numbers are not known beforehand, so the range is ordered here.
    const int lo = std::min(tcp4.port(), other.port());
    const int hi = std::max(tcp4.port(), other.port());

    int ports[8] = {};
    // The count works both ways: the room in the array goes in, and the number of ports found
    // comes out.
    int count = 8;
    ASSERT_EQ(TERVNetGetPortUsedInRange(ports, &count, lo, hi, 1), 0);
    std::vector<int> got(ports, ports + count);
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, (std::vector<int>{lo, hi}));

    // Only the low end of the range: the second listener is left out.
    count = 8;
    ASSERT_EQ(TERVNetGetPortUsedInRange(ports, &count, tcp4.port(), tcp4.port(), 1), 0);
    EXPECT_EQ(std::vector<int>(ports, ports + count), (std::vector<int>{tcp4.port()}));

    count = 1;
    // Two ports are in use but there is room for one. The call stops at the room it has and
    // reports success.
    ASSERT_EQ(TERVNetGetPortUsedInRange(ports, &count, lo, hi, 1), 0);
    EXPECT_EQ(count, 1);
    count = 0;
    ASSERT_EQ(TERVNetGetPortUsedInRange(ports, &count, 1, 65535, 1), 0);
    EXPECT_EQ(count, 0);

    count = 8;
    // The last argument is the IP protocol number, 1 for the TCP checks above and 17 for UDP. The
    // whole port range is searched, so the test relies on no other UDP port being in use.
    ASSERT_EQ(TERVNetGetPortUsedInRange(ports, &count, 1, 65535, 17), 0);
    EXPECT_EQ(std::vector<int>(ports, ports + count), (std::vector<int>{udp.port()}));

    // A negative room is refused, while the room of 0 above is valid and finds nothing.
    count = -1;
    EXPECT_EQ(TERVNetGetPortUsedInRange(ports, &count, 1, 2, 1), -1);
    EXPECT_EQ(TERVNetGetPortUsedInRange(nullptr, &count, 1, 2, 1), -1);
}

TEST(NetConnect, ListeningPortAnswersAndAClosedOneDoesNotWithinTheTimeout)
{
    Bound listener(AF_INET, SOCK_STREAM, "127.0.0.1");
    int closedPort;
    {
        Bound gone(AF_INET, SOCK_STREAM, "127.0.0.1");
        // The socket is closed at the end of this block, which leaves a port number that was just
        // free and has no listener.
        closedPort = gone.port();
    }
    // A host of two addresses where only the second listens.
    WriteHosts("127.0.0.3\ttwo\n127.0.0.1\ttwo\n");

    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(TERVNetIsConnected("127.0.0.1", listener.port(), 2), 1);
    // One address of the name refuses the connection, so the call has to go on to the other before
    // it gives its answer.
    EXPECT_EQ(TERVNetIsConnected("two", listener.port(), 2), 1);
    EXPECT_EQ(TERVNetIsConnected("127.0.0.1", closedPort, 2), 0);
    // Bounds the three calls together: a refused connection must be reported at once and not wait
    // for the timeout of 2 seconds.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));

    // The knock arrives as one zero byte.
    int peer = accept(listener.fd(), nullptr, nullptr);
    ASSERT_GE(peer, 0);
    // Starts as something other than zero, so the zero checked below must have come from the
    // connection.
    char byte = 'x';
    EXPECT_EQ(read(peer, &byte, 1), 1);
    EXPECT_EQ(byte, '\0');
    close(peer);

    // A null host counts as not connected, with a log line, and is not reported as a separate
    // error.
    EXPECT_EQ(TERVNetIsConnected(nullptr, 445, 1), 0);
    EXPECT_TRUE(txmtest::SyslogContains("bad parameter, szHost is NULL"));
}

TEST(NetHostAddr, ResolvesBothFamiliesAndCountsPastTheArray)
{
    WriteHosts("127.0.0.5\tdual\n::1\tdual\n");
    TERV_NET_ADDR addrs[4];
    // The array is filled with a visible character, so that entries the call clears can be told
    // from entries it leaves alone.
    memset(addrs, 'z', sizeof addrs);
    ASSERT_EQ(TERVNetHostAddrGet("dual", addrs, 4, 0), 2);
    // The resolver does not promise an order between the two families, so the pairs are sorted
    // before they are compared.
    std::vector<std::pair<std::string, int>> got = {{addrs[0].addr, addrs[0].family},
                                                    {addrs[1].addr, addrs[1].family}};
    std::sort(got.begin(), got.end());
    // The families are Linux's numbers: 2 is AF_INET and 10 is AF_INET6.
    EXPECT_EQ(got, (std::vector<std::pair<std::string, int>>{{"127.0.0.5", 2}, {"::1", 10}}));
    EXPECT_EQ(addrs[3].addr[0], '\0');  // the whole array is cleared

    // With 0 as the last argument the result stops at the size of the array. With 1 it counts the
    // addresses found, 2 here, although only one fits, so a result above the array's size must not
    // be used as an index limit.
    EXPECT_EQ(TERVNetHostAddrGet("dual", addrs, 1, 0), 1);
    EXPECT_EQ(TERVNetHostAddrGet("dual", addrs, 1, 1), 2);
    // Counting needs no array at all, so a caller can ask for the number first.
    EXPECT_EQ(TERVNetHostAddrGet("dual", nullptr, 0, 1), 2);
    EXPECT_EQ(TERVNetHostAddrGet(nullptr, addrs, 4, 1), 0);
    // A dotted name the resolver does not know is not asked of NetBIOS.
    EXPECT_EQ(TERVNetHostAddrGet("nowhere.example", addrs, 4, 1), 0);
}

}  // namespace
