// Folders in which root stages data ("<volume>/@tmp"): every user may make
// entries there, so each of root's entries is a folder of its own, made
// afresh and private (mode 0700), and is used again only while it still is.
#pragma once

namespace tlibc {

// A folder of root's (or of the caller's) at the path itself, made when
// missing, whose mode becomes 1777 on its descriptor: no user renames or
// removes another's entry in it. A link, anything but a folder, or another
// user's folder at the path is refused (ELOOP, ENOTDIR, EPERM). The
// descriptor (close-on-exec), or -1 with errno.
int OpenStickyFolder(const char *path);

// A new folder of the caller's at `name` beneath the folder of dirFd (or
// AT_FDCWD), mode 0700; a name that is taken is refused (EEXIST), never
// used. Its descriptor, or -1 with errno.
int MakeFreshFolderAt(int dirFd, const char *name);

// The folder at `name` beneath the folder of dirFd (or AT_FDCWD), reached
// without following a final link, while it is the caller's own and private
// (no bits for group or others): its descriptor, or -1 with errno (ELOOP,
// ENOTDIR, or EPERM for another's or an open folder).
int OpenPrivateFolderAt(int dirFd, const char *name);

// Renames the folder `from` beneath the folder of fromFd to the path `to`,
// and opens what then stands at `to` without following a link: its
// descriptor, only when it is the folder that was renamed (else -1, EBUSY).
// -1 with errno.
int MoveFolderOut(int fromFd, const char *from, const char *to);

}  // namespace tlibc
