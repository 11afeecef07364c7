// Caseless names through ICU: upper-casing that changes length, code point counts, comparison, the locale.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include <unicode/ustring.h>

#include "tlibc.h"

namespace {

// Upper-casing that changes the byte length, and some that does not.
struct UpperCase {
    // Input and expected output are both UTF-8 bytes, so the expected length is counted in bytes,
    // not characters.
    const char *in;
    const char *out;
};
// Some literals are split, as in "\x9F" "e", because a hex escape takes every hex digit that
// follows and would swallow the e.
const UpperCase kUpperCases[] = {
    {"abc", "ABC"},
    {"stra\xC3\x9F" "e", "STRASSE"},            // ß -> SS: 2 bytes -> 2 bytes
    {"\xC5\x89", "\xCA\xBC" "N"},                 // U+0149 -> U+02BC N: 2 -> 3
    {"\xCE\x90", "\xCE\x99\xCC\x88\xCC\x81"},     // U+0390 -> three code points: 2 -> 6
    {"\xC4\xB1", "I"},                            // U+0131 -> I: 2 -> 1
    {"\xC3\xA4-\xF0\x9F\x98\x80", "\xC3\x84-\xF0\x9F\x98\x80"},
    {"", ""},
};

TEST(UnicodeUpper, ResultsSizedByTheirOwnLength)
{
    // Each row goes through one function in four ways: ample room, length query, exact room and
    // one byte short.
    for (const auto &c : kUpperCases) {
        SCOPED_TRACE(c.in);
        int want = static_cast<int>(strlen(c.out));
        char out[32];
        // The filler makes a missing terminator show up in the string comparison below.
        memset(out, 'x', sizeof out);
        EXPECT_EQ(TLIBCUnicodeUTF8StrUpper(c.in, out, sizeof out), want);
        EXPECT_STREQ(out, c.out);

        // Only the length.
        EXPECT_EQ(TLIBCUnicodeUTF8StrUpper(c.in, nullptr, 0), want);

        // Exactly room for the result, then one byte less.
        std::string exact(static_cast<size_t>(want) + 1, 'x');
        // The size argument counts the terminating NUL while the return value does not: STRASSE
        // returns 7 and needs 8.
        EXPECT_EQ(TLIBCUnicodeUTF8StrUpper(c.in, exact.data(), want + 1), want);
        EXPECT_STREQ(exact.c_str(), c.out);
        if (want > 0) {
            std::string shorter(static_cast<size_t>(want), 'x');
            // With no room for the NUL the call still returns the full length, so a caller detects
            // truncation by a result that is not below the size it passed.
            EXPECT_EQ(TLIBCUnicodeUTF8StrUpper(c.in, shorter.data(), want), want);
            EXPECT_STREQ(shorter.c_str(), "");
        }
    }
}

TEST(UnicodeUpper, AGrowingResultDoesNotFitTheTextsOwnSize)
{
    // A caller that sizes the output by the input sees the longer length.
    char text[] = "\xC5\x89";
    // The array is 3 bytes, two for the character and one for the NUL; the result needs 3 plus its
    // NUL, so 4.
    char out[sizeof text];
    EXPECT_EQ(TLIBCUnicodeUTF8StrUpper(text, out, sizeof out), 3);
    EXPECT_STREQ(out, "");

    // Shrinking and in place.
    char name[] = "\xC4\xB1x";
    // Output may alias the input here: 3 bytes of text become 2, and the array holds 4 with the
    // NUL.
    EXPECT_EQ(TLIBCUnicodeUTF8StrUpper(name, name, sizeof name), 2);
    EXPECT_STREQ(name, "IX");
}

TEST(UnicodeUpper, Errors)
{
    struct Case {
        const char *text;
        // False passes a null output pointer together with the row's size.
        bool out;
        int size;
        int code;
    };
    const Case cases[] = {
        {nullptr, true, 8, TLIBC_ERR_BAD_PARAMETER},
        {"a", true, -1, TLIBC_ERR_BAD_PARAMETER},
        {"a", false, 8, TLIBC_ERR_BAD_PARAMETER},
        {"\xC3\x28", true, 8, TLIBC_ERR_FAILED},       // bad continuation byte
        {"ab\xE2\x82", true, 8, TLIBC_ERR_FAILED},     // cut off
        {"\xFF", true, 8, TLIBC_ERR_FAILED},
        {"\xED\xA0\x80", true, 8, TLIBC_ERR_FAILED},   // an encoded surrogate
        {"\xC0\xAF", true, 8, TLIBC_ERR_FAILED},       // overlong
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text ? c.text : "(null)");
        char out[8] = "keep";
        // Cleared before each call so that a code left by the previous row cannot satisfy the
        // check.
        TLIBCErrSetCode(0);
        EXPECT_EQ(TLIBCUnicodeUTF8StrUpper(c.text, c.out ? out : nullptr, c.size), -1);
        EXPECT_EQ(TLIBCErrGet(), c.code);
    }
}

TEST(UnicodeUpper, Utf16BufferGrowsUntilTheResultAndItsNulFit)
{
    // Capacity counts UTF-16 units, not bytes, and includes the NUL.
    struct Case {
        std::u16string in;
        std::u16string out;
        int capacity;
    };
    const Case cases[] = {
        {u"ab", u"AB", 1},
        {u"ab", u"AB", 3},
        {u"\u0390", u"\u0399\u0308\u0301", 3},   // fills the buffer exactly
        {u"\u0390", u"\u0399\u0308\u0301", 1},
    };
    for (const auto &c : cases) {
        // The buffer comes from malloc and goes in by address because the call may replace it; the
        // test frees whatever pointer it gets back.
        UChar *buf = static_cast<UChar *>(malloc(sizeof(UChar) * c.capacity));
        EXPECT_EQ(TLIBCUnicodeUTF16StrUpper(c.in.c_str(), &buf, c.capacity), static_cast<int>(c.out.size()));
        // Built up to the first NUL, so this checks the terminator as well as the text.
        EXPECT_EQ(std::u16string(buf), c.out);
        free(buf);
    }

    // Capacity 0, a null buffer and a null text are each refused; one buffer serves these calls
    // and is freed once.
    UChar *buf = static_cast<UChar *>(malloc(sizeof(UChar) * 4));
    UChar *none = nullptr;
    TLIBCErrSetCode(0);
    EXPECT_EQ(TLIBCUnicodeUTF16StrUpper(u"a", &buf, 0), -1);
    EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_BAD_PARAMETER);
    TLIBCErrSetCode(0);
    EXPECT_EQ(TLIBCUnicodeUTF16StrUpper(u"a", &none, 4), -1);
    EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_BAD_PARAMETER);
    TLIBCErrSetCode(0);
    EXPECT_EQ(TLIBCUnicodeUTF16StrUpper(nullptr, &buf, 4), -1);
    EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_BAD_PARAMETER);
    free(buf);
}

TEST(UnicodeCountChar, CountsCodePoints)
{
    struct Case {
        const char *text;
        int count;
        int code;
    };
    const Case cases[] = {
        {"", 0, 0},
        {"abc", 3, 0},
        {"\xC3\x84 \xC3\x9F", 3, 0},
        {"\xE6\x97\xA5\xE6\x9C\xAC", 2, 0},
        {"\xF0\x9F\x98\x80", 1, 0},     // two UTF-16 units, one character
        {"a\xC3", -1, TLIBC_ERR_FAILED},
        {nullptr, -1, TLIBC_ERR_BAD_PARAMETER},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text ? c.text : "(null)");
        TLIBCErrSetCode(0);
        EXPECT_EQ(TLIBCUnicodeUTF8StrCountChar(c.text), c.count);
        // A successful count must leave the cleared code at 0; a failed one returns -1 and sets
        // it.
        EXPECT_EQ(TLIBCErrGet(), c.code);
    }
}

TEST(UnicodeCaseCmp, IgnoresCaseAlsoOutsideAscii)
{
    struct Case {
        const char *a;
        const char *b;
        // -1, 0 and 1 give the order, so errors need a value of their own, -2.
        int result;
        int code;
    };
    const Case cases[] = {
        {"abc", "ABC", 0, 0},
        {"\xC3\x84rger", "\xC3\xA4RGER", 0, 0},         // Ärger / äRGER
        {"stra\xC3\x9F" "e", "STRASSE", 0, 0},
        {"\xC4\xB1", "i", 0, 0},                        // ı and i both upper-case to I
        {"a", "b", -1, 0},
        {"B", "a", 1, 0},
        {"a", "\xC3\xA4", -1, 0},                       // a before ä
        {"", "a", -1, 0},
        {"\xFF", "a", -2, TLIBC_ERR_FAILED},
        {"a", "\xC3", -2, TLIBC_ERR_FAILED},
        {nullptr, "a", -2, TLIBC_ERR_BAD_PARAMETER},
        {"a", nullptr, -2, TLIBC_ERR_BAD_PARAMETER},
    };
    for (const auto &c : cases) {
        // Either side may be null, and building a std::string from a null pointer is undefined.
        SCOPED_TRACE(std::string(c.a ? c.a : "(null)") + " ~ " + (c.b ? c.b : "(null)"));
        TLIBCErrSetCode(0);
        EXPECT_EQ(TLIBCUnicodeUTF8StrCaseCmp(c.a, c.b), c.result);
        EXPECT_EQ(TLIBCErrGet(), c.code);
    }
}

TEST(UnicodeLocale, RootLocaleAndOneCollatorForTheProcess)
{
    // The marker shows whether the call really set the name; it is put back before the second call
    // for the same reason.
    const char *name = "unset";
    EXPECT_EQ(TLIBCUnicodeGetLocale(1, &name), 1);
    EXPECT_STREQ(name, "");
    name = "unset";
    EXPECT_EQ(TLIBCUnicodeGetLocale(0, &name), 1);
    EXPECT_STREQ(name, "");

    UCollator *first = TLIBCUnicodeOpenCollator();
    ASSERT_NE(first, nullptr);
    // Both calls must give the same pointer, so a caller that closed it would take it from the
    // others.
    EXPECT_EQ(TLIBCUnicodeOpenCollator(), first);
}

}  // namespace
