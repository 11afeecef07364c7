// Folders in which root stages data ("<volume>/@tmp"): every user may make
// entries there, so each of root's entries is a folder of its own, made
// afresh and private (mode 0700), and is used again only while it still is.
#pragma once

#include <string>

namespace tlibc {

// Where a file system keeps no owners or modes (FAT, NTFS: the mount sets
// them, chmod does nothing), keepsModes is false: a folder then counts for
// what it is (a folder, not a link, of this file system) and a stage is
// kept apart from others by a name nobody can guess.

// A folder of root's (or of the caller's) at the path itself, made when
// missing, whose mode becomes 1777 on its descriptor: no user renames or
// removes another's entry in it. Another user's folder, a link or anything
// else at the path is set aside first (SetAsideForeign) and root's own made.
// The descriptor (close-on-exec), or -1 with errno.
int OpenStickyFolder(const char *path, bool keepsModes = true);
// The same for the entry `name` of the folder dirFd, which the caller holds:
// nothing above it is looked up again.
int OpenStickyFolderAt(int dirFd, const char *name, bool keepsModes = true);

// A new folder of the caller's beneath the folder of dirFd, mode 0700: at
// `name` when it is free, else at "<name>.XXXXXX" (random letters and
// digits); where the file system keeps no modes always the latter. What
// stands at a taken name is never used nor removed. `made` gets the name
// used. The folder must pass OpenPrivateFolderAt's check, or it is removed
// again (EPERM). Its descriptor, or -1 with errno (EINVAL for an empty name
// or one with "/").
int MakeStageFolderAt(int dirFd, const char *name, bool keepsModes, std::string &made);

// The folder at `name` beneath the folder of dirFd (or AT_FDCWD), reached
// without following a final link, while it is the caller's own and private
// (no bits for group or others), or, where the file system keeps no modes,
// a folder on the file system of dirFd: its descriptor, or -1 with errno
// (ELOOP, ENOTDIR, or EPERM for another's or an open folder).
int OpenPrivateFolderAt(int dirFd, const char *name, bool keepsModes = true);

// Renames the folder `from` beneath the folder of fromFd to `to` beneath the
// folder of toFd (what stands there is replaced, never followed), and opens
// what then stands at `to` without following a link: its descriptor, only
// when it is the folder that was renamed (else -1, EBUSY). -1 with errno.
int MoveFolderOut(int fromFd, const char *from, int toFd, const char *to);

}  // namespace tlibc
