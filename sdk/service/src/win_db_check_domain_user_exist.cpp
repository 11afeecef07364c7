#include "terv_domain.h"
#include "tlibc_err.h"

// Not built yet: fails, so callers take their failure path.
int TERVWinDBCheckDomainUserExist(sqlite3 *, const char *, char *szRealName, int cbRealName)
{
    if (szRealName != nullptr && cbRealName > 0) szRealName[0] = '\0';
    TLIBC_ERR_SET(TLIBC_ERR_FAILED);
    return -1;
}
