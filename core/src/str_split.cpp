// Trimming blanks, and a cursor splitter that skips empty fields.
#include <cstring>

#include "str_trim.h"
#include "tlibc_check.h"
#include "tlibc_str.h"

namespace {
bool IsTrimSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}
}  // namespace

tlibc_detail::TrimBounds tlibc_detail::TrimSpaceBounds(const char *text, size_t len)
{
    size_t begin = 0;
    size_t end = len;
    while (begin < end && IsTrimSpace(text[begin])) ++begin;
    while (end > begin && IsTrimSpace(text[end - 1])) --end;
    if (end - begin >= 2 && text[begin] == '"' && text[end - 1] == '"') {
        ++begin;
        --end;
    }
    return {begin, end};
}

bool tlibc_detail::TrimKeepsWhole(const char *text, size_t len)
{
    const TrimBounds kept = TrimSpaceBounds(text, len);
    return kept.begin == 0 && kept.end == len;
}

int TLIBCStrTrimSpace(char *text, char *out)
{
    if (!TLIBC_ARG_CHECK_QUIET(((void *)0) != text)) return -1;
    size_t len = strlen(text);
    // The copy runs front to back, so an output that starts behind the
    // text's first byte would overwrite what is still to be read.
    if (!TLIBC_ARG_CHECK_QUIET(!(out > text && out <= text + len))) return -1;
    if (out == nullptr) out = text;

    const tlibc_detail::TrimBounds kept = tlibc_detail::TrimSpaceBounds(text, len);
    size_t n = kept.end - kept.begin;
    memmove(out, text + kept.begin, n);
    out[n] = '\0';
    return static_cast<int>(n);
}

char *TLIBCStrSepNonEmpty(char **pCursor, const char *separators)
{
    if (pCursor == nullptr || separators == nullptr) return nullptr;
    char *token;
    do {
        token = strsep(pCursor, separators);
    } while (token != nullptr && *token == '\0');
    return token;
}
