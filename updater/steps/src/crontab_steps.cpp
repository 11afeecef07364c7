#include <syslog.h>
#include <unistd.h>

#include "tlibc_err.h"
#include "updt_crontab_steps.h"
#include "updt_shell_status.h"

namespace {

// grep -v ends with 1 when it drops every line, which is a good result;
// anything above means the copy is not the crontab and must not replace it.
bool FilterRan(int status)
{
    return status == 0 || status == 1;
}

}  // namespace

int UpdateCrondConf(void)
{
    const char kMove[] = "mv -f /tmp/crontab_tmp /etc/crontab";

    int status = UPDTShellStatus("grep -v 'vacuumdb' /etc/crontab > /tmp/crontab_tmp");
    if (!FilterRan(status)) unlink("/tmp/crontab_tmp");
    if (!FilterRan(status) || UPDTShellStatus(kMove) < 0) {
        syslog(LOG_ERR, "%s:%d Failed to remove vacuumdb from crontab.", TLIBC_SRC_FILE, __LINE__);
    }

    status = UPDTShellStatus("grep -v '/bin/rm -f /var/log/\\*.html' /etc/crontab > /tmp/crontab_tmp");
    if (!FilterRan(status)) {
        unlink("/tmp/crontab_tmp");
        syslog(LOG_ERR, "%s:%d Failed to remove \"rm -f /var/log/\\*.html\" from crontab.", TLIBC_SRC_FILE,
               __LINE__);
    } else if (UPDTShellStatus(kMove) < 0) {
        syslog(LOG_ERR, "%s:%d Failed to remove \"rm -f /var/log/*.html\" from crontab.", TLIBC_SRC_FILE, __LINE__);
    }

    syslog(LOG_ERR, "%s:%d %s", TLIBC_SRC_FILE, __LINE__, "UpdateCrondConf");
    return 0;
}
