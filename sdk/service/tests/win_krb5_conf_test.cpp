// The Kerberos configuration of a join: its KDC lines, and line breaks refused before anything is written.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "krb5_read.h"
#include "terv_domain.h"
#include "tlibc.h"
#include "txm_test.h"

namespace {

using krb5test::Krb5Conf;

// Binds the reader to the one path the join code writes; the login tests read copies of the file
// through the same helper.
Krb5Conf ReadKrb5Conf(const std::string &realm)
{
    return krb5test::ReadKrb5Conf("/etc/krb5.conf", realm);
}

// Zeroing first leaves the pointer members null and every array terminated, and snprintf cuts text
// that is too long for its array.
TERV_WIN_JOIN_INFO Request(const char *realm, const char *dcs)
{
    TERV_WIN_JOIN_INFO info;
    memset(&info, 0, sizeof info);
    snprintf(info.szRealm, sizeof info.szRealm, "%s", realm);
    snprintf(info.szDCList, sizeof info.szDCList, "%s", dcs);
    return info;
}

using Kdcs = std::vector<std::string>;

TEST(WinKrb5Conf, KdcLinesFollowTheDcListOnlyWhenAsked)
{
    struct Case {
        const char *dcs;
        int withAddresses;
        int first;
        const char *lookup;
        Kdcs kdcs;
    };
    const Case cases[] = {
        {"127.0.0.1,*,dc_x,dc2.corp:389", 1, 1, "true", {"127.0.0.1", "dc_x", "dc2.corp"}},
        {"127.0.0.1,*,dc_x,dc2.corp:389", 1, 0, "false", {"127.0.0.1", "dc_x", "dc2.corp"}},
        {"127.0.0.1", 0, 0, "true", {}},
        {"", 1, 0, "true", {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.dcs << " " << c.withAddresses << c.first);
        TERV_WIN_JOIN_INFO info = Request("CORP.EXAMPLE.COM", c.dcs);
        ASSERT_EQ(TERVWinCreateKrb5Conf(&info, c.withAddresses, c.first), 1);
        Krb5Conf conf = ReadKrb5Conf("CORP.EXAMPLE.COM");
        ASSERT_TRUE(conf.loaded);
        EXPECT_EQ(conf.defaultRealm, "CORP.EXAMPLE.COM");
        EXPECT_EQ(conf.dnsLookupKdc, c.lookup);
        EXPECT_EQ(conf.kdcs, c.kdcs);
    }
}

TEST(WinKrb5Conf, LineBreaksAreRefusedBeforeAnythingIsWritten)
{
    // The old text is a marker: finding it whole after a refusal shows that the file was not even
    // truncated.
    txmtest::WriteFile("/etc/krb5.conf", "old\n");
    for (const auto &info : {Request("CORP.EXAMPLE.COM\n[realms]\n\tEVIL = {", "dc1"),
                             Request("CORP.EXAMPLE.COM", "dc1\n\t\tkdc = evil")}) {
        // The list's elements are const, so the call gets a mutable copy.
        TERV_WIN_JOIN_INFO copy = info;
        EXPECT_EQ(TERVWinCreateKrb5Conf(&copy, 1, 1), -1);
        EXPECT_EQ(txmtest::ReadFile("/etc/krb5.conf"), "old\n");
    }
}

}  // namespace
