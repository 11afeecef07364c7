// Reloading the firewall's rules through its start-up script.
#include <syslog.h>

#include "service_run.h"
#include "terv_firewall.h"
#include "tlibc_err.h"

namespace {

constexpr char kScript[] = "/usr/terv/etc/rc.d/S01iptables.sh";

}  // namespace

int TERVFirewallRulesReload(const char *szDir, int flag)
{
    if (szDir == nullptr) {
        TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER);
        return -1;
    }
    // Counts as done once the script ran, whatever its status.
    int rc = ServiceProgramRun(kScript, "force-reload", flag != 0 ? "1" : "0", szDir);
    if (rc == -1) {
        TLIBC_ERR_SET(TLIBC_ERR_EXEC_FAILED);
        syslog(LOG_ERR, "%s:%d Failed to do command '%s force-reload %s'. ret=%d", TLIBC_SRC_FILE, __LINE__, kScript,
               szDir, rc);
        return -1;
    }
    return 0;
}

int TERVFirewallReload()
{
    return TERVFirewallRulesReload(TERV_FIREWALL_DIR, 0);
}
