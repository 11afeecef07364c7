// Reading key=value files: the line rules, buffer sizes, chosen keys or all pairs, and the format check.
#include <gtest/gtest.h>

#include <syslog.h>

#include <functional>
#include <map>
#include <string>

#include "tlibc.h"
#include "txm_test.h"

namespace {

// Writes small key=value files to one path and reads them back through the single-value, yes/no,
// listed-keys and all-pairs readers. Each test rewrites the file with the content it needs, so the
// tests do not build on one another. Expected results pin down where the readers differ, above all
// which line wins when a key is repeated. Two helpers that never open a file, the line matcher and
// the format check, are tested on plain strings.
constexpr const char *kFile = "/tmp/kv.conf";

// Copies the hash into an ordered map, so that a comparison does not depend on which bucket a key
// landed in. Buckets with a null key are empty and skipped.
std::map<std::string, std::string> Entries(const TLIB_SZHASH *pHash)
{
    std::map<std::string, std::string> out;
    for (int i = 0; i < pHash->nBucket; ++i) {
        if (pHash->buckets[i].key != nullptr) out[pHash->buckets[i].key] = pHash->buckets[i].value;
    }
    return out;
}

TEST(FileGetKeyValue, ReadsValuesByTheLineRules)
{
    struct Case {
        const char *content;
        int flags;
        int want;           // return value
        const char *value;  // when found
    };
    // The wanted number is the value's length plus one for the ending NUL: "v w" gives 4, an empty
    // value 1. That leaves 0 free to mean that no value was found. Flag 1 asks for the last line
    // of the key instead of the first.
    const Case cases[] = {
        {"k=v\n", 0, 2, "v"},
        {"  k  =  v  \n", 0, 2, "v"},
        {"k=\t\"v w\"\r\n", 0, 4, "v w"},
        {"k=\" a \"\n", 0, 4, " a "},         // one pair of quotes goes, the blanks inside stay
        {"k=\"\"\n", 0, 1, ""},
        {"k= \n", 0, 1, ""},                  // blanks only: an empty value, not an absent key
        {"k=a=b", 0, 4, "a=b"},               // split at the first "=", no final newline
        {"kk=1\nk=2\n", 0, 2, "2"},           // whole keys only
        {"k=1\nk=2\n", 0, 2, "1"},
        {"k=1\nk=2\n", 1, 2, "2"},
        {"k=1\nk=2\nk=\n", 1, 2, "2"},        // the last line with a value
        {"k=\nk=v\n", 1, 2, "v"},
        {"k=\nk=v\n", 0, 0, nullptr},         // the first line of the key decides
        {"k\nk=v\n", 0, 0, nullptr},          // no "=" at all: no value
        {"#k=v\n;k=v\n", 0, 0, nullptr},
        {"K=v\n", 0, 0, nullptr},
        {"", 0, 0, nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << '"' << c.content << "\" flags " << c.flags);
        txmtest::WriteFile(kFile, c.content);
        TLIBCErrSetCode(0);
        // The filled buffer shows that a key without a value leaves the caller's bytes alone, so a
        // default put there beforehand survives.
        char buf[32] = "unchanged";
        ASSERT_EQ(TLIBCFileGetKeyValue(kFile, "k", buf, sizeof buf, c.flags), c.want);
        if (c.value != nullptr) {
            EXPECT_STREQ(buf, c.value);
        } else {
            EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_KEY_NOT_FOUND);
            EXPECT_STREQ(buf, "unchanged");
        }
    }
}

TEST(FileGetKeyValue, BufferSizes)
{
    txmtest::WriteFile(kFile, "k=\"hello\"\n");
    // A null buffer of size 0 asks for the room needed: five letters and the NUL make 6, the
    // quotes not counted.
    EXPECT_EQ(TLIBCFileGetKeyValue(kFile, "k", nullptr, 0, 0), 6);
    char buf[6];
    EXPECT_EQ(TLIBCFileGetKeyValue(kFile, "k", buf, 6, 0), 6);
    EXPECT_STREQ(buf, "hello");
    TLIBCErrSetCode(0);
    // One byte short is an error; the value is not cut to fit.
    EXPECT_EQ(TLIBCFileGetKeyValue(kFile, "k", buf, 5, 0), -1);
    EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_BUFFER_TOO_SMALL);

    // A value of no fixed length: long lines are read whole.
    std::string longValue(5000, 'x');
    txmtest::WriteFile(kFile, "a=1\nk=" + longValue + "\n");
    EXPECT_EQ(TLIBCFileGetKeyValue(kFile, "k", nullptr, 0, 0), 5001);
}

TEST(FileGetKeyValue, RefusedCalls)
{
    txmtest::WriteFile(kFile, "k=v\n");
    char buf[8];
    struct Case {
        const char *file;
        const char *key;
        char *buf;
        int size;
        int flags;
        int code;
    };
    // A null buffer is refused here because it comes with size 8; with size 0 the same pointer is
    // a valid question for the size.
    const Case cases[] = {
        {nullptr, "k", buf, 8, 0, TLIBC_ERR_BAD_PARAMETER},
        {kFile, nullptr, buf, 8, 0, TLIBC_ERR_BAD_PARAMETER},
        {kFile, "k", buf, 8, -1, TLIBC_ERR_BAD_PARAMETER},
        {kFile, "k", nullptr, 8, 0, TLIBC_ERR_BAD_PARAMETER},
        {"/tmp/missing.conf", "k", buf, 8, 0, TLIBC_ERR_OPEN_FAILED},
        {"/tmp", "k", buf, 8, 0, TLIBC_ERR_OPEN_FAILED},  // not a regular file
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "code " << c.code << " size " << c.size << " flags " << c.flags);
        TLIBCErrSetCode(0);
        EXPECT_EQ(TLIBCFileGetKeyValue(c.file, c.key, c.buf, c.size, c.flags), -1);
        EXPECT_EQ(TLIBCErrGet(), c.code);
    }
}

TEST(FileCheckKeyValue, ComparesIgnoringCase)
{
    txmtest::WriteFile(kFile, "on=\"YES\"\noff=no\nlong=" + std::string(600, 'y') + "\n");
    // The last argument is what an absent key returns. 7 is used because it cannot be mixed up
    // with the answers 1 for equal and 0 for different.
    EXPECT_EQ(TLIBCFileCheckKeyValue(kFile, "on", "yes", 7), 1);
    EXPECT_EQ(TLIBCFileCheckKeyValue(kFile, "off", "yes", 7), 0);
    EXPECT_EQ(TLIBCFileCheckKeyValue(kFile, "absent", "yes", 7), 7);

    // Cleared after the calls above, so the two entries counted below come from the two failing
    // reads alone.
    txmtest::SyslogClear();
    // A value too long to be read, like a file that cannot be opened, gives 0 and a log entry, not
    // the default 7.
    EXPECT_EQ(TLIBCFileCheckKeyValue(kFile, "long", "yes", 7), 0);
    EXPECT_EQ(TLIBCFileCheckKeyValue("/tmp/missing.conf", "on", "yes", 7), 0);
    auto log = txmtest::SyslogEntries();
    ASSERT_EQ(log.size(), 2u);
    // A syslog priority is the facility times 8 plus the severity, so the remainder is the
    // severity whatever the facility.
    EXPECT_EQ(log[0].priority % 8, LOG_DEBUG);
    // The text searched for stops at the colon before the source line number, so moving code in
    // that file does not break the test.
    EXPECT_NE(log[0].message.find("TLIBCFileGetKeyValue(long) failed [0x0100 file_key_value.cpp:"), std::string::npos);
    EXPECT_NE(log[1].message.find("TLIBCFileGetKeyValue(on) failed [0x0900 file_key_value.cpp:"), std::string::npos);

    TLIBCErrSetCode(0);
    EXPECT_EQ(TLIBCFileCheckKeyValue(kFile, "on", nullptr, 7), 0);
    EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_BAD_PARAMETER);
}

TEST(FileGetKeys, AllPairsOrTheListedKeys)
{
    txmtest::WriteFile(kFile,
                       "a=1\n#b=2\n c = \"3\" \nnoseparator\n=e\nf==g\na=4\n");
    TLIB_SZHASH *raw = nullptr;
    // The count is of distinct keys: "a" stands on two lines but counts once, with its last value.
    // "f==g" splits at the first "=", which leaves "=g" as the value.
    ASSERT_EQ(TLIBCFileGetKeys(kFile, nullptr, &raw, "="), 3);
    tlibc::SzHash all(raw);
    EXPECT_EQ(Entries(all.p), (std::map<std::string, std::string>{{"a", "4"}, {"c", "3"}, {"f", "=g"}}));

    TLIB_SZLIST *keys = TLIBCSzListAlloc(512);
    for (const char *k : {"a", "f", "x"}) TLIBCSzListPush(&keys, k);
    raw = nullptr;
    // With a key list the first line of a key wins, so "a" is 1 here and 4 above. The absent "x"
    // adds nothing to the count.
    ASSERT_EQ(TLIBCFileGetKeys(kFile, keys, &raw, "="), 2);
    tlibc::SzHash listed(raw);
    EXPECT_EQ(Entries(listed.p), (std::map<std::string, std::string>{{"a", "1"}, {"f", "=g"}}));
    EXPECT_EQ(keys->nItem, 3);  // the caller's list is left alone
    TLIBCSzListFree(keys);

    // Any set of separator characters; leading ones are skipped.
    txmtest::WriteFile(kFile, "  name  John Smith\n\tport:80\n");
    raw = nullptr;
    // The key ends at the first separator after it and the further blanks are skipped, but the
    // blank inside "John Smith" belongs to the value.
    ASSERT_EQ(TLIBCFileGetKeys(kFile, nullptr, &raw, " \t:"), 2);
    tlibc::SzHash spaced(raw);
    EXPECT_EQ(Entries(spaced.p),
              (std::map<std::string, std::string>{{"name", "John Smith"}, {"port", "80"}}));
}

TEST(FileGetKeys, RefusedCalls)
{
    TLIB_SZHASH *raw = nullptr;
    TLIBCErrSetCode(0);
    EXPECT_EQ(TLIBCFileGetKeys(kFile, nullptr, nullptr, "="), -1);
    EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_BAD_PARAMETER);
    TLIBCErrSetCode(0);
    EXPECT_EQ(TLIBCFileGetKeys(kFile, nullptr, &raw, nullptr), -1);
    EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_BAD_PARAMETER);
    // No reset is needed before this call: the code left over is a different one from the code
    // expected.
    EXPECT_EQ(TLIBCFileGetKeys("/tmp/missing.conf", nullptr, &raw, "="), -1);
    EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_OPEN_FAILED);
    TLIBCSzHashFree(raw);
}

TEST(FileGetPair, EveryPairTheLastLineWinning)
{
    txmtest::WriteFile(kFile, "a = 1\n;b=2\nnoeq\n=x\nc=\na=\"3\"\n");
    TLIB_SZHASH *raw = TLIBCSzHashAlloc(512);
    TLIBCSzHashSetValue(&raw, "old", "kept");  // entries already there stay
    ASSERT_EQ(TLIBCFileGetPair(kFile, &raw), 3);
    tlibc::SzHash hash(raw);
    // "c" has an empty value and is still an entry, unlike a line without "=".
    EXPECT_EQ(Entries(hash.p), (std::map<std::string, std::string>{{"a", "3"}, {"c", ""}, {"old", "kept"}}));

    TLIBCErrSetCode(0);
    EXPECT_EQ(TLIBCFileGetPair("/tmp/missing.conf", &raw), -1);
    EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_OPEN_FAILED);
}

TEST(FileLineKeyMatch, TrimmedKeyOfANonCommentLine)
{
    struct Case {
        const char *line;
        int want;
    };
    // A line without "=" matches as well, though TLIBCFileGetKeyValue finds no value in it. Blanks
    // and quotes around the key do not count.
    const Case cases[] = {
        {"k=v\n", 1}, {" \tk = v", 1}, {"k\n", 1}, {"\"k\"=v", 1}, {"kk=v", 0}, {"#k=v", 0}, {";k=v", 0}, {"=k", 0},
    };
    for (const auto &c : cases) {
        // The matcher writes into the line it is given, so each case works on a copy and not on
        // the literal.
        std::string line = c.line;
        EXPECT_EQ(TLIBCFileLineKeyMatch(line.data(), "k"), c.want) << c.line;
    }
    char line[] = "key = value";
    TLIBCFileLineKeyMatch(line, "key");
    // The "=" has been overwritten with a NUL while the blank before it stays. A caller that still
    // needs the whole line must copy it first.
    EXPECT_STREQ(line, "key ");
}

TEST(FileCheckFormat, NeedsKeyEqualsValueAndNewlineInOrder)
{
    struct Case {
        const char *format;
        int want;
    };
    // Other text may stand between the four parts, such as quotes, blanks or " ;", but a part out
    // of order fails: "=%s%s\n" has its "=" before the first "%s". A null format passes.
    const Case cases[] = {
        {nullptr, 1},         {"%s=%s\n", 1},  {"%s=\"%s\"\n", 1}, {"%s = %s ;\n", 1},
        {"%s %s\n", 0},       {"%s=%s", 0},    {"=%s%s\n", 0},     {"%s=\n%s", 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.format ? c.format : "(null)");
        TLIBCErrSetCode(0);
        EXPECT_EQ(TLIBCFileCheckFormat(c.format), c.want);
        EXPECT_EQ(TLIBCErrGet(), c.want ? 0 : TLIBC_ERR_BAD_FORMAT);
    }
}

// A line holding a NUL byte is no pair for any reader: the value of its key
// is the same whichever reader asks.
TEST(FileKeyReaders, ALineWithANulByteIsNoPair)
{
    using namespace std::string_literals;
    // The s suffix keeps the bytes after the NUL; a string made from a plain literal would end
    // there.
    const std::string cases[] = {"ke\0y=1\n"s, "key=1\0tail\n"s, "key\0=1\n"s, "\0key=1\n"s};
    for (const std::string &line : cases) {
        SCOPED_TRACE(testing::PrintToString(line));
        // The good lines around the bad one show that reading goes on after it: both hash readers
        // must still return 2.
        txmtest::WriteFile(kFile, "a=0\n" + line + "b=2\n");
        char value[32] = "";
        EXPECT_EQ(TLIBCFileGetKeyValue(kFile, "key", value, sizeof value, 0), 0);
        EXPECT_EQ(TLIBCFileGetKeyValue(kFile, "ke", value, sizeof value, 0), 0);
        // Two lambdas have two different types, so both are wrapped in one std::function type to
        // stand in the same list.
        for (const auto &read : {std::function<int(TLIB_SZHASH **)>([](TLIB_SZHASH **h) { return TLIBCFileGetPair(kFile, h); }),
                                 std::function<int(TLIB_SZHASH **)>([](TLIB_SZHASH **h) { return TLIBCFileGetKeys(kFile, nullptr, h, "="); })}) {
            TLIB_SZHASH *hash = nullptr;
            EXPECT_EQ(read(&hash), 2);
            // The std::string on the right makes this compare characters and not addresses.
            EXPECT_EQ(TLIBCSzHashGetValue(hash, "a"), std::string("0"));
            EXPECT_EQ(TLIBCSzHashGetValue(hash, "b"), std::string("2"));
            TLIBCSzHashFree(hash);
        }
    }
}

}  // namespace
