// Removing a folder tree under a volume.
#include <syslog.h>

#include <cstring>

#include "terv_ea.h"
#include "terv_share_db.h"
#include "terv_share_move.h"
#include "tlibc_err.h"
#include "tlibc_proc.h"

int SHAREIRemoveDir(const char *szPath, int mode)
{
    if (szPath == nullptr || mode < 0) {
        syslog(LOG_ERR, "%s:%d Bad arguments; type = [%d], szPath = [%s]\n", TLIBC_SRC_FILE, __LINE__, mode,
               szPath != nullptr ? szPath : "(null)");
        TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER);
        return -1;
    }
    // Only trees below a volume, and only folders, are ever removed here.
    if ((mode & 1) || strncmp(szPath, "/volume", 7) != 0 || TERVShareCheckFolderState(szPath) != 1) return 1;
    if (TLIBCProcExec("/bin/rm", "-Rf", szPath, nullptr, nullptr) != 0) {
        syslog(LOG_ERR, "%s:%d Failed to remove %s", TLIBC_SRC_FILE, __LINE__, szPath);
        TLIBC_ERR_SET(TLIBC_ERR_WRITE_FAILED);
        return 1;
    }
    TERVEARemove(szPath, -1, nullptr);
    return 1;
}
