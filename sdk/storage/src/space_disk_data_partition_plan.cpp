#include "terv_space_plan.h"
#include "tlibc_err.h"

// Not built yet: fails, so callers take their failure path.
int TERVSpaceDiskDataPartitionPlan(const SPACE_DISK_INIT_REQ *, SPACE_PARTITION_LIST **, int *)
{
    TLIBC_ERR_SET(TLIBC_ERR_FAILED);
    return -1;
}
