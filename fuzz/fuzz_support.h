// What the harnesses share. The readers keep the system's fixed paths, so a
// harness runs only inside the sandbox (build-fuzz/sandbox/run) and puts
// each input where its reader looks.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace txmfuzz {

// Ends the run outside the sandbox: an input must never land on the host.
inline void RequireSandbox()
{
    const char *flag = getenv("TXM_SANDBOX");
    if (flag == nullptr || strcmp(flag, "1") != 0 || access("/run/sandbox/syslog", F_OK) != 0) {
        fprintf(stderr, "%s: refusing to run outside the sandbox; see fuzz/run.sh\n", program_invocation_short_name);
        exit(2);
    }
}

// Every harness checks at its start, before the fuzzer's driver runs.
inline const bool gInSandbox = [] {
    RequireSandbox();
    return true;
}();

inline void MakeDirs(const std::string &dir)
{
    for (size_t at = 1; at != std::string::npos; at = dir.find('/', at + 1)) mkdir(dir.substr(0, at).c_str(), 0755);
    mkdir(dir.c_str(), 0755);
}

// Replaces the file's content in place (a bind mount over it stays).
inline void Put(const std::string &path, const void *data, size_t size)
{
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        perror(path.c_str());
        abort();
    }
    for (size_t done = 0; done < size;) {
        ssize_t n = write(fd, static_cast<const char *>(data) + done, size - done);
        if (n <= 0) abort();
        done += static_cast<size_t>(n);
    }
    close(fd);
}

inline void Put(const std::string &path, const std::string &text)
{
    Put(path, text.data(), text.size());
}

// The input cut at its first NUL bytes into up to n texts; missing ones are
// empty.
template <size_t N>
void CutAtNuls(const uint8_t *data, size_t size, std::string (&parts)[N])
{
    size_t from = 0;
    for (size_t i = 0; i < N; ++i) {
        parts[i].clear();
        if (from > size) continue;
        const void *nul = i + 1 < N ? memchr(data + from, '\0', size - from) : nullptr;
        size_t to = nul != nullptr ? static_cast<size_t>(static_cast<const uint8_t *>(nul) - data) : size;
        parts[i].assign(reinterpret_cast<const char *>(data) + from, to - from);
        from = to + 1;
    }
}

}  // namespace txmfuzz
