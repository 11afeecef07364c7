// The valid-user lists of shares, built from names and groups against the account databases.
#include <strings.h>
#include <syslog.h>

#include <cstring>
#include <new>
#include <string>
#include <unordered_set>
#include <vector>

#include "account_build.h"
#include "terv_domain.h"
#include "terv_group.h"
#include "terv_user.h"
#include "tlibc_check.h"
#include "tlibc_err.h"
#include "tlibc_raii.h"
#include "tlibc_str.h"
#include "tlibc_szlist.h"
#include "user_valid_list.h"

namespace {

// Turns a list of user and @group names into a comma-separated list of those that count. Text
// input is split into a null-terminated array first; each name is then skipped, taken as written
// or replaced by the database's spelling, and the survivors are joined into the caller's buffer.
// Domain names depend on a state that is either read at the call or handed in by a caller building
// many lists. A name that is not found is dropped, while a failed lookup fails the whole list.
constexpr size_t kListKeyLimit = 493;

// Writes the entries joined by "," into the caller's buffer, at least 1 byte.
int ListJoin(const TLIB_SZLIST *entries, char **pszOut, size_t *pcbOut)
{
    // One byte per entry for its comma and one for the NUL: "alice" and "root" need 1 + 6 + 5 =
    // 12, one more than the text uses. No entries need 1 byte and give an empty string.
    size_t need = 1;
    for (int i = 0; i < entries->nItem; ++i) need += strlen(TLIBCSzListGet(entries, i)) + 1;
    void *buf = *pszOut;
    const int rc = TLIBCCheckAndRealloc(&buf, pcbOut, need);
    *pszOut = static_cast<char *>(buf);
    if (rc != 0) return -1;
    // The copies below carry no NUL, so this zeroing is what ends the string.
    memset(*pszOut, 0, *pcbOut);
    char *pos = *pszOut;
    for (int i = 0; i < entries->nItem; ++i) {
        const char *entry = TLIBCSzListGet(entries, i);
        if (i > 0) *pos++ = ',';
        const size_t len = strlen(entry);
        memcpy(pos, entry, len);
        pos += len;
    }
    return 0;
}

// Only a name that is not there is left out: one that could not be
// looked up fails the list, which would lose it.
int LookupFailed(const char *name)
{
    syslog(LOG_ERR, "%s:%d failed to look up %s, terverr=0x%04X", TLIBC_SRC_FILE, __LINE__, name, TLIBCErrGet());
    return -1;
}

}  // namespace

namespace {

// Keeps the order in which names first appear. The caller's buffer is touched only by the join at
// the end, so an error in the loop leaves it as it was. A list from which every name drops out is
// a success with an empty string.
int ValidList(const terv_share::ValidListDomain &domain, const char *const *rgszNames, char **pszOut,
              size_t *pcbOut, TERV_GROUP_DB *pGroupDb, TERV_USER_DB *pUserDb)
{
    tlibc::SzList entries(TLIBCSzListAlloc(512));
    if (entries.p == nullptr) {
        TLIBC_ERR_SET(TLIBC_ERR_OUT_OF_MEMORY);
        return -1;
    }
    // The keys met so far; a standard hash set, since numbered names pile
    // up in the buckets of a word-sum hash.
    std::unordered_set<std::string> seen;
    size_t count = 0;
    // The count sizes the set up front, so that it need not rehash while it fills.
    for (const char *const *pName = rgszNames; *pName != nullptr; ++pName) ++count;
    try {
        seen.reserve(count);
    } catch (const std::bad_alloc &) {
        TLIBC_ERR_SET(TLIBC_ERR_OUT_OF_MEMORY);
        return -1;
    }
    terv_share::NameKey key;
    char stored[512];
    for (const char *const *pName = rgszNames; *pName != nullptr; ++pName) {
        const char *name = *pName;
        if (strcasecmp(name, "nobody") == 0) continue;
        // The backslash is found anywhere in the name, so @CORP\staff is of the domain kind too,
        // while @staff is not.
        const bool domainKind = UserTypeGet(name) == USER_TYPE_DOMAIN;
        if (domainKind && !domain.usable) continue;
        if (!key.Make(name, kListKeyLimit)) {
            syslog(LOG_ERR, "%s:%d TLIBCUnicodeUTF8StrUpper failed, str=%s", TLIBC_SRC_FILE, __LINE__, name);
            return -1;
        }
        try {
            // Names with equal keys count once, and the first one met decides the spelling where
            // entries are taken as written. The key goes in before the lookup, so a missing name
            // that is repeated is not looked up again.
            if (!seen.insert(key.data()).second) continue;
        } catch (const std::bad_alloc &) {
            TLIBC_ERR_SET(TLIBC_ERR_OUT_OF_MEMORY);
            return -1;
        }
        std::string entry;
        if (name[0] == '@') {
            // Without a group database a group can be neither confirmed nor ruled out, so the list
            // fails instead of losing it.
            if (pGroupDb == nullptr) {
                TLIBC_ERR_SET(TLIBC_ERR_BAD_FORMAT);
                return -1;
            }
            if (domainKind && domain.groupsStale) {
                // Stale data could wrongly report the group as missing, so the database is not
                // asked.
                entry = name;
            } else if (TERVGroupDBCheckExists(pGroupDb, key.data() + 1, key.length() - 1, stored, sizeof(stored))) {
                // The lookup went without the leading @, which marks a group in the list and is
                // put back here.
                entry = std::string("@") + stored;
            } else if (TLIBCErrGet() == TLIBC_ERR_GROUP_NOT_FOUND) {
                continue;
            } else {
                return LookupFailed(name);
            }
        } else if (domainKind && domain.usersStale) {
            entry = name;
        } else if (TERVUserDBCheckExists(pUserDb, key.data(), key.length(), stored, sizeof(stored))) {
            entry = stored;
        } else if (TLIBCErrGet() == TLIBC_ERR_USER_NOT_FOUND) {
            continue;
        } else {
            return LookupFailed(name);
        }
        if (TLIBCSzListPush(&entries.p, entry.c_str()) < 0) return -1;
    }
    return ListJoin(entries.p, pszOut, pcbOut);
}

}  // namespace

terv_share::ValidListDomain terv_share::ValidListDomainRead(TERV_GROUP_DB *pGroupDb, TERV_USER_DB *pUserDb)
{
    ValidListDomain domain;
    // Stale domain data: domain entries are taken as written.
    domain.groupsStale = pGroupDb != nullptr && TERVWinBdbIsNeedToRebuild(pGroupDb->pDbName) == 1;
    domain.usersStale = pUserDb != nullptr && TERVWinBdbIsNeedToRebuild(pUserDb->pDbName) == 1;
    char name[256];
    int isDomain = 0;
    int isRunning = 0;
    // When the query fails the domain counts as not usable, and domain names are then left out of
    // the lists without an error.
    if (WINIQuery1(name, sizeof(name), &isDomain, &isRunning) != 0) {
        isDomain = 0;
        isRunning = 0;
    }
    domain.usable = isDomain != 0 && isRunning != 0;
    return domain;
}

int UserGetValidUserList(const char *const *rgszNames, char **pszOut, size_t *pcbOut, TERV_GROUP_DB *pGroupDb,
                         TERV_USER_DB *pUserDb)
{
    if (!TLIBC_ARG_CHECK(NULL != rgszNames)) return -1;
    if (!TLIBC_ARG_CHECK(NULL != pszOut && NULL != pcbOut)) return -1;
    if (!TLIBC_ARG_CHECK(NULL != pUserDb)) return -1;
    // The domain state is read anew for each list here; callers with many lists pass it in through
    // ValidUserListFromText.
    return ValidList(terv_share::ValidListDomainRead(pGroupDb, pUserDb), rgszNames, pszOut, pcbOut, pGroupDb,
                     pUserDb);
}

namespace {

// The items of a comma-separated list, against the state given.
int ValidListFromText(const terv_share::ValidListDomain *domain, const char *szList, char **pszOut,
                      size_t *pcbOut, TERV_GROUP_DB *pGroupDb, TERV_USER_DB *pUserDb)
{
    if (!TLIBC_ARG_CHECK(NULL != szList)) return -1;
    if (!TLIBC_ARG_CHECK(NULL != pszOut && NULL != pcbOut)) return -1;
    if (!TLIBC_ARG_CHECK(NULL != pUserDb)) return -1;
    // Empty items stay: no user has an empty name.
    tlibc::SzList items(TLIBCSzListAlloc(512));
    if (items.p == nullptr || TLIBCStrSep(szList, ",", &items.p) < 0) return -1;
    std::vector<const char *> names;
    // The pointers lead into items, which therefore has to live until the list is built. The null
    // added after them ends the loops in ValidList.
    for (int i = 0; i < items.p->nItem; ++i) names.push_back(TLIBCSzListGet(items.p, i));
    names.push_back(nullptr);
    // No state given means it is read for this one list.
    if (domain == nullptr) return UserGetValidUserList(names.data(), pszOut, pcbOut, pGroupDb, pUserDb);
    return ValidList(*domain, names.data(), pszOut, pcbOut, pGroupDb, pUserDb);
}

}  // namespace

int terv_share::ValidUserListFromText(const ValidListDomain &domain, const char *szList, char **pszOut,
                                        size_t *pcbOut, TERV_GROUP_DB *pGroupDb, TERV_USER_DB *pUserDb)
{
    return ValidListFromText(&domain, szList, pszOut, pcbOut, pGroupDb, pUserDb);
}

int TERVUserGetValidUserList2(const char *szList, char **pszOut, size_t *pcbOut, TERV_GROUP_DB *pGroupDb,
                              TERV_USER_DB *pUserDb)
{
    return ValidListFromText(nullptr, szList, pszOut, pcbOut, pGroupDb, pUserDb);
}

// Works on users alone: with no group database, an @group name that reaches the lookup fails the
// list. The buffer may start as null with size 0, and the caller releases it with free.
int TERVUserGetValidUserList(const char *const *rgszNames, char **pszOut, size_t *pcbOut)
{
    TERV_USER_DB *db = TERVUserDBOpenChecked();
    if (db == nullptr) {
        TLIBC_ERR_SET(TLIBC_ERR_OPEN_FAILED);
        return -1;
    }
    const int rc = UserGetValidUserList(rgszNames, pszOut, pcbOut, nullptr, db);
    // The result is already in the caller's buffer, so the handle can go whether or not the list
    // succeeded.
    TERVUserDBClose(db);
    return rc;
}
