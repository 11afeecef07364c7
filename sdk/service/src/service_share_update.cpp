#include "terv_service_folder.h"
#include "tlibc_err.h"

// Not built yet: fails, so no service link follows the share.
int TERVServiceShareUpdate(const char *, const char *, const char *)
{
    TLIBC_ERR_SET(TLIBC_ERR_FAILED);
    return -1;
}
