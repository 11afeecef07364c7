// Keys of the domain information file, and the domain controller it recorded.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "terv_domain.h"
#include "tlibc_check.h"
#include "tlibc_clock.h"
#include "tlibc_file_key_value.h"
#include "win_domain_paths.h"

// Reads and writes single keys of the domain information, and gives the recorded domain controller
// while its record is fresh. The getter passes on the result of the key-value call, which the
// controller lookup reads as found above 0, absent at 0 and failed below. That lookup uses the
// getter twice, for the address and then for its time.
int TERVWinDomainInfoGet(const char *szKey, char *szValue, int cbValue)
{
    if (!TLIBC_ARG_CHECK(((void *)0) != szKey) || !TLIBC_ARG_CHECK(((void *)0) != szValue) ||
        !TLIBC_ARG_CHECK(0 < cbValue)) {
        return -1;
    }
    return TLIBCFileGetKeyValue(TERV_WIN_DOMAIN_INFO, szKey, szValue, cbValue, 0);
}

int TERVWinDomainInfoSet(const char *szKey, const char *szValueFmt, ...)
{
    if (!TLIBC_ARG_CHECK(((void *)0) != szKey) || !TLIBC_ARG_CHECK(NULL != szValueFmt)) return -1;
    char value[1024];
    va_list ap;
    va_start(ap, szValueFmt);
    vsnprintf(value, sizeof value, szValueFmt, ap);
    va_end(ap);
    return TLIBCFileSetKeyValue(TERV_WIN_DOMAIN_INFO, szKey, value, "%s=%s\n") < 0 ? -1 : 0;
}

int TERVWinDomainInfoDCGet(const char *szServerKey, const char *szTimeKey, char *szDC, int cbDC)
{
    if (!TLIBC_ARG_CHECK(((void *)0) != szServerKey) || !TLIBC_ARG_CHECK(((void *)0) != szTimeKey) ||
        !TLIBC_ARG_CHECK(((void *)0) != szDC) || !TLIBC_ARG_CHECK(0 < cbDC)) {
        return -1;
    }
    const time_t now = TLIBCClockNow();
    const int found = TERVWinDomainInfoGet(szServerKey, szDC, cbDC);
    if (found <= 0) return found;
    char recorded[1024];
    const int timed = TERVWinDomainInfoGet(szTimeKey, recorded, sizeof recorded);
    if (timed < 0) return -1;
    if (timed == 0) return 1;
    // Text that is no number reads as 0 and so as very old. An age of 30 seconds still counts, 31
    // does not, and szDC is filled either way.
    const long long age = static_cast<long long>(now) - strtoll(recorded, nullptr, 10);
    return age <= 30 ? 1 : 0;
}
