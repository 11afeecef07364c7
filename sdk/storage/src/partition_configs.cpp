#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "terv_partition.h"
#include "tlibc_check.h"

extern char **environ;

namespace {

constexpr uint64_t kFailed = ~0ULL;

// First line (at most 255 characters) of what the program prints, its
// standard error dropped. The program gets its arguments as they are: a
// disk name never passes through a shell.
bool FirstOutputLine(const std::vector<std::string> &args, char (&line)[256])
{
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);

    std::vector<char *> argv;
    for (const auto &a : args) argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    if (rc != 0) {
        close(fds[0]);
        return false;
    }
    FILE *fp = fdopen(fds[0], "r");
    bool got = false;
    if (fp == nullptr) {
        close(fds[0]);
    } else {
        got = fgets(line, sizeof(line), fp) != nullptr;
        fclose(fp);  // a tool still writing gets SIGPIPE
    }
    int status;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return got;
}

bool AllOf(std::string_view text, int (*pred)(int))
{
    if (text.empty()) return false;
    for (unsigned char c : text) {
        if (!pred(c)) return false;
    }
    return true;
}

}  // namespace

uint64_t RCPartitionConfigs(int partNo, const char *szDisk, uint64_t *pStart, int *pType)
{
    if (partNo <= 0 || szDisk == nullptr || pStart == nullptr || pType == nullptr) return kFailed;
    if (strncmp(szDisk, "/dev/", 5) == 0) szDisk += 5;

    char line[256];
    if (!FirstOutputLine({"/sbin/sfdisk", "-l", "-uS", "-N" + std::to_string(partNo), std::string("/dev/") + szDisk},
                         line)) {
        return kFailed;
    }

    // device, start, end, sectors, type; the system name follows the type.
    std::string_view rest(line);
    if (!rest.empty() && rest.back() == '\n') rest.remove_suffix(1);
    std::string_view fields[5];
    for (auto &field : fields) {
        size_t from = rest.find_first_not_of(" \t");
        if (from == std::string_view::npos) return kFailed;
        rest.remove_prefix(from);
        size_t to = rest.find_first_of(" \t");
        if (to == std::string_view::npos) to = rest.size();
        field = rest.substr(0, to);
        rest.remove_prefix(to);
    }
    if (rest.empty() || (rest[0] != ' ' && rest[0] != '\t')) return kFailed;
    // A header or message line is no partition.
    if (!AllOf(fields[1], isdigit) || !AllOf(fields[3], isdigit) || !AllOf(fields[4], isxdigit)) return kFailed;

    std::string start(fields[1]), size(fields[3]), type(fields[4]);
    *pStart = strtoull(start.c_str(), nullptr, 10);
    *pType = static_cast<int>(strtol(type.c_str(), nullptr, 16));
    return strtoull(size.c_str(), nullptr, 10);
}
