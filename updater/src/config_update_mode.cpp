// The configuration migration mode of the updater.
#include "updt_config_tables.h"
#include "updt_modes.h"

int UPDTConfigUpdateMode(const char *event, const char *versionFile)
{
    return UPDTConfigMigrate(versionFile, event, gConfigUpdateSteps, gConfigCheckSteps);
}
