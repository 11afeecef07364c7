// Whether a text is an IPv4 address.
#include "terv_net.h"
#include "tlibc_err.h"

int TERVNetIsIPAddr(const char *szIP)
{
    int parts[4];
    if (TERVNetSepIP(szIP, parts) != 4) return 0;
    bool usable = parts[0] >= 1 && parts[0] <= 223 && parts[0] != 127;
    for (int i = 1; i < 4; ++i) usable = usable && parts[i] >= 0 && parts[i] <= 255;
    if (!usable) {
        TLIBC_ERR_SET(TLIBC_ERR_BAD_IP_ADDRESS);
        return 0;
    }
    return 1;
}
