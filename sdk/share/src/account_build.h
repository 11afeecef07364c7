// Steps shared by the builds of the user and group databases from the
// account files.
#pragma once

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "tlibc_bdb.h"
#include "tlibc_raii.h"

namespace terv_share {

// The key of a name: its upper-cased form with the NUL. A name whose key
// would not fit `limit` bytes is refused (0x0100) rather than cut.
class NameKey {
public:
    bool Make(const char *name, size_t limit);
    const char *data() const { return key_.p; }
    size_t size() const { return cbKey_; }           // with the NUL
    size_t length() const { return cbKey_ - 1; }

private:
    tlibc::Slot<char, free> key_;
    size_t cbAlloc_ = 0;
    size_t cbKey_ = 0;
};

// Calls fn(line) for every line of the stream, of any length, with its
// newline removed; comment lines (first character "#") are skipped when
// asked. fn returns 0 to go on, 1 to stop, -1 to fail. 0 at the end or
// stop, -1 when fn failed, -2 on a read error (errno kept).
template <class Fn>
int ForEachLine(FILE *fp, bool skipComments, Fn &&fn)
{
    char *line = nullptr;
    size_t cap = 0;
    int result = 0;
    errno = 0;
    for (;;) {
        const ssize_t n = getline(&line, &cap, fp);
        if (n < 0) {
            if (ferror(fp)) result = -2;
            break;
        }
        if (skipComments && line[0] == '#') continue;
        char *nl = strchr(line, '\n');
        if (nl != nullptr) *nl = '\0';
        const int rc = fn(line);
        if (rc != 0) {
            result = rc < 0 ? -1 : 0;
            break;
        }
    }
    const int err = errno;
    free(line);
    errno = err;
    return result;
}

// A passwd or group line "name:password:id:rest" cut into its parts.
struct IdLine {
    std::string name;
    int32_t id;
    size_t idEnd;           // length of "name:password:id" in the original line
    const char *rest;       // after the third ":"
};
// 1 with the parts, 0 when a ":" is missing (the line is skipped), -1 with
// 0x4000 when the id is not a 32-bit number.
int IdLineParse(const char *line, IdLine *out);

// The next-id index: the number N of "#$<mark>$N$" in the source when it
// lies within lo..hi, else the largest id key of the id file; stored under
// the meta key. 0, or -1.
int NextIdBuild(TLIB_BDB *pDbId, const char *szSource, const char *szMark, long lo, long hi, const char *szMetaKey);

// The id key "%016u" with its NUL.
struct IdKey {
    char text[17];
    explicit IdKey(uint32_t id) { snprintf(text, sizeof(text), "%016u", id); }
};

// Every line of the source with a ":" under the key of its first field
// (bounded by keyLimit), valued by the line; with withoutSecond, by the line
// with its second field (a password hash) emptied. `noun` names its entries
// in the format-error log. With stamp, the source's stamp before its read
// goes there. 0, or -1.
int LineBuild(TLIB_BDB *pDb, const char *szSource, const char *szSeparator, size_t keyLimit, const char *noun,
              bool feofMessage, bool withoutSecond = false, tlibc::BdbSourceStamp *stamp = nullptr);

// Directory entries (the text before the last ":" of each line of the
// source) into the name file, valued "<name><valueTail>", when
// "/etc/tervinfo.conf" has ldapbinded="yes". 0, or -1.
int LdapBuild(TLIB_BDB *pDbName, const char *szSource, size_t keyLimit, const char *valueTail, bool errnoInOpenLog,
              const char *noun);

// Writes a text value with its NUL. 0, or -1 (logged).
int TextSet(TLIB_BDB *pDb, const void *key, size_t cbKey, const char *value);

// Runs the system-event command for a failed directory build.
void LdapBuildFailedEvent();

}  // namespace terv_share

namespace terv_share {

// The stamp of a source's stream, before it is read. False (logged).
bool StampTake(FILE *fp, const char *path, tlibc::BdbSourceStamp *stamp);
// Stores a source's stamp in the file it filled. 0, or -1 (logged).
int StampSet(TLIB_BDB *pDb, const tlibc::BdbSourceStamp &stamp);

}  // namespace terv_share

namespace terv_share {

// Looks the upper-cased name (cbName bytes without the NUL) up in a name
// file, whose values begin with the name as stored and a ":". 1 when found,
// with that name copied to szOut unless it is null; 0 when not found
// (notFoundCode), the value has no ":" (0x4000) or the name does not fit
// (0x0100); szOut is then empty.
int NameFileCheckExists(TLIB_BDB *pDbName, const char *szUpperName, size_t cbName, char *szOut, size_t cbOut,
                        int notFoundCode);

// The text value stored under the key, or false (the database's code).
bool TextGet(TLIB_BDB *pDb, const void *key, size_t cbKey, std::string *value);

}  // namespace terv_share
