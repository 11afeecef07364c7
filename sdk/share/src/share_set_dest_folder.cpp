// Making a path an empty folder of a mode, or keeping the folder there.
#include <sys/stat.h>
#include <syslog.h>

#include <cerrno>
#include <cstring>

#include "terv_share_db.h"
#include "terv_share_move.h"
#include "tlibc_err.h"
#include "tlibc_proc.h"

int TERVShareSetDestFolder(const char *szPath, int blKeep, int mode)
{
    if (szPath == nullptr || szPath[0] == '\0') {
        TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER);
        return -1;
    }
    if (TERVShareCheckFolderState(szPath) == 1) {
        if (blKeep) return 0;
        if (TLIBCProcExec("/bin/rm", "-Rf", szPath, nullptr, nullptr) < 0) {
            syslog(LOG_ERR, "%s:%d Failed to rmdir : %s", TLIBC_SRC_FILE, __LINE__, szPath);
            TLIBC_ERR_SET(TLIBC_ERR_REMOVE_FAILED);
            return -1;
        }
    }
    if (mkdir(szPath, static_cast<mode_t>(mode)) != 0) {
        const int err = errno;
        TLIBC_ERR_SET(err == ENOSPC ? TLIBC_ERR_NO_SPACE : TLIBC_ERR_MKDIR_FAILED);
        syslog(LOG_ERR, "%s:%d Failed to mkdir : %s , reason=%s", TLIBC_SRC_FILE, __LINE__, szPath, strerror(err));
        return -1;
    }
    // Exactly the mode asked for, whatever the umask.
    chmod(szPath, static_cast<mode_t>(mode));
    return 0;
}
