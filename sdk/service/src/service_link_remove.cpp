#include "terv_service_folder.h"
#include "tlibc_err.h"

// Not built yet: fails, so no link is removed.
int TERVServiceLinkRemove(int)
{
    TLIBC_ERR_SET(TLIBC_ERR_FAILED);
    return -1;
}
