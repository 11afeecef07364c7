// Backup helpers: the share-to-share synchronisation tools' watch list, the
// SMB archive bit after a backup copy, and the backup-disk marker.
#pragma once

#include "terv_share_record.h"

#define TERV_S2S_RM_WATCHED "/usr/terv/bin/s2s_rmWatchedShare"
#define TERV_S2S_ADD_WATCHED "/usr/terv/bin/s2s_addWatchedShare"
#define TERV_S2S_SYNC_REALTIME "/usr/terv/bin/s2s_syncShareRealtimeTask"

// Sector 16064 of a backup disk begins with this text and a zero byte.
#define TERV_BACKUP_DISK_MARKER "U6S5B4B3K2P1M0G"
inline constexpr unsigned TERV_BACKUP_DISK_MARKER_SECTOR = 16064;

// After a share change (record before, record after). 0 or -1.
int TERVBackupS2sWatchedShareUpdate(const TERV_SHARE *pBefore, const TERV_SHARE *pAfter);
// After a share was deleted. 0 or -1.
int TERVBackupS2sWatchedShareDelete(const TERV_SHARE *pShare);
// Clears the archive bit of the folder itself, or of the file. 0 or -1.
int TERVBackupCleanDirArchiveBit(const char *szDir);
int TERVBackupCleanFileArchiveBit(const char *szFile);
// 0 when the device (a name under /dev or a path) carries the marker, else
// -1; the sector is left in the 512-byte buffer.
int TERVBackupDiskMarkerCheck(const char *szDev, void *pBuf);
