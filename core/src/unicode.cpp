// Case-independent names through ICU: UTF-8 upper-casing, character counts and caseless comparison.
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include <unicode/ucol.h>
#include <unicode/ustring.h>

#include "tlibc_check.h"
#include "tlibc_raii.h"
#include "tlibc_unicode.h"

namespace {
// Process-wide: nothing in this program changes the locale, so the root
// locale's empty name is what ICU gets.
const char gLocaleName[] = "";
bool gLocaleAccepted = false;
UCollator *gCollator = nullptr;

constexpr std::string_view kAcceptedLocales[] = {
    "", "de_DE", "en_US", "es_ES", "fr_FR", "it_IT", "ja_JP", "ko_KR", "pt_BR", "zh__PINYIN", "zh_TW_STROKE",
};

template <typename T>
using HeapBuf = tlibc::HeapPtr<T[]>;

template <typename T>
HeapBuf<T> Allocate(size_t count)
{
    HeapBuf<T> p(static_cast<T *>(malloc(count * sizeof(T))));
    if (!p) TLIBC_ERR_SET(TLIBC_ERR_OUT_OF_MEMORY);
    return p;
}

// A UTF-8 text as NUL-terminated UTF-16; null on failure with the code set.
HeapBuf<UChar> ToUtf16(const char *text, int32_t *pLen)
{
    size_t bytes = strlen(text);
    // UTF-16 never needs more units than UTF-8 has bytes.
    if (bytes >= static_cast<size_t>(INT32_MAX)) {
        TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER);
        return nullptr;
    }
    auto buf = Allocate<UChar>(bytes + 1);
    if (!buf) return nullptr;
    UErrorCode err = U_ZERO_ERROR;
    u_strFromUTF8(buf.get(), static_cast<int32_t>(bytes + 1), pLen, text, static_cast<int32_t>(bytes), &err);
    if (U_FAILURE(err)) {
        TLIBC_ERR_SET(TLIBC_ERR_FAILED);
        return nullptr;
    }
    return buf;
}

// Upper case of a UTF-16 text; null on failure with the code set.
HeapBuf<UChar> Upper(const UChar *src, int32_t srcLen, int32_t *pLen)
{
    // Upper-casing can grow a text (one unit can become three), so the first
    // guess is generous and the helper enlarges it when that is not enough.
    int32_t cap = srcLen < INT32_MAX / 2 ? 2 * srcLen + 1 : INT32_MAX;
    UChar *raw = static_cast<UChar *>(malloc(static_cast<size_t>(cap) * sizeof(UChar)));
    if (raw == nullptr) {
        TLIBC_ERR_SET(TLIBC_ERR_OUT_OF_MEMORY);
        return nullptr;
    }
    int n = TLIBCUnicodeUTF16StrUpper(src, &raw, cap);
    HeapBuf<UChar> buf(raw);
    if (n < 0) return nullptr;
    *pLen = n;
    return buf;
}

// The upper-cased UTF-8 form of a text, with its length.
HeapBuf<char> UpperUtf8(const char *text, int32_t *pLen)
{
    int32_t len16 = 0;
    auto src = ToUtf16(text, &len16);
    if (!src) return nullptr;
    int32_t upLen = 0;
    auto up = Upper(src.get(), len16, &upLen);
    if (!up) return nullptr;
    // At most three UTF-8 bytes per UTF-16 unit.
    if (upLen > (INT32_MAX - 1) / 3) {
        TLIBC_ERR_SET(TLIBC_ERR_FAILED);
        return nullptr;
    }
    int32_t cap = 3 * upLen + 1;
    auto out = Allocate<char>(static_cast<size_t>(cap));
    if (!out) return nullptr;
    UErrorCode err = U_ZERO_ERROR;
    u_strToUTF8(out.get(), cap, pLen, up.get(), upLen, &err);
    if (U_FAILURE(err)) {
        TLIBC_ERR_SET(TLIBC_ERR_FAILED);
        return nullptr;
    }
    return out;
}
}  // namespace

int TLIBCUnicodeGetLocale(int recheck, const char **pszLocale)
{
    if (recheck != 0 || !gLocaleAccepted) {
        gLocaleAccepted = false;
        for (std::string_view name : kAcceptedLocales) {
            if (name == gLocaleName) gLocaleAccepted = true;
        }
        if (!gLocaleAccepted) {
            TLIBC_ERR_SET(TLIBC_ERR_KEY_NOT_FOUND);
            return -1;
        }
    }
    if (pszLocale != nullptr) *pszLocale = gLocaleName;
    return 1;
}

UCollator *TLIBCUnicodeOpenCollator()
{
    if (gCollator != nullptr) return gCollator;
    const char *locale = nullptr;
    if (TLIBCUnicodeGetLocale(0, &locale) != 1) return nullptr;
    UErrorCode err = U_ZERO_ERROR;
    UCollator *coll = ucol_open(locale, &err);
    if (coll == nullptr || U_FAILURE(err)) {
        if (coll != nullptr) ucol_close(coll);
        TLIBC_ERR_SET(TLIBC_ERR_OPEN_FAILED);
        return nullptr;
    }
    gCollator = coll;
    return gCollator;
}

int TLIBCUnicodeUTF16StrUpper(const UChar *src, UChar **ppDst, int capacity)
{
    if (!TLIBC_ARG_CHECK_QUIET(((void *)0) != src)) return -1;
    if (!TLIBC_ARG_CHECK_QUIET(((void *)0) != ppDst)) return -1;
    if (!TLIBC_ARG_CHECK_QUIET(((void *)0) != *ppDst)) return -1;
    if (!TLIBC_ARG_CHECK_QUIET(0 < capacity)) return -1;
    const char *locale = nullptr;
    if (TLIBCUnicodeGetLocale(0, &locale) != 1) return -1;
    for (;;) {
        UErrorCode err = U_ZERO_ERROR;
        int32_t n = u_strToUpper(*ppDst, capacity, src, -1, locale, &err);
        // A result that exactly fills the buffer has no room for its NUL.
        if (err == U_BUFFER_OVERFLOW_ERROR || err == U_STRING_NOT_TERMINATED_WARNING) {
            if (n >= INT32_MAX) {
                TLIBC_ERR_SET(TLIBC_ERR_FAILED);
                return -1;
            }
            auto *bigger = static_cast<UChar *>(realloc(*ppDst, (static_cast<size_t>(n) + 1) * sizeof(UChar)));
            if (bigger == nullptr) {
                TLIBC_ERR_SET(TLIBC_ERR_OUT_OF_MEMORY);
                return -1;
            }
            *ppDst = bigger;
            capacity = n + 1;
            continue;
        }
        if (U_FAILURE(err)) {
            TLIBC_ERR_SET(TLIBC_ERR_FAILED);
            return -1;
        }
        return n;
    }
}

int TLIBCUnicodeUTF8StrUpper(const char *text, char *out, int size)
{
    if (!TLIBC_ARG_CHECK_QUIET(((void *)0) != text)) return -1;
    if (!TLIBC_ARG_CHECK_QUIET(0 <= size)) return -1;
    if (!TLIBC_ARG_CHECK_QUIET(0 == size || ((void *)0) != out)) return -1;
    int32_t len = 0;
    HeapBuf<char> up;
    if (*text != '\0') {
        up = UpperUtf8(text, &len);
        if (!up) return -1;
    }
    // The result was built aside, so `out` may be the text itself.
    if (size > 0) {
        if (len < size) {
            if (len > 0) memcpy(out, up.get(), static_cast<size_t>(len));
            out[len] = '\0';
        } else {
            out[0] = '\0';
        }
    }
    return len;
}

int TLIBCUnicodeUTF8StrCountChar(const char *text)
{
    if (!TLIBC_ARG_CHECK_QUIET(((void *)0) != text)) return -1;
    int32_t len16 = 0;
    auto buf = ToUtf16(text, &len16);
    if (!buf) return -1;
    return u_countChar32(buf.get(), len16);
}

int TLIBCUnicodeUTF8StrCaseCmp(const char *a, const char *b)
{
    if (!TLIBC_ARG_CHECK_QUIET(((void *)0) != a)) return -2;
    if (!TLIBC_ARG_CHECK_QUIET(((void *)0) != b)) return -2;
    UCollator *coll = TLIBCUnicodeOpenCollator();
    if (coll == nullptr) return -2;
    int32_t lenA = 0;
    int32_t lenB = 0;
    auto srcA = ToUtf16(a, &lenA);
    if (!srcA) return -2;
    auto srcB = ToUtf16(b, &lenB);
    if (!srcB) return -2;
    int32_t upLenA = 0;
    int32_t upLenB = 0;
    auto upA = Upper(srcA.get(), lenA, &upLenA);
    if (!upA) return -2;
    auto upB = Upper(srcB.get(), lenB, &upLenB);
    if (!upB) return -2;
    switch (ucol_strcoll(coll, upA.get(), upLenA, upB.get(), upLenB)) {
    case UCOL_LESS: return -1;
    case UCOL_EQUAL: return 0;
    default: return 1;
    }
}
