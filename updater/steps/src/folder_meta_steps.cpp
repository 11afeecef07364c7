// Migration steps that mark folder-based network backup destinations in their shares' metadata.
#include <dirent.h>
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

#include "terv_share_db.h"
#include "tlibc_err.h"
#include "tlibc_file_util.h"
#include "tlibc_raii.h"
#include "updt_folder_meta_steps.h"

namespace {

// Walks from the shares down to single backed-up folders and leaves a marker file in each one's
// copy inside a backup destination. Share enumeration feeds a scan of each share's directories; a
// directory holding both expected files is a destination, and its archive database supplies the
// folders to mark. Only a failed list allocation or enumeration fails the step: problems below
// that are logged and the walk goes on with the next item.
constexpr int kShareTypes = 0x207;

void RowFailed()
{
    syslog(LOG_ERR, "%s:%d Fail to mark folder base backup", TLIBC_SRC_FILE, __LINE__);
}

// The real path, or "" when it cannot be resolved.
std::string Resolved(const std::string &path)
{
    // A failure leaves realpath's errno for the caller, and MarkRow reports it.
    char real[PATH_MAX];
    return realpath(path.c_str(), real) != nullptr ? real : "";
}

bool HasDotDot(const std::string &path)
{
    // Compares whole components, so "a/../b" is caught but "a..b" is not. The last component ends
    // at the string's end, which moves start past the size and stops the loop.
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        if (path.compare(start, end - start, "..") == 0) return true;
        start = end + 1;
    }
    return false;
}

// The error is passed in rather than read from errno, because some refusals are decided here with
// no system call having failed.
void MarkFailed(const char *call, const std::string &path, int err)
{
    syslog(LOG_ERR, "%s:%d Fail to invoke %s (%s) (%d)(%s)", TLIBC_SRC_FILE, __LINE__, call, path.c_str(), err,
           strerror(err));
    RowFailed();
}

// One row: the backed-up folder "<volume root>/<share>/<folder...>" gets
// its marker inside the destination. The database is written by backup
// clients, so the folder must lie inside the destination, and the marker is
// never reached through a link.
void MarkRow(const std::string &dest, const char *folder)
{
    if (folder == nullptr || folder[0] == '\0') {
        syslog(LOG_ERR, "%s:%d Invalid parameter", TLIBC_SRC_FILE, __LINE__);
        RowFailed();
        return;
    }
    char volume[128] = "";
    if (TERVShareVolPathGet(folder, volume, sizeof volume) < 0) {
        syslog(LOG_ERR, "%s:%d Fail to invoke TERVShareNamePathGet()", TLIBC_SRC_FILE, __LINE__);
        RowFailed();
        return;
    }
    const std::string path(folder);
    // With the root "/volume1", the folder "/volume1/photo/trip" leaves "photo/trip", so the
    // target is that path below dest. "/volume1/photo" leaves "photo", which has no slash and is
    // skipped.
    const size_t rootLen = strlen(volume);
    if (path.size() <= rootLen + 1) return;
    const std::string rest = path.substr(rootLen + 1);
    if (rest.find('/') == std::string::npos) return;  // a whole share

    const std::string target = dest + "/" + rest;
    const std::string marker = target + "/.MetaUpdate";
    if (HasDotDot(rest)) {
        MarkFailed("TLIBCFileTouch()", marker, EACCES);
        return;
    }
    // The destination is resolved before the target so that errno, read just below, belongs to the
    // target.
    const std::string realDest = Resolved(dest);
    const std::string realTarget = Resolved(target);
    if (realTarget.empty()) {
        MarkFailed("TLIBCFileTouch()", marker, errno);
        return;
    }
    // The slash added to the prefix matters: with "/s/dest" as destination, "/s/dest2/x" would
    // otherwise pass as lying inside it. Both paths are resolved, so a link leading out is refused
    // as well.
    if (realDest.empty() || (realTarget != realDest && realTarget.rfind(realDest + "/", 0) != 0)) {
        MarkFailed("TLIBCFileTouch()", marker, EACCES);
        return;
    }
    const std::string realMarker = realTarget + "/.MetaUpdate";
    // O_NOFOLLOW refuses a link as the marker itself, and O_NONBLOCK keeps a FIFO of that name
    // from blocking the step. Without O_TRUNC, an existing marker keeps its content.
    tlibc::Fd fd(open(realMarker.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666));
    if (fd.get() < 0) {
        MarkFailed("TLIBCFileTouch()", marker, errno);
        return;
    }
    struct stat st {};
    if (fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        MarkFailed("TLIBCFileTouch()", marker, EINVAL);
        return;
    }
    // The umask may have cut the mode given to open, and an existing marker keeps its old one, so
    // the mode is set explicitly, on the descriptor just checked.
    if (fchmod(fd.get(), 0777) != 0) MarkFailed("chmod()", marker, errno);
}

// The archive database of one destination: every row's folder is marked.
void MarkDestination(const std::string &dest, const std::string &dbPath)
{
    sqlite3 *db = nullptr;
    if (sqlite3_open_v2(dbPath.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        syslog(LOG_ERR, "%s:%d Fail to open backup database (%s)", TLIBC_SRC_FILE, __LINE__, dbPath.c_str());
        // SQLite may hand out a handle even when opening fails, so it is closed here too; closing
        // a null one does nothing.
        sqlite3_close(db);
        syslog(LOG_ERR, "%s:%d Fail to check folder base backup", TLIBC_SRC_FILE, __LINE__);
        return;
    }
    sqlite3_stmt *stmt = nullptr;
    if (sqlite3_prepare_v2(db, "select * from share_archive_tb;", -1, &stmt, nullptr) != SQLITE_OK) {
        syslog(LOG_ERR, "%s:%d Fail to query archive database", TLIBC_SRC_FILE, __LINE__);
        sqlite3_close(db);
        syslog(LOG_ERR, "%s:%d Fail to check folder base backup", TLIBC_SRC_FILE, __LINE__);
        return;
    }
    for (;;) {
        const int rc = sqlite3_step(stmt);
        if (rc == SQLITE_DONE) break;
        if (rc != SQLITE_ROW) {
            syslog(LOG_ERR, "%s:%d sqlite3_step: [%d] %s\n", TLIBC_SRC_FILE, __LINE__, rc, sqlite3_errmsg(db));
            break;
        }
        // The folder must be the table's first column. The text belongs to the statement and lasts
        // only until the next step, so MarkRow copies it; a NULL column arrives as a null pointer,
        // which MarkRow rejects.
        MarkRow(dest, reinterpret_cast<const char *>(sqlite3_column_text(stmt, 0)));
    }
    // The statement must go first: sqlite3_close refuses a connection that still has one open.
    sqlite3_finalize(stmt);
    sqlite3_close(db);
}

void MarkShare(const char *name)
{
    char sharePath[1024] = "";
    if (TERVSharePathGet(name, sharePath, sizeof sharePath) < 0) {
        syslog(LOG_ERR, "%s:%d Fail to get share path (%s)", TLIBC_SRC_FILE, __LINE__, name);
        return;
    }
    tlibc::Dir dir(opendir(sharePath));
    if (!dir) {
        syslog(LOG_ERR, "%s:%d Fail to open folder (%s) (%m)", TLIBC_SRC_FILE, __LINE__, sharePath);
        return;
    }
    while (const dirent *entry = readdir(dir.get())) {
        // A link to a directory is reported as a link, so it is passed over.
        if (entry->d_type != DT_DIR) continue;
        const std::string dest = std::string(sharePath) + "/" + entry->d_name;
        if (!TLIBCFileIsRegular((dest + "/tervbkpinfo.db").c_str())) continue;
        const std::string dbPath = dest + "/@app/_Terv_NetShareArchive.db";
        if (!TLIBCFileIsRegular(dbPath.c_str())) continue;
        MarkDestination(dest, dbPath);
    }
}

}  // namespace

int UpdateFolderBackupMeta(void)
{
    tlibc::SzList shares(TLIBCSzListAlloc(1024));
    if (shares.p == nullptr) {
        syslog(LOG_ERR, "%s:%d Out of memory", TLIBC_SRC_FILE, __LINE__);
        return -1;
    }
    const int count = TERVShareEnum(&shares.p, kShareTypes);
    if (count < 0) {
        syslog(LOG_ERR, "%s:%d Fail to enum share folder", TLIBC_SRC_FILE, __LINE__);
        return -1;
    }
    for (int i = 0; i < count; ++i) MarkShare(TLIBCSzListGet(shares.p, i));
    return 0;
}

int UpdateFolderBaseMetadata(void)
{
    if (UpdateFolderBackupMeta() < 0) {
        syslog(LOG_ERR, "%s:%d Fail to update folder base metadata", TLIBC_SRC_FILE, __LINE__);
        return -1;
    }
    return 0;
}
