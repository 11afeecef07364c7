// Walking a table of migration steps for an event, from the previous build on.
#include <syslog.h>

#include "config_walk.h"
#include "tlibc_err.h"
#include "updt_config_update.h"

namespace updt_config {

int Walk(uint32_t build, int event, const UPDT_CONFIG_STEP *pSteps, StepRecord *record)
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
        if (record != nullptr && record->Ran(*row)) continue;
        syslog(LOG_ERR, "%s:%d update config for version: %d", TLIBC_SRC_FILE, __LINE__,
               static_cast<int>(row->build));
        if (row->step() < 0) {
            syslog(LOG_ERR, "%s:%d failed to exec %d", TLIBC_SRC_FILE, __LINE__, static_cast<int>(row->build));
            result = -1;
        } else if (record != nullptr) {
            record->Succeeded(*row);
        }
    }
    return result;
}

}  // namespace updt_config

int UPDTConfigUpdate(uint32_t build, int event, const UPDT_CONFIG_STEP *pSteps)
{
    return updt_config::Walk(build, event, pSteps, nullptr);
}
