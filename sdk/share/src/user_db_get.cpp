// User records from the user database: passwd and shadow values unpacked, by name or uid.
#include <syslog.h>

#include <array>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

#include "account_build.h"
#include "terv_user.h"
#include "tlibc_check.h"
#include "tlibc_raii.h"
#include "tlibc_str.h"
#include "tlibc_szlist.h"
#include "user_db_read.h"

namespace {

// Equal to the key limit of the line files and one below the 493 of the passwd build, as one key
// serves the name, shadow and misc files alike.
constexpr size_t kLookupKeyLimit = 492;

// Splits a stored value at ":" into exactly n fields, the first not empty.
bool FieldsSplit(const char *value, int n, tlibc::SzList &fields)
{
    // The caller's list owns the fields, so the texts taken from it are valid for as long as that
    // list lives.
    fields.p = TLIBCSzListAlloc(512);
    if (fields.p == nullptr) return false;
    if (TLIBCStrSep(value, ":", &fields.p) < 0) return false;
    // Empty fields count: "bob:x:1:1:::" has six colons and passes as seven fields, while one
    // colon more or less is a format error.
    if (fields.p->nItem != n) {
        TLIBC_ERR_SET(TLIBC_ERR_BAD_FORMAT);
        return false;
    }
    if (TLIBCSzListGet(fields.p, 0)[0] == '\0') {
        TLIBC_ERR_SET(TLIBC_ERR_EMPTY_ACCOUNT_NAME);
        return false;
    }
    return true;
}

// Grows the buffer to the entry and its texts, zero-filled, and copies the
// texts behind the entry.
template <class Entry, size_t N>
Entry *EntryLayOut(void **ppBuf, size_t *pcbBuf, const std::array<const char *, N> &texts,
                   const std::array<char *Entry::*, N> &members)
{
    // Entry and texts share one block, so a single free releases both. The texts "bob", "x", "",
    // "/" and "/bin/sh" add 4 + 2 + 1 + 2 + 8 = 17 bytes to the entry.
    size_t need = sizeof(Entry);
    for (const char *t : texts) need += strlen(t) + 1;
    // The block may move and is cleared next, so the texts must not lie inside it, and pointers
    // from an earlier unpack into the same buffer are dead after this call.
    if (TLIBCCheckAndRealloc(ppBuf, pcbBuf, need) != 0) {
        syslog(LOG_ERR, "%s:%d TLIBCCheckAndRealloc() failed! terverr=0x%04X", TLIBC_SRC_FILE, __LINE__,
               TLIBCErrGet());
        return nullptr;
    }
    memset(*ppBuf, 0, need);
    auto *entry = static_cast<Entry *>(*ppBuf);
    char *pos = static_cast<char *>(*ppBuf) + sizeof(Entry);
    for (size_t i = 0; i < N; ++i) {
        const size_t len = strlen(texts[i]);
        memcpy(pos, texts[i], len + 1);
        // The two arrays are paired by index, so a text and its member must stand at the same
        // position in the caller's lists.
        entry->*members[i] = pos;
        pos += len + 1;
    }
    return entry;
}

// A signed 32-bit id field; false (0x4000) out of range.
bool IdField(const char *text, int32_t *id)
{
    // strtoll leaves errno alone on success, so an old ERANGE would otherwise be taken for this
    // field's.
    errno = 0;
    const long long v = strtoll(text, nullptr, 10);
    // The -1 of directory users passes, 2147483648 does not.
    if (errno == ERANGE || v < INT32_MIN || v > INT32_MAX) {
        TLIBC_ERR_SET(TLIBC_ERR_BAD_FORMAT);
        return false;
    }
    *id = static_cast<int32_t>(v);
    return true;
}

// A shadow number: -1 when empty, else its leading decimal number.
long AgeField(const char *text)
{
    // The -1 matters for the expiry day: TERVUserCheckExpired takes a negative day as no expiry,
    // whereas 0 would mean the first day of 1970.
    return text[0] == '\0' ? -1 : strtol(text, nullptr, 10);
}

// Leading decimal digits, 0 when there are none.
int32_t LeadingDigits(const char *text)
{
    int32_t n = 0;
    for (; *text >= '0' && *text <= '9'; ++text) {
        // Stops before the next step could overflow: the limit is 214748363, and 214748363 * 10 +
        // 9 still fits. A longer number keeps its leading digits, so "9999999999" gives 999999999.
        if (n > (INT32_MAX - 9) / 10) break;
        n = n * 10 + (*text - '0');
    }
    return n;
}

// Starts as a null pointer with size 0 and grows on the first unpack. The block is released with
// free when the holder leaves scope, so entries pointing into it must not outlive it.
struct UnpackBuffer : tlibc::Slot<void, free> {
    size_t cb = 0;
};

}  // namespace

// Unpacks a passwd line into the caller's buffer, which can be reused for further calls. The ids
// are checked before the buffer is touched, so a line with a bad id leaves it as it was.
int UserDBPasswdUnpack(const char *szValue, void **ppBuf, size_t *pcbBuf)
{
    if (!TLIBC_ARG_CHECK_QUIET(szValue != nullptr && ppBuf != nullptr && pcbBuf != nullptr)) return -1;
    tlibc::SzList f(nullptr);
    if (!FieldsSplit(szValue, 7, f)) return -1;
    int32_t uid = 0;
    int32_t gid = 0;
    if (!IdField(TLIBCSzListGet(f.p, 2), &uid) || !IdField(TLIBCSzListGet(f.p, 3), &gid)) return -1;
    using E = TERV_USER_PASSWD_ENTRY;
    E *e = EntryLayOut<E, 5>(ppBuf, pcbBuf,
                             {TLIBCSzListGet(f.p, 0), TLIBCSzListGet(f.p, 1), TLIBCSzListGet(f.p, 4),
                              TLIBCSzListGet(f.p, 5), TLIBCSzListGet(f.p, 6)},
                             {&E::szName, &E::szPasswd, &E::szGecos, &E::szHomeDir, &E::szShell});
    if (e == nullptr) return -1;
    // Set after the layout, which clears the whole entry.
    e->uid = uid;
    e->gid = gid;
    return 0;
}

int UserDBShadowUnpack(const char *szValue, void **ppBuf, size_t *pcbBuf)
{
    if (!TLIBC_ARG_CHECK_QUIET(szValue != nullptr && ppBuf != nullptr && pcbBuf != nullptr)) return -1;
    tlibc::SzList f(nullptr);
    if (!FieldsSplit(szValue, 9, f)) return -1;
    using E = TERV_USER_SHADOW_ENTRY;
    E *e = EntryLayOut<E, 2>(ppBuf, pcbBuf, {TLIBCSzListGet(f.p, 0), TLIBCSzListGet(f.p, 1)},
                             {&E::szName, &E::szPasswd});
    if (e == nullptr) return -1;
    long *ages[] = {&e->lastChange, &e->minAge, &e->maxAge, &e->warnDays, &e->inactiveDays, &e->expireDays};
    // Fields 2 to 7 go to the members in the order of the array above, so i = 0 reads the last
    // change and i = 5 the expiry day.
    for (int i = 0; i < 6; ++i) *ages[i] = AgeField(TLIBCSzListGet(f.p, 2 + i));
    // Unlike the ages, an empty flag becomes 0 and not -1.
    e->flag = strtol(TLIBCSzListGet(f.p, 8), nullptr, 10);
    return 0;
}

// Joins the records stored under one key in the name, shadow (or aging) and misc files. The name
// must already be in key form; the caller frees the resulting record with TERVUserFree.
int UserDBGet(TERV_USER_DB *pDb, const char *szUpperName, TERV_USER **ppUser)
{
    if (!TLIBC_ARG_CHECK_QUIET(pDb != nullptr && szUpperName != nullptr && ppUser != nullptr)) return -1;
    // The terminating null is part of the key.
    const size_t cbKey = strlen(szUpperName) + 1;
    std::string value;
    if (!terv_share::TextGet(pDb->pDbName, szUpperName, cbKey, &value)) {
        TLIBC_ERR_SET(TLIBC_ERR_USER_NOT_FOUND);
        return -1;
    }
    UnpackBuffer pwBuf;
    if (UserDBPasswdUnpack(value.c_str(), &pwBuf.p, &pwBuf.cb) != 0) return -1;
    const auto *pw = static_cast<const TERV_USER_PASSWD_ENTRY *>(pwBuf.p);
    // Directory entries have no shadow record, so they return here with no hash and no expiry. The
    // type is judged by the stored spelling, not by the key.
    if (UserTypeGet(pw->szName) != USER_TYPE_LOCAL) {
        return TERVUserAlloc(ppUser, pw->szName, nullptr, static_cast<uid_t>(pw->uid), static_cast<gid_t>(pw->gid),
                             pw->szGecos, pw->szHomeDir, pw->szShell, -1, 0, nullptr);
    }
    // A caller that may not read the hashes gets the ages and expiry, and
    // an empty hash.
    TLIB_BDB *shadow = pDb->pDbShadow != nullptr ? pDb->pDbShadow : pDb->pDbAging;
    // For a local user this record is required: a missing or malformed one fails the lookup.
    std::string shadowValue;
    UnpackBuffer spBuf;
    if (!terv_share::TextGet(shadow, szUpperName, cbKey, &shadowValue) ||
        UserDBShadowUnpack(shadowValue.c_str(), &spBuf.p, &spBuf.cb) != 0) {
        return -1;
    }
    const auto *sp = static_cast<const TERV_USER_SHADOW_ENTRY *>(spBuf.p);
    int32_t nUserConf = 0;
    std::string tail;
    const char *szTail = nullptr;
    std::string conf;
    // This record is optional; without it the number stays 0 and the tail null.
    if (terv_share::TextGet(pDb->pDbMisc, szUpperName, cbKey, &conf)) {
        const size_t first = conf.find(':');
        if (first == std::string::npos) {
            TLIBC_ERR_SET(TLIBC_ERR_BAD_FORMAT);
            return -1;
        }
        // "bob:16:x:y" gives the number 16 and the tail "x:y", while "bob:16" gives 16 and no
        // tail.
        nUserConf = LeadingDigits(conf.c_str() + first + 1);
        const size_t second = conf.find(':', first + 1);
        if (second != std::string::npos) {
            tail = conf.substr(second + 1);
            szTail = tail.c_str();
        }
    }
    std::string gecos(strlen(pw->szGecos) + 1, '\0');
    if (TLIBCStrDecodeColon(pw->szGecos, gecos.data(), gecos.size()) < 0) return -1;
    // The flag compares the two ages: 0 and 99999 give 0, 7 and 7 give 1.
    if (TERVUserAlloc(ppUser, pw->szName, sp->szPasswd, static_cast<uid_t>(pw->uid), static_cast<gid_t>(pw->gid),
                      gecos.c_str(), pw->szHomeDir, pw->szShell, static_cast<int>(sp->expireDays),
                      sp->minAge >= sp->maxAge ? 1 : 0, szTail) != 0) {
        return -1;
    }
    (*ppUser)->nUserConf = nUserConf;
    return 0;
}

int UserGetFromDB(const char *szName, TERV_USER **ppUser)
{
    if (!TLIBC_ARG_CHECK(((void *)0) != szName)) return -1;
    if (!TLIBC_ARG_CHECK(NULL != ppUser)) return -1;
    if (UserTypeGet(szName) != USER_TYPE_LOCAL) {
        TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER);
        return -1;
    }
    // Built before the lock is taken, so a name that makes no key fails without holding up other
    // users of the database.
    terv_share::NameKey key;
    if (!key.Make(szName, kLookupKeyLimit)) {
        syslog(LOG_ERR, "%s:%d TLIBCUnicodeUTF8StrUpper failed, str=%s", TLIBC_SRC_FILE, __LINE__, szName);
        return -1;
    }
    return terv_share::LiveDbRead([&](TERV_USER_DB *db) { return UserDBGet(db, key.data(), ppUser); });
}

// Both steps, uid to name and name to record, run under one lock on one open database, so they see
// the same state.
int UserGetByUIDFromDB(uid_t uid, TERV_USER **ppUser)
{
    if (!TLIBC_ARG_CHECK(NULL != ppUser)) return -1;
    return terv_share::LiveDbRead([&](TERV_USER_DB *db) {
        const terv_share::IdKey key(uid);
        std::string name;
        // One of the names stored under the uid; directory users are not
        // served from here.
        if (!terv_share::TextGet(db->pDbUid, key.text, sizeof(key.text), &name) ||
            UserTypeGet(name.c_str()) != USER_TYPE_LOCAL) {
            TLIBC_ERR_SET(TLIBC_ERR_USER_NOT_FOUND);
            return -1;
        }
        return UserDBGet(db, name.c_str(), ppUser);
    });
}

// Answers 1 for found and 0 for everything else, bad arguments included, unlike the 0 and -1 of
// its neighbours. A null output is accepted with size 0.
int TERVUserDBCheckExists(TERV_USER_DB *pDb, const char *szUpperName, size_t cbName, char *szOut, size_t cbOut)
{
    if (!TLIBC_ARG_CHECK_QUIET(pDb != nullptr && szUpperName != nullptr && (szOut != nullptr || cbOut == 0))) {
        return 0;
    }
    // For such a name TERVUserGetRealName goes to the domain database and does not come back here,
    // so the two functions do not call each other in a loop.
    if (UserTypeGet(szUpperName) == USER_TYPE_DOMAIN) {
        // The domain database answers with the name as it stores it; its
        // lookup leaves 0x1D00 only for a name it lacks.
        char stored[512];
        // TERVUserGetRealName refuses a null output, so a scratch buffer stands in when the caller
        // wants just the answer.
        const bool found = szOut == nullptr ? TERVUserGetRealName(szUpperName, stored, sizeof(stored)) == 0
                                            : TERVUserGetRealName(szUpperName, szOut, cbOut) == 0;
        return found ? 1 : 0;
    }
    return terv_share::NameFileCheckExists(pDb->pDbName, szUpperName, cbName, szOut, cbOut,
                                             TLIBC_ERR_USER_NOT_FOUND);
}
