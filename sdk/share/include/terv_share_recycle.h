// Recycle bins: the folder "#recycle" at the top of a share, and in each
// user's home of the "homes" share.
#pragma once

#define TERV_RECYCLE_NAME "#recycle"

// 1 when the absolute path lies in a recycle folder, else 0 (0x0D00 for a
// path that is not absolute or lies in no share).
int TERVShareIsShareRecycle(const char *szPath);

// The name that stands for the users' home folders (case ignored).
#define TERV_RECYCLE_HOME_NAME "home"

// Switches a share's recycle bin on (1) or off (any other value); "home"
// sets "enable_homeshare_recyclebin". 0 or -1.
int TERVShareRecycleStatusSet(const char *szShare, int on);
// Lets only administrators open the share's recycle bin (1) or everybody;
// nothing is written when the share is so already, nor for "home". 0 or -1.
int TERVShareRecycleAdminOnlySet(const char *szShare, int on);
// Once after an update: the old system-wide switch
// "cifs_recycle_bin_enabled" becomes every share's own setting. 0 or -1;
// a failure keeps the old key for the next run.
int TERVShareRecycleBinUpgrade();
