// Network interface counters from "/proc/net/dev".
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "terv_net.h"
#include "tlibc_check.h"
#include "tlibc_raii.h"

// Reads the kernel's interface table into the caller's array, sorts the filled records by name and
// returns their number, or -1. TERVNetStatInit makes such an array and TERVNetStatFree releases
// it. When nItem is smaller than the table, the first nItem usable lines are kept and only those
// are sorted.
int TERVNetStatGetAll(TERV_NET_STAT *pStat, int nItem)
{
    if (!TLIBC_ARG_CHECK(((void *)0) != pStat) || !TLIBC_ARG_CHECK(0 < nItem)) return -1;
    tlibc::File fp(fopen("/proc/net/dev", "r"));
    if (!fp) {
        TLIBC_ERR_SET(TLIBC_ERR_OPEN_FAILED);
        return -1;
    }
    char line[512];
    // The table begins with two heading lines.
    for (int header = 0; header < 2; ++header) {
        if (fgets(line, sizeof line, fp.get()) == nullptr) break;
    }
    int n = 0;
    while (n < nItem && fgets(line, sizeof line, fp.get()) != nullptr) {
        char *colon = strchr(line, ':');
        if (colon == nullptr) continue;
        *colon = '\0';
        const char *name = line + strspn(line, " \t");
        // Skipped without using up a slot of the array.
        if (strstr(name, "mon.") != nullptr) continue;
        TERV_NET_STAT &rec = pStat[n];
        long long rxBytes = 0, rxPackets = 0, txBytes = 0, txPackets = 0;
        // Bytes and packets lead the eight receive columns; the six skipped fields bring the scan
        // to the same pair for transmit.
        if (sscanf(colon + 1, "%lld %lld %*s %*s %*s %*s %*s %*s %lld %lld", &rxBytes, &rxPackets, &txBytes,
                   &txPackets) != 4) {
            TLIBC_ERR_SET(TLIBC_ERR_BAD_FORMAT);
            return -1;
        }
        rec.valid = 1;
        snprintf(rec.name, sizeof rec.name, "%.15s", name);
        rec.rx_bytes = rxBytes;
        rec.rx_packets = rxPackets;
        rec.tx_bytes = txBytes;
        rec.tx_packets = txPackets;
        ++n;
    }
    if (ferror(fp.get())) {
        TLIBC_ERR_SET(TLIBC_ERR_BAD_FORMAT);
        return -1;
    }
    std::sort(pStat, pStat + n,
              [](const TERV_NET_STAT &a, const TERV_NET_STAT &b) { return strcmp(a.name, b.name) < 0; });
    return n;
}

TERV_NET_STAT *TERVNetStatInit(int nItem)
{
    if (!TLIBC_ARG_CHECK(0 != nItem)) return nullptr;
    // A negative count must not reach calloc, where the cast would make it huge; it is reported as
    // out of memory.
    auto *stat = nItem > 0 ? static_cast<TERV_NET_STAT *>(calloc(static_cast<size_t>(nItem), sizeof(TERV_NET_STAT)))
                           : nullptr;
    if (stat == nullptr) {
        TLIBC_ERR_SET(TLIBC_ERR_OUT_OF_MEMORY);
        return nullptr;
    }
    for (int i = 0; i < nItem; ++i) stat[i].valid = 1;
    return stat;
}

void TERVNetStatFree(TERV_NET_STAT *pStat)
{
    free(pStat);
}
