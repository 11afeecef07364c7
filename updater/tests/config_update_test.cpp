// The configuration migration: the run's record, the table walk, and the
// built updater's -c mode.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "err_messages.h"
#include "txm_test.h"
#include "updt_config_update.h"
#include "updt_report.h"

namespace {

// Tests the migration in layers: the walk over a table of steps, the reading of a version file and
// event name into a record, the two joined in one call, and last the built program run with -c.
// The fake steps talk to the cases through two globals: gResult holds what each step is to return,
// gRan collects the steps that ran. A case sets results, makes the call, then compares the return
// value with gRan, the system log or both. The globals and the log outlive a call, so whatever a
// case compares has to be cleared before it.
const std::string kVersionFile = "/etc.defaults/VERSION";

// Steps that record their row and return what the case asks of them.
std::vector<int> gRan;
// Indexed by the step's number, so N in Step<N> must stay below 8; kTable uses 0 to 6. The walk
// takes zero and positive values as success and negative ones as failure.
int gResult[8];

// The table stores plain function pointers, which carry no data of their own. Making the number a
// template argument gives each row a separate function that knows its slot in gResult and the
// number to leave in gRan.
template <int N>
int Step()
{
    gRan.push_back(N);
    return gResult[N];
}

// Mixed the way the real tables are: build-0 rows, a row whose build is
// above that of the rows after it, several events.
const UPDT_CONFIG_STEP kTable[] = {
    {0, Step<0>, UPDT_CONFIG_BEFORE_SERVICE_START},
    {0, Step<1>, UPDT_CONFIG_BEFORE_NETWORK_START},
    {3199, Step<2>, UPDT_CONFIG_BEFORE_SERVICE_START},
    {3134, Step<3>, UPDT_CONFIG_BEFORE_SERVICE_START},
    {3738, Step<4>, UPDT_CONFIG_BEFORE_NETWORK_START},
    {3736, Step<5>, UPDT_CONFIG_BEFORE_SERVICE_START},
    {0, Step<6>, UPDT_CONFIG_BEFORE_SPACE_ASSEMBLE},
    {0, nullptr, UPDT_CONFIG_ALL},
};

// The globals survive from one test to the next although gtest builds a new fixture for each, so a
// failure set in one test would leak into another without this reset. It runs once per test, not
// once per case: loops have to clear for themselves what they compare.
class ConfigUpdate : public testing::Test {
protected:
    void SetUp() override
    {
        gRan.clear();
        for (int &r : gResult) r = 0;
        txmtest::SyslogClear();
    }
};

// A row is due when its event is the one asked for, or all events are, and its build is 0 or not
// below the run's build. For build 3199 at service start, row 0 runs for its build 0, row 2
// because 3199 equals the run's build, row 3 is passed over because 3134 is lower, and row 5 runs
// for 3736. A build-0 row that succeeds logs nothing, so the UINT32_MAX case runs three steps and
// still expects an empty log.
TEST_F(ConfigUpdate, RunsTheRowsOfTheBuildAndEventInTableOrder)
{
    struct Case {
        uint32_t build;
        int event;
        std::vector<int> ran;
        std::vector<std::string> logged;
    };
    const Case cases[] = {
        // 3199 runs although the lower builds after it do not.
        {3199, UPDT_CONFIG_BEFORE_SERVICE_START, {0, 2, 5},
         {"update config for version: 3199", "update config for version: 3736"}},
        {3199, UPDT_CONFIG_BEFORE_NETWORK_START, {1, 4}, {"update config for version: 3738"}},
        {3134, UPDT_CONFIG_BEFORE_SERVICE_START, {0, 2, 3, 5},
         {"update config for version: 3199", "update config for version: 3134", "update config for version: 3736"}},
        {3199, UPDT_CONFIG_ALL, {0, 1, 2, 4, 5, 6},
         {"update config for version: 3199", "update config for version: 3738", "update config for version: 3736"}},
        // A build number of -1 is above every row's build.
        {UINT32_MAX, UPDT_CONFIG_ALL, {0, 1, 6}, {}},
        {1, UPDT_CONFIG_BEFORE_ZIZAD_START, {}, {}},
    };
    // Results above 0 count as success.
    gResult[2] = 1;
    gResult[5] = 7;
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.build) + " event " + std::to_string(c.event));
        gRan.clear();
        txmtest::SyslogClear();
        // The result is 0 in every case, including the last one, where no row has the event and
        // nothing runs.
        EXPECT_EQ(UPDTConfigUpdate(c.build, c.event, kTable), 0);
        EXPECT_EQ(gRan, c.ran);
        EXPECT_EQ(ErrMessages(), c.logged);
    }
}

// A failing step neither stops the later rows nor passes its own value on: results of -1 and -5
// end in a single -1. Row 3 logs its build first and a second line once it has failed, while the
// failing build-0 row logs one line only.
TEST_F(ConfigUpdate, FailingStepsAreLoggedAndTheWalkGoesOn)
{
    gResult[0] = -1;
    gResult[3] = -5;
    // Build 3000 lies below every nonzero build in the table, so all four service-start rows are
    // due and the two failures have successful rows after them.
    EXPECT_EQ(UPDTConfigUpdate(3000, UPDT_CONFIG_BEFORE_SERVICE_START, kTable), -1);
    EXPECT_EQ(gRan, (std::vector<int>{0, 2, 3, 5}));
    // A build-0 row names the run's build, the others their own.
    const std::vector<std::string> logged = {
        "failed to update config for version: 3000",
        "update config for version: 3199",
        "update config for version: 3134",
        "failed to exec 3134",
        "update config for version: 3736",
    };
    EXPECT_EQ(ErrMessages(), logged);
}

// The end row has build 0 and the event for all, so by the matching rule alone it would be due in
// this run. The walk has to recognise it as the end before calling its null step.
TEST_F(ConfigUpdate, TableOfOnlyTheEndRowRunsNothing)
{
    const UPDT_CONFIG_STEP empty[] = {{0, nullptr, UPDT_CONFIG_ALL}};
    EXPECT_EQ(UPDTConfigUpdate(1, UPDT_CONFIG_ALL, empty), 0);
    EXPECT_TRUE(ErrMessages().empty());
}

// The build is the leading number of the first buildnumber line: "  +42rc1" gives 42, and the 99
// further down is ignored. A result of 0 is refused, which covers both "0" and text without digits
// such as "beta", but -1 is accepted. The small fix number is optional and becomes -1 when its key
// is absent or its value empty, which keeps it apart from a real 0. Event names must match
// exactly, including case and trailing spaces.
TEST_F(ConfigUpdate, InfoIsReadFromTheVersionFileAndTheEventName)
{
    struct Case {
        std::string file;   // empty: no version file
        std::string event;
        int rc;
        UPDT_CONFIG_UPDATE_INFO info;
        std::string logged;
    };
    const std::string b3827 = "majorversion=\"4\"\nbuildnumber=\"3827\"\n";
    const Case cases[] = {
        {b3827, "before_network_start", 0, {3827, -1, 1},
         "Original info before upgrade, txmversion: 3827, smallfixnumber: -1, event: before_network_start"},
        {b3827, "before_space_assemble", 0, {3827, -1, 2},
         "Original info before upgrade, txmversion: 3827, smallfixnumber: -1, event: before_space_assemble"},
        {b3827, "before_zizad_start", 0, {3827, -1, 3},
         "Original info before upgrade, txmversion: 3827, smallfixnumber: -1, event: before_zizad_start"},
        {b3827, "before_service_start", 0, {3827, -1, 4},
         "Original info before upgrade, txmversion: 3827, smallfixnumber: -1, event: before_service_start"},
        {b3827 + "smallfixnumber=\"0\"\n", "all", 0, {3827, 0, 5},
         "Original info before upgrade, txmversion: 3827, smallfixnumber: 0, event: all"},
        {b3827 + "smallfixnumber=\"\"\n", "all", 0, {3827, -1, 5},
         "Original info before upgrade, txmversion: 3827, smallfixnumber: -1, event: all"},
        {"smallfixnumber=12\nbuildnumber=\"  +42rc1\"\nbuildnumber=99\n", "all", 0, {42, 12, 5},
         "Original info before upgrade, txmversion: 42, smallfixnumber: 12, event: all"},
        {"buildnumber=-1\n", "all", 0, {-1, -1, 5},
         "Original info before upgrade, txmversion: -1, smallfixnumber: -1, event: all"},
        {b3827, "All", -1, {}, "bad parameters: All"},
        {b3827, "all ", -1, {}, "bad parameters: all "},
        {b3827, "", -1, {}, "bad parameters: "},
        {"", "all", -1, {}, "failed to get buildnumber from /etc.defaults/VERSION"},
        {"majorversion=\"4\"\n", "all", -1, {}, "failed to get buildnumber from /etc.defaults/VERSION"},
        {"buildnumber=\n", "all", -1, {}, "failed to get buildnumber from /etc.defaults/VERSION"},
        {"buildnumber=\"0\"\n", "before_service_start", -1, {},
         "bad original version number: 0, event: before_service_start"},
        {"buildnumber=beta\n", "all", -1, {}, "bad original version number: beta, event: all"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.file + " / [" + c.event + "]");
        // A case with an empty file text means no file at all, so the one written by the case
        // before has to go first.
        txmtest::RemoveAll(kVersionFile);
        if (!c.file.empty()) txmtest::WriteFile(kVersionFile, c.file);
        txmtest::WriteFile("/etc.defaults/tervinfo.conf", "maxlanport=\"2\"\n");
        txmtest::MakeDirs("/var/lib/dpkg");
        txmtest::SyslogClear();
        UPDT_CONFIG_UPDATE_INFO info{};
        ASSERT_EQ(UPDTConfigUpdateInfoGet(kVersionFile.c_str(), c.event.c_str(), &info), c.rc);
        // The record is compared only after success; the refused cases list an empty one merely to
        // fill the field.
        if (c.rc == 0) {
            EXPECT_EQ(info.build, c.info.build);
            EXPECT_EQ(info.smallfix, c.info.smallfix);
            EXPECT_EQ(info.event, c.info.event);
        }
        // Success and refusal both log exactly one line, so an extra message fails the case too.
        EXPECT_EQ(ErrMessages(), std::vector<std::string>{c.logged});
    }
}

// The version file is valid here, leaving the null argument as the only reason to refuse. Each
// call logs the bare message, without the event name that an unknown event adds.
TEST_F(ConfigUpdate, InfoRefusesNullArguments)
{
    txmtest::WriteFile(kVersionFile, "buildnumber=3827\n");
    UPDT_CONFIG_UPDATE_INFO info{};
    EXPECT_EQ(UPDTConfigUpdateInfoGet(nullptr, "all", &info), -1);
    EXPECT_EQ(UPDTConfigUpdateInfoGet(kVersionFile.c_str(), nullptr, &info), -1);
    EXPECT_EQ(UPDTConfigUpdateInfoGet(kVersionFile.c_str(), "all", nullptr), -1);
    EXPECT_EQ(ErrMessages(), std::vector<std::string>(3, "bad parameters"));
}

// The record is read first, then the update table is walked, then the check table. A failure in
// either walk gives -1, and both failing gives -1 as well, not a sum.
TEST_F(ConfigUpdate, MigrationRunsTheChecksAfterAFailedUpdate)
{
    const UPDT_CONFIG_STEP update[] = {
        {0, Step<0>, UPDT_CONFIG_BEFORE_SERVICE_START},
        {0, nullptr, UPDT_CONFIG_ALL},
    };
    const UPDT_CONFIG_STEP check[] = {
        {0, Step<1>, UPDT_CONFIG_BEFORE_SERVICE_START},
        {0, nullptr, UPDT_CONFIG_ALL},
    };
    struct Case {
        int update, check, rc;
    };
    const Case cases[] = {{0, 0, 0}, {-1, 0, -1}, {0, -1, -1}, {-1, -1, -1}};
    txmtest::WriteFile(kVersionFile, "buildnumber=3827\n");
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.update) + " " + std::to_string(c.check));
        gRan.clear();
        gResult[0] = c.update;
        gResult[1] = c.check;
        EXPECT_EQ(UPDTConfigMigrate(kVersionFile.c_str(), "before_service_start", update, check), c.rc);
        // The order matters as much as the content: step 1 belongs to the check table and must
        // come after step 0, even when step 0 returned -1.
        EXPECT_EQ(gRan, (std::vector<int>{0, 1}));
    }

    // Without a record no step runs.
    gRan.clear();
    // One call fails on the null path, the other on an unknown event name. Both must return before
    // either table is touched, which the empty gRan shows.
    EXPECT_EQ(UPDTConfigMigrate(nullptr, "before_service_start", update, check), -1);
    EXPECT_EQ(UPDTConfigMigrate(kVersionFile.c_str(), "before_boot", update, check), -1);
    EXPECT_TRUE(gRan.empty());
}

// Runs the real program with its own tables, so the fake steps and the fixture play no part.
// Failure shows as exit status 255, the low byte of -1. Leaving out -p gives the same bare message
// as a null argument does in the direct call, and the last case puts -p before -c to show that the
// order is free.
TEST(ConfigUpdateMode, BuiltUpdaterMigratesAtABootEvent)
{
    struct Case {
        std::vector<std::string> args;
        std::string file;   // empty: no version file
        int status;
        std::string logged;
    };
    const std::string version = "buildnumber=\"9999\"\nsmallfixnumber=\"2\"\n";
    const Case cases[] = {
        // No row above the build is due; the event's build-0 checks find what they need.
        {{"-c", "before_network_start", "-p", kVersionFile}, version, 0,
         "Original info before upgrade, txmversion: 9999, smallfixnumber: 2, event: before_network_start"},
        {{"-c", "before_zizad_start", "-p", kVersionFile}, version, 0,
         "Original info before upgrade, txmversion: 9999, smallfixnumber: 2, event: before_zizad_start"},
        {{"-c", "before_nothing", "-p", kVersionFile}, version, 255, "bad parameters: before_nothing"},
        {{"-c", "all"}, version, 255, "bad parameters"},
        {{"-p", kVersionFile, "-c", "all"}, "smallfixnumber=\"2\"\n", 255,
         "failed to get buildnumber from /etc.defaults/VERSION"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.args[1] + " " + std::to_string(c.args.size()));
        txmtest::RemoveAll(kVersionFile);
        if (!c.file.empty()) txmtest::WriteFile(kVersionFile, c.file);
        txmtest::WriteFile("/etc.defaults/tervinfo.conf", "maxlanport=\"2\"\n");
        txmtest::MakeDirs("/var/lib/dpkg");
        txmtest::SyslogClear();
        std::vector<std::string> argv = {UPDATER_PATH};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        auto r = txmtest::Run(argv);
        EXPECT_EQ(r.status, c.status);
        auto messages = ErrMessages();
        // Stops the test before the two lines are indexed. Only these first two are compared, so
        // later messages would not fail a case.
        ASSERT_GE(messages.size(), 2u);
        EXPECT_EQ(messages[0], "Start of the updater...");
        EXPECT_EQ(messages[1], c.logged);
        // The mode writes nothing after the start-up's line.
        EXPECT_EQ(txmtest::ReadFile(UPDT_PROGRESS_FILE), "A:0:      ");
    }
}

}  // namespace
