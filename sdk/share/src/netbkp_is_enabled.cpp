#include "terv_netbkp.h"
#include "tlibc_err.h"

// Not built yet: network backup counts as disabled.
int TERVNetbkpIsEnabled()
{
    TLIBC_ERR_SET(TLIBC_ERR_FAILED);
    return 0;
}
