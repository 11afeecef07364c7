// Mounted file systems and the file systems on devices: mount records,
// mount points, free space, file-system ids, mkfs and resize progress,
// directory sizes and directory paths.
#pragma once

#include <sys/types.h>

#include <cstdint>

#include "tlibc_szlist.h"

// File-system ids index this table; an id's bit is 1 << id. -1 stands for
// not mounted, or a file system that is not in the table.
enum { TERV_FS_NAME_COUNT = 9 };
extern const char gszTERVFSName[TERV_FS_NAME_COUNT][10];

// One mount, allocated zeroed; freed with FSInfoFree.
typedef struct {
    char mountPoint[256];  // the mount directory asked for
    char device[256];      // first field of the mount line
    uint64_t freeBytes;    // block size x available blocks
    uint64_t totalBytes;   // block size x total blocks
    int rwMode;            // 1 read-write, 2 read-only
    int fsId;              // id of the name table
} FS_INFO;

// Filter of TERVFSPathEnum.
typedef struct {
    const char *prefix;  // null for any mount point
    int flags;           // 0 any, 1 read-write, 2 read-only, 3 both
} FS_PATH_FILTER;

// Mount records for the mount points of the list: one slot per item, null
// where it is not mounted; the caller frees the records and the array.
// Returns how many slots got a record, or -1 (output null).
int FSInfoGetAll(TLIB_SZLIST *pMountPoints, FS_INFO ***prgpFSInfo);
// 1 and the record, 0 and null when not mounted, -1 (output untouched).
int FSInfoGet(const char *szMountPoint, FS_INFO **ppFSInfo);
void FSInfoFree(FS_INFO *pFSInfo);

// Free bytes for ordinary users of the file system that holds the path; 0
// on failure.
uint64_t TERVFSAvailSizeGet(const char *szPath);

// Pushes every mount point the filter (or null) selects, in mount-table
// order; 0, or -1.
int TERVFSPathEnum(const FS_PATH_FILTER *pFilter, TLIB_SZLIST **ppList);

// 1 when a mount point lies at or below the path, 0 when none does, -1.
int TERVFSHasMountPoint(const char *szPath);

// File-system id of a path by its statfs magic (ext4 reads as ext3); with
// useCwd the working directory stands in for a null or missing path.
int TERVGetFSType(const char *szPath, int useCwd);

// 0 when the file system that holds the path keeps no owners or modes of
// its own (FAT and NTFS, ids 1 and 4: the mount sets them and chmod does
// nothing), else 1 (also when its type cannot be told).
int TERVFSKeepsModes(const char *szPath);

// Id of a name of the table (exact), else -1.
int TERVFSIdGetByName(const char *szName);
// Bit of a name of the table, else 0.
int TERVFSTypeBitGet(const char *szName);
// 0 for an empty mask; for ids 0 to 6 whether the mask has the id's bit;
// -1 for other ids.
int TERVFSTypeMaskCheck(int fsId, int mask);

// Progress of the platform's mkfs and resize tools, read from the files
// they write; the file names end in the device's suffix (md2 for /dev/md2,
// vg1.volume_1 for /dev/vg1/volume_1).
int TERVFSProgressSuffixGet(const char *szDevPath, char *szSuffix, int size);
// The resize's percentage, waiting up to five seconds for it; -1 (and 0)
// when none can be read.
int TERVFSExpandProgressGet(const char *szDevPath, float *pPercent);
int TERVFSMkfsStatusGet(const char *szDevPath, uint64_t *pDone, uint64_t *pTotal);

// Total bytes of the regular files in the tree (names beginning with "."
// are not counted); 0 on failure. Changes the working directory while it
// runs.
uint64_t TERVFSFullDirSizeGet(const char *szDir);

// Unmounts, with the platform's mount tool, the mounts of the file systems
// of the mask (only cifs, iso9660 and udf are acted on) at the path, or
// with `recursive` at and below it. 0 when every one was removed.
int TERVFSIsoRemoteUnmount(const char *szPath, int fsBitMask, int recursive);

// Makes every component of the path a directory. uid and gid -1 keep the
// owner; mode -1 is 0777 under the umask. pszEnd (or null) gets where the
// walk stopped in the caller's path.
int TERVFSMkdirP(const char *szPath, char **pszEnd, int replaceNonDir, uid_t uid, gid_t gid, mode_t mode);

// TERVFSMkdirP beneath the folder dirFd, for paths in folders other users
// may write: each component is opened without following a link, a missing
// one made with mkdirat and given its owner and mode on its descriptor. A
// link or a non-folder in the way is never replaced: it refuses the call
// with 0x0900 (errno ELOOP or ENOTDIR) and is logged. The made or found
// folder's descriptor (close-on-exec), or -1.
int TERVFSMkdirPBeneath(int dirFd, const char *szRel, uid_t uid, gid_t gid, mode_t mode);

// File system on a device by its super block: 6 HFS+, 3 ext4, 2 ext3 (or
// ext2), -1. The Ext forms pass only 2 and 3; TERVFSExtTypeGet takes a
// volume path.
int TERVFSDevTypeGet(const char *szDevPath);
int TERVFSDevExtTypeGet(const char *szDevPath);
int TERVFSExtTypeGet(const char *szFSPath);

// 1 when the device carries the volume magic of file system 0 of the name
// table, else 0 (also for a null path or a failed read).
int TERVFSRs2FsMagicCheck(const char *szDevPath);

// Device of the volume that holds the path; a "/dev/" path is its own.
int TERVFSVolPathToDevPath(const char *szPath, char *szDevPath, int size);

// The GUID of the USB or eSATA disk that holds the path's volume, and the
// partition number of the volume: 1; 0 when the path is on no such volume;
// -1 on failure.
int TERVFSExtDevGuidPartNumGet(const char *szPath, char *szGuid, int cbGuid, int *pPartNo);
