#include "terv_space_path.h"
#include "tlibc_err.h"

// Not built yet: fails, so callers take their failure path.
int TERVSpaceMinimalDiskSizeGet(const SPACE_MIN_DISK_QUERY *, uint64_t *)
{
    TLIBC_ERR_SET(TLIBC_ERR_FAILED);
    return -1;
}
