// Clearing the cache of shares valid for domain users.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <cstring>

#include "terv_domain_cache.h"
#include "tlibc_err.h"
#include "tlibc_raii.h"
#include "tlibc_tmp_names.h"

int TERVWinDomainValidShareCacheClear()
{
    // "/tmp/webfm" lies where everyone may write: the cache files are removed
    // in the folder itself, never in one that a link planted there names,
    // and only in a folder of root's (another user's counts as missing).
    int fd = open(TLIBC_TMP_WEBFM_DIR, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    struct stat st {};
    if (fd >= 0 && (fstat(fd, &st) != 0 || (st.st_uid != 0 && st.st_uid != geteuid()))) {
        syslog(LOG_ERR, "%s:%d %s is another user's, taken as missing", TLIBC_SRC_FILE, __LINE__, TLIBC_TMP_WEBFM_DIR);
        close(fd);
        fd = -1;
    }
    tlibc::Dir dir(fd >= 0 ? fdopendir(fd) : nullptr);
    if (!dir) {
        if (fd >= 0) close(fd);
        TLIBC_ERR_SET(TLIBC_ERR_OPEN_FAILED);
        return -1;
    }
    while (const dirent *entry = readdir(dir.get())) {
        if (strstr(entry->d_name, "webfm.domain.validshare") == nullptr) continue;
        unlinkat(dirfd(dir.get()), entry->d_name, 0);
    }
    return 0;
}
