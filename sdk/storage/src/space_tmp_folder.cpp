#include <sys/stat.h>
#include <syslog.h>

#include <cerrno>

#include "terv_space_meta.h"
#include "tlibc_err.h"

int TERVSpaceTmpFolderCreate()
{
    // The storage tools create their files with exact modes.
    umask(0);
    if (mkdir(SPACE_TMP_DIR, 0755) == 0) return 0;
    struct stat sb {};
    if (errno == EEXIST && stat(SPACE_TMP_DIR, &sb) == 0 && S_ISDIR(sb.st_mode)) return 0;
    syslog(LOG_ERR, "%s:%d Failed to mkdir : /tmp/space , errno=%m", TLIBC_SRC_FILE, __LINE__);
    return -1;
}
