// The configuration migration at a boot event: the update steps, then the check steps.
#include "updt_config_update.h"

int UPDTConfigMigrate(const char *szVersionFile, const char *szEvent, const UPDT_CONFIG_STEP *pUpdateSteps,
                      const UPDT_CONFIG_STEP *pCheckSteps)
{
    UPDT_CONFIG_UPDATE_INFO info{};
    if (UPDTConfigUpdateInfoGet(szVersionFile, szEvent, &info) != 0) return -1;
    const auto build = static_cast<uint32_t>(info.build);
    // The checks run even after a failed update step.
    int updated = UPDTConfigUpdate(build, info.event, pUpdateSteps);
    int checked = UPDTConfigUpdate(build, info.event, pCheckSteps);
    return (updated == -1 || checked == -1) ? -1 : 0;
}
