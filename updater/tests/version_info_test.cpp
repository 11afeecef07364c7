// The version records of a system and of an update, read from their files.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <climits>
#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "txm_test.h"
#include "updt_version.h"

namespace {

using Keys = std::map<std::string, std::optional<std::string>>;

// key="value" lines; a key set to nullopt is left out.
void WriteKeys(const std::string &path, const Keys &keys)
{
    // Keys is a sorted map, so the lines come out in alphabetical order whatever order a row lists
    // them in, and an empty map gives an empty file.
    std::string text;
    for (const auto &[key, value] : keys) {
        // The value is written without escaping, so a quote inside it would end it early.
        if (value) text += key + "=\"" + *value + "\"\n";
    }
    txmtest::WriteFile(path, text);
}

Keys With(Keys keys, const Keys &changes)
{
    // The map was passed by value, so the shared base set stays intact for other rows. Assigning
    // nullopt keeps the key in the map but makes WriteKeys leave its line out, which is how a row
    // removes a key.
    for (const auto &[key, value] : changes) keys[key] = value;
    return keys;
}

void ExpectSameRecord(const UPDT_VERSION_INFO &got, const UPDT_VERSION_INFO &want)
{
    // Compared field by field, because a comparison of raw memory would also see the bytes after
    // the end of the model string and any padding.
    EXPECT_STREQ(got.unique, want.unique);
    EXPECT_EQ(got.major, want.major);
    EXPECT_EQ(got.minor, want.minor);
    EXPECT_EQ(got.version, want.version);
    EXPECT_EQ(got.buildnumber, want.buildnumber);
    EXPECT_EQ(got.buildphase, want.buildphase);
}

void ExpectSameRecord(const UPDT_PATCH_VERSION_INFO &got, const UPDT_PATCH_VERSION_INFO &want)
{
    // ExpectRead picks between the two overloads by the type of the record it is given.
    EXPECT_STREQ(got.unique, want.unique);
    EXPECT_EQ(got.major, want.major);
    EXPECT_EQ(got.minor, want.minor);
    EXPECT_EQ(got.buildphase, want.buildphase);
    EXPECT_EQ(got.buildnumber, want.buildnumber);
    EXPECT_EQ(got.version, want.version);
    EXPECT_EQ(got.extractsize, want.extractsize);
    EXPECT_EQ(got.packageextractsize, want.packageextractsize);
    EXPECT_EQ(got.indexdbextractsize, want.indexdbextractsize);
}

// A reader's answer against its row (the code starts as -99): the result,
// the code, the log, and the record when every key was read (also when it
// was then found invalid).
template <typename Case, typename Info>
void ExpectRead(const Case &c, int ret, int err, const Info &info)
{
    // Success must leave the code at its starting value of -99; a failure returns -1 and must
    // replace it.
    EXPECT_EQ(ret, c.err == 0 ? 0 : -1);
    EXPECT_EQ(err, c.err == 0 ? -99 : c.err);
    EXPECT_EQ(txmtest::SyslogMessages(), c.messages);
    // A "bad buildnumber" line is logged only after every key was read, so the record is complete
    // although the call failed. For other failures its content is left unchecked. The test for an
    // empty list must come before front(), as a failure may log nothing, like the update's row
    // NoModel.
    if (c.err == 0 || (!c.messages.empty() && c.messages.front().rfind("bad buildnumber", 0) == 0)) {
        ExpectSameRecord(info, c.info);
    }
}

const std::string kModel = "tervalon_x86_tx1215+";
constexpr char k32[] = "mmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmm";  // a model identifier of 32 characters

// ---- the system's record ----

const Keys kSystem = {{"majorversion", "4"}, {"minorversion", "2"}, {"buildphase", "1"}, {"buildnumber", "3800"}};

// The model comes from another file than the numbers, and the code tells them apart: 8 for the
// model, 6 for the version file. The limits concern the length of the text and not its value:
// "00004" is refused as a major version although it means 4, and so are a phase of 17 characters,
// a build number of 9 and a model of 33.
struct SysCase {
    const char *name;
    Keys version;                        // "etc.defaults/VERSION"
    std::optional<std::string> unique;   // "unique" of "etc.defaults/tervinfo.conf"
    int err;                             // 0: read
    std::vector<std::string> messages;
    UPDT_VERSION_INFO info;              // compared when the keys were all read
};

void PrintTo(const SysCase &c, std::ostream *os)
{
    *os << c.name;
}

class SysVersion : public testing::TestWithParam<SysCase> {};

TEST_P(SysVersion, ReadsTheRecordUnderTheRoot)
{
    const SysCase &c = GetParam();
    WriteKeys("/tmpRoot/etc.defaults/VERSION", c.version);
    // The unrelated first key makes sure the model is looked up by name and not taken from the
    // first line.
    WriteKeys("/tmpRoot/etc.defaults/tervinfo.conf", {{"supportraid", "yes"}, {"unique", c.unique}});
    // Cleared after the setup, because ExpectRead compares the complete list of messages.
    txmtest::SyslogClear();

    UPDT_VERSION_INFO info{};
    int err = -99;
    int ret = UPDTGetSysVersion("/tmpRoot", &info, &err);
    ExpectRead(c, ret, err, info);
}

const std::string kSysVersionFile = "/tmpRoot/etc.defaults/VERSION";

// The version is major * 100 plus the last two digits of minor: 4 and 2 give 402, while 4 and 105
// give 405 and not 505. Numbers are read from the leading digits, so "3801b" becomes 3801 and
// "rc2" becomes 0, which is fine for a phase. A build number of 0 is refused, and so is a version
// below 100, such as 0 * 100 + 99 = 99.
INSTANTIATE_TEST_SUITE_P(
    Cases, SysVersion,
    testing::Values(
        SysCase{"Valid", kSystem, kModel, 0, {}, {"tervalon_x86_tx1215+", 4, 2, 402, 3800, 1}},
        SysCase{"MinorAbove99", With(kSystem, {{"minorversion", "105"}}), k32, 0, {}, {"mmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmm", 4, 105, 405, 3800, 1}},
        SysCase{"NumbersFromText", With(kSystem, {{"buildphase", "rc2"}, {"buildnumber", "3801b"}}), kModel, 0, {},
                {"tervalon_x86_tx1215+", 4, 2, 402, 3801, 0}},
        SysCase{"NoModel", kSystem, std::nullopt, 8, {"fail to read company in /tmpRoot/etc.defaults/tervinfo.conf"},
                {}},
        SysCase{"ModelTooLong", kSystem, std::string(k32) + "x", 8,
                {"fail to read company in /tmpRoot/etc.defaults/tervinfo.conf"}, {}},
        SysCase{"NoMajor", With(kSystem, {{"majorversion", std::nullopt}}), kModel, 6,
                {"fail to read major version in " + kSysVersionFile}, {}},
        SysCase{"MajorTooLong", With(kSystem, {{"majorversion", "00004"}}), kModel, 6,
                {"fail to read major version in " + kSysVersionFile}, {}},
        SysCase{"NoMinor", With(kSystem, {{"minorversion", std::nullopt}}), kModel, 6,
                {"fail to read minor version in " + kSysVersionFile}, {}},
        SysCase{"PhaseTooLong", With(kSystem, {{"buildphase", std::string(17, '1')}}), kModel, 6,
                {"fail to read buildphase in " + kSysVersionFile}, {}},
        SysCase{"NoBuild", With(kSystem, {{"buildnumber", std::nullopt}}), kModel, 6,
                {"fail to read buildnumber in " + kSysVersionFile}, {}},
        SysCase{"BuildTooLong", With(kSystem, {{"buildnumber", "123456789"}}), kModel, 6,
                {"fail to read buildnumber in " + kSysVersionFile}, {}},
        SysCase{"EmptyVersionFile", {}, kModel, 6, {"fail to read major version in " + kSysVersionFile}, {}},
        SysCase{"BuildZero", With(kSystem, {{"buildnumber", "0"}}), kModel, 6,
                {"bad buildnumber or version of system in [/tmpRoot]: 0, 4, 2"},
                {"tervalon_x86_tx1215+", 4, 2, 402, 0, 1}},
        SysCase{"VersionBelow100", With(kSystem, {{"majorversion", "0"}, {"minorversion", "99"}}), kModel, 6,
                {"bad buildnumber or version of system in [/tmpRoot]: 3800, 0, 99"},
                {"tervalon_x86_tx1215+", 0, 99, 99, 3800, 1}}),
    [](const testing::TestParamInfo<SysCase> &info) { return info.param.name; });

TEST(SysVersionRoot, RunningSystemIsReadUnderSlash)
{
    // Only the numbers are in place at first, so the first call must fail on the model with code
    // 8.
    WriteKeys("/etc.defaults/VERSION", kSystem);
    UPDT_VERSION_INFO info{};
    int err = 0;
    EXPECT_EQ(UPDTGetSysVersion("/", &info, &err), -1);
    EXPECT_EQ(err, 8);
    // The root is joined with "/etc.defaults", so a root of "/" yields two slashes, which the
    // system treats as one.
    EXPECT_EQ(txmtest::SyslogMessages(), std::vector<std::string>{"fail to read company in //etc.defaults/tervinfo.conf"});

    WriteKeys("/etc.defaults/tervinfo.conf", {{"unique", kModel}});
    // The same call succeeds once the model file exists, so the failure before came from that file
    // alone.
    EXPECT_EQ(UPDTGetSysVersion("/", &info, &err), 0);
    EXPECT_EQ(info.buildnumber, 3800);
}

// ---- the update's record ----

const Keys kPatch = {{"unique", kModel},          {"majorversion", "4"},
                     {"minorversion", "2"},       {"buildphase", "0"},
                     {"buildnumber", "3900"},     {"extractsize", "5000000000"},
                     {"packageextractsize", "12"}, {"indexdbextractsize", "-3"}};
const std::string kUpdateDir = "/tmp/upd@te";
const std::string kPatchFile = kUpdateDir + "/VERSION";

// Unlike the system's record, everything here comes from a single VERSION file, the model
// included. A model that is missing or too long gives code 9 without any message, while a missing
// number gives 7 and a line that names it.
struct PatchCase {
    const char *name;
    Keys version;
    int err;
    std::vector<std::string> messages;
    UPDT_PATCH_VERSION_INFO info;  // compared when the keys were all read
};

void PrintTo(const PatchCase &c, std::ostream *os)
{
    *os << c.name;
}

class PatchVersion : public testing::TestWithParam<PatchCase> {};

TEST_P(PatchVersion, ReadsTheUpdatesVersionFile)
{
    const PatchCase &c = GetParam();
    // Each row replaces the file at the same path, so nothing of the previous row's keys remains.
    WriteKeys(kPatchFile, c.version);
    txmtest::SyslogClear();

    UPDT_PATCH_VERSION_INFO info{};
    int err = -99;
    int ret = UPDTGetPatchVersion(kUpdateDir.c_str(), &info, &err);
    ExpectRead(c, ret, err, info);
}

// The fields after the model are major, minor, phase, build number, version and the three sizes.
// 5000000000 does not fit in 32 bits, so it proves that the size is read at full width, and -3
// shows that a negative size is passed on as it stands.
const UPDT_PATCH_VERSION_INFO kPatchInfo = {"tervalon_x86_tx1215+", 4, 2, 0, 3900, 402, 5000000000LL, 12, -3};

// Starts from the valid record so that a row states only what differs. The parameter is a plain
// function pointer, so the lambdas given here cannot capture; they can still use k32 because it
// lives at namespace scope.
UPDT_PATCH_VERSION_INFO PatchInfo(void (*edit)(UPDT_PATCH_VERSION_INFO &))
{
    UPDT_PATCH_VERSION_INFO info = kPatchInfo;
    edit(info);
    return info;
}

// A text value may have up to 127 characters: a model of 127 is accepted and then cut to 32, while
// a model or build number of 128 is refused. This differs from the system's reader, which refuses
// a model of 33 outright. The checks after reading are the same in both: the build number must not
// be 0 and the version must reach 100.
INSTANTIATE_TEST_SUITE_P(
    Cases, PatchVersion,
    testing::Values(
        PatchCase{"Valid", kPatch, 0, {}, kPatchInfo},
        // A long model identifier is read and cut to the record's 32 characters.
        PatchCase{"ModelOf127", With(kPatch, {{"unique", std::string(k32) + std::string(95, 'x')}}), 0, {},
                  PatchInfo([](UPDT_PATCH_VERSION_INFO &i) { snprintf(i.unique, sizeof i.unique, "%s", k32); })},
        PatchCase{"MajorOne", With(kPatch, {{"majorversion", "1"}, {"minorversion", "0"}}), 0, {},
                  PatchInfo([](UPDT_PATCH_VERSION_INFO &i) {
                      i.major = 1;
                      i.minor = 0;
                      // 1 * 100 + 0 is the lowest version the reader lets through. Refusing an
                      // update of major version 1 is left to UPDTCompareVersion.
                      i.version = 100;
                  })},
        PatchCase{"NumbersPastInt", With(kPatch, {{"majorversion", "99999999999"}}), 0, {},
                  PatchInfo([](UPDT_PATCH_VERSION_INFO &i) {
                      // 99999999999 is held at INT_MAX instead of wrapping round, and the version
                      // computed from it stays at INT_MAX as well.
                      i.major = INT_MAX;
                      i.version = INT_MAX;
                  })},
        PatchCase{"NoModel", With(kPatch, {{"unique", std::nullopt}}), 9, {}, {}},
        PatchCase{"ModelOf128", With(kPatch, {{"unique", std::string(128, 'm')}}), 9, {}, {}},
        PatchCase{"NoMajor", With(kPatch, {{"majorversion", std::nullopt}}), 7, {"Fail to read new major version"}, {}},
        PatchCase{"NoMinor", With(kPatch, {{"minorversion", std::nullopt}}), 7, {"Fail to read new minor version"}, {}},
        PatchCase{"NoPhase", With(kPatch, {{"buildphase", std::nullopt}}), 7, {"Fail to read new build phase"}, {}},
        PatchCase{"NoBuild", With(kPatch, {{"buildnumber", std::nullopt}}), 7, {"Fail to read new build number"}, {}},
        PatchCase{"BuildOf128", With(kPatch, {{"buildnumber", std::string(128, '1')}}), 7,
                  {"Fail to read new build number"}, {}},
        PatchCase{"NoExtractSize", With(kPatch, {{"extractsize", std::nullopt}}), 7, {"Fail to get patch size"}, {}},
        PatchCase{"NoPackageSize", With(kPatch, {{"packageextractsize", std::nullopt}}), 7,
                  {"Fail to get package size"}, {}},
        PatchCase{"NoIndexdbSize", With(kPatch, {{"indexdbextractsize", std::nullopt}}), 7,
                  {"Fail to get indexdb size"}, {}},
        PatchCase{"BuildZero", With(kPatch, {{"buildnumber", "0"}}), 7,
                  {"bad buildnumber or version of patch in [/tmp/upd@te/VERSION]: 0, 4, 2"},
                  PatchInfo([](UPDT_PATCH_VERSION_INFO &i) { i.buildnumber = 0; })},
        PatchCase{"VersionBelow100", With(kPatch, {{"majorversion", "0"}, {"minorversion", "199"}}), 7,
                  {"bad buildnumber or version of patch in [/tmp/upd@te/VERSION]: 3900, 0, 199"},
                  PatchInfo([](UPDT_PATCH_VERSION_INFO &i) {
                      i.major = 0;
                      i.minor = 199;
                      // Only the last two digits of minor count: 0 * 100 + 99 is 99, just below
                      // the limit, although minor itself is 199.
                      i.version = 99;
                  })}),
    [](const testing::TestParamInfo<PatchCase> &info) { return info.param.name; });

TEST(PatchVersionFile, MustBeARegularNonEmptyFileItsOwnerMayRead)
{
    struct Case {
        const char *name;
        void (*make)();
    };
    // All four states must look alike to the caller, with the same code 7 and the same single
    // message.
    const Case cases[] = {
        {"missing", [] {}},
        {"empty", [] { txmtest::WriteFile(kPatchFile, ""); }},
        {"not owner-readable",
         [] {
             WriteKeys(kPatchFile, kPatch);
             // Group and others may read the file but its owner may not. Root can open a file
             // whatever its mode, so a reader running as root has to look at the mode bits to
             // refuse it.
             chmod(kPatchFile.c_str(), 0044);
         }},
        {"a directory", [] { txmtest::MakeDirs(kPatchFile); }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The row before may have left VERSION as a file or with odd permissions, so each row
        // starts from a fresh folder.
        txmtest::RemoveAll(kUpdateDir);
        txmtest::MakeDirs(kUpdateDir);
        c.make();
        txmtest::SyslogClear();
        UPDT_PATCH_VERSION_INFO info{};
        // Starts at 0, the value for success, so the 7 expected below must have been stored by the
        // call.
        int err = 0;
        EXPECT_EQ(UPDTGetPatchVersion(kUpdateDir.c_str(), &info, &err), -1);
        EXPECT_EQ(err, 7);
        EXPECT_EQ(txmtest::SyslogMessages(), std::vector<std::string>{"the file [/tmp/upd@te/VERSION]"});
    }
}

TEST(VersionReaders, NullArgumentsAreRefusedWithoutACode)
{
    UPDT_VERSION_INFO sys{};
    UPDT_PATCH_VERSION_INFO patch{};
    // Must still be -99 after all the calls, which shows that a null argument is refused without
    // storing a code, even when the pointer for the code is valid.
    int err = -99;
    EXPECT_EQ(UPDTGetSysVersion(nullptr, &sys, &err), -1);
    EXPECT_EQ(UPDTGetSysVersion("/", nullptr, &err), -1);
    // Without a place for the code the call is refused too, even though its other arguments are
    // usable.
    EXPECT_EQ(UPDTGetSysVersion("/", &sys, nullptr), -1);
    EXPECT_EQ(UPDTGetPatchVersion(nullptr, &patch, &err), -1);
    EXPECT_EQ(UPDTGetPatchVersion("/tmp", nullptr, &err), -1);
    EXPECT_EQ(UPDTGetPatchVersion("/tmp", &patch, nullptr), -1);
    // The records are still all zeros, yet the only message is the one about parameters, so the
    // null check comes before any comparison of versions.
    EXPECT_EQ(UPDTCompareVersion(nullptr, &patch, 0, 0, &err), -1);
    EXPECT_EQ(UPDTCompareVersion(&sys, nullptr, 0, 0, &err), -1);
    EXPECT_EQ(UPDTCompareVersion(&sys, &patch, 0, 0, nullptr), -1);
    EXPECT_EQ(err, -99);
    // One message for each of the nine calls above; a call added there needs this count raised.
    EXPECT_EQ(txmtest::SyslogMessages(), std::vector<std::string>(9, "bad parameters"));
}

}  // namespace
