// Stand-ins for the platform's tools, daemons and serial ports, and the
// checks that tests run over what the code under test left behind. Inside
// the sandbox only; failures of the kit itself throw std::runtime_error.
//
// Tools. A recording stand-in placed at a fixed path journals every call and
// answers from a per-test table:
//
//   txmtest::PlaceStandIn("/usr/terv/bin/net");
//   txmtest::AnswerStandIn("/usr/terv/bin/net", {"ads", "join"},
//                          {{.status = 1, .err = "busy\n"}, {.status = 0}});  // a retry fails first
//   ... code under test ...
//   auto calls = txmtest::StandInCalls("/usr/terv/bin/net");
//   EXPECT_EQ(calls[0].args, (std::vector<std::string>{"ads", "join", "-U", "admin"}));
//   EXPECT_EQ(calls[0].input, "secret\n");
//
// A call is journalled with its order number (over all stand-ins), the path
// it stands at, its argument vector and environment byte for byte, its
// standard input (read until its end, at most half a second; none from a
// terminal) and the command line of its parent ("/bin/sh", "-c", LINE when a
// shell started it). The journal lives in "/run/sandbox/stand-in/", which
// every program sees (TLIBCProcExec leaves the stand-in only PATH).
//
// An answer gives exit status, standard output and error output, a delay
// before answering and a script run with "/bin/sh -c" before the output
// (its "$@" are the call's arguments; it can write the files a real tool
// would). Of the rules of a path, the one with the longest matching leading
// arguments answers (the latest of equals); its answers are used call by
// call and the last one repeats. Without a rule a call exits 0 silently.
//
// Daemons. StandInDaemon starts a process with a chosen command line (what
// ps and "/proc/PID/cmdline" show) that writes its pid file and records
// every signal it gets; TERM, INT and QUIT are recorded and end it. It is not
// the test's child, as a real daemon is not.
//
//   txmtest::StandInDaemon crond({"/usr/sbin/crond"}, "/var/run/crond.pid");
//   ... code under test ...
//   EXPECT_EQ(crond.Signals(), std::vector<int>{SIGHUP});
//
// Signals() first lets the daemon take every signal already sent. Two equal
// signals sent before the daemon takes the first count once, as the kernel
// merges them.
//
// Serial ports. StandInSerialPort binds the slave of a new pty over a regular
// file at the fixed path (a device node made on the sandbox's /dev could not
// reach the pty); the test reads what was written through the master and
// the line settings through its own open slave, so they persist between the
// opens of the code under test.
//
// Checks. SecretLeaks tells where a secret text appears although it should
// travel on standard input only; CrontabRejects runs a system crontab's lines
// (less their user field) through Debian's cron parser.
#pragma once

#include <sys/types.h>
#include <termios.h>

#include <string>
#include <vector>

namespace txmtest {

// ---- tools ----

// Places the stand-in program at the path (parent folders made). A tool
// that is run as "/bin/sh PATH" (some start-up scripts are) needs the script
// form: a shell wrapper that hands its arguments on unchanged; its calls'
// environment then also holds the PWD that the shell adds.
void PlaceStandIn(const std::string &path, bool script = false);

// Places a recording "/bin/umount" that, once its answer is a success,
// unmounts the directory named by its last argument itself (the platform's
// umount takes "-k", Debian's refuses it). Its journalled parent is the
// wrapper's shell.
void PlaceUmountStandIn();

struct StandInAnswer {
    int status = 0;
    std::string out{};
    std::string err{};
    int delayMs = 0;
    std::string run{};  // "/bin/sh -c" script before the output, "$@" = the call's arguments
};

// Adds a rule for the path: calls whose arguments begin with `lead`.
void AnswerStandIn(const std::string &path, const std::vector<std::string> &lead,
                   const std::vector<StandInAnswer> &answers);
// Drops every rule and its call counts (the journal stays).
void ClearStandInAnswers();

struct StandInCall {
    int seq = 0;                      // 1 for the first call of the test, over all stand-ins
    std::string path;                 // where the stand-in stands
    std::string argv0;
    std::vector<std::string> args;    // argv[1] on
    std::string input;                // standard input
    std::vector<std::string> env;     // "NAME=value", in the order received
    std::vector<std::string> parent;  // the parent's command line, word by word
    pid_t pid = 0;

    // The parent's command line with its words joined by blanks.
    std::string ParentLine() const;
    // The value of a variable of env, or "" (and false from HasEnv).
    std::string Env(const std::string &name) const;
    bool HasEnv(const std::string &name) const;
};

// Every call so far, in order; with a path, only the calls of that stand-in.
std::vector<StandInCall> StandInCalls(const std::string &path = "");
// Forgets every journalled call.
void ClearStandInCalls();

// ---- daemons ----

class StandInDaemon {
public:
    // argv: the command line to show (argv[0] may be any text, such as
    // "sftpd: u@internal-sftp"); pidFile: written with "%d\n" once it runs.
    StandInDaemon(const std::vector<std::string> &argv, const std::string &pidFile);
    ~StandInDaemon();  // kills it (SIGKILL) when it still runs
    StandInDaemon(const StandInDaemon &) = delete;
    StandInDaemon &operator=(const StandInDaemon &) = delete;

    pid_t Pid() const { return pid_; }
    // The signals received so far, in order.
    std::vector<int> Signals();
    // True while the process lives (a zombie counts as gone).
    bool Running() const;

private:
    pid_t pid_ = 0;
    std::string dir_;
    int control_ = -1;
    int reply_ = -1;
};

// ---- serial ports ----

class StandInSerialPort {
public:
    explicit StandInSerialPort(const std::string &path);
    ~StandInSerialPort();
    StandInSerialPort(const StandInSerialPort &) = delete;
    StandInSerialPort &operator=(const StandInSerialPort &) = delete;

    // What the code under test wrote: waits until `count` bytes came or the
    // time is up, and returns those that came.
    std::string Read(size_t count, int timeoutMs = 2000);
    // Bytes the far end sends (readable by the code under test).
    void Write(const std::string &bytes);
    // The line settings as the code under test left them.
    termios Settings() const;

private:
    std::string path_;
    int master_ = -1;
    int slave_ = -1;
};

// ---- checks ----

// "" when the secret is in no journalled argument vector, parent command
// line or environment, in no line of the captured system log and in none of
// the files (folders: every file below them). Otherwise where it was found.
// Standard-input records are not searched: that is where a secret belongs.
std::string SecretLeaks(const std::string &secret, const std::vector<std::string> &files = {});

// "" when Debian's cron parser accepts every line of the system crontab text
// (each schedule line less its user field); otherwise the parser's message,
// which names the failing line. Runs the parser on the sandbox's private
// "/var/spool/cron/crontabs".
std::string CrontabRejects(const std::string &systemCrontab);

// "" when Debian's dnsmasq accepts the configuration file, which it only
// parses ("--test"); otherwise its message, which names the failing line.
std::string DnsmasqRejects(const std::string &confFile);

}  // namespace txmtest
