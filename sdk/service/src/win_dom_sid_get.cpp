#include "tlibc_err.h"
#include "terv_domain.h"

// Not built yet: fails, so callers take their failure path.
int TERVWinDomSidGet(char *, size_t)
{
    TLIBC_ERR_SET(TLIBC_ERR_FAILED);
    return -1;
}
