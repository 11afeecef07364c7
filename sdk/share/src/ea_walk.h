// Metadata paths ("@eaDir" and what lies in it, a volume's "@tmp") are
// reached without following a link below the folder they start from: share
// users may write there.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <string>

#include "tlibc_path_beneath.h"

namespace terv_share {

// A path split into the folder it is walked from and the rest beneath it.
// The top folder of an absolute path ("/volume1") and a service link
// ("/var/services/homes") are the system's and are opened as they are; a
// relative path is walked from the working folder.
struct MetaPath {
    MetaPath() = default;
    ~MetaPath();
    MetaPath(const MetaPath &) = delete;
    MetaPath &operator=(const MetaPath &) = delete;

    int base = -1;
    std::string rest;
};
bool MetaPathOpen(const char *path, MetaPath &out);

// tlibc::OpenBeneath, OpenFolderBeneath and ParentBeneath of such a path.
int MetaOpen(const char *path, int flags, mode_t mode = 0);
int MetaOpenFolder(const char *path);
bool MetaParent(const char *path, tlibc::Beneath &out);

// unlink(2) of the path's last entry (a link itself). false with errno.
bool MetaUnlink(const char *path);

// Removes what stands at the path, a folder with everything beneath it (a
// link itself); true when it is gone or was never there.
bool MetaRemoveTree(const char *path);

// Copies the regular file `name` of folder `fromDir` to `toName` in `toDir`
// (replaced, never written through), or moves it there when `move` is set
// (renameat, or a copy and removal across file systems); the copy gets the
// source's mode. The source is opened first: a link, anything but a regular
// file, and a file with a second name (which may be another's, linked in)
// are refused and logged. A descriptor of what now stands at the target
// (the caller closes it), or -1 with errno.
int MetaCarryFile(int fromDir, const char *name, int toDir, const char *toName, bool move);

// TERVEACopy, false also when a stream of the object was not carried.
bool MetaCopyWhole(const char *szSrc, const char *szDst, int blMove, int blDirMeta, int srcFsType, int dstFsType,
                   int blFindex, int blMediaIndex);

// MetaCarryFile between two metadata paths, each reached as MetaParent
// reaches it.
int MetaCarry(const char *from, const char *to, bool move);

// The object a metadata call acts on (a share's file or folder), opened
// once by tlibc::OpenObjectAt beneath its folder, which is reached as the
// metadata paths are; every later step goes through the descriptor. A link,
// anything but a regular file or folder, and (with oneName) a regular file
// with a second name, which may be another's file linked into the share,
// are refused and logged: -1 with errno ELOOP, EINVAL or EMLINK. A missing
// object is not logged.
int MetaOpenObject(const char *path, int flags, struct stat *st = nullptr, bool oneName = false);
// The same for the entry `name` of the folder dirFd; `shown` names it in
// the log.
int MetaOpenObjectAt(int dirFd, const char *name, const char *shown, int flags, struct stat *st = nullptr,
                     bool oneName = false);
// renameat of the entry `name` of fromDir, which the caller holds open
// (st: its status), to `toName` of toDir. Afterwards the target must be
// that very file: anything a user swapped in meanwhile goes back to its
// name (or, when that is taken, its name at the target goes) and the move
// is refused and logged, errno ESTALE. false with errno.
bool MetaMoveHeld(const struct stat &st, int fromDir, const char *name, int toDir, const char *toName,
                  const char *shown);
// Logs why the entry is not used and leaves err in errno.
void MetaRefuse(const char *shown, int err);
// Whether a failed MetaOpenObject refused what stands there.
bool MetaRefused(int err);

}  // namespace terv_share
