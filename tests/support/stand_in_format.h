// The files that the recording stand-in program and the test library share,
// and their encoding: a sequence of fields "NAME LENGTH\n" BYTES "\n", so
// arguments, input and environment keep every byte (newlines and NULs too).
// Header-only: the stand-in program links nothing of the test library.
#pragma once

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace txmtest::standin {

// Inside the sandbox's private /run.
inline constexpr const char *kDir = "/run/sandbox/stand-in";
inline constexpr const char *kJournal = "/run/sandbox/stand-in/journal";     // one record a call
inline constexpr const char *kAnswers = "/run/sandbox/stand-in/answers";     // the test's table
inline constexpr const char *kCounters = "/run/sandbox/stand-in/counters";   // calls per rule
inline constexpr const char *kLock = "/run/sandbox/stand-in/lock";

// The first argument of a stand-in run through a script wrapper: the path
// that the wrapper stands at.
inline constexpr const char *kAsOption = "--txm-stand-in-as=";
// Set in the environment of a stand-in daemon: "PIDFILE\nRECORD\nCONTROL\nREPLY".
inline constexpr const char *kDaemonEnv = "TXM_STAND_IN_DAEMON";

using Field = std::pair<std::string, std::string>;

inline void PutField(std::string &out, std::string_view name, std::string_view value)
{
    out.append(name);
    out += ' ';
    out += std::to_string(value.size());
    out += '\n';
    out.append(value);
    out += '\n';
}

// The fields of an encoded text; stops at the first malformed one.
inline std::vector<Field> ParseFields(std::string_view text)
{
    std::vector<Field> fields;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t space = text.find(' ', pos);
        size_t eol = space == std::string_view::npos ? space : text.find('\n', space);
        if (eol == std::string_view::npos) break;
        std::string name(text.substr(pos, space - pos));
        std::string lenText(text.substr(space + 1, eol - space - 1));
        char *end = nullptr;
        unsigned long long len = strtoull(lenText.c_str(), &end, 10);
        if (lenText.empty() || *end != '\0' || eol + 1 + len + 1 > text.size()) break;
        fields.emplace_back(std::move(name), std::string(text.substr(eol + 1, len)));
        pos = eol + 1 + len + 1;
    }
    return fields;
}

// Splits fields into records, each beginning at a field of that name.
inline std::vector<std::vector<Field>> SplitRecords(const std::vector<Field> &fields, std::string_view first)
{
    std::vector<std::vector<Field>> records;
    for (const Field &f : fields) {
        if (f.first == first) records.emplace_back();
        if (!records.empty()) records.back().push_back(f);
    }
    return records;
}

inline std::string ReadAll(const char *path)
{
    std::string text;
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return text;
    char buf[8192];
    for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) text.append(buf, static_cast<size_t>(n));
    close(fd);
    return text;
}

inline bool WriteAll(int fd, std::string_view data)
{
    while (!data.empty()) {
        ssize_t n = write(fd, data.data(), data.size());
        if (n <= 0) return false;
        data.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

// Holds the kit's lock (journal, answers and counters change under it).
class Lock {
public:
    Lock()
    {
        mkdir(kDir, 0755);
        fd_ = open(kLock, O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        if (fd_ >= 0) flock(fd_, LOCK_EX);
    }
    ~Lock()
    {
        if (fd_ >= 0) close(fd_);
    }
    Lock(const Lock &) = delete;
    Lock &operator=(const Lock &) = delete;

private:
    int fd_ = -1;
};

}  // namespace txmtest::standin
