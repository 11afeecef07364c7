#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <string>

#include "plugin_internal.h"
#include "proc_wait.h"
#include "tlibc_check.h"
#include "tlibc_file_util.h"
#include "tlibc_plugin.h"
#include "tlibc_raii.h"
#include "tlibc_str.h"
#include "tlibc_szlist.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr size_t kMaxAnswer = 1023;

int MillisLeft(Clock::time_point deadline)
{
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

// Reads up to the first line break, the end of the output or the deadline.
std::string ReadFirstLine(int fd, Clock::time_point deadline)
{
    std::string line;
    char buf[256];
    while (line.size() < kMaxAnswer) {
        pollfd pfd{fd, POLLIN, 0};
        int r = poll(&pfd, 1, MillisLeft(deadline));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;
        ssize_t n = read(fd, buf, std::min(sizeof buf, kMaxAnswer - line.size()));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        line.append(buf, static_cast<size_t>(n));
        if (size_t nl = line.find('\n'); nl != std::string::npos) {
            line.resize(nl);
            break;
        }
    }
    return line;
}

// Lets the script end until the deadline, then stops it and whatever it
// started in its session.
void Reap(pid_t pid, Clock::time_point deadline)
{
    for (;;) {
        pid_t w = tlibc_detail::WaitPid(pid, nullptr, WNOHANG);
        if (w != 0) return;
        if (MillisLeft(deadline) == 0) break;
        usleep(5000);
    }
    kill(-pid, SIGKILL);
    kill(pid, SIGKILL);
    tlibc_detail::WaitPid(pid, nullptr, 0);
}

// Runs "path --sdk-mod-ver" directly (no shell) and takes the first line of
// its output. 0, or the error code: 0x0900 not started, 0x0A00 no line.
int ProbeVersion(const char *path, std::string &answer)
{
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return TLIBC_ERR_OPEN_FAILED;
    tlibc::Fd readEnd(fds[0]);
    tlibc::Fd writeEnd(fds[1]);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, writeEnd.get(), 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addchdir_np(&actions, "/");
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // A session of its own, so that a hanging script is stopped with its children.
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
    std::string pathEntry = std::string("PATH=") + tlibc_detail::kPluginPath;
    char *envp[] = {pathEntry.data(), nullptr};
    char *argv[] = {const_cast<char *>(path), const_cast<char *>("--sdk-mod-ver"), nullptr};

    tlibc_detail::SigChldDefault sigchld;
    const auto deadline = Clock::now() + std::chrono::seconds(tlibc_detail::kPluginTimeout);
    pid_t pid = -1;
    int rc = posix_spawn(&pid, path, &actions, &attr, argv, envp);
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    writeEnd.Reset();
    if (rc != 0) return TLIBC_ERR_OPEN_FAILED;

    answer = ReadFirstLine(readEnd.get(), deadline);
    readEnd.Reset();
    Reap(pid, deadline);
    return answer.empty() ? TLIBC_ERR_READ_FAILED : 0;
}

bool Accepted(std::string &answer, int major, int minor)
{
    if (TLIBCStrTrimSpace(answer.data(), nullptr) < 0) return false;
    int gotMajor = 0;
    int gotMinor = 0;
    return sscanf(answer.c_str(), "%d.%d", &gotMajor, &gotMinor) == 2 && gotMajor == major && gotMinor <= minor;
}

}  // namespace

int TERVPluginScriptEnum(TLIB_SZLIST **ppList, const char *szDir, int major, int minor)
{
    if (ppList == nullptr || szDir == nullptr) {
        TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER);
        return -1;
    }
    TLIB_SZLIST *names = TLIBCSzListAlloc(1024);
    if (names == nullptr) {
        TLIBC_ERR_SET(TLIBC_ERR_OUT_OF_MEMORY);
        return -1;
    }
    struct stat sb;
    int ret = 0;
    if (stat(szDir, &sb) != 0) {
        // No scripts installed for this event.
    } else if (TLIBCFileEnumDir(szDir, nullptr, &names, 0x80) < 0) {
        syslog(LOG_ERR, "%s:%d Plugin file enum fail!:%s[0x%04X %s:%d]", TLIBC_SRC_FILE, __LINE__, szDir,
               TLIBCErrGet(), TLIBCErrGetFile(), TLIBCErrGetLine());
        ret = -1;
    } else {
        for (int i = 0; i < names->nItem; ++i) {
            std::string path = std::string(szDir) + "/" + TLIBCSzListGet(names, i);
            if (!TLIBCFileIsRegular(path.c_str())) {
                TLIBC_ERR_SET(TLIBC_ERR_FILE_NOT_FOUND);
                continue;
            }
            std::string answer;
            if (int code = ProbeVersion(path.c_str(), answer); code != 0) {
                TLIBC_ERR_SET(code);
                continue;
            }
            if (Accepted(answer, major, minor)) TLIBCSzListPush(ppList, path.c_str());
        }
    }
    TLIBCSzListFree(names);
    return ret;
}
