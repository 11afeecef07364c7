// Running the updater's command lines: through the shell, and failures logged with their status.
#include <gtest/gtest.h>

#include <syslog.h>

#include <regex>
#include <string>
#include <vector>

#include "txm_test.h"
#include "updt_execute.h"

namespace {

// Runs command lines through the updater's two execute calls and compares their return value with
// the one error line a failure leaves in the system log. This helper picks those lines out by
// their wording and checks their priority, so unrelated log entries do not disturb the counts. The
// log keeps growing, so it is cleared before a case that expects exactly one line.
std::vector<std::string> ExecuteFailures()
{
    std::vector<std::string> lines;
    for (const auto &e : txmtest::SyslogEntries()) {
        if (e.message.find("failed to execute") == std::string::npos) continue;
        EXPECT_EQ(e.priority % 8, LOG_ERR) << e.raw;
        lines.push_back(e.message);
    }
    return lines;
}

TEST(Execute, RunsThroughTheShell)
{
    // The redirection and "&&" work only if a shell reads the line. A null command gives -1
    // without a log line.
    EXPECT_EQ(UPDTExecute("echo done > /tmp/out && test -s /tmp/out"), 0);
    EXPECT_EQ(txmtest::ReadFile("/tmp/out"), "done\n");
    EXPECT_EQ(UPDTExecute("true"), 0);
    EXPECT_EQ(UPDTExecute(nullptr), -1);
    EXPECT_TRUE(ExecuteFailures().empty());
}

TEST(Execute, NonzeroExitIsLoggedWithItsStatus)
{
    struct Case {
        const char *cmd;
        int ret;
    };
    // A failing command always returns -1; its real status appears only in the log. 127 is the
    // shell's status for a command it cannot find.
    const Case cases[] = {
        {"exit 1", 1},
        {"/bin/false", 1},
        {"exit 7", 7},
        {"/no/such/tool", 127},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.cmd);
        txmtest::SyslogClear();
        EXPECT_EQ(UPDTExecute(c.cmd), -1);
        auto lines = ExecuteFailures();
        ASSERT_EQ(lines.size(), 1u);
        std::smatch m;
        // The back reference requires the line number in the prefix and the one in parentheses to
        // be equal, without fixing its value.
        ASSERT_TRUE(std::regex_match(lines[0], m, std::regex(R"(execute\.cpp:(\d+) UPDTExecute\(\1\): (.*))")))
            << lines[0];
        EXPECT_EQ(m[2].str(), "failed to execute cmd=[" + std::string(c.cmd) + "], ret = " + std::to_string(c.ret));
    }
}

// A tool line fails as a shell line would, logged as the quoted shell line.
TEST(Execute, ToolLineFailureIsLoggedAsItsShellLine)
{
    struct Case {
        const char *line;
        std::vector<std::string> values;
        const char *logged;
        int ret;
    };
    // Each value fills one %s as a single quoted word, so the space in "/tmp/no such" does not
    // split it. A quote inside a value closes the word, adds an escaped quote and opens it again:
    // it's becomes 'it'\''s'.
    const Case cases[] = {
        {"/bin/mv -f %s %s", {"/tmp/no such", "/tmp/b"}, "/bin/mv -f '/tmp/no such' '/tmp/b'", 1},
        {"/no/such/tool %s", {"it's"}, "/no/such/tool 'it'\\''s'", 127},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.logged);
        txmtest::SyslogClear();
        EXPECT_EQ(UPDTExecuteTool(c.line, c.values), -1);
        auto lines = ExecuteFailures();
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_NE(lines[0].find("failed to execute cmd=[" + std::string(c.logged) + "], ret = " + std::to_string(c.ret)),
                  std::string::npos)
            << lines[0];
    }
    txmtest::WriteFile("/tmp/a", "moved\n");
    EXPECT_EQ(UPDTExecuteTool("/bin/mv -f %s %s", {"/tmp/a", "/tmp/b"}), 0);
    EXPECT_EQ(txmtest::ReadFile("/tmp/b"), "moved\n");
}

}  // namespace
