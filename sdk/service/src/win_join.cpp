// Joining and leaving a domain: the ADS attempt and its fall-back, restoring a failed join, the hooks.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>

#include "terv_domain.h"
#include "terv_group.h"
#include "terv_net.h"
#include "terv_net_service.h"
#include "terv_nsswitch.h"
#include "terv_user.h"
#include "tlibc_err.h"
#include "tlibc_file_key_value.h"
#include "tlibc_file_lock.h"
#include "tlibc_file_util.h"
#include "tlibc_plugin.h"
#include "tlibc_proc.h"
#include "tlibc_raii.h"
#include "tlibc_unicode.h"
#include "win_domain_paths.h"
#include "win_tool_run.h"

namespace {

// Joins a Windows domain or moves the host to a workgroup, and restores saved configuration when a
// step fails. The request is copied and checked before the files are backed up, so a refused
// request leaves them untouched. A domain join tries ADS first and falls back to the older RPC
// way, carrying over the names found so far; both end by changing smb.conf. Samba is then stopped
// before the name service is switched. After that the old domain's workers and databases go, new
// lists are built in the background, and hooks run if the domain changed.
constexpr const char kFunc[] = "TERVWinJoin1";
constexpr const char kSmbConfBak[] = TERV_SMB_CONF ".bak";
constexpr const char kWorkgroup[] = TERV_WIN_PRIVATE_DIR "workgroup";
constexpr const char kGroupMember[] = TERV_WIN_PRIVATE_DIR "domain_group_member";
constexpr const char kLastJoinInfo[] = TERV_WIN_PRIVATE_DIR "last_join_info";
constexpr const char kAdsInfo[] = TERV_WIN_PRIVATE_DIR "adsinfo";
constexpr const char kNoDc[] = TERV_WIN_PRIVATE_DIR ".cannot_connect_to_dc";
constexpr const char kDcTest[] = "/usr/terv/bin/tervdctest";
constexpr const char kSambaScript[] = "/usr/terv/etc/rc.d/S80samba.sh";
constexpr const char kSystemError[] = "Error System.";
constexpr const char kBadWorkgroup[] = "Invalid workgroup name.";
constexpr uint32_t kWinFileService = 0x4;

// The join's private copy of the request, with the strings it points into.
struct Work {
    // szDomain, szUser and szPassword in it point into the members below, so a copy of the struct
    // would still point at the first one's strings.
    TERV_WIN_JOIN_INFO info{};
    char domain[1024] = {};
    std::string user;
    std::string password;
    // Must stay below password: members are destroyed in reverse order, so the wipe happens while
    // the string still holds its text.
    terv_service::SecretWipe wipe{password};
};

bool Has(const char *text, const char *part)
{
    return strstr(text, part) != nullptr;
}

bool WINISambaControl(bool start)
{
    return TLIBNetService(kWinFileService, start ? TLIB_NET_SERVICE_START : TLIB_NET_SERVICE_STOP, nullptr) ==
           static_cast<int>(kWinFileService);
}

// Runs fn in a grandchild of its own session with the standard streams on
// "/dev/null", so that it outlives the caller and is not the caller's to
// collect. false when the first fork failed.
bool RunDetached(const std::function<void()> &fn)
{
    const int forked = TLIBCProcForkNoWaitChild(TLIBC_FORK_NEW_SESSION | TLIBC_FORK_AT_ONCE);
    if (forked < 0) return false;
    if (forked == 0) {
        fn();
        _exit(0);
    }
    return true;
}

bool CopyToBackup(const char *from, const char *to)
{
    TLIBC_RUN copy;
    copy.argv = {"/bin/cp", "-f", from, to};
    copy.asCaller = true;
    if (TLIBCProcRun(&copy) == 0) return true;
    char line[512];
    snprintf(line, sizeof line, "/bin/cp -f \"%s\" \"%s\" > /dev/null 2>&1", from, to);
    syslog(LOG_ERR, "run system [%s] failed! return value is [%d]\n", line, copy.waitStatus);
    return false;
}

bool Backup()
{
    // Backups of an earlier join go first; otherwise a restore could bring back files of a state
    // long gone.
    for (const char *bak : {kSmbConfBak, TERV_WIN_PRIVATE_DIR "workgroup.bak",
                            TERV_WIN_DOMAIN_USER_PREFIX ".bak", TERV_WIN_DOMAIN_GROUP_PREFIX ".bak", kLastJoinInfo}) {
        TLIBCFileUnlink(bak);
    }
    if (!CopyToBackup(TERV_SMB_CONF, kSmbConfBak)) return false;
    // smb.conf must be copied for the join to go on; the other two may be missing, but one that
    // exists has to be copied.
    if (access(kWorkgroup, F_OK) == 0 && !CopyToBackup(kWorkgroup, TERV_WIN_PRIVATE_DIR "workgroup.bak")) return false;
    if (access(kGroupMember, F_OK) == 0 &&
        !CopyToBackup(kGroupMember, TERV_WIN_PRIVATE_DIR "domain_group_member.bak")) {
        return false;
    }
    return true;
}

void WINIRestoreBackup()
{
    if (access(kSmbConfBak, F_OK) == 0) TLIBCFileRename(kSmbConfBak, TERV_SMB_CONF);
    for (const std::string file : {kWorkgroup, TERV_WIN_DOMAIN_USER_PREFIX, TERV_WIN_DOMAIN_GROUP_PREFIX}) {
        const std::string bak = file + ".bak";
        if (access(bak.c_str(), F_OK) == 0) {
            TLIBCFileRename(bak.c_str(), file.c_str());
        } else {
            // No backup is taken to mean that the file did not exist before the join, so what is
            // there now is removed.
            TLIBCFileUnlink(file.c_str());
        }
    }
}

// Returns -1 so that a failing step can end the join with "return Restore(...)". startService is
// true for failures after the step that stops Samba.
int Restore(bool startService)
{
    syslog(LOG_ERR, "%s(%d), Restore", kFunc, __LINE__);
    WINIRestoreBackup();
    if (startService) WINISambaControl(true);
    return -1;
}

// A failed join attempt: the DC test tool looks into why, in the background.
int JoinFailed(const Work &w)
{
    const std::string netbios = w.info.szNetBIOSDomain;
    const std::string realm = w.info.szRealm;
    RunDetached([&]() { TLIBCProcExec(kDcTest, netbios.c_str(), realm.c_str(), nullptr, nullptr); });
    // TERVWinJoin1 stops Samba only after an attempt has succeeded, so there is nothing to start
    // again here.
    return Restore(false);
}

// False when the DC recorded under the keys answers no TCP port 445.
bool DcReachable(const char *serverKey, const char *timeKey)
{
    char dc[1024];
    // No controller recorded, or a record older than 30 seconds, leaves nothing to test, and the
    // join is not held back for it.
    if (TERVWinDomainInfoDCGet(serverKey, timeKey, dc, sizeof dc) != 1) return true;
    if (TERVNetIsConnected(dc, 445, 5) == 1) return true;
    syslog(LOG_ERR, "%s:%d 445/tcp for DC [%s] is unreachable. Please check your network or firewall settings.",
           TLIBC_SRC_FILE, __LINE__, dc);
    TERVWinState1Set(kFunc, "445/tcp is unreachable for DC. Please check the network and firewall settings.");
    return false;
}

// The realm from "ads info" answers. True when one was found.
bool GetRealm(Work &w)
{
    TERV_WIN_JOIN_INFO &info = w.info;
    // The listed controllers are asked first, then the NetBIOS name as a workgroup and last as a
    // server; the first answer ends the search.
    bool answered = info.szDCList[0] != '\0' && WINIAdsInfoGet(info.szDCList) == 0;
    if (!answered && info.szNetBIOSDomain[0] != '\0') {
        answered = tlibc::ProcRunInto({TERV_NET_TOOL, "ads", "info", "-w", info.szNetBIOSDomain}, kAdsInfo) == 0 ||
                   tlibc::ProcRunInto({TERV_NET_TOOL, "ads", "info", "-S", info.szNetBIOSDomain}, kAdsInfo) == 0;
    }
    if (!answered) {
        syslog(LOG_ERR, "%s(%d) can't get ads realm", "WINIGetRealm", __LINE__);
        return false;
    }
    char realm[256] = {};
    tlibc::File fp(fopen(kAdsInfo, "r"));
    if (!fp) {
        syslog(LOG_ERR, "%s(%d) can't open file adsinfo, error is [%d]", "WINIGetRealm", __LINE__, errno);
        return false;
    }
    // A line "Realm: CORP.EXAMPLE.COM" yields "CORP.EXAMPLE.COM": the blanks after the colon are
    // skipped and the line end is cut. Only the first such line counts.
    char line[1024];
    while (fgets(line, sizeof line, fp.get()) != nullptr) {
        if (strncmp(line, "Realm:", 6) != 0) continue;
        char *value = line + 6;
        value += strspn(value, " \t");
        value[strcspn(value, "\r\n")] = '\0';
        snprintf(realm, sizeof realm, "%s", value);
        break;
    }
    // A realm smb.conf or the tools would read otherwise counts as none.
    if (realm[0] == '\0' || !terv_service::RealmOk(realm)) {
        syslog(LOG_ERR, "%s:%d get empty realm", TLIBC_SRC_FILE, __LINE__);
        return false;
    }
    if (strcasecmp(realm, info.szRealm) != 0) {
        snprintf(info.szRealm, sizeof info.szRealm, "%s", realm);
        syslog(LOG_INFO, "write realm = %s", realm);
    }
    syslog(LOG_INFO, "%s:%d ads join: get FQDN=%s", TLIBC_SRC_FILE, __LINE__, info.szRealm);
    return true;
}

// Only tells the log when the DNS name of the NAS in the realm belongs to
// another client.
void CheckDNSHostConflict(const TERV_WIN_JOIN_INFO &info)
{
    if (info.szRealm[0] == '\0') return;
    char host[64];
    if (WINIHostNameGet(host, sizeof host) != 0) {
        syslog(LOG_ERR, "%s:%d can't get HostName", TLIBC_SRC_FILE, __LINE__);
        return;
    }
    const std::string fqdn = std::string(host) + "." + info.szRealm;
    TERV_NET_ADDR addrs[20];
    const int count = TERVNetHostAddrGet(fqdn.c_str(), addrs, 20, 0);
    if (count <= 0) return;
    TERV_NET_IF_INFO ifs[32];
    memset(ifs, 0, sizeof ifs);
    const int nIf = TLIBNetGetInterfaceInfo(ifs, 32, TERV_NET_IF_LOGICAL);
    if (nIf <= 0) {
        syslog(LOG_ERR, "%s:%d No net interface found.\n", TLIBC_SRC_FILE, __LINE__);
        return;
    }
    for (int i = 0; i < nIf; ++i) {
        char ip[64];
        if (TERVILnxGetIP(ifs[i].name, ip, sizeof ip) < 0) {
            syslog(LOG_ERR, "%s:%d %s(%d) TERVILnxGetIP failed.(%X)", TLIBC_SRC_FILE, __LINE__, "CheckDNSHostConflict",
                   __LINE__, TLIBCErrGet());
            return;
        }
        // One address of this host among the record's addresses is enough to call it ours. The
        // second limit keeps the index inside the 20 entries should the count be larger.
        for (int a = 0; a < count && a < 20; ++a) {
            if (strcmp(ip, addrs[a].addr) == 0) return;
        }
    }
    syslog(LOG_ERR, "%s:%d DNS server exist [%s] record, but it seems like an another client", TLIBC_SRC_FILE,
           __LINE__, fqdn.c_str());
}

// One round with the given sign value: the join, then the smb.conf change with the same value.
// After a failure with 0, AdsJoin runs a second round with 1.
int AdsJoinSetConf(TERV_WIN_JOIN_INFO &info, int sign)
{
    if (WINICheckAndJoinDomain(&info, 1, sign) != 0) {
        syslog(LOG_ERR, "%s:%d check and join failed (%d) (%d)", TLIBC_SRC_FILE, __LINE__, -1, sign);
        return -1;
    }
    if (ErrWINISmbConfModify1(&info, 1, sign) != 0) {
        syslog(LOG_ERR, "%s:%d modify configuration failed (%d)", TLIBC_SRC_FILE, __LINE__, sign);
        TERVWinState1Set("WINIAdsJoinSetConf", kSystemError);
        return -1;
    }
    return 0;
}

// TryNt4 hands the request on to Nt4Join; Failed ends the join without that fall-back, which
// happens when the joined domain's controller does not answer on port 445.
enum class Ads { Joined, TryNt4, Failed };

// The NetBIOS name from the first of the targets that names it.
bool WorkgroupOf(TERV_WIN_JOIN_INFO &info, const char *targets)
{
    return targets[0] != '\0' &&
           WINIWorkgroup(info.szNetBIOSDomain, sizeof info.szNetBIOSDomain, targets) == 0 &&
           info.szNetBIOSDomain[0] != '\0';
}

// True when other sources than the listed controllers may be asked: the list is empty or has a "*"
// in it.
bool DcListOpen(const TERV_WIN_JOIN_INFO &info)
{
    return info.szDCList[0] == '\0' || Has(info.szDCList, "*");
}

// Fills in realm, KDC address and NetBIOS name step by step, each used by the later ones; what it
// found stays in w for Nt4Join if this attempt gives up.
Ads AdsJoin(Work &w)
{
    TERV_WIN_JOIN_INFO &info = w.info;
    syslog(LOG_INFO, "%s:%d specify domain name=%s", TLIBC_SRC_FILE, __LINE__, info.szDomain);
    // "CORP" is taken as the NetBIOS name at once, while "CORP.EXAMPLE.COM" leaves it to be looked
    // up below.
    if (!Has(info.szDomain, ".") && info.szNetBIOSDomain[0] == '\0') {
        snprintf(info.szNetBIOSDomain, sizeof info.szNetBIOSDomain, "%s", info.szDomain);
    }
    syslog(LOG_INFO, "%s:%d Use ads join", TLIBC_SRC_FILE, __LINE__);
    if (info.szDomain[0] == '\0' || info.szUser[0] == '\0' || info.szPassword[0] == '\0') {
        syslog(LOG_ERR, "%s:%d ads join:invalid parameter", TLIBC_SRC_FILE, __LINE__);
        return Ads::TryNt4;
    }
    if (info.szRealm[0] != '\0') {
        syslog(LOG_INFO, "%s:%d ads join: use FQDN=%s", TLIBC_SRC_FILE, __LINE__, info.szRealm);
    } else if (!GetRealm(w)) {
        // A dotted domain name can serve as the realm when no controller tells it; a short one
        // cannot, which leaves only the NT4 way.
        if (!Has(info.szDomain, ".")) {
            syslog(LOG_ERR, "%s(%d) ads get FQDN name fail", "WINIAdsJoin", __LINE__);
            return Ads::TryNt4;
        }
        snprintf(info.szRealm, sizeof info.szRealm, "%s", info.szDomain);
        syslog(LOG_INFO, "%s:%d ads join: use FQDN=%s", TLIBC_SRC_FILE, __LINE__, info.szRealm);
    }

    info.szKDCList[0] = '\0';
    if (TERVWinISearchLDAP(info.szRealm) == 1 && TERVWinIGetKDCIP(info.szKDCList, sizeof info.szKDCList) == 1) {
        syslog(LOG_INFO, "%s:%d ads join: get dc ip=%s", TLIBC_SRC_FILE, __LINE__, info.szKDCList);
    } else {
        info.szKDCList[0] = '\0';
        syslog(LOG_ERR, "%s:%d ads join: dc ip failed", TLIBC_SRC_FILE, __LINE__);
    }

    if (info.szNetBIOSDomain[0] != '\0') {
        syslog(LOG_INFO, "%s:%d ads join: use domain netbios name=%s", TLIBC_SRC_FILE, __LINE__,
               info.szNetBIOSDomain);
    } else if (WorkgroupOf(info, info.szDCList)) {
        syslog(LOG_INFO, "%s:%d ads join: get domain netbios name=%s", TLIBC_SRC_FILE, __LINE__,
               info.szNetBIOSDomain);
    }
    // The && chain stops at the first source that gives a name: the KDC list, then the realm. A
    // fixed controller list skips both, and the name may stay empty.
    if (info.szNetBIOSDomain[0] == '\0' && DcListOpen(info) && !WorkgroupOf(info, info.szKDCList) &&
        !WorkgroupOf(info, info.szRealm)) {
        syslog(LOG_ERR, "%s:%d ads join: query netbios name failed", TLIBC_SRC_FILE, __LINE__);
        return Ads::TryNt4;
    }
    if (WINIIsHostNameDCName(info.szNetBIOSDomain) == 1) {
        TERVWinState1Set("WINIAdsJoin", kBadWorkgroup);
        return Ads::TryNt4;
    }
    CheckDNSHostConflict(info);

    if (WINIDoKrb5Login(&info, 1) != 0) {
        // Only a list that holds "*" allows a second login with the flag at 0; a fixed or empty
        // list ends the ADS attempt here.
        if (info.szDCList[0] != '\0' && Has(info.szDCList, "*")) {
            if (WINIDoKrb5Login(&info, 0) != 0) {
                syslog(LOG_ERR, "%s:%d krb5 login without ip failed", TLIBC_SRC_FILE, __LINE__);
                return Ads::TryNt4;
            }
        } else {
            syslog(LOG_ERR, "%s:%d krb5 login with ip failed", TLIBC_SRC_FILE, __LINE__);
            return Ads::TryNt4;
        }
    }
    if (AdsJoinSetConf(info, 0) != 0 && AdsJoinSetConf(info, 1) != 0) return Ads::TryNt4;
    return DcReachable("ads:dc_name", "ads:mtime") ? Ads::Joined : Ads::Failed;
}

int Nt4Join(Work &w)
{
    TERV_WIN_JOIN_INFO &info = w.info;
    syslog(LOG_INFO, "%s:%d Use rpc join", TLIBC_SRC_FILE, __LINE__);
    if (info.szDomain[0] == '\0' || info.szUser[0] == '\0' || info.szPassword[0] == '\0') {
        syslog(LOG_ERR, "%s:%d rpc join:invalid parameter", TLIBC_SRC_FILE, __LINE__);
        return -1;
    }
    if (info.szNetBIOSDomain[0] != '\0') {
        syslog(LOG_INFO, "%s:%d rpc join: use NetBios name=%s", TLIBC_SRC_FILE, __LINE__, info.szNetBIOSDomain);
    } else if (WorkgroupOf(info, info.szDCList)) {
        syslog(LOG_INFO, "%s:%d rpc join: get domain netbios name=%s", TLIBC_SRC_FILE, __LINE__,
               info.szNetBIOSDomain);
    }
    if (info.szNetBIOSDomain[0] == '\0' && DcListOpen(info)) {
        // A short domain name is itself the NetBIOS name. A dotted one has to be asked for, at the
        // KDC if known and else at the realm.
        if (!Has(info.szDomain, ".")) {
            snprintf(info.szNetBIOSDomain, sizeof info.szNetBIOSDomain, "%s", info.szDomain);
            syslog(LOG_INFO, "%s:%d rpc join: use NetBios name=%s", TLIBC_SRC_FILE, __LINE__, info.szNetBIOSDomain);
        } else if (info.szKDCList[0] != '\0') {
            WorkgroupOf(info, info.szKDCList);
        } else if (info.szRealm[0] != '\0') {
            WorkgroupOf(info, info.szRealm);
        } else {
            syslog(LOG_ERR, "%s:%d rpc join: query netbios name failed", TLIBC_SRC_FILE, __LINE__);
            return -1;
        }
    }
    if (WINIIsHostNameDCName(info.szNetBIOSDomain) == 1) {
        TERVWinState1Set("WININt4Join", kBadWorkgroup);
        return -1;
    }
    // The primary controller is looked up only when the general lookup fails, and the result of
    // that second lookup does not stop the join.
    if (tlibc::ProcRunInto({TERV_NET_TOOL, "lookup", "dc", info.szNetBIOSDomain}, TERV_WIN_PDC_IP) != 0) {
        tlibc::ProcRunInto({TERV_NET_TOOL, "lookup", "pdc", info.szNetBIOSDomain}, TERV_WIN_PDC_IP);
    }
    if (WINICheckAndJoinDomain(&info, 0, 0) != 0) {
        syslog(LOG_ERR, "%s(%d) rpc join failed\n", "WININt4Join", __LINE__);
        return -1;
    }
    if (ErrWINISmbConfModify1(&info, 0, 0) != 0) {
        syslog(LOG_ERR, "%s(%d) modify configuration failed\n", "WININt4Join", __LINE__);
        TERVWinState1Set("WININt4Join", kSystemError);
        return -1;
    }
    return 0;
}

// True while the process lives and is no zombie.
bool Running(pid_t pid)
{
    char path[64];
    snprintf(path, sizeof path, "/proc/%d/stat", pid);
    tlibc::File fp(fopen(path, "r"));
    if (!fp) return false;
    char state = 0;
    // The line "812 (winbindd) S 1" gives 'S': number and name are skipped. If no state can be
    // read, the plain liveness test decides.
    if (fscanf(fp.get(), "%*d (%*[^)]) %c", &state) != 1) return TLIBCProcIsAlive(pid) == 1;
    // A zombie keeps its /proc entry until its parent collects it, so finding the entry is not
    // enough.
    return state != 'Z' && state != 'X';
}

// Ends the list worker of the pid file with its children. The pid must
// name a worker that leads its own process group: a pid of 1 or of any
// other process would have the signal reach processes that are no worker.
void EndListWorker(const char *pidFile)
{
    const int pid = TLIBCProcPidFileRead(pidFile);
    if (pid <= 0) return;
    // TERVWinGetDomainUG makes itself a group leader before it writes the pid, so a worker passes
    // this test even right after its start.
    if (pid < 2 || getpgid(pid) != pid) {
        syslog(LOG_ERR, "%s:%d %s names no list worker (%d)", TLIBC_SRC_FILE, __LINE__, pidFile, pid);
    } else if (kill(-pid, SIGTERM) == 0) {
        // The signal went to the whole group, query children included. The wait ends when the
        // leader is gone, or after 100 rounds of 100 ms, about 10 seconds.
        for (int i = 0; i < 100 && Running(pid); ++i) usleep(100 * 1000);
    }
    // SIGTERM's default action runs no destructors, so the worker's own PidFileOwner does not
    // remove the file. Left behind, its number would keep later workers from starting, since they
    // look only for a pid above 0.
    TLIBCFileUnlink(pidFile);
}

void RebuildLists()
{
    // Sleeps one second up to five times; if winbindd is still missing then, the refresh is tried
    // all the same.
    for (int i = 0; TLIBCProcIsProcAlive("winbindd") != 1; ++i) {
        if (i == 5) {
            syslog(LOG_ERR, "%s:%d waitting winbindd start error", TLIBC_SRC_FILE, __LINE__);
            break;
        }
        sleep(1);
    }
    TERVGroupDomainListRefresh(1);
    TERVUserDomainListRefresh(1);
    syslog(LOG_INFO, "%s:%d backup tdb", TLIBC_SRC_FILE, __LINE__);
    TLIBCProcExec(kSambaScript, "bkptdb", nullptr, nullptr, nullptr);
}

void RunHook(const char *event, const char *domain)
{
    TERV_PLUGIN_HANDLE handle{};
    if (TERVPluginInit("dirsvs", event, &handle) != 0) {
        syslog(LOG_ERR, "%s:%d failed Init Plugins", TLIBC_SRC_FILE, __LINE__);
    } else {
        TERVPluginSetArg(&handle, "TYPE", "domain");
        TERVPluginSetArg(&handle, "DOMAIN", domain);
        TERVPluginSetIntArg(&handle, "RESULT", 0);
        TERVPluginAction(TERV_PLUGIN_ACTION_POST, &handle);
    }
    TERVPluginExit(&handle);
}

// Needs the state from before the join, as the query in here already sees the new one. Going from
// CORP to OTHER runs the leave hook for CORP and then the join hook for OTHER; joining CORP again
// runs neither; moving to a workgroup runs only the leave hook.
void WINIRunDirsvsHooks(const char *oldName, const char *oldSid, bool wasDomain, bool sidKnown)
{
    char name[256];
    int isDomain = 0;
    if (WINIQuery1(name, sizeof name, &isDomain, nullptr) != 0) {
        syslog(LOG_ERR, "%s:%d Failed to get domain info.", TLIBC_SRC_FILE, __LINE__);
        return;
    }
    char sid[1024] = {};
    // If the new SID cannot be read, it returns before either hook, the leave hook included.
    if (isDomain && TERVWinDomSidGet(sid, sizeof sid) != 1) {
        syslog(LOG_ERR, "%s:%d Failed to get domain sid.", TLIBC_SRC_FILE, __LINE__);
        return;
    }
    if (wasDomain) {
        // The SID decides when the old one is known, because a domain of the same name may be
        // another one; otherwise only the names can be compared.
        const bool same = isDomain && (sidKnown ? strcmp(oldSid, sid) == 0 : strcmp(oldName, name) == 0);
        if (same) return;
        RunHook("dirsvs_leave", oldName);
    }
    if (isDomain) RunHook("dirsvs_join", name);
}

constexpr size_t kNetBIOSField = sizeof(TERV_WIN_JOIN_INFO::szNetBIOSDomain);

// The state text for a working request whose names would change what smb.conf
// or the domain tools read, or null when none would.
const char *RefusedNames(const Work &w)
{
    const TERV_WIN_JOIN_INFO &info = w.info;
    using namespace terv_service;
    if (!WorkgroupNameOk(info.szNetBIOSDomain, kNetBIOSField)) return kBadWorkgroup;
    // For a workgroup only the option test applies to the domain name here; TERVWinJoin1 tests the
    // rest of the name after the backup.
    if (info.type == 0) return OptionLike(info.szDomain) ? kBadWorkgroup : nullptr;
    // The domain may stand in for the NetBIOS name or the realm.
    const bool dotted = Has(info.szDomain, ".");
    // "CORP" must pass both tests, as it may become either name; "CORP.EXAMPLE.COM" can only
    // become the realm and skips the NetBIOS test.
    if (!RealmOk(info.szDomain) || (!dotted && !WorkgroupNameOk(info.szDomain, kNetBIOSField))) {
        return dotted ? kSystemError : kBadWorkgroup;
    }
    if (OptionLike(w.user) || !RealmOk(info.szRealm) || !DcListOk(info.szDCList)) return kSystemError;
    return nullptr;
}

}  // namespace

// Returns 0 or -1. Type 0 makes the host a workgroup member, other values join a domain. Late
// failures, such as saving the joined mark, are only logged, since the join itself stands by then.
int TERVWinJoin1(const TERV_WIN_JOIN_INFO *pInfo)
{
    TERVWinState1Set(kFunc, "start");
    if (pInfo == nullptr) {
        syslog(LOG_ERR, "%s(%d) bad parameters", kFunc, __LINE__);
        TERVWinState1Set(kFunc, kSystemError);
        return -1;
    }
    char oldName[256];
    int wasDomain = 0;
    // The old name and SID are read before anything changes, for the hooks at the end to compare
    // with.
    if (WINIQuery1(oldName, sizeof oldName, &wasDomain, nullptr) != 0) {
        syslog(LOG_ERR, "%s:%d Failed to get domain info.", TLIBC_SRC_FILE, __LINE__);
        return -1;
    }
    char oldSid[1024] = {};
    const bool sidKnown = wasDomain && TERVWinDomSidGet(oldSid, sizeof oldSid) == 1;

    if (pInfo->szDomain == nullptr || pInfo->szUser == nullptr || pInfo->szPassword == nullptr) {
        syslog(LOG_ERR, "%s(%d) bad parameters", kFunc, __LINE__);
        TERVWinState1Set(kFunc, kSystemError);
        return -1;
    }
    Work w;
    if (TLIBCUnicodeUTF8StrUpper(pInfo->szDomain, w.domain, sizeof w.domain) < 0) {
        syslog(LOG_ERR, "%s(%d) TLIBCUnicodeUTF8StrUpper error:%x\n", kFunc, __LINE__, TLIBCErrGet());
        TERVWinState1Set(kFunc, kSystemError);
        return -1;
    }
    TERV_WIN_JOIN_INFO &info = w.info;
    info.type = pInfo->type;
    info.keepService = pInfo->keepService;
    info.szDomain = w.domain;
    w.user = pInfo->szUser;
    // "CORP\alice@CORP" becomes "alice": everything through the backslash goes, then everything
    // from the "@" on. Without "@" find gives npos and substr keeps the whole text.
    if (size_t slash = w.user.find('\\'); slash != std::string::npos) w.user.erase(0, slash + 1);
    w.user = w.user.substr(0, w.user.find('@'));
    w.password = pInfo->szPassword;
    // Taken after the last change to the strings, since a change could move their buffers and
    // leave info with stale pointers.
    info.szUser = w.user.data();
    info.szPassword = w.password.data();
    snprintf(info.szDCList, sizeof info.szDCList, "%s", pInfo->szDCList);
    if (pInfo->szRealm[0] != '\0' &&
        TLIBCUnicodeUTF8StrUpper(pInfo->szRealm, info.szRealm, sizeof info.szRealm) < 0) {
        syslog(LOG_ERR, "%s(%d) TLIBCUnicodeUTF8StrUpper error:%x\n", kFunc, __LINE__, TLIBCErrGet());
    }
    if (pInfo->szNetBIOSDomain[0] != '\0' &&
        TLIBCUnicodeUTF8StrUpper(pInfo->szNetBIOSDomain, info.szNetBIOSDomain, sizeof info.szNetBIOSDomain) < 0) {
        syslog(LOG_ERR, "%s(%d) TLIBCUnicodeUTF8StrUpper error:%x\n", kFunc, __LINE__, TLIBCErrGet());
    }

    // Comes before the backup and the service stop, so a refused request leaves both the files and
    // Samba as they were.
    if (const char *state = RefusedNames(w)) {
        syslog(LOG_ERR, "%s(%d) bad parameters\n", kFunc, __LINE__);
        TERVWinState1Set(kFunc, state);
        TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER);
        return -1;
    }
    if (!Backup()) {
        syslog(LOG_ERR, "%s(%d) backup files failed\n", kFunc, __LINE__);
        TERVWinState1Set(kFunc, kSystemError);
        return -1;
    }

    if (info.type == 0) {
        if (!terv_service::WorkgroupNameOk(info.szDomain, kNetBIOSField)) {
            syslog(LOG_ERR, "%s(%d) bad parameters\n", kFunc, __LINE__);
            TERVWinState1Set(kFunc, kBadWorkgroup);
            return -1;
        }
        if (!info.keepService && !WINISambaControl(false)) {
            syslog(LOG_ERR, "%s(%d) win network error:%x", kFunc, __LINE__, TLIBCErrGet());
            TERVWinState1Set(kFunc, kSystemError);
            return -1;
        }
        if (TERVWinNSSwitchSet(0) != 0) {
            syslog(LOG_ERR, "%s(%d) modify nsswitch failed", kFunc, __LINE__);
            return Restore(true);
        }
        if (ErrWINISmbConfModify1(&info, 0, 0) != 0) {
            syslog(LOG_ERR, "%s(%d) modify smb failed:%x", kFunc, __LINE__, TLIBCErrGet());
            return Restore(true);
        }
    } else {
        const Ads ads = AdsJoin(w);
        if (ads == Ads::Failed) return JoinFailed(w);
        if (ads == Ads::TryNt4 && (Nt4Join(w) != 0 || !DcReachable("rpc:desthost", "rpc:mtime"))) {
            return JoinFailed(w);
        }
        if (!WINISambaControl(false)) {
            syslog(LOG_ERR, "%s(%d) stop samba service failed\n", kFunc, __LINE__);
            TERVWinState1Set(kFunc, kSystemError);
            return Restore(false);
        }
        sleep(1);
        if (TERVWinNSSwitchSet(1) != 0) {
            syslog(LOG_ERR, "%s(%d) modify nsswitch failed\n", kFunc, __LINE__);
            TERVWinState1Set(kFunc, kSystemError);
            return Restore(true);
        }
    }

    if (!info.keepService && !WINISambaControl(true)) {
        syslog(LOG_ERR, "%s(%d) TervWinNetwork fail", kFunc, __LINE__);
        TERVWinState1Set(kFunc, kSystemError);
        return Restore(true);
    }
    if (info.type == 1) {
        TERVWinSetAuthUser(info.szDomain, info.szUser, info.szPassword);
        // The old domain's workers end before the databases go; one still running could rename its
        // finished database into place afterwards.
        EndListWorker(TERV_WIN_DOMAIN_USER_PID);
        EndListWorker(TERV_WIN_DOMAIN_GROUP_PID);
        TLIBCFileUnlink(TERV_WIN_DOMAIN_LIST);
        // The star also catches temporary databases and journals, whose names add the process id
        // to the same prefix.
        TLIBCProcShellRun("/bin/rm " TERV_WIN_PRIVATE_DIR ".db.domain_user* > /dev/null 2>&1");
        TLIBCProcShellRun("/bin/rm " TERV_WIN_PRIVATE_DIR ".db.domain_group* > /dev/null 2>&1");
        TERVWinTrustDomainListBuild();
        if (!RunDetached(RebuildLists)) {
            syslog(LOG_ERR, "%s:%d fork process to get domain user/group info fail", TLIBC_SRC_FILE, __LINE__);
        }
    }
    TLIBCFileUnlink(kNoDc);
    WINIRunDirsvsHooks(oldName, oldSid, wasDomain != 0, sidKnown);
    if (TERVWinDomainJoinedSet(info.type != 0 ? 1 : 0) != 0) {
        syslog(LOG_ERR, "%s:%d Failed to save domain info." TLIBC_ERR_FMT, TLIBC_SRC_FILE, __LINE__, TLIBC_ERR_ARGS);
    }
    TERVWinState1Set(kFunc, "success");
    return 0;
}
