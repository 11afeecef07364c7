#include "terv_user.h"
#include "tlibc_err.h"

// Not built yet: fails, so callers take their failure path.
int TERVUserGetRealName(const char *, char *szOut, size_t cbOut)
{
    if (szOut != nullptr && cbOut > 0) szOut[0] = '\0';
    TLIBC_ERR_SET(TLIBC_ERR_FAILED);
    return -1;
}
