// Shared by the key/value and section file operations: line reading and the
// line syntax helpers (their rewrites go through tlibc_file_rewrite.h).
#pragma once

#include <cstdio>
#include <source_location>
#include <string>
#include <string_view>

#include "tlibc_line_reader.h"
#include "tlibc_raii.h"

struct TLIB_SZHASH;
struct TLIB_SZLIST;

namespace tlibc_detail {

using tlibc::LineReader;

// Appends the rest of the stream to *text. false on a read error (`code`,
// at the caller's place) or without memory (0x0200).
bool ReadRest(FILE *fp, std::string *text, int code, std::source_location where = std::source_location::current());

// The line of the text that begins at `pos`, with its newline: the lines of
// a text read whole are those the line reader gives.
inline std::string_view LineAt(std::string_view text, size_t pos)
{
    size_t end = text.find('\n', pos);
    return text.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos + 1);
}

// "#" or ";" as the very first character.
inline bool IsCommentLine(std::string_view line)
{
    return !line.empty() && (line[0] == '#' || line[0] == ';');
}

inline tlibc::File OpenOrFail(const char *path, std::source_location where = std::source_location::current())
{
    return tlibc::OpenToRead(path, where);
}

inline int LineLength(std::string_view line)
{
    return static_cast<int>(line.size());
}

// Header lines this long or longer fail a listing of the section names.
constexpr int kMaxHeaderLine = 1024;

// The name of a header line as the section listing gives it: the trimmed
// line's text between its first "[" and its last "]". A header line that
// holds a NUL ends the section before it but is listed under no name and
// names no section: C-string and length-bound parsing would read its name
// differently.
std::string HeaderName(std::string_view line);

inline std::string_view WithoutNewline(std::string_view line)
{
    if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
    return line;
}

// The key of a key/value line: the text before its first "=" (the whole
// line without one), trimmed as values are.
std::string LineKey(std::string_view line);

// False (0x0D00) when a live key or value of the table holds a line break.
bool HashFitsLines(const TLIB_SZHASH *pHash);

// A line that holds a NUL byte is no pair for any reader: C-string and
// length-bound parsing would read it differently.
inline bool HoldsNul(std::string_view line)
{
    return line.find('\0') != std::string_view::npos;
}

// False (0x0D00) unless every live key of the table reads back as itself
// from a "key=value" line of a section: not empty, no "=", not beginning
// with "[" (a header), "#" or ";" (a comment), nothing the readers' trim
// takes off (a blank at either end, enclosing double quotes); nor a line
// break in a key or value.
bool HashFitsSectionLines(const TLIB_SZHASH *pHash);

// The key the section readers store a body line's pair under (as
// PairStore splits it); false for a line that holds no pair.
bool PairKey(std::string_view line, std::string *key);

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
    // false when the pair could not be stored. The line (`length` bytes and
    // a NUL) may be cut in place; one that holds a NUL byte is passed over.
    bool Store(char *line, size_t length, TLIB_SZHASH **ppHash);

private:
    TLIB_SZLIST *list_;
};

}  // namespace tlibc_detail
