// Starting and stopping the network backup service.
#include <cstring>

#include "terv_netbkp.h"
#include "tlibc_err.h"
#include "tlibc_file_key_value.h"
#include "tlibc_proc.h"

int TERVNetbkpService(int action)
{
    const char *verb = action == 1 ? "stop" : action == 2 ? "start" : nullptr;
    if (verb == nullptr) {
        TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER);
        return -1;
    }
    for (const char *script : {"/usr/terv/etc/rc.d/S84rsyncd.sh", "/usr/terv/etc/rc.d/S85tervnetbkpd.sh"}) {
        if (tlibc::ProcExitStatus({script, verb}) < 0) return -1;
    }
    char ssh[16] = {};
    if (TLIBCFileGetKeyValue(TLIBC_INFO_DEFAULTS_FILE, "supportssh", ssh, sizeof(ssh), 0) <= 0) {
        TLIBC_ERR_SET(TLIBC_ERR_READ_FAILED);
        return -1;
    }
    if (strcmp(ssh, "yes") != 0) return 0;
    // Network backup runs over the secure shell, which stays: it is
    // restarted, not stopped.
    return tlibc::ProcExitStatus({"/usr/terv/etc/rc.d/S95sshd.sh", action == 2 ? "start" : "restart"}) < 0
               ? -1
               : 0;
}
