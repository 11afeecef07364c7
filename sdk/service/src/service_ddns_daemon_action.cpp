// Stopping, starting, restarting or reloading the dynamic-DNS daemon.
#include <syslog.h>

#include "terv_ddns.h"
#include "tlibc_err.h"
#include "terv_net_service.h"
#include "tlibc_proc.h"

namespace {

// Turns an action into a run of the daemon's script or into hang-up signals. Start and restart
// both run the script's restart, while stop and reload first look for the running daemon and
// return 0 without one. Otherwise the result is 1, also for an action not handled here, or -1 when
// the deciding command fails.
constexpr char kScript[] = "/usr/terv/etc/rc.d/S09DDNS.sh";
constexpr char kDaemon[] = "/usr/terv/sbin/ddnsd";

}  // namespace

int TERVServiceDDNSDaemonAction(int action)
{
    int status = 0;
    switch (action) {
    case TLIB_NET_SERVICE_START:
    case TLIB_NET_SERVICE_RESTART:
        status = TLIBCProcExec(kScript, "restart", nullptr, nullptr, nullptr);
        break;
    case TLIB_NET_SERVICE_STOP:
    case TLIB_NET_SERVICE_RELOAD:
        if (TLIBCProcPsMatch(kDaemon) != 1) return 0;
        if (action == TLIB_NET_SERVICE_STOP) {
            status = TLIBCProcExec(kScript, "stop", nullptr, nullptr, nullptr);
            break;
        }
        {
            const char *heartbeat = "/bin/kill -HUP `cat /var/run/heartbeatd.pid`";
            int rc = TLIBCProcShellRun(heartbeat);
            // A failed heartbeat signal is only logged; the result of a reload rests on the ddnsd
            // signal alone.
            if (rc != 0) syslog(LOG_ERR, "%s:%d failed to [%s], ret=%d", TLIBC_SRC_FILE, __LINE__, heartbeat, rc);
        }
        status = TLIBCProcShellRun("/bin/kill -HUP `cat /var/run/ddnsd.pid`");
        break;
    default:
        return 1;
    }
    if (status != 0) {
        syslog(LOG_ERR, "%s(%d) : Failed to do action %d on DDNS daemon, return value=%d", __func__, __LINE__, action,
               status);
        return -1;
    }
    return 1;
}
