// The name of a domain account by its SID.
#include <syslog.h>

#include <cstdio>
#include <string>

#include "terv_domain.h"
#include "tlibc_check.h"
#include "tlibc_proc.h"
#include "win_domain_paths.h"

// Asks the wbinfo tool for the account behind a SID and copies the name, domain prefix included,
// into the caller's buffer. Returns 0, or -1 when the tool cannot be started or its first line is
// empty or holds no blank.
int TERVDomainNameGetBySid(const char *szSid, char *szBuf, size_t cbBuf)
{
    if (!TLIBC_ARG_CHECK(((void *)0) != szSid) || !TLIBC_ARG_CHECK(((void *)0) != szBuf) ||
        !TLIBC_ARG_CHECK(0 < cbBuf)) {
        return -1;
    }
    std::string out;
    bool started = false;
    tlibc::ProcCapture({TERV_WBINFO_TOOL, "-s", szSid}, &out, &started);
    if (!started) {
        syslog(LOG_ERR, "%s:%d %s fail.", TLIBC_SRC_FILE, __LINE__, TERV_WBINFO_TOOL);
        return -1;
    }
    const auto lines = terv_service::TextLines(out.substr(0, 1023));
    if (lines.empty() || lines[0].empty()) {
        syslog(LOG_ERR, "%s:%d wbinfo Get name fail. sid=%s", TLIBC_SRC_FILE, __LINE__, szSid);
        return -1;
    }
    // "DOMAIN\name TYPE": the name may hold blanks, the type does not.
    const size_t blank = lines[0].rfind(' ');
    if (blank == std::string::npos) return -1;
    // "CORP\Domain Users 2" is cut at its last blank to "CORP\Domain Users"; a longer name is
    // shortened to the buffer.
    snprintf(szBuf, cbBuf, "%s", lines[0].substr(0, blank).c_str());
    return 0;
}
