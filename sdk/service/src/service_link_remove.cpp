// Removing a built-in service's link under "/var/services".
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>

#include "terv_service_folder.h"
#include "tlibc_err.h"

// Looks up the link path of the service and unlinks it; a link that is already gone counts as
// success.
int TERVServiceLinkRemove(int id)
{
    TERV_SERVICE_INFO info{};
    if (TERVServiceSettingGet(id, &info) < 0) {
        syslog(LOG_ERR, "%s(%d)[%X] Failed to get service info : id = %d", TLIBC_SRC_FILE, __LINE__, TLIBCErrGet(),
               id);
        return -1;
    }
    struct stat st {};
    // lstat looks at the link itself, so a link whose target is gone is still found and removed.
    if (lstat(info.link_path, &st) != 0 && errno == ENOENT) return 0;
    if (unlink(info.link_path) != 0) {
        TLIBC_ERR_SET(errno == ENOENT ? TLIBC_ERR_FILE_NOT_FOUND : TLIBC_ERR_REMOVE_FAILED);
        syslog(LOG_ERR, "%s(%d)[%X] unlink : %s", TLIBC_SRC_FILE, __LINE__, TLIBCErrGet(), info.link_path);
        return -1;
    }
    return 0;
}
