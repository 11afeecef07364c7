// Whole-line reads and edits of text files: matching, reading, replacing, deleting and inserting lines.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tlibc.h"
#include "txm_test.h"

namespace {

// Runs the line functions on small text files and compares the return value, the error code and
// the whole file afterwards. The matcher is tested first on plain strings, because its flags for
// place, case and last match come back in the tests that read, replace and insert. The tests share
// one path and write its content anew before they use it. The editing calls also run on paths that
// do not exist, where they create the file.
constexpr const char *kFile = "/tmp/lines.txt";

TEST(FileLineMatch, PatternPlacesAndCase)
{
    struct Case {
        const char *line;
        const char *pattern;
        int flags;
        int want;
    };
    // Flag 2 ties the pattern to the start of the line, 4 to its end, and neither lets it stand
    // anywhere. With both, the start alone decides, so "c" fails on "abc". 0x400 compares
    // upper-cased text, which can change the length: "Straße" becomes "STRASSE".
    const Case cases[] = {
        {"abc\n", "b", 0, 1},
        {"abc\n", "x", 0, 0},
        {"abc\n", "a", 2, 1},
        {"abc\n", "b", 2, 0},
        {"abc\n", "c", 4, 1},         // before the newline
        {"abc", "c", 4, 1},
        {"abc\n", "b", 4, 0},
        {"ab\n", "xab", 4, 0},        // shorter than the pattern
        {"abc\n", "a", 6, 1},         // the start is tested first
        {"abc\n", "c", 6, 0},
        {"#abc\n", "b", 0, 0},
        {";abc\n", "abc", 0, 0},
        {" #abc\n", "abc", 0, 1},     // only the first character makes a comment
        {"Äpfel=1\n", "äpfel", 0x402, 1},
        {"Äpfel=1\n", "äpfel", 2, 0},
        {"Straße\n", "STRASSE", 0x404, 1},
        {"\xff\xfe\n", "x", 0x400, 0},  // not UTF-8: cannot be upper-cased
    };
    for (const auto &c : cases) {
        EXPECT_EQ(TLIBCFileLineMatch(c.line, c.pattern, c.flags), c.want)
            << '"' << c.line << "\" ~ \"" << c.pattern << "\" flags " << c.flags;
    }
    TLIBCErrSetCode(0);
    // Bad flags return 0, the same as no match; just the error code tells the two apart.
    EXPECT_EQ(TLIBCFileLineMatch("abc", "a", -1), 0);
    EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_BAD_PARAMETER);
}

TEST(FileGetLine, FirstOrLastMatchWithoutItsNewline)
{
    txmtest::WriteFile(kFile, "a=1\n#foo comment\nfoo bar\nfoo baz\n");
    char buf[16];
    // Filled with a visible byte, so that the check of the whole buffer can tell written zeros
    // from untouched bytes.
    memset(buf, 'x', sizeof buf);
    // 8 is the seven letters of "foo bar" and the NUL. The "#foo comment" line comes earlier but
    // is passed over as a comment.
    EXPECT_EQ(TLIBCFileGetLine(kFile, "foo", buf, sizeof buf, 0), 8);
    EXPECT_STREQ(buf, "foo bar");
    // The rest of the buffer is zeroed as well: 7 letters and 9 zero bytes fill the 16.
    EXPECT_EQ(std::string(buf, sizeof buf), std::string("foo bar") + std::string(9, '\0'));
    EXPECT_EQ(TLIBCFileGetLine(kFile, "foo", buf, sizeof buf, 1), 8);
    EXPECT_STREQ(buf, "foo baz");

    TLIBCErrSetCode(0);
    EXPECT_EQ(TLIBCFileGetLine(kFile, "none", buf, sizeof buf, 0), 0);
    EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_KEY_NOT_FOUND);
    // 7 bytes hold the text but not its NUL, so the call fails and does not shorten the line.
    EXPECT_EQ(TLIBCFileGetLine(kFile, "foo", buf, 7, 0), -1);
    EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_BUFFER_TOO_SMALL);
    EXPECT_EQ(TLIBCFileGetLine("/tmp/missing", "foo", buf, sizeof buf, 0), -1);
    EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_OPEN_FAILED);
    TLIBCErrSetCode(0);
    EXPECT_EQ(TLIBCFileGetLine(kFile, "foo", buf, 0, 0), -1);
    EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_BAD_PARAMETER);
}

TEST(FileReadLines, OneItemPerLineInPiecesOfAtMost1023Bytes)
{
    std::string longLine(2000, 'x');
    txmtest::WriteFile(kFile, longLine + "\nshort\nlast");
    TLIB_SZLIST *list = TLIBCSzListAlloc(512);
    // Success is 0 here, not the number of lines.
    ASSERT_EQ(TLIBCFileReadLines(kFile, &list), 0);
    std::vector<std::string> items;
    for (int i = 0; i < list->nItem; ++i) items.push_back(TLIBCSzListGet(list, i));
    // The 2000 letters come as 1023 and 977, and the newline stays on the second piece. An item
    // without a newline is therefore either a part of a longer line or the unended last line.
    EXPECT_EQ(items, (std::vector<std::string>{std::string(1023, 'x'), std::string(977, 'x') + "\n", "short\n",
                                               "last"}));

    TLIBCErrSetCode(0);
    EXPECT_EQ(TLIBCFileReadLines("/tmp/missing", &list), -1);
    EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_OPEN_FAILED);
    TLIBCSzListFree(list);
    // The list must exist before the call; a null one is refused, not allocated.
    TLIB_SZLIST *none = nullptr;
    EXPECT_EQ(TLIBCFileReadLines(kFile, &none), -1);
    EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_BAD_PARAMETER);
}

TEST(FileSetLine, ReplacesOrDeletesTheMatchingLine)
{
    struct Case {
        const char *before;
        const char *pattern;
        const char *line;
        int flags;
        int want;
        const char *after;
    };
    // The new line is given without a newline and gets one, even where the line it replaces had
    // none. A null line deletes the match, and flag 1 picks the last match.
    const Case cases[] = {
        {"a\nb\nc\n", "b", "B", 0, 1, "a\nB\nc\n"},
        {"x1\nx2\n", "x", "y", 0, 1, "y\nx2\n"},
        {"x1\nx2\n", "x", "y", 1, 1, "x1\ny\n"},
        {"a\nb\n", "b", nullptr, 0, 1, "a\n"},
        {"a\nb", "b", "B", 0, 1, "a\nB\n"},
        {"#b\nb\n", "b", "B", 0, 1, "#b\nB\n"},
        {"a\nb\n", "z", "y", 0, 0, "a\nb\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.before << " ~ " << c.pattern << " flags " << c.flags);
        txmtest::WriteFile(kFile, c.before);
        TLIBCErrSetCode(0);
        EXPECT_EQ(TLIBCFileSetLine(kFile, c.pattern, c.line, c.flags), c.want);
        // Checked for the case without a match too, where the file must keep its content.
        EXPECT_EQ(txmtest::ReadFile(kFile), c.after);
        if (c.want == 0) {
            EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_KEY_NOT_FOUND);
        }
    }

    // A missing file is created and reported as 1 although nothing matched. With a null line there
    // is nothing to write, so the new file is empty.
    EXPECT_EQ(TLIBCFileSetLine("/tmp/new1", "p", "y", 0), 1);
    EXPECT_EQ(txmtest::ReadFile("/tmp/new1"), "y\n");
    EXPECT_EQ(TLIBCFileSetLine("/tmp/new2", "p", nullptr, 0), 1);
    EXPECT_EQ(txmtest::ReadFile("/tmp/new2"), "");
}

TEST(FileAddLine, InsertsBeforeOrAfterTheMatch)
{
    struct Case {
        const char *before;
        const char *pattern;
        int flags;
        int want;
        const char *after;
    };
    // 0x200 puts the line after the match, otherwise it goes before. Without a pattern the same
    // flag chooses between the end and the start of the file. Flag 1 picks the last match and
    // combines with it: 0x201 on "k1", "k2" adds the line after "k2".
    const Case cases[] = {
        {"a\nb\n", nullptr, 0x200, 1, "a\nb\nx\n"},
        {"a\nb\n", nullptr, 0, 1, "x\na\nb\n"},
        {"a\nb", nullptr, 0x200, 1, "a\nb\nx\n"},     // the last line is ended first
        {"", nullptr, 0, 1, "x\n"},
        {"", nullptr, 0x200, 1, "x\n"},
        {"a\nb\n", "b", 0, 1, "a\nx\nb\n"},
        {"a\nb\n", "a", 0x200, 1, "a\nx\nb\n"},
        {"a\nb", "b", 0x200, 1, "a\nb\nx\n"},         // after a last line without a newline
        {"k1\nk2\n", "k", 1, 1, "k1\nx\nk2\n"},
        {"k1\nk2\n", "k", 0x201, 1, "k1\nk2\nx\n"},
        {"a\n", "z", 0, 0, "a\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << '"' << c.before << "\" ~ " << (c.pattern ? c.pattern : "(none)")
                                        << " flags " << c.flags);
        txmtest::WriteFile(kFile, c.before);
        TLIBCErrSetCode(0);
        EXPECT_EQ(TLIBCFileAddLine(kFile, c.pattern, "x", c.flags), c.want);
        EXPECT_EQ(txmtest::ReadFile(kFile), c.after);
        if (c.want == 0) {
            EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_KEY_NOT_FOUND);
        }
    }

    // In a new file the line is written although the pattern has nothing to match.
    EXPECT_EQ(TLIBCFileAddLine("/tmp/new", "p", "x", 0), 1);
    EXPECT_EQ(txmtest::ReadFile("/tmp/new"), "x\n");
    TLIBCErrSetCode(0);
    // Bad flags give -1, which keeps them apart from the 0 for no match.
    EXPECT_EQ(TLIBCFileAddLine(kFile, nullptr, "x", -1), -1);
    EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_BAD_PARAMETER);
}

}  // namespace
