// The recording stand-in for the platform's tools and daemons (see
// txm_stand_in.h). As a tool it journals the call and answers from the test's
// table; started with the daemon variable it stays, writes its pid file and
// records every signal it gets.
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <map>

#include "stand_in_format.h"

extern char **environ;

namespace si = txmtest::standin;

namespace {

// Standard input is taken until its end or this long after the start; a
// caller that hands over a secret writes it at once.
constexpr int kInputLimitMs = 500;

std::string OwnPath()
{
    char buf[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

std::string ReadInput()
{
    std::string input;
    if (isatty(0)) return input;
    timespec start;
    clock_gettime(CLOCK_MONOTONIC, &start);
    for (;;) {
        timespec now;
        clock_gettime(CLOCK_MONOTONIC, &now);
        long spent = (now.tv_sec - start.tv_sec) * 1000 + (now.tv_nsec - start.tv_nsec) / 1000000;
        if (spent >= kInputLimitMs) break;
        pollfd pfd{0, POLLIN, 0};
        int r = poll(&pfd, 1, static_cast<int>(kInputLimitMs - spent));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;
        char buf[4096];
        ssize_t n = read(0, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        input.append(buf, static_cast<size_t>(n));
    }
    return input;
}

struct Answer {
    int status = 0;
    std::string out, err, run;
    long delayMs = 0;
};

// The rule for this call: the one with the longest matching leading
// arguments, the latest of equals; its answers are given call by call and
// the last one repeats. Updates the rule's call count.
Answer PickAnswer(const std::string &path, const std::vector<std::string> &args)
{
    auto rules = si::SplitRecords(si::ParseFields(si::ReadAll(si::kAnswers)), "rule");
    int best = -1;
    size_t bestLead = 0;
    for (size_t i = 0; i < rules.size(); ++i) {
        if (rules[i][0].second != path) continue;
        std::vector<std::string> lead;
        for (const auto &[name, value] : rules[i]) {
            if (name == "lead") lead.push_back(value);
        }
        if (lead.size() > args.size()) continue;
        bool match = true;
        for (size_t k = 0; k < lead.size() && match; ++k) match = lead[k] == args[k];
        if (match && (best < 0 || lead.size() >= bestLead)) {
            best = static_cast<int>(i);
            bestLead = lead.size();
        }
    }
    if (best < 0) return {};

    std::map<int, int> counts;
    for (const auto &[name, value] : si::ParseFields(si::ReadAll(si::kCounters))) {
        counts[atoi(name.c_str())] = atoi(value.c_str());
    }
    int call = counts[best]++;
    std::string text;
    for (const auto &[index, count] : counts) si::PutField(text, std::to_string(index), std::to_string(count));
    int fd = open(si::kCounters, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd >= 0) {
        si::WriteAll(fd, text);
        close(fd);
    }

    std::vector<Answer> answers;
    for (const auto &[name, value] : rules[static_cast<size_t>(best)]) {
        if (name == "status") {
            answers.emplace_back();
            answers.back().status = atoi(value.c_str());
        } else if (answers.empty()) {
            continue;
        } else if (name == "out") {
            answers.back().out = value;
        } else if (name == "err") {
            answers.back().err = value;
        } else if (name == "run") {
            answers.back().run = value;
        } else if (name == "delay") {
            answers.back().delayMs = atol(value.c_str());
        }
    }
    if (answers.empty()) return {};
    return answers[std::min(static_cast<size_t>(call), answers.size() - 1)];
}

int RunTool(int argc, char **argv)
{
    std::string path;
    int first = 1;
    if (argc > 1 && strncmp(argv[1], si::kAsOption, strlen(si::kAsOption)) == 0) {
        path = argv[1] + strlen(si::kAsOption);
        first = 2;
    } else {
        path = OwnPath();
    }
    std::vector<std::string> args(argv + first, argv + argc);
    std::string input = ReadInput();
    std::string parent = si::ReadAll(("/proc/" + std::to_string(getppid()) + "/cmdline").c_str());

    Answer answer;
    {
        si::Lock lock;
        std::string journal = si::ReadAll(si::kJournal);
        size_t seq = si::SplitRecords(si::ParseFields(journal), "seq").size() + 1;
        std::string record;
        si::PutField(record, "seq", std::to_string(seq));
        si::PutField(record, "path", path);
        si::PutField(record, "argv0", argv[0]);
        for (const auto &a : args) si::PutField(record, "arg", a);
        si::PutField(record, "input", input);
        for (char **e = environ; *e != nullptr; ++e) si::PutField(record, "env", *e);
        si::PutField(record, "parent", parent);
        si::PutField(record, "pid", std::to_string(getpid()));
        int fd = open(si::kJournal, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        if (fd >= 0) {
            si::WriteAll(fd, record);
            close(fd);
        }
        answer = PickAnswer(path, args);
    }

    if (answer.delayMs > 0) {
        timespec ts{answer.delayMs / 1000, (answer.delayMs % 1000) * 1000000};
        while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
        }
    }
    if (!answer.run.empty()) {
        // The answer's script sees the call's arguments as "$@".
        std::vector<char *> shArgv = {const_cast<char *>("/bin/sh"), const_cast<char *>("-c"),
                                      answer.run.data(), const_cast<char *>(path.c_str())};
        for (auto &a : args) shArgv.push_back(a.data());
        shArgv.push_back(nullptr);
        pid_t pid = fork();
        if (pid == 0) {
            execv("/bin/sh", shArgv.data());
            _exit(127);
        }
        int status;
        while (pid > 0 && waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }
    si::WriteAll(1, answer.out);
    si::WriteAll(2, answer.err);
    return answer.status;
}

// A daemon: writes its pid file, then records each signal (its number, one
// line each) until TERM, INT or QUIT ends it. A byte on the control FIFO asks
// for the record to be brought up to date; a byte on the reply FIFO answers.
int RunDaemon(const char *config, char **argv)
{
    std::vector<std::string> parts;
    for (const char *p = config;;) {
        const char *nl = strchr(p, '\n');
        parts.emplace_back(p, nl ? static_cast<size_t>(nl - p) : strlen(p));
        if (!nl) break;
        p = nl + 1;
    }
    if (parts.size() != 4) return 2;
    const std::string &pidFile = parts[0], &record = parts[1], &control = parts[2], &reply = parts[3];

    // The process name follows the command, as ps shows it.
    std::string name = argv[0];
    name = name.substr(0, name.find(' '));
    name = name.substr(name.rfind('/') + 1);
    prctl(PR_SET_NAME, name.substr(0, 15).c_str(), 0, 0, 0);

    sigset_t all;
    sigfillset(&all);
    sigprocmask(SIG_BLOCK, &all, nullptr);
    int sfd = signalfd(-1, &all, SFD_CLOEXEC);
    int ctl = open(control.c_str(), O_RDWR | O_CLOEXEC);
    int rep = open(reply.c_str(), O_RDWR | O_CLOEXEC);
    if (sfd < 0 || ctl < 0 || rep < 0) return 2;
    setsid();
    int devnull = open("/dev/null", O_RDWR);
    dup2(devnull, 0);
    dup2(devnull, 1);
    dup2(devnull, 2);

    std::string pid = std::to_string(getpid()) + "\n";
    int pfd = open(pidFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (pfd < 0 || !si::WriteAll(pfd, pid)) return 2;
    close(pfd);
    si::WriteAll(rep, "r");

    // Returns false once an ending signal was recorded.
    auto drain = [&]() {
        signalfd_siginfo info;
        pollfd p{sfd, POLLIN, 0};
        while (poll(&p, 1, 0) == 1 && read(sfd, &info, sizeof info) == sizeof info) {
            int fd = open(record.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
            if (fd >= 0) {
                si::WriteAll(fd, std::to_string(info.ssi_signo) + "\n");
                close(fd);
            }
            int s = static_cast<int>(info.ssi_signo);
            if (s == SIGTERM || s == SIGINT || s == SIGQUIT) return false;
        }
        return true;
    };
    for (;;) {
        pollfd fds[2] = {{sfd, POLLIN, 0}, {ctl, POLLIN, 0}};
        if (poll(fds, 2, -1) < 0 && errno != EINTR) return 2;
        bool asked = false;
        if (fds[1].revents & POLLIN) {
            char c;
            asked = read(ctl, &c, 1) == 1;
        }
        bool alive = drain();
        if (asked) si::WriteAll(rep, "s");
        if (!alive) return 0;
    }
}

}  // namespace

int main(int argc, char **argv)
{
    const char *daemon = getenv(si::kDaemonEnv);
    if (daemon != nullptr) return RunDaemon(daemon, argv);
    return RunTool(argc, argv);
}
