// Walking a table of migration steps for an event, from the previous build on.
#include <syslog.h>

#include "tlibc_err.h"
#include "updt_config_update.h"

int UPDTConfigUpdate(uint32_t build, int event, const UPDT_CONFIG_STEP *pSteps)
{
    int result = 0;
    // The end row is the one without a function; rows are not sorted by
    // build, so every row is decided on its own.
    for (const UPDT_CONFIG_STEP *row = pSteps; row->step != nullptr; ++row) {
        if (event != UPDT_CONFIG_ALL && row->event != static_cast<uint32_t>(event)) continue;
        if (row->build == 0) {
            if (row->step() < 0) {
                syslog(LOG_ERR, "%s:%d failed to update config for version: %d", TLIBC_SRC_FILE, __LINE__,
                       static_cast<int>(build));
                result = -1;
            }
            continue;
        }
        if (row->build < build) continue;
        syslog(LOG_ERR, "%s:%d update config for version: %d", TLIBC_SRC_FILE, __LINE__,
               static_cast<int>(row->build));
        if (row->step() < 0) {
            syslog(LOG_ERR, "%s:%d failed to exec %d", TLIBC_SRC_FILE, __LINE__, static_cast<int>(row->build));
            result = -1;
        }
    }
    return result;
}
