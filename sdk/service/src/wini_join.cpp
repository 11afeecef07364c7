// One join attempt with the Samba tool against the servers of the domain.
#include <syslog.h>

#include <cctype>
#include <cstdio>
#include <string>
#include <vector>

#include "terv_domain.h"
#include "tlibc_check.h"
#include "tlibc_file_util.h"
#include "tlibc_proc.h"
#include "tlibc_raii.h"
#include "tlibc_str.h"
#include "win_tool_run.h"

namespace {

constexpr const char kSmbAds[] = "/usr/terv/etc/smb.ads";
constexpr const char kLastJoinInfo[] = TERV_WIN_PRIVATE_DIR "last_join_info";
constexpr const char kStep[] = "WINICheckAndJoinDomain";

std::string SmbAdsText(const TERV_WIN_JOIN_INFO &info, int ads, int sign)
{
    std::string text = "[global]\n";
    if (ads) {
        text += "security=ads\n";
        text += std::string("workgroup=") + info.szNetBIOSDomain + "\n";
        if (sign == 1) text += "client ldap sasl wrapping=sign\n";
        text += std::string("realm=") + info.szRealm + "\n";
    } else {
        text += "security=domain\n";
        text += std::string("workgroup=") + info.szNetBIOSDomain + "\n";
        text += "realm=*\n";
        text += "client NTLMv2 auth=no\n";
    }
    if (info.szDCList[0] != '\0') text += std::string("password server=") + info.szDCList + "\n";
    return text;
}

// A DC item the join tool may be pointed at: a name or address and a port.
bool UsableServer(const std::string &item)
{
    if (item.empty() || item.find('*') != std::string::npos || terv_service::OptionLike(item)) return false;
    for (unsigned char c : item) {
        if (!isalnum(c) && c != '.' && c != '-' && c != ':') return false;
    }
    return true;
}

// One run of the join tool; the password goes on its standard input only.
bool Join(const TERV_WIN_JOIN_INFO &info, int ads, const std::string &server)
{
    TLIBC_RUN run;
    run.argv = {TERV_NET_TOOL, ads ? "ads" : "rpc", "join", "-U", info.szUser, "-s", kSmbAds};
    if (!server.empty()) {
        run.argv.push_back("-S");
        run.argv.push_back(server);
    }
    run.hasInput = true;
    run.input = std::string(info.szPassword) + "\n";
    run.out = {TLIBC_RUN_APPEND, kLastJoinInfo, ""};
    run.err = {TLIBC_RUN_APPEND, kLastJoinInfo, ""};
    return TLIBCProcRun(&run) == 0;
}

struct RemoveOnExit {
    ~RemoveOnExit() { TLIBCFileUnlink(kSmbAds); }
};

}  // namespace

int WINICheckAndJoinDomain(TERV_WIN_JOIN_INFO *pInfo, int ads, int sign)
{
    if (!TLIBC_ARG_CHECK(((void *)0) != pInfo) || !TLIBC_ARG_CHECK(((void *)0) != pInfo->szUser) ||
        !TLIBC_ARG_CHECK(((void *)0) != pInfo->szPassword)) {
        return -1;
    }
    RemoveOnExit removeSmbAds;
    // These land in smb.ads, where a line break would add settings and a
    // final backslash join the next line on.
    if ((ads && !terv_service::RealmOk(pInfo->szRealm)) ||
        !terv_service::WorkgroupNameOk(pInfo->szNetBIOSDomain, sizeof pInfo->szNetBIOSDomain) ||
        !terv_service::DcListOk(pInfo->szDCList)) {
        TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER);
        syslog(LOG_ERR, "%s:%d name of the domain that smb.ads would not keep", TLIBC_SRC_FILE, __LINE__);
        TERVWinState1Set(kStep, "Error System.");
        return -1;
    }
    const std::vector<std::string> dcs = terv_service::CommaItems(pInfo->szDCList);

    tlibc::File fp(fopen(kSmbAds, "w"));
    if (!fp) {
        syslog(LOG_ERR, "%s:%d can't open smb.ads", TLIBC_SRC_FILE, __LINE__);
        TERVWinState1Set(kStep, "Error System.");
        return -1;
    }
    const std::string text = SmbAdsText(*pInfo, ads, sign);
    if (fputs(text.c_str(), fp.get()) == EOF || fclose(fp.release()) != 0) {
        syslog(LOG_ERR, "%s:%d write smb.ads fail", TLIBC_SRC_FILE, __LINE__);
        if (ads) TERVWinState1Set(kStep, "Error System.");
        return -1;
    }

    bool joined = Join(*pInfo, ads, "");
    // The DCs are tried from the last of the list.
    for (auto it = dcs.rbegin(); ads && !joined && it != dcs.rend(); ++it) {
        if (UsableServer(*it)) joined = Join(*pInfo, ads, *it);
    }
    if (!joined) {
        TERVWinState1Set(kStep, "join domain fail");
        return -1;
    }
    syslog(LOG_INFO, "%s:%d joined domain %s", TLIBC_SRC_FILE, __LINE__, sign == 1 ? "with signing" : "");
    return 0;
}
