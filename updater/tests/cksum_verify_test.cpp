// Verification of image directories against lists computed by the fixture
// builder, with the stand-in "cksum -o 3" of the platform.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "tlibc_err.h"
#include "txm_fixture.h"
#include "txm_test.h"
#include "updt_cksum.h"

namespace {

using txmtest::ChecksumLine;
using Lines = std::vector<ChecksumLine>;

constexpr const char *kDir = "/tmp/images";

// Entries alone, each closed by a newline. Cases that change an entry use this form, since a tag
// computed before the change could fail first and hide what is being tested.
std::string List(const Lines &lines)
{
    std::string text;
    for (const ChecksumLine &line : lines) text += line.Text() + "\n";
    return text;
}

std::string Tagged(const Lines &lines)
{
    // The tag is computed from the very lines written above it, so it agrees with them whatever
    // they say.
    return List(lines) + txmtest::TagLine(lines) + "\n";
}

class CksumVerify : public testing::Test {
protected:
    void SetUp() override
    {
        txmtest::PlaceStandInTools();
        txmtest::WriteTree(kDir, {{"zImage", "0123456789"}, {"rd.gz", "ram disk image, a little longer\n"}});
        // The files must exist before their lines are computed. Tests address the lines by index:
        // 0 is zImage, sampled at offset 6, and 1 is rd.gz.
        lines_ = {txmtest::ComputeChecksumLine(kDir, "zImage", 6), txmtest::ComputeChecksumLine(kDir, "rd.gz")};
    }

    // Replaces the list on each call and leaves the images alone, so the cases do not depend on
    // their order.
    int Verify(const std::string &list, int tagRequired)
    {
        txmtest::WriteFile(std::string(kDir) + "/checksum.terv", list);
        return TERVCksumDirVerify(kDir, tagRequired);
    }

    Lines lines_;
};

TEST_F(CksumVerify, TenByteFileGivesTheKnownLine)
{
    // The code is size plus sample position, 10 + 6 = 16. The sample is the sum of the four bytes
    // from there, '6' to '9': 54 + 55 + 56 + 57 = 222.
    EXPECT_EQ(lines_[0].Text(), "3648003736 10 zImage 16 222");
}

struct ListCase {
    const char *name;
    // Takes the lines by value, so a case can change its copy while lines_ stays intact for the
    // next.
    std::function<std::string(Lines)> list;
    int tagRequired;
    int expected;
};

TEST_F(CksumVerify, ListsAndTheirResults)
{
    // A tag that is present must be right even when none is required. A list also needs at least
    // one entry: zeros are the correct sums of no lines, and such a list still fails. The code 9
    // with size 10 would put the sample at -1, which has an error of its own.
    const ListCase cases[] = {
        {"intact with tag", Tagged, 1, 0},
        {"intact without tag, tag not required", List, 0, 0},
        {"tag without blank after #",
         [](Lines l) {
             std::string tag = txmtest::TagLine(l);
             // Dropping the first two characters, "# ", and adding "#" back leaves the word
             // directly after the sign.
             return List(l) + "#" + tag.substr(2) + "\n";
         },
         1, 0},
        {"lines after a correct tag are not read", [](Lines l) { return Tagged(l) + "\nnot a line\n"; }, 1, 0},
        {"no tag, tag required", List, 1, TLIBC_ERR_CHECKSUM_MISMATCH},
        // A changed entry goes without a tag, so that only the entry can fail.
        {"wrong CRC", [](Lines l) { l[0].cksum = "3648003737"; return List(l); }, 0, TLIBC_ERR_CHECKSUM_MISMATCH},
        {"wrong size", [](Lines l) { l[0].size = "11"; return List(l); }, 0, TLIBC_ERR_CHECKSUM_MISMATCH},
        {"wrong sample", [](Lines l) { l[0].sample = "223"; return List(l); }, 0, TLIBC_ERR_CHECKSUM_MISMATCH},
        {"empty line between entries",
         [](Lines l) { return l[0].Text() + "\n\n" + l[1].Text() + "\n"; }, 0, TLIBC_ERR_CHECKSUM_MISMATCH},
        {"entry with a missing word",
         [](Lines l) { return l[0].cksum + " " + l[0].size + " " + l[0].name + " " + l[0].code + "\n"; }, 0,
         TLIBC_ERR_CHECKSUM_MISMATCH},
        {"code below the size", [](Lines l) { l[0].code = "9"; return List(l); }, 0,
         TLIBC_ERR_BAD_SAMPLE_POSITION},
        {"listed file missing",
         [](Lines l) {
             // No vender exists in the directory, so looking up the file fails before any value is
             // compared.
             l[1].name = "vender";
             return List(l);
         },
         0, TLIBC_ERR_STAT_FAILED},
        {"tag sums differ",
         [](Lines l) {
             Lines more = l;
             // Every entry is still right; the tag alone is computed with 11 in place of 10 for
             // one size.
             more[0].size = "11";
             return List(l) + txmtest::TagLine(more) + "\n";
         },
         0, TLIBC_ERR_CHECKSUM_MISMATCH},
        {"tag of another word",
         [](Lines l) {
             std::string tag = txmtest::TagLine(l);
             // "# Tervcksum" has 11 characters. Cutting them off keeps the correct sums, so the
             // word is the one thing wrong with the tag.
             return List(l) + "# Tervsum" + tag.substr(11) + "\n";
         },
         0, TLIBC_ERR_CHECKSUM_MISMATCH},
        {"only a tag of zeros", [](Lines) { return std::string("# Tervcksum 0 0 0\n"); }, 0,
         TLIBC_ERR_CHECKSUM_MISMATCH},
        {"empty list", [](Lines) { return std::string(); }, 0, TLIBC_ERR_CHECKSUM_MISMATCH},
    };
    for (const ListCase &c : cases) {
        EXPECT_EQ(Verify(c.list(lines_), c.tagRequired), c.expected) << c.name;
    }
}

// A list that names one image on many lines, or by other names of the same
// file, has the checksum tool read each file once: the work follows the
// directory, not the lines times the images' size.
TEST_F(CksumVerify, EachFileGoesThroughTheToolOnceHoweverOftenItIsListed)
{
    std::string tool = txmtest::ReadFile("/usr/bin/cksum");
    // The added line goes directly after the script's first line, which names its interpreter and
    // must stay first. Each run of the tool then leaves one line in /tmp/cksum.runs.
    tool.insert(tool.find('\n') + 1, "echo run >> /tmp/cksum.runs\n");
    txmtest::PlaceTool("/usr/bin/cksum", tool);
    Lines lines;
    // Three spellings of one path, 100 lines each, and one line for rd.gz make 301 entries but two
    // files, hence two runs.
    for (const char *name : {"zImage", "./zImage", ".//zImage"}) {
        for (int i = 0; i < 100; ++i) {
            lines.push_back(lines_[0]);
            lines.back().name = name;
        }
    }
    lines.push_back(lines_[1]);
    EXPECT_EQ(Verify(Tagged(lines), 1), 0);
    EXPECT_EQ(txmtest::ReadFile("/tmp/cksum.runs"), "run\nrun\n");

    // A later line of the same file is still held to the tool's answer.
    lines.back() = lines_[0];
    // The answer kept from the first line of zImage has to be compared with this line too. There
    // is no tag, so the wrong CRC is the one possible cause of the failure.
    lines.back().cksum = "3648003737";
    EXPECT_EQ(Verify(List(lines), 0), TLIBC_ERR_CHECKSUM_MISMATCH);
}

TEST_F(CksumVerify, FailuresOutsideTheList)
{
    // A null or empty directory is refused as an argument, while a directory that does not exist
    // fails when its list is opened.
    EXPECT_EQ(TERVCksumCheck(nullptr), TLIBC_ERR_BAD_FORMAT_ARG);
    EXPECT_EQ(TERVCksumCheck(""), TLIBC_ERR_BAD_FORMAT_ARG);
    EXPECT_EQ(TERVCksumCheck("/tmp/no-such-dir"), TLIBC_ERR_OPEN_FAILED);

    txmtest::WriteFile(std::string(kDir) + "/checksum.terv", Tagged(lines_));
    // Passing first with the working tool shows that the failure below comes from the tool's exit
    // status and not from the list.
    EXPECT_EQ(TERVCksumCheck(kDir), 0);
    txmtest::PlaceTool("/usr/bin/cksum", "#!/bin/sh\nexit 1\n");
    EXPECT_EQ(TERVCksumCheck(kDir), TLIBC_ERR_SYSTEM_FAILED);
}

TEST_F(CksumVerify, FilesWithoutContentVerifyByTheirFixedValues)
{
    const std::string dir = "/tmp/special";
    txmtest::WriteTree(dir, {{"empty", ""}, {"target", "some content"}});
    ASSERT_EQ(mkfifo((dir + "/fifo").c_str(), 0644), 0);
    ASSERT_EQ(symlink("target", (dir + "/link").c_str()), 0);
    // Making device nodes needs root or the matching capability; without it the test stops here.
    ASSERT_EQ(mknod((dir + "/block").c_str(), S_IFBLK | 0600, makedev(7, 0)), 0);
    ASSERT_EQ(mknod((dir + "/char").c_str(), S_IFCHR | 0600, makedev(1, 3)), 0);

    txmtest::ChecksumRecipe recipe;
    recipe.offsets["link"] = 2;
    std::string list = txmtest::WriteChecksumFile(dir, {"empty", "fifo", "link", "block", "char"}, recipe);
    EXPECT_NE(list.find("4294967295 0 empty 0 2767\n"), std::string::npos) << list;
    EXPECT_NE(list.find("0 0 fifo 51 1824\n"), std::string::npos) << list;
    // A link is measured by its own text and not by its target: "target" has 6 characters, offset
    // 2 gives the code 6 + 2 = 8, and the sample is the position itself.
    EXPECT_NE(list.find("0 6 link 8 2\n"), std::string::npos) << list;
    EXPECT_EQ(TERVCksumDirVerify(dir.c_str(), 1), 0);

    txmtest::ChecksumRecipe wrong;
    // One more than the fixed 1824. The failure shows that the values of such files are compared
    // and not skipped.
    wrong.edits["fifo"] = [](ChecksumLine &l) { l.sample = "1825"; };
    txmtest::WriteChecksumFile(dir, {"fifo"}, wrong);
    EXPECT_EQ(TERVCksumDirVerify(dir.c_str(), 1), TLIBC_ERR_CHECKSUM_MISMATCH);
}

TEST(CksumFileSum, SamplePositions)
{
    txmtest::WriteTree("/tmp/f", {{"ten", "0123456789"}, {"three", "abc"}, {"empty", ""}});
    ASSERT_EQ(symlink("target12", "/tmp/f/link"), 0);
    // The position is code minus size, moved back by four when fewer than four bytes follow. For
    // "ten", 18 gives 8 and then 4, 20 gives 10 and then 6, and 8 gives -2, which is refused. For
    // "three", 5 gives 2, moving back would pass the start, and the sample is all three bytes from
    // 0. The link's text has 8 characters, so 10 gives position 2.
    struct Case {
        const char *file;
        long code;
        int result;
        long position, sample, size;
    } cases[] = {
        {"ten", 16, 0, 6, '6' + '7' + '8' + '9', 10},
        {"ten", 18, 0, 4, '4' + '5' + '6' + '7', 10},  // fewer than four bytes follow 8
        {"ten", 20, 0, 6, '6' + '7' + '8' + '9', 10},
        {"ten", 8, TLIBC_ERR_BAD_SAMPLE_POSITION, 0, 0, 0},
        {"ten", 100, TLIBC_ERR_READ_FAILED, 0, 0, 0},  // moved back to 86, still beyond the end
        {"three", 5, 0, 0, 'a' + 'b' + 'c', 3},
        {"empty", 7, 0, 0, 2767, 0},
        {"link", 10, 0, 2, 2, 8},
        {"missing", 10, TLIBC_ERR_STAT_FAILED, 0, 0, 0},
    };
    for (const Case &c : cases) {
        // position goes in as the code and comes back as the place sampled. The -1 in the other
        // two shows up if a successful call leaves them unset.
        long position = c.code, sample = -1, size = -1;
        std::string path = std::string("/tmp/f/") + c.file;
        ASSERT_EQ(TERVCksumFileSum(path.c_str(), &position, &sample, &size), c.result) << c.file << " " << c.code;
        // On failure the outputs are not checked; the zeros in those rows just fill the table.
        if (c.result != 0) continue;
        EXPECT_EQ(position, c.position) << c.file << " " << c.code;
        EXPECT_EQ(sample, c.sample) << c.file << " " << c.code;
        EXPECT_EQ(size, c.size) << c.file << " " << c.code;
    }
}

TEST(CksumFileSum, NegativeCodeSamplesFourBytesAtARandomPosition)
{
    std::string bytes;
    // The values run up to 189. Those above 127 would be negative as signed chars, so a sum over
    // signed bytes would not match.
    for (int i = 0; i < 64; ++i) bytes.push_back(static_cast<char>(i * 3));
    txmtest::WriteFile("/tmp/r", bytes);
    for (int round = 0; round < 20; ++round) {
        long position = -1, sample = -1, size = -1;
        ASSERT_EQ(TERVCksumFileSum("/tmp/r", &position, &sample, &size), 0);
        ASSERT_GE(position, 0);
        // With 64 bytes, 60 is the last position that still has four bytes to read.
        ASSERT_LE(position, 60);
        long expected = 0;
        for (long i = position; i < position + 4; ++i) expected += static_cast<unsigned char>(bytes[i]);
        EXPECT_EQ(sample, expected) << position;
    }
}

TEST(CksumResultCompare, ReadsTheToolOutput)
{
    // This call has to come before the loop, which writes /tmp/cksum.tmp: without the tool's
    // output file the result is an open failure, whereas an empty file is a mismatch.
    EXPECT_EQ(TERVCksumResultCompare("3648003736", "10"), TLIBC_ERR_OPEN_FAILED);
    // The first two words are compared whole and a path after them is ignored. "36480037360000000"
    // begins with the expected CRC and must still not match.
    struct Case {
        const char *output;
        int expected;
    } cases[] = {
        {"3648003736 10 /tmp/images/zImage\n", 0},
        {"3648003736 10\n", 0},
        {"3648003736 11 /tmp/images/zImage\n", TLIBC_ERR_CHECKSUM_MISMATCH},
        {"36480037360000000 10\n", TLIBC_ERR_CHECKSUM_MISMATCH},
        {"", TLIBC_ERR_CHECKSUM_MISMATCH},
        {"\n", TLIBC_ERR_CHECKSUM_MISMATCH},
    };
    for (const Case &c : cases) {
        txmtest::WriteFile("/tmp/cksum.tmp", c.output);
        EXPECT_EQ(TERVCksumResultCompare("3648003736", "10"), c.expected) << c.output;
    }
}

TEST(CksumVerifyNames, FileNameIsNeverShellText)
{
    txmtest::PlaceStandInTools();
    const std::string dir = "/tmp/names";
    // The words of a list are split at blanks, so the name has none. A shell would turn ${IFS}
    // into one and run touch, leaving "pwned" in the current directory.
    const std::string name = "zImage;touch${IFS}pwned";
    txmtest::WriteTree(dir, {{name, "kernel"}});
    txmtest::WriteChecksumFile(dir, {name});
    txmtest::MakeDirs("/tmp/cwd");
    // A directory of its own as the current one makes sure that a "pwned" found there was created
    // by the verification.
    ASSERT_EQ(chdir("/tmp/cwd"), 0);
    EXPECT_EQ(TERVCksumDirVerify(dir.c_str(), 1), 0);
    EXPECT_FALSE(tlibc::ExistsNoFollow("/tmp/cwd/pwned"));
}

TEST(CksumVerifyUpdate, BuiltUpdateDirectoryVerifiesWithItsTag)
{
    txmtest::PlaceStandInTools();
    txmtest::BuildUpdateDir("/volume1/upd@te", txmtest::DefaultUpdate("/bin/true"));
    // The boot image tests start from this same recipe, so a failure here points to the built
    // update and not to the code that installs it.
    EXPECT_EQ(TERVCksumDirVerify("/volume1/upd@te", 1), 0);
}

}  // namespace
