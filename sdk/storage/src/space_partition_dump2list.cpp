#include "terv_space_plan.h"
#include "tlibc_err.h"

// Not built yet: fails, so callers take their failure path.
int TERVSpacePartitionDump2List(const SPACE_PARTITION_LIST *, TLIB_SZLIST **)
{
    TLIBC_ERR_SET(TLIBC_ERR_FAILED);
    return -1;
}
