// Samba's domain settings: the security mode, the workgroup, and the changes a join makes.
#include <syslog.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "terv_domain.h"
#include "tlibc_check.h"
#include "tlibc_file_key_value.h"
#include "tlibc_file_lock.h"
#include "tlibc_file_section.h"
#include "tlibc_raii.h"
#include "tlibc_szhash.h"
#include "tlibc_szlist.h"
#include "win_tool_run.h"

namespace {

// Commented keys would come back as settings once written in the section's
// line form.
bool DropCommentedKeys(tlibc::SzHash &global)
{
    // The names are gathered into a list of their own first, so removing keys does not disturb a
    // walk over the hash.
    tlibc::SzList keys(TLIBCSzListAlloc(1024));
    if (keys.p == nullptr || TLIBCSzHashEnumKey(global.p, &keys.p) < 0) return false;
    for (int i = 0; i < keys.p->nItem; ++i) {
        const char *key = TLIBCSzListGet(keys.p, i);
        if (key != nullptr && (key[0] == '#' || key[0] == ';')) TLIBCSzHashRemoveKey(global.p, key);
    }
    return true;
}

bool Set(tlibc::SzHash &global, const char *key, const char *value)
{
    // The hash pointer goes in by address and may change, so read global.p afresh after each call
    // instead of keeping a copy.
    return TLIBCSzHashSetValue(&global.p, key, value) >= 0;
}

}  // namespace

int TERVWinIsSecurityADS()
{
    char security[16] = {};
    // A failed read and an absent value both answer 0, and the comparison below is case-sensitive.
    if (TLIBCFileGetKeyValue(TERV_SMB_CONF, "security", security, sizeof security, 0) <= 0) return 0;
    return strcmp(security, "ads") == 0 ? 1 : 0;
}

int TERVWinWorkgroupGet(char *szBuf, int cbBuf)
{
    if (!TLIBC_ARG_CHECK(((void *)0) != szBuf) || !TLIBC_ARG_CHECK(0 < cbBuf)) return -1;
    memset(szBuf, 0, static_cast<size_t>(cbBuf));
    // Only a negative result is a failure. With a result of 0 the call still succeeds, so a caller
    // that needs a name must test the buffer too.
    if (TLIBCFileGetKeyValue(TERV_SMB_CONF, "workgroup", szBuf, cbBuf, 0) < 0) {
        syslog(LOG_ERR, "%s:%d Failed to get workgroup information.", TLIBC_SRC_FILE, __LINE__);
        szBuf[0] = '\0';
        return -1;
    }
    return 0;
}

int ErrWINISmbConfModify1(const TERV_WIN_JOIN_INFO *pInfo, int ads, int sign)
{
    if (!TLIBC_ARG_CHECK(((void *)0) != pInfo) || !TLIBC_ARG_CHECK(((void *)0) != pInfo->szDomain)) return -1;
    // Held from reading the section to writing it back, so no other holder of this lock can change
    // the file in between.
    tlibc::NamedLock lock(TLIBC_LOCK_SMB | TLIBC_LOCK_EXCLUSIVE_NB, 10);
    if (!lock.held()) {
        syslog(LOG_ERR, "%s(%d) lock file failed\n", "ErrWINISmbConfModify1", __LINE__);
        return -1;
    }
    char current[256];
    int wasDomain = 0;
    if (WINIQuery1(current, sizeof current, &wasDomain, nullptr) != 0) return -1;

    tlibc::SzHash global(TLIBCSzHashAlloc(1024));
    if (global.p == nullptr || TLIBCFileGetSection(TERV_SMB_CONF, "global", &global.p) < 0) {
        syslog(LOG_ERR, "(%d) TLIBCFileGetSection failed [%X]!!", __LINE__, TLIBCErrGet());
        return -1;
    }
    if (!DropCommentedKeys(global)) return -1;

    // From here the edits touch only the hash in memory. Every return before TLIBCFileSetSection
    // leaves the file as it was, which is why the realm may be stored first and checked later.
    bool ok = true;
    if (pInfo->type != 0 && ads) {
        ok = Set(global, "realm", pInfo->szRealm) && Set(global, "security", "ads");
        TLIBCSzHashRemoveKey(global.p, "client NTLMv2 auth");
    } else if (pInfo->type != 0) {
        ok = Set(global, "realm", "*") && Set(global, "security", "domain") && Set(global, "client NTLMv2 auth", "no");
    } else if (wasDomain) {
        // The old mode must be read before "user" replaces it: the realm is reset to "*" only when
        // leaving "ads". With type 0 and no earlier domain, this whole chain changes nothing.
        const char *security = TLIBCSzHashGetValue(global.p, "security");
        if (security != nullptr && strcmp(security, "ads") == 0) ok = Set(global, "realm", "*");
        ok = ok && Set(global, "security", "user");
        // A DC list in the request still puts this key back further down.
        TLIBCSzHashRemoveKey(global.p, "password server");
        TLIBCSzHashRemoveKey(global.p, "client NTLMv2 auth");
    }
    if (sign == 1) {
        ok = ok && Set(global, "client ldap sasl wrapping", "sign");
    } else {
        TLIBCSzHashRemoveKey(global.p, "client ldap sasl wrapping");
    }

    char workgroup[1024] = {};
    // A NetBIOS name in the request wins: with "CORP" given, szDomain is not looked at. Failing
    // that, an ADS join asks the domain, and the other cases take szDomain as it stands.
    if (pInfo->szNetBIOSDomain[0] != '\0') {
        snprintf(workgroup, sizeof workgroup, "%s", pInfo->szNetBIOSDomain);
    } else if (pInfo->type != 0 && ads) {
        // Without the domain's NetBIOS name the join would be left with a
        // stale workgroup while reporting success.
        if (WINIReadADSWorkgroup(workgroup, sizeof workgroup) != 0) return -1;
    } else {
        snprintf(workgroup, sizeof workgroup, "%s", pInfo->szDomain);
    }
    // Each value is one line of the section: none may end in the backslash
    // that joins the next line on, nor break the line.
    if (!terv_service::WorkgroupNameOk(workgroup, sizeof pInfo->szNetBIOSDomain) ||
        (pInfo->type != 0 && ads && !terv_service::RealmOk(pInfo->szRealm)) ||
        !terv_service::DcListOk(pInfo->szDCList)) {
        TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER);
        return -1;
    }
    syslog(LOG_INFO, "%s(%d) set hash workgroup to %s", __func__, __LINE__, workgroup);
    ok = ok && Set(global, "workgroup", workgroup);

    if (pInfo->szDCList[0] != '\0') {
        ok = ok && Set(global, "password server", pInfo->szDCList);
    } else {
        TLIBCSzHashRemoveKey(global.p, "password server");
    }
    if (!ok) return -1;

    // Each pair becomes one tab-indented line, such as "security=ads". A negative result fails the
    // call, while 0 is logged as a missing section and still returns 0.
    int r = TLIBCFileSetSection(TERV_SMB_CONF, "global", nullptr, global.p, "\t%s=%s\n");
    if (r < 0) {
        syslog(LOG_ERR, "(%d) TLIBCFileSetSection failed [%X]!!", __LINE__, TLIBCErrGet());
        return -1;
    }
    if (r == 0) syslog(LOG_ERR, "(%d) TLIBCFileSetSection error [no glbal section]!!", __LINE__);
    return 0;
}
