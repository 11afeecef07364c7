// Starting, stopping and reloading the SFTP service, and whether it runs.
#include <glob.h>
#include <syslog.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "service_run.h"
#include "terv_ftp.h"
#include "tlibc_err.h"
#include "tlibc_proc.h"

namespace {

// Internal SFTP sessions show "sftpd:" and "internal-sftp" as their title.
int HangUpInternalSftp()
{
    glob_t found{};
    // Process folders in /proc are named by number, so the leading digit leaves out entries such
    // as /proc/self.
    const int rc = glob("/proc/[0-9]*/cmdline", 0, nullptr, &found);
    if (rc != 0) {
        globfree(&found);
        if (rc == GLOB_NOMATCH) return 0;
        syslog(LOG_ERR, "%s:%d Failed to glob. err=%d", TLIBC_SRC_FILE, __LINE__, rc);
        return -1;
    }
    for (size_t i = 0; i < found.gl_pathc; ++i) {
        const char *path = found.gl_pathv[i];
        FILE *fp = fopen(path, "r");
        if (fp == nullptr) {
            syslog(LOG_ERR, "%s:%d Failed to fopen [%s]. err=%m", TLIBC_SRC_FILE, __LINE__, path);
            // A process may exit between the glob and this open; the remaining ones still get
            // their signal.
            continue;
        }
        char line[1024] = "";
        // Arguments in cmdline are separated by NUL bytes, so both string tests below see the text
        // up to the first NUL. A process with an empty cmdline reads nothing and is skipped.
        const bool read = fgets(line, sizeof(line), fp) != nullptr;
        fclose(fp);
        if (!read || strncmp(line, "sftpd:", 6) != 0 || strstr(line, "internal-sftp") == nullptr) continue;
        // For "/proc/4312/cmdline" atoi starts at "4312/cmdline" and stops at the slash, giving
        // 4312.
        const int pid = atoi(path + strlen("/proc/"));
        // Process number 0 would send the signal to the caller's own process group.
        if (pid > 0) kill(pid, SIGHUP);
    }
    globfree(&found);
    return 0;
}

}  // namespace

int TERVFTPSftpService(int action)
{
    const char *verb = nullptr;
    switch (action) {
    case TERV_SFTP_START: verb = "start"; break;
    case TERV_SFTP_STOP: verb = "stop"; break;
    case TERV_SFTP_RESTART: verb = "restart"; break;
    // Reload leaves the verb null, which takes it past the script to the part that depends on the
    // port.
    case TERV_SFTP_RELOAD: break;
    default:
        syslog(LOG_ERR, "%s:%d Unknown action: %d", TLIBC_SRC_FILE, __LINE__, action);
        TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER);
        return -1;
    }
    if (verb != nullptr) {
        if (ServiceProgramRun("/usr/terv/etc/rc.d/S99sftpd.sh", verb) < 0) {
            TLIBC_ERR_SET(TLIBC_ERR_EXEC_FAILED);
            syslog(LOG_ERR, "%s:%d Failed restart SFTP. " TLIBC_ERR_FMT, TLIBC_SRC_FILE, __LINE__, TLIBC_ERR_ARGS);
            return -1;
        }
        return 0;
    }
    TERV_SFTP_CONF conf{};
    if (TERVFTPSftpConfGet(TERV_SFTP_CONF_SETTINGS, &conf) != 0) return -1;
    int ret = 0;
    if (conf.port == 22) {
        // The SSH server serves SFTP on its own port.
        if (ServiceProgramRun("/usr/terv/bin/tervsshdutils", "--hup", "sftpd") != 0) {
            TLIBC_ERR_SET(TLIBC_ERR_EXEC_FAILED);
            syslog(LOG_ERR, "%s:%d Failed hup SFTP. " TLIBC_ERR_FMT, TLIBC_SRC_FILE, __LINE__, TLIBC_ERR_ARGS);
            ret = -1;
        }
    } else {
        // On another port the sessions are found by their process title and signalled one by one.
        ret = HangUpInternalSftp();
    }
    // The settings hold an allocated string, so both branches set ret and meet here instead of
    // returning early.
    TERVFTPSftpConfFree(&conf);
    return ret;
}

int TERVFTPSftpIsRunning()
{
    TERV_SFTP_CONF conf{};
    if (TERVFTPSftpConfGet(TERV_SFTP_CONF_SETTINGS, &conf) != 0) {
        syslog(LOG_ERR, "%s (%d) Failed to get SFTP original config.", TLIBC_SRC_FILE, __LINE__);
        return 0;
    }
    // The port decides which process stands for the service: sshd on 22, sftpd otherwise. A live
    // process counts only when the service is also enabled.
    const int ret = conf.enabled && TLIBCProcIsProcAlive(conf.port == 22 ? "sshd" : "sftpd") == 1 ? 1 : 0;
    TERVFTPSftpConfFree(&conf);
    return ret;
}
