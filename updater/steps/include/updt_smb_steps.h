// Migration steps of the Windows file service's settings.
#pragma once

// Removes "max protocol" from the "[global]" section of the Samba
// configuration. 0 (also when the key is not there), or -1 (logged).
int UpdateSmbConfMaxProtocol(const char *szConfPath);

// Both Samba configurations, the defaults' and the live one; -1 when either
// failed.
int MigrateSmbMaxProtocol(void);
int UpdateSmbMaxProtocol(void);

// Drops the accounts with a uid below 1024 from the Samba password file.
int UpdateSmbPasswd(void);
