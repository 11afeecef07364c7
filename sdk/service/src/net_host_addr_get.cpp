// A host's IPv4 and IPv6 addresses, through the resolver and then NetBIOS.
#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include <cstdio>
#include <cstring>
#include <memory>

#include "net_lookup.h"
#include "terv_net.h"

namespace {

// Collects a host's addresses from the resolver into the caller's array, and turns to NetBIOS when
// that yields none and the name has neither dot nor colon. Store converts one resolver entry to
// text and family. With countAll set, resolver entries beyond the array are still counted, so the
// result can exceed len; otherwise it stops at len.
bool Store(TERV_NET_ADDR &rec, const addrinfo *ai)
{
    const void *where = ai->ai_family == AF_INET
                            ? static_cast<const void *>(&reinterpret_cast<const sockaddr_in *>(ai->ai_addr)->sin_addr)
                            : static_cast<const void *>(&reinterpret_cast<const sockaddr_in6 *>(ai->ai_addr)->sin6_addr);
    if (inet_ntop(ai->ai_family, where, rec.addr, sizeof rec.addr) == nullptr) return false;
    rec.family = ai->ai_family;
    return true;
}

}  // namespace

int TERVNetHostAddrGet(const char *szHost, TERV_NET_ADDR *pAddrs, int len, int countAll)
{
    if (szHost == nullptr) return 0;
    // Without a usable array the length becomes 0, so nothing is stored and the resolver loop can
    // only count.
    if (pAddrs == nullptr || len < 0) len = 0;
    if (len > 0) memset(pAddrs, 0, sizeof(TERV_NET_ADDR) * static_cast<size_t>(len));

    int count = 0;
    terv_service::AddrInfoList found = terv_service::ResolveStream(szHost, nullptr);
    for (const addrinfo *ai = found.get(); ai != nullptr; ai = ai->ai_next) {
        if (ai->ai_family != AF_INET && ai->ai_family != AF_INET6) continue;
        if (count < len) {
            if (Store(pAddrs[count], ai)) ++count;
        } else if (countAll) {
            ++count;
        } else {
            break;
        }
    }
    if (count > 0) return count;
    // A dot or colon marks a domain name or a literal address, for which NetBIOS is not asked.
    if (strchr(szHost, '.') != nullptr || strchr(szHost, ':') != nullptr) return 0;
    for (const std::string &address : terv_service::NetbiosAddresses(szHost)) {
        if (count >= len) break;
        snprintf(pAddrs[count].addr, sizeof pAddrs[count].addr, "%s", address.c_str());
        pAddrs[count].family = AF_INET;
        ++count;
    }
    return count;
}
