#include "terv_disk_port.h"
#include "tlibc_err.h"

// Not built yet: SAS disks cannot be placed.
int TERVDiskSASPathParse(const char *, int *, int *, int *, DISK_PORT_TYPE *)
{
    TLIBC_ERR_SET(TLIBC_ERR_FAILED);
    return -1;
}
