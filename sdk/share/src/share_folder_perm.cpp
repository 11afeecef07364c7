// The platform's answer whether a new share folder keeps its permissions.
#include <sys/syscall.h>
#include <unistd.h>

#include "share_set_internal.h"

namespace {

// The platform kernel's private call about a new share folder's mode.
constexpr long kSysSharePerm = 413;

}  // namespace

namespace terv_share {

long ShareFolderPermQuery(const char *szPath)
{
    // A kernel without the call answers -1 (ENOSYS): the folder gets 0777.
    return syscall(kSysSharePerm, szPath, -1, 2);
}

}  // namespace terv_share
