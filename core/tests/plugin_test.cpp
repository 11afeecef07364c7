// Hook scripts: the version probe, the environment of an action, hanging and odd-named scripts, failures.
#include <gtest/gtest.h>

#include <dirent.h>
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "tlibc.h"
#include "txm_test.h"

namespace {

using Clock = std::chrono::steady_clock;

// A hook's environment is compared with this entry as one whole string, so a changed order of the
// directories fails the tests just as a missing one does.
constexpr const char *kPath =
    "PATH=/sbin:/bin:/usr/sbin:/usr/bin:/usr/terv/sbin:/usr/terv/bin:/usr/local/sbin:/usr/local/bin";

double SecondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// A hook script that answers the version probe with `answer` (printf
// format) and logs each action with its initial environment to /tmp/hooks/<log>.
std::string Script(const std::string &answer, const std::string &log, const std::string &onAction = "")
{
    // `answer` lands inside a single-quoted printf format, so "2.0\\n" in C++ prints 2.0 and a
    // newline. `onAction` runs before the logging block, and an exec in it replaces the shell, so
    // nothing is logged. The block reads /proc/$$/environ, which holds what the shell was started
    // with, not variables it sets later. Each block is the flag, one line per variable and an
    // empty line.
    return "#!/bin/sh\n"
           "case \"$1\" in\n"
           "--sdk-mod-ver) printf '" + answer + "' ;;\n"
           "--pre|--post) " + onAction + "\n"
           "  { echo \"$1\"; tr '\\0' '\\n' < /proc/$$/environ; echo; } >> '/tmp/hooks/" + log + "' ;;\n"
           "esac\n";
}

std::vector<std::string> Scripts(const TERV_PLUGIN_HANDLE &h)
{
    std::vector<std::string> out;
    // A null list gives an empty vector, so a handle without scripts can be compared like the
    // others.
    for (int i = 0; h.pScripts != nullptr && i < h.pScripts->nItem; ++i) out.push_back(TLIBCSzListGet(h.pScripts, i));
    return out;
}

// Command lines of the processes in this sandbox.
std::set<std::string> CommandLines()
{
    std::set<std::string> out;
    DIR *d = opendir("/proc");
    for (dirent *e; d != nullptr && (e = readdir(d)) != nullptr;) {
        // Process directories are named by pid, so names that do not start with 1 to 9 are
        // skipped.
        if (e->d_name[0] < '1' || e->d_name[0] > '9') continue;
        std::string cmd;
        try {
            cmd = txmtest::ReadFile(std::string("/proc/") + e->d_name + "/cmdline");
        } catch (...) {
            // A process may end between readdir and the read; it is left out instead of failing
            // the test.
            continue;
        }
        // Arguments in cmdline each end with a NUL, so "sleep", "31" becomes "sleep 31 " with a
        // trailing space. Lookups must include that space.
        for (char &c : cmd) c = c == '\0' ? ' ' : c;
        out.insert(cmd);
    }
    if (d != nullptr) closedir(d);
    return out;
}

class Plugin : public testing::Test {
protected:
    void SetUp() override { txmtest::MakeDirs("/tmp/hooks"); }
    // Runs even when an ASSERT leaves a test early. The version test also exits the handle in its
    // loop, so there TearDown exits the same handle once more.
    void TearDown() override { TERVPluginExit(&h_); }
    static std::string Log(const std::string &name)
    {
        // A log that was never written reads as empty text, so a script that did not run shows up
        // as a failed comparison.
        return txmtest::ReadFileOr("/tmp/hooks/" + name, "");
    }
    TERV_PLUGIN_HANDLE h_{};
};

TEST_F(Plugin, VersionAnswerDecidesWhichScriptsAreTaken)
{
    struct Case {
        const char *module;
        const char *answer;
        bool taken;
    };
    // The version must match exactly: share takes 2.0 but neither 2.1 nor 3.0, and the other
    // modules here take 1.0. Blanks around the number and further lines do no harm, while a bare
    // "2" is refused.
    const Case cases[] = {
        {"share", "2.0", true},      {"share", "2.1", false},    {"share", "1.0", false},
        {"share", "3.0", false},     {"share", "  2.0 \\n", true}, {"share", "2.0\\nmore\\n", true},
        {"share", "2", false},       {"share", "", false},       {"share", "two.0", false},
        {"user", "1.0", true},       {"user", "1.1", false},     {"dirsvs", "1.0", true},
        {"task_scheduler", "1.0", true},
    };
    int n = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.module << " [" << c.answer << "]");
        // Each case gets its own event directory, so a script placed for an earlier case cannot
        // appear in a later list.
        std::string event = "ev" + std::to_string(n++);
        txmtest::PlaceTool("/usr/libexec/" + event + "/hook", Script(c.answer, event));
        ASSERT_EQ(TERVPluginInit(c.module, event.c_str(), &h_), 0);
        EXPECT_EQ(Scripts(h_), c.taken ? std::vector<std::string>{"/usr/libexec/" + event + "/hook"}
                                       : std::vector<std::string>{});
        // Refusing the one script present is not an error: the handle counts as initialised with
        // an empty list.
        EXPECT_EQ(h_.initialised, 1);
        TERVPluginExit(&h_);
    }
}

TEST_F(Plugin, ActionsRunEveryScriptWithOnlyPathAndTheArguments)
{
    txmtest::PlaceTool("/usr/libexec/share_set/10-first", Script("2.0", "first"));
    txmtest::PlaceTool("/usr/local/libexec/share_set/20-second", Script("2.0\\n", "second"));
    // A directory among the scripts must not be listed.
    txmtest::MakeDirs("/usr/libexec/share_set/not-a-file");
    // Set in the caller to show that its environment is not passed on; the exact sets and the line
    // count below would both catch it.
    setenv("TXM_CALLER_ONLY", "secret", 1);

    ASSERT_EQ(TERVPluginInit("share", "share_set", &h_), 0);
    EXPECT_EQ(Scripts(h_), (std::vector<std::string>{"/usr/libexec/share_set/10-first",
                                                     "/usr/local/libexec/share_set/20-second"}));
    ASSERT_EQ(TERVPluginSetArg(&h_, "SHARE_NAME", "old"), 0);
    // Setting a name again replaces the value, so "old" must not appear. The shell characters in
    // the new value have to arrive as plain text.
    ASSERT_EQ(TERVPluginSetArg(&h_, "SHARE_NAME", "docs; rm -rf /"), 0);
    ASSERT_EQ(TERVPluginSetIntArg(&h_, "SHARE_ID", -7), 0);
    ASSERT_EQ(TERVPluginAction(TERV_PLUGIN_ACTION_PRE, &h_), 0);
    // Added between the two actions, so only the --post block shows it, next to the arguments set
    // before --pre.
    ASSERT_EQ(TERVPluginSetArg(&h_, "SHARE_PATH", "/volume1/docs"), 0);
    ASSERT_EQ(TERVPluginAction(TERV_PLUGIN_ACTION_POST, &h_), 0);

    for (const char *log : {"first", "second"}) {
        SCOPED_TRACE(log);
        auto lines = txmtest::Lines(Log(log));
        // The --pre block has 1 flag + 3 variables + 1 empty line = 5 lines, the --post block 1 +
        // 4 + 1 = 6, together 11. That puts "--post" at index 5.
        ASSERT_EQ(lines.size(), 11u) << Log(log);
        // One block per action: the flag, then the environment in any order.
        EXPECT_EQ(lines[0], "--pre");
        EXPECT_EQ(std::set<std::string>(lines.begin() + 1, lines.begin() + 4),
                  (std::set<std::string>{kPath, "SHARE_NAME=docs; rm -rf /", "SHARE_ID=-7"}));
        EXPECT_EQ(lines[5], "--post");
        EXPECT_EQ(std::set<std::string>(lines.begin() + 6, lines.begin() + 10),
                  (std::set<std::string>{kPath, "SHARE_NAME=docs; rm -rf /", "SHARE_ID=-7",
                                         "SHARE_PATH=/volume1/docs"}));
    }
}

TEST_F(Plugin, HangingScriptsAreGivenUpAfterTwoSeconds)
{
    // Never answers the probe. The unusual 31 seconds make its process easy to find by command
    // line.
    txmtest::PlaceTool("/usr/libexec/ev/hang", "#!/bin/sh\nsleep 31\n");
    // Answers the probe in time but turns into a sleep on --pre, so it is taken by init and hangs
    // only in the action.
    txmtest::PlaceTool("/usr/libexec/ev/slow", Script("1.0\\n", "slow", "[ \"$1\" = --pre ] && exec sleep 32;"));
    txmtest::PlaceTool("/usr/libexec/ev/tail", Script("1.0", "tail"));

    auto start = Clock::now();
    ASSERT_EQ(TERVPluginInit("user", "ev", &h_), 0);
    EXPECT_LT(SecondsSince(start), 4.0);
    auto scripts = Scripts(h_);
    EXPECT_EQ(std::set<std::string>(scripts.begin(), scripts.end()),
              (std::set<std::string>{"/usr/libexec/ev/slow", "/usr/libexec/ev/tail"}));
    // The probe's session is killed; its members die a moment later.
    bool sleepGone = false;
    // Polls for up to 200 x 10 ms = 2 seconds, as the kill takes effect a little later.
    for (int i = 0; i < 200 && !sleepGone; ++i) {
        sleepGone = CommandLines().count("sleep 31 ") == 0;
        if (!sleepGone) usleep(10000);
    }
    EXPECT_TRUE(sleepGone);

    // A script that does not end in time is stopped and counts as run.
    start = Clock::now();
    EXPECT_EQ(TERVPluginAction(TERV_PLUGIN_ACTION_PRE, &h_), 0);
    EXPECT_LT(SecondsSince(start), 4.0);
    // rfind with position 0 is a "starts with" test. It shows that the hanging script did not keep
    // the other one from running.
    EXPECT_EQ(Log("tail").rfind("--pre", 0), 0u);
}

TEST_F(Plugin, OddScriptNamesAreRunNotInterpreted)
{
    // Both run with "/" as working directory: a shell would leave files there.
    const std::string name = "/usr/libexec/ev/a b;touch pwned;$(touch pwned2)'\"";
    // The name holds blanks, a semicolon, a command substitution and both kinds of quotes; the
    // probe and the action must each pass it on unchanged.
    txmtest::PlaceTool(name, Script("1.0", "odd"));
    ASSERT_EQ(TERVPluginInit("net", "ev", &h_), 0);
    EXPECT_EQ(Scripts(h_), std::vector<std::string>{name});
    ASSERT_EQ(TERVPluginAction(TERV_PLUGIN_ACTION_POST, &h_), 0);
    EXPECT_EQ(Log("odd").rfind("--post", 0), 0u);
    EXPECT_FALSE(tlibc::ExistsNoFollow("/pwned"));
    EXPECT_FALSE(tlibc::ExistsNoFollow("/pwned2"));
}

TEST_F(Plugin, NoScriptsIsNotAFailure)
{
    ASSERT_EQ(TERVPluginInit("group", "nothing_installed", &h_), 0);
    EXPECT_TRUE(Scripts(h_).empty());
    EXPECT_EQ(TERVPluginAction(TERV_PLUGIN_ACTION_PRE, &h_), 0);
    EXPECT_EQ(TERVPluginAction(TERV_PLUGIN_ACTION_POST, &h_), 0);

    // A handle that never was initialised has nothing to run.
    TERV_PLUGIN_HANDLE zero{};
    // The zeroed handle skips TERVPluginInit, and the action still reports success.
    EXPECT_EQ(TERVPluginAction(TERV_PLUGIN_ACTION_PRE, &zero), 0);
}

TEST_F(Plugin, ScriptRemovedAfterInitIsReported)
{
    txmtest::PlaceTool("/usr/libexec/ev/gone", Script("1.0", "gone"));
    txmtest::PlaceTool("/usr/libexec/ev/kept", Script("1.0", "kept"));
    ASSERT_EQ(TERVPluginInit("service", "ev", &h_), 0);
    // The handle keeps the path it collected at init, so the action meets a script that no longer
    // exists. That is logged, but the result stays 0 and the remaining script runs.
    txmtest::RemoveAll("/usr/libexec/ev/gone");
    EXPECT_EQ(TERVPluginAction(TERV_PLUGIN_ACTION_PRE, &h_), 0);
    EXPECT_TRUE(txmtest::SyslogContains("Fail to execute service plugin script (/usr/libexec/ev/gone 4) [0x0700"));
    EXPECT_EQ(Log("kept").rfind("--pre", 0), 0u);
}

// Every failure leaves the caller's error code as it was, and says why in
// the system log.
TEST_F(Plugin, FailuresKeepTheCallersErrorCode)
{
    // A regular file where a directory is expected makes init fail, unlike a missing directory,
    // which just yields no scripts.
    txmtest::WriteFile("/usr/libexec/not_a_dir", "");
    struct Case {
        const char *what;
        std::function<int(TERV_PLUGIN_HANDLE *)> call;
        const char *logged;
    };
    const Case cases[] = {
        {"module in another case", [](auto *h) { return TERVPluginInit("Share", "ev", h); },
         "Plugin init Failed (module Share envent ev) [0x0D00"},
        {"unknown module", [](auto *h) { return TERVPluginInit("disk", "ev", h); },
         "Plugin init Failed (module disk envent ev) [0x0D00"},
        {"null event", [](auto *h) { return TERVPluginInit("share", nullptr, h); },
         "Plugin init Failed (module share envent (null)) [0x0D00"},
        {"null handle", [](auto *) { return TERVPluginInit("share", "ev", nullptr); }, "Plugin init Failed"},
        {"unlistable directory", [](auto *h) { return TERVPluginInit("share", "not_a_dir", h); },
         "Plugin file enum fail!:/usr/libexec/not_a_dir["},
        {"other action",
         [](auto *h) {
             // Results of the preparing calls are ignored; the last call of each entry is the one
             // judged.
             TERVPluginInit("share", "ev", h);
             return TERVPluginAction(6, h);
         },
         "Plugin action Failed [0x0D00"},
        {"name the environment refuses",
         [](auto *h) {
             TERVPluginInit("share", "ev", h);
             // setenv refuses a name containing "=", and the failure is expected from the action
             // that follows.
             TERVPluginSetArg(h, "A=B", "c");
             return TERVPluginAction(TERV_PLUGIN_ACTION_PRE, h);
         },
         "Plugin action Failed [0x8000"},
        {"empty name",
         [](auto *h) {
             TERVPluginInit("share", "ev", h);
             return TERVPluginSetArg(h, "", "v");
         },
         "Invaild Argument"},
        {"null value",
         [](auto *h) {
             TERVPluginInit("share", "ev", h);
             return TERVPluginSetArg(h, "N", nullptr);
         },
         "Invaild Argument"},
        {"no hash", [](auto *h) { return TERVPluginSetIntArg(h, "N", 1); }, "Invaild Argument"},
        {"null handle exit", [](auto *) { return TERVPluginExit(nullptr); }, nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // Cleared for each case, so a matching message cannot come from an earlier one.
        txmtest::SyslogClear();
        TERV_PLUGIN_HANDLE h{};
        // A known code is planted first; finding it again after the failure shows that the call
        // did not leave its own code behind.
        TLIBC_ERR_SET(TLIBC_ERR_KEY_NOT_FOUND);
        EXPECT_EQ(c.call(&h), -1);
        EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_KEY_NOT_FOUND);
        if (c.logged) {
            EXPECT_TRUE(txmtest::SyslogContains(c.logged));
        }
        TERVPluginExit(&h);
    }
}

}  // namespace
