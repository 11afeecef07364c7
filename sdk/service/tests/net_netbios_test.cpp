// A host only NetBIOS knows, reached through the lookup tool.
#include <gtest/gtest.h>

#include <sys/socket.h>

#include <string>
#include <vector>

#include "bound_socket.h"
#include "terv_net.h"
#include "txm_stand_in.h"
#include "txm_test.h"

namespace {

const std::string kNmblookup = "/usr/terv/bin/nmblookup";

TEST(NetNetbios, HostKnownOnlyToNetbiosIsReachedThroughTheLookupTool)
{
    txmtest::PlaceStandIn(kNmblookup);
    txmtest::AnswerStandIn(kNmblookup, {"filer"},
                           {{.out = "querying filer on 127.255.255.255\n127.0.0.9 filer<00>\n127.0.0.1 filer<00>\n"}});
    nettest::Bound listener(AF_INET, SOCK_STREAM, "127.0.0.1");  // a TCP listener at a free port
    EXPECT_EQ(TERVNetIsConnected("filer", listener.port(), 2), 1);

    TERV_NET_ADDR addrs[4];
    ASSERT_EQ(TERVNetHostAddrGet("filer", addrs, 4, 0), 2);
    EXPECT_STREQ(addrs[0].addr, "127.0.0.9");
    EXPECT_EQ(addrs[0].family, 2);
    EXPECT_STREQ(addrs[1].addr, "127.0.0.1");
    EXPECT_EQ(TERVNetHostAddrGet("filer", addrs, 1, 1), 1);
    // A dotted name is not a NetBIOS name.
    EXPECT_EQ(TERVNetHostAddrGet("filer.example", addrs, 4, 0), 0);

    // The name reaches the tool as one argument that no shell read.
    txmtest::ClearStandInCalls();
    EXPECT_EQ(TERVNetIsConnected("a;b", listener.port(), 1), 0);
    EXPECT_EQ(TERVNetHostAddrGet("a;b", addrs, 4, 0), 0);
    auto calls = txmtest::StandInCalls(kNmblookup);
    ASSERT_EQ(calls.size(), 2u);
    for (const auto &call : calls) {
        EXPECT_EQ(call.args, std::vector<std::string>{"a;b"});
        EXPECT_EQ(call.ParentLine().find("sh -c"), std::string::npos) << call.ParentLine();
    }
}

}  // namespace
