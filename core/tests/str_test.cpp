// String helpers: trimming, splitting, replacing, escaping, and formatting into growing buffers.
#include <gtest/gtest.h>

#include <syslog.h>

#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tlibc.h"
#include "txm_test.h"

namespace {

// Runs the string, buffer and host-name helpers over small inputs and checks what they return,
// what they leave in the buffers, and which error code they set. The error code and the captured
// syslog outlive a call, so they are reset before a call whose effect on them is checked, or an
// older result could satisfy the check. Helpers that take an optional output are tried both in
// place and with a separate buffer, where the source must stay as it was. Growing buffers come
// from the heap and belong to the test, which frees them unless the helper has already done so.
TEST(StrTrimSpace, TrimsWhiteSpaceAndOnePairOfQuotes)
{
    struct Case {
        const char *in;
        const char *out;
    };
    const Case cases[] = {
        {" \"ab\"\t", "ab"},
        {"\"", "\""},
        {"\"\"", ""},
        {" \t\r\n", ""},
        {"", ""},
        {"  a b \n", "a b"},
        {"\" a \"", " a "},           // the inner text is not trimmed again
        {"\"\"x\"\"", "\"x\""},       // only one pair goes
        {"\"a", "\"a"},
        {"a\"", "a\""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.in);
        // The in-place call writes to its argument, so the literal is copied first. For the row
        // with "ab" in quotes, the outer space and tab go first, then the quotes, which leaves 2
        // characters as the return value.
        char inPlace[64];
        strcpy(inPlace, c.in);
        EXPECT_EQ(TLIBCStrTrimSpace(inPlace, nullptr), static_cast<int>(strlen(c.out)));
        EXPECT_STREQ(inPlace, c.out);

        char text[64];
        char out[64];
        strcpy(text, c.in);
        EXPECT_EQ(TLIBCStrTrimSpace(text, out), static_cast<int>(strlen(c.out)));
        EXPECT_STREQ(out, c.out);
        EXPECT_STREQ(text, c.in);
    }
}

TEST(StrTrimSpace, RefusesNullAndAnOutputInsideTheText)
{
    char text[] = "  abc  ";
    TLIBCErrSetCode(0);
    EXPECT_EQ(TLIBCStrTrimSpace(nullptr, nullptr), -1);
    EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_BAD_PARAMETER);
    // Reset again, because the code left by the null case is the same one the next check expects.
    TLIBCErrSetCode(0);
    // An output that starts inside the source would overwrite text still to be read. It is
    // refused, and the source keeps its spaces; working in place is asked for with a null output
    // instead.
    EXPECT_EQ(TLIBCStrTrimSpace(text, text + 1), -1);
    EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_BAD_PARAMETER);
    EXPECT_STREQ(text, "  abc  ");
    // This helper reports a bad argument by its code alone, while the growing formatter further
    // down also logs the condition that failed.
    EXPECT_FALSE(txmtest::SyslogContains("Invaild"));
}

TEST(StrSepNonEmpty, SkipsEmptyTokens)
{
    // Empty tokens lie in front, in the middle and at the end, so each position where one can
    // occur is covered.
    char text[] = ",,a,,b,";
    char *cursor = text;
    std::vector<std::string> tokens;
    for (char *t; (t = TLIBCStrSepNonEmpty(&cursor, ",")) != nullptr;) tokens.emplace_back(t);
    EXPECT_EQ(tokens, (std::vector<std::string>{"a", "b"}));
    // The cursor becomes null once the text is used up, and a call with such a cursor returns null
    // again, so a loop may run past the end without harm.
    EXPECT_EQ(cursor, nullptr);
    EXPECT_EQ(TLIBCStrSepNonEmpty(&cursor, ","), nullptr);
    EXPECT_EQ(TLIBCStrSepNonEmpty(nullptr, ","), nullptr);
    char other[] = "x";
    char *c2 = other;
    EXPECT_EQ(TLIBCStrSepNonEmpty(&c2, nullptr), nullptr);
}

TEST(StrReplace, ReplacesTheFirstOccurrence)
{
    struct Case {
        const char *text;
        const char *oldText;
        const char *newText;
        // Capacity of the buffer that receives the result, terminator included.
        size_t size;
        // 1 when a replacement was made, 0 when the old text was not found, -1 on an error.
        int ret;
        const char *result;  // what the output holds afterwards
        int code;
    };
    // The needed size is length - old + new + 1. Replacing "b" by "xyz" in "abc" takes 3 - 1 + 3 +
    // 1 = 6, so 6 passes and 5 fails. An empty old text matches at the very start, which puts the
    // new text in front.
    const Case cases[] = {
        {"hello world", "world", "there", 32, 1, "hello there", 0},
        {"abcabc", "b", "", 32, 1, "acabc", 0},
        {"abc", "", "x", 32, 1, "xabc", 0},
        {"abc", "b", "xyz", 6, 1, "axyzc", 0},  // exactly fits
        {"abc", "zz", "x", 32, 0, "abc", 0},
        {"abc", "b", "xyz", 5, -1, "abc", TLIBC_ERR_BUFFER_TOO_SMALL},
        // The size is tested before the search.
        {"abc", "zz", "xyzw", 5, -1, "abc", TLIBC_ERR_BUFFER_TOO_SMALL},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.text) + " / " + c.oldText + " / " + c.newText);
        char text[64];
        strcpy(text, c.text);
        TLIBCErrSetCode(0);
        // A null output means in place. When the call returns 0 or -1, the text must still be the
        // original.
        EXPECT_EQ(TLIBCStrReplace(text, c.oldText, c.newText, nullptr, c.size), c.ret);
        EXPECT_STREQ(text, c.result);
        EXPECT_EQ(TLIBCErrGet(), c.code);

        char src[64];
        // The marker shows that a separate output is written only when a replacement was made.
        // After a return of 0 a caller has to go on with the source, since the output holds no
        // copy of it.
        char out[64] = "untouched";
        strcpy(src, c.text);
        EXPECT_EQ(TLIBCStrReplace(src, c.oldText, c.newText, out, c.size), c.ret);
        EXPECT_STREQ(out, c.ret == 1 ? c.result : "untouched");
        EXPECT_STREQ(src, c.text);
    }
}

TEST(StrReplace, RemoveAndArgumentErrors)
{
    char text[16] = "a-b-c";
    // Removing acts like replacing by an empty text, so only the first hyphen goes.
    EXPECT_EQ(TLIBCStrRemove(text, "-", nullptr, sizeof text), 1);
    EXPECT_STREQ(text, "ab-c");

    TLIBCErrSetCode(0);
    EXPECT_EQ(TLIBCStrReplace(nullptr, "a", "b", nullptr, 8), -1);
    EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_BAD_PARAMETER);
    TLIBCErrSetCode(0);
    EXPECT_EQ(TLIBCStrReplace(text, nullptr, "b", nullptr, 8), -1);
    EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_BAD_PARAMETER);
    TLIBCErrSetCode(0);
    EXPECT_EQ(TLIBCStrRemove(text, nullptr, nullptr, 8), -1);
    EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_BAD_PARAMETER);
}

TEST(StrCaseLower, LowerCasesBytesInPlaceOrIntoTheOutput)
{
    char text[] = "AbC-\xC3\x84Z";  // bytes above 0x7F stay as they are
    // The text takes 8 bytes with its terminator, and sizeof counts both, so this output fits
    // exactly.
    char out[sizeof text];
    EXPECT_EQ(TLIBCStrCaseLower(text, out, sizeof out), out);
    EXPECT_STREQ(out, "abc-\xC3\x84z");
    EXPECT_STREQ(text, "AbC-\xC3\x84Z");
    // With a null output the text itself is changed and returned, and the size of 0 is not held
    // against the call.
    EXPECT_EQ(TLIBCStrCaseLower(text, nullptr, 0), text);
    EXPECT_STREQ(text, "abc-\xC3\x84z");

    TLIBCErrSetCode(0);
    // One byte less than the 8 needed: there is no room for the terminator, so the call fails
    // rather than cutting the text short.
    EXPECT_EQ(TLIBCStrCaseLower(text, out, sizeof out - 1), nullptr);
    EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_BUFFER_TOO_SMALL);
    TLIBCErrSetCode(0);
    EXPECT_EQ(TLIBCStrCaseLower(nullptr, out, sizeof out), nullptr);
    EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_BAD_PARAMETER);
}

TEST(StrDecodeColon, DecodesEscapes)
{
    struct Case {
        const char *in;
        const char *out;
    };
    // ";," stands for a colon and ";;" for a semicolon. Pairs are read from the left, so ";;;,"
    // splits into ";;" and ";," and gives ";:".
    const Case cases[] = {
        {"a;,b;;c", "a:b;c"},
        {"x;y", "x"},       // any other character after ";" ends the output
        {"end;", "end"},
        {";;;,", ";:"},
        {"plain", "plain"},
        {"", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.in);
        char out[32];
        // Decoding never lengthens the text, so the encoded length plus one is enough for every
        // row.
        EXPECT_EQ(TLIBCStrDecodeColon(c.in, out, strlen(c.in) + 1), static_cast<int>(strlen(c.out)));
        EXPECT_STREQ(out, c.out);
    }
}

TEST(StrDecodeColon, Errors)
{
    char text[] = "a;,b";
    char out[8];
    TLIBCErrSetCode(0);
    // The decoded "a:b" would fit in these 4 bytes with its terminator, yet the call fails: the
    // capacity is measured against the encoded text, which needs 5.
    EXPECT_EQ(TLIBCStrDecodeColon(text, out, strlen(text)), -1);
    EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_BUFFER_TOO_SMALL);
    TLIBCErrSetCode(0);
    // Unlike the trimming and replacing helpers, this one has no in-place form, and passing the
    // source as output is an error.
    EXPECT_EQ(TLIBCStrDecodeColon(text, text, sizeof text), -1);
    EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_BAD_PARAMETER);
    TLIBCErrSetCode(0);
    EXPECT_EQ(TLIBCStrDecodeColon(nullptr, out, sizeof out), -1);
    EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_BAD_PARAMETER);
    TLIBCErrSetCode(0);
    EXPECT_EQ(TLIBCStrDecodeColon(text, nullptr, sizeof out), -1);
    EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_BAD_PARAMETER);
}

TEST(StrBackslashEscape, EscapesEveryByteAndTerminatesWhatFits)
{
    struct Case {
        size_t size;
        int ret;
        const char *out;
    };
    // Each byte becomes two, so "a b" needs 3 * 2 + 1 = 7. With 6 bytes two whole pairs and the
    // terminator fit; with 2 not even one pair does, and the output is empty. A pair is never
    // split.
    const Case cases[] = {
        {7, 0, "\\a\\ \\b"},
        {6, -1, "\\a\\ "},
        {2, -1, ""},
        {1, -1, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.size);
        char out[16];
        // Filled with a non-zero byte, so that the terminator found below can only come from the
        // call.
        memset(out, 'x', sizeof out);
        EXPECT_EQ(TLIBCStrBackslashEscape("a b", out, c.size), c.ret);
        EXPECT_STREQ(out, c.out);
        EXPECT_LT(strlen(out), c.size);
    }
    char out[4];
    TLIBCErrSetCode(0);
    EXPECT_EQ(TLIBCStrBackslashEscape(nullptr, out, sizeof out), -1);
    EXPECT_EQ(TLIBCStrBackslashEscape("a", nullptr, 4), -1);
    // Null arguments give -1 here but leave the error code alone, so a caller cannot tell the
    // cause from the code.
    EXPECT_EQ(TLIBCErrGet(), 0);
}

// Makes one pass of the va_list formatter from plain arguments. A pass uses up its va_list, so a
// retry after a return of 1 has to start a new one, which a second call of this function does.
int GrowOnce(char **buf, size_t *size, size_t *len, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    int r = TLIBCStrVPrintfGrow(buf, size, len, format, args);
    va_end(args);
    return r;
}

TEST(StrFormat, GrowEnlargesToTheNeededLengthAndAsksForAnotherPass)
{
    size_t size = 4;
    size_t len = 0;
    char *buf = static_cast<char *>(malloc(size));
    // "abcdef-42" has 9 characters and needs 10 bytes, so the 4-byte buffer is enlarged to exactly
    // that and 1 asks for a repeat. The buffer goes in by address because growing may move it.
    ASSERT_EQ(GrowOnce(&buf, &size, &len, "%s-%d", "abcdef", 42), 1);
    EXPECT_EQ(size, 10u);
    ASSERT_EQ(GrowOnce(&buf, &size, &len, "%s-%d", "abcdef", 42), 0);
    EXPECT_STREQ(buf, "abcdef-42");
    // The length leaves out the terminator, while the size counts it.
    EXPECT_EQ(len, 9u);
    free(buf);
}

TEST(StrFormat, GrowArgumentChecksLogTheirCondition)
{
    char *buf = static_cast<char *>(malloc(8));
    char *none = nullptr;
    size_t size = 8;
    size_t zero = 0;
    const char *noFormat = nullptr;
    struct Case {
        char **pBuf;
        size_t *pSize;
        const char *format;
        // Text of the failed condition as the log line quotes it. It is matched literally: the
        // first three rows have the null constant spelled out, the last has it by name.
        const char *cond;
    };
    const Case cases[] = {
        {nullptr, &size, "x", "((void *)0) != pszNew"},
        {&none, &size, "x", "((void *)0) != *pszNew"},
        {&buf, nullptr, "x", "((void *)0) != pcbAlloc"},
        {&buf, &zero, "x", "0 != *pcbAlloc"},
        {&buf, &size, noFormat, "NULL != format"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.cond);
        txmtest::SyslogClear();
        TLIBCErrSetCode(0);
        EXPECT_EQ(GrowOnce(c.pBuf, c.pSize, nullptr, c.format), -1);
        EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_BAD_PARAMETER);
        EXPECT_TRUE(txmtest::SyslogContains(std::string("Invaild Argument (") + c.cond + ")=[0]"));
    }
    // A refused argument leaves the buffer with the caller, whereas a format error frees it.
    free(buf);
}

TEST(StrFormat, GrowFormatErrorFreesTheBuffer)
{
    // A wide character the C locale cannot convert makes vsnprintf fail.
    const wchar_t wide[] = {0x20AC, 0};
    size_t size = 16;
    char *buf = static_cast<char *>(malloc(size));
    TLIBCErrSetCode(0);
    EXPECT_EQ(GrowOnce(&buf, &size, nullptr, "%ls", wide), -1);
    // The helper has freed the buffer and cleared the caller's pointer, so a free here is not
    // needed.
    EXPECT_EQ(buf, nullptr);
    EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_BAD_FORMAT_ARG);
}

TEST(StrFormat, GetFormatsTextsOfAnyLength)
{
    std::string thousand(1000, 'x');
    char *s = TLIBCStrGet("%s", thousand.c_str());
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(std::string(s), thousand);
    TLIBCStrFree(s);

    s = TLIBCStrGet("%d:%s", 7, "ab");
    ASSERT_NE(s, nullptr);
    EXPECT_STREQ(s, "7:ab");
    TLIBCStrFree(s);
    TLIBCStrFree(nullptr);

    const char *noFormat = nullptr;
    txmtest::SyslogClear();
    TLIBCErrSetCode(0);
    EXPECT_EQ(TLIBCStrGet(noFormat), nullptr);
    EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_BAD_PARAMETER);
    EXPECT_TRUE(txmtest::SyslogContains("Invaild Argument (((void *)0) != format)=[0]"));
}

TEST(StrFormat, SetUsesTheCallersBufferOrANewOne)
{
    size_t size = 0;
    size_t len = 0;
    // A null buffer with size 0 asks for a new one. It starts at 256 bytes even though "short"
    // needs only 6.
    char *buf = TLIBCStrSet(nullptr, &size, &len, "%s", "short");
    ASSERT_NE(buf, nullptr);
    EXPECT_STREQ(buf, "short");
    EXPECT_EQ(size, 256u);
    EXPECT_EQ(len, 5u);

    std::string big(300, 'y');
    // 300 characters and the "!" need 302 bytes with the terminator, more than 256, so the buffer
    // grows to just that. The result must replace the old pointer, which may no longer be valid.
    buf = TLIBCStrSet(buf, &size, &len, "%s!", big.c_str());
    ASSERT_NE(buf, nullptr);
    EXPECT_EQ(std::string(buf), big + "!");
    EXPECT_EQ(size, 302u);
    EXPECT_EQ(len, 301u);
    free(buf);
}

TEST(StrCat, AppendsAndGrows)
{
    char *buf = nullptr;
    int size = 0;
    ASSERT_EQ(TLIBCStrCat(&buf, &size, "abc"), 0);
    EXPECT_EQ(size, 1024);
    EXPECT_STREQ(buf, "abc");
    // The first allocation is zeroed.
    EXPECT_EQ(std::string(buf + 4, 16), std::string(16, '\0'));

    std::string chunk(1000, 'z');
    ASSERT_EQ(TLIBCStrCat(&buf, &size, chunk.c_str()), 0);
    EXPECT_EQ(size, 1024);  // 1004 bytes still fit
    // Now 3 + 1000 + 1000 + 1 = 2004 bytes are needed, and the buffer grows by 1024.
    ASSERT_EQ(TLIBCStrCat(&buf, &size, chunk.c_str()), 0);
    EXPECT_EQ(size, 2048);
    std::string huge(3000, 'h');
    ASSERT_EQ(TLIBCStrCat(&buf, &size, huge.c_str()), 0);
    // Another 1024 bytes would not hold the 5004 needed, so the growth is the added text plus its
    // terminator, 3001.
    EXPECT_EQ(size, 2048 + 3001);
    EXPECT_EQ(std::string(buf), "abc" + chunk + chunk + huge);

    // Appending an empty or null text succeeds and changes nothing.
    EXPECT_EQ(TLIBCStrCat(&buf, &size, ""), 0);
    EXPECT_EQ(TLIBCStrCat(&buf, &size, nullptr), 0);
    EXPECT_EQ(strlen(buf), 3u + 2000 + 3000);
    free(buf);
}

TEST(StrCat, FirstAllocationFitsALongText)
{
    std::string longText(2000, 'l');
    char *buf = nullptr;
    int size = 0;
    ASSERT_EQ(TLIBCStrCat(&buf, &size, longText.c_str()), 0);
    // The text needs more than the usual first 1024 bytes, so it sets the size itself: 2000 plus
    // the terminator.
    EXPECT_EQ(size, 2001);
    EXPECT_EQ(std::string(buf), longText);
    free(buf);

    TLIBCErrSetCode(0);
    EXPECT_EQ(TLIBCStrCat(nullptr, &size, "x"), -1);
    EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_BAD_PARAMETER);
    TLIBCErrSetCode(0);
    EXPECT_EQ(TLIBCStrCat(&buf, nullptr, "x"), -1);
    EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_BAD_PARAMETER);
}

TEST(CheckAndRealloc, AllocatesZeroedGrowsAndKeeps)
{
    void *buf = nullptr;
    size_t size = 0;
    ASSERT_EQ(TLIBCCheckAndRealloc(&buf, &size, 32), 0);
    ASSERT_NE(buf, nullptr);
    EXPECT_EQ(size, 32u);
    EXPECT_EQ(std::string(static_cast<char *>(buf), 32), std::string(32, '\0'));

    // The 5 bytes include the terminator, so the string check after the growth reads a complete
    // string.
    memcpy(buf, "keep", 5);
    void *before = buf;
    // A smaller need never shrinks the buffer: pointer and size stay as they are.
    ASSERT_EQ(TLIBCCheckAndRealloc(&buf, &size, 16), 0);
    EXPECT_EQ(buf, before);
    EXPECT_EQ(size, 32u);

    ASSERT_EQ(TLIBCCheckAndRealloc(&buf, &size, 4096), 0);
    EXPECT_EQ(size, 4096u);
    EXPECT_STREQ(static_cast<char *>(buf), "keep");
    free(buf);
}

TEST(CheckAndRealloc, ArgumentErrors)
{
    void *buf = malloc(8);
    void *none = nullptr;
    size_t size = 8;
    size_t zero = 0;
    struct Case {
        void **pBuf;
        size_t *pSize;
        size_t need;
    };
    // A need of 0 is refused with or without a buffer. The last row pairs a real buffer with size
    // 0, which contradict each other; size 0 is accepted only with a null pointer.
    const Case cases[] = {
        {nullptr, &size, 8}, {&buf, nullptr, 8}, {&buf, &size, 0}, {&none, &size, 0}, {&buf, &zero, 16},
    };
    for (const auto &c : cases) {
        TLIBCErrSetCode(0);
        EXPECT_EQ(TLIBCCheckAndRealloc(c.pBuf, c.pSize, c.need), -1);
        EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_BAD_PARAMETER);
    }
    free(buf);
}

TEST(Realloc, FreesOnSizeZero)
{
    void *p = TLIBCRealloc(nullptr, 16);
    ASSERT_NE(p, nullptr);
    memset(p, 1, 16);
    p = TLIBCRealloc(p, 64);
    ASSERT_NE(p, nullptr);
    // The last byte of the old block must survive the growth.
    EXPECT_EQ(static_cast<unsigned char *>(p)[15], 1);
    // Under AddressSanitizer a leak here would fail the run.
    EXPECT_EQ(TLIBCRealloc(p, 0), nullptr);
}

TEST(StrView, StartsWithAndHasLineBreak)
{
    using namespace std::string_literals;
    struct Case {
        // Strings instead of C pointers, so that the rows with an embedded NUL keep their full
        // length. "a\0b" and "a\0c" differ only behind the NUL, which must still count.
        std::string text, prefix;
        bool starts;
    };
    const Case cases[] = {
        {"/volumeUSB1", "/volumeUSB", true}, {"/volume", "/volumeUSB", false}, {"abc", "", true},
        {"", "", true},                      {"", "a", false},                 {"ab", "ab", true},
        {"a\0b"s, "a\0c"s, false},           {"a\0b"s, "a\0"s, true},          {"Abc", "abc", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text + " / " + c.prefix);
        EXPECT_EQ(tlibc::StartsWith(c.text, c.prefix), c.starts);
    }
    // A C string ends at its NUL, as strncmp reads it.
    const char buffer[] = "vol\0umeUSB";
    // The array is read as the C string "vol", which is shorter than the prefix.
    EXPECT_FALSE(tlibc::StartsWith(buffer, "volume"));

    EXPECT_TRUE(tlibc::HasLineBreak("a\nb"));
    EXPECT_TRUE(tlibc::HasLineBreak("a\r"));
    EXPECT_FALSE(tlibc::HasLineBreak("a\tb"));
    EXPECT_FALSE(tlibc::HasLineBreak(""));
    // The cast selects the C string form, where null counts as a text without a break.
    EXPECT_FALSE(tlibc::HasLineBreak(static_cast<const char *>(nullptr)));
    // A C string's break behind its NUL does not count; a view's does.
    EXPECT_FALSE(tlibc::HasLineBreak("a\0\n"));
    EXPECT_TRUE(tlibc::HasLineBreak("a\0\n"s));
}

TEST(StrView, SplitKeepsEmptyFieldsSplitNonEmptySkipsThem)
{
    using V = std::vector<std::string>;
    struct Case {
        const char *text;
        // One more field than there are commas, so an empty text still gives one empty field.
        // Spaces are kept.
        V fields;     // Split at ','
        // Both the comma and the space separate on their own, in any order, which is why " a , b "
        // yields just "a" and "b".
        V nonEmpty;   // SplitNonEmpty at ", "
    };
    const Case cases[] = {
        {"", {""}, {}},
        {"a", {"a"}, {"a"}},
        {"a,,b", {"a", "", "b"}, {"a", "b"}},
        {",a,", {"", "a", ""}, {"a"}},
        {",", {"", ""}, {}},
        {" a , b ", {" a ", " b "}, {"a", "b"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(tlibc::Split(c.text, ','), c.fields);
        EXPECT_EQ(tlibc::SplitNonEmpty(c.text, ", "), c.nonEmpty);
    }
}

TEST(StrView, HostNamesAreLabelsOfLettersDigitsAndInnerHyphens)
{
    // 63 characters is the longest label allowed; one more fails although the whole name is still
    // within the limit of 64.
    const std::string label63(63, 'a');
    struct Case {
        std::string name;
        // Limit for the whole name, dots included. Two full labels around ".b." make 63 + 3 + 63 =
        // 129 bytes, which pass under 253, while 63 + 2 = 65 fails under 64 though both labels are
        // valid.
        size_t max;
        bool ok;
    };
    const Case cases[] = {
        {"nas-lab-7", 64, true},
        {"NAS7.corp.example", 64, true},
        {"7", 64, true},
        {label63, 64, true},
        {label63 + "b", 64, false},
        {label63 + ".a", 64, false},  // 65 bytes in all
        {label63 + ".", 64, false},
        {label63 + ".b." + label63, 253, true},
        {"", 64, false},
        {"-F/etc/shadow", 64, false},
        {"-nas", 64, false},
        {"nas-", 64, false},
        {"a.-b", 64, false},
        {"a..b", 64, false},
        {".a", 64, false},
        {"a.", 64, false},
        {"nas lab", 64, false},
        {"nas_lab", 64, false},
        {"nas\tlab", 64, false},
        {"n\xc3\xa4s", 64, false},
        {std::string("na\0s", 4), 64, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(tlibc::IsHostName(c.name, c.max), c.ok);
    }
}

}  // namespace
