#include "terv_fs_info.h"
#include "tlibc_err.h"

// Not built yet: fails, so callers take their failure path.
int TERVFSExtDevGuidPartNumGet(const char *, char *szGuid, int cbGuid, int *)
{
    if (szGuid != nullptr && cbGuid > 0) szGuid[0] = '\0';
    TLIBC_ERR_SET(TLIBC_ERR_FAILED);
    return -1;
}
