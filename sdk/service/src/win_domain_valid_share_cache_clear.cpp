#include <dirent.h>

#include <cstring>
#include <string>

#include "terv_domain_cache.h"
#include "tlibc_err.h"
#include "tlibc_file_util.h"
#include "tlibc_raii.h"

int TERVWinDomainValidShareCacheClear()
{
    tlibc::Dir dir(opendir("/tmp/webfm"));
    if (!dir) {
        TLIBC_ERR_SET(TLIBC_ERR_OPEN_FAILED);
        return -1;
    }
    while (const dirent *entry = readdir(dir.get())) {
        if (strstr(entry->d_name, "webfm.domain.validshare") == nullptr) continue;
        TLIBCFileRemove((std::string("/tmp/webfm/") + entry->d_name).c_str());
    }
    return 0;
}
