// String helpers: trimming, splitting with a cursor, replacing, escaping,
// printf-style formatting into growing heap buffers, and growing buffers.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// Removes leading and trailing blanks, tabs, CR and LF, then one pair of
// enclosing double quotes. Writes to `out`, or in place when `out` is null
// or `text`. Returns the result's length, or -1 (0x0D00).
int TLIBCStrTrimSpace(char *text, char *out);

// strsep that skips empty tokens; null at the end.
char *TLIBCStrSepNonEmpty(char **pCursor, const char *separators);

// Replaces the first `oldText` by `newText`, into `out` or in place (`size`
// is then the text buffer's capacity). 1 when replaced, 0 when `oldText` does
// not occur, -1 (0x0D00; 0x0100 when the result cannot fit `size`).
int TLIBCStrReplace(char *text, const char *oldText, const char *newText, char *out, size_t size);
int TLIBCStrRemove(char *text, const char *sub, char *out, size_t size);

// Lower-cases every byte (tolower), into `out` (`size` >= strlen + 1) or in
// place when `out` is null. Returns the result, or null (0x0D00, 0x0100).
char *TLIBCStrCaseLower(char *text, char *out, size_t size);

// ";," becomes ":", ";;" becomes ";", ";" before anything else ends the
// output. Returns the output length, or -1 (0x0D00, 0x0100).
int TLIBCStrDecodeColon(const char *text, char *out, size_t size);

// Every byte preceded by a backslash. 0, or -1 when `out` (2 * strlen + 1
// bytes) is too small: then the pairs that fit are written and terminated.
// Sets no error code.
int TLIBCStrBackslashEscape(const char *text, char *out, size_t size);

// One vsnprintf pass into a heap buffer of *pcbAlloc bytes. 0 when the text
// fitted (length stored when pcbLen is given); 1 when the buffer was enlarged
// and the caller must repeat with a fresh va_list; -1 on failure, after which
// the buffer is freed and *pszNew is null (0x3100 format, 0x0200).
int TLIBCStrVPrintfGrow(char **pszNew, size_t *pcbAlloc, size_t *pcbLen, const char *format, va_list args);

// A new heap string of the formatted text; free with TLIBCStrFree.
char *TLIBCStrGet(const char *format, ...) __attribute__((format(printf, 1, 2)));

// Formats into the caller's heap buffer of *pcbAlloc bytes (a new one of 256
// bytes when `buffer` is null). Returns the buffer, which may have moved, and
// stores its size through pcbAlloc when given; null on failure (after a
// format error or a failed enlargement the caller's buffer is freed).
char *TLIBCStrSet(char *buffer, size_t *pcbAlloc, size_t *pcbLen, const char *format, ...)
    __attribute__((format(printf, 4, 5)));

void TLIBCStrFree(char *text);

// Appends to a growing heap text. 0, or -1 (0x0D00, 0x0200 with the old
// buffer kept).
int TLIBCStrCat(char **pszBuf, int *pcbBuf, const char *text);

// Makes *ppData hold at least cbNeed bytes. 0, or -1 (0x0D00; 0x0200, after
// which an old buffer is gone and *ppData is null).
int TLIBCCheckAndRealloc(void **ppData, size_t *pcbAlloc, size_t cbNeed);

// realloc that frees the old block when it fails or `size` is 0.
void *TLIBCRealloc(void *block, size_t size);

namespace tlibc {

// True when the text begins with the prefix; an empty prefix begins every
// text. A C string ends at its NUL.
bool StartsWith(std::string_view text, std::string_view prefix);

// True when `path` is `dir` or lies below it, compared at whole components,
// so "/volume1" never claims "/volume10".
bool PathWithin(std::string_view path, std::string_view dir);

// A CR or LF: a text that a writer puts on one line would start a line of
// its own. A null text has none.
bool HasLineBreak(const char *text);
bool HasLineBreak(std::string_view text);

// The fields between separators, empty ones included: "a,,b" gives three,
// "" one empty field.
std::vector<std::string> Split(std::string_view text, char separator);
// The runs of text between any of the separators, empty ones skipped as
// strtok does: " a  b " gives two, "" none.
std::vector<std::string> SplitNonEmpty(std::string_view text, std::string_view separators);

// A host or domain name of at most `maxLength` bytes: labels of letters,
// digits and "-" (none at a label's ends), 1 to 63 bytes each, with one "."
// between two. It never reaches a tool as an option.
bool IsHostName(std::string_view name, size_t maxLength);

}  // namespace tlibc
