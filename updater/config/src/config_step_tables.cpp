// One row a line, in run order; a step joins its table when it is built.
#include "updt_config_tables.h"
#include "updt_steps.h"

const UPDT_CONFIG_STEP gConfigUpdateSteps[] = {
    {0, UpdateUnlinkManUtil, UPDT_CONFIG_BEFORE_SERVICE_START},
    {0, UpdateUnlinkOldPHPConf, UPDT_CONFIG_BEFORE_SERVICE_START},
    {2520, UpdateNtpToNtpd, UPDT_CONFIG_BEFORE_SERVICE_START},
    {2615, UpdateNtpClientServerKeys, UPDT_CONFIG_BEFORE_SERVICE_START},
    {3716, UpdateSyslogToLogDir, UPDT_CONFIG_BEFORE_SERVICE_START},
    {3767, UpdateWarningPercentKeys, UPDT_CONFIG_BEFORE_SERVICE_START},
    {3792, UpdateNfsV4Enable, UPDT_CONFIG_BEFORE_SERVICE_START},
    {3827, UpdateProfileAndPreload, UPDT_CONFIG_BEFORE_SERVICE_START},
    {0, nullptr, UPDT_CONFIG_ALL},
};

const UPDT_CONFIG_STEP gConfigCheckSteps[] = {
    {0, MigrateSetConfigureToNo, UPDT_CONFIG_BEFORE_SPACE_ASSEMBLE},
    {0, MigrateNop, UPDT_CONFIG_BEFORE_SERVICE_START},
    {0, MigrateCheckInfoMaxLanPort, UPDT_CONFIG_BEFORE_NETWORK_START},
    {0, MigrateSataDeepSleepKeys, UPDT_CONFIG_BEFORE_SERVICE_START},
    {0, MigrateTruncateDpkgStatus, UPDT_CONFIG_BEFORE_NETWORK_START},
    {0, nullptr, UPDT_CONFIG_ALL},
};
