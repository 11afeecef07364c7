// Unicode helpers for case-independent names: UTF-8 upper-casing, character
// counts and caseless comparison, all through ICU with the library's locale.
#pragma once

#include <unicode/utypes.h>

struct UCollator;

// The library's locale name (empty: ICU's root locale). 1, or -1 (0x2000)
// when the name is not one the library accepts. With recheck 0 a name
// accepted before is returned at once.
int TLIBCUnicodeGetLocale(int recheck, const char **pszLocale);

// The process-wide collator for the locale, opened on first use; null when
// the locale is refused or the collator cannot be opened (0x0900).
UCollator *TLIBCUnicodeOpenCollator();

// Upper-cases a NUL-terminated UTF-16 text into the heap buffer *ppDst of
// `capacity` units, enlarging it when the result needs more. Returns the
// result's length in units, or -1 (0x0D00, 0x8000, 0x0200).
int TLIBCUnicodeUTF16StrUpper(const UChar *src, UChar **ppDst, int capacity);

// Upper-cases a UTF-8 text and returns the result's byte length. With
// size > 0 the result is copied to `out` when its length is below `size`;
// otherwise `out` gets the empty string and the length is still returned.
// With size 0 only the length is returned. -1 on failure (0x0D00; 0x8000 for
// text that is not valid UTF-8; 0x0200).
int TLIBCUnicodeUTF8StrUpper(const char *text, char *out, int size);

// Number of code points of a UTF-8 text, or -1 (0x0D00, 0x8000, 0x0200).
int TLIBCUnicodeUTF8StrCountChar(const char *text);

// Compares the upper-cased texts with the collator: -1, 0 or 1; -2 on
// failure (0x0D00, 0x0900, 0x8000, 0x0200).
int TLIBCUnicodeUTF8StrCaseCmp(const char *a, const char *b);
