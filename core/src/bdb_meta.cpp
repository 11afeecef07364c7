// The database's meta records: sync times, the rebuild check and the deprecated mark.
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "tlibc_bdb.h"
#include "tlibc_check.h"

namespace {

constexpr char kSyncTimeKey[] = "#TERV@SYNC@TIME";          // stored without its NUL
constexpr char kDeprecatedKey[] = "#TERV@DEPRECATED";       // stored with its NUL
constexpr char kFileSyncTimeFormat[] = "#TERV@SYNC@TIME@%s";

int MetaIntSet(TLIB_BDB *pDb, const char *key, size_t cbKey, int32_t value)
{
    return TLIBCBdbSet(pDb, key, cbKey, &value, sizeof(value));
}

// Reads a 4-byte meta value into a new heap buffer; a record of another
// length is refused, so callers may read 4 bytes.
int MetaGet(TLIB_BDB *pDb, const char *key, size_t cbKey, void **ppData)
{
    size_t cb = 0;
    if (TLIBCBdbGet(pDb, key, cbKey, ppData, &cb) != 0) return -1;
    if (cb != sizeof(int32_t)) {
        TLIBC_ERR_SET(TLIBC_ERR_BAD_FORMAT);
        return -1;
    }
    return 0;
}

int MetaIntGet(TLIB_BDB *pDb, const char *key, size_t cbKey, int32_t *pValue)
{
    void *data = nullptr;
    const int rc = MetaGet(pDb, key, cbKey, &data);
    if (rc == 0) memcpy(pValue, data, sizeof(*pValue));
    TLIBCBdbDataFree(data);
    return rc;
}

}  // namespace

int TLIBCBdbConfSyncTimeSet(TLIB_BDB *pDb, time_t syncTime)
{
    if (!TLIBC_ARG_CHECK_QUIET(pDb != nullptr)) return -1;
    return MetaIntSet(pDb, kSyncTimeKey, strlen(kSyncTimeKey), static_cast<int32_t>(syncTime));
}

int TLIBCBdbConfSyncTimeGet(TLIB_BDB *pDb, void **ppData)
{
    if (!TLIBC_ARG_CHECK_QUIET(pDb != nullptr && ppData != nullptr)) return -1;
    return MetaGet(pDb, kSyncTimeKey, strlen(kSyncTimeKey), ppData);
}

int TLIBCBdbIsNeedToRebuild(TLIB_BDB *pDb, time_t syncTime)
{
    if (!TLIBC_ARG_CHECK_QUIET(pDb != nullptr)) return -1;
    int32_t stored = 0;
    if (MetaIntGet(pDb, kSyncTimeKey, strlen(kSyncTimeKey), &stored) != 0) return -1;
    return stored != static_cast<int32_t>(syncTime) ? 1 : 0;
}

int TLIBCBdbFileSyncTimeSet(TLIB_BDB *pDb, const char *szFileName)
{
    if (!TLIBC_ARG_CHECK(((void *)0) != pDb)) return -1;
    if (!TLIBC_ARG_CHECK(NULL != szFileName)) return -1;
    char key[256];
    const int len = snprintf(key, sizeof(key), kFileSyncTimeFormat, szFileName);
    if (len < 0 || static_cast<size_t>(len) >= sizeof(key)) {
        TLIBC_ERR_SET(TLIBC_ERR_BUFFER_TOO_SMALL);
        return -1;
    }
    struct stat st;
    if (stat(szFileName, &st) != 0) {
        TLIBC_ERR_SET(TLIBC_ERR_STAT_FAILED);
        return -1;
    }
    return MetaIntSet(pDb, key, static_cast<size_t>(len) + 1, static_cast<int32_t>(st.st_mtime));
}

int TLIBCBdbDeprecatedSet(TLIB_BDB *pDb, int value)
{
    if (!TLIBC_ARG_CHECK_QUIET(pDb != nullptr)) return -1;
    return MetaIntSet(pDb, kDeprecatedKey, sizeof(kDeprecatedKey), value);
}

int TLIBCBdbDeprecatedGet(TLIB_BDB *pDb)
{
    if (!TLIBC_ARG_CHECK_QUIET(pDb != nullptr)) return -1;
    int32_t value = 0;
    if (MetaIntGet(pDb, kDeprecatedKey, sizeof(kDeprecatedKey), &value) != 0) return -1;
    return value;
}
