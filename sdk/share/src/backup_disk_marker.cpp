// Whether a device carries the backup-disk marker.
#include <cstring>

#include "terv_backup.h"
#include "terv_disk_info.h"

int TERVBackupDiskMarkerCheck(const char *szDev, void *pBuf)
{
    if (szDev == nullptr || pBuf == nullptr) return -1;
    if (TERVReadOneSectorFromDev(szDev, TERV_BACKUP_DISK_MARKER_SECTOR, pBuf) != 0) return -1;
    // The marker and its zero byte; the sector need not hold a zero anywhere.
    return memcmp(pBuf, TERV_BACKUP_DISK_MARKER, sizeof(TERV_BACKUP_DISK_MARKER)) == 0 ? 0 : -1;
}
