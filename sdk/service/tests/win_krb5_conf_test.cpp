#include <gtest/gtest.h>

#include <krb5.h>
#include <profile.h>
#include <stdlib.h>

#include <cstring>
#include <string>
#include <vector>

#include "terv_domain.h"
#include "tlibc.h"
#include "txm_test.h"

namespace {

// "/etc/krb5.conf" as the system's Kerberos library reads it.
struct Krb5Conf {
    bool loaded = false;
    std::string defaultRealm;
    std::string dnsLookupKdc;
    std::vector<std::string> kdcs;
};

Krb5Conf ReadKrb5Conf(const std::string &realm)
{
    setenv("KRB5_CONFIG", "/etc/krb5.conf", 1);
    Krb5Conf conf;
    krb5_context ctx = nullptr;
    if (krb5_init_context(&ctx) != 0) return conf;
    profile_t profile = nullptr;
    if (krb5_get_profile(ctx, &profile) == 0) {
        conf.loaded = true;
        char *value = nullptr;
        if (profile_get_string(profile, "libdefaults", "default_realm", nullptr, "", &value) == 0) {
            conf.defaultRealm = value;
            profile_release_string(value);
        }
        if (profile_get_string(profile, "libdefaults", "dns_lookup_kdc", nullptr, "", &value) == 0) {
            conf.dnsLookupKdc = value;
            profile_release_string(value);
        }
        const char *names[] = {"realms", realm.c_str(), "kdc", nullptr};
        char **values = nullptr;
        if (profile_get_values(profile, names, &values) == 0) {
            for (char **v = values; *v != nullptr; ++v) conf.kdcs.emplace_back(*v);
            profile_free_list(values);
        }
        profile_release(profile);
    }
    krb5_free_context(ctx);
    return conf;
}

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
    txmtest::WriteFile("/etc/krb5.conf", "old\n");
    for (const auto &info : {Request("CORP.EXAMPLE.COM\n[realms]\n\tEVIL = {", "dc1"),
                             Request("CORP.EXAMPLE.COM", "dc1\n\t\tkdc = evil")}) {
        TERV_WIN_JOIN_INFO copy = info;
        EXPECT_EQ(TERVWinCreateKrb5Conf(&copy, 1, 1), -1);
        EXPECT_EQ(txmtest::ReadFile("/etc/krb5.conf"), "old\n");
    }
}

}  // namespace
