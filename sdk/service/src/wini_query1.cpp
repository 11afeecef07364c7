// The domain name, whether the system is in a domain, and whether the file service is enabled.
#include <syslog.h>

#include <cstdio>
#include <cstring>

#include "terv_domain.h"
#include "tlibc_check.h"
#include "tlibc_file_section.h"
#include "tlibc_raii.h"
#include "tlibc_szhash.h"

// Loads the [global] section of the Samba configuration into a hash table and lets the "security"
// value decide which key holds the name: "realm" for "ads", "workgroup" for anything else. Both
// "ads" and "domain" count as being in a domain, so "user" gives the workgroup name and 0. The
// outputs are written only after the last check that can fail, so a return of -1 leaves them
// untouched.
int WINIQuery1(char *szBuf, int cbBuf, int *pIsDomain, int *pIsRunning)
{
    if (!TLIBC_ARG_CHECK(((void *)0) != szBuf) || !TLIBC_ARG_CHECK(0 < cbBuf) ||
        !TLIBC_ARG_CHECK(((void *)0) != pIsDomain)) {
        return -1;
    }
    tlibc::SzHash global(TLIBCSzHashAlloc(1024));
    if (global.p == nullptr) {
        TLIBC_ERR_SET(TLIBC_ERR_OUT_OF_MEMORY);
        return -1;
    }
    if (TLIBCFileGetSection(TERV_SMB_CONF, "global", &global.p) < 0) {
        syslog(LOG_ERR, "%s:%d TLIBCFileGetSection failed [%X]!!", TLIBC_SRC_FILE, __LINE__, TLIBCErrGet());
        return -1;
    }
    const char *security = TLIBCSzHashGetValue(global.p, "security");
    if (security == nullptr) {
        syslog(LOG_ERR, "%s:%d key [security] not found or error!!", TLIBC_SRC_FILE, __LINE__);
        return -1;
    }
    const bool ads = strcmp(security, "ads") == 0;
    const char *key = ads ? "realm" : "workgroup";
    const char *name = TLIBCSzHashGetValue(global.p, key);
    if (name == nullptr) {
        syslog(LOG_ERR, "%s:%d key [%s] not found or error!!", TLIBC_SRC_FILE, __LINE__, key);
        return -1;
    }
    memset(szBuf, 0, static_cast<size_t>(cbBuf));
    snprintf(szBuf, static_cast<size_t>(cbBuf), "%s", name);
    *pIsDomain = ads || strcmp(security, "domain") == 0 ? 1 : 0;
    // The running state is optional: a null pointer skips the query as well as the store.
    if (pIsRunning != nullptr) *pIsRunning = TERVWinIsSambaRunning();
    return 0;
}
