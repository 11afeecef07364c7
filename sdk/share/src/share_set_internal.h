// Steps of the share setter that share encryption and share deletion reuse.
#pragma once

#include <sys/stat.h>

#include <cstdint>

#include "terv_share_db.h"
#include "terv_share_record.h"
#include "tlibc_err.h"

struct FTW;

namespace terv_share {

// 1 when the folder's volume is mounted and writable (or external);
// otherwise 0 with 0x8300 (not mounted) or 0x8400 (read-only).
int ShareVolumeWritableCheck(const char *szPath);
// Switches off the write bio of the RAID 5 and RAID 6 arrays of the folder's
// volume. 0 or -1.
int ShareWriteBioCheckAndSet(const char *szPath);
// Closes the share to everybody: stored under the old name with
// SHARE_FORBIDDEN, smb.conf rewritten, file services reloaded. 0 or -1.
int ShareForbidAndStore(TERV_SHARE_DB *pDb, TERV_SHARE *pShare, const char *szOldName);
// nftw callback: stops the walk (0xC300, event logged) at a file or folder
// name longer than an encrypted share can hold.
int ShareEncNameLengthCheck(const char *szPath, const struct stat *pStat, int type, FTW *pFtw);
// True when none of the encryption and forbidden bits (0x00F) is set.
bool ShareStatusIsNormal(uint32_t flags);
// The platform's answer for a new share folder: positive when the folder
// keeps the permissions it has; anything else means mode 0777.
long ShareFolderPermQuery(const char *szPath);
}  // namespace terv_share
