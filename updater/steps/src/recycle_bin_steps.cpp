// Migration step of the recycle bins.
#include <syslog.h>

#include "step_support.h"
#include "terv_share_recycle.h"
#include "updt_recycle_bin_steps.h"

// A negative upgrade result is logged with the library's error state and fails the step; any other
// counts as success.
int UpdateRecycleBinConf(void)
{
    if (TERVShareRecycleBinUpgrade() < 0) {
        syslog(LOG_ERR, "%s:%d Upgrade recycle bin conf failed. " TLIBC_ERR_FMT, TLIBC_SRC_FILE, __LINE__,
               TLIBC_ERR_ARGS);
        return -1;
    }
    return 0;
}
