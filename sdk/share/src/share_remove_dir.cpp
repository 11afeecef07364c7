// Removing a folder tree under a volume. Users may write folders on the way
// (a share, the top of a USB volume): the tree is reached beneath its volume
// without following a link and removed through the descriptor of the folder
// that holds it.
#include <fcntl.h>
#include <sys/stat.h>
#include <syslog.h>

#include <cerrno>

#include "share_move_internal.h"
#include "terv_ea.h"
#include "terv_share_move.h"
#include "tlibc_err.h"

namespace {

void RemoveFailed(const char *path)
{
    syslog(LOG_ERR, "%s:%d Failed to remove %s", TLIBC_SRC_FILE, __LINE__, path);
    TLIBC_ERR_SET(TLIBC_ERR_WRITE_FAILED);
}

}  // namespace

bool terv_share::RemoveDirAt(int dirFd, const char *name, const char *path)
{
    struct stat st;
    if (!terv_share::BelowVolume(path) || fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode)) {
        return true;
    }
    if (!tlibc::RemoveTreeAt(dirFd, name)) {
        RemoveFailed(path);
        return false;
    }
    TERVEARemove(path, -1, nullptr);
    return true;
}

int SHAREIRemoveDir(const char *szPath, int mode)
{
    if (szPath == nullptr || mode < 0) {
        syslog(LOG_ERR, "%s:%d Bad arguments; type = [%d], szPath = [%s]\n", TLIBC_SRC_FILE, __LINE__, mode,
               szPath != nullptr ? szPath : "(null)");
        TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER);
        return -1;
    }
    // Only trees below a volume, and only folders, are ever removed here.
    if ((mode & 1) || !terv_share::BelowVolume(szPath)) return 1;
    tlibc::Beneath at;
    if (!terv_share::VolumeParent(szPath, at)) {
        // No folder there; a link or a path that leaves the volume is none
        // to follow.
        if (errno == ENOENT || errno == ENOTDIR) return 1;
        RemoveFailed(szPath);
        return -1;
    }
    // Whatever stays of the folder fails the call.
    return terv_share::RemoveDirAt(at.dir, at.name.c_str(), szPath) ? 1 : -1;
}
