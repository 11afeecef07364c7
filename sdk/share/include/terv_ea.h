// Mac metadata beside shared files: where an object's metadata lives (the
// "@eaDir" stream files, AppleDouble "._" companions), creating metadata
// directories, opening stream files, and the native extended attributes of
// file systems that keep them.
#pragma once

#include <dirent.h>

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
// file: 1 already there, 2 nothing to move, 0 moved, -1 failure. The
// attribute stream comes from the per-file directory's attribute files or
// from a "._" companion that is not older; the resource stream from
// "TERV:Resource", whose Mac flags become the object's write bits and SMB
// hidden attribute.
int TERVEAUpgrade(const char *szPath, const char *szStream);

// The next entry of the directory other than "." and "..", in a buffer
// shared by all calls (at most 255 characters); null at the end.
const char *EAReadDirEntry(DIR *pDir);

// Native attributes of the source (HFS+) into the destination's flat
// streams: Finder Info and resource fork into the resource stream, the
// rest into the attribute stream. 0, or below 0 by the attributes that
// failed.
int EACopyXattrToStreams(const char *szSrcPath, const char *szDstPath);

// Directions of EACopyAdoubleV2.
enum {
    EA_ADOUBLE_TO_AD = 0,         // resource stream to "._" file
    EA_ADOUBLE_TO_STREAM = 1,     // "._" file to resource stream
    EA_ADOUBLE_COPY = 2,          // plain copy
    EA_ADOUBLE_COPY_CHECKED = 3,  // plain copy with the "._" name checks
};
// 0 (also for a missing or empty source); -1 bad argument, version or copy;
// -2 open; -5, -13 (EIO) read or format; -9 (ENOSPC), -5, -13 write; -14
// mode; -32 a folder's "Icon\r" file; -33 a name a FAT-like file system
// cannot hold. A failed conversion removes the destination.
int EACopyAdoubleV2(const char *szSrcPath, const char *szDstPath, int direction);

// Which index queues hear of a rename or removal; without a record both.
struct TERV_EA_NOTIFY {
    int file_index;   // 1: the share's file-index queue
    int media_index;  // 1: the media-index queue
};

// File-system types as TERVGetFSType gives them: -1 asks for detection.
// FAT-like (1, 4): the "._" companion; HFS+ (6): native; others: "@eaDir".
//
// Carries the metadata to the new name, tells the queues and sets the
// new object's archive bit: 0, the sum of the three moves (-1 to -3), or
// -1 for bad arguments or an undetectable type.
int TERVEARename(const char *szOldPath, const char *szNewPath, int fsType, const TERV_EA_NOTIFY *pNotify);
// One stream file (layout 1) or the per-file directory (layout 0). 0 or -1.
int EARenameStream(int layout, const char *szOldPath, const char *szNewPath, const char *szStream);
// Removes the metadata and tells the queues. 0 or -1.
int TERVEARemove(const char *szPath, int fsType, const TERV_EA_NOTIFY *pNotify);
// TERVEARemove without a notice record, keeping the attribute stream.
int TERVEARemoveKeepStream(const char *szPath, int fsType);
int EARemoveLayout(int layout, const char *szPath);
// Removes the "@eaDir" in the path when nothing but a ".cover" file is
// left in it: 0 removed or not there, -1 kept or failure.
int EARemoveEmptyEADir(const char *szPath);
// Marks the object for backup; the attribute request's result, -1 when it
// cannot be opened.
int EASetArchiveBit(const char *szPath);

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

// The metadata of a copied or moved object follows it to the destination,
// converted between the layouts of the two file systems (types as above; -1
// detects). blMove removes it at the source; blDirMeta also carries the
// per-file directory (forced on when neither side is FAT-like); blFindex
// and blMediaIndex tell the queues. 0, or -1 for a failure of the first
// stage or of the per-file directory; what the per-type copy could not
// carry is only logged.
int TERVEACopy(const char *szSrc, const char *szDst, int blMove, int blDirMeta, int srcFsType, int dstFsType,
               int blFindex, int blMediaIndex);
// The per-type stage of TERVEACopy: stream files between native file
// systems, native attributes, a "._" companion's attributes. 0, or -1 / -2.
int EACopyByFSType(const char *szSrc, const char *szDst, int blMove, int srcFsType, int dstFsType);
// One flat stream file with "/bin/cp"; a missing source stream is no
// failure. 0 or -1.
int EACopyStreamFile(const char *szSrc, const char *szDst, const char *szStream, int blMove);
// The metadata directory (layout 1) or the emptied per-file directory
// (layout 0) of the object, made ready and written into the buffer. 0 or -1.
int EAPrepareDstDir(int layout, const char *szPath, char *szBuf, int cbBuf);
