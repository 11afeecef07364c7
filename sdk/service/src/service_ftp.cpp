// The FTP switch, and whether the FTP service is enabled and runs.
#include <strings.h>

#include "service_run.h"
#include "terv_ftp.h"
#include "tlibc_err.h"
#include "tlibc_file_key_value.h"
#include "tlibc_file_lock.h"
#include "tlibc_proc.h"

namespace {

// 1 when "runftpd" is "yes" in any case; 0 when not, missing or unreadable.
int RunFtpdIsYes()
{
    char buf[20] = "";
    if (TLIBCFileGetKeyValue(TLIBC_INFO_FILE, "runftpd", buf, sizeof(buf), 0) <= 0) return 0;
    return strcasecmp(buf, "yes") == 0 ? 1 : 0;
}

}  // namespace

int TERVServiceFTPEnable(int on)
{
    // Only values above 1 are refused; 0 and negative values all switch the service off.
    if (on > 1) {
        TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER);
        return -1;
    }
    // The setting is stored before the script runs, so a script failure returns -1 with the new
    // value already written.
    if (TLIBCINFOSetKeyValue("runftpd", on == 1 ? "yes" : "no") != 0) return -1;
    if (ServiceProgramRun("/usr/terv/etc/rc.d/S99ftpd.sh", on == 1 ? "start" : "stop") < 0) {
        TLIBC_ERR_SET(TLIBC_ERR_EXEC_FAILED);
        return -1;
    }
    return 0;
}

int TERVServiceFTPIsEnabled()
{
    // A lock that cannot be had reads as not enabled, whereas TERVServiceFTPIsRunning reports it
    // as -1.
    if (TLIBCFileLock(TLIBC_LOCK_TERVINFO | TLIBC_LOCK_SHARED_NB, 10) != 0) return 0;
    const int ret = RunFtpdIsYes();
    TLIBCFileUnlock(TLIBC_LOCK_TERVINFO);
    return ret;
}

int TERVServiceFTPIsRunning()
{
    if (TLIBCFileLock(TLIBC_LOCK_TERVINFO | TLIBC_LOCK_SHARED_NB, 5) != 0) return -1;
    int ret = 0;
    // Processes are looked up only when the setting is yes; an ftpd running while it is no gives
    // 0.
    if (RunFtpdIsYes() == 1) {
        int pids[256];
        const int n = TLIBCPs("ftpd", pids, 256);
        // The count is reduced to its sign: 3 processes give 1, none give 0, a failed lookup gives
        // -1.
        ret = n > 0 ? 1 : (n == 0 ? 0 : -1);
    }
    if (TLIBCFileUnlock(TLIBC_LOCK_TERVINFO) != 0) return -1;
    return ret;
}

int TERVServiceFTPStatusGet()
{
    return TERVServiceFTPIsRunning();
}
