// Migration steps that change a few keys of the settings files or remove a
// file the new build no longer uses. Each returns 0, or -1 where it failed,
// and logs its own failures.
#pragma once

// Check table.
int MigrateNop(void);
// Empties (or creates empty) "/var/lib/dpkg/status".
int MigrateTruncateDpkgStatus(void);
// Drops the SATA deep-sleep keys on models whose defaults have none.
int MigrateSataDeepSleepKeys(void);
// Copies "maxlanport" from the model's defaults into the live settings.
int MigrateCheckInfoMaxLanPort(void);
// "configured" = "no", unless a web or group installation left its marker.
int MigrateSetConfigureToNo(void);

// Update table.
int UpdateUnlinkManUtil(void);
int UpdateUnlinkOldPHPConf(void);
// "run_ntpdate" becomes "run_ntpd".
int UpdateNtpToNtpd(void);
// "run_ntpd" becomes "run_ntp_client", and "run_ntp_server" is "no".
int UpdateNtpClientServerKeys(void);
// USB gets the SD card value, SD card the eSATA one, eSATA the USB one.
int UpdateWarningPercentKeys(void);
// Adds nfsv4_enable=yes to the NFS settings when the key is absent.
int UpdateNfsV4Enable(void);
// Drops the preload list and restores the shell profiles.
int UpdateProfileAndPreload(void);
