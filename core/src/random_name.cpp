// Unguessable names beside fixed ones.
#include <sys/random.h>

#include <cerrno>
#include <chrono>
#include <string>

#include "tlibc_random_name.h"

namespace tlibc {

namespace {

constexpr char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

bool IsNameChar(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

}  // namespace

std::string RandomName(std::string_view prefix, char sep)
{
    unsigned char bytes[kRandomChars] = {};
    // Waits for the pool once at boot rather than make a name that can be
    // guessed; the clock serves only a kernel without the call.
    ssize_t got;
    while ((got = getrandom(bytes, sizeof bytes, 0)) < 0 && errno == EINTR) {
    }
    if (got != static_cast<ssize_t>(sizeof bytes)) {
        const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
        for (size_t i = 0; i < sizeof bytes; ++i) bytes[i] = static_cast<unsigned char>(now >> (8 * i));
    }
    std::string out(prefix);
    out += sep;
    for (unsigned char b : bytes) out += kChars[b % (sizeof kChars - 1)];
    return out;
}

bool IsRandomName(std::string_view name, std::string_view prefix, char sep)
{
    if (name.size() != prefix.size() + 1 + kRandomChars || name.substr(0, prefix.size()) != prefix ||
        name[prefix.size()] != sep) {
        return false;
    }
    for (char c : name.substr(prefix.size() + 1)) {
        if (!IsNameChar(c)) return false;
    }
    return true;
}

}  // namespace tlibc
