// Reading one key's value from a key=value file, and the checks of a key line and a line format.
#include <strings.h>
#include <syslog.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <string>

#include "file_lines.h"
#include "tlibc_check.h"
#include "tlibc_file_key_value.h"
#include "tlibc_platform_file.h"
#include "tlibc_str.h"

using tlibc_detail::IsCommentLine;
using tlibc_detail::LineKey;
using tlibc_detail::LineReader;
using tlibc_detail::WithoutNewline;

namespace {

// Looks up one key in a key=value file. TLIBCFileGetKeyValue and PlatformFileGetKeyValue share
// this argument check and the scan in KeyValueOf, and differ in how they open the file. Both
// return the value's size with its NUL, 0 when no value was found, or -1 on failure, so a caller
// can ask for the size with a null buffer and a size of 0, then call again. TLIBCFileCheckKeyValue
// turns the same three results into a yes or no.
bool KeyValueArgsOk(const char *szFile, const char *szKey, const char *szValue, int cbValue, int flags)
{
    return TLIBC_ARG_CHECK_QUIET(((void *)0) != szFile) && TLIBC_ARG_CHECK_QUIET(((void *)0) != szKey) &&
           TLIBC_ARG_CHECK_QUIET(0 <= flags) && TLIBC_ARG_CHECK_QUIET(((void *)0) != szValue || 0 == cbValue);
}

// The value of the key in the open file, as TLIBCFileGetKeyValue gives it.
int KeyValueOf(FILE *fp, const char *szKey, char *szValue, int cbValue, int flags)
{
    const bool last = (flags & TLIBC_FILE_MATCH_LAST) != 0;
    std::optional<std::string> found;
    LineReader reader(fp);
    for (std::string_view line; reader.Next(&line);) {
        if (IsCommentLine(line) || tlibc_detail::HoldsNul(line) || LineKey(line) != szKey) continue;
        size_t eq = line.find('=');
        std::string_view raw = eq == std::string_view::npos ? std::string_view() : WithoutNewline(line.substr(eq + 1));
        // Emptiness is judged before trimming: "k=" holds no value, but "k= " yields an empty
        // string and a result of 1. With the last-match flag, a later "k=" does not displace an
        // earlier "k=5".
        if (!raw.empty()) {
            std::string value(raw);
            value.resize(static_cast<size_t>(TLIBCStrTrimSpace(value.data(), nullptr)));
            found = std::move(value);
        }
        // Without the last-match flag the first line of the key decides,
        // even when it holds no value.
        if (!last) break;
    }
    // A read error outranks a value already found, since under the last-match flag an unread line
    // could have replaced it.
    if (!reader.ReachedEnd(TLIBC_ERR_READ_FAILED)) return -1;
    if (!found) {
        TLIBC_ERR_SET(TLIBC_ERR_KEY_NOT_FOUND);
        return 0;
    }
    // Room for the NUL is counted, so "yes" needs 4. A buffer that is too small is left untouched
    // rather than given a cut value.
    const int need = static_cast<int>(found->size()) + 1;
    if (szValue == nullptr) return need;
    if (need > cbValue) {
        TLIBC_ERR_SET(TLIBC_ERR_BUFFER_TOO_SMALL);
        return -1;
    }
    memcpy(szValue, found->c_str(), found->size() + 1);
    return need;
}

}  // namespace

int TLIBCFileGetKeyValue(const char *szFile, const char *szKey, char *szValue, int cbValue, int flags)
{
    if (!KeyValueArgsOk(szFile, szKey, szValue, cbValue, flags)) return -1;
    tlibc::File fp = tlibc_detail::OpenOrFail(szFile);
    if (!fp) return -1;
    return KeyValueOf(fp.get(), szKey, szValue, cbValue, flags);
}

int tlibc::PlatformFileGetKeyValue(const char *szFile, const char *szKey, char *szValue, int cbValue, int flags)
{
    if (!KeyValueArgsOk(szFile, szKey, szValue, cbValue, flags)) return -1;
    tlibc::File fp(FopenPlatformFile(szFile));
    if (!fp) {
        // The errno of the failed open is put back, so the caller can still see why it failed.
        const int err = errno;
        TLIBC_ERR_SET(TLIBC_ERR_OPEN_FAILED);
        errno = err;
        return -1;
    }
    return KeyValueOf(fp.get(), szKey, szValue, cbValue, flags);
}

int TLIBCFileCheckKeyValue(const char *szFile, const char *szKey, const char *szExpected, int def)
{
    if (!TLIBC_ARG_CHECK_QUIET(((void *)0) != szFile)) return 0;
    if (!TLIBC_ARG_CHECK_QUIET(((void *)0) != szKey)) return 0;
    if (!TLIBC_ARG_CHECK_QUIET(((void *)0) != szExpected)) return 0;
    char value[512];
    int r = TLIBCFileGetKeyValue(szFile, szKey, value, sizeof value, 0);
    // The default covers only a key without a value. A file that cannot be read, or a value over
    // 511 bytes, gives 0 whatever the default is.
    if (r == 0) return def;
    if (r < 0) {
        syslog(LOG_DEBUG, "%s:%d TLIBCFileGetKeyValue(%s) failed " TLIBC_ERR_FMT, TLIBC_SRC_FILE, __LINE__, szKey,
               TLIBC_ERR_ARGS);
        return 0;
    }
    return strcasecmp(value, szExpected) == 0 ? 1 : 0;
}

int TLIBCFileLineKeyMatch(char *szLine, const char *szKey)
{
    if (!TLIBC_ARG_CHECK_QUIET(((void *)0) != szLine)) return 0;
    if (!TLIBC_ARG_CHECK_QUIET(((void *)0) != szKey)) return 0;
    if (IsCommentLine(szLine)) return 0;
    char *eq = strchr(szLine, '=');
    // Cuts the caller's line at the first "=", whether or not the key matches: "a=b" is left as
    // "a". Comment lines return earlier and stay whole.
    if (eq != nullptr) *eq = '\0';
    return LineKey(szLine) == szKey ? 1 : 0;
}

// Looks for "%s", "=", "%s" and a newline in that order, each search starting after the previous
// find. Other text may stand between them: "%s = %s\n" passes, while "%s=%s" without the newline
// fails. A null format passes too.
int TLIBCFileCheckFormat(const char *szFormat)
{
    if (szFormat == nullptr) return 1;
    const char *p = strstr(szFormat, "%s");
    if (p != nullptr) p = strchr(p + 2, '=');
    if (p != nullptr) p = strstr(p + 1, "%s");
    if (p != nullptr) p = strchr(p + 2, '\n');
    if (p == nullptr) {
        TLIBC_ERR_SET(TLIBC_ERR_BAD_FORMAT);
        return 0;
    }
    return 1;
}
