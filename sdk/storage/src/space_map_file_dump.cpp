#include "terv_space_map.h"
#include "tlibc_err.h"

// Not built yet: fails, so callers take their failure path.
int TERVSpaceMapFileDump()
{
    TLIBC_ERR_SET(TLIBC_ERR_FAILED);
    return -1;
}
