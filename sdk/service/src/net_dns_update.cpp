// Installing the resolver file the DNS mode chooses, and reloading the daemons that use it.
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "terv_ddns.h"
#include "terv_net_config.h"
#include "terv_net_service.h"
#include "terv_pppoe.h"
#include "tlibc_err.h"
#include "tlibc_file_key_value.h"
#include "tlibc_file_lock.h"
#include "tlibc_file_util.h"
#include "tlibc_proc.h"

namespace {

constexpr char kResolv[] = "/etc/resolv.conf";
constexpr char kUpdate[] = "/etc/resolv.conf.update";
constexpr char kStatic[] = "/etc/resolv.conf.static";
constexpr char kPppoe[] = "/etc/ppp/resolv.conf.pppoe";
constexpr char kDhcpc[] = "/etc/dhcpc/resolv.conf";
constexpr uint32_t kRelayDaemon = 0x40000;

// The resolver file the mode picks, or null when none is to be installed.
const char *ChooseSource()
{
    char mode[16] = {};
    TLIBCFileGetKeyValue(TLIBC_INFO_FILE, "dns_mode", mode, sizeof mode, 0);
    if (strcmp(mode, "static") == 0) return TLIBCFileIsRegular(kStatic) == 1 ? kStatic : nullptr;
    // A failed state test counts as a link that is up.
    if (TLIBCFileIsRegular(kPppoe) == 1 && TERVServicePPPoEIsConnected(0) != 0) return kPppoe;
    if (TLIBCFileIsRegular(kDhcpc) == 1) {
        if (TLIBCProcIsProcAlive("/sbin/dhcpcd") == 1) return kDhcpc;
        TLIBCFileUnlink(kDhcpc);  // left behind by a client that is gone
    }
    return nullptr;
}

// Moves the source into place; false after the old file was put back.
bool Install(const char *source)
{
    if (tlibc::ExistsNoFollow(kResolv) && TLIBCFileRename(kResolv, kUpdate) != 0) {
        TLIBC_ERR_SET(TLIBC_ERR_RENAME_FAILED);
        return false;
    }
    TLIBC_RUN copy;
    copy.argv = {"/bin/cp", source, kResolv};
    copy.asCaller = true;
    copy.out.mode = copy.err.mode = TLIBC_RUN_INHERIT;
    bool ok = TLIBCProcRun(&copy) == 0;
    if (!ok) {
        syslog(LOG_ERR, "%s:%d copy %s form %s failed: %m", TLIBC_SRC_FILE, __LINE__, kResolv, source);
        TLIBC_ERR_SET(TLIBC_ERR_COPY_FAILED);
    } else if (chmod(kResolv, 0644) != 0) {
        syslog(LOG_ERR, "%s:%d chmod %s failed: %m", TLIBC_SRC_FILE, __LINE__, kResolv);
        TLIBC_ERR_SET(TLIBC_ERR_EXEC_FAILED);
        ok = false;
    }
    if (!ok && tlibc::ExistsNoFollow(kUpdate)) TLIBCFileRename(kUpdate, kResolv);
    return ok;
}

}  // namespace

int TERVNetDNSUpdate()
{
    int result = 0;
    bool locked = false;
    const char *source = ChooseSource();
    if (source != nullptr && TLIBCProcExec("/usr/bin/diff", source, kResolv, nullptr, nullptr) != 0) {
        locked = TLIBCFileLock(TLIBC_LOCK_HOST | TLIBC_LOCK_EXCLUSIVE_NB, 5) == 0;
        if (!locked) {
            syslog(LOG_ERR, "%s:%d TLIBCFileLock failed." TLIBC_ERR_FMT, TLIBC_SRC_FILE, __LINE__, TLIBC_ERR_ARGS);
            if (tlibc::ExistsNoFollow(kUpdate)) TLIBCFileRename(kUpdate, kResolv);
            result = -1;
        } else if (!Install(source)) {
            result = -1;
        } else {
            TERVServiceDDNSDaemonAction(TLIB_NET_SERVICE_RELOAD);
            TLIBNetService(kRelayDaemon, TLIB_NET_SERVICE_RELOAD, nullptr);
        }
    }
    if (result == 0) TLIBCFileUnlink(kUpdate);
    TLIBCFileUnlink(kStatic);
    if (locked) TLIBCFileUnlock(TLIBC_LOCK_HOST);
    return result;
}
