// The realm's LDAP servers and domain controller addresses found for a join.
#include <syslog.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "terv_domain.h"
#include "tlibc_check.h"
#include "tlibc_proc.h"
#include "tlibc_raii.h"
#include "win_tool_run.h"

namespace {

// Runs the Samba net tool to find a realm's LDAP servers and to query a domain controller, keeping
// the output in private files. The search has to run before TERVWinIGetKDCIP, which reads the file
// it leaves. That function returns the lines joined with commas, the same list form that
// WINIAdsInfoGet takes apart.
constexpr const char kKdcIp[] = TERV_WIN_PRIVATE_DIR "kdc_ip";
constexpr const char kAdsInfo[] = TERV_WIN_PRIVATE_DIR "adsinfo";

}  // namespace

// Returns 1 on success and 0 on failure, while WINIAdsInfoGet returns 0 on success.
int TERVWinISearchLDAP(const char *szRealm)
{
    if (!TLIBC_ARG_CHECK(((void *)0) != szRealm) || !TLIBC_ARG_CHECK(!terv_service::OptionLike(szRealm))) return 0;
    if (tlibc::ProcRunInto({TERV_NET_TOOL, "lookup", "ldap", szRealm}, kKdcIp) != 0) {
        syslog(LOG_ERR, "%s:%d lookup ldap fail,name=%s", TLIBC_SRC_FILE, __LINE__, szRealm);
        return 0;
    }
    syslog(LOG_INFO, "%s(%d) net lookup ldap success.", "TERVWinISearchLDAP", __LINE__);
    return 1;
}

int TERVWinIGetKDCIP(char *szBuf, int cbBuf)
{
    if (!TLIBC_ARG_CHECK(((void *)0) != szBuf) || !TLIBC_ARG_CHECK(0 < cbBuf)) return -1;
    memset(szBuf, 0, static_cast<size_t>(cbBuf));
    tlibc::File fp(fopen(kKdcIp, "r"));
    if (!fp) {
        syslog(LOG_ERR, "%s(%d) open %s failed", "TERVWinIGetKDCIP", __LINE__, kKdcIp);
        return -1;
    }
    std::string joined;
    bool any = false;
    char line[1024];
    while (fgets(line, sizeof line, fp.get()) != nullptr) {
        line[strcspn(line, "\r\n")] = '\0';
        if (any) joined += ",";
        joined += line;
        any = true;
    }
    // An empty file is a failure, and szBuf stays zeroed.
    if (!any) return -1;
    snprintf(szBuf, static_cast<size_t>(cbBuf), "%s", joined.c_str());
    return 1;
}

int WINIAdsInfoGet(const char *szAddrList)
{
    if (szAddrList == nullptr || szAddrList[0] == '\0') {
        syslog(LOG_ERR, "%s:%d Invalid parameter, empty IP list", TLIBC_SRC_FILE, __LINE__);
        return -1;
    }
    for (const std::string &item : terv_service::CommaItems(szAddrList)) {
        if (item.find('*') != std::string::npos || terv_service::OptionLike(item)) continue;
        const std::string address = terv_service::WithoutPort(item);
        // The first run that succeeds ends the whole search, so two usable addresses cost at most
        // six runs.
        for (const char *option : {"-w", "-S", "-I"}) {
            if (tlibc::ProcRunInto({TERV_NET_TOOL, "ads", "info", option, address}, kAdsInfo) == 0) return 0;
        }
    }
    return -1;
}
