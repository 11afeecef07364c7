// Setting and removing many keys of a key=value file in one rewrite.
#include <syslog.h>
#include <unistd.h>

#include <string>
#include <string_view>

#include "file_lines.h"
#include "tlibc_check.h"
#include "tlibc_file_key_value.h"
#include "tlibc_file_rewrite.h"
#include "tlibc_str.h"
#include "tlibc_szhash.h"

using tlibc::FileRewrite;
using tlibc_detail::LineReader;

namespace {

constexpr const char *kDefaultFormat = "%s=%s\n";

// One line of the old file: dropped, replaced or copied. Returns the lines
// changed (0 or 1), or -1.
int MoveLine(FileRewrite &rw, std::string_view line, TLIB_SZHASH *pSet, TLIB_SZHASH *pRemove, const char *szFormat)
{
    std::string scratch(line);
    scratch.resize(static_cast<size_t>(TLIBCStrTrimSpace(scratch.data(), nullptr)));
    if (scratch.empty() || scratch[0] == '#' || scratch[0] == ';') return rw.Write(line) ? 0 : -1;
    char *cursor = scratch.data();
    char *key = TLIBCStrSepNonEmpty(&cursor, "=");
    if (key == nullptr) return rw.Write(line) ? 0 : -1;
    TLIBCStrTrimSpace(key, nullptr);

    if (pRemove != nullptr && TLIBCSzHashGetValue(pRemove, key) != nullptr) {
        if (TLIBCSzHashRemoveKey(pRemove, key) == nullptr) {
            syslog(LOG_ERR, "%s:%d TLIBCSzHashRemoveKey() szKey=%s", TLIBC_SRC_FILE, __LINE__, key);
            return -1;
        }
        return 1;
    }
    const char *value = TLIBCSzHashGetValue(pSet, key);
    if (value == nullptr) return rw.Write(line) ? 0 : -1;
    if (!rw.Print(szFormat, key, value)) return -1;
    // Taken out, so a later line of the same key stays as it is.
    if (TLIBCSzHashRemoveKey(pSet, key) == nullptr) {
        syslog(LOG_ERR, "%s:%d TLIBCSzHashRemoveKey() szKey=%s", TLIBC_SRC_FILE, __LINE__, key);
        return -1;
    }
    return 1;
}

}  // namespace

int TLIBCFileSetKeys(const char *szFile, TLIB_SZHASH *pSet, TLIB_SZHASH *pRemove, const char *szFormat)
{
    if (!TLIBC_ARG_CHECK_QUIET(((void *)0) != szFile)) return -1;
    if (!TLIBC_ARG_CHECK_QUIET(((void *)0) != pSet)) return -1;
    if (!tlibc_detail::HashFitsLines(pSet)) return -1;
    if (szFormat == nullptr) szFormat = kDefaultFormat;

    FileRewrite rw(szFile);
    const FileRewrite::OpenResult opened = rw.OpenSource();
    if (opened == FileRewrite::kFailed) return -1;
    if (opened == FileRewrite::kMissing) rw.SetOwnerAndMode(geteuid(), getegid(), 0644);
    if (!rw.Begin()) return -1;
    int changed = 0;
    if (rw.Source() != nullptr) {
        LineReader reader(rw.Source());
        for (std::string_view line; reader.Next(&line);) {
            int r = MoveLine(rw, line, pSet, pRemove, szFormat);
            if (r < 0) {
                syslog(LOG_ERR, "%s:%d TLIBILineKeyMoveHash2File() failed! szBuf=%s, szFormat=%s", TLIBC_SRC_FILE,
                       __LINE__, reader.Data(), szFormat);
                return -1;
            }
            changed += r;
        }
        if (!reader.ReachedEnd(TLIBC_ERR_WRITE_FAILED)) return -1;
    }
    // The keys no line held, in bucket order; an unterminated last line is
    // ended first so that the first of them does not join it.
    for (int i = 0; i < pSet->nBucket; ++i) {
        const TLIB_SZHASH_BUCKET &b = pSet->buckets[i];
        if (b.key == nullptr) continue;
        if (!rw.EndLine() || !rw.Print(szFormat, b.key, b.value)) return -1;
        ++changed;
    }
    TLIBCSzHashClear(pSet);
    return rw.Commit() ? changed : -1;
}
