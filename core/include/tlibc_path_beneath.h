// Paths beneath a folder that other users may write (a share, its "@eaDir",
// a volume's "@tmp"): every component is opened relative to the one above
// it and without following a link, so that nothing a user planted there turns
// root's work into work somewhere else. A link, or an entry of the wrong
// type, at any component is logged and refused: -1 (or false) with errno
// ELOOP or ENOTDIR, as a failed open. Owners are not looked at. Descriptors
// are close-on-exec.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <functional>
#include <string>
#include <string_view>

namespace tlibc {

// Called with each folder a walk has just made, opened; the mode it has is
// mkdirat's under the umask. false stops the walk (the callback sets the
// error).
using MadeFolder = std::function<bool(int fd)>;

// Called with the descriptor, name and status of each folder a walk opens
// below its start, made or found: false refuses the walk there (errno
// EPERM; the callback logs why).
using FolderCheck = std::function<bool(int fd, const char *name, const struct stat &st)>;

// The folder `name` of the folder dirFd (AT_FDCWD: `name` is a path of its
// own), never through a link: the one folder-open of the library. -1 with
// errno ELOOP for a link, ENOTDIR for anything else but a folder; nothing is
// logged. With `st`, the opened folder's status goes there.
int OpenFolderAt(int dirFd, const char *name, struct stat *st = nullptr);

// Opens the folder at `rel`, a "/"-separated path beneath `dirFd` ("" and
// "." are dirFd itself; AT_FDCWD is the working folder). With `made`, each
// missing component is made with mkdirat(mode) and handed to it; one made
// by someone else meanwhile counts only if it opens as a folder. With
// `check`, every folder opened on the way must pass it.
int OpenFolderBeneath(int dirFd, std::string_view rel, mode_t mode = 0, const MadeFolder *made = nullptr,
                      const FolderCheck *check = nullptr);

// Opens the entry at `rel`: the folders above it as OpenFolderBeneath
// (never made), the entry itself with flags | O_NOFOLLOW | O_NONBLOCK
// (O_NONBLOCK is cleared again, so a FIFO is never waited on). Anything but
// a regular file is refused, and a folder is what O_DIRECTORY asks for.
int OpenBeneath(int dirFd, std::string_view rel, int flags, mode_t mode = 0);

// The folder that holds the last component of `rel`, opened as
// OpenFolderBeneath (never made), and that component's name.
struct Beneath {
    Beneath() = default;
    ~Beneath() { Close(); }
    Beneath(const Beneath &) = delete;
    Beneath &operator=(const Beneath &) = delete;
    void Close();

    int dir = -1;
    std::string name;
};
bool ParentBeneath(int dirFd, std::string_view rel, Beneath &out, const FolderCheck *check = nullptr);

// ParentBeneath of an absolute path beneath `top`, a mount point of the
// system's, which is opened as it is (whoever may write it, it is not a
// name a user made); every level below it is walked as above. false with
// errno, EINVAL when the path does not lie below top.
bool ParentBeneathTop(const char *top, const char *path, Beneath &out, const FolderCheck *check = nullptr);

// Removes the entry `name` of the folder `dirFd`: a folder with everything
// beneath it, anything else (a link too) by unlinkat. true when it is gone
// or was not there; false with errno at the first entry that stays.
bool RemoveTreeAt(int dirFd, const char *name);

// Removes everything inside the folder `dirFd` as RemoveTreeAt.
bool EmptyFolderAt(int dirFd);

// The objects of a folder that other users may write (a share's files and
// folders): each is opened once, and every later step (status, mode, owner,
// times, attributes, its content) goes through that descriptor, never
// through the name, which a user may have swapped meanwhile.
//
// Opens the entry `name` of the folder dirFd without following a link:
// first with O_PATH, so that a FIFO is never waited on and a device never
// opened, then, unless `flags` asks for O_PATH alone, again through that
// descriptor with `flags` (O_RDONLY for fchmod, fsetxattr and the SMB bits;
// O_DIRECTORY for a folder only). Only a regular file or a folder is taken:
// -1 with errno ELOOP for a link, ENOTDIR for a non-folder asked as one,
// EINVAL for anything else, and EMLINK for a regular file with a second name
// when `oneName` is set or `flags` writes or truncates (such a file may be
// another's, linked into the share). O_CREAT makes a new file (O_EXCL) or
// opens the existing entry as above; O_TRUNC truncates only after the
// checks. With `st`, the object's status. Close-on-exec; nothing logged.
int OpenObjectAt(int dirFd, const char *name, int flags, struct stat *st = nullptr, bool oneName = false,
                 mode_t mode = 0);

// The folder that holds `path`'s last component, and that component's name.
// A path below a volume's top ("/volume1/...", "/volumeUSB1/..."), below a
// folder handed on as FdPath, or below a service link under
// "/var/services" (followed once, to its share) is walked from that top as
// ParentBeneathTop: no level below it is followed. Root's own paths outside
// the volumes (and a path without "/", in the working folder) open their
// folder by OpenFolderAt: only that folder itself is never a link.
bool ParentOf(const char *path, Beneath &out);

// OpenObjectAt of a path, beneath the folder ParentOf finds; a path that is
// an FdPath itself reopens that descriptor.
int OpenObject(const char *path, int flags, struct stat *st = nullptr, bool oneName = false, mode_t mode = 0);

// "/proc/self/fd/N": a name of an opened entry for a program that takes
// paths and inherits the descriptor.
std::string FdPath(int fd);

}  // namespace tlibc
