// Copies and moves of files and folder trees between volumes: the data, the
// times with the creation time, the SMB attribute bits, owner, access
// control lists (through the ACL tool) and the Mac metadata, with the rules
// of FAT destinations (reserved characters, 4 GiB).
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>

#include "tlibc_file_stat.h"
#include "tlibc_path_beneath.h"

// The platform's ACL tool.
#define TERV_ACL_TOOL "/usr/terv/bin/tervacltool"

// What to do with an existing destination (conflictMode).
enum {
    TERV_COPY_CONFLICT_FAIL = -1,    // fail with 0xA300
    TERV_COPY_CONFLICT_SKIP = 0,     // keep it; the entry counts as done
    TERV_COPY_CONFLICT_REPLACE = 1,  // replace it
};

// Options of one copy or move; a null pointer means all defaults.
typedef struct TERV_COPY_OPTS {
    int32_t conflictMode;       // TERV_COPY_CONFLICT_*; others replace when renaming, skip when copying
    int32_t blMove;             // rename when possible, else copy and remove the source
    int32_t blStopOnError;      // folder copy: stop at the first entry that fails
    int32_t blKeepOwner;        // 1: the source's owner and group
    int32_t blCopyAcl;          // copy the access control list with the ACL tool
    int32_t blEnforceInherit;   // file copy: inherit the folder's access control list afterwards
    int32_t blCleanArchiveBit;  // clear the source's archive bit after copying
    void (*pfnProgress)(uint64_t cbStep, uint64_t cbDone);
    void (*pfnError)(const char *szPath, int errCode);
    int (*pfnCancel)();                                          // non-zero stops the copy
    int (*pfnConflictName)(const char *szPath, char *szBuf, int cbBuf);  // 0: a new name in the buffer
    int32_t dirMeta;            // for TERVEACopy
    int32_t defaultUid;         // owner of new objects as root (0: 1024)
    int32_t defaultGid;         // their group (0: 100)
    int32_t mediaIndexMode;     // 1: no media-index notices
} TERV_COPY_OPTS;

inline constexpr int TERV_COPY_DEFAULT_UID = 1024;
inline constexpr int TERV_COPY_DEFAULT_GID = 100;
// Size of the buffer handed to pfnConflictName.
inline constexpr int TERV_COPY_PATH_MAX = 4096;

// One file. 0 (also for a skipped or cancelled entry) or -1 with the error
// state; pfnError hears of a failure.
int TERVCopyFileCopy(const char *szSrc, const char *szDst, const TERV_COPY_OPTS *pOpts);
// The file copy under a known destination type (-1: find it out); blFindex
// is passed to TERVEACopy. 0 or -1.
int CopyFileWithFSType(const char *szSrc, const char *szDst, const TERV_COPY_OPTS *pOpts, int dstFsType, int blFindex);

// Copies up to cbSize bytes in 8 MiB chunks. 0, or -1 with the error state
// (0xA600 cancelled).
int TERVCopyFileCopyFd(int fdSrc, int fdDst, uint64_t cbSize, void (*pfnProgress)(uint64_t, uint64_t),
                       int (*pfnCancel)());
// Writes the whole buffer: the count, or -1.
ssize_t CopyWriteAll(int fd, const void *pBuf, size_t cbSize);

// Opens the path and fills the status buffers given (at least one): a
// descriptor of a regular file, or -1 (0x0900 when the open fails).
int TERVCopyOpenAndCheckIsRegular(const char *szPath, int flags, mode_t mode, struct stat *pSt, TERV_STAT *pStEx);

// The first free name "stem (n).ext" or "path (n)" for n = 1 to 98. 0, or
// -1 (0x0D00 when it does not fit the buffer, none set when all are taken).
int TERVCopyConflictNameGet(const char *szPath, char *szBuf, int cbBuf);
// The absolute path with the characters FAT cannot hold in its last
// component replaced by "-". 0 or -1.
int TERVCopyStrReplaceFatReservedChar(const char *szPath, char *szBuf, int cbBuf);

// A folder tree, entry by entry; "@eaDir", "@tmp", "._" names, links and
// special files are left out. 0 or -1.
int TERVCopyFileCopyDirectory(const char *szSrc, const char *szDst, const TERV_COPY_OPTS *pOpts);
// The recursive worker; blShareSub: the source lies below a share folder.
int CopyDirWithFSType(const char *szSrc, const char *szDst, const TERV_COPY_OPTS *pOpts, int srcFsType,
                      int dstFsType, int blShareSub);
// A whole share folder to another volume through "<parent>/@tmp", so the
// destination only ever holds a complete copy; blKeepSrc 0 removes the
// source afterwards. Both are reached beneath their volumes without
// following a link (a refused level: 0x0900, logged). 0 or -1.
int TERVCopyDirToExternal(const char *szSrc, const char *szDst, int blKeepSrc, const TERV_COPY_OPTS *pOpts);

namespace terv_share {

// TERVCopyDirToExternal for a caller that holds the folders: the copy is
// staged in "@tmp" beneath the folder dst.dir and put in place there as
// dst.name. The source is the folder `held` when given, else src.name
// opened beneath src.dir (or szSrc walked from its volume's top) at the
// start: that folder is what is copied, and with blKeepSrc 0 and `src` it
// is removed afterwards, only while src.name still holds it. Both texts
// name the folders in logs and metadata. 0 or -1.
int CopyDirToExternalAt(const char *szSrc, const tlibc::Beneath *src, const char *szDst, const tlibc::Beneath &dst,
                        int blKeepSrc, const TERV_COPY_OPTS *pOpts, int held = -1);

}  // namespace terv_share
