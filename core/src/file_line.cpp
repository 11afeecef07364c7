// Whole lines of a text file: finding a line by pattern, reading all lines, replacing or adding one.
#include <unistd.h>

#include <cstring>
#include <string>
#include <string_view>

#include "file_lines.h"
#include "tlibc_check.h"
#include "tlibc_file_key_value.h"
#include "tlibc_file_rewrite.h"
#include "tlibc_szlist.h"
#include "tlibc_unicode.h"

using tlibc::FileRewrite;
using tlibc_detail::IsCommentLine;
using tlibc_detail::LineReader;
using tlibc_detail::WithoutNewline;

namespace {

constexpr long kNoMatch = -1;
constexpr long kReadError = -2;
constexpr long kBeforeFirst = -3;   // a target in front of every line, also of an empty file
constexpr long kAfterLast = -4;     // one behind every line

bool Upper(const char *text, std::string *out)
{
    int len = TLIBCUnicodeUTF8StrUpper(text, nullptr, 0);
    if (len < 0) return false;
    out->assign(static_cast<size_t>(len) + 1, '\0');
    if (TLIBCUnicodeUTF8StrUpper(text, out->data(), len + 1) != len) return false;
    out->resize(static_cast<size_t>(len));
    return true;
}

// Number (from 0) of the first, or with the last-match flag the last,
// matching line; kNoMatch or kReadError (0x0A00).
long FindLine(FILE *fp, const char *szPattern, int flags)
{
    long found = kNoMatch;
    long n = 0;
    LineReader reader(fp);
    for (std::string_view line; reader.Next(&line); ++n) {
        if (!TLIBCFileLineMatch(reader.Data(), szPattern, flags)) continue;
        found = n;
        if (!(flags & TLIBC_FILE_MATCH_LAST)) break;
    }
    return reader.ReachedEnd(TLIBC_ERR_READ_FAILED) ? found : kReadError;
}

// A file made from nothing but the line (and its newline), through the
// rewrite: a failure leaves no file.
int CreateWithLine(FileRewrite &rw, const char *szLine)
{
    rw.AssumeNew();
    if (!rw.Begin()) return -1;
    if (szLine != nullptr && !(rw.Write(szLine) && rw.Write("\n"))) return -1;
    return rw.Commit() ? 1 : -1;
}

// Opens the file to edit; a missing one is made from the line alone. 0 to
// go on, else the call's result.
int OpenForEdit(FileRewrite &rw, const char *mode, const char *szLine)
{
    switch (rw.OpenSource(mode)) {
    case FileRewrite::kOpened:
        return 0;
    case FileRewrite::kMissing:
        return CreateWithLine(rw, szLine);
    case FileRewrite::kFailed:
        break;
    }
    return -1;
}

// Copies the source to the temporary file; at line `target` calls
// edit(line), which writes what takes the line's place (kBeforeFirst: an
// empty line ahead of the first; kAfterLast: an empty line after the last).
template <typename Edit>
int RewriteAround(FileRewrite &rw, long target, Edit edit)
{
    rewind(rw.Source());
    if (!rw.Begin()) return -1;
    if (target == kBeforeFirst && !edit(std::string_view())) return -1;
    LineReader reader(rw.Source());
    long n = 0;
    for (std::string_view line; reader.Next(&line); ++n) {
        if (!(n == target ? edit(line) : rw.Write(line))) return -1;
    }
    if (!reader.ReachedEnd(TLIBC_ERR_READ_FAILED)) return -1;
    if (target == kAfterLast && !edit(std::string_view())) return -1;
    return rw.Commit() ? 1 : -1;
}

// The line to edit in an opened file: its number, or the result to give
// (0 with 0x2000 when nothing matches, -1).
struct Target {
    long line;
    int result;
};
Target FindTarget(FileRewrite &rw, const char *szPattern, int flags)
{
    long n = FindLine(rw.Source(), szPattern, flags);
    if (n == kReadError) return {n, -1};
    if (n == kNoMatch) {
        TLIBC_ERR_SET(TLIBC_ERR_KEY_NOT_FOUND);
        return {n, 0};
    }
    return {n, 1};
}

}  // namespace

int TLIBCFileLineMatch(const char *szLine, const char *szPattern, int flags)
{
    if (!TLIBC_ARG_CHECK_QUIET(((void *)0) != szLine)) return 0;
    if (!TLIBC_ARG_CHECK_QUIET(((void *)0) != szPattern)) return 0;
    if (!TLIBC_ARG_CHECK_QUIET(0 <= flags)) return 0;
    if (IsCommentLine(szLine)) return 0;
    std::string upperLine;
    std::string upperPattern;
    std::string_view line(szLine);
    std::string_view pattern(szPattern);
    if (flags & TLIBC_FILE_MATCH_UPPER) {
        if (!Upper(szLine, &upperLine) || !Upper(szPattern, &upperPattern)) return 0;
        line = upperLine;
        pattern = upperPattern;
    }
    if (flags & TLIBC_FILE_MATCH_HEAD) return line.starts_with(pattern) ? 1 : 0;
    if (flags & TLIBC_FILE_MATCH_TAIL) return WithoutNewline(line).ends_with(pattern) ? 1 : 0;
    return line.find(pattern) != std::string_view::npos ? 1 : 0;
}

int TLIBCFileGetLine(const char *szFile, const char *szPattern, char *szBuf, int cbBuf, int flags)
{
    if (!TLIBC_ARG_CHECK_QUIET(((void *)0) != szFile)) return -1;
    if (!TLIBC_ARG_CHECK_QUIET(((void *)0) != szPattern)) return -1;
    if (!TLIBC_ARG_CHECK_QUIET(((void *)0) != szBuf)) return -1;
    if (!TLIBC_ARG_CHECK_QUIET(0 < cbBuf)) return -1;
    if (!TLIBC_ARG_CHECK_QUIET(0 <= flags)) return -1;
    tlibc::File fp = tlibc_detail::OpenOrFail(szFile);
    if (!fp) return -1;
    std::string found;
    bool any = false;
    LineReader reader(fp.get());
    for (std::string_view line; reader.Next(&line);) {
        if (!TLIBCFileLineMatch(reader.Data(), szPattern, flags)) continue;
        found.assign(WithoutNewline(line));
        any = true;
        if (!(flags & TLIBC_FILE_MATCH_LAST)) break;
    }
    if (!reader.ReachedEnd(TLIBC_ERR_READ_FAILED)) return -1;
    if (!any) {
        TLIBC_ERR_SET(TLIBC_ERR_KEY_NOT_FOUND);
        return 0;
    }
    memset(szBuf, 0, static_cast<size_t>(cbBuf));
    const int need = static_cast<int>(found.size()) + 1;
    if (need > cbBuf) {
        TLIBC_ERR_SET(TLIBC_ERR_BUFFER_TOO_SMALL);
        return -1;
    }
    memcpy(szBuf, found.data(), found.size());
    return need;
}

int TLIBCFileReadLines(const char *szFile, TLIB_SZLIST **ppList)
{
    if (!TLIBC_ARG_CHECK_QUIET(((void *)0) != szFile)) return -1;
    if (!TLIBC_ARG_CHECK_QUIET(((void *)0) != ppList)) return -1;
    if (!TLIBC_ARG_CHECK_QUIET(((void *)0) != *ppList)) return -1;
    tlibc::File fp = tlibc_detail::OpenOrFail(szFile);
    if (!fp) return -1;
    char buf[1024];
    while (fgets(buf, sizeof buf, fp.get()) != nullptr) {
        if (TLIBCSzListPush(ppList, buf) < 0) return -1;
    }
    if (ferror(fp.get())) {
        TLIBC_ERR_SET(TLIBC_ERR_READ_FAILED);
        return -1;
    }
    return 0;
}

int TLIBCFileSetLine(const char *szFile, const char *szPattern, const char *szLine, int flags)
{
    if (!TLIBC_ARG_CHECK_QUIET(((void *)0) != szFile)) return -1;
    if (!TLIBC_ARG_CHECK_QUIET(((void *)0) != szPattern)) return -1;
    FileRewrite rw(szFile);
    if (int r = OpenForEdit(rw, "r", szLine); r != 0) return r;
    Target target = FindTarget(rw, szPattern, flags);
    if (target.result <= 0) return target.result;
    return RewriteAround(rw, target.line, [&](std::string_view) {
        return szLine == nullptr || (rw.Write(szLine) && rw.Write("\n"));
    });
}

int TLIBCFileAddLine(const char *szFile, const char *szPattern, const char *szLine, int flags)
{
    if (!TLIBC_ARG_CHECK_QUIET(((void *)0) != szFile)) return -1;
    if (!TLIBC_ARG_CHECK_QUIET(((void *)0) != szLine)) return -1;
    if (!TLIBC_ARG_CHECK_QUIET(0 <= flags)) return -1;
    const bool after = (flags & TLIBC_FILE_INSERT_AFTER) != 0;
    FileRewrite rw(szFile);
    // Opened "r+" all the same: only a file the caller may write is changed.
    if (int r = OpenForEdit(rw, "r+", szLine); r != 0) return r;

    // An append is a rewrite too: a failure leaves the old file, never a
    // torn last line, and a retry does not add the line twice.
    long at = after ? kAfterLast : kBeforeFirst;
    if (szPattern != nullptr) {
        Target target = FindTarget(rw, szPattern, flags);
        if (target.result <= 0) return target.result;
        at = target.line;
    }
    auto insert = [&] { return rw.Write(szLine) && rw.Write("\n"); };
    return RewriteAround(rw, at, [&](std::string_view line) {
        // After an unterminated last line the new one starts a line of its own.
        if (after) return rw.Write(line) && rw.EndLine() && insert();
        return insert() && rw.Write(line);
    });
}
