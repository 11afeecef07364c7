// Section files: headers, reading sections and values, the read-once form, and writing sections.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "tlibc.h"
#include "txm_test.h"

namespace {

// Shared by the tests, each of which writes the content it needs before using it, so they don't
// depend on their order.
constexpr const char *kFile = "/tmp/sections.conf";

// The caller frees the result. The address of the pointer goes into each insertion, so only its
// value after the loop is returned.
TLIB_SZHASH *Hash(const std::map<std::string, std::string> &entries)
{
    TLIB_SZHASH *pHash = TLIBCSzHashAlloc(512);
    for (const auto &[k, v] : entries) TLIBCSzHashSetValue(&pHash, k.c_str(), v.c_str());
    return pHash;
}

// Copies the used buckets, those with a key, into an ordered map, so comparisons don't depend on
// where the hash put an entry. The hash must not be null.
std::map<std::string, std::string> Entries(const TLIB_SZHASH *pHash)
{
    std::map<std::string, std::string> out;
    for (int i = 0; i < pHash->nBucket; ++i) {
        if (pHash->buckets[i].key != nullptr) out[pHash->buckets[i].key] = pHash->buckets[i].value;
    }
    return out;
}

int Len(const char *line)
{
    return static_cast<int>(strlen(line));
}

TEST(FileSectionHeader, HeaderLinesAndTheSectionTheyName)
{
    struct Case {
        const char *line;
        int isHeader;
        int namesGlobal;
    };
    // A header starts with the bracket in the first column and has nothing but blanks after its
    // last closing bracket. So "[a]b]" is one and "[global] x" is not. Blanks inside the brackets
    // belong to the name: "[ global ]" is a header, but not that of "global".
    const Case cases[] = {
        {"[global]\n", 1, 1},   {"[global]  \t\n", 1, 1}, {"[global]", 1, 1},     {"[global] x\n", 0, 0},
        {"[ global ]\n", 1, 0}, {"[globalx]\n", 1, 0},    {" [global]\n", 0, 0},  {"[global\n", 0, 0},
        {"[]\n", 1, 0},         {"[\n", 0, 0},            {"[a]b]\n", 1, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(TLIBCFileLineIsSection(c.line, Len(c.line)), c.isHeader);
        EXPECT_EQ(TLIBCFileMatchSection(c.line, Len(c.line), "global"), c.namesGlobal);
    }
    // Only `length` bytes of the line count.
    EXPECT_EQ(TLIBCFileMatchSection("[global]x", 8, "global"), 1);
    TLIBCErrSetCode(0);
    // A null line gives -1 with an error code, apart from the 0 that means "another section".
    EXPECT_EQ(TLIBCFileMatchSection(nullptr, 0, "global"), -1);
    EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_BAD_PARAMETER);
}

// The names both listings give, or {"failed"}.
std::vector<std::string> ListedNames()
{
    std::vector<std::string> names[2];
    tlibc::SzList list(TLIBCSzListAlloc(1024));
    tlibc::SzList read(TLIBCSzListAlloc(1024));
    tlibc::SectionFile file(TLIBCSectionFileRead(kFile));
    // Any failure of either listing gives the marker, so a caller comparing names fails instead of
    // seeing an empty list.
    if (TLIBCFileEnumSection(kFile, &list.p) < 0 || file.p == nullptr ||
        TLIBCSectionFileEnumSection(file.p, &read.p) < 0) {
        return {"failed"};
    }
    for (int i = 0; i < list.p->nItem; ++i) names[0].push_back(TLIBCSzListGet(list.p, i));
    for (int i = 0; i < read.p->nItem; ++i) names[1].push_back(TLIBCSzListGet(read.p, i));
    // The two listings are compared here, so the callers need only check one of them.
    EXPECT_EQ(names[1], names[0]);
    return names[0];
}

TEST(FileEnumSection, NamesOfEveryHeaderInOrder)
{
    using namespace std::string_literals;
    // Four names are expected: "a", " b " with its blanks, "d" and the second "a", since repeats
    // are listed again. "[c] x" is no header and "[t\0]" names nothing. The s suffix is needed to
    // keep the text beyond the NUL.
    txmtest::WriteFile(kFile, "top=1\n[a]\nx=1\n[ b ]  \n[c] x\n[t\0]\nk=2\n[d]\n[a]\n"s);
    TLIB_SZLIST *list = nullptr;
    ASSERT_EQ(TLIBCFileEnumSection(kFile, &list), 4);
    TLIBCSzListFree(list);
    EXPECT_EQ(ListedNames(), (std::vector<std::string>{"a", " b ", "d", "a"}));

    // A header line holding a NUL names no section and is listed under no
    // name, before a write and after it, which copies it as it stands.
    TLIB_SZHASH *hash = Hash({{"k", "v"}});
    struct Case {
        std::string before;
        // How many pairs reading [t] must give before the write.
        int pairsOfT;
        std::function<int()> write;
        std::string after;
        std::vector<std::string> names;
    } cases[] = {
        {"[t\0]\nk=2\n"s, 0, [&] { return TLIBCFileAddSection(kFile, "t", hash, nullptr); }, "[t\0]\nk=2\n[t]\nk=v\n"s,
         {"t"}},
        {"[t]\nk=1\n[t\0]\nk=2"s, 1, [&] { return TLIBCFileSetSection(kFile, "t", "u", hash, nullptr); },
         "[u]\nk=v\n[t\0]\nk=2"s, {"u"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.after);
        txmtest::WriteFile(kFile, c.before);
        TLIB_SZHASH *read = nullptr;
        // In the first case no line names t, hence 0. In the second, [t] holds k=1 and ends at the
        // header with the NUL: the later write replaces k=1 but leaves k=2 alone.
        EXPECT_EQ(TLIBCFileGetSection(kFile, "t", &read), c.pairsOfT);
        TLIBCSzHashFree(read);
        EXPECT_EQ(c.write(), 1);
        EXPECT_EQ(txmtest::ReadFile(kFile), c.after);
        EXPECT_EQ(ListedNames(), c.names);
    }
    TLIBCSzHashFree(hash);

    // Two brackets, 1021 letters and the newline make a line of 1024 bytes, which is too long. The
    // whole listing then fails, although [a] came before it.
    txmtest::WriteFile(kFile, "[a]\n[" + std::string(1021, 'n') + "]\n");
    // The list was just freed, so the pointer is cleared before it is passed in again.
    list = nullptr;
    EXPECT_EQ(TLIBCFileEnumSection(kFile, &list), -1);
    TLIBCSzListFree(list);
    list = nullptr;
    EXPECT_EQ(TLIBCFileEnumSection("/tmp/missing", &list), -1);
    EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_OPEN_FAILED);
    TLIBCSzListFree(list);
}

TEST(FileGetSection, PairsOfTheFirstSectionUpToTheNextBracket)
{
    // Three pairs come out of the first [s]. "noeq" and the blank line are skipped, "#c=2" counts
    // as a pair, and "b=" has an empty value. "[not a header" ends the section although it is no
    // header, so z is left out, and the second [s] is not merged in.
    txmtest::WriteFile(kFile,
                       "k=0\n[s]\n a = 1 \n#c=2\nnoeq\nb=\n\n[not a header\nz=9\n[s]\nd=4\n");
    TLIB_SZHASH *hash = nullptr;
    ASSERT_EQ(TLIBCFileGetSection(kFile, "s", &hash), 3);
    EXPECT_EQ(Entries(hash), (std::map<std::string, std::string>{{"a", "1"}, {"#c", "2"}, {"b", ""}}));
    TLIBCSzHashFree(hash);

    hash = nullptr;
    // A section that isn't there is an empty result, 0, while a file that can't be opened is a
    // failure, -1.
    EXPECT_EQ(TLIBCFileGetSection(kFile, "missing", &hash), 0);
    TLIBCSzHashFree(hash);
    hash = nullptr;
    EXPECT_EQ(TLIBCFileGetSection("/tmp/missing", "s", &hash), -1);
    EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_OPEN_FAILED);
    TLIBCSzHashFree(hash);
}

// The file read once gives every name and section exactly as the readers
// that open the file give them, awkward lines included.
TEST(SectionFileRead, AgreesWithTheFileReaders)
{
    using namespace std::string_literals;
    // The s suffix applies to the whole joined literal, so the NUL bytes stay in the text. The
    // last line has no newline, to cover a section that stops at the end of the file.
    const std::string text = "top=1\n[before]x\n"
                             "[global]  \t\n a = \"quoted\" \n#c=2\n;d = 3\nnoeq\n=v\nb=\n\n k = 1 \nk=2\n"
                             "[not a header\nz=9\n"
                             "[ global ]\nspaced=1\n[global] x\nafter=1\n"
                             "[dup]\nfirst=1\n[dup]\nsecond=2\n"
                             "[]\nempty=1\n[a]b]\ninner=1\n[crlf]\r\nw=1\r\n"
                             "[nul\0]\nn=1\n[nul]\nm=\0cut\nl=\"2\"\n"s
                             "[last]\nno=newline";
    txmtest::WriteFile(kFile, text);
    TLIB_SECTION_FILE *file = TLIBCSectionFileRead(kFile);
    ASSERT_NE(file, nullptr);

    TLIB_SZLIST *names = nullptr;
    TLIB_SZLIST *read = nullptr;
    // An assertion, because the loops below index both lists by the count of one.
    ASSERT_EQ(TLIBCSectionFileEnumSection(file, &read), TLIBCFileEnumSection(kFile, &names));
    // These names head no section: "global " has a blank too many, "[global]" includes the
    // brackets, and "[before]x" is no header line. Both readers must agree on them as well.
    std::vector<std::string> all{"missing", "global ", "[global]", "before"};
    for (int i = 0; i < names->nItem; ++i) {
        EXPECT_STREQ(TLIBCSzListGet(read, i), TLIBCSzListGet(names, i));
        all.push_back(TLIBCSzListGet(names, i));
    }
    for (const std::string &name : all) {
        SCOPED_TRACE("[" + name + "]");
        TLIB_SZHASH *want = nullptr;
        TLIB_SZHASH *got = nullptr;
        EXPECT_EQ(TLIBCSectionFileGetSection(file, name.c_str(), &got),
                  TLIBCFileGetSection(kFile, name.c_str(), &want));
        EXPECT_EQ(Entries(got), Entries(want));
        TLIBCSzHashFree(want);
        TLIBCSzHashFree(got);
    }
    // By index, each listed header reads as its name does.
    for (int i = 0; i < names->nItem; ++i) {
        SCOPED_TRACE(i);
        TLIB_SZHASH *want = nullptr;
        TLIB_SZHASH *got = nullptr;
        // "dup" is listed twice, and both positions are compared with the lookup by name. So the
        // second one must also give first=1, not second=2.
        EXPECT_EQ(TLIBCSectionFileGetSectionAt(file, i, &got),
                  TLIBCSectionFileGetSection(file, TLIBCSzListGet(names, i), &want));
        EXPECT_EQ(Entries(got), Entries(want));
        TLIBCSzHashFree(want);
        TLIBCSzHashFree(got);
    }
    TLIB_SZHASH *none = nullptr;
    TLIBCErrSetCode(0);
    // Valid indexes run from 0 to nItem - 1. The first one past the end and -1 are both refused,
    // and the output pointer stays null.
    EXPECT_EQ(TLIBCSectionFileGetSectionAt(file, names->nItem, &none), -1);
    EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_BAD_PARAMETER);
    EXPECT_EQ(TLIBCSectionFileGetSectionAt(file, -1, &none), -1);
    EXPECT_EQ(none, nullptr);
    TLIBCSzListFree(names);
    TLIBCSzListFree(read);
    TLIBCSectionFileFree(file);

    // The enumeration stops at the same over-long header; a missing file
    // is not read.
    txmtest::WriteFile(kFile, "[a]\n[" + std::string(1021, 'n') + "]\n");
    file = TLIBCSectionFileRead(kFile);
    // Reading such a file succeeds; it is the enumeration that reports the long header.
    ASSERT_NE(file, nullptr);
    names = nullptr;
    EXPECT_EQ(TLIBCSectionFileEnumSection(file, &names), -1);
    EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_BUFFER_TOO_SMALL);
    TLIBCSzListFree(names);
    TLIBCSectionFileFree(file);
    EXPECT_EQ(TLIBCSectionFileRead("/tmp/missing"), nullptr);
    EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_OPEN_FAILED);
}

// Each line of a section reads into the same pair, and leaves the same
// error state (code, file and line), through every reader.
TEST(SectionFileRead, EveryLineReadsAsTheFileReaderReadsIt)
{
    using namespace std::string_literals;
    // Bodies of one section: missing or empty keys, quotes, blanks, a repeated key, NUL bytes in a
    // key and after a value, and values thousands of bytes long.
    const std::string cases[] = {
        "a=1\n",
        "noeq\n",
        "\n",
        " = v\n",
        "=\n",
        "\"\"=v\n",
        "\" \"=v\n",
        "\"a\"=\" 1 \"\n",
        "a = \"x\n",
        "  k\t=\tv \r\n",
        "a==b\n",
        "k=1\nk=22\nk=3\n",
        "a\0=1\nb=2\n"s,
        "a=1\0tail\nb=2\n"s,
        "long=" + std::string(5000, 'x') + "\nk=" + std::string(3000, ' ') + "y\n",
        "ok=1\nbad\nok2=2\n",
    };
    for (const std::string &body : cases) {
        SCOPED_TRACE(body);
        // The closing [t] ends the section right after the body, so the last line of each body is
        // a complete one.
        txmtest::WriteFile(kFile, "[s]\n" + body + "[t]\n");
        struct Read {
            int n;
            std::map<std::string, std::string> entries;
            int code;
            std::string file;
            int line;
        };
        auto read = [](const std::function<int(TLIB_SZHASH **)> &reader) {
            // Every reader starts from the same recognisable state. One that leaves the error
            // alone shows 0x1234, "before" and 7, and one that sets it must set the same code,
            // file and line as the others.
            TLIBCErrSet(0x1234, "before", 7);
            TLIB_SZHASH *hash = nullptr;
            // Braced initialisers are evaluated from left to right, so the reader runs before the
            // error state is fetched. Turning this into a call with these as arguments would lose
            // that order.
            Read r{reader(&hash), {}, TLIBCErrGet(), TLIBCErrGetFile(), TLIBCErrGetLine()};
            // The entries are copied out before the hash is freed on the next line.
            if (hash != nullptr) r.entries = Entries(hash);
            TLIBCSzHashFree(hash);
            return r;
        };
        tlibc::SectionFile file(TLIBCSectionFileRead(kFile));
        ASSERT_NE(file.p, nullptr);
        // The rule: each line as a C string through TLIBCStrSepPair; one
        // that holds a NUL byte is no pair.
        const Read want = read([&](TLIB_SZHASH **h) {
            *h = TLIBCSzHashAlloc(1024);
            tlibc::SzList pair(TLIBCSzListAlloc(1024));
            std::vector<std::string> lines = tlibc::Split(body, '\n');
            lines.pop_back();  // after the last newline
            for (const std::string &line : lines) {
                if (line.find('\0') != std::string::npos) continue;
                // The list is reused, so it is emptied for items 0 and 1 to be the key and value
                // of this line.
                TLIBCSzListClear(pair.p);
                // A line that is no pair is passed over, but whatever error state it leaves stays,
                // as that is part of what is compared.
                if (TLIBCStrSepPair((line + "\n").c_str(), &pair.p) < 0) continue;
                TLIBCSzHashSetValue(h, TLIBCSzListGet(pair.p, 0), TLIBCSzListGet(pair.p, 1));
            }
            // Counts the items in the hash rather than the lines read, so skipped lines don't
            // count.
            return (*h)->nItem;
        });
        // [s] is the first header in the file, hence index 0 for the last reader.
        for (const Read &got : {read([](TLIB_SZHASH **h) { return TLIBCFileGetSection(kFile, "s", h); }),
                                read([&](TLIB_SZHASH **h) { return TLIBCSectionFileGetSection(file.p, "s", h); }),
                                read([&](TLIB_SZHASH **h) { return TLIBCSectionFileGetSectionAt(file.p, 0, h); })}) {
            EXPECT_EQ(got.n, want.n);
            EXPECT_EQ(got.entries, want.entries);
            EXPECT_EQ(got.code, want.code);
            EXPECT_EQ(got.file, want.file);
            EXPECT_EQ(got.line, want.line);
        }
    }
}

// Only sections under new names, appended where the old text ends a
// section, leave the old sections reading as before.
TEST(SectionFileRead, AppendedSectionsUnderNewNames)
{
    using namespace std::string_literals;
    // Two sections have names, a and b; the header with the NUL isn't counted. The text ends
    // without a newline, so an addition has to bring its own before its first header.
    const std::string old = "top=1\n[a]\nk=1\n[nul\0]\nn=1\n[b]\nv=2"s;
    struct Case {
        std::string after;
        // The expected return value: the number of named sections in the old text, however many
        // were added, or -1 when the old ones can't be relied on to read as before.
        int kept;
    } cases[] = {
        {old, 2},
        {old + "\n[c]\nw=3\n[d]\n", 2},
        {old + "\n[c\n", 2},                 // a bracket line that is no header still ends [b]
        {old + "[c]\nw=3\n", -1},            // joins the old last line
        {old + "\nx=9\n[c]\n", -1},          // [b] would gain a pair
        {old + "\n[a]\nk=2\n", -1},          // a name the file holds
        {old + "\n[nul]\nm=1\n", 2},         // the header holding a NUL names no section
        {"top=2\n[a]\nk=1\n[b]\nv=2\n[c]\n", -1},
    };
    txmtest::WriteFile(kFile, old);
    // Read once, before the loop overwrites the file, so each comparison uses the sections held in
    // memory and not what the file now contains.
    tlibc::SectionFile before(TLIBCSectionFileRead(kFile));
    ASSERT_NE(before.p, nullptr);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.after);
        txmtest::WriteFile(kFile, c.after);
        tlibc::SectionFile after(TLIBCSectionFileRead(kFile));
        ASSERT_NE(after.p, nullptr);
        EXPECT_EQ(TLIBCSectionFileAppended(before.p, after.p), c.kept);
    }
}

TEST(FileGetSectionValue, OneKeyOfOneSection)
{
    txmtest::WriteFile(kFile, "[s]\nname=\"long value\"\n[empty]\n\n[t]\nx=1\n");
    struct Case {
        const char *section;
        const char *key;
        int size;
        int want;
        int code;
        const char *value;
    };
    // Values come back without their quotes. A size of 5 leaves room for four letters and the
    // terminator, so "long value" becomes "long", and this still counts as success. A section
    // without pairs is reported just like one that doesn't exist, while a missing key in a section
    // with pairs has its own code.
    const Case cases[] = {
        {"s", "name", 32, 0, 0, "long value"},
        {"s", "name", 5, 0, 0, "long"},  // cut to fit
        {"s", "other", 32, -1, TLIBC_ERR_KEY_NOT_FOUND, ""},
        {"empty", "name", 32, -1, TLIBC_ERR_SECTION_NOT_FOUND, ""},
        {"none", "name", 32, -1, TLIBC_ERR_SECTION_NOT_FOUND, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.section << "/" << c.key << " size " << c.size);
        // Starts as an empty string, so the failing cases also show that the buffer was left
        // without text.
        char buf[32] = "";
        TLIBCErrSetCode(0);
        EXPECT_EQ(TLIBCFileGetSectionValue(kFile, c.section, c.key, buf, c.size), c.want);
        EXPECT_EQ(TLIBCErrGet(), c.code);
        EXPECT_STREQ(buf, c.value);
    }

    // Cleared first, so that the message found below was logged by this call.
    txmtest::SyslogClear();
    char buf[8];
    EXPECT_EQ(TLIBCFileGetSectionValue(kFile, "s", "name", buf, 0), -1);
    EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_BAD_PARAMETER);
    EXPECT_TRUE(txmtest::SyslogContains("Invaild Argument (0 < cbValue)=[0]"));
}

// What TLIBCSzHashToFile writes to a memory stream, or null when it fails.
struct Written {
    int result;
    std::string text;
};
Written ToStream(const char *section, const TLIB_SZHASH *hash, const char *format)
{
    char *buf = nullptr;
    size_t size = 0;
    FILE *fp = open_memstream(&buf, &size);
    int r = TLIBCSzHashToFile(fp, section, hash, format);
    // open_memstream brings the buffer and size up to date only on a flush or close, so the stream
    // must be closed before they are read. The buffer then belongs to the caller, who frees it.
    fclose(fp);
    Written w{r, std::string(buf, size)};
    free(buf);
    return w;
}

TEST(SzHashToFile, WritesHeaderAndEntries)
{
    TLIB_SZHASH *hash = Hash({{"k", "v"}});
    struct Case {
        const char *section;
        const TLIB_SZHASH *hash;
        const char *format;
        int want;
        const char *text;
    };
    // A null section leaves out the header, and a null hash writes the header alone. A format
    // without "=" between the two fields or without the final newline is refused before anything
    // is written, so not even the header appears.
    const Case cases[] = {
        {"global", hash, nullptr, 0, "[global]\nk=v\n"},
        {"global", hash, TLIBC_INFO_LINE_FORMAT, 0, "[global]\nk=\"v\"\n"},
        {nullptr, hash, nullptr, 0, "k=v\n"},
        {"global", nullptr, nullptr, 0, "[global]\n"},
        {"global", hash, "%s %s\n", -1, ""},
        {"global", hash, "%s=%s", -1, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.format ? c.format : "(default)");
        TLIBCErrSetCode(0);
        Written w = ToStream(c.section, c.hash, c.format);
        EXPECT_EQ(w.result, c.want);
        EXPECT_EQ(w.text, c.text);
        EXPECT_EQ(TLIBCErrGet(), c.want == 0 ? 0 : TLIBC_ERR_BAD_PARAMETER);
    }
    TLIBCSzHashFree(hash);
}

// Every section writer refuses a key that would not read back as itself
// (another key, a header, a comment), with the file as it was.
TEST(SectionWriters, KeysThatWouldNotReadBackAreRefused)
{
    const char *before = "[s]\nk=v\n";
    // For example, "[t" would be written as "[t=1", a bracket line that ends the section for a
    // reader, and " k" would come back trimmed as "k".
    for (const char *key : {"", "a=b", "=a", "[t]", "[t", "#c", ";c", " k", "k ", "\tk", "k\t", "a\nb", "\"k\"",
                            "\"\"", "\" k \"", "\"a=b\""}) {
        SCOPED_TRACE(key);
        TLIB_SZHASH *hash = Hash({{key, "1"}});
        // Four of these write to the file, and the last one only to a memory stream. The value
        // setter takes the key itself, while the others get it through the hash.
        const std::function<int()> writers[] = {
            [&] { return TLIBCFileAddSection(kFile, "n", hash, nullptr); },
            [&] { return TLIBCFileSetSection(kFile, "s", nullptr, hash, nullptr); },
            [&] { return TLIBCFileModifySection(kFile, "s", "r", hash, 1, nullptr); },
            [&] { return TLIBCFileSetSectionValue(kFile, "s", key, "1", "%s=%s\n"); },
            [&] { return ToStream("s", hash, nullptr).result; },
        };
        for (const auto &write : writers) {
            // Laid anew for each writer, so that a change made by one can't be taken for the work
            // of the next.
            txmtest::WriteFile(kFile, before);
            TLIBCErrSetCode(0);
            EXPECT_EQ(write(), -1);
            EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_BAD_PARAMETER);
            EXPECT_EQ(txmtest::ReadFile(kFile), before);
        }
        TLIBCSzHashFree(hash);
    }
    // Blanks, marks and a quote on one side only read back as they are.
    const std::map<std::string, std::string> kept = {
        {"admin users", "1"}, {"a[b]#;c", "2"}, {"\"k", "3"}, {"k\"", "4"}, {"a\"b\"c", "5"}, {"\"", "6"}};
    TLIB_SZHASH *hash = Hash(kept);
    txmtest::WriteFile(kFile, before);
    // The old k=v must be gone afterwards, since the entries read back have to equal the new ones
    // exactly.
    EXPECT_EQ(TLIBCFileSetSection(kFile, "s", nullptr, hash, nullptr), 1);
    TLIB_SZHASH *read = nullptr;
    EXPECT_EQ(TLIBCFileGetSection(kFile, "s", &read), static_cast<int>(kept.size()));
    EXPECT_EQ(Entries(read), kept);
    TLIBCSzHashFree(read);
    TLIBCSzHashFree(hash);
}

TEST(FileAddSection, AppendsOnlyANewName)
{
    struct Case {
        const char *before;
        int want;
        const char *after;
    };
    // 1 means added, 0 that the name was there already, even with blanks after its header. A last
    // line without a newline gets one first, and one that has it gets no extra. An empty file also
    // gets a leading newline, so its section starts on the second line.
    const Case cases[] = {
        {"a=1\n", 1, "a=1\n[s]\nk=v\n"},
        {"a=1", 1, "a=1\n[s]\nk=v\n"},
        {"", 1, "\n[s]\nk=v\n"},
        {"[t]\nx=1\n[s]  \n", 0, "[t]\nx=1\n[s]  \n"},
    };
    TLIB_SZHASH *hash = Hash({{"k", "v"}});
    for (const auto &c : cases) {
        SCOPED_TRACE(c.before);
        txmtest::WriteFile(kFile, c.before);
        EXPECT_EQ(TLIBCFileAddSection(kFile, "s", hash, nullptr), c.want);
        EXPECT_EQ(txmtest::ReadFile(kFile), c.after);
    }
    // A missing file is created and treated like an empty one, leading newline included.
    EXPECT_EQ(TLIBCFileAddSection("/tmp/created.conf", "s", hash, nullptr), 1);
    EXPECT_EQ(txmtest::ReadFile("/tmp/created.conf"), "\n[s]\nk=v\n");

    // A format that is refused adds nothing, not even the newline.
    txmtest::WriteFile(kFile, "a=1");
    TLIBCErrSetCode(0);
    EXPECT_EQ(TLIBCFileAddSection(kFile, "s", hash, "%s"), -1);
    EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_BAD_PARAMETER);
    EXPECT_EQ(txmtest::ReadFile(kFile), "a=1");
    TLIBCSzHashFree(hash);
}

TEST(FileModifySection, ReplacesRenamesAndRemoves)
{
    // Has two [s] sections, with a comment, a blank line and a bracket line that is no header in
    // the first, to show what each change keeps.
    const std::string file = "top=1\n[a]\nx=1\n[s]\nold=1\n#note\n\n[not a header\nold2=2\n[b]\ny=2\n[s]\n;c\n";
    TLIB_SZHASH *hash = Hash({{"k", "v"}});
    struct Case {
        const char *name;
        std::function<int()> run;
        int want;
        std::string after;
    };
    // Every section of the name is changed, not just the first. Comments are kept and end up after
    // the new pairs; when the section is removed, they fall to the section before it. Old pairs
    // and blank lines go. Unlike in the reader, "[not a header" doesn't end the section here: it
    // is dropped along with old2=2.
    const Case cases[] = {
        {"set", [&] { return TLIBCFileSetSection(kFile, "s", nullptr, hash, nullptr); }, 1,
         "top=1\n[a]\nx=1\n[s]\nk=v\n#note\n[b]\ny=2\n[s]\nk=v\n;c\n"},
        {"rename", [&] { return TLIBCFileSetSection(kFile, "s", "t", hash, TLIBC_INFO_LINE_FORMAT); }, 1,
         "top=1\n[a]\nx=1\n[t]\nk=\"v\"\n#note\n[b]\ny=2\n[t]\nk=\"v\"\n;c\n"},
        {"remove", [&] { return TLIBCFileRemoveSection(kFile, "s"); }, 1, "top=1\n[a]\nx=1\n#note\n[b]\ny=2\n;c\n"},
        {"set missing", [&] { return TLIBCFileSetSection(kFile, "none", nullptr, hash, nullptr); }, 0, file},
        {"remove missing", [&] { return TLIBCFileRemoveSection(kFile, "none"); }, 0, file},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        txmtest::WriteFile(kFile, file);
        TLIBCErrSetCode(0);
        EXPECT_EQ(c.run(), c.want);
        EXPECT_EQ(txmtest::ReadFile(kFile), c.after);
        // A name that isn't found gives 0 rather than -1, but still sets an error code, so the
        // return value alone doesn't tell the whole story.
        EXPECT_EQ(TLIBCErrGet(), c.want == 1 ? 0 : TLIBC_ERR_KEY_NOT_FOUND);
    }
    TLIBCSzHashFree(hash);

    TLIBCErrSetCode(0);
    // A null hash is not a way to empty or remove a section; it is refused as a bad parameter.
    EXPECT_EQ(TLIBCFileSetSection(kFile, "s", nullptr, nullptr, nullptr), -1);
    EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_BAD_PARAMETER);
    EXPECT_EQ(TLIBCFileRemoveSection("/tmp/missing", "s"), -1);
    EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_OPEN_FAILED);
}

TEST(FileSetSectionValue, RewritesTheSectionKeepingItsComments)
{
    txmtest::WriteFile(kFile, "[s]\na=1\n#c\n\n[t]\nb=0\n");
    // Success is 0 here, whereas TLIBCFileSetSection returns 1 for a section it changed.
    ASSERT_EQ(TLIBCFileSetSectionValue(kFile, "s", "b", "2", "%s=%s\n"), 0);
    // The existing a=1 stays and b=2 joins it, the comment moves below the pairs and the blank
    // line goes. The b of [t] is untouched.
    EXPECT_EQ(txmtest::ReadFile(kFile), "[s]\na=1\nb=2\n#c\n[t]\nb=0\n");

    // [empty] has a header but no pairs, and is refused just like a section that doesn't exist.
    // The setter therefore can't put the first pair into a section.
    for (const char *section : {"none", "empty"}) {
        txmtest::WriteFile(kFile, "[empty]\n\n");
        TLIBCErrSetCode(0);
        EXPECT_EQ(TLIBCFileSetSectionValue(kFile, section, "b", "2", "%s=%s\n"), -1) << section;
        EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_SECTION_NOT_FOUND);
        EXPECT_EQ(txmtest::ReadFile(kFile), "[empty]\n\n");
    }

    txmtest::SyslogClear();
    // The format is required here, while adding or setting a whole section accepts null and uses
    // the default.
    EXPECT_EQ(TLIBCFileSetSectionValue(kFile, "s", "b", "2", nullptr), -1);
    EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_BAD_PARAMETER);
    EXPECT_TRUE(txmtest::SyslogContains("Invaild Argument (NULL != szFormat)=[0]"));
}

}  // namespace
