// The folder and volume a built-in service's link leads to.
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "service_folder_internal.h"
#include "terv_share_db.h"
#include "tlibc_err.h"

using terv_service::CopyOut;
using terv_service::ParentOf;

// Takes the volume from the text of the link's target: the target's parent, or the parent above
// that for a database folder. Returns 1 when the target also passes the folder state check, 0 when
// there is no link or the check does not pass, and -1 on an error. Once the link has been read
// both outputs are filled, even when the result is 0.
int TERVServiceVolumeGetByLink(const char *szLinkPath, char *szTarget, size_t cbTarget, char *szVolume,
                               size_t cbVolume)
{
    if (szLinkPath == nullptr || szTarget == nullptr || cbTarget < 1 || szVolume == nullptr || cbVolume < 1) {
        TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER);
        return -1;
    }
    memset(szTarget, 0, cbTarget);
    memset(szVolume, 0, cbVolume);
    // readlink adds no terminating zero, so one byte is kept back for it.
    const ssize_t n = readlink(szLinkPath, szTarget, cbTarget - 1);
    if (n < 0) {
        if (errno == ENOENT) return 0;
        // EINVAL is how readlink reports a path that exists but is no symbolic link.
        if (errno == EINVAL) {
            TLIBC_ERR_SET(TLIBC_ERR_NOT_A_LINK);
            return -1;
        }
        syslog(LOG_ERR, "%s:%d szLinkPath = %s ,link value = %s , errno=%m", TLIBC_SRC_FILE, __LINE__, szLinkPath,
               szTarget);
        TLIBC_ERR_SET(TLIBC_ERR_FAILED);
        return -1;
    }
    szTarget[n] = '\0';

    // A database folder lies in "@database" of its volume.
    std::string volume = ParentOf(szTarget);
    // For "/volume1/@database/x" the first step gave "/volume1/@database"; this one gives
    // "/volume1".
    if (volume.find("database") != std::string::npos) volume = ParentOf(volume);
    CopyOut(volume.c_str(), szVolume, cbVolume);
    return szTarget[0] != '\0' && TERVShareCheckFolderState(szTarget) > 0 ? 1 : 0;
}
