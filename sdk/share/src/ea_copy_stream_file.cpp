// Stream files of a copied object, and the metadata directories they go to.
#include <fcntl.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>

#include "ea_walk.h"
#include "terv_ea.h"
#include "tlibc_err.h"
#include "tlibc_raii.h"

namespace {

constexpr int kPathBuf = 4096;

}  // namespace

int EAPrepareDstDir(int layout, const char *szPath, char *szBuf, int cbBuf)
{
    if (szPath == nullptr || szBuf == nullptr || cbBuf <= 0) return -1;
    if (TERVEADirPath(layout, szPath, szBuf, cbBuf) != 0) {
        syslog(LOG_ERR, "%s:%d Failed to get EA path of %s.\n", TLIBC_SRC_FILE, __LINE__, szPath);
        return -1;
    }
    // An existing "@eaDir" is used as it is, when it is a folder.
    if (layout == TERV_EA_LAYOUT_FLAT) return TERVEAMkdir(0, szBuf);
    // The per-file directory starts empty.
    if (!terv_share::MetaRemoveTree(szBuf)) {
        syslog(LOG_ERR, "%s:%d Failed to rm -rf %s.\n", TLIBC_SRC_FILE, __LINE__, szBuf);
        return -1;
    }
    return TERVEAMkdir(1, szBuf);
}

int EACopyStreamFile(const char *szSrc, const char *szDst, const char *szStream, int blMove)
{
    char from[kPathBuf], to[kPathBuf], dir[kPathBuf];
    if (TERVEAPath(TERV_EA_LAYOUT_FLAT, szSrc, szStream, from, sizeof from) != 0 ||
        TERVEAPath(TERV_EA_LAYOUT_FLAT, szDst, szStream, to, sizeof to) != 0) {
        return -1;
    }
    // Nothing to carry: no empty metadata directory at the destination.
    tlibc::Beneath src, dst;
    struct stat st;
    if (!terv_share::MetaParent(from, src)) return errno == ENOENT ? 0 : -1;
    if (fstatat(src.dir, src.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT) return 0;
    if (EAPrepareDstDir(TERV_EA_LAYOUT_FLAT, szDst, dir, sizeof dir) != 0) return -1;
    // Both ends by descriptor: a link at either is refused, not followed.
    bool carried = false;
    if (terv_share::MetaParent(to, dst)) {
        tlibc::Fd fd(terv_share::MetaCarryFile(src.dir, src.name.c_str(), dst.dir, dst.name.c_str(), blMove));
        // A link, a FIFO or a second name a user put there is refused
        // (logged) and nothing of the object's.
        carried = fd.get() >= 0 || errno == ENOENT || errno == ELOOP || errno == EINVAL || errno == EMLINK;
    }
    if (!carried) {
        syslog(LOG_ERR, "%s:%d " TLIBC_ERR_FMT "Failed to cp -f %s %s. %m", TLIBC_SRC_FILE, __LINE__, TLIBC_ERR_ARGS, from, to);
        TLIBC_ERR_SET(TLIBC_ERR_OPEN_FAILED);
        return -1;
    }
    return 0;
}
