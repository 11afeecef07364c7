// An object's metadata follows it to a new name: the "._" companion on
// FAT-like file systems, the stream files and the per-file directory
// elsewhere.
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
#include "tlibc_proc.h"
#include "tlibc_raii.h"

namespace {

constexpr int kPathBuf = 4096;

bool SameFile(const struct stat &a, const struct stat &b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// "/bin/mv" across file systems, given both ends by the descriptors of
// their folders, which it inherits.
bool MoveAcross(const tlibc::Beneath &from, const tlibc::Beneath &to)
{
    tlibc::Fd fromDir(fcntl(from.dir, F_DUPFD, 3)), toDir(fcntl(to.dir, F_DUPFD, 3));
    if (fromDir.get() < 0 || toDir.get() < 0) return false;
    const std::string src = tlibc::FdPath(fromDir.get()) + "/" + from.name;
    const std::string dst = tlibc::FdPath(toDir.get()) + "/" + to.name;
    return TLIBCProcExec("/bin/mv", src.c_str(), dst.c_str(), nullptr, nullptr) == 0;
}

// rename, or "/bin/mv" across file systems; both paths are walked without
// following a link, since users write in "@eaDir".
int MoveMetadata(const char *from, const char *to)
{
    tlibc::Beneath fromAt, toAt;
    if (!terv_share::MetaParent(from, fromAt) || !terv_share::MetaParent(to, toAt) ||
        (renameat(fromAt.dir, fromAt.name.c_str(), toAt.dir, toAt.name.c_str()) != 0 &&
         (errno != EXDEV || !MoveAcross(fromAt, toAt)))) {
        TLIBC_ERR_SET(TLIBC_ERR_RENAME_FAILED);
        return -1;
    }
    EARemoveEmptyEADir(from);
    return 0;
}

void Notify(const char *oldPath, const char *newPath, const TERV_EA_NOTIFY *pNotify)
{
    if (pNotify == nullptr || pNotify->media_index == 1) TERVIndexAdd(newPath, oldPath, TERV_INDEX_FILE_RENAMED);
    if (pNotify == nullptr || pNotify->file_index == 1) TERVIndexFindexAdd(newPath, oldPath, TERV_FINDEX_RENAMED);
}

// The status of what stands at the path (a link itself), its folder walked
// without following a link. false with errno.
bool StatAt(const char *path, struct stat &st)
{
    tlibc::Beneath at;
    return terv_share::MetaParent(path, at) && fstatat(at.dir, at.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

// The companion moves along; a different companion at the new name goes.
// Both names are reached beneath their folders, never through a link.
void RenameCompanion(const char *oldPath, const char *newPath)
{
    char oldAd[kPathBuf], newAd[kPathBuf];
    tlibc::Beneath oldAt, newAt;
    struct stat oldSt, newSt;
    if (TERVEAAdPath(oldPath, oldAd, sizeof oldAd) != 0 || !terv_share::MetaParent(oldAd, oldAt) ||
        fstatat(oldAt.dir, oldAt.name.c_str(), &oldSt, AT_SYMLINK_NOFOLLOW) != 0 ||
        TERVEAAdPath(newPath, newAd, sizeof newAd) != 0 || !terv_share::MetaParent(newAd, newAt)) {
        return;
    }
    if (fstatat(newAt.dir, newAt.name.c_str(), &newSt, AT_SYMLINK_NOFOLLOW) == 0 && !SameFile(oldSt, newSt) &&
        unlinkat(newAt.dir, newAt.name.c_str(), 0) != 0) {
        return;
    }
    if (renameat(oldAt.dir, oldAt.name.c_str(), newAt.dir, newAt.name.c_str()) != 0) return;
    EARenameStream(TERV_EA_LAYOUT_DIR, oldPath, newPath, nullptr);
}

}  // namespace

int EARenameStream(int layout, const char *szOldPath, const char *szNewPath, const char *szStream)
{
    char from[kPathBuf], to[kPathBuf];
    if (layout == TERV_EA_LAYOUT_DIR) {
        if (TERVEADirPath(layout, szOldPath, from, sizeof from) != 0 ||
            TERVEADirPath(layout, szNewPath, to, sizeof to) != 0) {
            return -1;
        }
        struct stat st;
        if (!StatAt(from, st)) return 0;
    } else {
        if (layout != TERV_EA_LAYOUT_FLAT || szStream == nullptr) {
            TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER);
            return -1;
        }
        int upgraded = TERVEAUpgrade(szOldPath, szStream);
        if (upgraded == 2) return 0;
        if (upgraded == -1) return -1;
        if (TERVEAPath(layout, szOldPath, szStream, from, sizeof from) != 0 ||
            TERVEAPath(layout, szNewPath, szStream, to, sizeof to) != 0) {
            return -1;
        }
    }

    struct stat fromSt, toSt;
    if (layout == TERV_EA_LAYOUT_DIR && StatAt(to, toSt)) {
        // A new name that differs in letter case only reaches the same
        // directory on a caseless file system: keep it.
        if (!(StatAt(from, fromSt) && SameFile(fromSt, toSt)) && EARemoveLayout(TERV_EA_LAYOUT_DIR, szNewPath) != 0) {
            return -1;
        }
    } else {
        char parent[kPathBuf];
        snprintf(parent, sizeof parent, "%s", to);
        char *slash = strrchr(parent, '/');
        if (slash == nullptr) return -1;
        *slash = '\0';
        if (TERVEAMkdir(0, parent) != 0) return -1;
    }
    return MoveMetadata(from, to);
}

int TERVEARename(const char *szOldPath, const char *szNewPath, int fsType, const TERV_EA_NOTIFY *pNotify)
{
    if (szOldPath == nullptr || szNewPath == nullptr) {
        TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER);
        return -1;
    }
    if (fsType == -1) {
        fsType = TERVGetFSType(szNewPath, 1);
        if (fsType == -1) {
            syslog(LOG_ERR, "%s:%d Fail to detect FileSystem type. Need ABSOLUTE PATH.", TLIBC_SRC_FILE, __LINE__);
            return -1;
        }
    }
    if (fsType == 1 || fsType == 4) {
        RenameCompanion(szOldPath, szNewPath);
        Notify(szOldPath, szNewPath, pNotify);
        return 0;
    }
    int rc = EARenameStream(TERV_EA_LAYOUT_FLAT, szOldPath, szNewPath, TERV_EA_RESOURCE_NAME);
    rc += EARenameStream(TERV_EA_LAYOUT_FLAT, szOldPath, szNewPath, TERV_EA_STREAM_NAME);
    rc += EARenameStream(TERV_EA_LAYOUT_DIR, szOldPath, szNewPath, nullptr);
    Notify(szOldPath, szNewPath, pNotify);
    EASetArchiveBit(szNewPath);
    return rc;
}
