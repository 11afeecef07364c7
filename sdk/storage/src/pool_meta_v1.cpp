// The records of the pool meta area's first format: found, listed, set, added and deleted in place.
#include <syslog.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "space_common.h"
#include "terv_pool_meta.h"
#include "tlibc_byte_order.h"
#include "tlibc_err.h"
#include "tlibc_szhash.h"

namespace {

constexpr int kField = POOL_META_FIELD_SIZE;

struct Record {
    off_t offset;
    char key[kField];
    char value[kField];
};

bool BadArgs(bool bad, bool setCode)
{
    if (!bad) return false;
    syslog(LOG_ERR, "%s:%d Bad parameters", TLIBC_SRC_FILE, __LINE__);
    if (setCode) TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER);
    return true;
}

bool IsDeleted(const Record &r) { return strcmp(r.key, POOL_META_DELETED_KEY) == 0; }

// The live records from the descriptor's position on, as many as the header
// counts; deleted ones are handed to onDeleted and not counted. visit
// returns true to stop the walk. 1 stopped by visit, 0 at the end, -1 when
// a record cannot be read.
template <typename Visit, typename OnDeleted>
int Walk(POOL_META *meta, Record *r, Visit visit, OnDeleted onDeleted)
{
    uint32_t live = 0;
    while (live < meta->header.count) {
        r->offset = lseek(meta->fd, 0, SEEK_CUR);
        if (r->offset < 0 || read(meta->fd, r->key, kField) != kField || read(meta->fd, r->value, kField) != kField) {
            syslog(LOG_ERR, "%s:%d failed to read meta from %s ", TLIBC_SRC_FILE, __LINE__, meta->szAreaPath);
            TLIBC_ERR_SET(TLIBC_ERR_READ_FAILED);
            return -1;
        }
        r->key[kField - 1] = '\0';
        r->value[kField - 1] = '\0';
        if (IsDeleted(*r)) {
            onDeleted(*r);
            continue;
        }
        ++live;
        if (visit(*r)) return 1;
    }
    return 0;
}

template <typename Visit>
int Walk(POOL_META *meta, Record *r, Visit visit)
{
    return Walk(meta, r, visit, [](const Record &) {});
}

// A text in its whole field, cut so that the field ends with a NUL.
void PutField(std::string *out, const char *text)
{
    char field[kField] = {};
    strncpy(field, text, kField - 1);
    out->append(field, kField);
}

// A changed field and the new count together: one positioned write from the
// header through the field, the records between written back as they are,
// so that no kill leaves the count of one version beside a record of the
// other.
bool WriteWithCount(POOL_META *meta, off_t at, const std::string &field, uint32_t count)
{
    const size_t size = static_cast<size_t>(at) + field.size();
    std::string span(size, '\0');
    // Everything before the field was read by the walk; past the end of a
    // file there is nothing yet.
    if (pread(meta->fd, span.data(), size, 0) < at) {
        TLIBC_ERR_SET(TLIBC_ERR_READ_FAILED);
        return false;
    }
    tlibc::PutBe32(reinterpret_cast<unsigned char *>(span.data()) + POOL_META_HEADER_SIZE - 4, count);
    span.replace(static_cast<size_t>(at), field.size(), field);
    terv_storage::BlockWrite write(meta->fd, 0);
    if (!write.Write(span.data(), span.size())) return false;
    write.Keep();
    meta->header.count = count;
    return true;
}

}  // namespace

int PoolMetaV1ValueGetByKey(POOL_META *pMeta, const char *szKey, char *szValue, int cbValue)
{
    if (BadArgs(pMeta == nullptr || pMeta->fd < 0 || szKey == nullptr || szValue == nullptr || cbValue < 1, true)) {
        return -1;
    }
    Record r;
    int rc = Walk(pMeta, &r, [&](const Record &rec) { return strcmp(rec.key, szKey) == 0; });
    if (rc == 1) snprintf(szValue, static_cast<size_t>(cbValue), "%s", r.value);
    return rc;
}

int PoolMetaV1KeyGetByValue(POOL_META *pMeta, const char *szValue, char *szKey, int cbKey)
{
    if (BadArgs(pMeta == nullptr || pMeta->fd < 0 || szValue == nullptr || szKey == nullptr || cbKey < 1, false)) {
        return -1;
    }
    Record r;
    int rc = Walk(pMeta, &r, [&](const Record &rec) { return strcmp(rec.value, szValue) == 0; });
    if (rc == 1) snprintf(szKey, static_cast<size_t>(cbKey), "%s", r.key);
    return rc;
}

int PoolMetaV1EnumToHash(POOL_META *pMeta, TLIB_SZHASH **ppHash)
{
    if (BadArgs(pMeta == nullptr || pMeta->fd < 0 || ppHash == nullptr || *ppHash == nullptr, true)) return -1;
    Record r;
    bool stored = true;
    int rc = Walk(pMeta, &r, [&](const Record &rec) {
        stored = TLIBCSzHashSetValue(ppHash, rec.key, rec.value) >= 0;
        return !stored;
    });
    return rc == 0 && stored ? 0 : -1;
}

int PoolMetaV1ValueSet(POOL_META *pMeta, const char *szKey, const char *szValue)
{
    if (BadArgs(pMeta == nullptr || pMeta->fd < 0 || szKey == nullptr || szValue == nullptr, true)) return -1;
    Record r;
    int rc = Walk(pMeta, &r, [&](const Record &rec) { return strcmp(rec.key, szKey) == 0; });
    if (rc != 1) return rc;
    std::string value;
    PutField(&value, szValue);
    terv_storage::BlockWrite write(pMeta->fd, r.offset + kField);
    if (!write.Write(value.data(), value.size())) {
        syslog(LOG_ERR, "%s:%d failed to write meta (%s,%s)", TLIBC_SRC_FILE, __LINE__, szKey, szValue);
        return -1;
    }
    write.Keep();
    return 1;
}

int PoolMetaV1Delete(POOL_META *pMeta, const char *szKey)
{
    if (BadArgs(pMeta == nullptr || pMeta->fd < 0 || szKey == nullptr, true)) return -1;
    Record r;
    int rc = Walk(pMeta, &r, [&](const Record &rec) { return strcmp(rec.key, szKey) == 0; });
    if (rc != 1) return rc;
    std::string key;
    PutField(&key, POOL_META_DELETED_KEY);
    if (!WriteWithCount(pMeta, r.offset, key, pMeta->header.count - 1)) {
        syslog(LOG_ERR, "%s:%d failed to delete meta (%s)", TLIBC_SRC_FILE, __LINE__, szKey);
        return -1;
    }
    return 1;
}

int PoolMetaV1Add(POOL_META *pMeta, const char *szKey, const char *szValue)
{
    if (BadArgs(pMeta == nullptr || pMeta->fd < 0 || szKey == nullptr || szValue == nullptr, false)) return -1;
    // Every live record is compared, also those after a deleted one that
    // will be reused: one key must never stand in two live records.
    Record r;
    off_t reuse = -1;
    int rc = Walk(
        pMeta, &r, [&](const Record &rec) { return strcmp(rec.key, szKey) == 0; },
        [&](const Record &rec) {
            if (reuse < 0) reuse = rec.offset;
        });
    if (rc < 0) return -1;
    if (rc == 1) {
        TLIBC_ERR_SET(TLIBC_ERR_KEY_EXISTS);
        return -1;
    }
    off_t at = reuse >= 0 ? reuse : lseek(pMeta->fd, 0, SEEK_CUR);
    if (at < 0) {
        syslog(LOG_ERR, "%s:%d failed to lseek meta (%s,%s)", TLIBC_SRC_FILE, __LINE__, szKey, szValue);
        return -1;
    }
    std::string record;
    PutField(&record, szKey);
    PutField(&record, szValue);
    if (!WriteWithCount(pMeta, at, record, pMeta->header.count + 1)) {
        syslog(LOG_ERR, "%s:%d failed to write meta (%s,%s)", TLIBC_SRC_FILE, __LINE__, szKey, szValue);
        return -1;
    }
    return 0;
}
