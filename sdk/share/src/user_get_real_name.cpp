// The real spelling of a user's name, local or of the domain.
#include <sqlite3.h>
#include <syslog.h>

#include <cerrno>
#include <cstring>

#include "account_build.h"
#include "terv_domain.h"
#include "terv_user.h"
#include "tlibc_err.h"
#include "user_db_read.h"

namespace {

constexpr const char *kDomainUserDb = "/usr/terv/etc/private/.db.domain_user";

bool DomainJoined()
{
    char name[256];
    int isDomain = 0;
    return WINIQuery1(name, sizeof name, &isDomain, nullptr) == 0 && isDomain != 0;
}

// 0x1D00 only for a name the database has no row of; a database that
// cannot be opened or read fails with its own code.
int DomainRealName(const char *szName, char *szOut, size_t cbOut)
{
    sqlite3 *db = nullptr;
    if (sqlite3_open_v2(kDomainUserDb, &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        const int err = db != nullptr ? sqlite3_system_errno(db) : 0;
        syslog(LOG_ERR, "%s:%d Can't open database: %s", TLIBC_SRC_FILE, __LINE__,
               db != nullptr ? sqlite3_errmsg(db) : "out of memory");
        sqlite3_close(db);
        if (db == nullptr) {
            TLIBC_ERR_SET(TLIBC_ERR_OUT_OF_MEMORY);
        } else if (err == ENOENT && !DomainJoined()) {
            // Outside a domain there is no such database, nor any domain user.
            TLIBC_ERR_SET(TLIBC_ERR_USER_NOT_FOUND);
        } else {
            TLIBC_ERR_SET(TLIBC_ERR_OPEN_FAILED);
        }
        return -1;
    }
    const int found = TERVWinDBCheckDomainUserExist(db, szName, szOut, static_cast<int>(cbOut));
    sqlite3_close(db);
    if (found == 1) return 0;
    memset(szOut, 0, cbOut);
    return -1;
}

}  // namespace

int TERVUserGetRealName(const char *szName, char *szOut, size_t cbOut)
{
    if (szOut == nullptr) {
        syslog(LOG_ERR, "%s:%d USERGetRealUsername Input NULL", TLIBC_SRC_FILE, __LINE__);
        return -1;
    }
    memset(szOut, 0, cbOut);
    terv_share::NameKey key;
    if (szName == nullptr || !key.Make(szName, 493)) {
        syslog(LOG_ERR, "%s:%d TLIBCUnicodeUTF8StrUpper failed, str=%s", TLIBC_SRC_FILE, __LINE__,
               szName != nullptr ? szName : "(null)");
        return -1;
    }
    if (UserTypeGet(szName) == USER_TYPE_DOMAIN) return DomainRealName(szName, szOut, cbOut);

    return terv_share::LiveDbRead([&](TERV_USER_DB *db) {
        if (TERVUserDBCheckExists(db, key.data(), key.length(), szOut, cbOut) == 1) return 0;
        memset(szOut, 0, cbOut);
        return -1;
    });
}
