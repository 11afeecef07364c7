// Opening a metadata stream file of an object.
#include <fcntl.h>

#include <cerrno>

#include "ea_walk.h"
#include "terv_ea.h"
#include "tlibc_check.h"

namespace {

// Turns an object and a stream name into a metadata path and opens it with MetaOpen, giving a
// descriptor or -1. When O_CREAT is set, the metadata folder is made before the open. Mode 1 opens
// the "._" companion instead and never creates it.
constexpr int kPathBuf = 4096;

bool MissingArgs(const char *szPath, const char *szStream)
{
    if (szPath != nullptr && szStream != nullptr) return false;
    TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER);
    errno = ENOENT;
    return true;
}

}  // namespace

int TERVEAOpen(int layout, const char *szPath, const char *szStream, int flags)
{
    if (MissingArgs(szPath, szStream)) return -1;
    char streamPath[kPathBuf];
    if (TERVEAPathEx(layout, szPath, szStream, streamPath, sizeof streamPath, 0) != 0) return -1;
    if (flags & O_CREAT) {
        char dir[kPathBuf];
        if (TERVEADirPath(layout, szPath, dir, sizeof dir) != 0) return -1;
        // For "/a/b" the DIR layout needs both "@eaDir" and "b" below it, so the parent is made as
        // well; the flat layout needs "@eaDir" alone.
        if (TERVEAMkdir(layout == TERV_EA_LAYOUT_DIR, dir) != 0) return -1;
    }
    // Users write in "@eaDir": a link there is refused, not followed.
    if (layout == TERV_EA_LAYOUT_DIR) return terv_share::MetaOpen(streamPath, flags, 0777);

    // A missing flat stream may still sit in an older layout.
    int fd = terv_share::MetaOpen(streamPath, flags & ~O_CREAT, 0777);
    // The first try drops O_CREAT because a new empty file would hide the ENOENT that starts the
    // upgrade; the retry uses the caller's flags.
    if (fd >= 0 || errno != ENOENT) return fd;
    TERVEAUpgrade(szPath, szStream);
    return terv_share::MetaOpen(streamPath, flags, 0777);
}

int TERVEAOpenEx(int layout, const char *szPath, const char *szStream, int flags, int mode)
{
    if (mode < 0 || mode > 1) {
        TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER);
        errno = ENOENT;
        return -1;
    }
    if (mode == 0) return TERVEAOpen(layout, szPath, szStream, flags);
    if (MissingArgs(szPath, szStream)) return -1;
    char adPath[kPathBuf];
    if (TERVEAPathEx(layout, szPath, szStream, adPath, sizeof adPath, 1) != 0) return -1;
    int fd = terv_share::MetaOpen(adPath, flags & ~O_CREAT, 0777);
    if (fd < 0 && errno == ENOENT) TLIBC_ERR_SET(TLIBC_ERR_FILE_NOT_FOUND);
    return fd;
}
