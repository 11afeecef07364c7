// The stand-in kit: recording tools, daemons, serial ports and the checks.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <syslog.h>
#include <termios.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "txm_stand_in.h"
#include "txm_test.h"

namespace {

using Args = std::vector<std::string>;
const std::string kNet = "/usr/terv/bin/net";

TEST(StandInTool, JournalsEachCallByteForByte)
{
    txmtest::PlaceStandIn(kNet);
    // The length of 7 covers a space, a newline, a double and a single quote, and the control byte
    // is added after them. A journal that split its records at blanks, lines or quotes would not
    // give this argument back whole.
    const std::string odd = std::string("a b\n\"c'", 7) + std::string(1, '\x01');
    txmtest::RunOptions opts;
    opts.input = "line one\nline two";
    // The map replaces the environment instead of adding to it, which is why the journal is
    // expected to hold PATH=/bin and nothing else.
    opts.env = std::map<std::string, std::string>{{"PATH", "/bin"}};
    auto r = txmtest::Run({kNet, "ads", odd, ""}, opts);
    ASSERT_EQ(r.status, 0);
    txmtest::RunShell(kNet + " join 'x y'");

    auto calls = txmtest::StandInCalls(kNet);
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].seq, 1);
    EXPECT_EQ(calls[0].path, kNet);
    EXPECT_EQ(calls[0].args, (Args{"ads", odd, ""}));
    EXPECT_EQ(calls[0].input, "line one\nline two");
    EXPECT_EQ(calls[0].env, (Args{"PATH=/bin"}));
    EXPECT_EQ(calls[1].seq, 2);
    EXPECT_EQ(calls[1].args, (Args{"join", "x y"}));
    // The parent's command line still has the quotes round x y, while the tool's own arguments
    // show them already removed by the shell.
    EXPECT_EQ(calls[1].parent, (Args{"/bin/sh", "-c", kNet + " join 'x y'"}));
}

TEST(StandInTool, AnswersCallByCallByLongestLeadingArguments)
{
    txmtest::PlaceStandIn(kNet);
    txmtest::AnswerStandIn(kNet, {}, {{.status = 3}});
    // The empty list above matches any call and so serves as the fallback, while this longer one
    // wins for calls that begin with ads join. Its answers are used up in turn, so the order of
    // the cases matters: first 1 with "busy", then 0 with "Joined".
    txmtest::AnswerStandIn(kNet, {"ads", "join"},
                           {{.status = 1, .err = "busy\n"}, {.status = 0, .out = "Joined\n"}});
    struct Case {
        Args args;
        int status;
        std::string out, err;
    } cases[] = {
        {{"ads", "join", "-U", "a"}, 1, "", "busy\n"},
        {{"ads", "join"}, 0, "Joined\n", ""},
        {{"ads", "join"}, 0, "Joined\n", ""},  // the last answer repeats
        {{"ads", "leave"}, 3, "", ""},
        {{}, 3, "", ""},
    };
    for (const auto &c : cases) {
        Args argv = {kNet};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        auto r = txmtest::Run(argv);
        EXPECT_EQ(r.status, c.status) << testing::PrintToString(c.args);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, c.err);
    }
    // Unknown paths and a cleared table answer 0 silently.
    txmtest::ClearStandInAnswers();
    EXPECT_EQ(txmtest::Run({kNet, "ads", "join"}).status, 0);
}

TEST(StandInTool, ScriptFormAndAnswerScriptSeeTheArguments)
{
    const std::string script = "/usr/terv/etc/rc.d/S80samba.sh";
    txmtest::PlaceStandIn(script, true);
    // The script sees the path as $0, and $* joins the arguments with blanks. The file therefore
    // reads "start a b", although the journal keeps "a b" as one argument.
    txmtest::AnswerStandIn(script, {"start"}, {{.delayMs = 50, .run = "echo \"$0 $*\" > /tmp/started"}});
    auto r = txmtest::RunShell("/bin/sh " + script + " start 'a b'");
    EXPECT_EQ(r.status, 0) << r.err;
    auto calls = txmtest::StandInCalls(script);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].args, (Args{"start", "a b"}));
    EXPECT_EQ(txmtest::ReadFile("/tmp/started"), script + " start a b\n");
}

TEST(SecretLeaks, FindsACommandLineSecretButNotStandardInput)
{
    txmtest::PlaceStandIn(kNet);
    txmtest::RunOptions viaInput;
    viaInput.input = "pw\n";
    txmtest::RunShell(kNet + " ads join -U admin", viaInput);
    auto calls = txmtest::StandInCalls(kNet);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].input, "pw\n");
    // The journal holds "pw" as recorded input at this point, so the empty result shows that
    // standard input does not count as a leak.
    EXPECT_EQ(txmtest::SecretLeaks("pw"), "");

    txmtest::RunShell(kNet + " ads join -U admin%pw");
    EXPECT_NE(txmtest::SecretLeaks("pw").find("parent command line"), std::string::npos);

    // The call above stays in the journal with its secret until it is cleared, and the next
    // finding must come from the new call alone.
    txmtest::ClearStandInCalls();
    txmtest::RunOptions opts;
    opts.env = std::map<std::string, std::string>{{"PASSWD", "pw"}};
    txmtest::Run({kNet}, opts);
    EXPECT_NE(txmtest::SecretLeaks("pw").find("environment"), std::string::npos);

    txmtest::ClearStandInCalls();
    txmtest::WriteFile("/tmp/conf/deep/file", "key=pw\n");
    EXPECT_NE(txmtest::SecretLeaks("pw", {"/tmp/conf"}).find("/tmp/conf/deep/file"), std::string::npos);
    syslog(LOG_ERR, "password pw rejected");
    EXPECT_NE(txmtest::SecretLeaks("pw").find("system log"), std::string::npos);
}

TEST(StandInDaemon, RecordsSignalsUnderItsCommandLine)
{
    txmtest::StandInDaemon crond({"/usr/sbin/crond"}, "/var/run/crond.pid");
    EXPECT_EQ(txmtest::ReadFile("/var/run/crond.pid"), std::to_string(crond.Pid()) + "\n");
    EXPECT_EQ(crond.Signals(), std::vector<int>{});
    EXPECT_EQ(txmtest::RunShell("/bin/kill -HUP `/bin/cat /var/run/crond.pid`").status, 0);
    EXPECT_EQ(crond.Signals(), std::vector<int>{SIGHUP});

    txmtest::StandInDaemon sftpd({"sftpd: u@internal-sftp"}, "/var/run/sftpd-u.pid");
    std::string cmdline = txmtest::ReadFile("/proc/" + std::to_string(sftpd.Pid()) + "/cmdline");
    // The text has 22 characters; the length of 23 takes in the closing NUL, which /proc puts
    // after each argument.
    EXPECT_EQ(cmdline, std::string("sftpd: u@internal-sftp", 23));
    ASSERT_EQ(kill(sftpd.Pid(), SIGTERM), 0);
    EXPECT_EQ(sftpd.Signals(), std::vector<int>{SIGTERM});
    // The signal can be on record before the process is gone, so its end is polled for, 200 times
    // 10 ms or about two seconds at most.
    for (int i = 0; i < 200 && sftpd.Running(); ++i) usleep(10000);
    EXPECT_FALSE(sftpd.Running());
}

TEST(StandInSerialPort, PassesBytesAndKeepsTheLineSettings)
{
    txmtest::StandInSerialPort port("/dev/ttyS1");
    int fd = open("/dev/ttyS1", O_RDWR | O_NOCTTY);
    ASSERT_GE(fd, 0);
    termios t{};
    ASSERT_EQ(tcgetattr(fd, &t), 0);
    cfmakeraw(&t);
    // cfmakeraw leaves some local flags alone, and the check at the end expects none to be set.
    t.c_lflag = 0;
    cfsetispeed(&t, B9600);
    cfsetospeed(&t, B9600);
    // The character size is a field of several bits, so it is cleared before CS8 is put in.
    // Without PARENB and CSTOPB the line has no parity and one stop bit.
    t.c_cflag = (t.c_cflag & ~(CSIZE | PARENB | CSTOPB)) | CS8 | CLOCAL | CREAD;
    ASSERT_EQ(tcsetattr(fd, TCSANOW, &t), 0);
    ASSERT_EQ(write(fd, "1", 1), 1);
    port.Write("A");
    char c = 0;
    EXPECT_EQ(read(fd, &c, 1), 1);
    EXPECT_EQ(c, 'A');
    // The program's side is closed before the port is looked at, so both the byte sent and the
    // settings have to outlast the close.
    close(fd);

    EXPECT_EQ(port.Read(1), "1");
    termios seen = port.Settings();
    EXPECT_EQ(cfgetospeed(&seen), static_cast<speed_t>(B9600));
    EXPECT_EQ(seen.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_EQ(seen.c_cflag & (PARENB | CSTOPB), 0u);
    EXPECT_EQ(seen.c_lflag, 0u);
}

TEST(CrontabRejects, RunsSystemLinesThroughCronsParser)
{
    // System lines name a user after the five time fields. In the third case two tabs in a row
    // leave only four time fields, so root lands where the day of week belongs. The last two have
    // a value out of range: 9 as a day of week and 61 as a minute.
    struct Case {
        std::string crontab;
        bool accepted;
    } cases[] = {
        {"SHELL=/bin/sh\n# comment\n\n30\t3\t*\t*\t*\troot\t/sbin/poweroff\n", true},
        {"0\t8-20/3\t*\t*\t0,6\troot\t/bin/echo a b\n@reboot root /bin/true\n", true},
        {"30\t3\t*\t*\t\troot\t/sbin/poweroff\n", false},  // no day of week
        {"0 1 * * 1,9 root /bin/true\n", false},
        {"61 1 * * * root /bin/true\n", false},
    };
    for (const auto &c : cases) {
        std::string verdict = txmtest::CrontabRejects(c.crontab);
        EXPECT_EQ(verdict.empty(), c.accepted) << c.crontab << verdict;
    }
    EXPECT_NE(txmtest::CrontabRejects("0 1 * * 1,9 root /bin/true\n").find("bad day-of-week"), std::string::npos);
}

}  // namespace
