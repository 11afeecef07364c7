// Making the "/tmp/space" folder.
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>

#include "terv_space_meta.h"
#include "tlibc_err.h"

int TERVSpaceTmpFolderCreate()
{
    // The storage tools create their files with exact modes.
    umask(0);
    if (mkdir(SPACE_TMP_DIR, 0755) == 0) return 0;
    struct stat sb {};
    // Only a folder of its own: in "/tmp" another user could have put a link
    // there, or a folder of his, and with it every file written below.
    if (errno == EEXIST && lstat(SPACE_TMP_DIR, &sb) == 0 && S_ISDIR(sb.st_mode) && sb.st_uid == geteuid()) return 0;
    syslog(LOG_ERR, "%s:%d Failed to mkdir : /tmp/space , errno=%m", TLIBC_SRC_FILE, __LINE__);
    return -1;
}
