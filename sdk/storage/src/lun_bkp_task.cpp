// Placeholder until the LUN backup task reader is built: it fails.
#include "terv_lun_bkp.h"
#include "tlibc_err.h"

int TERVISCSILunBkpTaskConfigGet(const char *, LUN_BKP_TASK *)
{
    TLIBC_ERR_SET(0x8000);
    return -1;
}
