// Section configuration files: "[name]" header lines, each followed by the
// key=value lines of its section. For the readers a section ends at the next
// line that begins with "["; for the rewriting operations at the next header.
#pragma once

#include <cstdio>

struct TLIB_SZLIST;
struct TLIB_SZHASH;

// 1 when the line (of `length` bytes as read) begins with "[" and its last
// non-blank character is "]".
int TLIBCFileLineIsSection(const char *szLine, int length);

// 1 when the line is "[" name "]" followed only by white space, else 0;
// -1 (0x0D00).
int TLIBCFileMatchSection(const char *szLine, int length, const char *szName);

// Pushes every header's name, in file order, onto the list (created when
// *ppList is null). The list's item count, or -1.
int TLIBCFileEnumSection(const char *szFile, TLIB_SZLIST **ppList);

// Every pair of the first section of that name into the hash (created when
// *ppHash is null). The hash's entry count (0 for a missing or empty
// section), or -1.
int TLIBCFileGetSection(const char *szFile, const char *szName, TLIB_SZHASH **ppHash);

// One key of one section, cut to cbValue - 1 bytes. 0; -1 with 0x2200 (no
// such section or no pair in it), 0x2000 (no such key), 0x0D00.
int TLIBCFileGetSectionValue(const char *szFile, const char *szSection, const char *szKey, char *szValue,
                             int cbValue);

// Writes "[section]" (unless null) and one line per entry with the format
// (null: "%s=%s\n", else it must pass TLIBCFileCheckFormat). 0, or -1
// (0x0D00 before anything is written, 0x0B00).
int TLIBCSzHashToFile(FILE *fp, const char *szSection, const TLIB_SZHASH *pHash, const char *szFormat);

// Appends the section unless one of that name exists (then 0), through a
// rewrite of the file as the other writers do; a missing file is created,
// one that cannot be opened fails (0x0900). 1, or -1.
int TLIBCFileAddSection(const char *szFile, const char *szName, const TLIB_SZHASH *pHash, const char *szFormat);

// Rewrites the file: every section named szSection loses its header and
// body (comment lines of the body stay); with mode bit 1 the hash is written
// in its place under szNewName (or the old name). 1 when found, 0 with
// 0x2000 when not, -1.
int TLIBCFileModifySection(const char *szFile, const char *szSection, const char *szNewName,
                           const TLIB_SZHASH *pHash, int mode, const char *szFormat);

// Replaces (and with szNewName renames) an existing section.
int TLIBCFileSetSection(const char *szFile, const char *szSection, const char *szNewName, const TLIB_SZHASH *pHash,
                        const char *szFormat);
int TLIBCFileRemoveSection(const char *szFile, const char *szSection);

namespace tlibc {

// As TLIBCFileSetSection, but only the hash's keys change: their entries
// follow the header, every line of the section that holds a pair of one of
// them is dropped, and every other line (other keys, comments, blank
// lines) stays byte for byte.
int FileSetSectionKeys(const char *szFile, const char *szSection, const char *szNewName, const TLIB_SZHASH *pHash,
                       const char *szFormat);

}  // namespace tlibc

// Sets one key of an existing, non-empty section. 0, or -1.
int TLIBCFileSetSectionValue(const char *szFile, const char *szSection, const char *szKey, const char *szValue,
                             const char *szFormat);

// A section file read once into memory, for callers that read many of its
// sections: the enumeration and the section reader below give what
// TLIBCFileEnumSection and TLIBCFileGetSection give for the file as it was
// read, without reading it again.
struct TLIB_SECTION_FILE;

// Null on failure: 0x0D00, 0x0900 (open), 0x0A00 (read), 0x0200.
TLIB_SECTION_FILE *TLIBCSectionFileRead(const char *szFile);
void TLIBCSectionFileFree(TLIB_SECTION_FILE *pFile);
// As TLIBCFileEnumSection.
int TLIBCSectionFileEnumSection(const TLIB_SECTION_FILE *pFile, TLIB_SZLIST **ppList);
// As TLIBCFileGetSection.
int TLIBCSectionFileGetSection(const TLIB_SECTION_FILE *pFile, const char *szName, TLIB_SZHASH **ppHash);
// As TLIBCSectionFileGetSection for the name the enumeration lists at that
// index, without a lookup by name. -1 (0x0D00) for an index not listed.
int TLIBCSectionFileGetSectionAt(const TLIB_SECTION_FILE *pFile, int index, TLIB_SZHASH **ppHash);
// The number of pOld's headers when pNew is pOld's text with sections
// appended under names pOld does not hold: pNew's first headers are then
// pOld's, and each reads as it did in pOld. -1 otherwise (0x0D00).
int TLIBCSectionFileAppended(const TLIB_SECTION_FILE *pOld, const TLIB_SECTION_FILE *pNew);
