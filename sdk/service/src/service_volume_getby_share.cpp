// The volume of the share a built-in service lives in.
#include <syslog.h>

#include <cstring>
#include <string>

#include "service_folder_internal.h"
#include "terv_share.h"
#include "tlibc_err.h"

using terv_service::CopyOut;
using terv_service::ParentOf;

// Looks the share up by name and gives the parent of its path as the volume. Returns 1 with szOut
// filled, 0 with szOut untouched when the lookup gives no share, and -1 for bad arguments.
int TERVServiceVolumeGetByShare(const char *szShareName, char *szOut, size_t cbOut)
{
    if (szShareName == nullptr || szShareName[0] == '\0' || szOut == nullptr || cbOut < 1) {
        TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER);
        syslog(LOG_DEBUG, "%s:%d Bad parameters", TLIBC_SRC_FILE, __LINE__);
        return -1;
    }
    TERV_SHARE *share = nullptr;
    if (TERVShareGet(szShareName, &share) != 0 || share == nullptr) return 0;
    // Copied out before the share is freed, because the path is read from it.
    CopyOut(ParentOf(share->szPath).c_str(), szOut, cbOut);
    TERVShareFree(share);
    return 1;
}
