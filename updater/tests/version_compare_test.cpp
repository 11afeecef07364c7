// Whether an update may replace a system: major versions, the oldest system
// it installs on, and build order.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "txm_test.h"
#include "updt_report.h"
#include "updt_version.h"

namespace {

// Feeds pairs of system and update versions to UPDTCompareVersion and checks all it leaves behind:
// the result, the error code, the syslog, the message file and the update log. The table's rows
// pin the order of the decision, with major versions first, then the oldest system allowed, then
// build numbers. A separate test starts from an existing message file to see what a refusal does
// to it.
struct Version {
    int major, minor, version, build;
};

struct Case {
    const char *name;
    Version sys, patch;
    // skipFloors lifts only the limit on the system's age: UpdateMajorOne sets both flags and is
    // still refused with 13. allowEqual admits the same build but not a lower one, so 3799 over
    // 3800 stays refused.
    int skipFloors, allowEqual;
    int err;  // 0: accepted
    std::vector<std::string> messages;
    std::string extramsg;  // the message file's sentence, "" for no file
};

void PrintTo(const Case &c, std::ostream *os)
{
    *os << c.name;
}

const Version k42{4, 2, 402, 3800};
const Version kNewer{4, 3, 403, 3900};
const std::string kBuilds = "orgBuildNumber = 3800, newBuildNumber=3900";
const std::string kSameBuild = "orgBuildNumber = 3800, newBuildNumber=3800";
const std::string kTo22 = "Please upgrade to TXM 2.2 first.";
const std::string kTo40 = "Please upgrade to TXM 4.0 first.";

class CompareVersion : public testing::TestWithParam<Case> {};

TEST_P(CompareVersion, DecidesAndReports)
{
    const Case &c = GetParam();
    UPDT_VERSION_INFO sys{"tervalon_x86_tx1215+", c.sys.major, c.sys.minor, c.sys.version, c.sys.build, 7};
    // The two records order their fields differently: here build phase and build number come
    // before the version, while the system's record has version, build number, build phase.
    UPDT_PATCH_VERSION_INFO patch{"tervalon_x86_tx1215+", c.patch.major, c.patch.minor, 8, c.patch.build,
                                  c.patch.version, 1, 2, 3};
    // A value the function does not use, so the check below proves that acceptance leaves the code
    // alone.
    int err = -99;
    EXPECT_EQ(UPDTCompareVersion(&sys, &patch, c.skipFloors, c.allowEqual, &err), c.err == 0 ? 0 : -1);
    EXPECT_EQ(err, c.err == 0 ? -99 : c.err);
    // Compares the full list, so a pair refused for its major version or age must not log the
    // build numbers as well.
    EXPECT_EQ(txmtest::SyslogMessages(), c.messages);
    if (c.extramsg.empty()) EXPECT_FALSE(tlibc::ExistsNoFollow(UPDT_MESSAGE_FILE));
    else EXPECT_EQ(txmtest::ReadFile(UPDT_MESSAGE_FILE), "extramsg=\"" + c.extramsg + "\"\n");

    std::string log = txmtest::ReadFileOr(UPDT_LOG_FILE, "");
    if (c.err != 0) {
        EXPECT_EQ(log, "");
    } else {
        // The third part is the build phase, 7 and 8 here, not the combined version: NewerBuild
        // gives "4.2.7.3800" to "4.3.8.3900".
        const std::string line = "Upgrade from version " + std::to_string(c.sys.major) + "." +
                                 std::to_string(c.sys.minor) + ".7." + std::to_string(c.sys.build) +
                                 " to version " + std::to_string(c.patch.major) + "." +
                                 std::to_string(c.patch.minor) + ".8." + std::to_string(c.patch.build);
        EXPECT_TRUE(std::regex_match(log, std::regex(R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d\t)" + line + "\n"))) << log;
    }
}

// The system's version picks the sentence: 200 is sent to TXM 2.2, 201 to 399 are sent to 4.0, and
// 400 goes on to the builds. In FloorsBeforeBuilds the update's build 100 is also too low, yet
// code 20 is reported because the age check comes first.
INSTANTIATE_TEST_SUITE_P(
    Cases, CompareVersion,
    testing::Values(
        Case{"NewerBuild", k42, kNewer, 0, 0, 0, {kBuilds}, ""},
        Case{"EqualBuild", k42, {4, 3, 403, 3800}, 0, 0, 10, {kSameBuild}, ""},
        Case{"EqualBuildAllowed", k42, {4, 3, 403, 3800}, 0, 1, 0, {kSameBuild}, ""},
        Case{"OlderBuildAllowed", k42, {4, 3, 403, 3799}, 1, 1, 10, {"orgBuildNumber = 3800, newBuildNumber=3799"},
             ""},
        Case{"SystemMajorOne", {1, 9, 109, 3800}, kNewer, 0, 0, 13, {"orgMajorVersion=1, patch version: 4"}, ""},
        Case{"UpdateMajorOne", k42, {1, 0, 100, 3900}, 1, 1, 13, {"orgMajorVersion=4, patch version: 1"}, ""},
        Case{"Version200", {2, 0, 200, 3800}, kNewer, 0, 0, 20, {"orgTXMVersion=200"}, kTo22},
        Case{"Version201", {2, 1, 201, 3800}, kNewer, 0, 0, 20, {"orgTXMVersion=201"}, kTo40},
        Case{"Version309", {3, 9, 309, 3800}, kNewer, 0, 0, 20, {"orgTXMVersion=309"}, kTo40},
        Case{"Version399", {3, 99, 399, 3800}, kNewer, 0, 0, 20, {"orgTXMVersion=399"}, kTo40},
        Case{"Version400", {4, 0, 400, 3800}, kNewer, 0, 0, 0, {kBuilds}, ""},
        Case{"FloorsSkipped", {2, 0, 200, 3800}, kNewer, 1, 0, 0, {kBuilds}, ""},
        // The floors come after the major versions and before the builds.
        Case{"FloorsBeforeBuilds", {3, 9, 309, 3800}, {4, 3, 403, 100}, 0, 0, 20, {"orgTXMVersion=309"}, kTo40}),
    [](const testing::TestParamInfo<Case> &info) { return info.param.name; });

TEST(CompareVersionMessage, ALaterRefusalReplacesTheSentence)
{
    // A second key shows that only the extramsg line is replaced and the rest of the file
    // survives.
    txmtest::WriteFile(UPDT_MESSAGE_FILE, "extramsg=\"earlier\"\nother=\"kept\"\n");
    UPDT_VERSION_INFO sys{"m", 2, 0, 200, 3800, 0};
    UPDT_PATCH_VERSION_INFO patch{"m", 4, 3, 0, 3900, 403, 1, 2, 3};
    int err = 0;
    EXPECT_EQ(UPDTCompareVersion(&sys, &patch, 0, 0, &err), -1);
    EXPECT_EQ(txmtest::ReadFile(UPDT_MESSAGE_FILE), "extramsg=\"" + kTo22 + "\"\nother=\"kept\"\n");
}

}  // namespace
