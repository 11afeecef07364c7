// The configuration migration at a boot event: the update steps, then the check steps.
#include "config_record.h"
#include "config_walk.h"
#include "updt_config_update.h"

int UPDTConfigMigrate(const char *szVersionFile, const char *szEvent, const UPDT_CONFIG_STEP *pUpdateSteps,
                      const UPDT_CONFIG_STEP *pCheckSteps)
{
    UPDT_CONFIG_UPDATE_INFO info{};
    if (UPDTConfigUpdateInfoGet(szVersionFile, szEvent, &info) != 0) return -1;
    const auto build = static_cast<uint32_t>(info.build);
    // The start-up scripts run the migration again after a power cut: the
    // steps that must not run twice for one update are skipped once done.
    updt_config::MigrationRecord record(info);
    // The checks run even after a failed update step.
    int updated = updt_config::Walk(build, info.event, pUpdateSteps, &record);
    int checked = updt_config::Walk(build, info.event, pCheckSteps, &record);
    return (updated == -1 || checked == -1) ? -1 : 0;
}
