// Mac metadata beside shared files: where an object's metadata lives (the
// "@eaDir" stream files, AppleDouble "._" companions), creating metadata
// directories, opening stream files, and the native extended attributes of
// file systems that keep them.
#pragma once

#include "tlibc_szlist.h"

// The hidden directory beside an object that holds its metadata.
#define TERV_EA_DIR_NAME "@eaDir"
// Stream names of an object's flat stream files.
#define TERV_EA_STREAM_NAME "TervEAStream"
#define TERV_EA_RESOURCE_NAME "TervResource"

// Layouts inside "@eaDir": flat stream files "<name>@<stream>", or a
// directory per object holding "<name>/<stream>".
enum {
    TERV_EA_LAYOUT_DIR = 0,
    TERV_EA_LAYOUT_FLAT = 1,
};

// The longest object name that goes unchanged into a flat stream name
// (255 less "@" and a 12-character stream name).
inline constexpr int EA_NAME_LIMIT = 242;
// Check characters of shortened names.
inline constexpr char EA_NAME_CHAR_TABLE[] = "1234567890abcdefghijklmnopqrstuvwxyz-_=+';[]{}~`.!@#$%^&*() ";
static_assert(sizeof(EA_NAME_CHAR_TABLE) == 61);

// Names of hidden metadata directories that folder walks skip, in order.
inline constexpr const char *EA_HIDDEN_DIR_TABLE[] = {"@eaDir", "@tmp"};

// Paths are built in buffers of 4096 bytes. Each gives 0, or -1 with the
// error state (0x0D00 bad argument, 0xC300 and ENAMETOOLONG too long).
// The metadata directory of the object (layout 1) or its per-object
// directory (layout 0).
int TERVEADirPath(int layout, const char *szPath, char *szBuf, int cbBuf);
// The stream file of the object; layout 1 shortens names over EA_NAME_LIMIT.
int TERVEAPath(int layout, const char *szPath, const char *szStream, char *szBuf, int cbBuf);
// Mode 0: TERVEAPath; mode 1: the "._" companion of the object.
int TERVEAPathEx(int layout, const char *szPath, const char *szStream, char *szBuf, int cbBuf, int mode);
// The "._" companion of the object: "/v/a/b" gives "/v/a/._b".
int TERVEAAdPath(const char *szPath, char *szBuf, int cbBuf);

// 0 for a valid companion; -1 bad argument or no memory, -2 the name does
// not begin with "._", -3 unreadable or no AppleDouble magic, -4 no object
// beside it.
int TERVEACheckAdFile(const char *szPath);

// Creates the metadata directory (and, with parent, the one above it first),
// mode 0777, with the metadata ACL. An existing directory is left alone.
// Runs as root for the call. 0, or -1 (0x0D00, 0x3C00, 0x2A00).
int TERVEAMkdir(int withParent, const char *szEADirPath);

// Opens the object's stream file (O_CREAT also makes the directories);
// the caller closes the descriptor. -1 on failure.
int TERVEAOpen(int layout, const char *szPath, const char *szStream, int flags);
// Mode 0: TERVEAOpen; mode 1: the "._" companion, never created.
int TERVEAOpenEx(int layout, const char *szPath, const char *szStream, int flags, int mode);

// Moves the object's metadata of the older layouts into the flat stream
// file: 1 already there, 2 nothing to move, 0 moved, -1 failure.
int TERVEAUpgrade(const char *szPath, const char *szStream);

// 1 when the name (or an absolute path's last component) is a hidden
// metadata directory, 0 when not, -1 bad argument or failure.
int TERVEAIsHiddenDir(const char *szPath);
// As TERVEAIsHiddenDir for a bare name; 0 for anything not starting with
// "@" or ".".
int TERVEAIsHiddenDirName(const char *szName);
// Appends the hidden directory names to the list. 0 or -1.
int TERVEAHiddenDirListGet(TLIB_SZLIST **ppList);

// Native extended attributes. The resource fork is not an attribute on
// HFS+: "com.apple.ResourceFork" reads and writes the fork file instead.
#define TERV_EA_XATTR_FINDER_INFO "com.apple.FinderInfo"
#define TERV_EA_XATTR_RESOURCE_FORK "com.apple.ResourceFork"

// Appends the object's attribute names to the list (emptied when it has
// none). 0 or -1.
int TERVEAXattrEnum(const char *szPath, TLIB_SZLIST **ppList);
// The value's length (with size 0: the length needed), or -1 with errno
// (ERANGE: the buffer is too small).
int TERVEAXattrGet(const char *szPath, const char *szName, void *szValue, int cbValue);
// Flags 1 create only, 2 replace only. 0 or -1 with errno.
int TERVEAXattrSet(const char *szPath, const char *szName, const void *szValue, int cbValue, int flags);
