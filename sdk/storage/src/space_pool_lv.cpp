// The logical volumes of a storage pool: what their names carry, and deleting one.
#include <syslog.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

#include "storage_args.h"
#include "tlibc_proc_line.h"
#include "terv_lvm.h"
#include "terv_pool_meta.h"
#include "terv_space.h"
#include "terv_space_block.h"
#include "terv_space_lock.h"
#include "terv_space_path.h"
#include "tlibc_err.h"
#include "tlibc_str.h"

using tlibc::ToolRun;

namespace {

// Two kinds of name carry their meaning in a prefix. A volume needs digits right after it, while
// an iSCSI name is accepted with whatever follows, because the whole name is then the metadata
// key.
constexpr char kVolumePrefix[] = "volume_";
constexpr char kISCSIPrefix[] = "iscsi_";

// Empty text is refused, so a bare "volume_" does not pass for a numbered volume.
bool AllDigits(const char *text)
{
    if (*text == '\0') return false;
    for (; *text != '\0'; ++text) {
        // The cast keeps isdigit defined for bytes above 127 on platforms where char is signed.
        if (!isdigit(static_cast<unsigned char>(*text))) return false;
    }
    return true;
}

// 0, or -1 (0x0100) when the text does not fit whole.
int Put(char *buf, int size, const char *format, const char *text)
{
    int n = snprintf(buf, size, format, text);
    // snprintf returns the length the text needs without its terminator, so n == size already
    // means a lost character: "/volume12" has 9 characters and needs a buffer of 10.
    if (n < 0 || n >= size) {
        syslog(LOG_ERR, "%s:%d buffer too small for '%s'", TLIBC_SRC_FILE, __LINE__, text);
        TLIBC_ERR_SET(TLIBC_ERR_BUFFER_TOO_SMALL);
        return -1;
    }
    return 0;
}

// The clean-up after a failed lvremove deletes below the pool's directory
// in /dev only, and never the directory itself or its parent.
bool ForcedCleanUpAllowed(const char *pool, const char *name)
{
    // "/dev/" alone is refused and "/dev/vg1" passes. TERVSpacePoolLVDelete relies on this test
    // when it skips the first five characters to build the mapper name.
    if (strncmp(pool, "/dev/", 5) != 0 || pool[5] == '\0') return false;
    return *name != '\0' && strcmp(name, ".") != 0 && strcmp(name, "..") != 0;
}

}  // namespace

// Returns 0 or -1. The text comes from one of three sources: the block record for "lv", the name
// itself for a volume, the pool's metadata for iSCSI.
int TERVSpacePoolLVNameParse(const SPACE_LV_NAME_CTX *pCtx, char *szBuf, int cbBuf, int *pSpaceType)
{
    // The order matters, as pLV must be known to be non-null before its name is read. A null
    // pBlock is an error for the name "lv" alone, the one case that reads it.
    if (pCtx == nullptr || pCtx->pLV == nullptr || szBuf == nullptr || cbBuf < 1 || pSpaceType == nullptr ||
        (pCtx->pBlock == nullptr && strcmp(pCtx->pLV->szName, "lv") == 0)) {
        syslog(LOG_ERR, "%s:%d bad parameters", TLIBC_SRC_FILE, __LINE__);
        TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER);
        return -1;
    }
    const char *name = pCtx->pLV->szName;
    if (strcmp(name, "lv") == 0) {
        // The type is written after the text has fitted, so a short buffer leaves *pSpaceType
        // untouched here and in the volume case.
        if (Put(szBuf, cbBuf, "%s", pCtx->pBlock->szReferencePath) < 0) return -1;
        *pSpaceType = pCtx->pBlock->spaceType;
        return 0;
    }
    // "volume_3" gives "/volume3"; "volume_3a" fails the digit test and falls through to the
    // unknown-name error.
    if (tlibc::StartsWith(name, kVolumePrefix) && AllDigits(name + strlen(kVolumePrefix))) {
        if (Put(szBuf, cbBuf, "/volume%s", name + strlen(kVolumePrefix)) < 0) return -1;
        *pSpaceType = SPACE_TYPE_VOLUME;
        return 0;
    }
    if (tlibc::StartsWith(name, kISCSIPrefix)) {
        *pSpaceType = SPACE_TYPE_ISCSI;
        // The caller's buffer is an empty string before the lookup is tried, also when a null
        // szVGPath skips the lookup.
        szBuf[0] = '\0';
        POOL_META_QUERY query{name, nullptr};
        if (pCtx->szVGPath == nullptr || TERVSpacePoolMetaGet(pCtx->szVGPath, &query, szBuf, cbBuf) < 0) {
            syslog(LOG_ERR, "%s:%d failed to get pool meta from '%s', key: '%s'", TLIBC_SRC_FILE, __LINE__,
                   pCtx->szVGPath != nullptr ? pCtx->szVGPath : "", name);
            return -1;
        }
        return 0;
    }
    // The metadata area is a known name that maps to no space: success, with szBuf and *pSpaceType
    // left as the caller set them.
    if (strcmp(name, POOL_META_AREA_NAME) == 0) return 0;
    syslog(LOG_ERR, "%s:%d Unknown lv name '%s'", TLIBC_SRC_FILE, __LINE__, name);
    TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER);
    return -1;
}

int TERVSpacePoolLVDelete(const char *szPoolPath, const char *szLVPath)
{
    if (szPoolPath == nullptr || szLVPath == nullptr) return TERV_BAD_PARAMETERS();
    // The lock covers the removal, the forced clean-up and the metadata deletion. It is released
    // by hand at the end, so a new early return in between must release it too.
    int lock = TERVSpaceLock(SPACE_LOCK_LVM_VG, 10);
    if (lock < 0) {
        syslog(LOG_ERR, "%s:%d lock 'storage manager failed, terverr=" TLIBC_ERR_FMT, TLIBC_SRC_FILE, __LINE__,
               TLIBC_ERR_ARGS);
        return -1;
    }
    // Both a full path and a bare name are accepted: "/dev/vg1/volume_1" gives "volume_1", and
    // text without a slash is taken whole.
    const char *slash = strrchr(szLVPath, '/');
    const char *name = slash != nullptr ? slash + 1 : szLVPath;

    if (TERVLvmLVRemove(szPoolPath, name) < 0) {
        syslog(LOG_ERR, "%s:%d failed to remove lv '%s' of space: %s", TLIBC_SRC_FILE, __LINE__, name, szPoolPath);
        if (!ForcedCleanUpAllowed(szPoolPath, name)) {
            syslog(LOG_ERR, "%s:%d Bad parameters", TLIBC_SRC_FILE, __LINE__);
        } else {
            // What lvremove left behind: the volume's node folder and its
            // device-mapper device. Their outcome is read by nobody.
            std::string mapper = std::string("/dev/mapper/") + (szPoolPath + strlen("/dev/")) + "-" + name;
            ToolRun("/bin/rm -rf %s/%s", {szPoolPath, name});
            // For pool "/dev/vg1" and name "volume_1" the device is "/dev/mapper/vg1-volume_1".
            // Each run overwrites the log file.
            ToolRun("/sbin/dmsetup remove %s > /var/log/dmsetup_remove_log 2>&1", {mapper});
        }
    }
    if (TERVSpacePoolMetaDelete(szPoolPath, name) < 0) {
        syslog(LOG_ERR, "%s:%d failed to delete meta of lv '%s' of space: %s", TLIBC_SRC_FILE, __LINE__, name,
               szPoolPath);
    }
    TERVSpaceUnlock(lock);
    return 0;
}
