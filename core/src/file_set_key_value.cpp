// Setting or removing one key of a key=value file, and of the running system's settings file.
#include <string>
#include <string_view>

#include "file_lines.h"
#include "tlibc_check.h"
#include "tlibc_file_key_value.h"
#include "tlibc_file_lock.h"
#include "tlibc_file_rewrite.h"
#include "tlibc_str.h"

using tlibc::FileRewrite;
using tlibc::HasLineBreak;
using tlibc_detail::IsCommentLine;
using tlibc_detail::LineKey;
using tlibc_detail::LineReader;

namespace {

// Sets or removes one key of a key=value file by copying it line by line into a temporary file,
// which replaces the old one on commit. Both operations find their lines with the same key test,
// which passes over comment lines. The settings file is changed through the same setter, with a
// lock held around the whole rewrite.
constexpr const char *kDefaultFormat = "%s=%s\n";
constexpr const char *kInfoFile = TLIBC_INFO_FILE;
constexpr int kInfoLockSeconds = 5;

// Compares the trimmed key, so " a = 1" holds the key "a". A line without "=" is compared as a
// whole.
bool HoldsKey(std::string_view line, const char *szKey)
{
    return !IsCommentLine(line) && LineKey(line) == szKey;
}

}  // namespace

// Changes the first line with the key where it stands, or appends one if there is none. Returns 1,
// or -1 on failure.
int TLIBCFileSetKeyValue(const char *szFile, const char *szKey, const char *szValue, const char *szFormat)
{
    if (!TLIBC_ARG_CHECK_QUIET(((void *)0) != szFile)) return -1;
    if (!TLIBC_ARG_CHECK_QUIET(((void *)0) != szKey)) return -1;
    if (!TLIBC_ARG_CHECK_QUIET(((void *)0) != szValue)) return -1;
    // A value such as "1\nb=2" would otherwise add a second line that sets another key.
    if (!TLIBC_ARG_CHECK_QUIET(!HasLineBreak(szKey) && !HasLineBreak(szValue))) return -1;
    if (szFormat == nullptr) szFormat = kDefaultFormat;

    FileRewrite rw(szFile);
    const FileRewrite::OpenResult opened = rw.OpenSource();
    if (opened == FileRewrite::kFailed) return -1;
    // A missing file is made through the rewrite too, so that a failure
    // leaves no file where there was none.
    if (opened == FileRewrite::kMissing) rw.AssumeNew();
    if (!rw.Begin()) return -1;
    bool replaced = false;
    // There is no source when the file was missing; the key is then simply appended.
    if (rw.Source() != nullptr) {
        LineReader reader(rw.Source());
        for (std::string_view line; reader.Next(&line);) {
            if (!HoldsKey(line, szKey)) {
                if (!rw.Write(line)) return -1;
                continue;
            }
            // Later lines with the same key are dropped, so one line for it remains.
            if (replaced) continue;
            // The key as that line writes it, blanks and all.
            std::string asWritten(line.substr(0, line.find_first_of("=\n")));
            // With the default format and the value "2", " a = 1" becomes " a =2".
            if (!rw.Print(szFormat, asWritten.c_str(), szValue)) return -1;
            replaced = true;
        }
        if (!reader.ReachedEnd(TLIBC_ERR_WRITE_FAILED)) return -1;
    }
    // EndLine comes first so that the new pair does not join an unterminated last line.
    if (!replaced && !(rw.EndLine() && rw.Print(szFormat, szKey, szValue))) return -1;
    return rw.Commit() ? 1 : -1;
}

// Removes every line with the key and returns how many there were. A missing file is a failure
// here.
int TLIBCFileRemoveKey(const char *szFile, const char *szKey)
{
    if (!TLIBC_ARG_CHECK_QUIET(((void *)0) != szFile)) return -1;
    if (!TLIBC_ARG_CHECK_QUIET(((void *)0) != szKey)) return -1;
    FileRewrite rw(szFile);
    if (rw.OpenSource() != FileRewrite::kOpened) return -1;
    if (!rw.Begin()) return -1;
    int dropped = 0;
    LineReader reader(rw.Source());
    for (std::string_view line; reader.Next(&line);) {
        if (HoldsKey(line, szKey)) ++dropped;
        else if (!rw.Write(line)) return -1;
    }
    if (!reader.ReachedEnd(TLIBC_ERR_WRITE_FAILED)) return -1;
    // Without a commit the temporary file is removed and the old file stays.
    if (dropped == 0) {
        TLIBC_ERR_SET(TLIBC_ERR_KEY_NOT_FOUND);
        return 0;
    }
    return rw.Commit() ? dropped : -1;
}

int TLIBCINFOSetKeyValue(const char *szKey, const char *szValue)
{
    if (!TLIBC_ARG_CHECK_QUIET(((void *)0) != szKey)) return -1;
    if (!TLIBC_ARG_CHECK_QUIET(((void *)0) != szValue)) return -1;
    if (TLIBCFileLock(TLIBC_LOCK_TERVINFO | TLIBC_LOCK_EXCLUSIVE_NB, kInfoLockSeconds) != 0) return -1;
    // The lock covers both reading and replacing the file, and is released after a failure as
    // well.
    int r = TLIBCFileSetKeyValue(kInfoFile, szKey, szValue, TLIBC_INFO_LINE_FORMAT);
    TLIBCFileUnlock(TLIBC_LOCK_TERVINFO);
    return r < 0 ? -1 : 0;
}
