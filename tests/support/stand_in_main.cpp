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

#include "stand_in_tool.h"

extern char **environ;

namespace si = txmtest::standin;

namespace {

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
    return si::RunTool(argc, argv);
}
