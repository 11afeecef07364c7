// Base64 both ways: the standard vectors, buffer limits, the stop rules of decoding, every byte value.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "tlibc.h"
#include "txm_test.h"

namespace {

// Runs the encoder and its static-buffer variants, and the decoder, against fixed expected strings
// and return codes. Decode calls go through one helper, which puts guard bytes after the output,
// so each also checks that the decoder wrote nothing beyond the size it reports; the null-argument
// calls go direct. The encoder tests look into the raw buffer instead. Return value 1 means done,
// 0 refused or stopped early, and a stopped decode still hands back the bytes it made.
struct Vector {
    const char *plain;
    const char *encoded;
};
// RFC 4648, section 10.
const Vector kRfcVectors[] = {
    {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},        {"foo", "Zm9v"},
    {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
};

std::string Decode(const std::string &text, size_t cap, int *ret)
{
    // Four guard bytes beyond the capacity make a write past it visible.
    std::string out(cap + 4, '\x7f');
    // In: the room in the buffer. Out: the number of bytes written.
    size_t n = cap;
    *ret = TERVEncodingBase64Decode(text.data(), text.size(), out.data(), &n);
    EXPECT_LE(n, cap);
    // This covers unused room too: "foo" at cap 16 must leave 17 filler bytes, so the decoder may
    // not add a terminator.
    EXPECT_EQ(out.substr(n), std::string(cap + 4 - n, '\x7f'));  // nothing past the bytes written
    return out.substr(0, n);
}

TEST(Base64, RfcVectorsBothWays)
{
    for (const auto &v : kRfcVectors) {
        SCOPED_TRACE(v.plain);
        char out[16];
        ASSERT_EQ(TERVEncodingBase64Encode(v.plain, strlen(v.plain), out, sizeof(out), 0), 1);
        EXPECT_STREQ(out, v.encoded);
        EXPECT_STREQ(TERVEncodingBase64EncodeBuf(v.plain, strlen(v.plain)), v.encoded);

        int ret = -1;
        EXPECT_EQ(Decode(v.encoded, 16, &ret), v.plain);
        EXPECT_EQ(ret, 1);
    }
}

TEST(Base64, EncodeNeverWritesPastTheGivenSize)
{
    // A group is written only when it fits with the terminator.
    for (size_t size = 0; size <= 12; ++size) {
        SCOPED_TRACE(size);
        char buf[16];
        memset(buf, '#', sizeof(buf));
        ASSERT_EQ(TERVEncodingBase64Encode("foobar", 6, buf, size, 0), 1);
        // One group needs 4 + 1 bytes, two need 8 + 1: sizes 5 to 8 hold "Zm9v", 9 and up hold
        // all. A cut still returns 1.
        const char *expected = size < 5 ? "" : size < 9 ? "Zm9v" : "Zm9vYmFy";
        // At size 0 not even a terminator is written, so buf is no string to compare.
        if (size > 0) {
            EXPECT_STREQ(buf, expected);
        }
        for (size_t i = strlen(expected); i < size; ++i) EXPECT_EQ(buf[i], '\0') << i;  // zero-filled
        for (size_t i = size; i < sizeof(buf); ++i) EXPECT_EQ(buf[i], '#') << i;
    }
}

TEST(Base64, StopFlagEndsBeforeAGroupStartingWithNul)
{
    struct Case {
        // Built with an explicit length, as a plain literal would end at its first NUL.
        std::string src;
        int stop;
        const char *encoded;
    };
    const Case cases[] = {
        {std::string("abc\0de", 6), 1, "YWJj"},
        {std::string("abc\0de", 6), 0, "YWJjAGRl"},
        {std::string("a\0b", 3), 1, "YQBi"},  // a NUL inside a group is encoded
        {std::string("\0", 1), 1, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.encoded);
        char out[16];
        ASSERT_EQ(TERVEncodingBase64Encode(c.src.data(), c.src.size(), out, sizeof(out), c.stop), 1);
        EXPECT_STREQ(out, c.encoded);
        EXPECT_STREQ(TERVEncodingBase64EncodeStatic(c.src.data(), c.src.size(), c.stop), c.encoded);
    }
    // EncodeStr acts as with the stop flag set, EncodeBuf as with it clear.
    EXPECT_STREQ(TERVEncodingBase64EncodeStr("abc\0de", 6), "YWJj");
    EXPECT_STREQ(TERVEncodingBase64EncodeBuf("abc\0de", 6), "YWJjAGRl");
}

TEST(Base64, StaticBufferHolds767Groups)
{
    // 767 * 3 = 2301 bytes in, 767 * 4 = 3068 characters out.
    const std::string fits(2301, 'x');
    const char *out = TERVEncodingBase64EncodeStr(fits.data(), fits.size());
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(strlen(out), 3068u);

    const std::string longer(2400, 'x');
    out = TERVEncodingBase64EncodeStr(longer.data(), longer.size());
    EXPECT_EQ(strlen(out), 3068u);  // cut without a report
    EXPECT_EQ(std::string(out, 4), "eHh4");
}

TEST(Base64, NullArgumentsWriteNothing)
{
    char out[8] = "keep";
    EXPECT_EQ(TERVEncodingBase64Encode(nullptr, 3, out, sizeof(out), 0), 0);
    EXPECT_STREQ(out, "keep");
    EXPECT_EQ(TERVEncodingBase64Encode("abc", 3, nullptr, 8, 0), 0);
    EXPECT_EQ(TERVEncodingBase64EncodeStatic(nullptr, 3, 0), nullptr);

    size_t n = sizeof(out);
    EXPECT_EQ(TERVEncodingBase64Decode(nullptr, 4, out, &n), 0);
    EXPECT_EQ(TERVEncodingBase64Decode("QQ==", 4, nullptr, &n), 0);
    // A refused call leaves the size as it was, too.
    EXPECT_EQ(n, sizeof(out));
    EXPECT_EQ(TERVEncodingBase64Decode("QQ==", 4, out, nullptr), 0);
    EXPECT_STREQ(out, "keep");
}

TEST(Base64, DecodeStopRules)
{
    struct Case {
        std::string text;
        size_t cap;
        const char *bytes;
        int ret;
    };
    // A byte comes out once its eight bits are in: two characters give the first, so "QU=I" yields
    // "A" before it fails, while "Q===" yields nothing.
    const Case cases[] = {
        {"QQ==", 1, "A", 1},
        {"QQ==", 0, "", 0},
        {"QQ", 8, "A", 0},          // pad characters missing
        {"QQ=", 8, "A", 0},         // one pad character
        {"QQ==QQ==", 8, "A", 0},    // padding only in the last group
        {"QUI=", 8, "AB", 1},
        {"QUI=", 1, "A", 0},
        {"QU=I", 8, "A", 0},
        {"Q===", 8, "", 0},
        {"Zm9vYmFy", 5, "fooba", 0},
        {"Zm9vY", 8, "foo", 0},     // a single character left over
        {"Zm9vYm", 8, "foob", 0},
        {"Zm9v YmFy", 16, "foo", 0},
        {"Zm9vYmFy\n", 16, "foobar", 0},
        {std::string("Zm9v\0mFy", 8), 16, "foo", 0},
        {"", 8, "", 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        int ret = -1;
        EXPECT_EQ(Decode(c.text, c.cap, &ret), c.bytes);
        EXPECT_EQ(ret, c.ret);
    }
}

TEST(Base64, DecodeTableAcceptsOnlyTheAlphabet)
{
    const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (int c = 0; c < 256; ++c) {
        SCOPED_TRACE(c);
        // A search by std::string length does not match the terminator, so 0 counts as outside the
        // alphabet.
        const auto pos = alphabet.find(static_cast<char>(c));
        // "A" gives six zero bits and the character under test its top two, so the byte is pos >>
        // 4: 'Q' (16) gives 1, '/' (63) gives 3.
        std::string text = std::string("A") + static_cast<char>(c) + "==";
        int ret = -1;
        const std::string bytes = Decode(text, 4, &ret);
        if (pos == std::string::npos) {
            EXPECT_EQ(ret, 0);
            EXPECT_EQ(bytes.size(), 0u);
        } else {
            EXPECT_EQ(ret, 1);
            ASSERT_EQ(bytes.size(), 1u);
            EXPECT_EQ(static_cast<unsigned char>(bytes[0]), pos >> 4);
            EXPECT_EQ(TERVEncodingBase64Char(static_cast<int>(pos)), static_cast<char>(c));
            // The index wraps at 64.
            EXPECT_EQ(TERVEncodingBase64Char(static_cast<int>(pos) + 64), static_cast<char>(c));
        }
    }
}

TEST(Base64, EveryByteValueRoundTrips)
{
    std::string all;
    for (int c = 0; c < 256; ++c) all += static_cast<char>(c);
    // 256 bytes make 85 full groups and one padded: 86 * 4 = 344 characters and a terminator.
    char enc[400];
    ASSERT_EQ(TERVEncodingBase64Encode(all.data(), all.size(), enc, sizeof(enc), 0), 1);
    EXPECT_EQ(strlen(enc), 344u);
    int ret = -1;
    // The capacity is exactly the decoded size, so the padded last group must not ask for three
    // bytes of room.
    EXPECT_EQ(Decode(enc, 256, &ret), all);
    EXPECT_EQ(ret, 1);
}

}  // namespace
