// Making the "/tmp/space" folder.
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>

#include "terv_space_meta.h"
#include "tlibc_err.h"
#include "tlibc_fixed_path.h"

int TERVSpaceTmpFolderCreate()
{
    // The storage tools create their files with exact modes.
    umask(0);
    // Only a folder of its own: in "/tmp" another user could have put a link
    // there, or a folder of his, and with it every file written below. Such
    // a one is set aside.
    if (tlibc::MakeOwnFolder(SPACE_TMP_DIR, 0755)) return 0;
    syslog(LOG_ERR, "%s:%d Failed to mkdir : " SPACE_TMP_DIR " , errno=%m", TLIBC_SRC_FILE, __LINE__);
    return -1;
}
