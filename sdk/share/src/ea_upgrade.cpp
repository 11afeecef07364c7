#include "terv_ea.h"
#include "tlibc_err.h"

// Moving metadata out of the older layouts is not built yet: fail, so that
// no caller takes a missing stream file for an upgraded one.
int TERVEAUpgrade(const char *, const char *)
{
    TLIBC_ERR_SET(TLIBC_ERR_FAILED);
    return -1;
}
