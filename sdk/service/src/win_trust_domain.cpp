// Trusted domains: their names and full names, their list, and the switch that enables them.
#include <syslog.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "terv_domain.h"
#include "tlibc_check.h"
#include "tlibc_conf.h"
#include "tlibc_file_key_value.h"
#include "tlibc_file_section.h"
#include "tlibc_file_util.h"
#include "tlibc_proc.h"
#include "tlibc_raii.h"
#include "tlibc_szlist.h"
#include "tlibc_unicode.h"
#include "win_domain_paths.h"

namespace {

bool TrustSupported()
{
    // Sets the error code itself, so callers just return their own failure value.
    if (TLIBCConfDefaultKeyIsYes("supporttrustdomain") == 1) return true;
    TLIBC_ERR_SET(TLIBC_ERR_NOT_SUPPORTED);
    return false;
}

// The checks both trust look-ups share; the upper-cased input on success.
bool TrustLookupReady(const char *szInput, char *szOut, int cbOut, char (&upper)[256])
{
    // Callers check szOut and cbOut beforehand, as this write relies on both. A refusal below
    // leaves the output empty.
    memset(szOut, 0, static_cast<size_t>(cbOut));
    if (!TrustSupported() || TERVWinIsSecurityADS() != 1) return false;
    if (TLIBCFileIsRegular(TERV_WIN_TRUST_DOMAIN_INFO) != 1) {
        syslog(LOG_ERR, "%s:%d trust domain info miss", TLIBC_SRC_FILE, __LINE__);
        return false;
    }
    return TLIBCUnicodeUTF8StrUpper(szInput, upper, sizeof upper) >= 0;
}

// One test run of the Samba tool: passed when it exited with 0 in time.
bool Passes(unsigned long seconds, const char *a1, const char *a2, const char *a3 = nullptr,
            const char *a4 = nullptr, const char *a5 = nullptr)
{
    // A timeout shows only in the error code, so one left over from an earlier call would fail
    // this run. It is cleared again after a timeout to keep it from later readers.
    TLIBCErrSetCode(0);
    const int status = TLIBCProcTimedExecWithEnv(seconds, TERV_NET_TOOL, a1, a2, a3, a4, a5, nullptr);
    if (TLIBCErrGet() == TLIBC_ERR_TIMEOUT) {
        TLIBCErrSetCode(0);
        return false;
    }
    return status == 0;
}

// Whether a trusted domain answers an authenticated request; the lesser
// tests only tell the log why it did not.
bool DomainPasses(const char *szName, const char *szFQDN, bool local)
{
    // The local domain is tested without naming a server; others are reached by their full name. A
    // domain that fails everything can take 30 + 5 + 5 = 40 seconds.
    const bool authed = local ? Passes(30, "ads", "auth", "-P") : Passes(30, "ads", "auth", "-S", szFQDN, "-P");
    if (authed) return true;
    const bool info = local ? Passes(5, "ads", "info") : Passes(5, "ads", "info", "-S", szFQDN);
    if (info) {
        syslog(LOG_ERR, "%s:%d domain [%s] auth/bind fail", TLIBC_SRC_FILE, __LINE__, szName);
    } else if (Passes(5, "lookup", "DC", szFQDN)) {
        syslog(LOG_ERR, "%s:%d domain [%s] LDAP service fail", TLIBC_SRC_FILE, __LINE__, szName);
    } else {
        syslog(LOG_ERR, "%s:%d domain [%s] DNS check LDAP srv fail", TLIBC_SRC_FILE, __LINE__, szName);
    }
    return false;
}

}  // namespace

int TERVWinIsLocalDomain(const char *szDomain)
{
    if (szDomain == nullptr || szDomain[0] == '\0') {
        TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER);
        return 0;
    }
    char workgroup[256];
    // An unreadable workgroup and a different name end alike, with 0 and the not-local error. Case
    // is ignored.
    if (TERVWinWorkgroupGet(workgroup, sizeof workgroup) == 0 && TLIBCUnicodeUTF8StrCaseCmp(workgroup, szDomain) == 0) {
        return 1;
    }
    TLIBC_ERR_SET(TLIBC_ERR_NOT_LOCAL_DOMAIN);
    return 0;
}

int TERVWinTrustDomainNameGet(const char *szFQDN, char *szDomain, int cbDomain)
{
    if (!TLIBC_ARG_CHECK(((void *)0) != szFQDN) || !TLIBC_ARG_CHECK('\0' != *szFQDN) ||
        !TLIBC_ARG_CHECK(((void *)0) != szDomain) || !TLIBC_ARG_CHECK(0 < cbDomain)) {
        return -1;
    }
    char upper[256];
    if (!TrustLookupReady(szFQDN, szDomain, cbDomain, upper)) return -1;
    // The upper-cased full name is the key here. A result of 0 or 1 counts as failure along with
    // negative ones, so use szDomain only after a return of 0.
    return TLIBCFileGetKeyValue(TERV_WIN_TRUST_DOMAIN_INFO, upper, szDomain, cbDomain, 0) > 1 ? 0 : -1;
}

int TERVWinTrustDomainFQDNGet(const char *szDomain, char *szFQDN, int cbFQDN)
{
    if (!TLIBC_ARG_CHECK(((void *)0) != szDomain) || !TLIBC_ARG_CHECK('\0' != *szDomain) ||
        !TLIBC_ARG_CHECK(((void *)0) != szFQDN) || !TLIBC_ARG_CHECK(0 < cbFQDN)) {
        return -1;
    }
    char upper[256];
    if (!TrustLookupReady(szDomain, szFQDN, cbFQDN, upper)) return -1;
    // The reverse look-up uses the same file by section: "corp" reads the key FQDN in section
    // "CORP". An empty value counts as not found.
    if (TLIBCFileGetSectionValue(TERV_WIN_TRUST_DOMAIN_INFO, upper, "FQDN", szFQDN, cbFQDN) != 0) return -1;
    return szFQDN[0] != '\0' ? 0 : -1;
}

int TERVWinTrustDomainListBuild()
{
    if (!TrustSupported()) return -1;
    // A pid in either file skips the build and counts as success, leaving the files as they are.
    // TERVWinTrustDomainListGet may then still find no list to open and return -1.
    if (terv_service::PidFileHoldsPid(TERV_WIN_DOMAIN_USER_PID) || terv_service::PidFileHoldsPid(TERV_WIN_DOMAIN_GROUP_PID)) return 0;

    // This must come before the loop below, whose full-name look-ups read the file written here.
    if (tlibc::ProcRunInto({TERV_WBINFO_TOOL, "-e", "--verbose"}, TERV_WIN_TRUST_DOMAIN_INFO) != 0) {
        syslog(LOG_ERR, "%s:%d can't get domain trust info " TLIBC_ERR_FMT, TLIBC_SRC_FILE, __LINE__, TLIBC_ERR_ARGS);
        return -1;
    }
    std::string listing;
    bool started = false;
    // Only a tool that did not start is fatal; its exit status is not looked at.
    tlibc::ProcCapture({TERV_WBINFO_TOOL, "-e"}, &listing, &started);
    if (!started) {
        syslog(LOG_ERR, "%s:%d can't get domain trust list " TLIBC_ERR_FMT, TLIBC_SRC_FILE, __LINE__, TLIBC_ERR_ARGS);
        return -1;
    }
    // Opening for writing empties the earlier list, so it waits until the listing is in hand; a
    // tool that can't start leaves the old list in place.
    tlibc::File list(fopen(TERV_WIN_DOMAIN_LIST, "w"));
    if (!list) {
        TLIBC_ERR_SET(TLIBC_ERR_OPEN_FAILED);
        return -1;
    }
    const bool ads = TERVWinIsSecurityADS() == 1;
    for (const std::string &name : terv_service::TextLines(listing)) {
        if (name.empty()) continue;
        const bool local = TERVWinIsLocalDomain(name.c_str()) == 1;
        char fqdn[256];
        bool passed = false;
        // Outside ADS mode no test is run, so only the local domain can reach the list.
        if (ads && TERVWinTrustDomainFQDNGet(name.c_str(), fqdn, sizeof fqdn) == 0) {
            passed = DomainPasses(name.c_str(), fqdn, local);
        }
        // The local domain is listed even when its tests fail; for it they serve the log alone.
        if (passed || local) fprintf(list.get(), "%s\n", name.c_str());
    }
    // Buffered text may reach the disk only on closing, so the result counts. Releasing the handle
    // first keeps the wrapper from closing it twice.
    if (fclose(list.release()) != 0) {
        TLIBC_ERR_SET(TLIBC_ERR_WRITE_FAILED);
        return -1;
    }
    return 0;
}

int TERVWinTrustDomainListGet(TLIB_SZLIST **pListTrust)
{
    if (!TLIBC_ARG_CHECK(((void *)0) != pListTrust) || !TLIBC_ARG_CHECK(NULL != *pListTrust)) return -1;
    if (!TrustSupported()) return -1;
    // The list is built only when it is absent; an existing one is used whatever its age.
    if (access(TERV_WIN_DOMAIN_LIST, F_OK) != 0 && TERVWinTrustDomainListBuild() != 0) return -1;
    tlibc::File fp(fopen(TERV_WIN_DOMAIN_LIST, "r"));
    if (!fp) {
        TLIBC_ERR_SET(TLIBC_ERR_OPEN_FAILED);
        return -1;
    }
    char line[1024];
    while (fgets(line, sizeof line, fp.get()) != nullptr) {
        line[strcspn(line, "\r\n")] = '\0';
        if (line[0] == '\0') continue;
        // Names are added to what the caller's list already holds, and those pushed before a
        // failure stay in it. The push may change *pListTrust.
        if (TLIBCSzListPush(pListTrust, line) < 0) {
            syslog(LOG_ERR, "%s:%d TLIBCSzListPush failed!! " TLIBC_ERR_FMT, TLIBC_SRC_FILE, __LINE__, TLIBC_ERR_ARGS);
            return -1;
        }
    }
    // fgets returns null at the end of the file and on an error alike; only this test tells them
    // apart.
    if (ferror(fp.get())) {
        TLIBC_ERR_SET(TLIBC_ERR_READ_FAILED);
        return -1;
    }
    return 0;
}

int TERVWinIsTrustDomainEnabled()
{
    return 1;
}

int TERVWinTrustDomainEnableSet(int enable)
{
    if (!TrustSupported()) return -1;
    // Any non-zero enable is stored as "yes", and any non-zero result becomes -1.
    return TLIBCINFOSetKeyValue("enabletrustdomain", enable ? "yes" : "no") == 0 ? 0 : -1;
}
