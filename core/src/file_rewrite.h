// Shared by the key/value and section file operations: line reading, the
// line syntax helpers and the atomic rewrite through a temporary file.
#pragma once

#include <sys/stat.h>

#include <cstdio>
#include <source_location>
#include <string>
#include <string_view>

#include "tlibc_raii.h"

struct TLIB_SZHASH;
struct TLIB_SZLIST;

namespace tlibc_detail {

// Lines of any length, each with its newline (the last may lack one).
class LineReader {
public:
    explicit LineReader(FILE *fp) : fp_(fp) {}
    ~LineReader();
    LineReader(const LineReader &) = delete;
    LineReader &operator=(const LineReader &) = delete;

    // The next line, valid until the next call; false at the end or on a
    // read error. The text is the reader's own and may be changed in place.
    bool Next(std::string_view *line);
    char *Data() { return buf_; }
    // After the last Next: false, with the code set (at the caller's
    // place), when reading stopped before the end of the file.
    bool ReachedEnd(int code, std::source_location where = std::source_location::current()) const;

private:
    FILE *fp_;
    char *buf_ = nullptr;
    size_t cap_ = 0;
};

// "#" or ";" as the very first character.
inline bool IsCommentLine(std::string_view line)
{
    return !line.empty() && (line[0] == '#' || line[0] == ';');
}

// Opens a file; null with 0x0900 set at the caller's place.
tlibc::File OpenOrFail(const char *path, const char *mode = "r",
                   std::source_location where = std::source_location::current());

inline int LineLength(std::string_view line)
{
    return static_cast<int>(line.size());
}

// Header lines this long or longer fail a listing of the section names.
constexpr int kMaxHeaderLine = 1024;

// The name of a header line as the section listing gives it: the trimmed
// line's text between its first "[" and its last "]".
std::string HeaderName(std::string_view line);

inline std::string_view WithoutNewline(std::string_view line)
{
    if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
    return line;
}

// The key of a key/value line: the text before its first "=" (the whole
// line without one), trimmed as values are.
std::string LineKey(std::string_view line);

// A CR or LF inside a text that a writer puts on one line would start a
// line of its own.
bool HasLineBreak(const char *text);
// False (0x0D00) when a live key or value of the table holds a line break.
bool HashFitsLines(const TLIB_SZHASH *pHash);

// Makes *ppHash a new table when it is null. false with 0x0200.
bool EnsureHash(TLIB_SZHASH **ppHash);

// Stores "key=value" lines, split at the first "=" and trimmed
// (TLIBCStrSepPair), into a hash; lines without a pair are passed over.
class PairStore {
public:
    PairStore();
    ~PairStore();
    PairStore(const PairStore &) = delete;
    PairStore &operator=(const PairStore &) = delete;

    // false (0x0200) when the scratch list could not be had.
    bool Ready() const { return list_ != nullptr; }
    // false when the pair could not be stored.
    bool Store(const char *line, TLIB_SZHASH **ppHash);

private:
    TLIB_SZLIST *list_;
};

// Replaces a file by a new version written to "<file>.XXXXXX" beside it,
// which takes the old file's owner and mode; readers see the old file or the
// new one, never a mix. Unless committed, the temporary file is removed.
class FileRewrite {
public:
    explicit FileRewrite(const char *path) : path_(path) {}
    ~FileRewrite();
    FileRewrite(const FileRewrite &) = delete;
    FileRewrite &operator=(const FileRewrite &) = delete;

    enum OpenResult { kOpened, kMissing, kFailed };
    // Opens the file to be read. kMissing (no error code set) only when
    // there is no such file: one that exists but cannot be opened is never
    // taken for a missing one. kFailed when fopen fails otherwise (0x0900),
    // fstat fails (0x2700) or it is a directory (0x0900).
    OpenResult OpenSource(const char *mode = "r");
    // For a file made from nothing: the owner and mode it will get.
    void AssumeNew(uid_t uid, gid_t gid, mode_t mode);
    // As fopen "w" would make it: the process's owner, CreationMode().
    void AssumeNew();
    // 0666 less the umask.
    static mode_t CreationMode();
    // For a file replaced without being read: the owner and mode of the
    // regular file at the path. Whatever else stands there (nothing, a link,
    // a FIFO) is neither followed nor opened; the new file takes its place
    // with the process's owner and newMode. false (0x2700) when the path
    // cannot be examined.
    bool KeepOwnerAndMode(mode_t newMode = CreationMode());
    FILE *Source() { return in_.get(); }

    // Creates the temporary stream. false with 0x0900.
    bool Begin();
    FILE *Out() { return out_.get(); }

    // Writers of the temporary stream; false with 0x0B00.
    bool Write(std::string_view text);
    bool Print(const char *format, const char *key, const char *value);
    // Writes a newline unless the text written last ended with one.
    bool EndLine();
    // Copies the rest of the stream. false with 0x0A00 or 0x0B00.
    bool CopyFrom(FILE *fp);

    // Flush, sync, owner, mode, close, rename. false with 0x0B00 or 0x2800.
    bool Commit();
    // After a failed close or rename the temporary file stays.
    void KeepTempOnCommitFailure() { keepTemp_ = true; }

private:
    const char *path_;
    tlibc::File in_;
    tlibc::File out_;
    struct stat st_ {};
    std::string tempPath_;
    bool lastEndedLine_ = true;
    bool keepTemp_ = false;
    bool done_ = false;
};

}  // namespace tlibc_detail
