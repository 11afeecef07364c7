#include "terv_space_upkeep.h"
#include "tlibc_err.h"

// Not built yet: fails, so callers take their failure path.
int TERVSpaceInfoGet(const char *, SPACE_INFO **)
{
    TLIBC_ERR_SET(TLIBC_ERR_FAILED);
    return -1;
}
