// Steps of the account database builds: name keys, id lines, next-id records, LDAP lists, sync times.
#include "account_build.h"

#include <syslog.h>

#include <cerrno>
#include <climits>
#include <string>

#include "tlibc_check.h"
#include "tlibc_file_key_value.h"
#include "tlibc_line_reader.h"
#include "tlibc_proc.h"
#include "tlibc_raii.h"
#include "tlibc_unicode.h"

namespace terv_share {

// The key buffer and its allocated size stay in the object, so one NameKey can serve a whole file
// of lines. The limit counts the bytes of the finished key, not of the name passed in. On failure
// cbKey_ keeps its earlier value, so the key may be used only after true.
bool NameKey::Make(const char *name, size_t limit)
{
    const int cb = TLIBCBdbNameKeyGet(name, 0, &key_.p, &cbAlloc_);
    if (cb < 0) return false;
    if (static_cast<size_t>(cb) > limit) {
        TLIBC_ERR_SET(TLIBC_ERR_BUFFER_TOO_SMALL);
        return false;
    }
    cbKey_ = static_cast<size_t>(cb);
    return true;
}

// Returns 1 with *out filled, 0 for a line with fewer than three colons, and -1 for an id that
// does not parse or fit; *out is written only on 1. For "users:x:100:alice,bob" the name is
// "users", the id 100, idEnd 11 (the offset of the third colon) and rest starts at "alice,bob".
int IdLineParse(const char *line, IdLine *out)
{
    const char *c1 = strchr(line, ':');
    if (c1 == nullptr) return 0;
    const char *c2 = strchr(c1 + 1, ':');
    if (c2 == nullptr) return 0;
    const char *c3 = strchr(c2 + 1, ':');
    if (c3 == nullptr) return 0;
    errno = 0;
    char *end = nullptr;
    const long long id = strtoll(c2 + 1, &end, 10);
    // An empty or non-numeric field reads as 0 without a leading "0".
    if (errno == ERANGE || id < INT32_MIN || id > INT32_MAX || (id == 0 && c2[1] != '0')) {
        TLIBC_ERR_SET(TLIBC_ERR_BAD_FORMAT);
        return -1;
    }
    out->name.assign(line, static_cast<size_t>(c1 - line));
    out->id = static_cast<int32_t>(id);
    out->idEnd = static_cast<size_t>(c3 - line);
    out->rest = c3 + 1;
    return 1;
}

// The terminating NUL is stored as part of the value, so an empty text still takes one byte.
int TextSet(TLIB_BDB *pDb, const void *key, size_t cbKey, const char *value)
{
    if (TLIBCBdbSet(pDb, key, cbKey, value, strlen(value) + 1) != 0) {
        syslog(LOG_ERR, "%s:%d TLIBCBdbSet() failed! terverr=0x%04X", TLIBC_SRC_FILE, __LINE__, TLIBCErrGet());
        return -1;
    }
    return 0;
}

// Takes the id from a mark in the source file when it lies within lo and hi, both included;
// otherwise from the last key of the id file. That fallback needs the id records to be written
// first, since a cursor that yields no record makes the call fail.
int NextIdBuild(TLIB_BDB *pDbId, const char *szSource, const char *szMark, long lo, long hi, const char *szMetaKey)
{
    if (!TLIBC_ARG_CHECK_QUIET(pDbId != nullptr)) return -1;
    tlibc::File fp = tlibc::OpenToRead(szSource);
    if (!fp) {
        TLIBC_ERR_SET(TLIBC_ERR_OPEN_FAILED);
        return -1;
    }
    const std::string mark = std::string("#$") + szMark + "$";
    // Stays -1 when no mark is found. That is no error by itself: with a lo of 0 or more it fails
    // the range test and leads to the fallback.
    long candidate = -1;
    ForEachLine(fp.get(), false, [&](char *line) {
        // Only the first '#' of a line is looked at, and the mark must start right there. With
        // szMark "X", a line ending in "#$X$1030$" gives 1030.
        const char *hash = strchr(line, '#');
        if (hash == nullptr || strncmp(hash, mark.c_str(), mark.size()) != 0) return 0;
        char *end = nullptr;
        candidate = strtol(hash + mark.size(), &end, 10);
        return *end == '$' ? 1 : 0;
    });
    int32_t value = 0;
    if (candidate >= lo && candidate <= hi) {
        value = static_cast<int32_t>(candidate);
    } else {
        if (TLIBCBdbCursorSetType(pDbId, TLIBC_BDB_CURSOR_LAST) != 0) {
            TLIBC_ERR_SET(TLIBC_ERR_FAILED);
            return -1;
        }
        void *key = nullptr;
        size_t cbKey = 0;
        void *data = nullptr;
        size_t cbData = 0;
        const int rc = TLIBCBdbCursorGet(pDbId, &key, &cbKey, &data, &cbData, 1);
        // The key is copied before its buffer is freed, and strnlen bounds the copy in case the
        // key has no NUL.
        const std::string text = rc == 0 ? std::string(static_cast<const char *>(key), strnlen(static_cast<const char *>(key), cbKey)) : "";
        TLIBCBdbDataFree(key);
        TLIBCBdbDataFree(data);
        if (rc != 0) {
            TLIBC_ERR_SET(TLIBC_ERR_DB_GET);
            return -1;
        }
        char *end = nullptr;
        const unsigned long id = strtoul(text.c_str(), &end, 10);
        if (end == text.c_str()) {
            TLIBC_ERR_SET(TLIBC_ERR_BAD_FORMAT);
            return -1;
        }
        value = static_cast<int32_t>(id);
    }
    // Unlike the text records, this one is a raw 4-byte integer under a key stored without its
    // NUL, so a reader must ask with the same key length.
    if (TLIBCBdbSet(pDbId, szMetaKey, strlen(szMetaKey), &value, sizeof(value)) != 0) {
        TLIBC_ERR_SET(TLIBC_ERR_DB_PUT);
        return -1;
    }
    return 0;
}

// Stores each line under the name key of its first field. A line without a separator is logged and
// skipped, while a key or write failure makes the whole build fail. Each character of szSeparator
// counts as a separator.
int LineBuild(TLIB_BDB *pDb, const char *szSource, const char *szSeparator, size_t keyLimit, const char *noun,
              bool feofMessage, bool withoutSecond, tlibc::BdbSourceStamp *stamp)
{
    if (!TLIBC_ARG_CHECK_QUIET(pDb != nullptr && szSource != nullptr && szSeparator != nullptr)) return -1;
    tlibc::File fp = tlibc::OpenToRead(szSource);
    if (!fp) {
        TLIBC_ERR_SET(TLIBC_ERR_OPEN_FAILED);
        return -1;
    }
    // Taken before the first line is read, so a change to the source during the read leaves the
    // stamp older than the file.
    if (stamp != nullptr && !StampTake(fp.get(), szSource, stamp)) return -1;
    NameKey key;
    const int rc = ForEachLine(fp.get(), true, [&](char *line) {
        const size_t first = strcspn(line, szSeparator);
        if (line[first] == '\0') {
            syslog(LOG_ERR, "%s:%d %s format error, %s name = %s", TLIBC_SRC_FILE, __LINE__, szSource, noun, line);
            return 0;
        }
        const std::string name(line, first);
        if (!key.Make(name.c_str(), keyLimit)) return -1;
        if (!withoutSecond) return TextSet(pDb, key.data(), key.size(), line);
        const char *second = line + first + 1;
        const size_t end = strcspn(second, szSeparator);
        // Drops the second field's text but keeps both separators, so later fields keep their
        // positions: "alice:HASH:19000:0" becomes "alice::19000:0".
        const std::string value = std::string(line, first + 1) + (second + end);
        return TextSet(pDb, key.data(), key.size(), value.c_str());
    });
    if (rc == -2) {
        syslog(LOG_ERR, "%s:%d %s errno=%d/%m", TLIBC_SRC_FILE, __LINE__,
               feofMessage ? "feof failed." : "Fail to read the end of the file.", errno);
        TLIBC_ERR_SET(TLIBC_ERR_READ_FAILED);
    }
    return rc == 0 ? 0 : -1;
}

// A system not bound to a directory gives 0 without opening the source, and so does a source with
// no usable entries, which is only logged.
int LdapBuild(TLIB_BDB *pDbName, const char *szSource, size_t keyLimit, const char *valueTail, bool errnoInOpenLog,
              const char *noun)
{
    if (!TLIBC_ARG_CHECK_QUIET(pDbName != nullptr)) return -1;
    char bound[8] = "";
    if (TLIBCFileGetKeyValue(TLIBC_INFO_FILE, "ldapbinded", bound, sizeof(bound), 0) <= 0 ||
        strcmp(bound, "yes") != 0) {
        return 0;
    }
    tlibc::File fp = tlibc::OpenToRead(szSource);
    if (!fp) {
        syslog(LOG_ERR, "%s:%d fopen(%s) failed. %s%m", TLIBC_SRC_FILE, __LINE__, szSource,
               errnoInOpenLog ? "errno=" : "");
        TLIBC_ERR_SET(TLIBC_ERR_OPEN_FAILED);
        return -1;
    }
    NameKey key;
    int written = 0;
    const int rc = ForEachLine(fp.get(), true, [&](char *line) {
        // The name ends at the last colon, and what follows it is dropped: "ann@dir:1000" gives
        // "ann@dir".
        const char *last = strrchr(line, ':');
        if (last == nullptr) return 0;
        const std::string name(line, static_cast<size_t>(last - line));
        if (!key.Make(name.c_str(), keyLimit)) {
            syslog(LOG_ERR, "%s:%d TLIBCUnicodeUTF8StrUpper failed [%s]", TLIBC_SRC_FILE, __LINE__, name.c_str());
            return -1;
        }
        // valueTail has to supply the colon at which NameFileCheckExists later cuts the stored
        // name.
        const std::string value = name + valueTail;
        if (TextSet(pDbName, key.data(), key.size(), value.c_str()) != 0) return -1;
        ++written;
        return 0;
    });
    if (rc == -1) return -1;
    if (written == 0) syslog(LOG_INFO, "%s:%d %s build nothing", TLIBC_SRC_FILE, __LINE__, noun);
    TLIBCBdbFileSyncTimeSet(pDbName, szSource);
    return 0;
}

// Reads the status through the open stream, so it belongs to the very file being read even if the
// path is replaced meanwhile; the path serves only the log.
bool StampTake(FILE *fp, const char *path, tlibc::BdbSourceStamp *stamp)
{
    if (!tlibc::BdbSourceStampTake(fileno(fp), stamp)) {
        syslog(LOG_ERR, "%s:%d stat [%s] failed!! errno=%d/%m", TLIBC_SRC_FILE, __LINE__, path, errno);
        return false;
    }
    return true;
}

// Writes a stamp taken earlier by StampTake. Using the source's status at this moment instead
// would hide a change made while it was read.
int StampSet(TLIB_BDB *pDb, const tlibc::BdbSourceStamp &stamp)
{
    if (tlibc::BdbSourceStampSet(pDb, stamp) != 0) {
        syslog(LOG_ERR, "%s:%d TLIBCBdbConfSyncTimeSet() failed!! terverr=0x%04X", TLIBC_SRC_FILE, __LINE__,
               TLIBCErrGet());
        return -1;
    }
    return 0;
}

// On failure *value is left as it was and the error state tells why, which NameFileCheckExists
// relies on.
bool TextGet(TLIB_BDB *pDb, const void *key, size_t cbKey, std::string *value)
{
    void *data = nullptr;
    size_t cb = 0;
    const bool ok = TLIBCBdbGet(pDb, key, cbKey, &data, &cb) == 0;
    // Stored with the NUL; a value without one still ends at its length.
    if (ok) value->assign(static_cast<const char *>(data), strnlen(static_cast<const char *>(data), cb));
    TLIBCBdbDataFree(data);
    return ok;
}

// Returns 1 when the name exists and, if szOut is given, was copied in its stored case. A 0 can
// also mean a read error, a malformed record or a buffer that is too small, so callers must look
// at the error state to tell these from a missing name.
int NameFileCheckExists(TLIB_BDB *pDbName, const char *szUpperName, size_t cbName, char *szOut, size_t cbOut,
                        int notFoundCode)
{
    if (szOut != nullptr && cbOut > 0) szOut[0] = '\0';
    std::string value;
    // The key includes its NUL, hence the extra byte: "ALICE" with cbName 5 is looked up as 6
    // bytes. szUpperName must therefore be terminated exactly at cbName.
    if (!TextGet(pDbName, szUpperName, cbName + 1, &value)) {
        // A page that cannot be read keeps its own code: the name may be there.
        if (TLIBCErrGet() == TLIBC_ERR_KEY_NOT_FOUND) TLIBC_ERR_SET(notFoundCode);
        return 0;
    }
    if (szOut == nullptr) return 1;
    if (cbOut == 0) {
        TLIBC_ERR_SET(TLIBC_ERR_BUFFER_TOO_SMALL);
        return 0;
    }
    const size_t colon = value.find(':');
    if (colon == std::string::npos) {
        TLIBC_ERR_SET(TLIBC_ERR_BAD_FORMAT);
        return 0;
    }
    // The colon's offset is the name's length, and the NUL needs one byte more: a 5-byte name
    // needs cbOut of at least 6.
    if (colon >= cbOut) {
        TLIBC_ERR_SET(TLIBC_ERR_BUFFER_TOO_SMALL);
        return 0;
    }
    memcpy(szOut, value.data(), colon);
    szOut[colon] = '\0';
    return 1;
}

// The program's result is not passed on, so a failure to log does not reach the caller.
void LdapBuildFailedEvent()
{
    TLIBCProcExec("/usr/terv/bin/tervlogset1", "sys", "err", "0x1180050A", nullptr);
}

}  // namespace terv_share
