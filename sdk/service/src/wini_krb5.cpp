// The Kerberos configuration of a join, and the Kerberos login.
#include <syslog.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "terv_domain.h"
#include "tlibc_check.h"
#include "tlibc_proc.h"
#include "tlibc_raii.h"
#include "tlibc_str.h"
#include "win_tool_run.h"

namespace {

// Writes the Kerberos configuration for a realm and then tests the account by running kinit with
// the password on its standard input. Each login attempt writes the file first, then syncs the
// clock with the realm, then runs kinit, since both tools run against the new settings. With a DC
// list in use, a first attempt that kinit answers with an error is repeated once with DNS lookup
// of KDCs turned off. Failures of the login are recorded with TERVWinState1Set.
constexpr const char kKrb5Conf[] = "/etc/krb5.conf";
constexpr const char kStep[] = "WINIDoKrb5Login";

std::string Krb5ConfText(const TERV_WIN_JOIN_INFO &info, bool useList, bool firstAttempt)
{
    const std::string realm = info.szRealm;
    std::string text = "[libdefaults]\n";
    text += "\tdefault_realm = " + realm + "\n";
    text += "\tdns_lookup_realm = true\n";
    // Only the second attempt with a list writes "false"; without a list DNS stays on, as no kdc
    // line would be written.
    text += std::string("\tdns_lookup_kdc = ") + (firstAttempt || !useList ? "true" : "false") + "\n\n";
    text += "[realms]\n";
    text += "\t" + realm + " = {\n";
    if (useList) {
        for (const std::string &item : terv_service::CommaItems(info.szDCList)) {
            // A bare "*" names no host, so it gets no kdc line.
            if (item != "*") text += "\t\tkdc = " + terv_service::WithoutPort(item) + "\n";
        }
    }
    text += "\t}\n";
    return text;
}

// The first line of the error output less its last two bytes (its line end
// and the byte before it).
std::string FirstErrorLine(const std::string &err)
{
    size_t end = err.find('\n');
    std::string line = err.substr(0, end == std::string::npos ? std::string::npos : end + 1);
    // With its line end kept, "failed.\n" becomes "failed"; a line under two bytes becomes empty.
    line.resize(line.size() >= 2 ? line.size() - 2 : 0);
    return line;
}

}  // namespace

// Returns 1 on success and -1 on failure, unlike the login, which returns 0 on success.
int TERVWinCreateKrb5Conf(const TERV_WIN_JOIN_INFO *pInfo, int withAddresses, int firstAttempt)
{
    if (!TLIBC_ARG_CHECK(((void *)0) != pInfo)) return -1;
    // A line break would add settings to the Kerberos configuration.
    if (tlibc::HasLineBreak(pInfo->szRealm) || tlibc::HasLineBreak(pInfo->szDCList)) {
        TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER);
        return -1;
    }
    const bool useList = withAddresses && pInfo->szDCList[0] != '\0';
    const std::string text = Krb5ConfText(*pInfo, useList, firstAttempt != 0);
    tlibc::File fp(fopen(kKrb5Conf, "w"));
    if (!fp) {
        TLIBC_ERR_SET(TLIBC_ERR_OPEN_FAILED);
        return -1;
    }
    // Buffered text may reach the disk only at the close, so the result of fclose counts too;
    // release() keeps fp from closing the file a second time.
    if (fputs(text.c_str(), fp.get()) == EOF || fclose(fp.release()) != 0) {
        TLIBC_ERR_SET(TLIBC_ERR_WRITE_FAILED);
        return -1;
    }
    return 1;
}

int WINIDoKrb5Login(TERV_WIN_JOIN_INFO *pInfo, int withAddresses)
{
    // The realm and the user each begin a tool's argument, where a leading option would change
    // what the tool does.
    if (!TLIBC_ARG_CHECK(((void *)0) != pInfo) || !TLIBC_ARG_CHECK(((void *)0) != pInfo->szUser) ||
        !TLIBC_ARG_CHECK(((void *)0) != pInfo->szPassword) ||
        !TLIBC_ARG_CHECK(!terv_service::OptionLike(pInfo->szUser)) ||
        !TLIBC_ARG_CHECK(!terv_service::OptionLike(pInfo->szRealm))) {
        return -1;
    }
    // Runs at most twice, because the continue below needs firstAttempt to be 1.
    for (int firstAttempt = 1;; firstAttempt = 0) {
        if (TERVWinCreateKrb5Conf(pInfo, withAddresses, firstAttempt) == -1) {
            syslog(LOG_ERR, "%s:%d can't create krb5 conf", TLIBC_SRC_FILE, __LINE__);
            TERVWinState1Set(kStep, "Error System.");
            return -1;
        }
        TLIBC_RUN sync;
        sync.argv = {TERV_SYNC_DC_TIME_TOOL, pInfo->szRealm};
        // The result is not used: a failed time sync doesn't stop the login, though Kerberos
        // rejects clocks that are too far apart.
        TLIBCProcRun(&sync);

        TLIBC_RUN kinit;
        kinit.argv = {TERV_KINIT_TOOL, std::string(pInfo->szUser) + "@" + pInfo->szRealm};
        kinit.hasInput = true;
        kinit.input = std::string(pInfo->szPassword) + "\n";
        kinit.err.mode = TLIBC_RUN_CAPTURE;
        TLIBCProcRun(&kinit);
        if (!kinit.started) {
            syslog(LOG_ERR, "%s:%d %s fail", TLIBC_SRC_FILE, __LINE__, TERV_KINIT_TOOL);
            TERVWinState1Set(kStep, "Error System.");
            return -1;
        }
        if (kinit.err.captured.empty()) {
            syslog(LOG_INFO, "%s:%d kinit success", TLIBC_SRC_FILE, __LINE__);
            return 0;
        }
        // Only a login with the DC list has another configuration to try.
        if (firstAttempt && withAddresses && pInfo->szDCList[0] != '\0') continue;
        const std::string reason = FirstErrorLine(kinit.err.captured);
        syslog(LOG_ERR, "%s:%d kinit failed %s", TLIBC_SRC_FILE, __LINE__, reason.c_str());
        TERVWinState1Set(kStep, reason.c_str());
        return -1;
    }
}
