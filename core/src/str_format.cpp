// Printf-style formatting into growing heap buffers, and appending to them.
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tlibc_check.h"
#include "tlibc_str.h"

namespace {
// Formats text into malloc'd buffers that grow to fit, and appends text to such buffers.
// TLIBCStrGet and TLIBCStrSet run PrintfLoop, which calls TLIBCStrVPrintfGrow until a pass reports
// something other than 1, its sign that the buffer grew and the text must be formatted again.
// Buffers can move, so callers must go on with the pointer they get back. TLIBCStrCat works apart
// from this loop and grows by steps of at least kCatStep.
constexpr size_t kFirstBytes = 256;
constexpr int kCatStep = 1024;

// Repeats the pass on fresh copies of the arguments until the text fits.
int PrintfLoop(char **pszBuf, size_t *pcbAlloc, size_t *pcbLen, const char *format, va_list args)
{
    for (;;) {
        va_list copy;
        // vsnprintf uses up the list it reads, so a second pass needs its own copy of the
        // arguments.
        va_copy(copy, args);
        int r = TLIBCStrVPrintfGrow(pszBuf, pcbAlloc, pcbLen, format, copy);
        va_end(copy);
        if (r != 1) return r;
    }
}
}  // namespace

// Makes one pass: 0 when the text fitted, 1 when the buffer was enlarged and the pass must be
// repeated, -1 on failure. The buffer must come from malloc, as it may be reallocated or freed
// here.
int TLIBCStrVPrintfGrow(char **pszNew, size_t *pcbAlloc, size_t *pcbLen, const char *format, va_list args)
{
    if (!TLIBC_ARG_CHECK(((void *)0) != pszNew)) return -1;
    if (!TLIBC_ARG_CHECK(((void *)0) != *pszNew)) return -1;
    if (!TLIBC_ARG_CHECK(((void *)0) != pcbAlloc)) return -1;
    if (!TLIBC_ARG_CHECK(0 != *pcbAlloc)) return -1;
    if (!TLIBC_ARG_CHECK(NULL != format)) return -1;

    int n = vsnprintf(*pszNew, *pcbAlloc, format, args);
    if (n < 0) {
        TLIBC_ERR_SET(TLIBC_ERR_BAD_FORMAT_ARG);
        free(*pszNew);
        *pszNew = nullptr;
        return -1;
    }
    size_t len = static_cast<size_t>(n);
    // vsnprintf returns the full length even when it cuts the text. In 256 bytes, 255 characters
    // fit; 256 characters lead to a buffer of 257 and another pass.
    if (len < *pcbAlloc) {
        if (pcbLen != nullptr) *pcbLen = len;
        return 0;
    }
    *pszNew = static_cast<char *>(TLIBCRealloc(*pszNew, len + 1));
    if (*pszNew == nullptr) {
        TLIBC_ERR_SET(TLIBC_ERR_OUT_OF_MEMORY);
        return -1;
    }
    *pcbAlloc = len + 1;
    return 1;
}

char *TLIBCStrGet(const char *format, ...)
{
    if (!TLIBC_ARG_CHECK(((void *)0) != format)) return nullptr;
    char *buf = static_cast<char *>(malloc(kFirstBytes));
    if (buf == nullptr) {
        TLIBC_ERR_SET(TLIBC_ERR_OUT_OF_MEMORY);
        return nullptr;
    }
    size_t cb = kFirstBytes;
    va_list args;
    va_start(args, format);
    int r = PrintfLoop(&buf, &cb, nullptr, format, args);
    va_end(args);
    if (r != 0) {
        free(buf);  // null after the failures that already freed it
        return nullptr;
    }
    return buf;
}

// A null buffer asks for a new one. Otherwise pcbAlloc must give the capacity of a heap buffer;
// without it cb stays 0 and the argument check refuses the call.
char *TLIBCStrSet(char *buffer, size_t *pcbAlloc, size_t *pcbLen, const char *format, ...)
{
    bool own = buffer == nullptr;
    size_t cb = 0;
    if (own) {
        buffer = static_cast<char *>(malloc(kFirstBytes));
        if (buffer == nullptr) {
            TLIBC_ERR_SET(TLIBC_ERR_OUT_OF_MEMORY);
            return nullptr;
        }
        cb = kFirstBytes;
    } else if (pcbAlloc != nullptr) {
        cb = *pcbAlloc;
    }
    va_list args;
    va_start(args, format);
    int r = PrintfLoop(&buffer, &cb, pcbLen, format, args);
    va_end(args);
    if (r != 0) {
        // A failed pass has freed the buffer; an argument check has not.
        if (own) free(buffer);
        return nullptr;
    }
    if (pcbAlloc != nullptr) *pcbAlloc = cb;
    return buffer;
}

void TLIBCStrFree(char *text)
{
    free(text);
}

int TLIBCStrCat(char **pszBuf, int *pcbBuf, const char *text)
{
    if (!TLIBC_ARG_CHECK_QUIET(((void *)0) != pszBuf)) return -1;
    if (!TLIBC_ARG_CHECK_QUIET(((void *)0) != pcbBuf)) return -1;
    if (text == nullptr || *text == '\0') return 0;
    size_t addLen = strlen(text);
    // Keeps add + 1 and the step arithmetic below within int.
    if (addLen >= static_cast<size_t>(INT_MAX - kCatStep)) {
        TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER);
        return -1;
    }
    int add = static_cast<int>(addLen);

    if (*pszBuf == nullptr || *pcbBuf <= 0) {
        int cb = add > kCatStep - 2 ? add + 1 : kCatStep;
        // The zeroed block reads as an empty string, so the strlen below gives 0.
        char *fresh = static_cast<char *>(calloc(1, cb));
        if (fresh == nullptr) {
            TLIBC_ERR_SET(TLIBC_ERR_OUT_OF_MEMORY);
            return -1;
        }
        *pszBuf = fresh;
        *pcbBuf = cb;
    }
    size_t curLen = strlen(*pszBuf);
    if (curLen + addLen + 1 > static_cast<size_t>(*pcbBuf)) {
        // With 1000 characters in 1024 bytes, adding 30 needs 1031, so the buffer grows by 1024 to
        // 2048. A longer text brings its own length plus one.
        int grow = add + 1 > kCatStep ? add + 1 : kCatStep;
        if (*pcbBuf > INT_MAX - grow) {
            TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER);
            return -1;
        }
        // Kept apart from *pszBuf, so that on failure the caller still holds the old buffer.
        char *bigger = static_cast<char *>(realloc(*pszBuf, *pcbBuf + grow));
        if (bigger == nullptr) {
            TLIBC_ERR_SET(TLIBC_ERR_OUT_OF_MEMORY);
            return -1;
        }
        *pszBuf = bigger;
        *pcbBuf += grow;
    }
    if (curLen == 0) {
        snprintf(*pszBuf, *pcbBuf, "%s", text);
    } else {
        strncat(*pszBuf, text, *pcbBuf - curLen - 1);
    }
    return 0;
}
