// Removing an object's metadata: its "._" companion on FAT-like file
// systems, its stream files and per-file directory elsewhere, and the
// "@eaDir" that is left with nothing but a ".cover".
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "ea_walk.h"
#include "terv_ea.h"
#include "terv_fs_info.h"
#include "terv_index.h"
#include "tlibc_check.h"
#include "tlibc_file_util.h"
#include "tlibc_raii.h"

namespace {

// Deletes the metadata that belongs to one object, choosing the way by file-system type.
// TERVEARemove finds the type if the caller passes -1, then removes the companion and per-file
// folder (types 1 and 4), nothing (type 6), or both layouts through EARemoveLayout. After a
// removal in either layout, EARemoveEmptyEADir tries to drop the enclosing "@eaDir". Index notices
// go out even when a removal failed. gKeepStream is the shared state that makes the flat removal
// spare one stream.
constexpr int kPathBuf = 4096;
constexpr const char *kCover = ".cover";

// Set only while TERVEARemoveKeepStream runs.
bool gKeepStream = false;

bool IsFatLike(int type)
{
    return type == 1 || type == 4;
}

// unlink of a stream file; a missing one is no failure. "@eaDir" is
// walked without following a link: users write there.
bool RemoveStream(const char *path, const char *stream)
{
    char streamPath[kPathBuf];
    if (TERVEAPath(TERV_EA_LAYOUT_FLAT, path, stream, streamPath, sizeof streamPath) != 0) return false;
    tlibc::Beneath at;
    // With no parent folder, or a parent that is not a folder, there is no stream to remove, so
    // that counts as success.
    if (!terv_share::MetaParent(streamPath, at)) return errno == ENOENT || errno == ENOTDIR;
    return unlinkat(at.dir, at.name.c_str(), 0) == 0 || errno == ENOENT || errno == ENOTDIR;
}

int RemovePerFileDir(const char *dir)
{
    tlibc::Beneath at;
    tlibc::Fd fd(terv_share::MetaParent(dir, at) ? tlibc::OpenFolderBeneath(at.dir, at.name) : -1);
    tlibc::Dir d(fd.get() < 0 ? nullptr : fdopendir(fd.get()));
    if (!d) {
        TLIBC_ERR_SET(TLIBC_ERR_OPEN_FAILED);
        return 0;
    }
    // The DIR now owns the descriptor and closes it, so fd must give it up or it would be closed
    // twice.
    fd.Release();
    // The name lies in EAReadDirEntry's one static buffer. Nothing in this loop may read another
    // folder through it; EARemoveEmptyEADir, which does, is called only after the loop.
    while (const char *name = EAReadDirEntry(d.get())) {
        // remove(3) by descriptor: a file or link is unlinked, an empty
        // folder removed; nothing beneath is followed.
        if (unlinkat(dirfd(d.get()), name, 0) != 0 &&
            (errno != EISDIR || unlinkat(dirfd(d.get()), name, AT_REMOVEDIR) != 0)) {
            std::string entry = std::string(dir) + "/" + name;
            syslog(LOG_ERR, "%s:%d Fail to remove %s. %m", TLIBC_SRC_FILE, __LINE__, entry.c_str());
            return -1;
        }
    }
    d.reset();
    if (unlinkat(at.dir, at.name.c_str(), AT_REMOVEDIR) != 0) {
        TLIBC_ERR_SET(TLIBC_ERR_REMOVE_FAILED);
        return -1;
    }
    // The result is ignored: "@eaDir" may still hold other objects' metadata, and then it has to
    // stay.
    EARemoveEmptyEADir(dir);
    return 0;
}

// The folder the object lies in, for finding its file-system type.
int DirectoryOf(const char *path, std::string &dir)
{
    const char *slash = strrchr(path, '/');
    if (slash != nullptr) {
        // "/a/b" gives "/a"; for "/a" the slash is the first character, and a length of 1 keeps
        // "/" instead of an empty string.
        dir.assign(path, slash == path ? 1 : slash - path);
        return 0;
    }
    if (tlibc::ExistsNoFollow(path)) {
        dir = path;
        return 0;
    }
    char cwd[kPathBuf];
    if (getcwd(cwd, sizeof cwd) == nullptr) {
        syslog(LOG_ERR, "%s:%d Fail to getcwd. %m", TLIBC_SRC_FILE, __LINE__);
        return -1;
    }
    dir = cwd;
    return 0;
}

void Notify(const char *path, const TERV_EA_NOTIFY *pNotify)
{
    // Without pNotify both indexes are told; with it, each one only if its field is exactly 1.
    if (pNotify == nullptr || pNotify->media_index == 1) TERVIndexAdd(path, nullptr, TERV_INDEX_FOLDER_REMOVED);
    if (pNotify == nullptr || pNotify->file_index == 1) TERVIndexFindexAdd(path, nullptr, TERV_FINDEX_REMOVED);
}

int RemoveFatLike(const char *path)
{
    char adPath[kPathBuf];
    // A companion path that is too long counts as nothing to remove. A 254-character name, for
    // example, has no room for "._" within 255, so the result is 0.
    if (TERVEAAdPath(path, adPath, sizeof adPath) != 0) return TLIBCErrGet() == TLIBC_ERR_PATH_TOO_LONG ? 0 : -1;
    // Beneath the object's folder, never through a link a user put above it.
    if (!terv_share::MetaUnlink(adPath) && errno != ENOENT) {
        TLIBC_ERR_SET(TLIBC_ERR_REMOVE_FAILED);
        return -1;
    }
    EARemoveLayout(TERV_EA_LAYOUT_DIR, path);
    return 0;
}

}  // namespace

int EARemoveEmptyEADir(const char *szPath)
{
    if (szPath == nullptr) return -1;
    char dir[kPathBuf + 1];
    snprintf(dir, sizeof dir, "%s", szPath);
    char *eaDir = strstr(dir, TERV_EA_DIR_NAME);
    if (eaDir == nullptr) return -1;
    // Cuts "/a/@eaDir/b" to "/a/@eaDir", so callers may pass a path below the folder.
    eaDir[strlen(TERV_EA_DIR_NAME)] = '\0';

    tlibc::Beneath at;
    tlibc::Fd fd(terv_share::MetaParent(dir, at) ? tlibc::OpenFolderBeneath(at.dir, at.name) : -1);
    tlibc::Dir d(fd.get() < 0 ? nullptr : fdopendir(fd.get()));
    if (!d) {
        // A folder that is already gone is the wanted outcome.
        if (errno == ENOENT) return 0;
        syslog(LOG_ERR, "%s:%d Failed to opendir %s, reason=%m.\n", TLIBC_SRC_FILE, __LINE__, dir);
        return -1;
    }
    fd.Release();
    bool hasCover = false;
    while (const char *name = EAReadDirEntry(d.get())) {
        struct stat st;
        // A ".cover" file alone does not keep the folder.
        if (strcmp(name, kCover) == 0 && fstatat(dirfd(d.get()), name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISREG(st.st_mode)) {
            hasCover = true;
            continue;
        }
        return -1;
    }
    // The cover goes only once the scan has met nothing else. Deleting it inside the loop would
    // lose it for a folder that stays because of a later entry.
    if (hasCover) unlinkat(dirfd(d.get()), kCover, 0);
    d.reset();
    return unlinkat(at.dir, at.name.c_str(), AT_REMOVEDIR) == 0 ? 0 : -1;
}

int EARemoveLayout(int layout, const char *szPath)
{
    if (layout != TERV_EA_LAYOUT_DIR && layout != TERV_EA_LAYOUT_FLAT) return 0;
    char dir[kPathBuf];
    if (TERVEADirPath(layout, szPath, dir, sizeof dir) != 0) return -1;
    if (!tlibc::ExistsNoFollow(dir)) return 0;
    if (layout == TERV_EA_LAYOUT_DIR) return RemovePerFileDir(dir);

    // The result is held back until the other stream has been tried, so a failure here does not
    // leave that one behind.
    const bool resourceRemoved = RemoveStream(szPath, TERV_EA_RESOURCE_NAME);
    if (!gKeepStream && !RemoveStream(szPath, TERV_EA_STREAM_NAME)) {
        TLIBC_ERR_SET(TLIBC_ERR_REMOVE_FAILED);
        return -1;
    }
    if (!resourceRemoved) {
        TLIBC_ERR_SET(TLIBC_ERR_REMOVE_FAILED);
        return -1;
    }
    char streamPath[kPathBuf];
    if (TERVEAPath(TERV_EA_LAYOUT_FLAT, szPath, TERV_EA_RESOURCE_NAME, streamPath, sizeof streamPath) == 0) {
        // The stream path serves only to lead to "@eaDir"; failing to remove that folder is no
        // error, since other objects may use it.
        EARemoveEmptyEADir(streamPath);
    }
    return 0;
}

int TERVEARemove(const char *szPath, int fsType, const TERV_EA_NOTIFY *pNotify)
{
    if (szPath == nullptr) {
        TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER);
        return -1;
    }
    if (fsType == -1) {
        std::string dir;
        // The type is asked of the enclosing folder, so a path with a "/" works even when the
        // object itself is already gone.
        if (DirectoryOf(szPath, dir) != 0) return -1;
        fsType = TERVGetFSType(dir.c_str(), 1);
        if (fsType == -1) {
            TLIBC_ERR_SET(TLIBC_ERR_EXEC_FAILED);
            return -1;
        }
    }
    int rc = 0;
    if (IsFatLike(fsType)) {
        rc = RemoveFatLike(szPath);
        Notify(szPath, pNotify);
        return rc;
    }
    if (fsType == 6) {
        // HFS+ keeps the metadata with the object.
        Notify(szPath, pNotify);
        return 0;
    }
    // Both calls run before their results are joined, so a failure in one layout does not skip the
    // other. If the first empties and removes "@eaDir", the second finds no folder and returns 0.
    const int perFile = EARemoveLayout(TERV_EA_LAYOUT_DIR, szPath);
    const int flat = EARemoveLayout(TERV_EA_LAYOUT_FLAT, szPath);
    rc = perFile != 0 || flat != 0 ? -1 : 0;
    Notify(szPath, pNotify);
    EASetArchiveBit(szPath);
    return rc;
}

int TERVEARemoveKeepStream(const char *szPath, int fsType)
{
    // EARemoveLayout reads this flag and leaves TERV_EA_STREAM_NAME in place, while the resource
    // stream still goes. It must be cleared after the call, or later plain removals would keep
    // their streams too.
    gKeepStream = true;
    int rc = TERVEARemove(szPath, fsType, nullptr);
    gKeepStream = false;
    return rc;
}
