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

// The folder `name` of the folder dirFd (AT_FDCWD: `name` is a path of its
// own), never through a link: the one folder-open of the library. -1 with
// errno ELOOP for a link, ENOTDIR for anything else but a folder; nothing is
// logged. With `st`, the opened folder's status goes there.
int OpenFolderAt(int dirFd, const char *name, struct stat *st = nullptr);

// Opens the folder at `rel`, a "/"-separated path beneath `dirFd` ("" and
// "." are dirFd itself; AT_FDCWD is the working folder). With `made`, each
// missing component is made with mkdirat(mode) and handed to it; one made
// by someone else meanwhile counts only if it opens as a folder.
int OpenFolderBeneath(int dirFd, std::string_view rel, mode_t mode = 0, const MadeFolder *made = nullptr);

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
bool ParentBeneath(int dirFd, std::string_view rel, Beneath &out);

// Removes the entry `name` of the folder `dirFd`: a folder with everything
// beneath it, anything else (a link too) by unlinkat. true when it is gone
// or was not there; false with errno at the first entry that stays.
bool RemoveTreeAt(int dirFd, const char *name);

// Removes everything inside the folder `dirFd` as RemoveTreeAt.
bool EmptyFolderAt(int dirFd);

// "/proc/self/fd/N": a name of an opened entry for a program that takes
// paths and inherits the descriptor.
std::string FdPath(int fd);

}  // namespace tlibc
