// One row a line, in run order; a step joins its table when it is built.
#include "updt_config_tables.h"
#include "updt_steps.h"

// Holds the migration as two tables of data, which the dispatcher walks row by row until it meets
// a null function, so each table must keep its end row last. A row with a build runs when that
// build is not below the previous one: coming from 3790 at "before_service_start", the three rows
// of build 0 run, then 3790, 3792 and 3827. The header's extern declaration lets other sources
// link to these const arrays, which would otherwise be local here.
const UPDT_CONFIG_STEP gConfigUpdateSteps[] = {
    {0, UpdateUnlinkManUtil, UPDT_CONFIG_BEFORE_SERVICE_START},
    {0, UpdateUnlinkOldPHPConf, UPDT_CONFIG_BEFORE_SERVICE_START},
    {0, UpdateCrondConf, UPDT_CONFIG_BEFORE_SERVICE_START},
    {2170, UpdateSSLInterCert, UPDT_CONFIG_BEFORE_SERVICE_START},
    {2173, UpdateBkpShareToFolder, UPDT_CONFIG_BEFORE_SERVICE_START},
    {2177, UpdateApacheAltPortConf, UPDT_CONFIG_BEFORE_SERVICE_START},
    {2178, UpdateEventPassToCrypted, UPDT_CONFIG_BEFORE_SERVICE_START},
    {2198, UpdateSmbPasswd, UPDT_CONFIG_BEFORE_SERVICE_START},
    {2201, UpdatePackageRcScripts, UPDT_CONFIG_BEFORE_SERVICE_START},
    {2205, UpdateEventPassCrypt, UPDT_CONFIG_BEFORE_SERVICE_START},
    {2205, UpdateSMSPasswdCrypt, UPDT_CONFIG_BEFORE_SERVICE_START},
    {2520, UpdateNtpToNtpd, UPDT_CONFIG_BEFORE_SERVICE_START},
    {2532, UpdateSnmpdCommunity, UPDT_CONFIG_BEFORE_SERVICE_START},
    {2558, UpdateBackupMailPackageConf, UPDT_CONFIG_BEFORE_SERVICE_START},
    {2615, UpdateNtpClientServerKeys, UPDT_CONFIG_BEFORE_SERVICE_START},
    {2636, UpdateDDNSHeartbeat, UPDT_CONFIG_BEFORE_SERVICE_START},
    {3186, UpdateSmbMaxProtocol, UPDT_CONFIG_BEFORE_SERVICE_START},
    {3716, UpdateSyslogToLogDir, UPDT_CONFIG_BEFORE_SERVICE_START},
    {3738, UpdateHostname, UPDT_CONFIG_BEFORE_NETWORK_START},
    {3744, UpdateDDNSConfDNSPod, UPDT_CONFIG_BEFORE_SERVICE_START},
    {3763, UpdateSMSProvider, UPDT_CONFIG_BEFORE_SERVICE_START},
    {3767, UpdateWarningPercentKeys, UPDT_CONFIG_BEFORE_SERVICE_START},
    {3768, UpdateIPSecDirs, UPDT_CONFIG_BEFORE_SERVICE_START},
    {3790, UpdateOpenVPNClientConf, UPDT_CONFIG_BEFORE_SERVICE_START},
    {3792, UpdateNfsV4Enable, UPDT_CONFIG_BEFORE_SERVICE_START},
    {3827, UpdateProfileAndPreload, UPDT_CONFIG_BEFORE_SERVICE_START},
    {0, nullptr, UPDT_CONFIG_ALL},
};

// Build 0 makes these rows run whatever the previous build was, and the walk neither asks the
// record about such a row nor tells it of one, so a step added here must bear being run again. For
// "all" the table's order counts, not the boot's: MigrateNop runs before
// MigrateCheckInfoMaxLanPort.
const UPDT_CONFIG_STEP gConfigCheckSteps[] = {
    {0, MigrateSetConfigureToNo, UPDT_CONFIG_BEFORE_SPACE_ASSEMBLE},
    {0, MigrateNop, UPDT_CONFIG_BEFORE_SERVICE_START},
    {0, MigrateCheckInfoMaxLanPort, UPDT_CONFIG_BEFORE_NETWORK_START},
    {0, MigrateWifiBridgeConf, UPDT_CONFIG_BEFORE_NETWORK_START},
    {0, MigrateSataDeepSleepKeys, UPDT_CONFIG_BEFORE_SERVICE_START},
    {0, MigrateSmbMaxProtocol, UPDT_CONFIG_BEFORE_SERVICE_START},
    {0, MigrateTruncateDpkgStatus, UPDT_CONFIG_BEFORE_NETWORK_START},
    {0, nullptr, UPDT_CONFIG_ALL},
};
