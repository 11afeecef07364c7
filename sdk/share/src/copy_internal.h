// Steps that file and folder copies share: the failure of a file-system
// type lookup, the attributes a copy carries over, and the copies beneath
// held folders.
//
// Share users may rename, swap and link anything in the trees a copy walks,
// so every entry is opened once beneath the folder that holds it, without
// following a link, and every later step (status, data, owner, mode, times,
// SMB bits, access control list, metadata, removal) goes through what was
// opened; a tool or call that takes a path gets tlibc::FdPath of it.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <string>

#include "terv_copy.h"
#include "tlibc_path_beneath.h"
#include "tlibc_raii.h"

namespace terv_share {

// File-system type of FAT (vfat, msdos).
inline constexpr int kFsFat = 1;

// An entry of a copy: the folder that holds it (held by the caller; -1 when
// it could not be opened, with `err` the reason), its name there, and the
// path that logs, pfnError and the caller know it by.
struct CopyEntry {
    int dir = -1;
    int err = 0;
    std::string name;
    std::string shown;

    // The shown path of an entry named `child` inside this one; false
    // (0xC300) when it would not fit a path buffer of the copy.
    bool Child(const char *child, CopyEntry &out, int dirFd) const;
    // The shown path of the folder that holds this entry.
    std::string ShownFolder() const;
};

// What a copy was to carry and did not: an entry whose open, status, read,
// write or folder failed, a folder whose listing failed, a path too long, a
// name the destination had already, a copy whose check failed, a stream not
// carried; and whether it was cancelled. Entries left out by design (the
// names never copied, links, FIFOs, sockets, devices) do not count.
struct CopyLeft {
    long entries = 0;
    bool cancelled = false;

    bool Any() const { return entries > 0 || cancelled; }
    // Counts `shown` and logs it with why.
    void Add(const std::string &shown, const char *why);
    // fsync of the destination folder dirFd, once for each folder in turn:
    // the names made in it outlast a crash before a source goes.
    bool Durable(int dirFd);

private:
    dev_t syncedDev_ = 0;
    ino_t syncedIno_ = 0;
};

// The folder of `path` opened as tlibc::ParentOf finds it (held by `at`),
// as a copy entry.
CopyEntry CopyEntryOf(const char *path, tlibc::Beneath &at);

// TERVGetFSType of an open entry; a failure is logged as `shown` and sets
// the code of errno (EIO, ENOENT, ENOTDIR 0x0600; EACCES 0x0300).
int CopyFsTypeOf(int fd, const char *shown);
// The same of the entry itself beneath its held folder (a link is not
// followed), logged with its shown path.
int CopyFsTypeOfEntry(const CopyEntry &entry);
// The log and code of a failed type lookup of `shown`, for errno err.
void CopyFsTypeFail(const char *shown, int err);

// A copy of a descriptor that the tools a call starts inherit, and the
// name they reach it, or an entry beneath it, by.
class CopyInherited {
public:
    explicit CopyInherited(int fd);
    std::string Path(const std::string &name = std::string()) const;

private:
    tlibc::Fd fd_;
};

// The owner that new objects get as root without blKeepOwner.
void CopyDefaultOwner(const TERV_COPY_OPTS *pOpts, uid_t &uid, gid_t &gid);

// Sets each SMB bit of smbBits (archive, hidden, system) on the open
// object; failures are logged at the priority given.
void CopySmbBitsSet(int fd, uint32_t smbBits, const char *szPath, int priority);

// Owner and group of the open object: the source's with blKeepOwner 1,
// else the default owner when running as root. Failures are logged.
void CopyOwnerSet(int fd, const TERV_COPY_OPTS *pOpts, uid_t srcUid, gid_t srcGid);

// Access, modification and creation time of the source onto the open
// object, as root for the call. Failures are logged with `shown`.
void CopyTimesSet(int fd, const char *shown, const TERV_STAT &src);

// The ACL tool with "-copy" from one open object to another; a failure is
// logged with the shown paths.
void CopyAclRun(int srcFd, int dstFd, const char *srcShown, const char *dstShown);

// TERVEACopy of the entry `srcName` of the folder srcDir to `dstName` of
// dstDir, the folders reached through their descriptors; false when a stream
// was not carried.
bool CopyMetadata(int srcDir, const std::string &srcName, int dstDir, const std::string &dstName,
                  const TERV_COPY_OPTS *pOpts, int srcType, int dstType, int blFindex);

// unlinkat(dir, name, flags) only while the name still holds the object
// of fd; false with errno (ESTALE when the name holds another by now).
bool CopyRemoveHeld(int dir, const char *name, int fd, int flags);

// TERVCopyOpenAndCheckIsRegular of the entry `name` of the folder dirFd:
// opened without following a link or waiting on a FIFO, and never for a
// write when the file has a second name (EMLINK).
int CopyOpenRegularAt(int dirFd, const char *name, int flags, mode_t mode, struct stat *pSt, TERV_STAT *pStEx,
                      const char *shown);

// The copies beneath held folders. `opened`, when not -1, is the source as
// the folder walk opened it for reading: the copy reads that, not the name.
// What was left is added to `left`.
int CopyFileAt(const CopyEntry &src, const CopyEntry &dst, const TERV_COPY_OPTS *pOpts, int dstType, int blFindex,
               int opened = -1, CopyLeft *left = nullptr);
int CopyDirAt(const CopyEntry &src, const CopyEntry &dst, const TERV_COPY_OPTS *pOpts, int srcType, int dstType,
              int blShareSub, int opened = -1, CopyLeft *left = nullptr);

// The result of a copy that a move builds on: -1 with 0xA600 when it was
// cancelled, with 0x3B00 when anything was left (logged); else rc.
int CopyWhole(int rc, const CopyLeft &left, const char *shown);

// Before a move copies the folder szSrc to the file system of dstFd: false
// (logged) with 0x9A00 when another file system is mounted below it, with
// 0x2900 when the apparent sizes of its files and streams exceed the room
// there (f_bavail * f_frsize). The copy's own count is the guarantee.
bool CopyTreeFits(const char *szSrc, int dstFd);

// TERVCopyFileCopyDirectory of the entry `src` to the entry `dst` (its
// folder held, such as a staging box, which is then never looked up by name
// again), as a copy a move builds on (CopyWhole). `opened`, when not -1, is
// the source folder the caller holds: the copy reads that one, whatever the
// name holds by now.
int CopyDirectoryInto(const CopyEntry &src, int opened, const CopyEntry &dst, const TERV_COPY_OPTS *pOpts);
// TERVCopyFileCopyDirectory as a copy a move builds on (CopyWhole).
int CopyDirectoryWhole(const char *szSrc, const char *szDst, const TERV_COPY_OPTS *pOpts);

// The folder of the entry itself, opened beneath its held folder without
// following a link: the one folder a copy reads and a move may remove. -1,
// with the reason in entry.err.
int CopyFolderOpen(CopyEntry &entry);

// Whether the folder `name` of dirFd is the one held as `fd` (device and
// inode), a link or another entry at the name being none.
bool CopyNameHolds(int dirFd, const char *name, int fd);

}  // namespace terv_share
