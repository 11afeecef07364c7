// The model's capability keys read once per process, and value copies under "/tmp" that a plant cannot turn.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "tlibc.h"
#include "txm_test.h"

namespace {

constexpr const char *kDefaults = "/etc.defaults/tervinfo.conf";
constexpr const char *kInfo = "/etc/tervinfo.conf";

// Names in "/tmp" that begin with the prefix, sorted.
std::vector<std::string> TmpNamesStartingWith(const std::string &prefix)
{
    std::vector<std::string> names;
    for (const auto &e : std::filesystem::directory_iterator("/tmp")) {
        const std::string name = e.path().filename();
        // Searching backwards from position 0 can only match at the start, so "k." finds "k.tmp.x"
        // but not the finished copy "k".
        if (name.rfind(prefix, 0) == 0) names.push_back(name);
    }
    // A directory is listed in no fixed order, so sorting is what makes the result comparable with
    // a literal list.
    std::sort(names.begin(), names.end());
    return names;
}

TEST(ConfDefaultKeyIsYes, OnlyAYesThatFitsFiveBytes)
{
    // Case is ignored, so "YES" counts. "yess" takes five bytes with its terminator, so its size
    // alone cannot refuse it; "yes please" shows that a long value is not cut down to a yes.
    txmtest::WriteFile(kDefaults, "upper=\"YES\"\nlonger=\"yes please\"\nno=\"no\"\nyesish=\"yess\"\n");
    struct Case {
        const char *key;
        int want;
    };
    const Case cases[] = {{"upper", 1}, {"longer", 0}, {"no", 0}, {"yesish", 0}, {"absent", 0}, {nullptr, 0}};
    // Streaming a null char pointer is not allowed, so the null key needs a printable name.
    for (const auto &c : cases) EXPECT_EQ(TLIBCConfDefaultKeyIsYes(c.key), c.want) << (c.key ? c.key : "(null)");
}

TEST(ConfMaxDisksGet, NumberOrZeroWithALogLine)
{
    txmtest::WriteFile(kDefaults, "maxdisks=\"12\"\n");
    EXPECT_EQ(TLIBCConfMaxDisksGet(), 12);

    // Rewriting the whole file drops maxdisks. The answer goes from 12 to 0 in one process, so
    // this number is not remembered as the supportsas answer is.
    txmtest::WriteFile(kDefaults, "supportraid=\"yes\"\n");
    txmtest::SyslogClear();
    EXPECT_EQ(TLIBCConfMaxDisksGet(), 0);
    auto log = txmtest::SyslogEntries();
    // This has to stop the test on failure, because the next lines index the first entry.
    ASSERT_EQ(log.size(), 1u);
    EXPECT_NE(log[0].message.find("conf_capability.cpp:"), std::string::npos);
    EXPECT_NE(log[0].message.find(" Failed to TLIBCFileGetKeyValue(/etc.defaults/tervinfo.conf,maxdisks)"),
              std::string::npos);
}

TEST(ConfSupportRaid, AsksTheKeyReaderOncePerProcess)
{
    // A stand-in that records what it was asked.
    txmtest::PlaceTool("/bin/get_key_value", "#!/bin/sh\necho \"$1 $2\" >> /tmp/asked\necho yes\n");
    struct Case {
        const char *key;
        std::function<int()> ask;
    };
    // Each key has a remembered answer of its own, so the second case still reaches the tool after
    // the first was answered.
    const Case cases[] = {{"supportraid", TLIBCConfSupportRaid}, {"supportraidgroup", TLIBCConfSupportRaidGroup}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.key);
        txmtest::WriteFile("/tmp/asked", "");
        for (int i = 0; i < 3; ++i) EXPECT_EQ(c.ask(), 1);
        // Three calls leave one line, such as "/etc.defaults/tervinfo.conf supportraid"; a second
        // question would add a second line.
        EXPECT_EQ(txmtest::ReadFile("/tmp/asked"), std::string(kDefaults) + " " + c.key + "\n");
    }
}

TEST(ConfSupportRaid, AnswersFromTheDefaultsFile)
{
    txmtest::InstallGetKeyValue();
    txmtest::WriteFile(kDefaults, "supportraid=\"yes\"\n");
    EXPECT_EQ(TLIBCConfSupportRaid(), 1);
    EXPECT_EQ(TLIBCConfSupportRaidGroup(), 0);  // the key is missing
}

TEST(ConfSupportRaid, NoAnswerIsNo)
{
    // A tool that fails counts as a no, and that no is kept: the working tool placed next is not
    // consulted.
    txmtest::PlaceTool("/bin/get_key_value", "#!/bin/sh\nexit 1\n");
    EXPECT_EQ(TLIBCConfSupportRaid(), 0);
    txmtest::PlaceTool("/bin/get_key_value", "#!/bin/sh\necho yes\n");
    EXPECT_EQ(TLIBCConfSupportRaid(), 0);  // remembered
}

TEST(ConfSupportSAS, ReadOnceThenRemembered)
{
    txmtest::WriteFile(kDefaults, "supportsas=\"yes\"\n");
    EXPECT_EQ(TLIBCConfSupportSAS(), 1);
    txmtest::WriteFile(kDefaults, "supportsas=\"no\"\n");
    EXPECT_EQ(TLIBCConfSupportSAS(), 1);
}

TEST(INFOCopyKeyValToTmp, CopiesOneValueWithoutNewline)
{
    // A value of any length is copied whole (a list of many disks).
    std::string longValue;
    for (int disk = 1; disk <= 40; ++disk) longValue += std::to_string(disk) + " ";
    // Nine numbers of two characters and 31 of three make 111; without the last blank the value is
    // 110 characters long.
    longValue.pop_back();
    txmtest::WriteFile(kInfo, "k=\"value\"\nempty=\"\"\nnone=\nlong=\"" + longValue + "\"\n");
    ASSERT_EQ(TLIBCINFOCopyKeyValToTmp("k"), 0);
    EXPECT_EQ(txmtest::ReadFile("/tmp/k"), "value");
    // The temporary file must be gone once the copy has its final name.
    EXPECT_EQ(TmpNamesStartingWith("k."), std::vector<std::string>{});
    ASSERT_GT(longValue.size(), 63u);
    ASSERT_EQ(TLIBCINFOCopyKeyValToTmp("long"), 0);
    EXPECT_EQ(txmtest::ReadFile("/tmp/long"), longValue);
    char buf[16] = "";
    ASSERT_EQ(TLIBCINFOGetKeyValFromTmp("k", buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "value");
    // The size counts the terminator, so 4 leaves room for "val". A cut value is still reported as
    // success.
    ASSERT_EQ(TLIBCINFOGetKeyValFromTmp("k", buf, 4), 0);
    EXPECT_STREQ(buf, "val");

    ASSERT_EQ(TLIBCINFOCopyKeyValToTmp("empty"), 0);
    EXPECT_EQ(txmtest::ReadFile("/tmp/empty"), "");
    // An empty copy returns 0 but leaves the buffer as it was, so a caller must initialise the
    // buffer before asking.
    strcpy(buf, "before");
    ASSERT_EQ(TLIBCINFOGetKeyValFromTmp("empty", buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "before");

    // A key without a value leaves an earlier copy alone.
    txmtest::WriteFile("/tmp/none", "earlier");
    EXPECT_EQ(TLIBCINFOCopyKeyValToTmp("none"), -1);
    EXPECT_EQ(TLIBCINFOCopyKeyValToTmp("absent"), -1);
    EXPECT_EQ(txmtest::ReadFile("/tmp/none"), "earlier");
    EXPECT_FALSE(tlibc::ExistsNoFollow("/tmp/absent"));

    // A missing copy returns -1 without touching the error code, while a zero size sets one.
    // Clearing the code first is what makes the two distinguishable.
    TLIBCErrSetCode(0);
    EXPECT_EQ(TLIBCINFOGetKeyValFromTmp("absent", buf, sizeof buf), -1);
    EXPECT_EQ(TLIBCErrGet(), 0);
    EXPECT_EQ(TLIBCINFOGetKeyValFromTmp("k", buf, 0), -1);
    EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_BAD_PARAMETER);
    TLIBCErrSetCode(0);
    EXPECT_EQ(TLIBCINFOCopyKeyValToTmp(nullptr), -1);
    EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_BAD_PARAMETER);
}

TEST(INFOCopyKeyValToTmp, AFullDiskIsReported)
{
    txmtest::WriteFile(kInfo, "k=\"new\"\nj=\"first\"\n");
    txmtest::MountTmpfs("/tmp", 64);
    // The old copy has to be written before the file system is filled, or there would be no room
    // for it.
    txmtest::WriteFile("/tmp/k", "old");
    txmtest::FillFileSystem("/tmp");
    txmtest::SyslogClear();
    struct Case {
        const char *key;
        const char *value;
        bool hadCopy;
    };
    for (const Case &c : {Case{"j", "first", false}, Case{"k", "new", true}}) {
        SCOPED_TRACE(c.key);
        TLIBCErrSetCode(0);
        EXPECT_EQ(TLIBCINFOCopyKeyValToTmp(c.key), -1);
        EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_WRITE_FAILED);
        std::string copy = std::string("/tmp/") + c.key;
        // The value goes to the temporary name first, so a failed write leaves "old" in place for
        // k and creates nothing for j.
        EXPECT_EQ(txmtest::ReadFileOr(copy, "(none)"), c.hadCopy ? "old" : "(none)");
        EXPECT_EQ(TmpNamesStartingWith(std::string(c.key) + ".tmp"), std::vector<std::string>{});
        EXPECT_TRUE(txmtest::SyslogContains(std::string("failed to write ") + c.value + " to file " + copy + ".tmp."));
    }
}

TEST(INFOCopyKeyValToTmp, APlantedNameIsReplacedNeverWrittenThrough)
{
    txmtest::WriteFile(kInfo, "k=\"new\"\n");
    txmtest::WriteFile("/tmp/victim", "precious");
    struct Case {
        const char *what;
        std::function<int(const char *)> plant;
    };
    const Case cases[] = {
        {"link", [](const char *at) { return symlink("/tmp/victim", at); }},
        {"fifo", [](const char *at) { return mkfifo(at, 0666); }},  // would block an open for writing
    };
    for (const char *at : {"/tmp/k.tmp", "/tmp/k"}) {
        for (const auto &c : cases) {
            SCOPED_TRACE(std::string(c.what) + " at " + at);
            // Planting fails if the name exists, so the copy or plant of the round before is
            // removed first.
            txmtest::RemoveAll("/tmp/k");
            ASSERT_EQ(c.plant(at), 0);
            EXPECT_EQ(TLIBCINFOCopyKeyValToTmp("k"), 0);
            EXPECT_EQ(txmtest::ReadFile("/tmp/victim"), "precious");
            struct stat st {};
            // The link itself is examined, not its target; following it would let a surviving link
            // to the victim pass as a regular file.
            ASSERT_EQ(lstat("/tmp/k", &st), 0);
            EXPECT_TRUE(S_ISREG(st.st_mode));
            EXPECT_EQ(st.st_mode & 07777, 0644u);
            EXPECT_EQ(txmtest::ReadFile("/tmp/k"), "new");
            txmtest::RemoveAll("/tmp/k.tmp");
        }
    }
    // Read back, a planted copy is no copy (and a FIFO never blocks).
    char buf[16] = "before";
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        txmtest::RemoveAll("/tmp/k");
        ASSERT_EQ(c.plant("/tmp/k"), 0);
        EXPECT_EQ(TLIBCINFOGetKeyValFromTmp("k", buf, sizeof buf), -1);
        EXPECT_STREQ(buf, "before");
    }
}

TEST(GetKeyValueTool, PrintsTheValueOfAKey)
{
    txmtest::InstallGetKeyValue();
    txmtest::WriteFile("/tmp/old_bios_ver", "Vendor = AMI\nSystem ROM ID = 123\n");
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string out;
    };
    // Status 0 means found, 1 means the key or the file is missing, and 2 means an argument was
    // left out. Nothing is printed unless the key is found.
    const Case cases[] = {
        {{"/tmp/old_bios_ver", "System ROM ID"}, 0, "123\n"},
        {{"/tmp/old_bios_ver", "Missing"}, 1, ""},
        {{"/tmp/missing", "Vendor"}, 1, ""},
        {{"/tmp/old_bios_ver"}, 2, ""},
    };
    for (const auto &c : cases) {
        std::vector<std::string> argv = {"/bin/get_key_value"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        txmtest::RunResult r = txmtest::Run(argv);
        EXPECT_EQ(r.status, c.status) << c.args.back();
        EXPECT_EQ(r.out, c.out) << c.args.back();
    }
    // The way the BIOS update asks, through the shell.
    EXPECT_EQ(txmtest::RunShell("/bin/get_key_value /tmp/old_bios_ver \"System ROM ID\"").out, "123\n");
}

}  // namespace
