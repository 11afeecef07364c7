// The SQLite databases of the domain user and group lists, and when the lists need a rebuild.
#include <sqlite3.h>
#include <syslog.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "terv_domain.h"
#include "tlibc_bdb.h"
#include "tlibc_check.h"
#include "tlibc_clock.h"
#include "tlibc_file_util.h"
#include "tlibc_raii.h"
#include "win_domain_paths.h"

namespace {

// Turns the text lists of domain users or groups into a SQLite database and answers from it
// whether a user exists. A build makes one table per trusted domain in a temporary database, which
// replaces the old one only when every table was filled. The lookup works on a handle the caller
// has opened and picks the table by the part of the name before the backslash. Apart from these, a
// time stamp in a key-value database tells whether its content is older than 300 seconds.
constexpr const char kExpireKey[] = "#TERV@EXPIRE@TIME";
// SQLite's message for a query of a table the file lacks.
constexpr const char kNoTable[] = "no such table";

const char *DbPath(int type)
{
    return type == TERV_WIN_DOMAIN_USER ? TERV_WIN_PRIVATE_DIR ".db.domain_user" : TERV_WIN_PRIVATE_DIR ".db.domain_group";
}

// One statement formatted with SQLite's quoting; false (logged) when it
// does not fit the statement buffer or fails.
bool Exec(sqlite3 *db, const char *format, const char *a, const char *b = nullptr)
{
    char sql[1024];
    // %Q doubles quotes inside the value and wraps it in quotes, so a name such as O'Neil stays
    // one literal; SQLite takes a quoted string as a table name too.
    sqlite3_snprintf(sizeof sql, sql, format, a, b);
    // sqlite3_snprintf cuts silently at 1023 characters, so a statement of just that length may be
    // a cut one and is refused; 1022 is the longest that runs.
    if (strlen(sql) + 1 >= sizeof sql) {
        syslog(LOG_ERR, "%s:%d SQL error: %s", TLIBC_SRC_FILE, __LINE__, "statement too long");
        return false;
    }
    char *message = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &message) == SQLITE_OK) return true;
    syslog(LOG_ERR, "%s:%d SQL error: %s", TLIBC_SRC_FILE, __LINE__, message != nullptr ? message : "");
    sqlite3_free(message);
    return false;
}

// The table of one domain from its list file, in one transaction.
bool FillTable(sqlite3 *db, int type, const char *szDomain)
{
    char path[512];
    snprintf(path, sizeof path, "%s.%s",
             type == TERV_WIN_DOMAIN_USER ? TERV_WIN_DOMAIN_USER_PREFIX : TERV_WIN_DOMAIN_GROUP_PREFIX, szDomain);
    tlibc::File fp(fopen(path, "r"));
    if (!fp) {
        TLIBC_ERR_SET(TLIBC_ERR_OPEN_FAILED);
        return false;
    }
    // A false return from here on leaves the transaction open; closing the handle in the caller of
    // BuildInto rolls it back.
    if (!Exec(db, "BEGIN TRANSACTION;", nullptr) ||
        !Exec(db, "CREATE TABLE %Q(Id INTEGER PRIMARY KEY,Name VARCHAR(20) COLLATE NOCASE);", szDomain)) {
        return false;
    }
    char *line = nullptr;
    size_t cap = 0;
    ssize_t len;
    bool ok = true;
    while (ok && (len = getline(&line, &cap, fp.get())) > 0) {
        if (line[0] == '\n') continue;
        // The tool ends its lines with CR LF; neither belongs to the name.
        if (len > 0 && line[len - 1] == '\n') line[--len] = '\0';
        if (len > 0 && line[len - 1] == '\r') line[--len] = '\0';
        ok = Exec(db, "INSERT INTO %Q ('Id', 'Name') VALUES (null, %Q);", szDomain, line);
    }
    free(line);
    if (!ok) return false;
    const std::string index = std::string(szDomain) + "_Index";
    return Exec(db, "CREATE INDEX %Q on %Q('Name');", index.c_str(), szDomain) && Exec(db, "COMMIT;", nullptr);
}

bool BuildInto(sqlite3 *db, int type)
{
    tlibc::SzList domains(TLIBCSzListAlloc(1024));
    if (domains.p == nullptr) {
        TLIBC_ERR_SET(TLIBC_ERR_OUT_OF_MEMORY);
        return false;
    }
    if (TERVWinTrustDomainListGet(&domains.p) != 0) return false;
    for (int i = 0; i < domains.p->nItem; ++i) {
        // One domain that fails ends the whole build, since a database lacking its table would
        // report its users as not found.
        if (!FillTable(db, type, TLIBCSzListGet(domains.p, i))) return false;
    }
    return true;
}

}  // namespace

int TERVWinBuildDomainDB(int type)
{
    if (type != TERV_WIN_DOMAIN_USER && type != TERV_WIN_DOMAIN_GROUP) {
        TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER);
        return -1;
    }
    char tmp[512];
    // The process id keeps builds of two processes apart, and the old database stays in use until
    // the rename below.
    snprintf(tmp, sizeof tmp, "%s.%u", DbPath(type), static_cast<unsigned>(getpid()));
    const std::string journal = std::string(tmp) + "-journal";
    sqlite3 *db = nullptr;
    bool ok = false;
    if (sqlite3_open(tmp, &db) != SQLITE_OK) {
        syslog(LOG_ERR, "%s:%d Can't open database: %s", TLIBC_SRC_FILE, __LINE__,
               db != nullptr ? sqlite3_errmsg(db) : "out of memory");
        sqlite3_close(db);
    } else {
        ok = BuildInto(db, type);
        sqlite3_close(db);
        if (ok && TLIBCFileRename(tmp, DbPath(type)) != 0) {
            syslog(LOG_ERR, "%s:%d fail mv %s %s", TLIBC_SRC_FILE, __LINE__, tmp, DbPath(type));
            ok = false;
        }
    }
    if (!ok && TLIBCFileIsRegular(tmp) == 1) TLIBCFileUnlink(tmp);
    if (TLIBCFileIsRegular(journal.c_str()) == 1) TLIBCFileUnlink(journal.c_str());
    return ok ? 0 : -1;
}

// Returns 1 and the name as the list spells it, 0 when the user is missing or the query failed
// (the error code tells which), and -1 for bad arguments.
int TERVWinDBCheckDomainUserExist(sqlite3 *pDomainDb, const char *szName, char *szRealName, int cbRealName)
{
    if (!TLIBC_ARG_CHECK(((void *)0) != pDomainDb) || !TLIBC_ARG_CHECK(((void *)0) != szName) ||
        !TLIBC_ARG_CHECK(((void *)0) != szRealName) || !TLIBC_ARG_CHECK(0 < cbRealName)) {
        return -1;
    }
    char name[1024];
    snprintf(name, sizeof name, "%s", szName);
    char *slash = strchr(name, '\\');
    // A name without a domain is no row of any domain's table.
    if (slash == nullptr) {
        TLIBC_ERR_SET(TLIBC_ERR_USER_NOT_FOUND);
        return 0;
    }
    // For "CORP\alice" the table is "CORP", yet the search is for the whole "CORP\alice", so the
    // rows must carry the domain as well.
    const std::string table(name, static_cast<size_t>(slash - name));
    char *sql = sqlite3_mprintf("SELECT Name FROM %Q WHERE Name=%Q COLLATE NOCASE", table.c_str(), name);
    if (sql == nullptr) {
        TLIBC_ERR_SET(TLIBC_ERR_OUT_OF_MEMORY);
        return 0;
    }
    char **rows = nullptr;
    int nRow = 0;
    int nColumn = 0;
    char *message = nullptr;
    const int rc = sqlite3_get_table(pDomainDb, sql, &rows, &nRow, &nColumn, &message);
    sqlite3_free(sql);
    if (rc != SQLITE_OK) {
        syslog(LOG_ERR, "%s:%d get table error: %s\n", TLIBC_SRC_FILE, __LINE__, message != nullptr ? message : "");
        // A domain the lists do not hold has no table, and so no such user;
        // any other failure leaves it open whether he is there.
        const bool noTable = rc == SQLITE_ERROR && message != nullptr && strncmp(message, kNoTable, strlen(kNoTable)) == 0;
        TLIBC_ERR_SET(noTable ? TLIBC_ERR_USER_NOT_FOUND : TLIBC_ERR_READ_FAILED);
        sqlite3_free(message);
        return 0;
    }
    int found = 0;
    // The result array starts with the column titles: with one column rows[0] is "Name" and
    // rows[1] the first match, there only when nRow is above 0.
    if (nRow > 0 && rows[nColumn] != nullptr) {
        snprintf(szRealName, static_cast<size_t>(cbRealName), "%s", rows[nColumn]);
        found = 1;
    } else {
        TLIBC_ERR_SET(TLIBC_ERR_USER_NOT_FOUND);
    }
    sqlite3_free_table(rows);
    return found;
}

int TERVWinBdbExpireTimeGet(TLIB_BDB *pDb, void **ppData)
{
    if (!TLIBC_ARG_CHECK(((void *)0) != pDb) || !TLIBC_ARG_CHECK(((void *)0) != ppData)) return -1;
    size_t cbData = 0;
    return TLIBCBdbGet(pDb, kExpireKey, strlen(kExpireKey), ppData, &cbData) < 0 ? -1 : 0;
}

int TERVWinBdbIsNeedToRebuild(TLIB_BDB *pDb)
{
    if (pDb == nullptr) {
        TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER);
        return 0;
    }
    const time_t now = TLIBCClockNow();
    void *data = nullptr;
    size_t cbData = 0;
    // A missing stamp asks for a rebuild; other read errors do not.
    if (TLIBCBdbGet(pDb, kExpireKey, strlen(kExpireKey), &data, &cbData) < 0) {
        TLIBCBdbDataFree(data);
        return TLIBCErrGet() == TLIBC_ERR_KEY_NOT_FOUND ? 1 : 0;
    }
    uint32_t stored = 0;
    // A value shorter than four bytes leaves the time at 0, which is old enough to ask for a
    // rebuild.
    if (data != nullptr && cbData >= sizeof stored) memcpy(&stored, data, sizeof stored);
    TLIBCBdbDataFree(data);
    // The unsigned cast makes a time in the future count as old too: an age of -10 becomes a huge
    // number above 300. An age of exactly 300 still passes.
    return static_cast<uint64_t>(now - static_cast<time_t>(stored)) > 300 ? 1 : 0;
}
