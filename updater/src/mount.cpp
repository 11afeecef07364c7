#include <sys/wait.h>
#include <syslog.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "terv_fs_info.h"
#include "tlibc_err.h"
#include "updt_mount.h"
#include "updt_shell_quote.h"

namespace {

// The command's exit status; -1 when the shell cannot be run, 128 plus the
// signal when the command was killed.
int Run(const std::string &cmd)
{
    int status = system(cmd.c_str());
    if (status == -1) return -1;
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    return 128 + WTERMSIG(status);
}

bool MountedThere(const char *szDevPath, const char *szDir)
{
    FS_INFO *info = nullptr;
    bool same = FSInfoGet(szDir, &info) == 1 && info != nullptr && strcmp(info->device, szDevPath) == 0;
    FSInfoFree(info);
    return same;
}

}  // namespace

int UPDTMount(const char *szDevPath, const char *szDir)
{
    if (szDevPath == nullptr || szDir == nullptr) return -1;

    errno = 0;
    int ret = Run("/bin/mkdir -p " + UPDTShellQuote(szDir) + " > /dev/null 2>&1");
    if (ret != 0 && errno != EEXIST) {
        syslog(LOG_ERR, "%s:%d fail to make directory :%s", TLIBC_SRC_FILE, __LINE__, szDir);
        return ret;
    }

    if (MountedThere(szDevPath, szDir)) {
        syslog(LOG_ERR, "%s:%d already mounted. dev=%s, path=%s", TLIBC_SRC_FILE, __LINE__, szDevPath, szDir);
        return 0;
    }

    ret = Run("/bin/mount " + UPDTShellQuote(szDevPath) + " " + UPDTShellQuote(szDir));
    if (ret != 0) {
        syslog(LOG_ERR, "%s:%d mount root partition failed. devPath=%s, path=%s", TLIBC_SRC_FILE, __LINE__,
               szDevPath, szDir);
        return ret;
    }
    return 0;
}

int UPDTUmount(const char *szDir)
{
    if (szDir == nullptr) return -1;
    return Run("/bin/umount -f " + UPDTShellQuote(szDir));
}
