// Users looked up in the database or the system, their SMB hashes, and password expiry.
#include <pwd.h>
#include <shadow.h>
#include <syslog.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "account_build.h"
#include "terv_user.h"
#include "tlibc_check.h"
#include "tlibc_clock.h"
#include "tlibc_err.h"
#include "tlibc_raii.h"
#include "tlibc_str.h"
#include "tlibc_szlist.h"
#include "user_db_read.h"

namespace {

constexpr size_t kFirstBuffer = 4096;
// The largest buffer tried is 4096 * 2^16 = 268435456 bytes, reached on the 17th call.
constexpr int kMaxDoublings = 16;

// kNotFound is a lookup that worked but had no entry, kFailed an error other than ERANGE, and
// kTooLarge an entry that did not fit the largest buffer.
enum class Lookup { kFound, kNotFound, kFailed, kTooLarge };

// Runs a reentrant account lookup, doubling its buffer while it answers
// ERANGE, at most kMaxDoublings times.
template <class Entry, class Fn>
Lookup Grow(std::vector<char> &buf, Entry *entry, Fn &&lookup)
{
    // The strings of the entry point into this buffer, so the caller must keep it alive and
    // unchanged while it uses the entry.
    buf.assign(kFirstBuffer, '\0');
    for (int doublings = 0;; ++doublings) {
        Entry *found = nullptr;
        const int rc = lookup(entry, buf.data(), buf.size(), &found);
        // The reentrant lookups return 0 for a missing entry too; the null result pointer is what
        // tells the cases apart.
        if (rc == 0) return found != nullptr ? Lookup::kFound : Lookup::kNotFound;
        if (rc != ERANGE) return Lookup::kFailed;
        if (doublings == kMaxDoublings) return Lookup::kTooLarge;
        buf.assign(buf.size() * 2, '\0');
    }
}

// The record of a passwd entry the name service gave, with its shadow
// entry when there is one.
int UserFromEntry(const passwd &pw, TERV_USER **ppUser)
{
    // A buffer of its own, as the strings of pw still live in the caller's.
    std::vector<char> buf;
    spwd sp{};
    // No result here stops the record: without a shadow entry the user gets a null hash, expiry -1
    // and noChange 0.
    const Lookup shadow = Grow(buf, &sp, [&](spwd *e, char *b, size_t n, spwd **found) {
        return getspnam_r(pw.pw_name, e, b, n, found);
    });
    if (shadow == Lookup::kTooLarge) {
        syslog(LOG_ERR, "%s:%d getspnam_r failed. [%s]. Too many buffer needed.", TLIBC_SRC_FILE, __LINE__,
               pw.pw_name);
    }
    const char *hash = nullptr;
    int expire = -1;
    int noChange = 0;
    if (shadow == Lookup::kFound) {
        hash = sp.sp_pwdp;
        expire = static_cast<int>(sp.sp_expire);
        // Whole days since 1970, the unit of the shadow dates.
        const long today = static_cast<long>(TLIBCClockNow() / 86400);
        // With a last change on day 19000 and a minimum of 7, day 19003 gives 3 < 7 and so 1, and
        // day 19007 gives 7 < 7 and so 0.
        noChange = today - sp.sp_lstchg < sp.sp_min ? 1 : 0;
    }
    if (TERVUserAlloc(ppUser, pw.pw_name, hash, pw.pw_uid, pw.pw_gid, pw.pw_gecos, pw.pw_dir, pw.pw_shell, expire,
                      noChange, nullptr) != 0) {
        return -1;
    }
    (*ppUser)->nUserConf = 0;
    return 0;
}

// A passwd lookup of the name service into a record. `what` names the
// asked user in the log.
template <class Fn>
int UserFromSystem(const char *format, const std::string &what, TERV_USER **ppUser, Fn &&lookup)
{
    std::vector<char> buf;
    passwd pw{};
    switch (Grow(buf, &pw, lookup)) {
    case Lookup::kFound: return UserFromEntry(pw, ppUser);
    case Lookup::kNotFound: TLIBC_ERR_SET(TLIBC_ERR_USER_NOT_FOUND); return -1;
    case Lookup::kFailed: TLIBC_ERR_SET(TLIBC_ERR_EXEC_FAILED); return -1;
    case Lookup::kTooLarge: break;
    }
    // The format comes from the caller and must take a string, an int and a string, in that order.
    syslog(LOG_ERR, format, TLIBC_SRC_FILE, __LINE__, what.c_str());
    TLIBC_ERR_SET(TLIBC_ERR_OUT_OF_MEMORY);
    return -1;
}

// Loads the system's zone from "/etc/TZ" (one line) into TZ.
void SystemZoneLoad()
{
    // Room for the 128 bytes read below and a null.
    char text[129] = "";
    bool ok = false;
    if (FILE *fp = fopen("/etc/TZ", "r")) {
        const size_t n = fread(text, 1, 128, fp);
        fclose(fp);
        text[n] = '\0';
        // The text is used if its last byte read is a newline. An empty file, or a line too long
        // to show its newline within 128 bytes, leaves TZ as it was.
        char *nl = n > 0 && text[n - 1] == '\n' ? text + n - 1 : nullptr;
        if (nl != nullptr) {
            *nl = '\0';
            ok = setenv("TZ", text, 1) == 0;
        }
    }
    if (!ok) syslog(LOG_ERR, "%s:%d Failed to set environment variable: TZ", TLIBC_SRC_FILE, __LINE__);
    // Runs even when TZ was not set, because TERVUserCheckExpired reads the global timezone that
    // this call fills.
    tzset();
}

}  // namespace

int UserGetFromSystem(const char *szUserName, TERV_USER **ppUser)
{
    if (!TLIBC_ARG_CHECK(((void *)0) != szUserName)) return -1;
    if (!TLIBC_ARG_CHECK(NULL != ppUser)) return -1;
    return UserFromSystem("%s:%d getpwnam_r failed. [%s]. Too many buffer needed.", szUserName, ppUser,
                          [&](passwd *e, char *b, size_t n, passwd **found) {
                              return getpwnam_r(szUserName, e, b, n, found);
                          });
}

// The kind of name picks the source. A local user missing from the database is not looked up in
// the system afterwards, unlike in TERVUserGetByUID.
int TERVUserGet(const char *szUserName, TERV_USER **ppUser)
{
    if (!TLIBC_ARG_CHECK(((void *)0) != szUserName)) return -1;
    if (!TLIBC_ARG_CHECK(NULL != ppUser)) return -1;
    // Domain and directory users are not in the account files.
    if (UserTypeGet(szUserName) == USER_TYPE_LOCAL) return UserGetFromDB(szUserName, ppUser) == 0 ? 0 : -1;
    return UserGetFromSystem(szUserName, ppUser) == 0 ? 0 : -1;
}

// Any failure of the database, be it a missing uid, a directory user or a lock not gained, leads
// on to the name service, whose result then decides.
int TERVUserGetByUID(uid_t uid, TERV_USER **ppUser)
{
    if (!TLIBC_ARG_CHECK(((void *)0) != ppUser)) return -1;
    if (UserGetByUIDFromDB(uid, ppUser) == 0) return 0;
    return UserFromSystem("%s:%d getpwuid_r failed. [%s]. Too many buffer needed.", std::to_string(uid), ppUser,
                          [&](passwd *e, char *b, size_t n, passwd **found) {
                              return getpwuid_r(uid, e, b, n, found);
                          });
}

// Both buffers must be exactly 33 bytes, for 32 characters and a null. They are written after all
// checks have passed, so a failed lookup leaves them untouched.
int TERVUserSmbHashGet(const char *szUserName, char *szHash1, int cbHash1, char *szHash2, int cbHash2)
{
    if (szUserName == nullptr || szHash1 == nullptr || szHash2 == nullptr || cbHash1 != 33 || cbHash2 != 33) {
        TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER);
        return -1;
    }
    terv_share::NameKey key;
    if (!key.Make(szUserName, 492)) {
        syslog(LOG_ERR, "%s:%d TLIBCUnicodeUTF8StrUpper failed, str=%s", TLIBC_SRC_FILE, __LINE__, szUserName);
        return -1;
    }
    return terv_share::LiveDbRead([&](TERV_USER_DB *db) {
        if (db->pDbSmb == nullptr) {
            // Only root reads the hashes.
            TLIBC_ERR_SET(TLIBC_ERR_PERMISSION_DENIED);
            return -1;
        }
        std::string value;
        if (!terv_share::TextGet(db->pDbSmb, key.data(), key.size(), &value)) {
            TLIBC_ERR_SET(TLIBC_ERR_USER_NOT_FOUND);
            return -1;
        }
        tlibc::SzList fields(TLIBCSzListAlloc(512));
        if (fields.p == nullptr || TLIBCStrSep(value.c_str(), ":", &fields.p) < 0) return -1;
        if (fields.p->nItem != 7) {
            TLIBC_ERR_SET(TLIBC_ERR_BAD_FORMAT);
            return -1;
        }
        // Fields 2 and 3 of the line; the precision cuts longer text to 32 characters.
        snprintf(szHash1, 33, "%.32s", TLIBCSzListGet(fields.p, 2));
        snprintf(szHash2, 33, "%.32s", TLIBCSzListGet(fields.p, 3));
        return 0;
    });
}

int TERVUserCheckExpired(int expireDays)
{
    if (expireDays < 0) return 0;
    // Must precede localtime_r and the use of timezone, both of which depend on the zone it loads.
    SystemZoneLoad();
    const time_t now = TLIBCClockNow();
    tm local{};
    localtime_r(&now, &local);
    // The account lasts through its expiry day, so the end is the next local midnight. Day 0 at
    // eight hours east of UTC, where timezone is -28800, gives 86400 - 28800 = 57600. The wide
    // type keeps large days from overflowing.
    long long end = (static_cast<long long>(expireDays) + 1) * 86400 + timezone;
    // Summer time puts local midnight one hour earlier in UTC. It is judged by the present moment,
    // not by the expiry day.
    if (local.tm_isdst > 0) end -= 3600;
    return now >= end ? 1 : 0;
}

// Gives 1 for expired, 0 for not expired and -1 when the user cannot be read, so callers must not
// treat every nonzero result as expired.
int TERVUserCheckExpiredByName(const char *szUserName)
{
    if (szUserName == nullptr) return -1;
    TERV_USER *user = nullptr;
    if (TERVUserGet(szUserName, &user) != 0) {
        // Released after a failure as well: LiveDbRead reports -1 when unlocking fails, and by
        // then the record may already exist.
        TERVUserFree(user);
        return -1;
    }
    const int expired = TERVUserCheckExpired(user->expireDays);
    TERVUserFree(user);
    return expired;
}
