// Whether the volume of a share's file index database has room left.
#include <sys/statfs.h>
#include <syslog.h>

#include <cstdint>

#include "terv_ea.h"
#include "terv_index.h"
#include "terv_share.h"
#include "tlibc_check.h"

namespace {

// In bytes, 10 MiB less one: the strict comparison below gives 1 from 10485760 available bytes on.
constexpr uint64_t kMinFree = 0x9FFFFF;

}  // namespace

int TERVIndexFindexIsSpaceEnough(const char *szSharePath)
{
    if (szSharePath == nullptr) {
        TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER);
        return -1;
    }
    char dbPath[4096], volume[4096];
    if (TERVEAPath(TERV_EA_LAYOUT_DIR, szSharePath, TERV_FINDEX_DB_NAME, dbPath, sizeof dbPath) != 0) return -1;
    if (TERVShareVolPathGet(dbPath, volume, sizeof volume) != 0) {
        TLIBC_ERR_SET(TLIBC_ERR_VOLUME_INFO);
        return -1;
    }
    struct statfs fs;
    if (statfs(volume, &fs) != 0) {
        syslog(LOG_ERR, "%s:%d statfs(%s) fail %m", TLIBC_SRC_FILE, __LINE__, volume);
        return -1;
    }
    // f_bavail leaves out the blocks reserved for root. Both factors are widened first, so the
    // product is taken in 64 bits: with 4096-byte blocks, 2560 free give 1 and 2559 give 0.
    return static_cast<uint64_t>(fs.f_bavail) * static_cast<uint64_t>(fs.f_bsize) > kMinFree ? 1 : 0;
}
