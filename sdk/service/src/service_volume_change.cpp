// Moving a built-in service's folder and database to another volume.
#include <fcntl.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "service_folder_internal.h"
#include "terv_copy.h"
#include "terv_fs_info.h"
#include "terv_share.h"
#include "terv_share_move.h"
#include "terv_volume_list.h"
#include "terv_volume_path.h"
#include "tlibc_check.h"
#include "tlibc_err.h"
#include "tlibc_path_beneath.h"
#include "tlibc_proc.h"
#include "tlibc_raii.h"
#include "tlibc_stage_folder.h"

using terv_service::FolderAt;
using terv_service::FolderMake;
using terv_service::FolderOpen;
using terv_service::Format;
using terv_service::Inherited;
using terv_service::kFolderGid;
using terv_service::kFolderMode;
using terv_service::kFolderUid;

namespace {

constexpr int kPathSize = 4096;
// Kinds of external volumes, eSATA behind a port multiplier included.
constexpr int kExternalKinds = VOL_TYPE_USB | VOL_TYPE_SATA | 16;

bool Exec(const char *prog, const char *a1, const char *a2, const char *a3)
{
    return TLIBCProcExec(prog, a1, a2, a3, nullptr) == 0;
}

// Whether the name `at` holds the folder opened as fd.
bool NameHolds(const tlibc::Beneath &at, int fd)
{
    struct stat named, held;
    if (fstat(fd, &held) != 0 || fstatat(at.dir, at.name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0) return false;
    if (named.st_dev == held.st_dev && named.st_ino == held.st_ino) return true;
    errno = ESTALE;
    return false;
}

// A database folder is copied into the new volume's "@tmp" first, so the
// new path only ever holds a complete copy. The copy is made inside a fresh
// private folder of root's there ("@tmp/<name>/<name>", or
// "@tmp/<name>.XXXXXX/<name>" when another user holds the name), which no
// user can take, fill or swap before it is renamed into place. The old
// folder is read, the new one placed and the old one removed through
// descriptors of folders reached beneath their volumes.
bool DatabaseMove(const char *szOld, const char *szNew, const FolderAt &old, int dbFd)
{
    VOLUME_PATH_INFO vol{};
    if (TERVVolumePathParse(szNew, &vol) != 0) {
        syslog(LOG_ERR, "%s:%d Get Volume number failed.", TLIBC_SRC_FILE, __LINE__);
        TLIBC_ERR_SET(TLIBC_ERR_PATH_NOT_USABLE);
        return false;
    }
    char tmpDir[kPathSize];
    char box[kPathSize];
    char tmp[kPathSize];
    const char *slash = strrchr(szNew, '/');
    const char *base = slash != nullptr ? slash + 1 : szNew;
    if (!Format(tmpDir, "%s/%s", vol.root, "@tmp") || !Format(box, "%s/%s", tmpDir, base) ||
        !Format(tmp, "%s/%s", box, base)) {
        TLIBC_ERR_SET(TLIBC_ERR_BUFFER_TOO_SMALL);
        return false;
    }
    const bool keepsModes = TERVFSKeepsModes(vol.root) != 0;
    tlibc::Fd dir(tlibc::OpenStickyFolder(tmpDir, keepsModes));
    if (dir.get() < 0) {
        syslog(LOG_ERR, "%s:%d mkdir tmp dir failed [%s], %m", TLIBC_SRC_FILE, __LINE__, tmpDir);
        syslog(LOG_ERR, "%s:%d change database volume from %s to %s failed.", TLIBC_SRC_FILE, __LINE__, szOld, szNew);
        TLIBC_ERR_SET(TLIBC_ERR_MKDIR_FAILED);
        return false;
    }
    // Root's own leftover at the name goes; another user's entry there is
    // his, and the box is made afresh beside it ("<name>.XXXXXX").
    struct stat left;
    const bool cleared = fstatat(dir.get(), base, &left, AT_SYMLINK_NOFOLLOW) != 0 ||
                         (keepsModes && left.st_uid != geteuid()) || tlibc::RemoveTreeAt(dir.get(), base);
    if (!cleared) {
        syslog(LOG_ERR, "%s:%d Execute [rm -rf %s] failed, %m" TLIBC_ERR_FMT, TLIBC_SRC_FILE, __LINE__, box,
               TLIBC_ERR_ARGS);
        TLIBC_ERR_SET(TLIBC_ERR_REMOVE_FAILED);
    }
    std::string made;
    tlibc::Fd boxFd(cleared ? tlibc::MakeStageFolderAt(dir.get(), base, keepsModes, made) : -1);
    bool ok = boxFd.get() >= 0 && Format(box, "%s/%s", tmpDir, made.c_str()) && Format(tmp, "%s/%s", box, base);
    if (cleared && !ok) {
        syslog(LOG_ERR, "%s:%d mkdir tmp dir failed [%s], %m", TLIBC_SRC_FILE, __LINE__, box);
        TLIBC_ERR_SET(TLIBC_ERR_MKDIR_FAILED);
    }
    Inherited source;
    const std::string from = source.Path(old.folder) + "/.";
    if (ok && !Exec("/bin/cp", "-a", from.c_str(), tmp)) {
        syslog(LOG_ERR, "%s:%d Execute [cp -a %s %s] failed, %m" TLIBC_ERR_FMT, TLIBC_SRC_FILE, __LINE__, szOld, tmp,
               TLIBC_ERR_ARGS);
        TLIBC_ERR_SET(TLIBC_ERR_COPY_FAILED);
        ok = false;
    }
    if (ok) {
        tlibc::Fd moved(tlibc::MoveFolderOut(boxFd.get(), base, dbFd, base));
        ok = moved.get() >= 0;
        if (!ok) {
            syslog(LOG_ERR, "%s:%d Rename from %s to %s failed, %m", TLIBC_SRC_FILE, __LINE__, tmp, szNew);
            TLIBC_ERR_SET(TLIBC_ERR_MOVE_FAILED);
        }
    }
    // Only the folder copied goes, beneath its held folder, while its name
    // still holds it.
    if (ok && TERVVolumeIsWritable(szOld) == 1 &&
        !(NameHolds(old.parent, old.folder) && tlibc::RemoveTreeAt(old.parent.dir, old.parent.name.c_str()))) {
        syslog(LOG_ERR, "%s:%d Execute [rm -rf %s] failed, %m" TLIBC_ERR_FMT, TLIBC_SRC_FILE, __LINE__, szOld,
               TLIBC_ERR_ARGS);
        TLIBC_ERR_SET(TLIBC_ERR_REMOVE_FAILED);
        ok = false;
    }
    // Root's own staging folder goes, with whatever the copy left in it.
    if (boxFd.get() >= 0) tlibc::RemoveTreeAt(dir.get(), made.c_str());
    if (!ok) syslog(LOG_ERR, "%s:%d change database volume from %s to %s failed.", TLIBC_SRC_FILE, __LINE__, szOld, szNew);
    return ok;
}

// Where the file system keeps owners and modes, "@database" must be closed
// to other users; logged, 0x0900, when it is not.
bool DatabaseFolderClosed(int fd, const char *path)
{
    struct stat st {};
    if (fstat(fd, &st) == 0 &&
        (terv_service::DatabaseFolderIsClosed(st) || TERVFSKeepsModes(tlibc::FdPath(fd).c_str()) == 0)) {
        return true;
    }
    syslog(LOG_ERR, "%s:%d %s (uid %u, mode 0%o) is open to other users", TLIBC_SRC_FILE, __LINE__, path,
           static_cast<unsigned>(st.st_uid), static_cast<unsigned>(st.st_mode & 07777));
    TLIBC_ERR_SET(TLIBC_ERR_OPEN_FAILED);
    return false;
}

}  // namespace

int TERVServiceVolumeChange(const TERV_SERVICE_INFO *pServ, const char *szNewVolume)
{
    if (!TLIBC_ARG_CHECK(((void *)0) != pServ) || !TLIBC_ARG_CHECK(((void *)0) != szNewVolume) ||
        !TLIBC_ARG_CHECK(0 != *szNewVolume)) {
        return -1;
    }
    // Shared folders move with the share operations.
    if (pServ->folder_type == TERV_SERVICE_FOLDER_SHARE) return 0;

    char folder[128];
    const char *subFolder = nullptr;
    // The new volume's "@database", made beneath the volume following no
    // link, and held from here on: users may write the volume's top and put
    // another folder at its name meanwhile.
    const bool database = pServ->folder_type == TERV_SERVICE_FOLDER_DATABASE;
    char dbDir[kPathSize] = "";
    tlibc::Fd db(database && Format(dbDir, "%s/@%s", szNewVolume, "database")
                     ? FolderMake(szNewVolume, dbDir, kFolderUid, kFolderGid, kFolderMode)
                     : -1);
    if (pServ->folder_type == TERV_SERVICE_FOLDER_HIDDEN) {
        Format(folder, "@%s", pServ->name);
    } else if (database) {
        Format(folder, "%s", pServ->name);
        subFolder = terv_service::kDatabaseFolder;
        if (db.get() < 0 || !DatabaseFolderClosed(db.get(), dbDir)) {
            syslog(LOG_ERR, "%s:%d Failed to prepare dir [%s] " TLIBC_ERR_FMT, TLIBC_SRC_FILE, __LINE__, dbDir,
                   TLIBC_ERR_ARGS);
            return -1;
        }
    } else {
        TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER);
        return -1;
    }

    if (CheckTargetFolderSize(folder, subFolder, pServ->volume, szNewVolume) != 0) {
        syslog(LOG_ERR, "%s:%d Failed to get check free space. [Volume %s] ", TLIBC_SRC_FILE, __LINE__, szNewVolume);
        TLIBC_ERR_SET(TLIBC_ERR_SPACE_CHECK);
        return -1;
    }

    char oldPath[kPathSize];
    char newPath[kPathSize];
    const bool fits = subFolder != nullptr ? Format(oldPath, "%s/%s/%s", pServ->volume, subFolder, folder) &&
                                                 Format(newPath, "%s/%s/%s", szNewVolume, subFolder, folder)
                                           : Format(oldPath, "%s/%s", pServ->volume, folder) &&
                                                 Format(newPath, "%s/%s", szNewVolume, folder);
    if (!fits) {
        TLIBC_ERR_SET(TLIBC_ERR_BUFFER_TOO_SMALL);
        return -1;
    }
    VOLUME_NUM_INFO num{};
    if (TERVVolumePathNumGet(szNewVolume, &num) < 1) {
        syslog(LOG_ERR, "%s:%d Failed to check volume type: newpath = %s " TLIBC_ERR_FMT, TLIBC_SRC_FILE, __LINE__,
               newPath, TLIBC_ERR_ARGS);
        return -1;
    }

    // The old folder is looked at beneath its volume: a link or another type
    // there, or on the way, refuses the move.
    FolderAt old;
    const int oldState = FolderOpen(pServ->volume, oldPath, old);
    if (oldState < 0) return -1;
    if (oldState == 0) {
        tlibc::Fd made(FolderMake(szNewVolume, newPath, static_cast<uid_t>(-1), static_cast<gid_t>(-1),
                                  static_cast<mode_t>(-1)));
        return made.get() >= 0 ? 0 : -1;
    }
    if (num.type & kExternalKinds) {
        // What is held goes on: the old folder's parent, and the new one's
        // ("@database", or the volume itself).
        tlibc::Beneath to;
        if (db.get() >= 0) {
            to.dir = db.Release();
            to.name = folder;
        } else if (!tlibc::ParentBeneathTop(szNewVolume, newPath, to)) {
            syslog(LOG_ERR, "%s:%d Refused service folder [%s]: %m", TLIBC_SRC_FILE, __LINE__, newPath);
            TLIBC_ERR_SET(TLIBC_ERR_OPEN_FAILED);
            return -1;
        }
        return terv_share::CopyDirToExternalAt(oldPath, &old.parent, newPath, to, 0, nullptr, old.folder) == 0 ? 0
                                                                                                           : -1;
    }
    if (pServ->folder_type == TERV_SERVICE_FOLDER_HIDDEN) {
        return TERVShareMove(oldPath, newPath, SHARE_MOVE_VIA_TMP, nullptr) == 0 ? 0 : -1;
    }
    return DatabaseMove(oldPath, newPath, old, db.get()) ? 0 : -1;
}
