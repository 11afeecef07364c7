// The domain user and group lists, fetched by a background worker per kind, and their staleness.
#include <sys/stat.h>
#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "terv_domain.h"
#include "tlibc_check.h"
#include "tlibc_clock.h"
#include "tlibc_conf.h"
#include "tlibc_file_key_value.h"
#include "tlibc_file_lock.h"
#include "tlibc_file_section.h"
#include "tlibc_file_util.h"
#include "tlibc_fixed_path.h"
#include "tlibc_proc.h"
#include "tlibc_raii.h"
#include "tlibc_unicode.h"
#include "win_domain_paths.h"

namespace {

// Fetches the user or group names of each domain with the Samba tool into one text list per
// domain, then has the database built from them. The entry that does not wait forks a worker; the
// worker writes a pid file, forks one query child per domain, waits for them and puts their
// temporary files in place. A pid file holding a number keeps a second worker of the same kind
// out. The local domain is asked with the stored account first and the machine account second, a
// trusted one with the machine account alone.
constexpr int kMaxDomains = 2048;

struct Kind {
    const char *prefix;
    const char *tmpPrefix;
    const char *pidFile;
    const char *noun;
};

// Anything but the user type gets the group paths, so callers check the type first.
const Kind &KindOf(int type)
{
    static const Kind kUsers{TERV_WIN_DOMAIN_USER_PREFIX, TERV_WIN_DOMAIN_USER_PREFIX ".tmp", TERV_WIN_DOMAIN_USER_PID,
                             "user"};
    static const Kind kGroups{TERV_WIN_DOMAIN_GROUP_PREFIX, TERV_WIN_DOMAIN_GROUP_PREFIX ".tmp",
                              TERV_WIN_DOMAIN_GROUP_PID, "group"};
    return type == TERV_WIN_DOMAIN_USER ? kUsers : kGroups;
}

bool TrustSupported()
{
    if (TLIBCConfDefaultKeyIsYes("supporttrustdomain") == 1) return true;
    TLIBC_ERR_SET(TLIBC_ERR_NOT_SUPPORTED);
    return false;
}

std::vector<std::string> Words(const std::string &text)
{
    std::vector<std::string> words;
    size_t start = 0;
    // Runs of spaces give no empty words: "group list  global" yields three. After the last word
    // start is npos, and the next search ends the loop.
    while ((start = text.find_first_not_of(' ', start)) != std::string::npos) {
        size_t end = text.find(' ', start);
        words.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        start = end;
    }
    return words;
}

// What a listing asks the Samba tool: protocol and object words.
struct Request {
    std::string protocol;
    std::string object;
};

bool NonEmptyFile(const char *path)
{
    struct stat st{};
    return stat(path, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0;
}

// One listing into the temporary file. With an account the password goes on
// standard input only. True when the tool succeeded and listed something.
bool List(const Request &req, const std::vector<std::string> &target, const char *tmp, const std::string *password,
          bool *ran)
{
    TLIBC_RUN run;
    run.argv = {TERV_NET_TOOL, req.protocol};
    // The object may hold several words, and the tool needs each as an argument of its own.
    for (const std::string &w : Words(req.object)) run.argv.push_back(w);
    run.argv.insert(run.argv.end(), target.begin(), target.end());
    if (password != nullptr) {
        run.hasInput = true;
        run.input = *password + "\n";
    }
    run.out = {TLIBC_RUN_WRITE, tmp, ""};
    // Declared after run, so it is destroyed first and wipes the input while the string still
    // exists.
    terv_service::SecretWipe wipeInput{run.input};
    const int status = TLIBCProcRun(&run);
    // Tells the caller a failed tool from one that succeeded with an empty listing; both make List
    // return false.
    if (ran != nullptr) *ran = status == 0;
    if (status != 0) {
        std::string line;
        // The password is not in argv, so the logged command does not show it.
        for (const std::string &a : run.argv) line += (line.empty() ? "" : " ") + a;
        syslog(LOG_ERR, "%s:%d Failed to system(%s).", TLIBC_SRC_FILE, __LINE__, line.c_str());
        return false;
    }
    return NonEmptyFile(tmp);
}

std::string SmbGlobal(const char *key, int max)
{
    char value[1024] = {};
    if (TLIBCFileGetSectionValue(TERV_SMB_CONF, "global", key, value, sizeof value) != 0) return std::string();
    return std::string(value).substr(0, static_cast<size_t>(max));
}

bool Nt4Enum()
{
    return TLIBCFileCheckKeyValue(TERV_SMBINFO_CONF, "enable nt4 enum", "yes", 0) == 1;
}

// The child for the local domain: each listed DC with the stored domain
// account, then with the machine account. Its exit status.
int LocalQuery(int type, const char *tmp)
{
    const bool groups = type == TERV_WIN_DOMAIN_GROUP;
    std::string servers = SmbGlobal("password server", 127);
    Request req{"rpc", groups ? "group" : "user"};
    std::vector<std::string> realmOption;
    if (TERVWinIsSecurityADS() != 1) {
        // Without ADS, a missing or wildcard server list is replaced by the primary controller's
        // address when one is known.
        if (servers.empty() || servers.find('*') != std::string::npos) {
            char pdc[16];
            if (TERVWinGetPDCIP(pdc) == 1) servers = pdc;
            if (groups) req.object = "group list global local";
        }
    } else {
        req.protocol = "ads";
        if (Nt4Enum()) {
            req.protocol = "rpc";
            if (groups) req.object = "group list global local";
            const std::string realm = SmbGlobal("realm", 255);
            // Used only if no server of the list could be tried.
            if (!realm.empty()) realmOption = {"-S", realm};
        }
        if (servers.empty()) {
            char kdc[128];
            if (TERVWinIGetKDCIP(kdc, sizeof kdc) == 1) {
                servers = kdc;
            } else {
                syslog(LOG_ERR, "%s:%d query domain user/group fail using kdc ip=%s", TLIBC_SRC_FILE, __LINE__, kdc);
            }
        }
    }

    char domain[256];
    char user[256];
    char pass[256];
    const bool admin = TERVWinGetAuthUser(domain, sizeof domain, user, sizeof user, pass, sizeof pass) == 0;
    std::string password = admin ? pass : "";
    // The plain buffer is cleared once copied; the copy is wiped when the function returns.
    explicit_bzero(pass, sizeof pass);
    terv_service::SecretWipe wipe{password};

    bool anyServer = false;
    for (std::string server : terv_service::CommaItems(servers)) {
        server = terv_service::WithoutPort(server.substr(0, 63));
        // With ADS and "dc1,*" only dc1 is asked; with "*" alone no server counts, and the queries
        // below the loop run instead.
        if (server.empty() || server.find('*') != std::string::npos) continue;
        anyServer = true;
        if (admin && List(req, {"-S", server, "-U", user}, tmp, &password, nullptr)) return 0;
        syslog(LOG_ERR, "%s:%d Failed to get %s %s from DC ip %s with domain admin account.", TLIBC_SRC_FILE, __LINE__,
               req.protocol.c_str(), req.object.c_str(), server.c_str());
        if (List(req, {"-S", server, "-P"}, tmp, nullptr, nullptr)) return 0;
        syslog(LOG_ERR, "%s:%d Failed to get %s %s from DC ip %s with machine account.", TLIBC_SRC_FILE, __LINE__,
               req.protocol.c_str(), req.object.c_str(), server.c_str());
    }
    // A named server that failed is final: asking without a server could reach a controller the
    // configuration does not list.
    if (anyServer) return 1;

    std::vector<std::string> withAdmin = realmOption;
    withAdmin.insert(withAdmin.end(), {"-U", user});
    if (admin && List(req, withAdmin, tmp, &password, nullptr)) return 0;
    syslog(LOG_ERR, "%s:%d Failed to get %s %s with domain admin account.", TLIBC_SRC_FILE, __LINE__,
           req.protocol.c_str(), req.object.c_str());
    std::vector<std::string> withMachine = realmOption;
    withMachine.push_back("-P");
    if (List(req, withMachine, tmp, nullptr, nullptr)) return 0;
    syslog(LOG_ERR, "%s:%d Failed to get %s %s with machine account.", TLIBC_SRC_FILE, __LINE__,
           req.protocol.c_str(), req.object.c_str());
    return 1;
}

// The child for a trusted domain: up to five tries at its FQDN with the
// machine account. Its exit status.
int TrustedQuery(const Request &req, const std::string &fqdn, const char *tmp)
{
    // Each failed try is followed by three seconds of rest, so five cost about 15 seconds besides
    // the tool's own time.
    for (int attempt = 0; attempt < 5; ++attempt) {
        bool ran = false;
        if (List(req, {"-S", fqdn, "-P"}, tmp, nullptr, &ran)) return 0;
        if (ran) syslog(LOG_ERR, "%s:%d get domain user or group fail, get empty list", TLIBC_SRC_FILE, __LINE__);
        sleep(3);
    }
    return 1;
}

// One running query: the list it is to replace, the file it writes and its process.
struct Child {
    std::string final;
    std::string tmp;
    pid_t pid;
};

// Removes the pid file on every way out of the worker.
struct PidFileOwner {
    const char *path;
    ~PidFileOwner() { TLIBCFileUnlink(path); }
};

// A query child. It keeps none of the caller's named-lock streams: they
// share the caller's locks, which the child must neither count as its own
// nor release.
template <class Query>
pid_t ForkQuery(const Query &query)
{
    const pid_t pid = TLIBCProcFork();
    if (pid == 0) {
        TLIBCFileLockCloseAll();
        // _exit skips the destructors of the copied stack; a normal return would run the worker's
        // PidFileOwner and delete the pid file while the worker still runs.
        _exit(query());
    }
    if (pid < 0) syslog(LOG_ERR, "%s:%d Failed to fork(). errno=[%d/%m]", TLIBC_SRC_FILE, __LINE__, errno);
    return pid;
}

}  // namespace

// Runs the whole fetch in the calling process and returns when the database is built or a step
// failed. It also moves that process into a group of its own, so TERVWinGetDomainUGEx calls it in
// a forked child.
int TERVWinGetDomainUG(int type, TLIB_SZLIST **pListDomain)
{
    if (!TLIBC_ARG_CHECK(((void *)0) != pListDomain) || !TLIBC_ARG_CHECK(NULL != *pListDomain)) return -1;
    if (!TrustSupported()) return -1;
    if (type != TERV_WIN_DOMAIN_USER && type != TERV_WIN_DOMAIN_GROUP) {
        TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER);
        return -1;
    }
    const Kind &kind = KindOf(type);
    if (terv_service::PidFileHoldsPid(kind.pidFile)) {
        syslog(LOG_ERR, "%s:%d Other process are updating the domain user/group.", TLIBC_SRC_FILE, __LINE__);
        return -1;
    }
    // The group first, so that a pid read from the file always leads one.
    if (setpgid(0, 0) != 0) syslog(LOG_ERR, "%s:%d error set PGID:%m", TLIBC_SRC_FILE, __LINE__);
    // The pid file is this system's name in "/tmp": what another user put
    // there is set aside.
    if (tlibc::SetAsideForeign(kind.pidFile, S_IFREG)) TLIBCProcPidFileWrite(kind.pidFile);
    // Created only after the check above, so that a refused second worker does not delete the
    // first one's pid file.
    PidFileOwner owner{kind.pidFile};

    char workgroup[256];
    if (TERVWinWorkgroupGet(workgroup, sizeof workgroup) != 0) return -1;
    const bool ads = TERVWinIsSecurityADS() == 1 && !Nt4Enum();
    Request trusted{ads ? "ads" : "rpc", "user"};
    if (type == TERV_WIN_DOMAIN_GROUP) trusted.object = ads ? "group" : "group list global local";

    std::vector<Child> children;
    const TLIB_SZLIST *list = *pListDomain;
    for (int i = 0; i < list->nItem && i < kMaxDomains; ++i) {
        const char *name = TLIBCSzListGet(list, i);
        if (name == nullptr || name[0] == '\0') continue;
        char upper[128];
        // The upper-case name goes into the path: for "corp" the user list ends in
        // "domain_user.CORP" and its temporary file in "domain_user.tmp.CORP." and the pid.
        if (TLIBCUnicodeUTF8StrUpper(name, upper, sizeof upper) < 0) continue;
        char tmp[512];
        snprintf(tmp, sizeof tmp, "%s.%s.%u", kind.tmpPrefix, upper, static_cast<unsigned>(getpid()));
        Child child{std::string(kind.prefix) + "." + upper, tmp, -1};
        if (TERVWinIsLocalDomain(name) == 1) {
            child.pid = ForkQuery([&] { return LocalQuery(type, child.tmp.c_str()); });
        } else {
            char fqdn[256];
            if (TERVWinTrustDomainFQDNGet(name, fqdn, sizeof fqdn) != 0) continue;
            const std::string host = fqdn;
            child.pid = ForkQuery([&] { return TrustedQuery(trusted, host, child.tmp.c_str()); });
        }
        if (child.pid > 0) children.push_back(child);
    }

    // All queries already run side by side; this only collects them in the order they started. The
    // exit status is ignored, as the temporary file shows whether names came.
    for (const Child &child : children) {
        while (waitpid(child.pid, nullptr, 0) < 0 && errno == EINTR) {
        }
        struct stat st{};
        // A link whose target is gone is removed, so that it cannot stand in for the list.
        if (lstat(child.final.c_str(), &st) != 0 || stat(child.final.c_str(), &st) != 0) {
            TLIBCFileUnlink(child.final.c_str());
        }
        // Only a listing that gave names replaces the old list.
        if (NonEmptyFile(child.tmp.c_str()) && TLIBCFileRename(child.tmp.c_str(), child.final.c_str()) != 0) {
            syslog(LOG_ERR, "%s:%d fail mv %s %s\n", TLIBC_SRC_FILE, __LINE__, child.tmp.c_str(), child.final.c_str());
            continue;
        }
        TLIBCFileUnlink(child.tmp.c_str());
        // An empty list still has to exist, because the database build opens the list of each
        // trusted domain and fails on a missing one.
        if (TLIBCFileIsRegular(child.final.c_str()) != 1) TLIBCFileTouch(child.final.c_str());
    }

    // The build reads the trusted domain list itself, not the list given here.
    if (TERVWinBuildDomainDB(type) != 0) {
        syslog(LOG_ERR, "%s:%d Build domain db fail" TLIBC_ERR_FMT, TLIBC_SRC_FILE, __LINE__, TLIBC_ERR_ARGS);
        return -1;
    }
    return 0;
}

// A return of 0 means that a worker was started or that a pid file already names one, not that the
// lists are ready. A null szDomain stands for all trusted domains.
int TERVWinGetDomainUGEx(int type, const char *szDomain)
{
    if (!TrustSupported()) return -1;
    if (type < TERV_WIN_DOMAIN_USER || type > TERV_WIN_DOMAIN_GROUP) {
        TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER);
        return -1;
    }
    tlibc::SzList domains(TLIBCSzListAlloc(1024));
    if (domains.p == nullptr) {
        TLIBC_ERR_SET(TLIBC_ERR_OUT_OF_MEMORY);
        return -1;
    }
    if (szDomain != nullptr) {
        if (TLIBCSzListPush(&domains.p, szDomain) < 0) return -1;
    } else if (TERVWinTrustDomainListGet(&domains.p) != 0) {
        return -1;
    }
    const Kind &kind = KindOf(type);
    if (terv_service::PidFileHoldsPid(kind.pidFile)) return 0;
    // A refresh of all domains first deletes the old lists, which also drops those of domains no
    // longer trusted; for one domain the others stay. The shell is needed to expand the star.
    if (szDomain == nullptr) {
        TLIBCProcShellRun(type == TERV_WIN_DOMAIN_USER ? "/bin/rm " TERV_WIN_DOMAIN_USER_PREFIX "* > /dev/null 2>&1"
                                                       : "/bin/rm " TERV_WIN_DOMAIN_GROUP_PREFIX "* > /dev/null 2>&1");
    }
    const int forked = TLIBCProcForkNoWaitChild();
    if (forked < 0) {
        syslog(LOG_ERR, "%s:%d Failed to fork(). errno=[%d/%m]", TLIBC_SRC_FILE, __LINE__, errno);
        return forked;
    }
    if (forked == 0) {
        TLIBCFileLockCloseAll();
        const int rc = TERVWinGetDomainUG(type, &domains.p);
        if (rc != 0) {
            syslog(LOG_ERR, "%s:%d query domain user/group fail using specify domain=%s", TLIBC_SRC_FILE, __LINE__,
                   szDomain != nullptr ? szDomain : "");
        }
        _exit(rc == 0 ? 0 : 1);
    }
    syslog(LOG_INFO, "%s:%d domain %s starts building.", TLIBC_SRC_FILE, __LINE__, kind.noun);
    return 0;
}

int TERVWinDomainListIsStale(const char *szPath)
{
    if (szPath == nullptr) return 1;
    struct stat st{};
    if (stat(szPath, &st) != 0 || st.st_nlink == 0) return 1;
    // A modification time in the future gives a negative age, which the unsigned cast turns into a
    // huge one, so the list counts as stale.
    return static_cast<uint64_t>(TLIBCClockNow() - st.st_mtime) > 300 ? 1 : 0;
}
