// The share database: the shares of smb.conf cached in one database file.
#pragma once

#include <cstddef>
#include <cstdio>

#include "terv_share_record.h"

struct TLIB_BDB;
struct TLIB_SZLIST;

#define TERV_SHARE_DB_PATH "/tmp/.db.tervshare.3827"
#define TERV_SHARE_DB_TMP_BASE "/tmp/.db.tervshare.tmp"
#define TERV_SMB_CONF "/usr/terv/etc/smb.conf"

struct TERV_SHARE_DB {
    TLIB_BDB *pDb;
};

// The functions of the database take no lock: their callers hold the
// "smb" lock (TLIBC_LOCK_SMB), shared to read, exclusive to change a share.
// A rebuild without it may put an older build in place as the writers dump
// smb.conf, which then loses their shares.

// 0 opened, 1 created and built from smb.conf, -1.
int TERVShareDBOpen(TERV_SHARE_DB **ppDb, const char *szPath);
// The live database, checked against smb.conf; null on failure.
TERV_SHARE_DB *TERVShareDBOpenChecked();
// 0 current, 1 rebuilt or replaced and reopened, -1.
int TERVShareDBCheckAndRebuild(TERV_SHARE_DB **ppDb);
// Builds from smb.conf and renames the build over the live file; the
// caller holds the "smb" lock. 0, or -1.
int TERVShareDBRebuild();
// Fills the database from the stream and stamps it with smb.conf's status
// as it was before the read.
int TERVShareDBBuild(FILE *fpConf, TERV_SHARE_DB *pDb);
int TERVShareDBClose(TERV_SHARE_DB *pDb);

int TERVShareDBGet(TERV_SHARE_DB *pDb, const char *szName, TERV_SHARE **ppShare);
int TERVShareDBSet(TERV_SHARE_DB *pDb, const char *szOldName, const TERV_SHARE *pShare);
int TERVShareDBDelete(TERV_SHARE_DB *pDb, const char *szName);
int TERVShareDBCheckExists(TERV_SHARE_DB *pDb, const char *szUpperName, size_t cbName, char *szOut, size_t cbOut);
// The next share (reserved and meta records passed over); -1 with 0xB500 at the end.
int TERVShareDBCursorGet(TERV_SHARE_DB *pDb, TERV_SHARE **ppShare);

struct TERV_SHARE_ENUM_OPS {
    int (*start)(void *arg);                          // optional
    int (*filter)(const TERV_SHARE *share, void *arg); // 0: list the share
    void (*finish)(void *arg);                        // present exactly with start
};
// Pushes the names of the shares the filter takes; their number, or -1.
int TERVShareDBEnum(TERV_SHARE_DB *pDb, TLIB_SZLIST **ppList, const TERV_SHARE_ENUM_OPS *pOps, void *pStartArg,
                    void *pFilterArg);

// Attribute type of the lookups by attribute: the share that holds a path.
enum : int { SHARE_ATTR_PATH = 1 };
int TERVShareDBGetByAttrStr(TERV_SHARE_DB *pDb, const char *szShareAttr, int attrType, TERV_SHARE **ppShare);

// Type mask of TERVShareEnum.
enum : int {
    SHARE_ENUM_LOCAL = 0x001,      // neither USB nor eSATA, not encrypted
    SHARE_ENUM_USB = 0x002,
    SHARE_ENUM_SATA = 0x004,
    SHARE_ENUM_ENC_LOCKED = 0x100,
    SHARE_ENUM_ENC_MOUNTED = 0x200,
    SHARE_ENUM_ALL = 0x307,
};
int ShareEnumTypeMatched(const TERV_SHARE *pShare, int typeMask);

// Readers of the live database under the shared "smb" lock.
int TERVShareGet(const char *szName, TERV_SHARE **ppShare);
int TERVShareEnum(TLIB_SZLIST **ppList, int typeMask);
int TERVShareGetByAttrStr(const char *szShareAttr, int attrType, TERV_SHARE **ppShare);
int TERVSharePathGet(const char *szName, char *szBuf, int cbBuf);
int TERVShareVolPathGet(const char *szSharePath, char *szVolPath, int sizeVolPath);
// 1 a directory, 0 missing or not one, -1.
int TERVShareCheckFolderState(const char *szPath);
// The file-index database and queue of a share; the text's length, or -1.
int TERVShareFindexDBPathGet(const char *szName, char *szOutDBPath, int cbOutLen);
int TERVShareFindexQueuePathGet(const char *szName, char *szOutQuenePath, int cbOutLen);

// 1 for a reserved smb.conf section ("global", "home", "printers"), 0 for a
// share section, -1 (0x0D00).
int TERVShareSectionTypeGet(const char *szSection);
// 1 when the share is on a USB disk (its path is the volume root) or on an
// eSATA disk, else 0.
int ShareIsUSBVolume(const char *szName);
int ShareIsSATAVolume(const char *szName);
