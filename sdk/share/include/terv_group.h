// Groups of the system: the group database cached from the group files, and
// the domain's administrator groups in Samba's settings.
#pragma once

#include <cstddef>
#include <cstdio>

struct TLIB_BDB;

// The three files of one generation of the group database.
struct TERV_GROUP_DB {
    TLIB_BDB *pDbName;
    TLIB_BDB *pDbId;
    TLIB_BDB *pDbDesc;
};

#define TERV_GROUP_DB_BASE "/tmp/.db.group"

// As their user database counterparts (terv_user.h).
int TERVGroupDBOpen(TERV_GROUP_DB **ppDb, const char *szBase);
int TERVGroupDBOpenFile(TERV_GROUP_DB **ppDb, const char *szBase);
TERV_GROUP_DB *TERVGroupDBOpenChecked();
int TERVGroupDBClose(TERV_GROUP_DB *pDb);
int TERVGroupDBCheckAndRebuild(TERV_GROUP_DB **ppDb);
int TERVGroupDBRebuild();
int TERVGroupDBBuild(TERV_GROUP_DB *pDb);
int GroupDBLDAPBuild(TLIB_BDB *pDbName);
// The group files' stamps (status of the streams and the clock, now) into
// their database files; give the streams before reading them. They are
// optional (null: the files are opened here).
int GroupDbConfSyncTimeSet(TERV_GROUP_DB *pDb, FILE *fpGroup, FILE *fpDesc);

// 1 when the group of the upper-cased name (cbName bytes) exists; the name
// as stored is copied to szOut (null only with cbOut 0). 0 when not, or on
// error (0x1800 not found).
int TERVGroupDBCheckExists(TERV_GROUP_DB *pDb, const char *szUpperName, size_t cbName, char *szOut, size_t cbOut);

// Makes the joined domain's administrator groups Samba's "admin users" (an
// empty value outside a domain). 0, or -1.
int TERVGroupAddDomainAdminGrp();

// Starts the rebuild of the domain group lists when forced or when they are
// stale. 0, or -1 when it could not be started.
int TERVGroupDomainListRefresh(int force);
