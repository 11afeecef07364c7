#include "terv_netbkp.h"
#include "tlibc_err.h"

// Not built yet: fails rather than pretend the service moved.
int TERVNetbkpService(int)
{
    TLIBC_ERR_SET(TLIBC_ERR_FAILED);
    return -1;
}
