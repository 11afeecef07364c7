// Turning a share's file index on or off: its database made from the schema, or its files removed.
#include <fcntl.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "ea_walk.h"
#include "index_internal.h"
#include "terv_ea.h"
#include "terv_index.h"
#include "terv_volume_path.h"
#include "tlibc_check.h"
#include "tlibc_fixed_path.h"
#include "tlibc_proc.h"
#include "tlibc_raii.h"
#include "tlibc_random_name.h"
#include "tlibc_stage_folder.h"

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
int CreateDatabase(const std::string &toolPath, const char *dbPath)
{
    TLIBC_RUN run;
    run.argv = {kSqlite, toolPath};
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

// A fresh private folder of root's in the volume's "@tmp", where the new
// database and its journal are out of every other user's reach until the
// database is renamed into place.
class BuildFolder {
public:
    BuildFolder() = default;
    BuildFolder(const BuildFolder &) = delete;
    BuildFolder &operator=(const BuildFolder &) = delete;
    ~BuildFolder()
    {
        if (fd_ >= 0) {
            close(fd_);
            tlibc::RemoveTreeAt(tmp_, name_.c_str());
        }
        if (tmp_ >= 0) close(tmp_);
    }

    bool Make(const char *dbPath)
    {
        VOLUME_PATH_INFO vol{};
        if (TERVVolumePathParse(dbPath, &vol) != 0) {
            TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER);
            return false;
        }
        const std::string tmpDir = std::string(vol.root) + "/@tmp";
        tmp_ = tlibc::OpenStickyFolder(tmpDir.c_str());
        if (tmp_ < 0) {
            syslog(LOG_ERR, "%s:%d Failed to open %s, %m", TLIBC_SRC_FILE, __LINE__, tmpDir.c_str());
            TLIBC_ERR_SET(TLIBC_ERR_MKDIR_FAILED);
            return false;
        }
        // An unguessable name; one another user made first is never used.
        std::string made;
        fd_ = tlibc::MakeStageFolderAt(tmp_, tlibc::RandomName("findex").c_str(), true, made);
        if (fd_ >= 0) {
            name_ = made;
            return true;
        }
        syslog(LOG_ERR, "%s:%d Failed to make a folder in %s, %m", TLIBC_SRC_FILE, __LINE__, tmpDir.c_str());
        TLIBC_ERR_SET(TLIBC_ERR_MKDIR_FAILED);
        return false;
    }

    int Fd() const { return fd_; }

private:
    int tmp_ = -1;
    int fd_ = -1;
    std::string name_;
};

// The database's name freed: the old database, root's, goes; whatever else
// stands there (another user's file or folder, a link, a FIFO) is set aside
// beside it, beneath the folder already held, since a folder would refuse
// the rename and nothing of another user's is taken for the database.
void FreeName(const tlibc::Beneath &db)
{
    if (tlibc::SetAsideForeignAt(db.dir, db.name.c_str(), S_IFREG)) unlinkat(db.dir, db.name.c_str(), 0);
}

// The new database moved from the build folder to its name; what another
// user put there meanwhile is set aside again, for the race's time.
bool PutInPlace(int buildDir, const tlibc::Beneath &db)
{
    const tlibc::RaceDeadline race;
    while (renameat(buildDir, db.name.c_str(), db.dir, db.name.c_str()) != 0) {
        if ((errno != EISDIR && errno != ENOTEMPTY && errno != EEXIST) || race.Passed()) return false;
        FreeName(db);
    }
    return true;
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
    FreeName(db);
    // Built where no other user reaches, and renamed into place: a name
    // planted in the shared folder is replaced, never written through. The
    // tool gets the private folder by a descriptor it inherits.
    BuildFolder build;
    if (!build.Make(dbPath)) return -1;
    tlibc::Fd kept(fcntl(build.Fd(), F_DUPFD, 3));
    if (kept.get() < 0) {
        TLIBC_ERR_SET(TLIBC_ERR_OPEN_FAILED);
        return -1;
    }
    if (CreateDatabase(tlibc::FdPath(kept.get()) + "/" + db.name, dbPath) != 0) return -1;
    tlibc::Fd made(tlibc::OpenBeneath(build.Fd(), db.name, O_RDONLY));
    if (made.get() >= 0) fchmod(made.get(), 0777);
    if (!PutInPlace(build.Fd(), db)) {
        syslog(LOG_ERR, "%s:%d Failed to create %s, %m", TLIBC_SRC_FILE, __LINE__, dbPath);
        TLIBC_ERR_SET(TLIBC_ERR_RENAME_FAILED);
        return -1;
    }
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
