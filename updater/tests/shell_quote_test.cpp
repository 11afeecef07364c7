// Paths quoted for the shell reach the command as one word, unchanged.
#include <gtest/gtest.h>

#include <string>

#include "txm_test.h"
#include "updt_shell_quote.h"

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
    EXPECT_FALSE(txmtest::Exists("/tmp/ran"));
    EXPECT_EQ(UPDTShellQuote("it's"), "'it'\\''s'");
}

}  // namespace
