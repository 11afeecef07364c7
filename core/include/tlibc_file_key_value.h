// Key="value" configuration files and line-pattern edits of text files.
//
// A comment line begins with "#" or ";". A line's key is the text before its
// first "=", its value the text after it; both are trimmed of blanks, tabs,
// CR and LF, then lose one pair of enclosing double quotes. Keys compare byte
// for byte. Every writer rewrites the whole file through a temporary file
// beside it that takes the old file's owner and mode and is renamed over it.
// Writers refuse keys and values that hold a CR or LF (0x0D00).
#pragma once

#include <cstdio>

struct TLIB_SZLIST;
struct TLIB_SZHASH;

// Match flags of the line-pattern operations.
enum : int {
    TLIBC_FILE_MATCH_LAST = 0x1,        // the last matching line, not the first
    TLIBC_FILE_MATCH_HEAD = 0x2,        // the pattern starts the line
    TLIBC_FILE_MATCH_TAIL = 0x4,        // the pattern ends the line (before its newline)
    TLIBC_FILE_INSERT_AFTER = 0x200,    // after the match; without a pattern: append
    TLIBC_FILE_MATCH_UPPER = 0x400,     // compare Unicode upper-cased
};

// The line format of the running system's settings files.
#define TLIBC_INFO_LINE_FORMAT "%s=\"%s\"\n"

// The running system's settings and the model's fixed defaults.
#define TLIBC_INFO_FILE "/etc/tervinfo.conf"
#define TLIBC_INFO_DEFAULTS_FILE "/etc.defaults/tervinfo.conf"

// Readers.

// Copies the key's value into the buffer and returns its length + 1 (with a
// null buffer and size 0 only the length + 1). Flags: TLIBC_FILE_MATCH_LAST.
// 0 with 0x2000 when absent ("key=" with nothing after it counts as absent);
// -1 with 0x0100 (too small), 0x0900 (open), 0x0A00 (read), 0x0D00.
int TLIBCFileGetKeyValue(const char *szFile, const char *szKey, char *szValue, int cbValue, int flags);

// 1 when the value equals `expected` ignoring case, 0 when not, `def` when
// the key is absent, 0 when it cannot be read (logged at debug).
int TLIBCFileCheckKeyValue(const char *szFile, const char *szKey, const char *szExpected, int def);

// Reads key/value lines split at the first of the separator characters
// into the hash (created when *ppHash is null). Without a key list every
// pair, the last line winning; with one only those keys, each at its first
// line. Returns the hash's entry count, or -1.
int TLIBCFileGetKeys(const char *szFile, const TLIB_SZLIST *pKeys, TLIB_SZHASH **ppHash, const char *szSeparators);

// Every non-comment "key=value" line into the hash, the last line winning.
// Returns the hash's entry count, or -1.
int TLIBCFileGetPair(const char *szFile, TLIB_SZHASH **ppHash);

// The first (TLIBC_FILE_MATCH_LAST: last) line that TLIBCFileLineMatch
// accepts, without its newline, into the zero-filled buffer. Its length + 1;
// 0 with 0x2000 when none matches; -1 (0x0100, 0x0900, 0x0A00, 0x0D00).
int TLIBCFileGetLine(const char *szFile, const char *szPattern, char *szBuf, int cbBuf, int flags);

// Pushes the file's text onto the list in pieces of at most 1023 bytes, one
// line (with its newline) a piece. 0 at the end of the file, or -1.
int TLIBCFileReadLines(const char *szFile, TLIB_SZLIST **ppList);

// 1 when the line is not a comment and its trimmed key equals the key.
// The line is cut in place at its first "=".
int TLIBCFileLineKeyMatch(char *szLine, const char *szKey);

// 1 when the line is not a comment and the pattern matches under the flags.
int TLIBCFileLineMatch(const char *szLine, const char *szPattern, int flags);

// 1 when the format is null or holds "%s", "=", "%s" and a newline in that
// order; otherwise 0 with 0x4000.
int TLIBCFileCheckFormat(const char *szFormat);

// Writers: -1 on failure, the file left as it was. Every change, a new file
// and an appended line too, is written beside the file and renamed over it.
// Only a file that does not exist counts as missing: one that cannot be
// opened for another reason fails the call (0x0900).

// Sets one key with the format (null: "%s=%s\n"). The first line of the key
// is replaced (keeping the key as written there), later ones dropped; a
// missing key is appended; a missing file is created. Returns 1.
int TLIBCFileSetKeyValue(const char *szFile, const char *szKey, const char *szValue, const char *szFormat);

// One rewrite for many keys: lines of keys in `pRemove` (optional) are
// dropped, the first line of each key in `pSet` is replaced and the keys
// not found are appended. Entries are taken out of both hashes as they are
// used. A missing file is created with mode 0644. Returns the number of
// lines replaced, removed and appended.
int TLIBCFileSetKeys(const char *szFile, TLIB_SZHASH *pSet, TLIB_SZHASH *pRemove, const char *szFormat);

// Drops every line of the key. The number dropped; 0 with 0x2000 (file not
// rewritten); -1 (a missing file sets no code).
int TLIBCFileRemoveKey(const char *szFile, const char *szKey);

// Replaces the first (TLIBC_FILE_MATCH_LAST: last) matching line by
// szLine, or deletes it when szLine is null. 1; 0 with 0x2000 when nothing
// matches; a missing file is created holding szLine.
int TLIBCFileSetLine(const char *szFile, const char *szPattern, const char *szLine, int flags);

// Inserts szLine before the first (TLIBC_FILE_MATCH_LAST: last) matching
// line, after it with TLIBC_FILE_INSERT_AFTER. Without a pattern: before the
// first line, or appended at the end with TLIBC_FILE_INSERT_AFTER. 1; 0 with
// 0x2000 when the pattern matches no line; a missing file is created.
int TLIBCFileAddLine(const char *szFile, const char *szPattern, const char *szLine, int flags);

// mkstemp on the template (ending in "XXXXXX", which receives the name) and
// a stream "w" on it; null (0x0D00, 0x0900).
FILE *TLIBCFileTempfileOpen(char *szTemplate);

// Sets a key of "/etc/tervinfo.conf" in the form key="value" while holding
// "/tmp/lock/lock_tervinfo" exclusively (up to 5 seconds). 0, or -1.
int TLIBCINFOSetKeyValue(const char *szKey, const char *szValue);
