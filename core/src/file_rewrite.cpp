// The atomic rewrite of a stored file, and the temporary-file opener it
// shares with the C interface.
#include "tlibc_file_rewrite.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tlibc_check.h"
#include "tlibc_err.h"
#include "tlibc_file_key_value.h"
#include "tlibc_fixed_path.h"

namespace {

constexpr size_t kTempPathMax = 4096;

// mkstemp on the template and a stream "w" on it. *made tells whether the
// file was made, so that the caller removes it when the stream failed.
FILE *TempStreamOpen(char *szTemplate, bool *made)
{
    *made = false;
    int fd = mkstemp(szTemplate);
    if (fd < 0) {
        TLIBC_ERR_SET(TLIBC_ERR_OPEN_FAILED);
        return nullptr;
    }
    *made = true;
    FILE *fp = fdopen(fd, "w");
    if (fp == nullptr) {
        close(fd);
        TLIBC_ERR_SET(TLIBC_ERR_OPEN_FAILED);
    }
    return fp;
}

// The folder of a path: what comes before its last "/".
std::string FolderOf(const char *path)
{
    const char *slash = strrchr(path, '/');
    if (slash == nullptr) return ".";
    if (slash == path) return "/";
    return std::string(path, static_cast<size_t>(slash - path));
}

}  // namespace

namespace tlibc {

FileRewrite::~FileRewrite()
{
    out_.reset();
    if (!done_ && !tempPath_.empty()) unlink(tempPath_.c_str());
}

FileRewrite::OpenResult FileRewrite::OpenSource(const char *mode)
{
    // Some of these files lie at fixed names in /tmp: a link planted there
    // is not read through, nor a FIFO waited on.
    in_.reset(FopenNoFollow(path_, mode));
    if (!in_) {
        if (errno == ENOENT) return kMissing;
        if (errno == ELOOP || errno == EINVAL || errno == ENXIO) {
            syslog(LOG_ERR, "%s:%d %s is not a regular file, errno=%m", TLIBC_SRC_FILE, __LINE__, path_);
        }
        TLIBC_ERR_SET(TLIBC_ERR_OPEN_FAILED);
        return kFailed;
    }
    if (fstat(fileno(in_.get()), &st_) != 0) {
        TLIBC_ERR_SET(TLIBC_ERR_STAT_FAILED);
        return kFailed;
    }
    if (S_ISDIR(st_.st_mode)) {
        TLIBC_ERR_SET(TLIBC_ERR_OPEN_FAILED);
        return kFailed;
    }
    return kOpened;
}

void FileRewrite::SetOwnerAndMode(uid_t uid, gid_t gid, mode_t mode)
{
    st_ = {};
    st_.st_uid = uid;
    st_.st_gid = gid;
    st_.st_mode = mode;
}

void FileRewrite::AssumeNew()
{
    SetOwnerAndMode(geteuid(), getegid(), CreationMode());
}

mode_t FileRewrite::CreationMode()
{
    const mode_t mask = umask(0);
    umask(mask);
    // Root writes settings under any umask: never group- or world-writable.
    return 0666 & ~mask & ~mode_t{022};
}

bool FileRewrite::KeepOwnerAndMode(mode_t newMode)
{
    if (lstat(path_, &st_) == 0) {
        if (!S_ISREG(st_.st_mode)) SetOwnerAndMode(geteuid(), getegid(), newMode);
        return true;
    }
    if (errno == ENOENT) {
        SetOwnerAndMode(geteuid(), getegid(), newMode);
        return true;
    }
    TLIBC_ERR_SET(TLIBC_ERR_STAT_FAILED);
    return false;
}

bool FileRewrite::Begin()
{
    std::string name = PrivateTemplate(path_);
    if (name.size() >= kTempPathMax) {
        TLIBC_ERR_SET(TLIBC_ERR_OPEN_FAILED);
        return false;
    }
    RemoveDeadPrivateFiles(path_);
    bool made = false;
    out_.reset(TempStreamOpen(name.data(), &made));
    if (made) tempPath_ = name;
    return out_ != nullptr;
}

bool FileRewrite::Write(std::string_view text)
{
    if (text.empty()) return true;
    if (fwrite(text.data(), 1, text.size(), out_.get()) != text.size()) {
        TLIBC_ERR_SET(TLIBC_ERR_WRITE_FAILED);
        return false;
    }
    lastEndedLine_ = text.back() == '\n';
    return true;
}

bool FileRewrite::Print(const char *format, const char *key, const char *value)
{
    int n = fprintf(out_.get(), format, key, value);
    if (n < 0) {
        TLIBC_ERR_SET(TLIBC_ERR_WRITE_FAILED);
        return false;
    }
    if (n > 0) {
        // A format without a final newline leaves the line open.
        size_t len = strlen(format);
        lastEndedLine_ = len > 0 && format[len - 1] == '\n';
    }
    return true;
}

bool FileRewrite::EndLine()
{
    return lastEndedLine_ || Write("\n");
}

bool FileRewrite::CopyFrom(FILE *fp)
{
    // Large reads: a system call costs far more than the bytes it moves.
    char buf[65536];
    for (size_t n; (n = fread(buf, 1, sizeof buf, fp)) > 0;) {
        if (!Write(std::string_view(buf, n))) return false;
    }
    if (ferror(fp)) {
        TLIBC_ERR_SET(TLIBC_ERR_READ_FAILED);
        return false;
    }
    return true;
}

bool FileRewrite::Commit()
{
    Fd folder(syncFolder_ ? open(FolderOf(path_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC) : -1);
    if (syncFolder_ && folder.get() < 0) {
        TLIBC_ERR_SET(TLIBC_ERR_OPEN_FAILED);
        return false;
    }
    int fd = fileno(out_.get());
    if (fflush(out_.get()) != 0 || fsync(fd) != 0 || fchown(fd, st_.st_uid, st_.st_gid) != 0 ||
        fchmod(fd, st_.st_mode & 07777) != 0) {
        TLIBC_ERR_SET(TLIBC_ERR_WRITE_FAILED);
        return false;
    }
    if (fclose(out_.release()) != 0) {
        TLIBC_ERR_SET(TLIBC_ERR_WRITE_FAILED);
        return false;
    }
    if (rename(tempPath_.c_str(), path_) != 0) {
        TLIBC_ERR_SET(TLIBC_ERR_RENAME_FAILED);
        return false;
    }
    done_ = true;
    if (syncFolder_ && fsync(folder.get()) != 0) {
        TLIBC_ERR_SET(TLIBC_ERR_WRITE_FAILED);
        return false;
    }
    return true;
}

}  // namespace tlibc

FILE *TLIBCFileTempfileOpen(char *szTemplate)
{
    if (!TLIBC_ARG_CHECK_QUIET(((void *)0) != szTemplate)) return nullptr;
    bool made = false;
    FILE *fp = TempStreamOpen(szTemplate, &made);
    if (fp == nullptr && made) unlink(szTemplate);
    return fp;
}
