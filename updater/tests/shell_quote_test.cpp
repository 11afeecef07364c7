// Paths quoted for the shell reach the command as one word, unchanged.
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>

#include "txm_test.h"
#include "updt_shell_quote.h"
#include "updt_shell_status.h"

namespace {

TEST(ShellQuote, EveryTextComesBackAsOneWord)
{
    const std::string texts[] = {
        "/volume1/upd@te",
        "",
        "/volume1/it's here",
        "'",
        "/tmp/a b\tc\nd",
        "$(touch /tmp/ran)`touch /tmp/ran`;touch /tmp/ran",
        "--*?[a]\\\"",
    };
    for (const auto &text : texts) {
        SCOPED_TRACE(text);
        auto r = txmtest::RunShell("printf '%s|' " + UPDTShellQuote(text) + " " + UPDTShellQuote("end"));
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, text + "|end|");
    }
    EXPECT_FALSE(tlibc::ExistsNoFollow("/tmp/ran"));
    EXPECT_EQ(UPDTShellQuote("it's"), "'it'\\''s'");
}

// A tool line runs without a shell where the updater stands: each value is
// one word whatever it holds, the log text is the quoted shell line, and the
// statuses are the shell's.
TEST(ToolLine, RunsHereWithEachValueWholeAndTheShellsStatus)
{
    txmtest::MakeDirs("/tmp/here");
    ASSERT_EQ(chdir("/tmp/here"), 0);
    const std::string odd = "it's $(touch ran); a b";
    txmtest::WriteFile("/tmp/here/" + odd, "x\n");

    EXPECT_EQ(UPDTToolStatus("/bin/cp -f %s %s > /dev/null 2>&1", {odd, "copy"}), 0);
    EXPECT_EQ(txmtest::ReadFile("/tmp/here/copy"), "x\n");
    EXPECT_EQ(UPDTToolStatus("/bin/grep -c %s %s > %s", {"x", "copy", "/tmp/here/count"}), 0);
    EXPECT_EQ(txmtest::ReadFile("/tmp/here/count"), "1\n");
    EXPECT_FALSE(tlibc::ExistsNoFollow("/tmp/here/ran"));
    EXPECT_EQ(UPDTToolText("/bin/cp -f %s %s", {odd, "copy"}), "/bin/cp -f " + UPDTShellQuote(odd) + " 'copy'");

    struct Case {
        const char *line;
        const char *value;
        int status;
    };
    const Case cases[] = {
        {"/bin/sh -c %s", "exit 3", 3},
        {"/bin/grep -q %s copy", "absent", 1},
        {"/nonexistent/tool %s", "x", 127},
        {"/bin/sh -c %s", "kill -TERM $$", -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(UPDTToolStatus(c.line, {c.value}), c.status);
    }
}

}  // namespace
