// The password scrambler: stored forms that must not change, round trips, sizes and bad arguments.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tlibc.h"
#include "txm_test.h"

namespace {

// Stored settings depend on these: a change here breaks every password
// written by an earlier build.
TEST(StrCrypt, GoldenStoredForms)
{
    struct Case {
        const char *plain;
        const char *stored;
    };
    // The stored form is Base64 and grows in steps of 4 characters for each 3 bytes begun: 1 byte
    // gives 4 characters, 8 give 12 and 10 give 16. The third text has 10 bytes because one of its
    // letters takes two in UTF-8.
    const Case cases[] = {
        {"a", "rw=="},
        {"password", "aruXD0vEqrg="},
        {"p\xc3\xa4sswort!", "atslD/SbkyaY0A=="},
        {"0123456789", "Z0GTh002sOfaKQ=="},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.plain);
        char out[64];
        ASSERT_EQ(TLIBCryptSzEncrypt(c.plain, out, sizeof(out)), out);
        EXPECT_STREQ(out, c.stored);
    }
}

TEST(StrCrypt, RoundTripsAndLogsNoValue)
{
    const std::string cases[] = {
        "", "x", "secret", "p@ss word\t\"quoted\"", "\xe5\xaf\x86\xe7\xa2\xbc", std::string(300, 'z'),
    };
    txmtest::SyslogClear();
    for (const auto &plain : cases) {
        SCOPED_TRACE(plain);
        // The exact size needed: "secret" has 6 bytes, (6 + 2) / 3 = 2 groups, 2 * 4 + 1 = 9. The
        // empty text needs 1, for the terminator alone.
        std::vector<char> stored((plain.size() + 2) / 3 * 4 + 1);
        ASSERT_NE(TLIBCryptSzEncrypt(plain.c_str(), stored.data(), stored.size()), nullptr);
        EXPECT_EQ(strlen(stored.data()), stored.size() - 1);
        // An empty string is found in every string, so the check would fail for it.
        if (!plain.empty()) {
            EXPECT_EQ(std::string(stored.data()).find(plain), std::string::npos);
        }

        // The largest size the stored form can decode to, and a terminator: 8 characters give (8 +
        // 3) / 4 * 3 + 1 = 7. The '#' filling makes sure that a terminator found afterwards was
        // written by the call and was not there before.
        std::vector<char> back((stored.size() - 1 + 3) / 4 * 3 + 1, '#');
        ASSERT_EQ(TLIBCryptSzDecrypt(stored.data(), back.data(), back.size()), back.data());
        EXPECT_EQ(std::string(back.data()), plain);  // terminated by the zero fill
    }
    // Only the case "secret" can be found by this search; the entries of all rounds are still
    // there, as the log was cleared just once, before the loop.
    for (const auto &e : txmtest::SyslogEntries()) EXPECT_EQ(e.message.find("secret"), std::string::npos);
}

TEST(StrCrypt, BufCryptTwiceGivesTheBufferBack)
{
    // Long enough for the slow counter to wrap.
    std::vector<unsigned char> plain(256 * 256 + 300);
    // The k / 256 term shifts the pattern from one block of 256 to the next: byte 0 is 0, while
    // byte 256 is 1793 cut to 1. Otherwise every block would be the same and a mix-up between
    // blocks could go unseen.
    for (size_t k = 0; k < plain.size(); ++k) plain[k] = static_cast<unsigned char>(k * 7 + k / 256);
    std::vector<unsigned char> once(plain.size() + 8, 0xAA), twice(plain.size());
    // n goes in as the room in the output and comes back as the number of bytes scrambled, so it
    // must be set again before each call.
    size_t n = once.size();
    ASSERT_EQ(TERVBufEncrypt(plain.data(), plain.size(), once.data(), &n), 0);
    EXPECT_EQ(n, plain.size());
    for (size_t k = plain.size(); k < once.size(); ++k) EXPECT_EQ(once[k], 0) << k;  // whole output zeroed
    EXPECT_NE(std::vector<unsigned char>(once.begin(), once.begin() + 256),
              std::vector<unsigned char>(plain.begin(), plain.begin() + 256));

    n = twice.size();
    ASSERT_EQ(TERVBufDecrypt(once.data(), plain.size(), twice.data(), &n), 0);
    // Encrypting and decrypting with the same length gives back every byte, also beyond the point
    // where the counter wraps.
    EXPECT_EQ(twice, plain);
}

TEST(StrCrypt, ScrambledStringKeepsItsLengthThroughZeroBytes)
{
    // Find a plain byte that scrambles to 0 at the first position.
    int zeroFrom = -1;
    for (int b = 1; b < 256 && zeroFrom < 0; ++b) {
        unsigned char in = static_cast<unsigned char>(b), out = 1;
        // Set anew in each round, because the call writes its result there.
        size_t n = 1;
        ASSERT_EQ(TERVBufCrypt(&in, 1, &out, &n), 0);
        if (out == 0) zeroFrom = b;
    }
    ASSERT_GT(zeroFrom, 0);
    // The zero comes first and is followed by two more characters, so a strlen of the scrambled
    // text would give 0 and lose all three.
    const char plain[] = {static_cast<char>(zeroFrom), 'b', 'c', '\0'};
    char scrambled[8];
    ASSERT_EQ(TERVStrCrypt(plain, scrambled, sizeof(scrambled)), 0);
    EXPECT_EQ(scrambled[0], '\0');

    char back[8];
    size_t n = sizeof(back);
    // The length has to come from the caller, here 3, since the scrambled text can't tell it. The
    // output is larger than that and its rest is zeroed, which ends the string in back.
    ASSERT_EQ(TERVBufCrypt(scrambled, 3, back, &n), 0);
    EXPECT_STREQ(back, plain);
}

TEST(StrCrypt, SizeRules)
{
    struct Case {
        size_t size;
        bool ok;
    };
    char out[32];
    // 4 characters need 8 Base64 characters and a terminator.
    for (const Case &c : {Case{9, true}, Case{8, false}}) {
        SCOPED_TRACE(c.size);
        TLIBCErrSetCode(0);
        EXPECT_EQ(TLIBCryptSzEncrypt("abcd", out, c.size) != nullptr, c.ok);
        EXPECT_EQ(TLIBCErrGet(), c.ok ? 0 : TLIBC_ERR_BUFFER_TOO_SMALL);
    }
    char stored[16];
    // 6 characters fill two Base64 groups without padding, so decoding needs 8 / 4 * 3 + 1 = 7
    // bytes: 7 is enough and 6 is one short.
    ASSERT_NE(TLIBCryptSzEncrypt("abcdef", stored, sizeof(stored)), nullptr);  // 8 characters
    for (const Case &c : {Case{7, true}, Case{6, false}}) {
        SCOPED_TRACE(c.size);
        TLIBCErrSetCode(0);
        EXPECT_EQ(TLIBCryptSzDecrypt(stored, out, c.size) != nullptr, c.ok);
        EXPECT_EQ(TLIBCErrGet(), c.ok ? 0 : TLIBC_ERR_BUFFER_TOO_SMALL);
    }
    txmtest::SyslogClear();
    // 10 characters and a terminator need 11 bytes; an output of 10 is refused even though the
    // scrambled bytes alone would fit.
    EXPECT_EQ(TERVStrCrypt("0123456789", out, 10), -1);
    EXPECT_EQ(TERVStrCrypt("0123456789", out, 11), 0);
    size_t n = 2;
    EXPECT_EQ(TERVBufCrypt("abc", 3, out, &n), -1);
    // A refused call leaves the size as the caller set it, so n doesn't report how much room would
    // have been needed.
    EXPECT_EQ(n, 2u);
    EXPECT_TRUE(txmtest::SyslogContains("str_crypt.cpp TERVBufCrypt("));
    EXPECT_TRUE(txmtest::SyslogContains("): iLen is not enough!!"));
    EXPECT_TRUE(txmtest::SyslogContains("TERVStrCrypt("));
}

TEST(StrCrypt, BadArguments)
{
    char out[16];
    size_t n = sizeof(out);
    txmtest::SyslogClear();
    EXPECT_EQ(TERVBufCrypt(nullptr, 1, out, &n), -1);
    EXPECT_EQ(TERVBufCrypt("a", 1, nullptr, &n), -1);
    EXPECT_TRUE(txmtest::SyslogContains("): wrong parameters"));

    struct Case {
        // A plain function pointer, so the lambdas below may capture nothing. That is why buf is
        // static: they can use it without a capture.
        const char *(*call)();
        const char *condition;
    };
    static char buf[16];
    // In the third case both pointers are null and the message names szPlain, which shows that the
    // output is checked before the input. The messages are compared as text, so changing how a
    // condition is written in the library breaks this test.
    const Case cases[] = {
        {[] { return static_cast<const char *>(TLIBCryptSzEncrypt(nullptr, buf, sizeof(buf))); },
         "Invaild Argument (((void *)0) != szPlain)=[0]"},
        {[] { return static_cast<const char *>(TLIBCryptSzEncrypt("a", nullptr, 16)); },
         "Invaild Argument (NULL != szEncrypted)=[0]"},
        {[] { return static_cast<const char *>(TLIBCryptSzDecrypt(nullptr, nullptr, 16)); },
         "Invaild Argument (((void *)0) != szPlain)=[0]"},
        {[] { return static_cast<const char *>(TLIBCryptSzDecrypt(nullptr, buf, sizeof(buf))); },
         "Invaild Argument (NULL != szEncrypted)=[0]"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.condition);
        txmtest::SyslogClear();
        TLIBCErrSetCode(0);
        EXPECT_EQ(c.call(), nullptr);
        EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_BAD_PARAMETER);
        EXPECT_TRUE(txmtest::SyslogContains(c.condition));
    }

    // Text that is not wholly Base64 is a format error.
    for (const char *text : {"QQ", "QQ==QQ==", "ab cd"}) {
        SCOPED_TRACE(text);
        TLIBCErrSetCode(0);
        // "QQ" lacks its padding, "QQ==QQ==" goes on after it, and "ab cd" holds a blank. The
        // buffer is large enough for all three, so the error can't be the one for size.
        EXPECT_EQ(TLIBCryptSzDecrypt(text, buf, sizeof(buf)), nullptr);
        EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_BAD_FORMAT);
    }
}

}  // namespace
