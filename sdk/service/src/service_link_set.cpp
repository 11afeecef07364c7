// Pointing a built-in service's link under "/var/services" at its folder.
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>

#include "terv_service_folder.h"
#include "tlibc_err.h"
#include "tlibc_proc.h"

namespace {

// Root's daemons follow these links: only root may change the folder.
constexpr mode_t kLinkDirMode = 0755;

// Makes sure the links' folder exists, replacing anything else of that name.
bool LinkDirReady()
{
    struct stat st {};
    if (stat(TERV_SERVICE_LINK_DIR, &st) == 0 && S_ISDIR(st.st_mode)) return true;
    // A plain file or a dangling link in the folder's place would make mkdir fail.
    TLIBCProcExec("/bin/rm", "-rf", TERV_SERVICE_LINK_DIR, nullptr, nullptr);
    // The umask can take bits from mkdir's mode, so chmod sets it exactly.
    if (mkdir(TERV_SERVICE_LINK_DIR, kLinkDirMode) != 0 || chmod(TERV_SERVICE_LINK_DIR, kLinkDirMode) != 0) {
        TLIBC_ERR_SET(errno == ENOSPC ? TLIBC_ERR_NO_SPACE : TLIBC_ERR_MKDIR_FAILED);
        syslog(LOG_ERR, "%s(%d)Failed to mkdir : %s", TLIBC_SRC_FILE, __LINE__, TERV_SERVICE_LINK_DIR);
        return false;
    }
    return true;
}

}  // namespace

int TERVServiceLinkSet(int id, const char *szTarget)
{
    // Checked before anything is touched, so a bad target leaves the old link in place.
    if (szTarget == nullptr || szTarget[0] == '\0') {
        TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER);
        return -1;
    }
    TERV_SERVICE_INFO info{};
    if (TERVServiceSettingGet(id, &info) < 0) {
        syslog(LOG_ERR, "%s(%d)[%X] Failed to get service info : id = %d", TLIBC_SRC_FILE, __LINE__, TLIBCErrGet(),
               id);
        return -1;
    }
    if (!LinkDirReady()) return -1;
    // symlink does not overwrite, so the old link has to go first; having none (ENOENT) is fine.
    if ((unlink(info.link_path) != 0 && errno != ENOENT) || symlink(szTarget, info.link_path) != 0) {
        TLIBC_ERR_SET(TLIBC_ERR_FAILED);
        syslog(LOG_ERR, "%s(%d)Failed to create link of %s for share=%s", TLIBC_SRC_FILE, __LINE__, info.link_path,
               szTarget);
        return -1;
    }
    return 0;
}
