#include "file_rewrite.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "tlibc_check.h"
#include "tlibc_file_key_value.h"
#include "tlibc_str.h"
#include "tlibc_szhash.h"
#include "tlibc_szlist.h"

namespace tlibc_detail {

namespace {

constexpr size_t kTempPathMax = 4096;

void SetAt(int code, const std::source_location &where)
{
    TLIBCErrSet(code, BaseName(where.file_name()), static_cast<int>(where.line()));
}

}  // namespace

LineReader::~LineReader()
{
    free(buf_);
}

bool LineReader::Next(std::string_view *line)
{
    ssize_t n = getline(&buf_, &cap_, fp_);
    if (n < 0) return false;
    *line = std::string_view(buf_, static_cast<size_t>(n));
    return true;
}

bool LineReader::ReachedEnd(int code, std::source_location where) const
{
    if (!ferror(fp_)) return true;
    SetAt(code, where);
    return false;
}

tlibc::File OpenOrFail(const char *path, const char *mode, std::source_location where)
{
    tlibc::File fp(fopen(path, mode));
    if (!fp) SetAt(TLIBC_ERR_OPEN_FAILED, where);
    return fp;
}

std::string LineKey(std::string_view line)
{
    std::string key(line.substr(0, line.find('=')));
    key.resize(static_cast<size_t>(TLIBCStrTrimSpace(key.data(), nullptr)));
    return key;
}

std::string HeaderName(std::string_view line)
{
    std::string header(line);
    header.resize(static_cast<size_t>(TLIBCStrTrimSpace(header.data(), nullptr)));
    size_t open = header.find('[');
    size_t close = header.rfind(']');
    return header.substr(open + 1, close - open - 1);
}

bool HasLineBreak(const char *text)
{
    return strpbrk(text, "\r\n") != nullptr;
}

bool HashFitsLines(const TLIB_SZHASH *pHash)
{
    for (int i = 0; i < pHash->nBucket; ++i) {
        const TLIB_SZHASH_BUCKET &b = pHash->buckets[i];
        if (b.key == nullptr) continue;
        if (!TLIBC_ARG_CHECK_QUIET(!HasLineBreak(b.key) && !HasLineBreak(b.value))) return false;
    }
    return true;
}

bool EnsureHash(TLIB_SZHASH **ppHash)
{
    if (*ppHash == nullptr) *ppHash = TLIBCSzHashAlloc(1024);
    return *ppHash != nullptr;
}

PairStore::PairStore() : list_(TLIBCSzListAlloc(1024)) {}

PairStore::~PairStore()
{
    TLIBCSzListFree(list_);
}

bool PairStore::Store(const char *line, TLIB_SZHASH **ppHash)
{
    TLIBCSzListClear(list_);
    if (TLIBCStrSepPair(line, &list_) < 0) return true;
    return TLIBCSzHashSetValue(ppHash, TLIBCSzListGet(list_, 0), TLIBCSzListGet(list_, 1)) >= 0;
}

FileRewrite::~FileRewrite()
{
    out_.reset();
    if (!done_ && !tempPath_.empty()) unlink(tempPath_.c_str());
}

FileRewrite::OpenResult FileRewrite::OpenSource(const char *mode)
{
    in_.reset(fopen(path_, mode));
    if (!in_) {
        if (errno == ENOENT) return kMissing;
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

void FileRewrite::AssumeNew(uid_t uid, gid_t gid, mode_t mode)
{
    st_ = {};
    st_.st_uid = uid;
    st_.st_gid = gid;
    st_.st_mode = mode;
}

void FileRewrite::AssumeNew()
{
    AssumeNew(geteuid(), getegid(), CreationMode());
}

mode_t FileRewrite::CreationMode()
{
    const mode_t mask = umask(0);
    umask(mask);
    return 0666 & ~mask;
}

bool FileRewrite::KeepOwnerAndMode(mode_t newMode)
{
    if (lstat(path_, &st_) == 0) {
        if (!S_ISREG(st_.st_mode)) AssumeNew(geteuid(), getegid(), newMode);
        return true;
    }
    if (errno == ENOENT) {
        AssumeNew(geteuid(), getegid(), newMode);
        return true;
    }
    TLIBC_ERR_SET(TLIBC_ERR_STAT_FAILED);
    return false;
}

bool FileRewrite::Begin()
{
    char name[kTempPathMax];
    int len = snprintf(name, sizeof name, "%s.XXXXXX", path_);
    if (len < 0 || static_cast<size_t>(len) >= sizeof name) {
        TLIBC_ERR_SET(TLIBC_ERR_OPEN_FAILED);
        return false;
    }
    out_.reset(TLIBCFileTempfileOpen(name));
    if (!out_) return false;
    tempPath_ = name;
    return true;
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
    char buf[8192];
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
    int fd = fileno(out_.get());
    if (fflush(out_.get()) != 0 || fsync(fd) != 0 || fchown(fd, st_.st_uid, st_.st_gid) != 0 ||
        fchmod(fd, st_.st_mode & 07777) != 0) {
        TLIBC_ERR_SET(TLIBC_ERR_WRITE_FAILED);
        return false;
    }
    if (fclose(out_.release()) != 0) {
        TLIBC_ERR_SET(TLIBC_ERR_WRITE_FAILED);
        done_ = keepTemp_;
        return false;
    }
    if (rename(tempPath_.c_str(), path_) != 0) {
        TLIBC_ERR_SET(TLIBC_ERR_RENAME_FAILED);
        done_ = keepTemp_;
        return false;
    }
    done_ = true;
    return true;
}

}  // namespace tlibc_detail

FILE *TLIBCFileTempfileOpen(char *szTemplate)
{
    if (!TLIBC_ARG_CHECK_QUIET(((void *)0) != szTemplate)) return nullptr;
    int fd = mkstemp(szTemplate);
    if (fd < 0) {
        TLIBC_ERR_SET(TLIBC_ERR_OPEN_FAILED);
        return nullptr;
    }
    FILE *fp = fdopen(fd, "w");
    if (fp == nullptr) {
        close(fd);
        unlink(szTemplate);
        TLIBC_ERR_SET(TLIBC_ERR_OPEN_FAILED);
        return nullptr;
    }
    return fp;
}
