// Editing strings into caller buffers: replace, remove, lower case, colon decoding and escaping.
#include <cctype>
#include <cstring>
#include <string>
#include <string_view>

#include "tlibc_check.h"
#include "tlibc_str.h"

// Rewrites C strings into buffers the caller owns. Replacing, removing and lower-casing work in
// place when given no output, while colon decoding and backslash escaping need one. Removal is a
// replacement by the empty text, so both share one size rule and the results 1 for changed, 0 for
// no match and -1 for failure. A buffer that is too small makes a call fail before it writes,
// except in escaping, which keeps the prefix that fits.
int TLIBCStrReplace(char *text, const char *oldText, const char *newText, char *out, size_t size)
{
    if (!TLIBC_ARG_CHECK_QUIET(((void *)0) != text)) return -1;
    if (!TLIBC_ARG_CHECK_QUIET(((void *)0) != oldText)) return -1;
    if (!TLIBC_ARG_CHECK_QUIET(((void *)0) != newText)) return -1;
    std::string_view whole(text);
    size_t oldLen = strlen(oldText);
    size_t newLen = strlen(newText);
    // Worst case first, so a call fails the same way whether or not the
    // text happens to contain the old part.
    size_t need = whole.size() + newLen + 1;
    // Tests need - oldLen > size without letting the unsigned subtraction wrap. With 10 characters
    // of text, 3 old and 5 new, need is 16: a size of 13 passes, 12 fails.
    if (need > size && need - size > oldLen) {
        TLIBC_ERR_SET(TLIBC_ERR_BUFFER_TOO_SMALL);
        return -1;
    }
    // Just the first match is replaced. An empty old text matches at 0, so the new text goes in
    // front.
    size_t at = whole.find(oldText);
    // No match leaves the output unwritten.
    if (at == std::string_view::npos) return 0;
    // Built aside: the output may overlap the text.
    std::string result;
    result.reserve(whole.size() - oldLen + newLen);
    result.append(whole.substr(0, at)).append(newText, newLen).append(whole.substr(at + oldLen));
    char *dst = out != nullptr ? out : text;
    memcpy(dst, result.c_str(), result.size() + 1);
    return 1;
}

int TLIBCStrRemove(char *text, const char *sub, char *out, size_t size)
{
    return TLIBCStrReplace(text, sub, "", out, size);
}

char *TLIBCStrCaseLower(char *text, char *out, size_t size)
{
    if (!TLIBC_ARG_CHECK_QUIET(((void *)0) != text)) return nullptr;
    size_t len = strlen(text);
    char *dst = text;
    if (out != nullptr) {
        if (size < len + 1) {
            TLIBC_ERR_SET(TLIBC_ERR_BUFFER_TOO_SMALL);
            return nullptr;
        }
        dst = out;
    }
    // Runs through len so that the terminator is copied too.
    for (size_t i = 0; i <= len; ++i) {
        dst[i] = static_cast<char>(tolower(static_cast<unsigned char>(text[i])));
    }
    return dst;
}

int TLIBCStrDecodeColon(const char *text, char *out, size_t size)
{
    if (!TLIBC_ARG_CHECK_QUIET(((void *)0) != text)) return -1;
    if (!TLIBC_ARG_CHECK_QUIET(((void *)0) != out)) return -1;
    if (!TLIBC_ARG_CHECK_QUIET(out != text)) return -1;
    size_t len = strlen(text);
    if (size < len + 1) {
        TLIBC_ERR_SET(TLIBC_ERR_BUFFER_TOO_SMALL);
        return -1;
    }
    size_t n = 0;
    for (size_t i = 0; i < len; ++i) {
        if (text[i] != ';') {
            out[n++] = text[i];
            continue;
        }
        // Reading one past i stays inside the text, as a final ';' is followed by the terminator.
        // "a;,b;;c" becomes "a:b;c"; a ';' before anything else ends the result there.
        char next = text[i + 1];
        if (next == ',') {
            out[n++] = ':';
        } else if (next == ';') {
            out[n++] = ';';
        } else {
            break;
        }
        ++i;
    }
    out[n] = '\0';
    return static_cast<int>(n);
}

int TLIBCStrBackslashEscape(const char *text, char *out, size_t size)
{
    if (text == nullptr || out == nullptr) return -1;
    if (size == 0) return -1;
    size_t len = strlen(text);
    // Each character takes two bytes after one is set aside for the terminator: a size of 5 fits 2
    // characters, and so does 6.
    size_t fit = (size - 1) / 2;
    size_t n = len < fit ? len : fit;
    for (size_t i = 0; i < n; ++i) {
        out[2 * i] = '\\';
        out[2 * i + 1] = text[i];
    }
    out[2 * n] = '\0';
    return n == len ? 0 : -1;
}
