// The NAS's NetBIOS name, and whether a name is the domain controller's.
#include <strings.h>
#include <syslog.h>

#include <cstdio>

#include "terv_domain.h"
#include "terv_net.h"
#include "tlibc_check.h"
#include "tlibc_file_section.h"

// Takes the NetBIOS name from the Samba configuration, or the system's host name when that key is
// missing or empty, and compares it with another name without regard to case.
int WINIHostNameGet(char *szBuf, int cbBuf)
{
    // The fallback below is given no buffer size, so a buffer under 64 bytes is refused up front.
    if (!TLIBC_ARG_CHECK(((void *)0) != szBuf) || !TLIBC_ARG_CHECK(64 <= cbBuf)) return -1;
    if (TLIBCFileGetSectionValue(TERV_SMB_CONF, "global", "netbios name", szBuf, cbBuf) == 0 && szBuf[0] != '\0') {
        return 0;
    }
    if (TERVNetLnxGetHostname(szBuf) == 1) return 0;
    syslog(LOG_ERR, "%s:%d can't get HostName", TLIBC_SRC_FILE, __LINE__);
    return -1;
}

int WINIIsHostNameDCName(const char *szName)
{
    char host[64] = {};
    // A host name that can't be read counts as no match.
    if (szName == nullptr || WINIHostNameGet(host, sizeof host) != 0 || host[0] == '\0') return 0;
    if (strcasecmp(host, szName) != 0) return 0;
    syslog(LOG_ERR, "%s:%d QA HostName [%s] is the same as DC netbios name [%s]", TLIBC_SRC_FILE, __LINE__, host,
           szName);
    return 1;
}
