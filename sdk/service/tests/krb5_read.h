// A Kerberos configuration as the system's Kerberos library reads it.
#pragma once

#include <krb5.h>
#include <profile.h>
#include <stdlib.h>

#include <string>
#include <vector>

namespace krb5test {

// loaded tells a configuration that was read from one that was not. The texts alone cannot, since
// a key that is absent also leaves its text empty.
struct Krb5Conf {
    bool loaded = false;
    std::string defaultRealm;
    std::string dnsLookupKdc;
    std::vector<std::string> kdcs;  // of the realm
};

inline Krb5Conf ReadKrb5Conf(const std::string &path, const std::string &realm)
{
    // The variable has to be set before krb5_init_context, which looks up the configuration path.
    // It stays set for the whole process after the call.
    setenv("KRB5_CONFIG", path.c_str(), 1);
    Krb5Conf conf;
    krb5_context ctx = nullptr;
    if (krb5_init_context(&ctx) != 0) return conf;
    profile_t profile = nullptr;
    if (krb5_get_profile(ctx, &profile) == 0) {
        conf.loaded = true;
        char *value = nullptr;
        // The empty default makes an absent key come back as "" rather than as an error. The
        // library allocates the text, so it is copied and then released.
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
        // The result is an array ended by a null pointer. A realm without kdc entries makes the
        // call fail, and kdcs stays empty.
        if (profile_get_values(profile, names, &values) == 0) {
            for (char **v = values; *v != nullptr; ++v) conf.kdcs.emplace_back(*v);
            profile_free_list(values);
        }
        profile_release(profile);
    }
    krb5_free_context(ctx);
    return conf;
}

}  // namespace krb5test
