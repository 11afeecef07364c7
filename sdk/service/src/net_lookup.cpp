// Host lookups through the resolver, and through NetBIOS with the Samba tool.
#include <cstring>

#include "net_lookup.h"
#include "samba_tools.h"
#include "tlibc_proc.h"

namespace terv_service {

// Finds a host's addresses in two separate ways: ResolveStream asks the system resolver and
// returns a list that owns its entries, while NetbiosAddresses runs the Samba lookup tool and
// reads its output. Neither reports an error, so a failed lookup looks like one that found
// nothing.
AddrInfoList ResolveStream(const char *host, const char *service)
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    // Naming one socket type keeps an address from coming back once for each type.
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *found = nullptr;
    if (getaddrinfo(host, service, &hints, &found) != 0) return AddrInfoList();
    return AddrInfoList(found);
}

std::vector<std::string> NetbiosAddresses(const char *host)
{
    TLIBC_RUN run;
    run.argv = {TERV_NMBLOOKUP_TOOL, host};
    run.out.mode = TLIBC_RUN_CAPTURE;
    // Only the output counts, whatever the tool's status.
    TLIBCProcRun(&run);
    std::vector<std::string> addresses;
    const std::string tag = std::string(host) + "<";
    size_t start = 0;
    const std::string &out = run.out.captured;
    while (start < out.size()) {
        size_t end = out.find('\n', start);
        if (end == std::string::npos) end = out.size();
        std::string line = out.substr(start, end - start);
        start = end + 1;
        if (line.find(tag) == std::string::npos) continue;
        size_t first = line.find_first_not_of(" \t");
        if (first == std::string::npos) continue;
        addresses.push_back(line.substr(first, line.find_first_of(" \t", first) - first));
    }
    return addresses;
}

}  // namespace terv_service
