// Clearing the SMB archive bit after a backup copy.
#include <fcntl.h>
#include <syslog.h>

#include <cerrno>

#include "terv_backup.h"
#include "terv_smb_attr.h"
#include "tlibc_err.h"
#include "tlibc_path_beneath.h"
#include "tlibc_raii.h"

using terv_share::SMB_ATTR_CLEAR_ARCHIVE;
using terv_share::SmbAttrFdCmd;

int TERVBackupCleanDirArchiveBit(const char *szDir)
{
    if (szDir == nullptr) {
        TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER);
        return -1;
    }
    // Never through a link a user left at the name: its target keeps its bit.
    tlibc::Fd fd(tlibc::OpenObject(szDir, O_RDONLY | O_DIRECTORY));
    if (fd.get() < 0) {
        syslog(LOG_ERR, "%s:%d opendir() failed!! szDir=[%s], errno=[%d/%m]", TLIBC_SRC_FILE, __LINE__, szDir, errno);
        TLIBC_ERR_SET(TLIBC_ERR_OPEN_FAILED);
        return -1;
    }
    // Only the folder itself: the files in it keep their bits.
    SmbAttrFdCmd(fd.get(), SMB_ATTR_CLEAR_ARCHIVE);
    return 0;
}

int TERVBackupCleanFileArchiveBit(const char *szFile)
{
    if (szFile == nullptr) {
        TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER);
        return -1;
    }
    tlibc::Fd fd(tlibc::OpenObject(szFile, O_RDONLY));
    if (fd.get() < 0) {
        syslog(LOG_ERR, "%s:%d open() failed!! szFile=[%s], errno=[%d/%m]", TLIBC_SRC_FILE, __LINE__, szFile, errno);
        TLIBC_ERR_SET(TLIBC_ERR_OPEN_FAILED);
        return -1;
    }
    SmbAttrFdCmd(fd.get(), SMB_ATTR_CLEAR_ARCHIVE);
    return 0;
}
