// Making a path an empty folder of a mode, or keeping the folder there.
#include <fcntl.h>
#include <sys/stat.h>
#include <syslog.h>

#include <cerrno>
#include <cstring>

#include "share_move_internal.h"
#include "terv_share_db.h"
#include "terv_share_move.h"
#include "tlibc_err.h"
#include "tlibc_raii.h"

bool terv_share::MakeFolderOfMode(const char *path, mode_t made, mode_t mode)
{
    tlibc::Beneath at;
    if (!VolumeParent(path, at) || mkdirat(at.dir, at.name.c_str(), made) != 0) return false;
    tlibc::Fd fd(tlibc::OpenFolderAt(at.dir, at.name.c_str()));
    if (fd.get() < 0) return false;
    fchmod(fd.get(), mode);
    return true;
}

int TERVShareSetDestFolder(const char *szPath, int blKeep, int mode)
{
    if (szPath == nullptr || szPath[0] == '\0') {
        TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER);
        return -1;
    }
    if (TERVShareCheckFolderState(szPath) == 1) {
        if (blKeep) return 0;
        // Beneath its folder, walked from the volume's top: a link on the
        // way refuses the removal.
        tlibc::Beneath at;
        if (!terv_share::VolumeParent(szPath, at) || !tlibc::RemoveTreeAt(at.dir, at.name.c_str())) {
            syslog(LOG_ERR, "%s:%d Failed to rmdir : %s", TLIBC_SRC_FILE, __LINE__, szPath);
            TLIBC_ERR_SET(TLIBC_ERR_REMOVE_FAILED);
            return -1;
        }
    }
    // Exactly the mode asked for, whatever the umask.
    if (!terv_share::MakeFolderOfMode(szPath, static_cast<mode_t>(mode), static_cast<mode_t>(mode))) {
        const int err = errno;
        TLIBC_ERR_SET(err == ENOSPC ? TLIBC_ERR_NO_SPACE : TLIBC_ERR_MKDIR_FAILED);
        syslog(LOG_ERR, "%s:%d Failed to mkdir : %s , reason=%s", TLIBC_SRC_FILE, __LINE__, szPath, strerror(err));
        return -1;
    }
    return 0;
}
