// Daemon control by service mask: each service's scripts run in order, their results counted, hooks around.
#include "terv_net_service.h"

#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <csignal>
#include <string>

#include "service_run.h"
#include "terv_afp.h"
#include "terv_domain.h"
#include "terv_domain_cache.h"
#include "terv_ftp.h"
#include "terv_netbkp.h"
#include "tlibc_err.h"
#include "tlibc_file_key_value.h"
#include "tlibc_file_lock.h"
#include "tlibc_proc.h"
#include "tlibc_tmp_names.h"

namespace {

// Starts, stops, restarts or reloads the daemons picked by a bit mask and returns a second set of
// bits telling which of them counted. TLIBNetService holds the service lock while Walk goes
// through the rows in a fixed order; each row runs a start-up script, sends a signal or calls a
// helper, and adds its result bit. Mask bits and result bits are numbered separately: FTP is asked
// for with 0x10 and reported as 0x8. With a request record, plugin hooks run before and after the
// walk, and the record's change flags add further rows to the mask.
constexpr const char *kRcDir = "/usr/terv/etc/rc.d/";

// How a row decides success.
enum class Test { Ran, Zero };

// How a row restarts.
enum class Restart {
    Verb,          // the script with "restart"
    StopStart,     // "stop" then "start"; counts as the start does
    StopThenStart  // "stop" and, when it ran, "start"
};

int Script(const char *name, const char *verb)
{
    const std::string path = std::string(kRcDir) + name;
    return ServiceProgramRun(path.c_str(), verb);
}

// A status of 3 passes Ran but fails Zero; -1 fails both.
bool Passed(int status, Test test)
{
    return test == Test::Ran ? status >= 0 : status == 0;
}

// Null marks an action outside the four known ones, and callers test for it before running a
// script.
const char *Verb(int action)
{
    switch (action) {
    case TLIB_NET_SERVICE_STOP: return "stop";
    case TLIB_NET_SERVICE_START: return "start";
    case TLIB_NET_SERVICE_RESTART: return "restart";
    case TLIB_NET_SERVICE_RELOAD: return "reload";
    default: return nullptr;
    }
}

// Stop, start and restart of a plain start-up script row. Reload is the
// caller's business. True when the action counts.
bool ScriptAction(const char *name, int action, Test test, Restart restart)
{
    switch (action) {
    case TLIB_NET_SERVICE_STOP:
    case TLIB_NET_SERVICE_START:
        return Passed(Script(name, Verb(action)), test);
    case TLIB_NET_SERVICE_RESTART:
        if (restart == Restart::Verb) return Passed(Script(name, "restart"), test);
        if (restart == Restart::StopStart) {
            // The stop's status is dropped, so a daemon that was not up is still started and can
            // count.
            Script(name, "stop");
            return Passed(Script(name, "start"), test);
        }
        // A negative status from the stop ends the restart here, and the start is not tried.
        if (Script(name, "stop") < 0) return false;
        return Passed(Script(name, "start"), test);
    default:
        return false;
    }
}

// Rows whose reload is either nothing or the script with a fixed verb.
struct ScriptRow {
    // Bit looked up in the requested mask; the avahi row is asked for with 0x20000 but reported as
    // 0x80000.
    uint32_t mask;
    const char *script;
    // Bit added to the returned value when the row's action counts.
    uint32_t result;
    Test test;
    Restart restart;
    const char *reloadVerb;  // null: reload does nothing
};

// On a reload a null reloadVerb gives false, so the row's result bit stays clear and its script
// does not run.
bool RunRow(const ScriptRow &row, int action)
{
    if (action == TLIB_NET_SERVICE_RELOAD) {
        return row.reloadVerb != nullptr && Passed(Script(row.script, row.reloadVerb), row.test);
    }
    return ScriptAction(row.script, action, row.test, row.restart);
}

// Rows that restart on a reload; they count when the script ran.
bool ReloadAsRestart(const char *name, int action)
{
    // An unknown action leaves verb null, and then nothing runs.
    const char *verb = action == TLIB_NET_SERVICE_RELOAD ? "restart" : Verb(action);
    return verb != nullptr && Script(name, verb) >= 0;
}

uint32_t Afp(int action)
{
    if (action == TLIB_NET_SERVICE_START) {
        Script("S81atalk.sh", "start");
        return 0x1;  // the start always counts
    }
    if (action == TLIB_NET_SERVICE_RELOAD) {
        // The reload goes on only when the query gives a positive value and AFP is running;
        // otherwise no signal is sent and the bit stays clear.
        if (TERVAFPQueryNetwork() <= 0 || TERVAFPIsRunning() != 1) return 0;
        // The shell is needed for the backticks that read the pid file. papd is signalled only
        // after this succeeds, and the bit needs both.
        if (TLIBCProcShellRun("/bin/kill -1 `cat /var/run/afpd.pid ` > /dev/null 2>&1") != 0) return 0;
        return ServiceProgramRun("/usr/bin/killall", "-HUP", "papd") == 0 ? 0x1 : 0;
    }
    return ScriptAction("S81atalk.sh", action, Test::Zero, Restart::StopStart) ? 0x1 : 0;
}

uint32_t Samba(int action)
{
    bool ok = false;
    switch (action) {
    case TLIB_NET_SERVICE_STOP:
    case TLIB_NET_SERVICE_START:
        ok = Script("S80samba.sh", Verb(action)) >= 0;
        break;
    case TLIB_NET_SERVICE_RESTART: {
        const bool stopped = Script("S80samba.sh", "stop") >= 0;
        const bool started = Script("S80samba.sh", "start") >= 0;
        // Both scripts have run by now, and either one is enough: a failed stop followed by a good
        // start still sets the bit.
        ok = stopped || started;
        break;
    }
    case TLIB_NET_SERVICE_RELOAD:
        // When Samba is not running no signal is sent and ok stays false, but the cache is still
        // cleared below.
        if (TERVWinIsSambaRunning()) {
            // With |= each command runs whatever the one before gave, and a single success is
            // enough for the bit.
            ok |= TLIBCProcShellRun("/bin/kill -HUP `/bin/cat /var/run/nmbd.pid 2>/dev/null` > /dev/null 2>&1") == 0;
            ok |= TLIBCProcShellRun("/bin/kill -HUP `/bin/cat /var/run/smbd.pid 2>/dev/null` > /dev/null 2>&1") == 0;
            // winbindd is signalled only when the info file has domainjoined set to yes.
            if (TLIBCFileCheckKeyValue(TLIBC_INFO_FILE, "domainjoined", "yes", 0) == 1) {
                ok |= TLIBCProcShellRun("/bin/kill -HUP `/bin/cat /var/run/winbindd.pid 2>/dev/null` > /dev/null 2>&1") ==
                      0;
            }
        }
        break;
    default:
        return 0;
    }
    // The share cache is dropped after a start, restart or reload even when ok is false; a stop
    // keeps it, and an unknown action has already returned.
    if (action != TLIB_NET_SERVICE_STOP) TERVWinDomainValidShareCacheClear();
    return ok ? 0x4 : 0;
}

uint32_t Ftp(int action)
{
    if (action == TLIB_NET_SERVICE_RELOAD) {
        if (TERVServiceFTPIsEnabled() != 1) return 0;
        // killall gives 0 only if it signalled at least one ftpd, so an enabled service with no
        // process does not count.
        return TLIBCProcShellRun("/usr/bin/killall -HUP ftpd > /dev/null 2>&1") == 0 ? 0x8 : 0;
    }
    return ScriptAction("S99ftpd.sh", action, Test::Ran, Restart::Verb) ? 0x8 : 0;
}

uint32_t Sftp(int action)
{
    // The -1 does not reach the call: an action that sets no value returns in the default case.
    int sftpAction = -1;
    switch (action) {
    case TLIB_NET_SERVICE_STOP: sftpAction = TERV_SFTP_STOP; break;
    case TLIB_NET_SERVICE_START: sftpAction = TERV_SFTP_START; break;
    case TLIB_NET_SERVICE_RESTART: sftpAction = TERV_SFTP_RESTART; break;
    case TLIB_NET_SERVICE_RELOAD: sftpAction = TERV_SFTP_RELOAD; break;
    default: return 0;
    }
    return TERVFTPSftpService(sftpAction) == 0 ? 0x10000000 : 0;
}

// The scripts of the database and application group with their result bits.
struct GroupScript {
    const char *script;
    uint32_t result;
};
constexpr GroupScript kPgsql{"S20pgsql.sh", 0x20};
constexpr GroupScript kMysql{"S21mysql.sh", 0x10};
// From here to kSurveillance the result bits equal those of the separate rows in Walk, so a caller
// reads the same bit whichever way the script was run.
constexpr GroupScript kLogd{"S23tervlogd.sh", 0x200000};
constexpr GroupScript kIndexd{"S66tervindexd.sh", 0x2000};
constexpr GroupScript kDqx{"S86tervdqx.sh", 0x100};
constexpr GroupScript kSurveillance{"S82surveillance.sh", 0x10000};

// Runs the six scripts as one set, so that the daemons using the databases are stopped before them
// and started after them.
uint32_t Group(int action)
{
    uint32_t result = 0;
    auto run = [&result](const GroupScript &s, const char *verb) {
        // A negative status only leaves this script's bit clear; the scripts after it still run.
        if (Script(s.script, verb) >= 0) result |= s.result;
    };
    switch (action) {
    case TLIB_NET_SERVICE_STOP:
        for (const GroupScript *s : {&kSurveillance, &kDqx, &kIndexd, &kLogd, &kPgsql, &kMysql}) run(*s, "stop");
        break;
    case TLIB_NET_SERVICE_START:
        for (const GroupScript *s : {&kPgsql, &kMysql, &kLogd, &kIndexd, &kDqx, &kSurveillance}) run(*s, "start");
        break;
    case TLIB_NET_SERVICE_RESTART:
    case TLIB_NET_SERVICE_RELOAD:
        // The databases restart under stopped clients; those stops do not count.
        for (const GroupScript *s : {&kSurveillance, &kDqx, &kIndexd, &kLogd}) Script(s->script, "stop");
        run(kPgsql, "restart");
        run(kMysql, "restart");
        for (const GroupScript *s : {&kLogd, &kIndexd, &kDqx, &kSurveillance}) run(*s, "start");
        break;
    default:
        break;
    }
    return result;
}

uint32_t NetworkBackup(int action)
{
    if (action == TLIB_NET_SERVICE_STOP) {
        // Tasks are cancelled before the service is stopped, and this happens even when network
        // backup is not enabled.
        if (access("/usr/terv/bin/backup_taskcancel_all", F_OK) == 0) {
            TLIBCProcShellRun("/usr/terv/bin/backup_taskcancel_all");
        }
        if (TERVNetbkpIsEnabled() == 1 && TERVNetbkpService(1) == 0) return 0x80;
        return 0;
    }
    if (action == TLIB_NET_SERVICE_START) {
        if (TERVNetbkpIsEnabled() == 1 && TERVNetbkpService(2) == 0) return 0x80;
    }
    // Restart and reload end here too: they touch nothing and report no bit.
    return 0;
}

// The three web servers share result bit 0x200, so with several of them in the mask it tells only
// that at least one came through.
uint32_t WebServer(const char *script, const char *pidFile, int action)
{
    if (action == TLIB_NET_SERVICE_RELOAD) return TLIBCProcSignalByPidFile(pidFile, SIGHUP) >= 0 ? 0x200 : 0;
    return ScriptAction(script, action, Test::Ran, Restart::Verb) ? 0x200 : 0;
}

uint32_t Printing(int action)
{
    const char *verb = Verb(action);
    if (verb == nullptr) return 0;
    // Either daemon that comes through sets the bit.
    const bool cups = Script("S55cupsd.sh", verb) == 0;
    // Called ahead of the || below, which would skip gcpd once cupsd had returned 0.
    const bool gcp = Script("S56gcpd.sh", verb) == 0;
    return cups || gcp ? 0x800 : 0;
}

// stat follows symbolic links, so a link to a regular file passes as well.
bool IsRegularFile(const char *path)
{
    struct stat st{};
    return stat(path, &st) == 0 && S_ISREG(st.st_mode);
}

uint32_t Crond(int action)
{
    if (action == TLIB_NET_SERVICE_RELOAD) {
        // Without a pid file the reload ends here with its bit clear, before any shell is run.
        if (!IsRegularFile("/var/run/crond.pid")) return 0;
        return TLIBCProcShellRun("/bin/kill -HUP `/bin/cat /var/run/crond.pid` > /dev/null 2>&1") == 0 ? 0x4000 : 0;
    }
    return ScriptAction("S04crond.sh", action, Test::Ran, Restart::StopThenStart) ? 0x4000 : 0;
}

uint32_t Nfs(int action)
{
    if (action == TLIB_NET_SERVICE_RELOAD) {
        // With no live nfsd there is nothing to export again, and the reload counts as done.
        if (TLIBCProcIsProcAlive("[nfsd]") != 1) return 0x40000;
        return ServiceProgramRun("/usr/sbin/exportfs", "-ar") >= 0 ? 0x40000 : 0;
    }
    return ScriptAction("S83nfsd.sh", action, Test::Ran, Restart::Verb) ? 0x40000 : 0;
}

// Has no result bit of its own, and a marker that is already gone is no error.
void RecoveryMarkers(int action)
{
    if (action != TLIB_NET_SERVICE_STOP) return;
    unlink(TLIBC_TMP_RECOVER_MARKER);
    unlink(TLIBC_TMP_RECOVER_STATUS_MARKER);
}

// The rows from the avahi daemon on, all plain scripts.
constexpr ScriptRow kTailRows[] = {
    {0x20000, "S99avahi.sh", 0x80000, Test::Ran, Restart::Verb, nullptr},
    {0x40000, "S13tervrelayd.sh", 0x100000, Test::Ran, Restart::Verb, "hup"},
    {0x80000, "S23tervlogd.sh", 0x200000, Test::Zero, Restart::Verb, nullptr},
    {0x100000, "S78iscsitrg.sh", 0x400000, Test::Ran, Restart::Verb, nullptr},
    {0x800000, "S11nslcd.sh", 0x1000000, Test::Ran, Restart::Verb, nullptr},
    {0x2000000, "S10slapd.sh", 0x8000000, Test::Ran, Restart::Verb, nullptr},
    {0x200000, "S02pppoerelay.sh", 0x800000, Test::Ran, Restart::Verb, nullptr},
};

// The order of the tests is the order in which the daemons are handled, for a stop as well as for
// a start. A row that fails leaves its bit clear and does not end the walk.
uint32_t Walk(uint32_t mask, int action)
{
    // The group bit 0x20 takes over the separate dqx, indexd and surveillance rows, whose scripts
    // would otherwise run twice in one walk.
    const bool group = (mask & 0x20) != 0;
    const bool known = Verb(action) != nullptr;
    uint32_t result = 0;
    auto on = [mask](uint32_t bit) { return (mask & bit) != 0; };

    if (on(0x1)) result |= Afp(action);
    if (on(0x4)) result |= Samba(action);
    if (on(0x10)) result |= Ftp(action);
    if (on(0x4000000)) result |= Sftp(action);
    if (on(0x2) && !group && ReloadAsRestart("S86tervdqx.sh", action)) result |= 0x100;
    // Runs nothing here; the bit is reported for each of the four known actions.
    if (on(0x800) && !group && known) result |= 0x1000;
    if (on(0x1000) && !group && ReloadAsRestart("S66tervindexd.sh", action)) result |= 0x2000;
    if (group) result |= Group(action);
    if (on(0x100)) result |= NetworkBackup(action);
    if (on(0x80000000)) result |= WebServer("S97apache-sys.sh", "/var/run/httpd-sys.pid", action);
    if (on(0x40)) result |= WebServer("S97apache-user.sh", "/var/run/httpd-user.pid", action);
    if (on(0x400000)) result |= WebServer("S97apache-webdav.sh", "/var/run/httpd-webdav.pid", action);
    if (on(0x200) && !group && (action == TLIB_NET_SERVICE_STOP || action == TLIB_NET_SERVICE_START)) {
        result |= 0x40;
    }
    if (on(0x400)) result |= Printing(action);
    if (on(0x8)) result |= Crond(action);
    // ScriptAction has no case for reload, so this row, the next one and surveillance do nothing
    // on it.
    if (on(0x80) && ScriptAction("S77tervmkthumbd.sh", action, Test::Ran, Restart::StopThenStart)) result |= 0x8000;
    if (on(0x4000) && ScriptAction("S88tervmkflvd.sh", action, Test::Ran, Restart::StopThenStart)) {
        result |= 0x20000;
    }
    if (on(0x2000) && !group && ScriptAction("S82surveillance.sh", action, Test::Ran, Restart::StopThenStart)) {
        result |= 0x10000;
    }
    if (on(0x8000)) result |= Nfs(action);
    if (on(0x10000)) RecoveryMarkers(action);
    // Table order counts, not bit order: slapd (0x2000000) is handled before pppoerelay
    // (0x200000).
    for (const ScriptRow &row : kTailRows) {
        if (on(row.mask) && RunRow(row, action)) result |= row.result;
    }
    return result;
}

// Adds to the caller's mask and clears nothing. An IP change brings in 0x360015, which is Afp
// (0x1), Samba (0x4), Ftp (0x10), avahi (0x20000), relayd (0x40000), iscsitrg (0x100000) and
// pppoerelay (0x200000). The MTU mask includes the group bit 0x20 but leaves out apache-sys, nslcd
// and slapd.
uint32_t Widen(uint32_t mask, uint32_t changeFlags)
{
    if (changeFlags & TLIB_NET_CHANGE_IP) mask |= 0x360015;
    if (changeFlags & TLIB_NET_CHANGE_HOSTNAME) mask |= 0x220005;
    if (changeFlags & TLIB_NET_CHANGE_MTU) mask |= 0x7C7FD7FD;
    return mask;
}

// Called before each hook, with result still 0 the first time and the walk's bits the second. The
// statuses are ORed, so one failure does not keep the later variables from being set.
int SetHookVariables(TLIB_NET_SERVICE_REQ &hook)
{
    TERV_PLUGIN_HANDLE *h = &hook.handle;
    const int flags = static_cast<int>(hook.changeFlags);
    int ret = 0;
    ret |= TERVPluginSetIntArg(h, "SERVICE_IP_CHANGE", (flags & TLIB_NET_CHANGE_IP) ? 1 : 0);
    ret |= TERVPluginSetIntArg(h, "SERVICE_HOSTNAME_CHANGE", (flags & TLIB_NET_CHANGE_HOSTNAME) ? 1 : 0);
    ret |= TERVPluginSetIntArg(h, "SERVICE_MTU_CHANGE", (flags & TLIB_NET_CHANGE_MTU) ? 1 : 0);
    ret |= TERVPluginSetIntArg(h, "SERVICE_DAEMON_ACTION", static_cast<int>(hook.action));
    ret |= TERVPluginSetIntArg(h, "RESULT", static_cast<int>(hook.result));
    return ret;
}

}  // namespace

// Returns the result bits, or -1 on failure. The highest result bit is 0x10000000, so a successful
// walk cannot turn negative as an int.
int TLIBNetService(uint32_t serviceMask, int action, const TLIB_NET_SERVICE_REQ *pReq)
{
    // An empty mask is accepted with change flags, since Widen may fill it.
    if (serviceMask == 0 && (pReq == nullptr || pReq->changeFlags == 0)) {
        syslog(LOG_ERR, "%s(%d):  bad parameter", "TLIBNetService", __LINE__);
        TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER);
        return -1;
    }
    // Nothing has been set up yet, so a failed lock returns without running any hook.
    if (TLIBCFileLock(TLIBC_LOCK_SRVMGR | TLIBC_LOCK_EXCLUSIVE_NB, 5) != 0) {
        syslog(LOG_ERR, "%s(%d): lock failed", "TLIBNetService", __LINE__);
        return -1;
    }

    int ret = 0;
    TLIB_NET_SERVICE_REQ hook{};
    // Cleared when the plugin set-up fails, so that no daemon is touched and -1 stands.
    bool walk = true;
    if (pReq != nullptr) {
        if (TERVPluginInit("service", "service", &hook.handle) != 0) {
            syslog(LOG_ERR, "%s:%d Fail to do plugin init" TLIBC_ERR_FMT, TLIBC_SRC_FILE, __LINE__, TLIBC_ERR_ARGS);
            ret = -1;
            walk = false;
        } else {
            hook.changeFlags = pReq->changeFlags;
            hook.action = static_cast<uint32_t>(action);
            hook.result = 0;
            // A failing pre hook is only logged; it cannot hold back the daemons.
            if (SetHookVariables(hook) != 0 || TERVPluginAction(TERV_PLUGIN_ACTION_PRE, &hook.handle) != 0) {
                syslog(LOG_ERR, "%s:%d Fail to execute service plugin (PRE)", TLIBC_SRC_FILE, __LINE__);
            }
            serviceMask = Widen(serviceMask, pReq->changeFlags);
        }
    }
    if (walk) ret = static_cast<int>(Walk(serviceMask, action));
    // Released before the post hook, which therefore runs without the lock.
    TLIBCFileUnlock(TLIBC_LOCK_SRVMGR);

    if (pReq != nullptr) {
        // Keeps the error state left by the walk, so that errors from the hook calls below do not
        // replace what the caller sees.
        const tlibc::ErrStateKeep kept;
        hook.result = static_cast<uint32_t>(ret);
        if (SetHookVariables(hook) != 0 || TERVPluginAction(TERV_PLUGIN_ACTION_POST, &hook.handle) != 0) {
            syslog(LOG_ERR, "%s:%d Fail to execute service plugin (POST)", TLIBC_SRC_FILE, __LINE__);
        }
        if (TERVPluginExit(&hook.handle) != 0) {
            syslog(LOG_ERR, "%s:%d Fail to do plugin exit" TLIBC_ERR_FMT, TLIBC_SRC_FILE, __LINE__, TLIBC_ERR_ARGS);
        }
        kept.Restore();
    }
    return ret;
}
