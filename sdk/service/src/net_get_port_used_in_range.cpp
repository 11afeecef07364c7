// Local ports in a range that a socket of the protocol already uses.
#include <syslog.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "terv_net.h"
#include "tlibc_err.h"
#include "tlibc_raii.h"

// Reads the kernel's IPv4 and IPv6 socket tables and gathers the distinct local ports from low to
// high, both included. Protocol 1 selects TCP, anything else UDP. On entry *pCount is the array's
// capacity, on success the number stored; further ports are dropped. A table that cannot be opened
// is logged and skipped.
int TERVNetGetPortUsedInRange(int *pPorts, int *pCount, int low, int high, int protocol)
{
    if (pPorts == nullptr || pCount == nullptr || *pCount < 0) {
        TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER);
        return -1;
    }
    const int capacity = *pCount;
    const char *tables[2] = {"/proc/net/udp", "/proc/net/udp6"};
    if (protocol == 1) {
        tables[0] = "/proc/net/tcp";
        tables[1] = "/proc/net/tcp6";
    }
    int found = 0;
    for (const char *table : tables) {
        tlibc::File fp(fopen(table, "r"));
        if (!fp) {
            syslog(LOG_ERR, "%s:%d Fail to open [%s], errno=[%d/%m]", TLIBC_SRC_FILE, __LINE__, table, errno);
            continue;
        }
        char line[1024];
        while (fgets(line, sizeof line, fp.get()) != nullptr) {
            unsigned int port = 0;
            // The port is in hex: "0: 0100007F:1F90" gives 8080. The heading line has no leading
            // number and is skipped.
            if (sscanf(line, "%*d: %*64[0-9A-Fa-f]:%X", &port) != 1) continue;
            const int p = static_cast<int>(port);
            if (p < low || p > high || found >= capacity) continue;
            if (std::find(pPorts, pPorts + found, p) == pPorts + found) pPorts[found++] = p;
        }
    }
    *pCount = found;
    return 0;
}
