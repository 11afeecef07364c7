// Copies aside of the service definitions, firewall and port-forward rules: made, restored, dropped.
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "terv_service_port.h"
#include "tlibc_err.h"
#include "tlibc_proc.h"
#include "tlibc_str.h"

namespace {

// Copies the folders and files a request selects to siblings named after this process, and later
// moves them back or deletes them. Each public call validates the request, lets Rows turn its bits
// into pairs of path and copy, then runs Transfer or RemovePath on the pairs. Nothing but the
// copies on disk links the calls, so restore and remove find a backup only from the same process
// and with a request that selects the same rows.
struct CopyRow {
    std::string path;
    std::string copy;
};

std::string Suffix()
{
    // The process id keeps copies of different processes apart: process 812 copies /etc/firewall
    // to /etc/firewall.tmp.812.
    return ".tmp." + std::to_string(getpid());
}

// The rows the target bits select, in their fixed order; with `all` every
// copy this process may have made.
std::vector<CopyRow> Rows(const TERV_SERVICE_CONF_SET *pReq, bool all)
{
    std::vector<CopyRow> rows;
    auto add = [&rows](const std::string &path) { rows.push_back({path, path + Suffix()}); };
    if (all || (pReq->targetBits & TERV_SERVICE_SET_CONF_FILE)) {
        // With `all` set the request is not read. Otherwise dirChoice is compared as a whole
        // value, not as bits.
        if (all || pReq->dirChoice == TERV_SERVICE_CONF_DIR_SYSTEM) add(TERV_SERVICE_CONF_SYSTEM_DIR);
        if (all || pReq->dirChoice == TERV_SERVICE_CONF_DIR_PACKAGE) add(TERV_SERVICE_CONF_PACKAGE_DIR);
    }
    if (all || (pReq->targetBits & TERV_SERVICE_SET_FIREWALL)) add("/etc/firewall");
    if (all || (pReq->targetBits & TERV_SERVICE_SET_ROUTER)) add(TERVPortForwardConfPathGet());
    return rows;
}

bool RequestIsValid(const TERV_SERVICE_CONF_SET *pReq)
{
    // A request with none of the low four bits set is refused, so targetBits 16 fails while 17
    // passes this test.
    if (pReq == nullptr || (pReq->targetBits & 15) == 0) return false;
    if (pReq->targetBits & TERV_SERVICE_SET_CONF_FILE)
        return pReq->dirChoice == TERV_SERVICE_CONF_DIR_SYSTEM || pReq->dirChoice == TERV_SERVICE_CONF_DIR_PACKAGE;
    return true;
}

// Removes a folder or regular file; a missing path is no error and any
// other kind of entry is left alone.
int RemovePath(const std::string &path)
{
    struct stat st{};
    // lstat looks at the entry itself, so a link is seen as a link and stays, along with what it
    // points to.
    if (lstat(path.c_str(), &st) != 0) return 0;
    if (!S_ISDIR(st.st_mode) && !S_ISREG(st.st_mode)) return 0;
    if (TLIBCProcExec("/bin/rm", "-rf", path.c_str(), nullptr, nullptr) != 0) {
        syslog(LOG_ERR, "%s:%d Failed to rm -rf %s" TLIBC_ERR_FMT, TLIBC_SRC_FILE, __LINE__, path.c_str(),
               TLIBC_ERR_ARGS);
        return -1;
    }
    return 0;
}

// "/bin/cp -rf" or "/bin/mv -f" of one folder or file over the target.
int Transfer(const std::string &from, const std::string &to, bool move)
{
    std::string src = from, dst = to;
    if (TLIBCStrTrimSpace(src.data(), nullptr) < 0 || TLIBCStrTrimSpace(dst.data(), nullptr) < 0) {
        syslog(LOG_ERR, "%s:%d TLIBCStrTrimSpace() failed!" TLIBC_ERR_FMT, TLIBC_SRC_FILE, __LINE__, TLIBC_ERR_ARGS);
        return -1;
    }
    // The trim works on the raw characters and leaves the string's length as it was. Cutting to
    // the new terminator lets empty() and back() below see the trimmed text.
    src.resize(strlen(src.c_str()));
    dst.resize(strlen(dst.c_str()));
    if (src.empty() || dst.empty()) {
        TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER);
        return -1;
    }
    struct stat st{};
    if (stat(src.c_str(), &st) != 0 || (!S_ISDIR(st.st_mode) && !S_ISREG(st.st_mode))) {
        TLIBC_ERR_SET(TLIBC_ERR_NOT_EXIST);
        syslog(LOG_ERR, "%s:%d Source path is not valid (src path: %s)" TLIBC_ERR_FMT, TLIBC_SRC_FILE, __LINE__,
               src.c_str(), TLIBC_ERR_ARGS);
        return -1;
    }
    if (S_ISREG(st.st_mode) && dst.back() == '/') {
        TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER);
        syslog(LOG_ERR, "%s:%d source/target must both be folder or file" TLIBC_ERR_FMT, TLIBC_SRC_FILE, __LINE__,
               TLIBC_ERR_ARGS);
        return -1;
    }
    // An existing target folder would take the source inside it, giving
    // /etc/firewall/firewall.tmp.812 instead of a replaced /etc/firewall. The source checks must
    // stay ahead of this, so that a missing copy fails before the target is deleted.
    if (RemovePath(dst) != 0) return -1;
    int rc = move ? TLIBCProcExec("/bin/mv", "-f", src.c_str(), dst.c_str(), nullptr)
                  : TLIBCProcExec("/bin/cp", "-rf", src.c_str(), dst.c_str(), nullptr);
    if (rc != 0) {
        // Only a positive result gets the move or copy error; a negative one keeps the error
        // already set.
        if (rc > 0) TLIBC_ERR_SET(move ? TLIBC_ERR_MOVE_FAILED : TLIBC_ERR_COPY_FAILED);
        syslog(LOG_ERR, move ? "%s:%d Failed to mv -f %s %s" TLIBC_ERR_FMT : "%s:%d Failed to cp -rf %s %s" TLIBC_ERR_FMT,
               TLIBC_SRC_FILE, __LINE__, src.c_str(), dst.c_str(), TLIBC_ERR_ARGS);
        return -1;
    }
    return 0;
}

}  // namespace

int TERVServiceConfTmpBackup(const TERV_SERVICE_CONF_SET *pReq)
{
    if (!RequestIsValid(pReq)) {
        TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER);
        return -1;
    }
    for (const CopyRow &row : Rows(pReq, false)) {
        if (Transfer(row.path, row.copy, false) == 0) continue;
        // One failed row voids the whole backup. The sweep covers every row, so copies from this
        // process's earlier backups go too.
        for (const CopyRow &any : Rows(pReq, true)) RemovePath(any.copy);
        return -1;
    }
    return 0;
}

int TERVServiceConfTmpRestore(const TERV_SERVICE_CONF_SET *pReq)
{
    if (!RequestIsValid(pReq)) {
        TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER);
        return -1;
    }
    for (const CopyRow &row : Rows(pReq, false)) {
        // The move uses up the copy, so a second restore fails at its first row with the not-exist
        // error.
        if (Transfer(row.copy, row.path, true) != 0) return -1;
    }
    return 0;
}

int TERVServiceConfTmpRemove(const TERV_SERVICE_CONF_SET *pReq)
{
    if (!RequestIsValid(pReq)) {
        TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER);
        return -1;
    }
    int rc = 0;
    for (const CopyRow &row : Rows(pReq, false)) {
        // A failure does not stop the loop, and a copy already moved back or never made counts as
        // removed.
        if (RemovePath(row.copy) != 0) rc = -1;
    }
    return rc;
}
