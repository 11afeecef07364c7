// Opening a storage pool's meta area and its header, and the reads, lists and deletes over it.
#include <fcntl.h>
#include <syslog.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "space_common.h"
#include "terv_pool_meta.h"
#include "terv_space_block.h"
#include "tlibc_byte_order.h"
#include "tlibc_err.h"
#include "tlibc_raii.h"

namespace {

// The one header version that the open accepts; the operations below belong to it.
constexpr uint32_t kVersion1 = 1;

// The entries are matched to the members of POOL_META_OPS by position, so a change of order there
// must be made here as well.
const POOL_META_OPS kV1Ops = {PoolMetaV1Add,    PoolMetaV1ValueGetByKey, PoolMetaV1KeyGetByValue,
                              PoolMetaV1ValueSet, PoolMetaV1Delete,      PoolMetaV1EnumToHash};

// Closes the area on every way out of a wrapper.
struct OpenArea : tlibc::Held<POOL_META, TERVSpacePoolMetaClose> {
    // Empty until the open has succeeded, so no operation may be called before that.
    POOL_META_OPS ops{};
    // With -1 the close has nothing to do when the open was refused or failed.
    OpenArea() { v.fd = -1; }
};

}  // namespace

// The area's fields have the super block's encoding without its old-block
// rule, so the super block's field helpers serve.
int PoolMetaStrRead(int fd, char *szBuf, int width) { return TERVSpaceBlockStrRead(fd, szBuf, width); }

int PoolMetaStrWrite(int fd, const char *szBuf, int width) { return TERVSpaceBlockStrWrite(fd, szBuf, width); }

// The value passes through an int and is cast back, which keeps all 32 bits. It starts at 0, so
// the caller gets a defined number even when the read fails.
int PoolMetaIntRead(int fd, uint32_t *pValue)
{
    int value = 0;
    int rc = TERVSpaceBlockIntRead(fd, TERV_BLOCK_VERSION_LATEST, &value);
    if (pValue != nullptr) *pValue = static_cast<uint32_t>(value);
    return rc;
}

int PoolMetaIntWrite(int fd, uint32_t value) { return TERVSpaceBlockIntWrite(fd, static_cast<int>(value)); }

// Reads magic, version and count one after the other from the descriptor's position, which must be
// the start of the header. The position is then at the first record, where the record functions
// begin their walk; nothing may move it in between.
int TERVSpacePoolMetaHeaderRead(int fd, POOL_META_HEADER *pHeader)
{
    if (fd < 0 || pHeader == nullptr) {
        TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER);
        return -1;
    }
    if (PoolMetaStrRead(fd, pHeader->szMagic, sizeof(pHeader->szMagic)) < 0) {
        syslog(LOG_ERR, "%s:%d failed to read magic", TLIBC_SRC_FILE, __LINE__);
        return -1;
    }
    // The stored magic may fill its field without a NUL; ending it here keeps the later strcmp and
    // the log lines inside the field.
    pHeader->szMagic[sizeof(pHeader->szMagic) - 1] = '\0';
    if (PoolMetaIntRead(fd, &pHeader->version) < 0) {
        syslog(LOG_ERR, "%s:%d failed to read version", TLIBC_SRC_FILE, __LINE__);
        return -1;
    }
    if (PoolMetaIntRead(fd, &pHeader->count) < 0) {
        syslog(LOG_ERR, "%s:%d failed to read counts", TLIBC_SRC_FILE, __LINE__);
        return -1;
    }
    return 0;
}

// Writes the header from pMeta at the descriptor's current position, not at a fixed 0, so the
// caller must have put it at the header's start. Afterwards the position is just behind the
// header, as it is after a header read.
int TERVSpacePoolMetaHeaderSet(POOL_META *pMeta)
{
    if (pMeta == nullptr || pMeta->fd < 0) {
        TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER);
        return -1;
    }
    // Magic, version and count in one write: a reader never finds the count
    // of one version beside the magic of another.
    const POOL_META_HEADER &h = pMeta->header;
    // The 8 bytes are two big-endian numbers of 4 bytes, version first. A count of 3 is stored as
    // 00 00 00 03 in the last four.
    unsigned char bytes[sizeof(h.szMagic) + 8];
    memcpy(bytes, h.szMagic, sizeof(h.szMagic));
    tlibc::PutBe32(bytes + sizeof(h.szMagic), h.version);
    tlibc::PutBe32(bytes + sizeof(h.szMagic) + 4, h.count);
    const off_t at = lseek(pMeta->fd, 0, SEEK_CUR);
    if (at < 0) TLIBC_ERR_SET(TLIBC_ERR_SEEK_FAILED);
    // A failed seek is tested first, so a negative offset never reaches the write.
    if (at < 0 || !terv_storage::WriteAt(pMeta->fd, bytes, sizeof(bytes), at)) {
        syslog(LOG_ERR, "%s:%d failed to write magic (%s)", TLIBC_SRC_FILE, __LINE__, h.szMagic);
        return -1;
    }
    // The target is counted from the saved start, so it is right whether or not the write moved
    // the descriptor.
    lseek(pMeta->fd, at + static_cast<off_t>(sizeof(bytes)), SEEK_SET);
    return 0;
}

// Opens the area below the volume group's path with the caller's access flags and checks its
// header. On success pMeta owns the descriptor, which stands at the first record, and the caller
// must close it with TERVSpacePoolMetaClose. On failure pMeta->fd is -1 and *pOps is not changed.
int TERVSpacePoolMetaOpen(const char *szVGPath, int flags, POOL_META *pMeta, POOL_META_OPS *pOps)
{
    if (szVGPath == nullptr || pMeta == nullptr || pOps == nullptr) {
        TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER);
        return -1;
    }
    // Set before the steps that can fail, so that a close after a failed open does not touch some
    // other descriptor.
    pMeta->fd = -1;
    // The area's path is at most 256 characters; a cut one would name
    // another file.
    int len = snprintf(pMeta->szAreaPath, sizeof(pMeta->szAreaPath), "%s/" POOL_META_AREA_NAME, szVGPath);
    // snprintf returns the length of the whole path even when it had to cut it: 256 passes, 257 is
    // refused and the path is emptied.
    if (len < 0 || len > 256) {
        pMeta->szAreaPath[0] = '\0';
        TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER);
        return -1;
    }
    int fd = open(pMeta->szAreaPath, flags | O_CLOEXEC);
    if (fd < 0) {
        syslog(LOG_ERR, "%s:%d Failed to open path: %s, errno=%m", TLIBC_SRC_FILE, __LINE__, pMeta->szAreaPath);
        TLIBC_ERR_SET(TLIBC_ERR_OPEN_FAILED);
        return -1;
    }
    bool ok = false;
    // The magic is checked before the version, as the version number means something only in an
    // area of this kind. Each failure sets its own code, and for a failed read it replaces
    // whatever the field helpers set.
    if (TERVSpacePoolMetaHeaderRead(fd, &pMeta->header) < 0) {
        syslog(LOG_ERR, "%s:%d failed to ReadHeader of pool meta operators", TLIBC_SRC_FILE, __LINE__);
        TLIBC_ERR_SET(TLIBC_ERR_READ_FAILED);
    } else if (strcmp(pMeta->header.szMagic, POOL_META_MAGIC) != 0) {
        syslog(LOG_ERR, "%s:%d bad magic number: %s", TLIBC_SRC_FILE, __LINE__, pMeta->header.szMagic);
        TLIBC_ERR_SET(TLIBC_ERR_BAD_FORMAT);
    } else if (pMeta->header.version != kVersion1) {
        syslog(LOG_ERR, "%s:%d failed to init pool meta operators, version: %u", TLIBC_SRC_FILE, __LINE__,
               pMeta->header.version);
        TLIBC_ERR_SET(TLIBC_ERR_BAD_FORMAT);
    } else {
        ok = true;
    }
    // One close serves all three failures; pMeta does not hold the descriptor yet, so it cannot be
    // closed twice.
    if (!ok) {
        close(fd);
        return -1;
    }
    pMeta->fd = fd;
    *pOps = kV1Ops;
    return 0;
}

// Setting the descriptor back to -1 makes a second close do nothing. The path and the header stay
// in pMeta.
void TERVSpacePoolMetaClose(POOL_META *pMeta)
{
    if (pMeta == nullptr || pMeta->fd < 0) return;
    close(pMeta->fd);
    pMeta->fd = -1;
}

// The caller brings an allocated hash, and each live record is stored in it under its key. When a
// later record fails, those stored before it remain in the hash although the result is -1.
int TERVSpacePoolMetaEnum(const char *szVGPath, TLIB_SZHASH **ppHash)
{
    if (szVGPath == nullptr || ppHash == nullptr || *ppHash == nullptr) {
        TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER);
        return -1;
    }
    OpenArea area;
    if (TERVSpacePoolMetaOpen(szVGPath, O_RDONLY, &area.v, &area.ops) < 0) {
        syslog(LOG_ERR, "%s:%d Failed to read meta operator: %s, errno=%m", TLIBC_SRC_FILE, __LINE__, szVGPath);
        return -1;
    }
    if (area.ops.pfnEnumToHash(&area.v, ppHash) < 0) {
        syslog(LOG_ERR, "%s:%d Failed to enum meta from %s", TLIBC_SRC_FILE, __LINE__, szVGPath);
        return -1;
    }
    return 0;
}

// Looks up a value by key or a key by value; the key wins when the query has both. No match is not
// an error: the record functions return 0 for it, and szBuf is left as it was. A caller that must
// tell the cases apart has to set szBuf beforehand. A query with neither field also gives 0.
int TERVSpacePoolMetaGet(const char *szVGPath, const POOL_META_QUERY *pQuery, char *szBuf, int cbBuf)
{
    if (szVGPath == nullptr || pQuery == nullptr || szBuf == nullptr || cbBuf < 1) {
        TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER);
        return -1;
    }
    OpenArea area;
    if (TERVSpacePoolMetaOpen(szVGPath, O_RDONLY, &area.v, &area.ops) < 0) {
        syslog(LOG_ERR, "%s:%d Failed to read meta operator: %s", TLIBC_SRC_FILE, __LINE__, szVGPath);
        return -1;
    }
    if (pQuery->szKey != nullptr) {
        if (area.ops.pfnValueGetByKey(&area.v, pQuery->szKey, szBuf, cbBuf) < 0) {
            syslog(LOG_ERR, "%s:%d Failed to get meta: %s (key: %s)", TLIBC_SRC_FILE, __LINE__, szVGPath,
                   pQuery->szKey);
            return -1;
        }
    } else if (pQuery->szValue != nullptr) {
        if (area.ops.pfnKeyGetByValue(&area.v, pQuery->szValue, szBuf, cbBuf) < 0) {
            syslog(LOG_ERR, "%s:%d Failed to get meta: %s (value: %s)", TLIBC_SRC_FILE, __LINE__, szVGPath,
                   pQuery->szValue);
            return -1;
        }
    }
    return 0;
}

// Gives 0 both when the record was deleted, where the operation returns 1, and when no live record
// has the key, where it returns 0.
int TERVSpacePoolMetaDelete(const char *szVGPath, const char *szKey)
{
    if (szVGPath == nullptr || szKey == nullptr) {
        TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER);
        return -1;
    }
    OpenArea area;
    // Opened for reading and writing, because the walk reads the records and the deletion then
    // overwrites the key and the count in the same file.
    if (TERVSpacePoolMetaOpen(szVGPath, O_RDWR, &area.v, &area.ops) < 0) {
        syslog(LOG_ERR, "%s:%d Failed to read meta operator: %s, errno=%m", TLIBC_SRC_FILE, __LINE__, szVGPath);
        return -1;
    }
    if (area.ops.pfnDelete(&area.v, szKey) < 0) {
        syslog(LOG_ERR, "%s:%d Failed to get meta: %s (key: %s)", TLIBC_SRC_FILE, __LINE__, szVGPath, szKey);
        return -1;
    }
    return 0;
}
