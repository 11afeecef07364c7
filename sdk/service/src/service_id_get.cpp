#include "terv_service_folder.h"
#include "tlibc_err.h"

// Not built yet: fails, so no share is taken for a service's share.
int TERVServiceIdGet(const char *)
{
    TLIBC_ERR_SET(TLIBC_ERR_FAILED);
    return -1;
}
