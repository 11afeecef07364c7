// The prefix length of an IPv4 netmask.
#include <cstdint>

#include "terv_net.h"
#include "tlibc_err.h"

int TERVNetCalMask(const int parts[4])
{
    uint32_t word = 0;
    for (int i = 0; i < 4; ++i) {
        if (parts[i] < 0 || parts[i] > 255) {
            TLIBC_ERR_SET(TLIBC_ERR_BAD_IP_ADDRESS);
            return 0;
        }
        word = (word << 8) | static_cast<uint32_t>(parts[i]);
    }
    int ones = 0;
    while (ones < 32 && (word & (0x80000000u >> ones)) != 0) ++ones;
    // Nothing may follow the first zero bit.
    if (ones < 32 && (word << ones) != 0) {
        TLIBC_ERR_SET(TLIBC_ERR_BAD_IP_ADDRESS);
        return 0;
    }
    return ones;
}
