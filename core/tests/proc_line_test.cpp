// Tools run from a shell line without a shell: words, redirections, exit codes and the search in PATH.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "tlibc_proc_line.h"
#include "txm_test.h"

namespace {

using tlibc::ToolLines;
using tlibc::ToolRun;
using tlibc::ToolWords;

// Prints each argument on a line of its own, then a line on each stream.
void PlaceEcho(const std::string &path)
{
    txmtest::PlaceTool(path,
                       "#!/bin/sh\n"
                       "for a in \"$@\"; do printf '<%s>\\n' \"$a\"; done\n"
                       "echo err >&2\n");
}

TEST(ProcLine, MakesTheShellsWordsWithEachValueWhole)
{
    PlaceEcho("/sbin/echo-args");
    struct Case {
        const char *line;
        std::vector<ToolWords> values;
        const char *text;
        const char *output;
    };
    const Case cases[] = {
        // A name with a blank, a ";" or a "$(...)" reaches the tool as one word.
        {"/sbin/echo-args -S %s 2>/dev/null", {"/dev/md 3;reboot $(id)"}, "/sbin/echo-args -S /dev/md 3;reboot $(id) 2>/dev/null",
         "<-S>\n</dev/md 3;reboot $(id)>\n"},
        // An empty part gives no word where it stands alone, and leaves the
        // rest of a word where it is joined to one.
        {"/sbin/echo-args -C %s -amd %s -R -l%s %s -n%s %s 2>/dev/null",
         {"/dev/md3", "", "", std::vector<std::string>{"-z", "2097152"}, "4", std::vector<std::string>{"/dev/sda5", "missing"}},
         "/sbin/echo-args -C /dev/md3 -amd  -R -l -z 2097152 -n4 /dev/sda5 missing 2>/dev/null",
         "<-C>\n</dev/md3>\n<-amd>\n<-R>\n<-l>\n<-z>\n<2097152>\n<-n4>\n</dev/sda5>\n<missing>\n"},
        // Quotes of the line are removed; quoted blanks stay in the word.
        {"/sbin/echo-args --separator '|' --x \"a b\" '' 2>/dev/null", {}, "/sbin/echo-args --separator '|' --x \"a b\" '' 2>/dev/null",
         "<--separator>\n<|>\n<--x>\n<a b>\n<>\n"},
        // Without a redirection of its own the error output is not read.
        {"/sbin/echo-args %s", {"x"}, "/sbin/echo-args x", "<x>\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.line);
        auto r = ToolRun(c.line, c.values);
        EXPECT_EQ(r.line, c.text);
        EXPECT_TRUE(r.started);
        EXPECT_FALSE(r.Failed());
        EXPECT_EQ(r.output, c.output);
    }
}

TEST(ProcLine, DoesTheLinesRedirections)
{
    PlaceEcho("/sbin/echo-args");
    auto r = ToolRun("/sbin/echo-args %s > /tmp/add.log 2>&1", {"a"});
    EXPECT_FALSE(r.Failed());
    EXPECT_EQ(r.output, "");
    EXPECT_EQ(txmtest::ReadFile("/tmp/add.log"), "<a>\nerr\n");

    r = ToolRun("/sbin/echo-args %s >>/var/log/partition 2>&1", {"b"});
    r = ToolRun("/sbin/echo-args %s >>/var/log/partition 2>&1", {"c"});
    EXPECT_EQ(txmtest::ReadFile("/var/log/partition"), "<b>\nerr\n<c>\nerr\n");

    r = ToolRun("/sbin/echo-args %s >/tmp/partition.%s 2>/dev/null", {"d", "sdq"});
    EXPECT_EQ(txmtest::ReadFile("/tmp/partition.sdq"), "<d>\n");

    r = ToolRun("/sbin/echo-args > /dev/null 2>&1", {});
    EXPECT_FALSE(r.Failed());
    EXPECT_EQ(r.output, "");

    // An output file in "/tmp" that is a link, or another user's file, is
    // not followed nor written: it is set aside and the output goes to
    // root's own file; the link's target and his file stay as they were.
    txmtest::WriteFile("/etc/precious", "keep\n");
    ASSERT_EQ(symlink("/etc/precious", "/tmp/raid_add.log"), 0);
    txmtest::WriteFile("/tmp/theirs.log", "theirs\n");
    ASSERT_EQ(chown("/tmp/theirs.log", 65534, 65534), 0);
    for (const char *sink : {"/tmp/raid_add.log", "/tmp/theirs.log"}) {
        SCOPED_TRACE(sink);
        r = ToolRun((std::string("/sbin/echo-args > ") + sink + " 2>&1").c_str(), {});
        EXPECT_FALSE(r.Failed());
        struct stat st {};
        ASSERT_EQ(lstat(sink, &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(st.st_uid, 0u);
        EXPECT_EQ(txmtest::ReadFile(sink), "err\n");
    }
    EXPECT_EQ(txmtest::ReadFile("/etc/precious"), "keep\n");
}

TEST(ProcLine, JudgesExitCodesSignalsAndToolsThatCannotStart)
{
    txmtest::PlaceTool("/sbin/ends", "#!/bin/sh\ncase \"$1\" in kill) kill -KILL $$;; esac\nexit \"$1\"\n");
    struct Case {
        const char *arg;
        bool started, failed;
        int exitCode, status;
    };
    const Case cases[] = {
        {"0", true, false, 0, 0},
        {"3", true, true, 3, 3 << 8},
        {"255", true, true, 255, 255 << 8},
        {"kill", true, true, 0, 9},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.arg);
        auto r = ToolRun("/sbin/ends %s > /dev/null 2>&1", {c.arg});
        EXPECT_EQ(r.started, c.started);
        EXPECT_EQ(r.Failed(), c.failed);
        EXPECT_EQ(r.ExitCode(), c.exitCode);
        EXPECT_EQ(r.status, c.status);
    }
    auto missing = ToolRun("/sbin/not-there %s > /dev/null 2>&1", {"x"});
    EXPECT_FALSE(missing.started);
    EXPECT_TRUE(missing.Failed());
    EXPECT_EQ(missing.ExitCode(), 255);
    EXPECT_EQ(missing.line, "/sbin/not-there x > /dev/null 2>&1");
}

TEST(ProcLine, FindsAToolNamedWithoutAPathInPath)
{
    PlaceEcho("/tmp/bin/lvs");
    const char *old = getenv("PATH");
    std::string saved = old != nullptr ? old : "";
    setenv("PATH", ("/tmp/none:/tmp/bin:" + saved).c_str(), 1);
    auto r = ToolRun("lvs --noheading -o lv_uuid %s", {"/dev/vg1/lv"});
    setenv("PATH", saved.c_str(), 1);
    EXPECT_TRUE(r.started);
    EXPECT_EQ(r.output, "<--noheading>\n<-o>\n<lv_uuid>\n</dev/vg1/lv>\n");
}

TEST(ProcLine, SplitsReportsIntoLines)
{
    EXPECT_EQ(ToolLines(""), std::vector<std::string>{});
    EXPECT_EQ(ToolLines("a\n\nb"), (std::vector<std::string>{"a", "", "b"}));
    EXPECT_EQ(ToolLines("  vg1|u\n"), std::vector<std::string>{"  vg1|u"});
}

}  // namespace
