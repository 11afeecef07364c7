// Stand-ins for the platform's tools, daemons and serial ports, and checks of what the code left behind.
#include "txm_stand_in.h"

#include <fcntl.h>
#include <glob.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>
#include <thread>

#include "stand_in_format.h"
#include "txm_test.h"

// Puts recording programs in place of tools, daemons and serial ports inside the sandbox, and
// checks what the code under test left behind. For tools, the test appends answer rules to one
// file beforehand and reads the recorded calls from another afterwards, both under a shared lock.
// A daemon is a separate process reached over two FIFOs, and a serial port is a pseudo-terminal
// bound over a device path. The checks at the end search calls, system log and files for a secret,
// or hand configuration to the real crontab and dnsmasq programs.
extern char **environ;

namespace txmtest {
namespace {

namespace si = standin;

// tools/install-deps.sh unpacks Debian's cron package here without
// installing it, so that no cron daemon is ever started on the machine.
constexpr const char *kCronRoot = "/usr/local/lib/txm-cron";
// And Debian's dnsmasq-base with the netfilter libraries it links, so that
// no DHCP or DNS server is ever started on the machine.
constexpr const char *kDnsmasqRoot = "/usr/local/lib/txm-dnsmasq";

// Takes the reason from errno, so nothing that may change errno should come between the failed
// call and this one.
[[noreturn]] void Fail(const std::string &what)
{
    throw std::runtime_error(what + (errno ? std::string(": ") + strerror(errno) : std::string()));
}

void RequireSandbox(const char *what)
{
    if (!InSandbox()) throw std::runtime_error(std::string(what) + " only works inside the sandbox");
}

// Nothing can be escaped inside single quotes, so a quote in the text closes the string, adds an
// escaped quote and opens it again: it's becomes 'it'\''s'.
std::string ShellQuote(const std::string &text)
{
    std::string out = "'";
    for (char c : text) {
        if (c == '\'') out += "'\\''";
        else out += c;
    }
    return out + "'";
}

// Waits for one byte on the descriptor; false when none came in time.
bool ReadByte(int fd, int timeoutMs, char *c)
{
    pollfd p{fd, POLLIN, 0};
    for (;;) {
        // After an interruption the wait starts again with the full timeout, so signals can
        // lengthen it.
        int r = poll(&p, 1, timeoutMs);
        if (r < 0 && errno == EINTR) continue;
        return r == 1 && read(fd, c, 1) == 1;
    }
}

// A closing NUL adds no word, but an empty word between two others is kept: "a\0\0b\0" gives "a",
// "" and "b".
std::vector<std::string> SplitNul(const std::string &text)
{
    std::vector<std::string> words;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\0', pos);
        if (end == std::string::npos) end = text.size();
        words.push_back(text.substr(pos, end - pos));
        pos = end + 1;
    }
    return words;
}

}  // namespace

// ---- tools ----

void PlaceStandIn(const std::string &path, bool script)
{
    RequireSandbox("PlaceStandIn");
    // A script's process runs the shared program under that program's own path, so the first
    // argument tells it which tool it plays. "$@" passes the caller's words on unsplit.
    if (script) {
        PlaceTool(path, "#!/bin/sh\nexec " + ShellQuote(TXM_STAND_IN) + " " +
                            ShellQuote(std::string(si::kAsOption) + path) + " \"$@\"\n");
        return;
    }
    // A copy, not a link, so that the program sees its own path as the tool's.
    std::string self = ReadFile(TXM_STAND_IN);
    RemoveAll(path);
    WriteFile(path, self, 0755);
}

void PlaceUmountStandIn()
{
    RequireSandbox("PlaceUmountStandIn");
    const std::string real = "/run/sandbox/real-umount";
    // Saved only once: on a second call /bin/umount is already the script below, and a copy of
    // that would run itself over and over.
    if (!tlibc::ExistsNoFollow(real)) WriteFile(real, ReadFile("/bin/umount"), 0755);
    PlaceTool("/bin/umount", "#!/bin/sh\n" + ShellQuote(TXM_STAND_IN) + " " +
                                 ShellQuote(std::string(si::kAsOption) + "/bin/umount") +
                                 " \"$@\" || exit $?\n"
                                 "for a; do last=$a; done\n"
                                 "exec " + ShellQuote(real) + " \"$last\"\n");
}

void AnswerStandIn(const std::string &path, const std::vector<std::string> &lead,
                   const std::vector<StandInAnswer> &answers)
{
    RequireSandbox("AnswerStandIn");
    // A rule is a flat run of fields: the path, the leading arguments, then five fields for each
    // answer. The order of the answers is the order in the file.
    std::string rule;
    si::PutField(rule, "rule", path);
    for (const auto &a : lead) si::PutField(rule, "lead", a);
    for (const auto &a : answers) {
        si::PutField(rule, "status", std::to_string(a.status));
        si::PutField(rule, "out", a.out);
        si::PutField(rule, "err", a.err);
        si::PutField(rule, "delay", std::to_string(a.delayMs));
        si::PutField(rule, "run", a.run);
    }
    // Held until the function returns, so that nobody else who takes the lock meets half a rule.
    // O_APPEND keeps the rules written before.
    si::Lock lock;
    int fd = open(si::kAnswers, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0 || !si::WriteAll(fd, rule)) Fail("write the stand-in answers");
    close(fd);
}

void ClearStandInAnswers()
{
    si::Lock lock;
    unlink(si::kAnswers);
    unlink(si::kCounters);
}

std::string StandInCall::ParentLine() const
{
    std::string line;
    for (const auto &w : parent) line += (line.empty() ? "" : " ") + w;
    return line;
}

std::string StandInCall::Env(const std::string &name) const
{
    for (const auto &e : env) {
        // The "=" is part of the comparison, so "PATH" does not match "PATHEXT=x". An unset
        // variable and an empty one both give ""; HasEnv tells them apart.
        if (e.compare(0, name.size() + 1, name + "=") == 0) return e.substr(name.size() + 1);
    }
    return "";
}

bool StandInCall::HasEnv(const std::string &name) const
{
    return std::any_of(env.begin(), env.end(),
                       [&](const std::string &e) { return e.compare(0, name.size() + 1, name + "=") == 0; });
}

std::vector<StandInCall> StandInCalls(const std::string &path)
{
    std::string text;
    {
        // Held for the reading only; parsing works on the copy, so tools that want to record a
        // call are not kept waiting.
        si::Lock lock;
        text = si::ReadAll(si::kJournal);
    }
    std::vector<StandInCall> calls;
    for (const auto &record : si::SplitRecords(si::ParseFields(text), "seq")) {
        StandInCall call;
        // "arg" and "env" may occur many times in a record and add up in order, while "parent" is
        // a single field with NULs between its words. Unknown names are passed over.
        for (const auto &[name, value] : record) {
            if (name == "seq") call.seq = atoi(value.c_str());
            else if (name == "path") call.path = value;
            else if (name == "argv0") call.argv0 = value;
            else if (name == "arg") call.args.push_back(value);
            else if (name == "input") call.input = value;
            else if (name == "env") call.env.push_back(value);
            else if (name == "parent") call.parent = SplitNul(value);
            else if (name == "pid") call.pid = atoi(value.c_str());
        }
        // An empty path selects the calls of every tool.
        if (path.empty() || call.path == path) calls.push_back(std::move(call));
    }
    return calls;
}

void ClearStandInCalls()
{
    si::Lock lock;
    unlink(si::kJournal);
}

// ---- daemons ----

StandInDaemon::StandInDaemon(const std::vector<std::string> &argv, const std::string &pidFile)
{
    RequireSandbox("StandInDaemon");
    if (argv.empty()) throw std::invalid_argument("StandInDaemon: empty command line");
    MakeDirs(si::kDir);
    char dir[] = "/run/sandbox/stand-in/daemon.XXXXXX";
    if (mkdtemp(dir) == nullptr) Fail("mkdtemp");
    dir_ = dir;
    const std::string control = dir_ + "/control", reply = dir_ + "/reply";
    if (mkfifo(control.c_str(), 0600) != 0 || mkfifo(reply.c_str(), 0600) != 0) Fail("mkfifo");
    // On Linux, opening a FIFO for reading and writing does not wait for the other side. It also
    // keeps a reader here, so a write to the control FIFO raises no SIGPIPE after the daemon has
    // gone.
    control_ = open(control.c_str(), O_RDWR | O_CLOEXEC);
    reply_ = open(reply.c_str(), O_RDWR | O_CLOEXEC);
    if (control_ < 0 || reply_ < 0) Fail("open the daemon's FIFOs");
    // Removed before the start, so that the pid read at the end cannot be an earlier daemon's.
    if (tlibc::ExistsNoFollow(pidFile)) RemoveAll(pidFile);
    std::string parent = pidFile.substr(0, pidFile.rfind('/'));
    if (!parent.empty()) MakeDirs(parent);

    // The settings travel in one environment variable, separated by newlines, which leaves the
    // command line exactly as the test gave it. No path in it may contain a newline.
    std::string config = std::string(si::kDaemonEnv) + "=" + pidFile + "\n" + dir_ + "/signals\n" + control + "\n" + reply;
    std::vector<std::string> args = argv;
    // These arrays point into args, environ and config, which must stay unchanged until execve.
    // They are built before the fork, so that the child needs no memory allocation.
    std::vector<char *> cargv, cenv;
    for (auto &a : args) cargv.push_back(a.data());
    cargv.push_back(nullptr);
    for (char **e = environ; *e != nullptr; ++e) cenv.push_back(*e);
    cenv.push_back(config.data());
    cenv.push_back(nullptr);

    // Twice forked, so that the sandbox's init and not the test reaps it.
    pid_t first = fork();
    if (first < 0) Fail("fork");
    if (first == 0) {
        if (fork() == 0) {
            execve(TXM_STAND_IN, cargv.data(), cenv.data());
            // _exit, unlike exit, does not run the test's exit handlers or flush its copied output
            // buffers a second time.
            _exit(127);
        }
        _exit(0);
    }
    int status;
    while (waitpid(first, &status, 0) < 0 && errno == EINTR) {
    }
    char c = 0;
    // A failed execve also ends here, after 20 seconds: this process holds the reply FIFO open
    // itself, so no hang-up is ever seen.
    if (!ReadByte(reply_, 20000, &c) || c != 'r') throw std::runtime_error("stand-in daemon did not start");
    // The second fork's result is known only in the first child, so the pid has to come from the
    // file.
    pid_ = atoi(ReadFile(pidFile).c_str());
}

StandInDaemon::~StandInDaemon()
{
    if (Running()) {
        kill(pid_, SIGKILL);
        // The daemon is not a child of this process, so waitpid cannot wait for it. Polling 500
        // times at 10 ms gives it about 5 seconds to go.
        for (int i = 0; i < 500 && Running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (control_ >= 0) close(control_);
    if (reply_ >= 0) close(reply_);
    RemoveAll(dir_);
}

bool StandInDaemon::Running() const
{
    std::string stat = ReadFileOr("/proc/" + std::to_string(pid_) + "/stat", "");
    // The command name stands in parentheses and may contain ")" itself, so the last one counts.
    // In "42 (a) b) S 1" the state letter S is two places after it. A zombie counts as stopped,
    // and so does a process without a stat file.
    size_t paren = stat.rfind(')');
    return paren != std::string::npos && paren + 2 < stat.size() && stat[paren + 2] != 'Z';
}

std::vector<int> StandInDaemon::Signals()
{
    if (Running()) {
        char c = 0;
        // The daemon drains what was sent before the request, then answers.
        if (write(control_, "?", 1) != 1 || !ReadByte(reply_, 20000, &c) || c != 's') {
            // The daemon may have ended between the check and the answer, for instance by a signal
            // under test. That is no error, and the signals recorded so far are still read from
            // the file.
            if (Running()) throw std::runtime_error("stand-in daemon did not answer");
        }
    }
    std::vector<int> signals;
    for (const auto &line : Lines(ReadFileOr(dir_ + "/signals", ""))) signals.push_back(atoi(line.c_str()));
    return signals;
}

// ---- serial ports ----

StandInSerialPort::StandInSerialPort(const std::string &path) : path_(path)
{
    RequireSandbox("StandInSerialPort");
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) Fail("open a pty");
    char name[128];
    if (ptsname_r(master_, name, sizeof name) != 0) Fail("ptsname");
    // Kept open for the object's whole life: on Linux, reading the master fails with EIO once the
    // last slave descriptor is closed, which would happen whenever the code under test closes its
    // port.
    slave_ = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave_ < 0) Fail(std::string("open ") + name);
    // A bind mount needs an existing file to cover. Unlike a link, it makes the path itself look
    // like a terminal device, even to lstat.
    WriteFile(path_, "", 0660);
    if (mount(name, path_.c_str(), nullptr, MS_BIND, nullptr) != 0) Fail("bind " + std::string(name) + " at " + path_);
}

StandInSerialPort::~StandInSerialPort()
{
    // The mount has to go first, since unlinking a mount point fails with EBUSY. MNT_DETACH works
    // even while some process still has the port open.
    umount2(path_.c_str(), MNT_DETACH);
    unlink(path_.c_str());
    if (slave_ >= 0) close(slave_);
    if (master_ >= 0) close(master_);
}

std::string StandInSerialPort::Read(size_t count, int timeoutMs)
{
    std::string got;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (got.size() < count) {
        // The deadline is set once, so bytes that trickle in do not extend it: of 500 ms with 200
        // gone, the next poll gets 300. On a timeout the caller receives what came so far, without
        // an error.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        pollfd p{master_, POLLIN, 0};
        int r = poll(&p, 1, static_cast<int>(left.count()));
        if (r < 0 && errno == EINTR) continue;
        if (r != 1) break;
        char buf[256];
        // Never takes more than was asked for, so later bytes wait for the next Read. A count of
        // 300 is read as at most 256 and then the rest.
        ssize_t n = read(master_, buf, std::min(sizeof buf, count - got.size()));
        if (n <= 0) break;
        got.append(buf, static_cast<size_t>(n));
    }
    return got;
}

void StandInSerialPort::Write(const std::string &bytes)
{
    if (!si::WriteAll(master_, bytes)) Fail("write to the pty");
}

termios StandInSerialPort::Settings() const
{
    // The slave held here and the bound path are the same terminal, so this shows what the code
    // under test set, even after it closed the port.
    termios t{};
    if (tcgetattr(slave_, &t) != 0) Fail("tcgetattr " + path_);
    return t;
}

// ---- checks ----

std::string SecretLeaks(const std::string &secret, const std::vector<std::string> &files)
{
    // Collects the places joined by "; " and stays empty when none holds the secret. The secret
    // must not be empty, as find would then match every text. What a call holds in its input field
    // is not searched.
    std::string found;
    auto note = [&](const std::string &where) { found += (found.empty() ? "" : "; ") + where; };
    auto holds = [&](const std::string &text) { return text.find(secret) != std::string::npos; };
    for (const auto &call : StandInCalls()) {
        std::string which = "call " + std::to_string(call.seq) + " of " + call.path;
        if (holds(call.argv0) || std::any_of(call.args.begin(), call.args.end(), holds)) note(which + ": arguments");
        if (std::any_of(call.parent.begin(), call.parent.end(), holds)) note(which + ": parent command line");
        if (std::any_of(call.env.begin(), call.env.end(), holds)) note(which + ": environment");
    }
    for (const auto &entry : SyslogEntries()) {
        if (holds(entry.raw)) note("system log: " + entry.raw);
    }
    for (const auto &[path, content] : ReadFiles(files)) {
        if (holds(content)) note("file " + path);
    }
    return found;
}

namespace {

// The line in the form of a user's crontab: the user field (sixth of a
// schedule, second after an "@" word) taken out. Comments, blank lines and
// variable settings stay as they are.
std::string WithoutUserField(const std::string &line)
{
    const char *blanks = " \t";
    size_t start = line.find_first_not_of(blanks);
    if (start == std::string::npos || line[start] == '#') return line;
    size_t firstEnd = line.find_first_of(blanks, start);
    std::string first = line.substr(start, firstEnd == std::string::npos ? std::string::npos : firstEnd - start);
    // Only the first word is looked at, so an "=" later in a command does not turn a schedule into
    // a variable setting.
    if (first.find('=') != std::string::npos) return line;
    int userField = line[start] == '@' ? 1 : 5;
    size_t pos = start;
    // Each turn moves pos to the start of the next field. For "5 4 * * * root /bin/x", five turns
    // end at "root"; for "@daily root /bin/x", one turn does.
    for (int field = 0; field < userField; ++field) {
        pos = line.find_first_of(blanks, pos);
        if (pos == std::string::npos) return line;  // too short: the parser says so
        pos = line.find_first_not_of(blanks, pos);
        if (pos == std::string::npos) return line;
    }
    // end is where the command starts, so the first example becomes "5 4 * * * /bin/x". With
    // nothing after the user, only the schedule is left for the parser to judge.
    size_t end = line.find_first_not_of(blanks, line.find_first_of(blanks, pos));
    return line.substr(0, pos) + (end == std::string::npos ? std::string() : line.substr(end));
}

}  // namespace

std::string CrontabRejects(const std::string &systemCrontab)
{
    RequireSandbox("CrontabRejects");
    const std::string crontab = std::string(kCronRoot) + "/usr/bin/crontab";
    if (!tlibc::ExistsNoFollow(crontab)) throw std::runtime_error(crontab + " is missing: run tools/install-deps.sh");
    std::string userForm;
    for (const auto &line : Lines(systemCrontab)) userForm += WithoutUserField(line) + "\n";
    const std::string file = "/tmp/.txm-crontab-check";
    WriteFile(file, userForm);
    // crontab does more than parse: it stores an accepted table in this folder, so without it a
    // correct table would be refused too. The stored table is not removed here.
    MakeDirs("/var/spool/cron/crontabs", 0730);
    RunResult r = Run({crontab, file});
    RemoveAll(file);
    return r.status == 0 ? std::string() : r.err + r.out;
}

std::string DnsmasqRejects(const std::string &confFile)
{
    RequireSandbox("DnsmasqRejects");
    const std::string dnsmasq = std::string(kDnsmasqRoot) + "/usr/sbin/dnsmasq";
    if (!tlibc::ExistsNoFollow(dnsmasq)) throw std::runtime_error(dnsmasq + " is missing: run tools/install-deps.sh");
    // Its libraries lie in the machine's multiarch folder beneath the root.
    std::string libraries;
    glob_t found{};
    if (glob((std::string(kDnsmasqRoot) + "/usr/lib/*-linux-gnu").c_str(), 0, nullptr, &found) == 0) {
        // The loader expects its folders separated by colons, so each one after the first gets a
        // colon in front.
        for (size_t i = 0; i < found.gl_pathc; ++i) libraries += (i ? ":" : "") + std::string(found.gl_pathv[i]);
    }
    // Also fine after a failed glob, because found was zeroed at the start.
    globfree(&found);
    RunOptions opts;
    opts.env = std::map<std::string, std::string>{{"LD_LIBRARY_PATH", libraries}};
    // "--test" exits once the options are parsed: before any socket, lease
    // file, pid file or log is opened.
    RunResult r = Run({dnsmasq, "--test", "--conf-file=" + confFile}, opts);
    return r.status == 0 ? std::string() : r.err + r.out;
}

}  // namespace txmtest
