#include <syslog.h>

#include "terv_partition.h"
#include "tlibc_err.h"

// Stands until the layout table is built: no disk is recognised.
int TERVPartitionCheckLayout(const char *szDisk, int, int *)
{
    syslog(LOG_ERR, "%s:%d partition layouts are not built yet (%s)", TLIBC_SRC_FILE, __LINE__,
           szDisk != nullptr ? szDisk : "");
    TLIBC_ERR_SET(TLIBC_ERR_NOT_SUPPORTED);
    return 0;
}
