#include "terv_space_path.h"
#include "tlibc_err.h"

// Not built yet: fails, so callers take their failure path.
int TERVSpacePoolLVNameParse(const SPACE_LV_NAME_CTX *, char *, int, int *)
{
    TLIBC_ERR_SET(TLIBC_ERR_FAILED);
    return -1;
}
