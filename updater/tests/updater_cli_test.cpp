// The built updater command, run inside the sandbox.
#include <gtest/gtest.h>

#include <syslog.h>

#include <regex>
#include <string>
#include <vector>

#include "err_messages.h"
#include "txm_lock_holder.h"
#include "txm_test.h"
#include "updt_report.h"
#include "updt_result.h"

namespace {

// Runs the built updater as a child process and judges it from outside, by exit status, standard
// output, logged messages, the progress file and the update log. Run puts the program's path
// before a test's arguments, and Messages, Logged and ModeRan then look at what that run logged.
// Loops that judge messages clear the syslog before each run, since lines of an earlier row would
// count for the next. The last test starts no process and checks the table of result names
// instead.
const std::string kUpdater = UPDATER_PATH;
// The whole progress file as start-up leaves it, trailing blanks included. It is still there after
// a run whose mode records no progress of its own.
const std::string kStartLine = "A:0:      ";
// Used with regex_match, which must cover the whole text, so a second line or a missing newline
// fails the test.
const std::regex kLogLine(R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d\tStart of the update\.\.\.\n)");

class Updater : public testing::Test {
protected:
    static txmtest::RunResult Run(const std::vector<std::string> &args)
    {
        std::vector<std::string> argv = {kUpdater};
        argv.insert(argv.end(), args.begin(), args.end());
        return txmtest::Run(argv);
    }

    static std::vector<std::string> Messages() { return ErrMessages(); }

    static bool Logged(const std::string &message)
    {
        // Compares whole messages; a line that merely contains the text does not count.
        for (const auto &m : Messages()) {
            if (m == message) return true;
        }
        return false;
    }

    // Start-up and the options log only these lines; any other is a mode's.
    static bool ModeRan()
    {
        for (const auto &m : Messages()) {
            // rfind with position 0 is a prefix test, needed because the option letter follows the
            // bracket. Since every other line counts as a mode's, a new start-up message must be
            // added here, or the tests that expect no mode to run will fail.
            if (m != "Start of the updater..." && m.rfind("updater: invalid option [", 0) != 0) return true;
        }
        return false;
    }
};

TEST_F(Updater, StartUpReportsBeforeTheOptionsAreRead)
{
    auto r = Run({"-h"});
    EXPECT_EQ(r.status, 0);
    auto messages = Messages();
    // Stops the test before front() is called on an empty vector.
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(messages.front(), "Start of the updater...");
    // Even -h, which updates nothing, leaves the progress record and the log line, so both are
    // written ahead of option handling.
    EXPECT_EQ(txmtest::ReadFile(UPDT_PROGRESS_FILE), kStartLine);
    EXPECT_TRUE(std::regex_match(txmtest::ReadFile(UPDT_LOG_FILE), kLogLine));
}

TEST_F(Updater, HelpPrintsTheUsageAndEndsAtOnce)
{
    const std::string usage =
        "TXM firmware updater\n"
        "updater [-h] [[-g][-v vol][-x]] [[-c before_network_start|before_service_start][-p version file]] [-d vol]\n"
        " -g: for group update\n"
        " -c: Do configuration upgrade\n"
        " -p: version file path for '-c' option \n"
        " -v: specify an avaible volume for upgrade task.\n"
        " -x: decompress hda1.tgz to TervUpgrade.tar, default to mv hda1.tgz to TervUpgrade.tar.gz\n"
        " -d: specify an upd@ter path and check version of system on disk.\n";
    // "-h" wins over a mode chosen before it, and it ends the run before a later bad option is
    // reached: "-h -z" exits with 0, while "-g -z -h" in the next test stops at "-z".
    const std::vector<std::vector<std::string>> cases = {
        {"-h"},
        {"-c", "all", "-h"},
        {"-d", "/volume1/upd@te", "-h"},
        {"-h", "-z"},
    };
    for (const auto &args : cases) {
        SCOPED_TRACE(args.size() > 1 ? args[0] + " " + args[1] : args[0]);
        txmtest::SyslogClear();
        auto r = Run(args);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, usage);
        EXPECT_FALSE(ModeRan());
    }
}

TEST_F(Updater, InvalidOptionsEndTheRunWithMinusOne)
{
    struct Case {
        std::vector<std::string> args;
        // The letter expected in the log: '?' for an unknown option or a missing value, the
        // option's own letter for a value that is too long.
        char shown;
    };
    // 32 characters with the slash, one more than the longest volume that is accepted.
    const std::string longVolume = "/" + std::string(31, 'v');
    const Case cases[] = {
        {{"-z"}, '?'},
        {{"-v"}, '?'},
        {{"-c", "all", "-p"}, '?'},
        {{"-g", "-z", "-h"}, '?'},
        // Values longer than their setting would be cut to another path.
        {{"-v", longVolume}, 'v'},
        {{"-r", longVolume}, 'r'},
        {{"-d", longVolume}, 'd'},
        {{"-c", std::string(64, 'e')}, 'c'},
        {{"-c", "all", "-p", "/" + std::string(127, 'p')}, 'p'},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.args[0] + " ... [" + c.shown + "]");
        txmtest::SyslogClear();
        // Removed so that the start line read below can only come from this run.
        txmtest::RemoveAll(UPDT_PROGRESS_FILE);
        auto r = Run(c.args);
        // An exit status keeps only the low eight bits, so -1 arrives as 255.
        EXPECT_EQ(r.status, 255);
        EXPECT_TRUE(Logged(std::string("updater: invalid option [") + c.shown + "]"));
        EXPECT_FALSE(ModeRan());
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(txmtest::ReadFile(UPDT_PROGRESS_FILE), kStartLine);
    }
}

TEST_F(Updater, ValuesThatFitTheirSettingAreKept)
{
    // Each value is the longest that fits: 31 characters for a volume, 63 for an event and 127 for
    // a version file. The test above uses one character more for each and expects a refusal.
    const std::string volume = "/" + std::string(30, 'v');
    const std::string event = std::string(63, 'e');
    const std::string versionFile = "/" + std::string(126, 'p');
    struct Case {
        std::vector<std::string> args;
        std::string shown;
        int status;
        bool byName = false;  // started as "updater": the update is "upd@te" in the volume
    };
    // Entered only when the volume is kept whole; -r goes on to the boot
    // images, which the empty update lacks.
    txmtest::MakeDirs(volume + "/upd@te");
    // Each row looks for a message that shows the value was taken. Where the value itself is
    // logged, as in "bad parameters: " followed by all 63 letters, a cut would show as a mismatch.
    const Case cases[] = {
        {{"-v", volume}, "the file [" + volume + "/upd@te/VERSION]", UPDT_RESULT_PATCH_VERSION, true},
        {{"-r", volume}, "fail to initialize patch info", UPDT_RESULT_BOOT_IMAGES, true},
        {{"-c", event, "-p", "/etc.defaults/VERSION"}, "bad parameters: " + event, 255},
        {{"-c", "all", "-p", versionFile}, "failed to get buildnumber from " + versionFile, 255},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.args[0]);
        txmtest::SyslogClear();
        // bash receives the program's path as $0 and the options as "$@". exec -a replaces the
        // shell with the updater under the name "updater", so the status is the updater's own and
        // not one of the shell.
        std::vector<std::string> byName = {"/bin/bash", "-c", "exec -a updater \"$0\" \"$@\"", kUpdater};
        byName.insert(byName.end(), c.args.begin(), c.args.end());
        auto r = c.byName ? txmtest::Run(byName) : Run(c.args);
        EXPECT_EQ(r.status, c.status);
        bool found = false;
        // Any message containing the fragment will do, as the number and order of the other lines
        // are not under test here.
        for (const auto &m : Messages()) found = found || m.find(c.shown) != std::string::npos;
        EXPECT_TRUE(found) << c.shown;
    }
}

TEST_F(Updater, RunsExactlyOneMode)
{
    struct Case {
        std::vector<std::string> args;
        bool networkInstall;
        std::string mode;   // the line of the mode that ran
        std::string progress;
        int status;
    };
    // The full update runs from the program's directory, which holds no
    // update: the analysis refuses it, and -g and -r, which skip the
    // analysis, find no required image before the boot partition.
    const std::string full = "This is X86 platform";
    // The number in a failed full update's progress is negative and goes with the exit status: -7
    // with UPDT_RESULT_PATCH_VERSION, -19 with UPDT_RESULT_BOOT_IMAGES. The configuration mode
    // leaves the start line untouched and ends with 255.
    const Case cases[] = {
        {{}, false, full, "A:-7:      ", UPDT_RESULT_PATCH_VERSION},
        {{"-g", "-x", "-v", "/volume2"}, false, full, "P:-19:      ", UPDT_RESULT_BOOT_IMAGES},
        {{"-r", "/volume3"}, true, full, "P:-19:      ", UPDT_RESULT_BOOT_IMAGES},
        {{"-c", "before_network_start", "-p", "/etc.defaults/VERSION"}, false,
         "failed to get buildnumber from /etc.defaults/VERSION", kStartLine, 255},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.mode);
        // Set both ways for every row, so that the state of /initrd never carries over from the
        // row before.
        if (c.networkInstall) txmtest::RemoveAll("/initrd");
        else txmtest::WriteFile("/initrd", "");
        txmtest::SyslogClear();
        txmtest::RemoveAll(UPDT_PROGRESS_FILE);
        auto r = Run(c.args);
        EXPECT_EQ(r.status, c.status);
        auto messages = Messages();
        // Guards the index below: entry 0 is the start line that each run logs, entry 1 the first
        // line of the mode.
        ASSERT_GE(messages.size(), 2u);
        EXPECT_EQ(messages[1], c.mode);
        EXPECT_EQ(txmtest::ReadFile(UPDT_PROGRESS_FILE), c.progress);
    }
}

TEST_F(Updater, LogOverTenThousandBytesIsEmptiedFirst)
{
    struct Case {
        size_t size;
        bool kept;
    };
    // The limit is exclusive: a log of exactly 10000 bytes is kept and 10001 bytes are emptied.
    const Case cases[] = {{9999, true}, {10000, true}, {10001, false}, {40000, false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.size);
        const std::string old(c.size, 'o');
        txmtest::WriteFile(UPDT_LOG_FILE, old);
        ASSERT_EQ(Run({"-h"}).status, 0);
        std::string log = txmtest::ReadFile(UPDT_LOG_FILE);
        // The old text has no newline, so the new line must follow its last byte directly: after
        // 10000 kept bytes, the start line begins at offset 10000. An emptied log must hold the
        // start line alone.
        std::string before = c.kept ? old : "";
        // A log shorter than the kept text would make substr below throw, so the test stops here
        // first.
        ASSERT_GE(log.size(), before.size());
        EXPECT_EQ(log.compare(0, before.size(), before), 0);
        EXPECT_TRUE(std::regex_match(log.substr(before.size()), kLogLine)) << log.substr(before.size());
    }
}

TEST_F(Updater, GoesOnWhenTheProgressFileStaysLocked)
{
    // Differs from the start line, so that a write despite the lock would show.
    txmtest::WriteFile(UPDT_PROGRESS_FILE, "R:0:      ");
    txmtest::WriteFile(UPDT_PROGRESS_LOCK_FILE, "", 0600);
    LockHolder holder(UPDT_PROGRESS_LOCK_FILE);
    auto r = Run({"-c", "all", "-p", "/etc.defaults/VERSION"});
    // The 255 is the mode's own failure on a version file without a build number, as in
    // RunsExactlyOneMode, and not an effect of the lock.
    EXPECT_EQ(r.status, 255);
    EXPECT_TRUE(ModeRan());
    EXPECT_EQ(txmtest::ReadFile(UPDT_PROGRESS_FILE), "R:0:      ");
}

TEST(ResultNames, EveryCodeHasItsName)
{
    const std::vector<std::pair<std::string, std::vector<int>>> names = {
        {"upgrade_success", {0}},
        {"error_dirop", {1, 2, 3}},
        {"error_bootmediaop", {4, 5, 18, 19}},
        {"error_read_ver", {6}},
        {"error_read_patch_ver", {7}},
        {"error_read_mod", {8}},
        {"error_read_patch_mod", {9}},
        {"error_version", {10}},
        {"error_model", {11}},
        {"error_company", {12}},
        {"error_patch", {13, 26, 33}},
        {"error_bkp_bootmedia", {15}},
        {"error_bootmedia_space", {16}},
        {"error_memory", {23}},
        {"error_reboot", {24}},
        {"error_ha_remote", {25}},
        {"error_mkfs", {32, 34, 35}},
        {"error_apply_lock", {41}},
        {"error_download", {46}},
        {"error_upgrade_local_volume_abnormal", {48}},
        {"error_ha_is_not_healthy", {49}},
        {"error_update_unknown",
         {14, 17, 20, 21, 22, 27, 28, 29, 30, 31, 36, 37, 38, 39, 40, 42, 43, 44, 45, 47, 50}},
    };
    // Counts how often each code is listed. The final loop wants exactly one, so a code that is
    // left out fails just as a duplicate does; the lists cover 0 to 50, and a newly added code
    // needs an entry here.
    std::vector<int> seen(UPDT_RESULT_COUNT, 0);
    for (const auto &[name, codes] : names) {
        for (int code : codes) {
            // Checked before the code indexes both the counter and the table of names.
            ASSERT_LT(code, UPDT_RESULT_COUNT);
            ++seen[code];
            EXPECT_STREQ(gUpdateResultNames[code], name.c_str()) << code;
        }
    }
    for (int code = 0; code < UPDT_RESULT_COUNT; ++code) EXPECT_EQ(seen[code], 1) << code;
}

}  // namespace
