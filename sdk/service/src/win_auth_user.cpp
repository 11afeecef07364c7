// The account winbind authenticates with, read from and stored through the Samba tools.
#include <syslog.h>

#include <cstring>
#include <string>

#include "terv_domain.h"
#include "tlibc_check.h"
#include "tlibc_proc.h"
#include "win_domain_paths.h"

namespace {

// Copies [begin, end) of the line with its terminating zero when it fits.
bool CopyPart(const std::string &line, size_t begin, size_t end, char *szBuf, int cbBuf)
{
    // Callers must pass begin no greater than end, or the unsigned subtraction wraps.
    const size_t len = end - begin;
    // The extra one is the terminating zero: 15 characters fit a buffer of 16, but 16 do not. The
    // cast relies on cbBuf being positive, which TERVWinGetAuthUser checks first.
    if (len + 1 > static_cast<size_t>(cbBuf)) return false;
    memcpy(szBuf, line.data() + begin, len);
    szBuf[len] = '\0';
    return true;
}

}  // namespace

int TERVWinGetAuthUser(char *szDomain, int cbDomain, char *szUser, int cbUser, char *szPass, int cbPass)
{
    if (szDomain == nullptr || cbDomain <= 0 || szUser == nullptr || cbUser <= 0 || szPass == nullptr ||
        cbPass <= 0) {
        syslog(LOG_ERR, "%s:%d get auth user parameter fail", TLIBC_SRC_FILE, __LINE__);
        TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER);
        return -1;
    }
    std::string out;
    // Declared after the string it refers to, so it is destroyed first, while the string still
    // exists.
    terv_service::SecretWipe wipeOut{out};
    bool started = false;
    // The tool's exit status is not looked at; past a failed start, the text it printed decides.
    tlibc::ProcCapture({TERV_NET_TOOL, "getauthuser"}, &out, &started);
    if (!started) {
        syslog(LOG_ERR, "%s:%d get auth user fail", TLIBC_SRC_FILE, __LINE__);
        return -1;
    }
    // With no line end, find_first_of gives npos and substr takes the whole output.
    std::string line = out.substr(0, out.find_first_of("\r\n"));
    terv_service::SecretWipe wipeLine{line};
    // Without "DOMAIN\" the tool told that no account is stored.
    const size_t slash = line.find('\\');
    if (line.empty() || slash == std::string::npos) {
        syslog(LOG_ERR, "%s:%d verify auth user fail", TLIBC_SRC_FILE, __LINE__);
        return -1;
    }
    // The first "%" after the backslash ends the user name, so a password may itself hold one:
    // "CORP\admin%a%b" gives "CORP", "admin" and "a%b".
    size_t percent = line.find('%', slash + 1);
    if (percent == std::string::npos) percent = line.size();
    if (!CopyPart(line, 0, slash, szDomain, cbDomain)) {
        syslog(LOG_ERR, "%s:%d get auth user, domain buffer size not enough", TLIBC_SRC_FILE, __LINE__);
        return -1;
    }
    if (!CopyPart(line, slash + 1, percent, szUser, cbUser)) {
        syslog(LOG_ERR, "%s:%d get auth user, user buffer size not enough", TLIBC_SRC_FILE, __LINE__);
        return -1;
    }
    // Without a "%" this is the end of the line, which gives an empty password rather than an
    // error.
    const size_t passBegin = percent < line.size() ? percent + 1 : line.size();
    if (!CopyPart(line, passBegin, line.size(), szPass, cbPass)) {
        syslog(LOG_ERR, "%s:%d get auth user, pass buffer size not enough", TLIBC_SRC_FILE, __LINE__);
        return -1;
    }
    return 0;
}

// Hands the password to the tool as input, followed by a line end, and not as an argument, where
// the process list would show it. Nothing is returned: a failure is only logged.
void TERVWinSetAuthUser(const char *szDomain, const char *szUser, const char *szPassword)
{
    if (szDomain == nullptr || szUser == nullptr || szPassword == nullptr) {
        syslog(LOG_ERR, "%s:%d set auth user parameter fail", TLIBC_SRC_FILE, __LINE__);
        return;
    }
    TLIBC_RUN run;
    run.argv = {TERV_NET_TOOL, "setauthuser", "-U", szUser, "-W", szDomain};
    run.hasInput = true;
    run.input = std::string(szPassword) + "\n";
    terv_service::SecretWipe wipeInput{run.input};
    if (TLIBCProcRun(&run) != 0) {
        syslog(LOG_ERR, "%s:%d set auth user fail", TLIBC_SRC_FILE, __LINE__);
    }
}
