// Sockets of a test, bound in the sandbox's own network namespace.
#pragma once

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>

#include "tlibc_raii.h"

namespace nettest {

// A socket bound to a loopback address; listening for stream sockets.
class Bound {
public:
    // Gives a test a socket that is already bound, and listening if it is a stream socket, once
    // the constructor returns. Port 0 lets the kernel choose a free port, which is read back for
    // port(). A failed bind or listen marks the test as failed but doesn't stop it.
    Bound(int family, int type, const char *addr, int port = 0) : fd_(socket(family, type, 0))
    {
        int one = 1;
        // Has to be set before the bind; otherwise a socket on "::" could also claim the IPv4 side
        // of the port.
        if (family == AF_INET6) setsockopt(fd_.get(), IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
        sockaddr_storage ss{};
        socklen_t len;
        if (family == AF_INET) {
            auto *sin = reinterpret_cast<sockaddr_in *>(&ss);
            sin->sin_family = AF_INET;
            sin->sin_port = htons(static_cast<uint16_t>(port));
            inet_pton(AF_INET, addr, &sin->sin_addr);
            len = sizeof *sin;
        } else {
            auto *sin6 = reinterpret_cast<sockaddr_in6 *>(&ss);
            sin6->sin6_family = AF_INET6;
            sin6->sin6_port = htons(static_cast<uint16_t>(port));
            inet_pton(AF_INET6, addr, &sin6->sin6_addr);
            len = sizeof *sin6;
        }
        EXPECT_EQ(bind(fd_.get(), reinterpret_cast<sockaddr *>(&ss), len), 0) << addr << " " << port;
        if (type == SOCK_STREAM) {
            EXPECT_EQ(listen(fd_.get(), 4), 0);
        }
        // Replaces the requested address with the real one, so port_ is right for port 0 too.
        getsockname(fd_.get(), reinterpret_cast<sockaddr *>(&ss), &len);
        port_ = ntohs(family == AF_INET ? reinterpret_cast<sockaddr_in *>(&ss)->sin_port
                                        : reinterpret_cast<sockaddr_in6 *>(&ss)->sin6_port);
    }
    int port() const { return port_; }
    // The object keeps the descriptor, so callers must not close it.
    int fd() const { return fd_.get(); }

private:
    tlibc::Fd fd_;
    int port_ = 0;
};

}  // namespace nettest
