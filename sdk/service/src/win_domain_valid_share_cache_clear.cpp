// Clearing the cache of shares valid for domain users.
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstring>

#include "terv_domain_cache.h"
#include "tlibc_err.h"
#include "tlibc_raii.h"

int TERVWinDomainValidShareCacheClear()
{
    // "/tmp/webfm" lies where everyone may write: the cache files are removed
    // in the folder itself, never in one that a link planted there names.
    const int fd = open("/tmp/webfm", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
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
