// The database's meta records: sync times, the rebuild check and the deprecated mark.
#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "tlibc_bdb.h"
#include "tlibc_check.h"
#include "tlibc_clock.h"

namespace {

constexpr char kSyncTimeKey[] = "#TERV@SYNC@TIME";          // stored without its NUL
constexpr char kDeprecatedKey[] = "#TERV@DEPRECATED";       // stored with its NUL
constexpr char kFileSyncTimeFormat[] = "#TERV@SYNC@TIME@%s";
// Stored with its NUL. Not "#" and a reserved section's name (the share
// dump writes those), nor of the per-file sync times.
constexpr char kSourceStampKey[] = "#TERV@SOURCE@STAMP";

// A change within this many seconds before a stamp's clock may have left
// the status as stamped (coarse file times, two-second file systems).
constexpr time_t kSettledSeconds = 2;

// The stamp as stored: host byte order.
struct StoredStamp {
    int64_t mtimeSec, mtimeNsec, ctimeSec, ctimeNsec, size, ino, clock, written;
};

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

namespace tlibc {

bool BdbSourceStampTake(int fd, BdbSourceStamp *stamp, bool written)
{
    if (!TLIBC_ARG_CHECK_QUIET(stamp != nullptr)) return false;
    // The clock first: what changes after it differs from the status taken.
    const time_t clock = TLIBCClockNow();
    struct stat st;
    if (fstat(fd, &st) != 0) {
        const int err = errno;
        TLIBC_ERR_SET(TLIBC_ERR_STAT_FAILED);
        errno = err;
        return false;
    }
    *stamp = BdbSourceStamp{st.st_mtim, st.st_ctim, st.st_size, st.st_ino, clock, written};
    return true;
}

int BdbSourceStampSet(TLIB_BDB *pDb, const BdbSourceStamp &stamp)
{
    if (!TLIBC_ARG_CHECK_QUIET(pDb != nullptr)) return -1;
    if (TLIBCBdbConfSyncTimeSet(pDb, stamp.mtime.tv_sec) != 0) return -1;
    const StoredStamp stored{stamp.mtime.tv_sec, stamp.mtime.tv_nsec, stamp.ctime.tv_sec, stamp.ctime.tv_nsec,
                             static_cast<int64_t>(stamp.size),    static_cast<int64_t>(stamp.ino),
                             static_cast<int64_t>(stamp.clock),   stamp.written ? 1 : 0};
    return TLIBCBdbSet(pDb, kSourceStampKey, sizeof(kSourceStampKey), &stored, sizeof(stored));
}

int BdbSourceNeedsRebuild(TLIB_BDB *pDb, const struct stat &source)
{
    const int seconds = TLIBCBdbIsNeedToRebuild(pDb, source.st_mtime);
    if (seconds != 0) return seconds;
    void *data = nullptr;
    size_t cb = 0;
    StoredStamp s{};
    const bool found = TLIBCBdbGet(pDb, kSourceStampKey, sizeof(kSourceStampKey), &data, &cb) == 0 &&
                       cb == sizeof(s);
    if (found) memcpy(&s, data, sizeof(s));
    TLIBCBdbDataFree(data);
    // A file of a build that kept only the seconds is built once more.
    if (!found) return 1;
    const bool same = s.mtimeSec == source.st_mtim.tv_sec && s.mtimeNsec == source.st_mtim.tv_nsec &&
                      s.ctimeSec == source.st_ctim.tv_sec && s.ctimeNsec == source.st_ctim.tv_nsec &&
                      s.size == static_cast<int64_t>(source.st_size) &&
                      s.ino == static_cast<int64_t>(source.st_ino);
    if (!same) return 1;
    return s.written != 0 || source.st_ctim.tv_sec + kSettledSeconds <= s.clock ? 0 : 1;
}

}  // namespace tlibc
