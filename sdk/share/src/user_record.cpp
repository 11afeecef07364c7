// The user record: its kind by name, made and freed.
#include <syslog.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "terv_user.h"
#include "tlibc_check.h"
#include "tlibc_str.h"

// Sorts user names into kinds and builds user records. A record is one heap block, the struct
// followed by the text of its strings, so the struct's pointers lead into the same block and one
// free releases everything. The block carries its own size, which lets a later call refill it in
// place of a new one. The kind is worked out again from the name at each fill.
int UserTypeGet(const char *szName)
{
    if (szName == nullptr) return 0;
    // The backslash is tested first, so a name with both marks, such as CORP\al@x, is a domain
    // user.
    if (strchr(szName, '\\') != nullptr) return USER_TYPE_DOMAIN;
    if (strchr(szName, '@') != nullptr) return USER_TYPE_LDAP;
    return USER_TYPE_LOCAL;
}

int TERVUserAlloc(TERV_USER **ppUser, const char *szName, const char *szPasswd, uid_t uid, gid_t gid,
                  const char *szGecos, const char *szHomeDir, const char *szShell, int expireDays,
                  int blNoPasswdChange, const char *szUserConf)
{
    if (!TLIBC_ARG_CHECK(NULL != ppUser)) return -1;
    if (!TLIBC_ARG_CHECK(NULL != szName && '\0' != szName[0])) return -1;
    const char *strings[] = {szName, szPasswd, szGecos, szHomeDir, szShell, szUserConf};
    if (*ppUser != nullptr) {
        // The block may move when it grows: nothing may point into it.
        const auto *lo = reinterpret_cast<const char *>(*ppUser);
        const char *hi = lo + (*ppUser)->cbAlloc;
        for (const char *s : strings) {
            if (!TLIBC_ARG_CHECK(NULL == s || s < lo || s >= hi)) return -1;
        }
    }
    // Each string given takes its length plus a NUL: "bob" and "/bin/sh" add 4 + 8 = 12 bytes to
    // the struct.
    size_t need = sizeof(TERV_USER);
    for (const char *s : strings) {
        if (s != nullptr) need += strlen(s) + 1;
    }
    void *block = *ppUser;
    size_t cbAlloc = block != nullptr ? static_cast<size_t>((*ppUser)->cbAlloc) : 0;
    if (TLIBCCheckAndRealloc(&block, &cbAlloc, need) != 0) {
        *ppUser = static_cast<TERV_USER *>(block);
        syslog(LOG_ERR, "%s:%d TLIBCCheckAndRealloc failed. terverr=0x%04X", TLIBC_SRC_FILE, __LINE__, TLIBCErrGet());
        return -1;
    }
    auto *user = static_cast<TERV_USER *>(block);
    *ppUser = user;
    char *base = static_cast<char *>(block);
    // Strings not given share the block's last byte as their empty string. It is NUL either way:
    // zeroed below when there is room to spare, or else the terminator of the last string copied.
    char *last = base + cbAlloc - 1;
    char *pos = base + sizeof(TERV_USER);
    // Same order as strings above, since the loop pairs the two by index.
    char **fields[] = {&user->szName,    &user->szPasswd, &user->szGecos,
                       &user->szHomeDir, &user->szShell,  &user->szUserConf};
    for (size_t i = 0; i < sizeof(fields) / sizeof(fields[0]); ++i) {
        if (strings[i] == nullptr) {
            *fields[i] = last;
            continue;
        }
        const size_t len = strlen(strings[i]);
        memcpy(pos, strings[i], len + 1);
        *fields[i] = pos;
        pos += len + 1;
    }
    // A reused block may be larger than this record's strings.
    memset(pos, 0, static_cast<size_t>(base + cbAlloc - pos));
    user->uid = uid;
    user->gid = gid;
    user->expireDays = expireDays;
    user->blNoPasswdChange = blNoPasswdChange;
    user->userType = UserTypeGet(szName);
    user->nUserConf = 0;
    // The next call on this record reads its capacity from here.
    user->cbAlloc = static_cast<int32_t>(cbAlloc);
    return 0;
}

void TERVUserFree(TERV_USER *pUser)
{
    free(pUser);
}
