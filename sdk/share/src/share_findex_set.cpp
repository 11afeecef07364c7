// Turning a share's file index on or off: its database made from the schema, or its files removed.
#include <fcntl.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "ea_walk.h"
#include "index_internal.h"
#include "terv_ea.h"
#include "terv_index.h"
#include "tlibc_check.h"
#include "tlibc_proc.h"
#include "tlibc_raii.h"

using namespace terv_share;

namespace {

constexpr int kPathBuf = 4096;
constexpr const char *kSqlite = "/usr/terv/bin/sqlite3";

bool IsExternalDiskPath(const char *path)
{
    return strncmp(path, "/volumeUSB", 10) == 0 || strncmp(path, "/volumeSATA", 11) == 0;
}

bool ReadSchema(std::string &schema)
{
    tlibc::File fp(fopen(TERV_FINDEX_SCHEMA, "rb"));
    if (!fp) return false;
    char buf[4096];
    for (size_t n; (n = fread(buf, 1, sizeof buf, fp.get())) > 0;) schema.append(buf, n);
    return !ferror(fp.get());
}

// The database from the schema. The tool gets the path as its argument and
// the schema on standard input, without a shell: a share path may hold any
// character.
int CreateDatabase(const char *dbPath)
{
    TLIBC_RUN run;
    run.argv = {kSqlite, dbPath};
    run.hasInput = true;
    if (!ReadSchema(run.input)) {
        syslog(LOG_ERR, "%s:%d Failed to read %s. %m", TLIBC_SRC_FILE, __LINE__, TERV_FINDEX_SCHEMA);
        TLIBC_ERR_SET(TLIBC_ERR_OPEN_FAILED);
        return -1;
    }
    int status = TLIBCProcRun(&run);
    if (status != 0) {
        syslog(LOG_ERR, "%s:%d Failed to create %s, status %d", TLIBC_SRC_FILE, __LINE__, dbPath, status);
        if (status > 0) TLIBC_ERR_SET(TLIBC_ERR_EXEC_FAILED);
        return -1;
    }
    return 0;
}

int Enable(const char *szName, const char *sharePath)
{
    char dbPath[kPathBuf];
    if (TERVShareFindexDBPathGet(szName, dbPath, sizeof dbPath) < 0) return -1;
    // Users write in "@eaDir": the folder is walked without following a
    // link, and what is not a folder there is replaced by one.
    std::string folder(dbPath, strrchr(dbPath, '/') - dbPath);
    tlibc::Beneath db;
    if (!MetaParent(dbPath, db)) {
        if (errno != ENOENT && errno != ENOTDIR) return -1;
        MetaRemoveTree(folder.c_str());
        if (TERVEAMkdir(1, folder.c_str()) != 0 || !MetaParent(dbPath, db)) return -1;
    }
    unlinkat(db.dir, db.name.c_str(), 0);
    if (CreateDatabase(dbPath) != 0) return -1;
    tlibc::Fd made(tlibc::OpenBeneath(db.dir, db.name, O_RDONLY));
    if (made.get() >= 0) fchmod(made.get(), 0777);
    TERVIndexFindexAdd(sharePath, nullptr, TERV_FINDEX_REBUILD);
    TERVIndexFindexNotify(szName, TERV_FINDEX_NOTIFY_CREATED);
    return 0;
}

void RemoveFile(const std::string &path)
{
    MetaRemoveTree(path.c_str());
}

int Disable(const char *szName)
{
    TERVIndexFindexNotify(szName, TERV_FINDEX_NOTIFY_REMOVING);
    char path[kPathBuf];
    if (TERVShareFindexDBPathGet(szName, path, sizeof path) < 0) return -1;
    RemoveFile(path);
    RemoveFile(std::string(path) + "-journal");
    if (TERVShareFindexQueuePathGet(szName, path, sizeof path) < 0) return -1;
    RemoveFile(path);
    RemoveFile(std::string(path) + ".tmp");
    return 0;
}

}  // namespace

int TERVShareFindexSet(int enable, const char *szName)
{
    if (!TLIBC_ARG_CHECK(((void *)0) != szName)) return -1;
    if (!IndexSupportFileIndex()) {
        TLIBC_ERR_SET(TLIBC_ERR_INDEX_NOT_SUPPORTED);
        return -1;
    }
    SharePtr share = ShareByName(szName);
    if (!share) return -1;
    if (IsExternalDiskPath(share->szPath)) {
        TLIBC_ERR_SET(TLIBC_ERR_INDEX_NOT_SUPPORTED);
        return -1;
    }
    return enable == 1 ? Enable(szName, share->szPath) : Disable(szName);
}
