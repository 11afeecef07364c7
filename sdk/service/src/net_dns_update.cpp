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
#include "tlibc_file_rewrite.h"
#include "tlibc_file_util.h"
#include "tlibc_fixed_path.h"
#include "tlibc_proc.h"
#include "tlibc_raii.h"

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

// Writes the source as the new file beside the live one, 0644 (the static
// list is root's 0600), and renames it over the live one: a cut leaves the
// old file or the new one. false with the old file in place.
bool Install(const char *source)
{
    tlibc::File in(tlibc::FopenNoFollow(source, "r"));
    tlibc::FileRewrite rw(kResolv);
    rw.SetOwnerAndMode(geteuid(), getegid(), 0644);
    rw.SyncFolder();
    if (!in || !rw.Begin() || !rw.CopyFrom(in.get()) || !rw.Commit()) {
        syslog(LOG_ERR, "%s:%d copy %s form %s failed: %m", TLIBC_SRC_FILE, __LINE__, kResolv, source);
        TLIBC_ERR_SET(TLIBC_ERR_COPY_FAILED);
        return false;
    }
    return true;
}

// The live file already holds the source: it only gets its mode back, in
// place, when a cut run left it otherwise.
void KeepMode()
{
    struct stat st {};
    if (lstat(kResolv, &st) != 0 || !S_ISREG(st.st_mode) || (st.st_mode & 07777) == 0644) return;
    if (chmod(kResolv, 0644) != 0) syslog(LOG_ERR, "%s:%d chmod %s failed: %m", TLIBC_SRC_FILE, __LINE__, kResolv);
}

}  // namespace

int TERVNetDNSUpdate()
{
    int result = 0;
    bool locked = false;
    // A run cut between the old file's move aside and the copy left none.
    if (!tlibc::ExistsNoFollow(kResolv) && tlibc::ExistsNoFollow(kUpdate)) TLIBCFileRename(kUpdate, kResolv);
    const char *source = ChooseSource();
    const bool same = source != nullptr && TLIBCProcExec("/usr/bin/diff", source, kResolv, nullptr, nullptr) == 0;
    if (same) KeepMode();
    if (source != nullptr && !same) {
        locked = TLIBCFileLock(TLIBC_LOCK_HOST | TLIBC_LOCK_EXCLUSIVE_NB, 5) == 0;
        if (!locked) {
            syslog(LOG_ERR, "%s:%d TLIBCFileLock failed." TLIBC_ERR_FMT, TLIBC_SRC_FILE, __LINE__, TLIBC_ERR_ARGS);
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
