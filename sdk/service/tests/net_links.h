// Network links of a test, made in the sandbox's own network namespace.
#pragma once

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <string>

#include "txm_test.h"

namespace nettest {

inline void Ip(const std::string &args)
{
    auto r = txmtest::RunShell("ip " + args);
    ASSERT_EQ(r.status, 0) << "ip " << args << ": " << r.err;
}

// A veth pair with both ends up, so both have a carrier.
inline void VethPair(const std::string &a, const std::string &b)
{
    Ip("link add " + a + " type veth peer name " + b);
    Ip("link set " + a + " up");
    Ip("link set " + b + " up");
}

// A tun device, up; the sandbox's /dev has no tun node of its own.
inline void TunDevice(const std::string &name)
{
    txmtest::MakeDirs("/dev/net");
    if (!tlibc::ExistsNoFollow("/dev/net/tun")) {
        ASSERT_EQ(mknod("/dev/net/tun", S_IFCHR | 0666, makedev(10, 200)), 0);
    }
    Ip("tuntap add dev " + name + " mode tun");
    Ip("link set " + name + " up");
}

// The kernel reports a new carrier a little later.
inline void WaitForCarrier(const std::string &name)
{
    for (int i = 0; i < 300; ++i) {
        if (txmtest::RunShell("ip -o link show " + name).out.find("state UP") != std::string::npos) return;
        usleep(10000);
    }
    ADD_FAILURE() << name << " has no carrier";
}

}  // namespace nettest
