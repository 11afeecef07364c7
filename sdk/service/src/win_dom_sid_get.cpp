// The domain's SID.
#include <syslog.h>

#include <cstring>
#include <string>

#include "terv_domain.h"
#include "tlibc_check.h"
#include "tlibc_proc.h"
#include "win_domain_paths.h"

namespace {

// The SID the winbind tool gives for the domain name: 1, or 0 (error code set).
int SidOf(const char *szName, char *szBuf, size_t cbBuf)
{
    std::string out;
    bool started = false;
    // Only a tool that could not be started is an error here; one that ran without naming a SID
    // ends in the not-found code below.
    tlibc::ProcCapture({TERV_WBINFO_TOOL, "-D", szName}, &out, &started);
    if (!started) {
        syslog(LOG_ERR, "%s:%d Execute %s failed!", TLIBC_SRC_FILE, __LINE__, TERV_WBINFO_TOOL);
        TLIBC_ERR_SET(TLIBC_ERR_OPEN_FAILED);
        return 0;
    }
    for (const std::string &line : terv_service::TextLines(out)) {
        if (line.rfind("SID", 0) != 0) continue;
        size_t colon = line.find(':');
        if (colon == std::string::npos) break;
        // A line "SID : S-1-5-21-7" is cut after its colon to " S-1-5-21-7", and dropping the one
        // leading space leaves "S-1-5-21-7".
        std::string sid = line.substr(colon + 1);
        if (!sid.empty() && sid[0] == ' ') sid.erase(0, 1);
        // The copy takes the terminating null too, so a SID of 10 characters needs a buffer of at
        // least 11.
        if (sid.size() >= cbBuf) {
            TLIBC_ERR_SET(TLIBC_ERR_NO_SPACE);
            return 0;
        }
        memcpy(szBuf, sid.c_str(), sid.size() + 1);
        return 1;
    }
    TLIBC_ERR_SET(TLIBC_ERR_NOT_EXIST);
    return 0;
}

}  // namespace

// Returns 1 with the SID, 0 when the query reports no domain or nothing running, and -1 on
// failure.
int TERVWinDomSidGet(char *szSID, size_t cbSID)
{
    if (!TLIBC_ARG_CHECK(((void *)0) != szSID) || !TLIBC_ARG_CHECK(0 < cbSID)) return -1;
    char name[256];
    int isDomain = 0;
    int isRunning = 0;
    if (WINIQuery1(name, sizeof name, &isDomain, &isRunning) != 0) return -1;
    if (!isDomain || !isRunning) return 0;
    if (SidOf(name, szSID, cbSID) == 1) return 1;

    // The realm may be unknown to winbind where the workgroup is not.
    char workgroup[256];
    if (TERVWinWorkgroupGet(workgroup, sizeof workgroup) != 0) return -1;
    if (SidOf(workgroup, szSID, cbSID) == 1) return 1;
    TLIBC_ERR_SET(TLIBC_ERR_CODE_DB00);
    return -1;
}
