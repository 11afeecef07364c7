#include "terv_group.h"
#include "tlibc_err.h"

// Not built yet: fails, so a join reports that its groups were not set.
int TERVGroupAddDomainAdminGrp()
{
    TLIBC_ERR_SET(TLIBC_ERR_FAILED);
    return -1;
}
