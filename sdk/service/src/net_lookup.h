// Host lookups of the address helpers: the resolver, then NetBIOS.
#pragma once

#include <netdb.h>

#include <string>
#include <vector>

#include "tlibc_raii.h"

namespace terv_service {

using AddrInfoList = tlibc::Owner<addrinfo, freeaddrinfo>;

// The resolver's stream-socket addresses of any family for the host (and
// the service when given); empty when it knows none.
AddrInfoList ResolveStream(const char *host, const char *service);

// The addresses the NetBIOS lookup tool gives for the host: the first word
// of each output line that holds the host followed by "<". The host reaches
// the tool as its one argument, with no shell between.
std::vector<std::string> NetbiosAddresses(const char *host);

}  // namespace terv_service
