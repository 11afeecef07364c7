// Users of the system: the user record, the user database cached from the
// account files, and the valid user lists of shares and groups.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

struct TLIB_BDB;
struct TERV_GROUP_DB;

// Kinds of user, decided from the name alone; callers test them as bits.
enum : int {
    USER_TYPE_LOCAL = 1,
    USER_TYPE_DOMAIN = 2,   // "DOMAIN\name"
    USER_TYPE_LDAP = 8,     // "name@directory"
};

// A user and its strings in one heap block; every string field is a valid,
// possibly empty, text. Free with TERVUserFree.
struct TERV_USER {
    char *szName;
    char *szPasswd;
    uid_t uid;                  // -1 for directory users of the database
    gid_t gid;
    char *szGecos;              // colons decoded
    char *szHomeDir;
    char *szShell;
    int32_t expireDays;         // days since 1970-01-01; -1: never
    int32_t blNoPasswdChange;
    char *szUserConf;           // "/etc/tervuser.conf" after the second colon
    int32_t userType;
    int32_t nUserConf;          // the number after the first colon
    int32_t cbAlloc;
};

// The files of one generation of the user database. The shadow and smb
// files hold password hashes and are root's only: for another caller their
// slots stay null, and the aging file (the shadow lines without their hash)
// gives the expiry and ages.
struct TERV_USER_DB {
    TLIB_BDB *pDbName;
    TLIB_BDB *pDbUid;
    TLIB_BDB *pDbSmb;
    TLIB_BDB *pDbMisc;
    TLIB_BDB *pDbShadow;
    TLIB_BDB *pDbAppPrivilege;
    TLIB_BDB *pDbAging;
};

// The live database's base path; each file adds its suffix.
#define TERV_USER_DB_BASE "/tmp/.db.user"

// 2 with "\", else 8 with "@", else 1; 0 for null.
int UserTypeGet(const char *szName);

// Fills *ppUser (allocated when null, else grown in place; strings must not
// point into it). Strings other than the name may be null. 0, or -1.
int TERVUserAlloc(TERV_USER **ppUser, const char *szName, const char *szPasswd, uid_t uid, gid_t gid,
                  const char *szGecos, const char *szHomeDir, const char *szShell, int expireDays,
                  int blNoPasswdChange, const char *szUserConf);
void TERVUserFree(TERV_USER *pUser);

// Opens the files of a generation into *ppDb (replacing and closing a
// previous handle). Files missing below the live base stay missing; below any
// other base they are created. -1, 0 (all there), 1 (something was missing).
int TERVUserDBOpen(TERV_USER_DB **ppDb, const char *szBase);
// As TERVUserDBOpen, and builds the generation when its files were new:
// -1, 0 (opened), 1 (built).
int TERVUserDBOpenFile(TERV_USER_DB **ppDb, const char *szBase);
// The live database, current with the account files, or null. What every
// reader uses; close it with TERVUserDBClose.
TERV_USER_DB *TERVUserDBOpenChecked();
int TERVUserDBClose(TERV_USER_DB *pDb);
// -1, 0 (current), 1 (rebuilt or replaced by another process: *ppDb is a
// new handle of the live files).
int TERVUserDBCheckAndRebuild(TERV_USER_DB **ppDb);
// Builds a new generation and renames it over the live one. 0, or -1.
int TERVUserDBRebuild();
// Fills the new, empty files of a generation from the account files.
int TERVUserDBBuild(TERV_USER_DB *pDb);
// One source file into one database file: upper-cased first field -> line.
int UserDBGetLineBuild(TLIB_BDB *pDb, const char *szSource, const char *szSeparator);
// Directory users into the name file, when the system is bound to one.
int UserDBLDAPBuild(TLIB_BDB *pDbName);
// Stamps every file with its source's status and the clock as they are now
// (the build stamps each file with the source as it was before its read).
int UserDbConfSyncTimeSet(TERV_USER_DB *pDb);

// Stored passwd and shadow values split into a record held, with its
// strings, in the caller's growable buffer (*ppBuf, *pcbBuf).
struct TERV_USER_PASSWD_ENTRY {
    char *szName;
    char *szPasswd;
    int32_t uid;
    int32_t gid;
    char *szGecos;
    char *szHomeDir;
    char *szShell;
};
struct TERV_USER_SHADOW_ENTRY {
    char *szName;
    char *szPasswd;
    long lastChange;            // the numbers are -1 when their field is empty
    long minAge;
    long maxAge;
    long warnDays;
    long inactiveDays;
    long expireDays;
    long flag;                  // 0 when empty
};
int UserDBPasswdUnpack(const char *szValue, void **ppBuf, size_t *pcbBuf);
int UserDBShadowUnpack(const char *szValue, void **ppBuf, size_t *pcbBuf);

// The record stored under an upper-cased name. 0, or -1 (0x1D00 not found).
int UserDBGet(TERV_USER_DB *pDb, const char *szUpperName, TERV_USER **ppUser);
// Local users by name, and users by uid, under the shared "pw" lock.
int UserGetFromDB(const char *szName, TERV_USER **ppUser);
int UserGetByUIDFromDB(uid_t uid, TERV_USER **ppUser);

// 1 when the user of the upper-cased name (cbName bytes) exists; the name as
// stored is copied to szOut (null only with cbOut 0). 0 when not, or on error.
int TERVUserDBCheckExists(TERV_USER_DB *pDb, const char *szUpperName, size_t cbName, char *szOut, size_t cbOut);

// Users by name and uid: local users from the user database, domain and
// directory users from the system's name service (with nUserConf 0). Free
// the record with TERVUserFree. 0, or -1 (0x1D00 no such user, 0x2A00 the
// lookup failed).
int TERVUserGet(const char *szUserName, TERV_USER **ppUser);
int TERVUserGetByUID(uid_t uid, TERV_USER **ppUser);
int UserGetFromSystem(const char *szUserName, TERV_USER **ppUser);

// The two Samba password hashes of a user into buffers of exactly 33
// bytes. 0, or -1.
int TERVUserSmbHashGet(const char *szUserName, char *szHash1, int cbHash1, char *szHash2, int cbHash2);
// 1 when the expiry day (days since 1970-01-01, negative: never) has ended
// in the system's time zone, else 0. Sets TZ from "/etc/TZ".
int TERVUserCheckExpired(int expireDays);
// 1 expired, 0 not, -1 when the user cannot be read.
int TERVUserCheckExpiredByName(const char *szUserName);

// The name as stored, whatever case was asked: 0, or -1 with szOut emptied.
int TERVUserGetRealName(const char *szName, char *szOut, size_t cbOut);

// Starts the rebuild of the domain user lists when forced or when they are
// stale. 0, or -1 when it could not be started.
int TERVUserDomainListRefresh(int force);

// Valid user lists: the names that exist, without duplicates and "nobody",
// written as stored, joined by "," into the caller's growable buffer. Group
// entries ("@name") need a group database (0x4000 without). 0, or -1.
int UserGetValidUserList(const char *const *rgszNames, char **pszOut, size_t *pcbOut, TERV_GROUP_DB *pGroupDb,
                         TERV_USER_DB *pUserDb);
// A comma-separated list.
int TERVUserGetValidUserList2(const char *szList, char **pszOut, size_t *pcbOut, TERV_GROUP_DB *pGroupDb,
                              TERV_USER_DB *pUserDb);
// A null-terminated array, against the live user database and no groups.
int TERVUserGetValidUserList(const char *const *rgszNames, char **pszOut, size_t *pcbOut);

// The name of the user on whose behalf the process acts: USERNAME when it
// is set and not empty, else the name of the effective user id's user;
// "root" is given as "SYSTEM". A static 256-byte text, empty when no name is
// found, never null; the next call overwrites it.
const char *TERVUserCurrentNameGet();
