// Looking processes up through a stand-in ps: counts, grep lines skipped, no shell and no file in "/tmp".
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>

#include "tlibc.h"
#include "txm_test.h"

namespace {

// A stand-in ps: prints a fixed listing and notes its arguments.
class ProcPs : public testing::Test {
protected:
    // Puts the script in place anew for each test. It appends its arguments, one line for each
    // run, so the tests can count the runs as well as compare the options. The warning goes to the
    // error output, where a lookup must not take it for part of the listing.
    void SetUp() override
    {
        txmtest::PlaceTool("/bin/ps",
                           "#!/bin/sh\n"
                           "echo \"$@\" >> /tmp/ps.args\n"
                           "cat <<'EOT'\n"
                           "  PID TTY      STAT   TIME COMMAND\n"
                           "    1 ?        Ss     0:00 /sbin/init\n"
                           "  812 ?        S      0:00 /usr/sbin/smbd -D\n"
                           "  813 ?        S      0:00 /usr/sbin/smbd -D\n"
                           "  900 pts/0    S+     0:00 grep smbd\n"
                           "  901 pts/0    S+     0:00 grep 'smbd'\n"
                           "  950 ?        S      0:00 /usr/bin/nmbd -D\n"
                           "  960 ?        S      0:00 /usr/bin/grepd --watch nmbd\n"
                           "EOT\n"
                           "echo 'ps: a warning' >&2\n");
    }
    static std::string Args() { return txmtest::ReadFile("/tmp/ps.args"); }
};

TEST_F(ProcPs, CountsMatchingProcessesButNotTheirGrep)
{
    struct Case {
        const char *name;
        int count;
        int first;
    };
    // "smbd" is on four lines, but 900 and 901 are greps for it, which leaves 812 and 813. "nmbd"
    // counts both 950 and 960: "grepd" merely contains "grep" and is a process of its own. Where
    // nothing matches, pids[0] keeps its 0.
    const Case cases[] = {
        {"smbd", 2, 812}, {"nmbd", 2, 950}, {"init", 1, 1}, {"absent", 0, 0},
        {"warning", 0, 0},  // lines without a pid are no processes
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        int pids[4] = {};
        EXPECT_EQ(TLIBCPs(c.name, pids, 4), c.count);
        EXPECT_EQ(pids[0], c.first);
    }
    // One run of ps is expected for each case, always with the same option: the name looked for
    // never appears among the arguments.
    std::string once = "-Iwww\n", want;
    for (size_t i = 0; i < std::size(cases); ++i) want += once;
    EXPECT_EQ(Args(), want);

    // Only max pids are stored; all are counted.
    int pids[2] = {0, -7};
    // The count may be larger than the array, so a caller must not read more than max entries. The
    // -7 behind the first entry shows that nothing was written past max.
    EXPECT_EQ(TLIBCPs("smbd", pids, 1), 2);
    EXPECT_EQ(pids[0], 812);
    EXPECT_EQ(pids[1], -7);
    EXPECT_EQ(TLIBCPs("smbd", nullptr, 0), 2);

    EXPECT_EQ(TLIBCProcIsProcAlive("smbd"), 1);
    EXPECT_EQ(TLIBCProcIsProcAlive("absent"), 0);
    TLIBCErrSetCode(0);
    // The result 0 is the same as for a name that isn't running; only the error code tells a bad
    // argument apart.
    EXPECT_EQ(TLIBCProcIsProcAlive(nullptr), 0);
    EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_BAD_PARAMETER);
}

TEST_F(ProcPs, PsMatchSkipsEveryLineWithGrep)
{
    EXPECT_EQ(TLIBCProcPsMatch("smbd"), 1);
    EXPECT_EQ(TLIBCProcPsMatch("/usr/bin/nmbd"), 1);
    EXPECT_EQ(TLIBCProcPsMatch("--watch"), 0);  // only on a line with "grep"
    EXPECT_EQ(TLIBCProcPsMatch("absent"), 0);
    // Four calls, four runs, and with "-I" alone, unlike the "-Iwww" of TLIBCPs.
    EXPECT_EQ(Args(), "-I\n-I\n-I\n-I\n");
}

TEST_F(ProcPs, NamesReachNoShellAndNoFileInTmp)
{
    // A link planted where a fixed capture file would be written.
    const std::string planted = "/tmp/tempTLIBCPs" + std::to_string(getpid());
    txmtest::WriteFile("/etc/victim", "keep");
    ASSERT_EQ(symlink("/etc/victim", planted.c_str()), 0);

    // A shell would run the part after ";" and create "/tmp/pwned". The result is 0 and not -1:
    // the lookup itself worked, and no line holds this text.
    EXPECT_EQ(TLIBCPs("smbd; touch /tmp/pwned", nullptr, 0), 0);
    EXPECT_EQ(TLIBCProcPsMatch("$(touch /tmp/pwned)"), 0);
    EXPECT_FALSE(tlibc::ExistsNoFollow("/tmp/pwned"));
    EXPECT_EQ(txmtest::ReadFile("/etc/victim"), "keep");
    char target[64] = {};
    // readlink adds no terminator, so the buffer starts zeroed and its last byte is kept out of
    // reach. The link must still be there, neither replaced nor removed.
    ASSERT_GT(readlink(planted.c_str(), target, sizeof target - 1), 0);
    EXPECT_STREQ(target, "/etc/victim");
}

TEST_F(ProcPs, MissingPsIsAFailure)
{
    ASSERT_EQ(unlink("/bin/ps"), 0);
    TLIBCErrSetCode(0);
    // TLIBCPs keeps "could not look" (-1) apart from "none found" (0). The two yes-or-no calls
    // below answer 0 for both, so their 0 doesn't prove that the process is absent.
    EXPECT_EQ(TLIBCPs("smbd", nullptr, 0), -1);
    EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_READ_FAILED);
    EXPECT_EQ(TLIBCProcIsProcAlive("smbd"), 0);
    EXPECT_EQ(TLIBCProcPsMatch("smbd"), 0);
}

}  // namespace
