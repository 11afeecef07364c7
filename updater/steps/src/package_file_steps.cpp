// Migration steps of files other packages own: certificates, web server ports, start scripts, VPN, IPsec.
#include <dirent.h>
#include <fcntl.h>
#include <glob.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tlibc_err.h"
#include "tlibc_file_key_value.h"
#include "tlibc_file_rewrite.h"
#include "tlibc_file_util.h"
#include "tlibc_proc.h"
#include "tlibc_raii.h"
#include "updt_package_file_steps.h"
#include "updt_shell_status.h"

namespace {

// Runs a command line printed into a buffer of the step's size.
template <size_t N, typename... Args>
int Shell(const char *format, Args... args)
{
    // The line is cut at N - 1 characters, so N has to cover the format with its arguments filled
    // in.
    char cmd[N];
    snprintf(cmd, sizeof cmd, format, args...);
    return UPDTShellStatus(cmd);
}

// A folder the package does not have is no error; one it cannot read is.
int GlobError(const char *, int err)
{
    // A nonzero result makes glob() stop with an error, which fails UpdatePackageRcScripts with
    // -1; zero lets it go on, and a missing folder then ends as GLOB_NOMATCH.
    return (err == ENOENT || err == ENOTDIR) ? 0 : 1;
}

// Each "RewriteEngine on" of the site gains a following line
// "RewriteOptions Inherit", unless that text follows it already (a run cut
// short, or run again): the file is rewritten only when one gained it.
bool InheritRewriteOptions(const char *path)
{
    constexpr std::string_view kEngine = "RewriteEngine on";
    // The leading newline ends the engine line, and the original newline after the match then ends
    // the added one: "RewriteEngine on\nX" becomes "RewriteEngine on\nRewriteOptions Inherit\nX".
    constexpr std::string_view kInherit = "\nRewriteOptions Inherit";
    tlibc::FileRewrite rewrite(path);
    if (rewrite.OpenSource() != tlibc::FileRewrite::kOpened) return false;
    std::string text;
    // The whole file is gathered before the search, since a match could straddle two chunks.
    // fread() returns 0 on an error as well as at the end, so ferror() has to tell them apart.
    for (char chunk[4096]; const size_t n = fread(chunk, 1, sizeof chunk, rewrite.Source());) text.append(chunk, n);
    if (ferror(rewrite.Source())) return false;
    std::string out;
    size_t from = 0;
    bool gained = false;
    for (size_t at; (at = text.find(kEngine, from)) != std::string::npos;) {
        const size_t end = at + kEngine.size();
        // Text is copied up to and including the match, and the next search starts behind it. What
        // follows the last match is appended after the loop.
        out.append(text, from, end - from);
        from = end;
        if (std::string_view(text).substr(end).starts_with(kInherit)) continue;
        out += kInherit;
        gained = true;
    }
    if (!gained) return true;
    out.append(text, from);
    // Commit is reached only when the complete text was written.
    return rewrite.Begin() && rewrite.Write(out) && rewrite.Commit();
}

}  // namespace

// Copies the intermediate certificate to its new folder, then removes the source. A failed mkdir
// or cp returns -1 with the source still in place, so the step can run again; without a source
// there is nothing to do.
int UpdateSSLInterCert(void)
{
    const char kCert[] = "/usr/terv/apache/conf/server-ca.crt";
    if (!TLIBCFileIsRegular(kCert)) return 0;
    char cmd[4096];
    // Each pair is a format and its one argument. The order matters: the folder must exist before
    // cp writes into it.
    const char *const formats[][2] = {
        {"/bin/mkdir -p %s", "/usr/terv/etc/ssl/ssl.intercrt"},
        {"/bin/cp /usr/terv/apache/conf/server-ca.crt '%s'", "/usr/terv/etc/ssl/ssl.intercrt/server-ca.crt"},
    };
    for (const auto &f : formats) {
        snprintf(cmd, sizeof cmd, f[0], f[1]);
        if (UPDTShellStatus(cmd) != 0) {
            syslog(LOG_ERR, "%s:%d %s failed.(errno:%d/%m)", TLIBC_SRC_FILE, __LINE__, cmd, errno);
            return -1;
        }
    }
    UPDTShellStatus("/bin/rm /usr/terv/apache/conf/server-ca.crt");
    return 0;
}

// Walks both site folders and passes each matching file to InheritRewriteOptions. Failures are
// gathered into one log line and the step still returns 0.
int UpdateApacheAltPortConf(void)
{
    const char kAvailable[] = "/usr/terv/etc/sites-available";
    const char kEnabled[] = "/usr/terv/etc/sites-enabled";
    if (!tlibc::ExistsFollowingLinks(kAvailable) && !tlibc::ExistsFollowingLinks(kEnabled)) return 0;
    // As "find -type f -name '*.alt_port*'" walks: links are not followed,
    // one folder is open at a time.
    bool failed = false;
    // Used as a stack: the last entry is taken first, and subfolders found on the way are pushed
    // on top.
    std::vector<std::string> folders = {kEnabled, kAvailable};
    while (!folders.empty()) {
        const std::string folder = std::move(folders.back());
        folders.pop_back();
        tlibc::Dir dir(opendir(folder.c_str()));
        if (!dir) {
            failed = true;
            continue;
        }
        while (const dirent *entry = readdir(dir.get())) {
            if (strcmp(entry->d_name, ".") == 0 || strcmp(entry->d_name, "..") == 0) continue;
            struct stat st;
            // A link is reported as a link, so it matches neither branch below: the walk cannot
            // leave the tree or loop through one.
            if (fstatat(dirfd(dir.get()), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
                failed = true;
                continue;
            }
            const std::string path = folder + "/" + entry->d_name;
            if (S_ISDIR(st.st_mode)) {
                folders.push_back(path);
            } else if (S_ISREG(st.st_mode) && strstr(entry->d_name, ".alt_port") != nullptr) {
                // The call stands before "|| failed" so that an earlier failure does not
                // short-circuit it and leave later files untouched.
                failed = !InheritRewriteOptions(path.c_str()) || failed;
            }
        }
    }
    if (failed) syslog(LOG_ERR, "%s:%d Fail to UpdateApacheAltPortConf", TLIBC_SRC_FILE, __LINE__);
    return 0;
}

// Removes old start scripts whose package has an entry under /var/packages:
// "/usr/local/etc/rc.d/foo.sh" is checked against "/var/packages/foo". Scripts without such an
// entry stay.
int UpdatePackageRcScripts(void)
{
    char pattern[4096];
    snprintf(pattern, sizeof pattern, "%s/*.sh", "/usr/local/etc/rc.d");
    glob_t matches {};
    const int rc = glob(pattern, 0, GlobError, &matches);
    if (rc == GLOB_NOMATCH) {
        // No package left a script there: nothing to do.
        globfree(&matches);
        return 0;
    }
    if (rc != 0) {
        globfree(&matches);
        return -1;
    }
    for (size_t i = 0; i < matches.gl_pathc; ++i) {
        const char *script = matches.gl_pathv[i];
        const char *slash = strrchr(script, '/');
        std::string package = std::string("/var/packages/") + (slash != nullptr ? slash + 1 : script);
        // The glob pattern ensures that the name ends in ".sh", so cutting three characters leaves
        // the package name.
        if (package.size() > 3) package.resize(package.size() - 3);
        // The package's own start script replaces the old one.
        if (tlibc::ExistsFollowingLinks(package.c_str())) unlink(script);
    }
    globfree(&matches);
    return 0;
}

// Saves the old mail settings on a best-effort basis: each failure is logged, the remaining files
// are still tried, and the step returns 0.
int UpdateBackupMailPackageConf(void)
{
    // With the trailing slash, cp fails if the folder is missing instead of creating a plain file
    // called OldConf.
    const char kDest[] = "/usr/terv/etc/packages/Quillport/OldConf/";
    if (UPDTShellStatus("/bin/mkdir -p /usr/terv/etc/packages/Quillport/OldConf > /dev/null 2>&1") != 0) {
        syslog(LOG_ERR, "%s:%d backup aliases failed.", TLIBC_SRC_FILE, __LINE__);
    }
    const char *const copies[][2] = {
        {"/usr/terv/letterbay/etc/aliases", "%s:%d backup aliases failed."},
        {"/usr/terv/letterbay/etc/main.cf", "%s:%d backup main.cf failed."},
        {"/usr/terv/letterbay/etc/master.cf", "%s:%d backup master.cf failed."},
        {"/usr/terv/letterbay/etc/dovecot.conf", "%s:%d backup dovecot.conf failed."},
    };
    for (const auto &c : copies) {
        if (TLIBCProcExec("/bin/cp", c[0], kDest, nullptr, nullptr) != 0) {
            syslog(LOG_ERR, c[1], TLIBC_SRC_FILE, __LINE__);
        }
    }
    return 0;
}

// Moves the IPsec program and its folders to their system places. Command results are not checked
// and the step returns 0; on a second run the moved copies are found in place and only leftovers
// are removed.
int UpdateIPSecDirs(void)
{
    // The system's copy wins; an old one under /usr/local only moves when
    // there is none.
    if (TLIBCFileIsRegular("/usr/sbin/ipsec")) {
        Shell<512>("/bin/rm -rf %s", "/usr/local/sbin/ipsec");
    } else if (TLIBCFileIsRegular("/usr/local/sbin/ipsec")) {
        Shell<512>("/bin/mv %s %s", "/usr/local/sbin/ipsec", "/usr/sbin/ipsec");
    }
    // The parent must exist before the moves below, as mv does not create it.
    if (!TLIBCFileCheckDir("/usr/terv/ipsec")) Shell<512>("/bin/mkdir -p %s", "/usr/terv/ipsec");
    const char *const dirs[][2] = {
        {"/usr/terv/ipsec/lib", "/usr/local/lib/ipsec"},
        {"/usr/terv/ipsec/libexec", "/usr/local/libexec/ipsec"},
    };
    for (const auto &d : dirs) {
        // The target is tested first because mv onto an existing folder would put the source
        // inside it, giving /usr/terv/ipsec/lib/ipsec.
        if (TLIBCFileCheckDir(d[0])) {
            Shell<512>("/bin/rm -rf %s", d[1]);
        } else if (TLIBCFileCheckDir(d[1])) {
            Shell<512>("/bin/mv %s %s", d[1], d[0]);
        }
    }
    return 0;
}

// Sets the down-script plugin in each stored VPN profile. Two kinds of file are told apart by name
// and need different syntax; failures are logged per file and the step returns 0.
int UpdateOpenVPNClientConf(void)
{
    const char kDir[] = "/usr/terv/etc/tervvpnclient/openvpn";
    const char kPlugin[] = "/lib/openvpn/openvpn-down-root.so /usr/terv/etc.defaults/tervvpnclient/scripts/ip-down";
    tlibc::Dir dir(opendir(kDir));
    if (!dir) {
        syslog(LOG_ERR, "%s:%d Fail to open folder (%s) (%m)", TLIBC_SRC_FILE, __LINE__, kDir);
        return 0;
    }
    // The client_o files take the directive with a blank, "plugin /lib/...", while the ovpn_*.conf
    // files below take "plugin=/lib/...".
    const std::string line = std::string("plugin ") + kPlugin;
    while (const dirent *entry = readdir(dir.get())) {
        if (entry->d_type != DT_REG) continue;
        const std::string_view name(entry->d_name);
        // Any name length: the path is never cut.
        const std::string path = std::string(kDir) + "/" + entry->d_name;
        if (name.starts_with("ovpn_") && name.ends_with(".conf")) {
            // The client's own key=value settings of the profile.
            if (TLIBCFileSetKeyValue(path.c_str(), "plugin", kPlugin, "%s=%s\n") < 0) {
                syslog(LOG_ERR, "%s:%d Failed to Set key %s to file %s.", TLIBC_SRC_FILE, __LINE__, "plugin",
                       path.c_str());
            }
        } else if (name.starts_with("client_o")) {
            if (TLIBCFileSetLine(path.c_str(), "plugin", line.c_str(), 0) < 0) {
                syslog(LOG_ERR, "%s:%d Failed to Set line to file %s.", TLIBC_SRC_FILE, __LINE__, path.c_str());
            }
        }
    }
    return 0;
}
