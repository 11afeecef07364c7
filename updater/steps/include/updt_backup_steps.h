// Migration steps of the backup applications' settings.
#pragma once

// Turns "bkp_shares" into "bkp_folders" in every section of one backup
// settings file. 0 (also for a missing file), or -1 (logged).
int UpdateBkpConfShareToFolder(const char *szConfFile);

// The local, network and S3 backup files, stopping at the first failure.
int UpdateBkpShareToFolder(void);
