// Splitting an IPv4 address into its four parts.
#include <climits>
#include <cstdio>
#include <cstdlib>

#include "terv_net.h"
#include "tlibc_check.h"

int TERVNetSepIP(const char *szIP, int parts[4])
{
    if (!TLIBC_ARG_CHECK_QUIET(((void *)0) != szIP) || !TLIBC_ARG_CHECK_QUIET(((void *)0) != parts)) return 0;
    char text[32];
    snprintf(text, sizeof text, "%s", szIP);
    const char *p = text;
    for (int i = 0; i < 4; ++i) {
        char *end = nullptr;
        long value = strtol(p, &end, 0);
        // Saturate as a 32-bit long does: a huge part must not wrap into range.
        if (value > INT_MAX) value = INT_MAX;
        if (value < INT_MIN) value = INT_MIN;
        parts[i] = static_cast<int>(value);
        if (i == 3) {
            if (*end != '\0') {
                TLIBC_ERR_SET(TLIBC_ERR_BAD_IP_ADDRESS);
                return 3;
            }
            return 4;
        }
        if (*end != '.' || end[1] == '.') {
            TLIBC_ERR_SET(TLIBC_ERR_BAD_IP_ADDRESS);
            return i;
        }
        p = end + 1;
        if (i == 2 && *p == '\0') return 3;
    }
    return 4;
}
