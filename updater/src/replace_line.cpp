// Replacing the lines of a file that hold a pattern with the matching line of another file.
#include <fcntl.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "tlibc_err.h"
#include "tlibc_fixed_path.h"
#include "tlibc_raii.h"
#include "updt_boot_patch.h"
#include "updt_execute.h"
#include "updt_shell_status.h"

namespace {

// Removes the temporary file unless it was moved away.
class TempPath {
public:
    explicit TempPath(std::string path) : path_(std::move(path)) {}
    ~TempPath() { unlink(path_.c_str()); }
    TempPath(const TempPath &) = delete;
    TempPath &operator=(const TempPath &) = delete;
    const std::string &path() const { return path_; }

private:
    std::string path_;
};

// One line with its newline, of any length; false at the end of the file.
bool ReadLine(FILE *fp, std::string &line)
{
    char *buf = nullptr;
    size_t cap = 0;
    ssize_t len = getline(&buf, &cap, fp);
    if (len >= 0) line.assign(buf, static_cast<size_t>(len));
    free(buf);
    return len >= 0;
}

bool Contains(std::string_view line, const char *pattern)
{
    return line.find(pattern) != std::string_view::npos;
}

}  // namespace

int UPDTReplaceLine(const char *szSource, const char *szTarget, const char *szPattern)
{
    if (szSource == nullptr || szTarget == nullptr || szPattern == nullptr) {
        syslog(LOG_ERR, "%s:%d Bad parameter", TLIBC_SRC_FILE, __LINE__);
        return -1;
    }

    std::string wanted;
    {
        // The update's list: a link there is not followed.
        tlibc::File source(tlibc::FopenNoFollow(szSource, "r"));
        if (!source) {
            syslog(LOG_ERR, "%s:%d Failed to open %s [%m]", TLIBC_SRC_FILE, __LINE__, szSource);
            return -1;
        }
        bool found = false;
        while (!found && ReadLine(source.get(), wanted)) found = Contains(wanted, szPattern);
        if (!found) {
            syslog(LOG_ERR, "%s:%d Pattern [%s] doesn't present in [%s]", TLIBC_SRC_FILE, __LINE__, szPattern,
                   szSource);
            return -1;
        }
    }

    // "<source>.tmp.<pid>": what a killed run left there goes first.
    const std::string tempPrefix = std::string(szSource) + ".tmp.";
    tlibc::RemoveDeadPidFiles(tempPrefix);
    TempPath temp(tempPrefix + std::to_string(getpid()));
    int fd = open(temp.path().c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    tlibc::File out(fd < 0 ? nullptr : fdopen(fd, "w"));
    if (!out && fd >= 0) close(fd);
    tlibc::File target(out ? fopen(szTarget, "re") : nullptr);
    if (!out || !target) {
        syslog(LOG_ERR, "%s:%d Failed to open %s [%m]", TLIBC_SRC_FILE, __LINE__, szTarget);
        return -1;
    }

    bool endsLine = true;
    for (std::string line; ReadLine(target.get(), line);) {
        if (Contains(line, szPattern)) continue;
        fwrite(line.data(), 1, line.size(), out.get());
        endsLine = line.back() == '\n';
    }
    // A last line without its newline would run into the appended one.
    if (!endsLine) fputc('\n', out.get());
    fwrite(wanted.data(), 1, wanted.size(), out.get());
    bool readFailed = ferror(target.get()) != 0;
    target.reset();
    bool writeFailed = fflush(out.get()) != 0 || ferror(out.get()) != 0;
    writeFailed = fclose(out.release()) != 0 || writeFailed;
    // A half-written list must not replace the whole one.
    if (readFailed || writeFailed) {
        syslog(LOG_ERR, "%s:%d Failed to write %s [%m]", TLIBC_SRC_FILE, __LINE__, temp.path().c_str());
        return -1;
    }

    return UPDTExecuteTool("mv -f %s %s", {temp.path(), szTarget});
}
