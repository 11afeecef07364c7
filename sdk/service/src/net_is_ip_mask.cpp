// Whether a text is an IPv4 netmask, rewritten in decimal.
#include <cstdio>
#include <cstring>

#include "terv_net.h"
#include "tlibc_err.h"

int TERVNetIsIPMask(char *szMask)
{
    int parts[4];
    if (TERVNetSepIP(szMask, parts) != 4) return 0;
    if (TERVNetCalMask(parts) == 0) {
        TLIBC_ERR_SET(TLIBC_ERR_BAD_IP_ADDRESS);
        return 0;
    }
    // Decimal is never longer than the parts it was read from.
    snprintf(szMask, strlen(szMask) + 1, "%d.%d.%d.%d", parts[0], parts[1], parts[2], parts[3]);
    return 1;
}
