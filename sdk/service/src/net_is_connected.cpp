// Whether a host's port answers a connection within a time limit.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <syslog.h>

#include <cerrno>
#include <memory>
#include <string>

#include "net_lookup.h"
#include "terv_net.h"
#include "tlibc_err.h"
#include "tlibc_raii.h"

namespace {

// 1 when a stream connection to the address opens within the time-out (one
// zero byte is then sent on it), else 0.
int ConnectWithin(int family, int type, int protocol, const sockaddr *addr, socklen_t len, int timeoutSeconds)
{
    tlibc::Fd sock(socket(family, type | SOCK_CLOEXEC, protocol));
    if (sock.get() < 0) return 0;
    // Without blocking, connect returns at once and poll below can apply the time limit.
    int fl = fcntl(sock.get(), F_GETFL);
    if (fl < 0 || fcntl(sock.get(), F_SETFL, fl | O_NONBLOCK) != 0) return 0;
    if (connect(sock.get(), addr, len) == 0) return 1;
    // EINPROGRESS means the attempt is still under way; other errors are final.
    if (errno != EINPROGRESS) return 0;
    pollfd pfd{sock.get(), POLLIN | POLLOUT | POLLPRI, 0};
    // The cap keeps the product within int: 2000000 seconds give 2000000000 ms, below the limit of
    // 2147483647. Zero or less becomes 0, which makes poll look once without waiting; a negative
    // value would make it wait without end.
    const int ms = timeoutSeconds > 0 ? (timeoutSeconds > 2000000 ? 2000000000 : timeoutSeconds * 1000) : 0;
    int r;
    do {
        r = poll(&pfd, 1, ms);
    } while (r < 0 && errno == EINTR);
    if (r <= 0 || (pfd.revents & (POLLIN | POLLOUT)) == 0) return 0;
    // A refused connection also makes the socket ready, so only SO_ERROR tells success from
    // failure.
    int pending = -1;
    socklen_t cb = sizeof pending;
    if (getsockopt(sock.get(), SOL_SOCKET, SO_ERROR, &pending, &cb) != 0 || pending != 0) return 0;
    const char zero = 0;
    // MSG_NOSIGNAL keeps a peer that has already closed from raising SIGPIPE. The connection has
    // been proved by now, so the result of the send is not examined.
    send(sock.get(), &zero, 1, MSG_NOSIGNAL);
    return 1;
}

}  // namespace

// Tries the resolver's addresses in turn, then those from NetBIOS, and stops at the first that
// connects. The limit applies to each address: three silent ones with a limit of 5 take about 15
// seconds, besides the lookups.
int TERVNetIsConnected(const char *szHost, int port, int timeoutSeconds)
{
    if (szHost == nullptr) {
        syslog(LOG_ERR, "%s:%d bad parameter, szHost is NULL", TLIBC_SRC_FILE, __LINE__);
        return 0;
    }
    const std::string service = std::to_string(port);
    terv_service::AddrInfoList found = terv_service::ResolveStream(szHost, service.c_str());
    for (const addrinfo *ai = found.get(); ai != nullptr; ai = ai->ai_next) {
        if (ConnectWithin(ai->ai_family, ai->ai_socktype, ai->ai_protocol, ai->ai_addr, ai->ai_addrlen,
                          timeoutSeconds) == 1) {
            return 1;
        }
    }
    for (const std::string &address : terv_service::NetbiosAddresses(szHost)) {
        sockaddr_in sin{};
        sin.sin_family = AF_INET;
        sin.sin_port = htons(static_cast<uint16_t>(port));
        if (inet_pton(AF_INET, address.c_str(), &sin.sin_addr) != 1) continue;
        if (ConnectWithin(AF_INET, SOCK_STREAM, 0, reinterpret_cast<const sockaddr *>(&sin), sizeof sin,
                          timeoutSeconds) == 1) {
            return 1;
        }
    }
    return 0;
}
