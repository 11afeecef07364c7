// Files at fixed names in folders that every user may write ("/tmp"):
// whatever another user put at such a name first must not turn root's write
// into a write elsewhere, nor make it wait forever.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdio>
#include <ctime>
#include <string>
#include <string_view>

namespace tlibc {

// Whether an entry (as lstat or fstat saw it) is root's or the caller's own
// of the kind (S_IFREG, S_IFDIR, ...) and, unless a folder, has one name: the
// one test of what a name in a folder every user may write holds.
bool IsOwnEntry(const struct stat &st, mode_t kind);

// Whether the entry is root's of the kind, whoever the caller is and however
// many names it has: for a file of a folder only root may write, or one that
// was opened through OpenRegular, that must have been written by root.
bool IsRootsEntry(const struct stat &st, mode_t kind);

// Whether st shows a folder of owner's that group and others may neither
// enter nor change: the one test of a caller's own private folder.
bool IsPrivateFolder(const struct stat &st, uid_t owner);

// The time the helpers below keep trying while another user keeps putting
// entries back at a name: about two seconds of the monotonic clock from the
// object's making, however many rounds that is.
class RaceDeadline {
public:
    RaceDeadline();
    bool Passed() const;

private:
    struct timespec end_ {};
};

// open(2) of a regular file of root or of the caller that has one name only.
// A final link is not followed (ELOOP); a FIFO, device or socket is neither
// waited on nor used (EINVAL, or ENXIO for a FIFO without a reader); a file of
// another user or with a second name is refused (EPERM). O_TRUNC takes effect
// only after these checks. With O_CREAT, a file this call made is removed
// again when a later step fails. The descriptor is close-on-exec. -1 with
// errno. Makes no allocation, so a child may call it between fork and exec.
int OpenRegular(const char *path, int flags, mode_t mode = 0);
// The same; `made` tells whether this call made the file.
int OpenRegular(const char *path, int flags, mode_t mode, bool *made);

// Whether an open that failed with `err` at a name in a folder every user
// may write was refused for what stands there (a link, a FIFO, a socket, a
// device, a folder, another user's entry): every error but a missing name,
// EACCES for a caller that is not root, and the caller's own limits and
// faults (EMFILE, ENFILE, ENOMEM, EINTR, EIO). Such an entry is set aside.
bool RefusedForItsEntry(int err);

// fopen(3) through OpenRegular, for the modes "r", "r+", "w", "w+", "a" and
// "a+". Null with errno.
FILE *FopenRegular(const char *path, const char *mode);

// As FopenRegular, but a file of any owner and with any number of names is
// taken: for a file that is rewritten with its owner and mode kept, where
// only a link or a FIFO must be neither followed nor waited on.
FILE *FopenNoFollow(const char *path, const char *mode);

// Whether a folder of root or of the caller stands at the path itself (a
// final link is not followed). false with errno: ENOENT when nothing is
// there, ENOTDIR for anything but a folder, EPERM for another user's.
bool IsOwnFolder(const char *path);

// The same for a regular file with one name: false with errno ENOENT when
// nothing is there, EINVAL for anything but a regular file, EPERM for
// another user's file or one with a second name.
bool IsOwnFile(const char *path);

// For a name this system makes itself in a folder every user may write:
// whatever stands there that is not an own entry of the kind (IsOwnEntry),
// be it another user's, a link or a FIFO, is logged and moved aside as
// "<path>.foreign.XXXXXX" (what cannot be moved, but a folder, is removed), so
// that the caller makes its own. An entry that vanishes meanwhile leaves the
// name free. true when the name is now free or holds an own entry of the
// kind; false with errno.
//
// The helpers below keep at it while another user races them, until the
// RaceDeadline (then false or -1 with EAGAIN), and never use his entry.
// Within one call only the first foreign entry is set aside and logged; a
// later one is removed without being followed (a folder is set aside), so
// that a racing user fills neither the folder nor the log.
bool SetAsideForeign(const char *path, mode_t kind);

// SetAsideForeign of the entry `name` of the folder dirFd, for a folder
// other users may write that is reached through a descriptor (a share's
// metadata folder): what is set aside stays beneath that folder.
bool SetAsideForeignAt(int dirFd, const char *name, mode_t kind);

// Sets aside, as SetAsideForeignAt would at `name` of the folder dirFd, a
// foreign entry that an exchange onto that name took into the caller's
// private folder (the entry `from` of fromDir): it goes to
// "<name>.foreign.XXXXXX" beside the name, logged, and is never emptied nor
// followed. false with errno.
bool SetAsideFrom(int fromDir, const char *from, int dirFd, const char *name);

// An own folder at the path. A foreign entry is set aside first; a folder
// made here gets `mode` whatever the umask. An own folder found there keeps
// its mode unless group or others may write it: then it gets `mode` through
// its descriptor, except a sticky folder asked for as one (`mode` has
// S_ISVTX), which keeps its mode. false with errno.
bool MakeOwnFolder(const char *path, mode_t mode);
// The same for the entry `name` of the folder dirFd: the folder that holds
// it is the one the caller opened, whatever its path now leads to.
bool MakeOwnFolderAt(int dirFd, const char *name, mode_t mode);

// OpenRegular of an own file at the path, with O_CREAT added: a foreign
// entry there is set aside and the file made anew with `mode` (less the
// umask). -1 with errno.
int OpenOwnFile(const char *path, int flags, mode_t mode);

// A lock file at such a name that no other user can open, opened for
// writing (OpenOwnFile, mode 0600 whatever the umask). An own file found
// there that others may open is made anew, since one of them may hold its
// lock already (a file of root's that a caller who is not root finds is
// used as it is). -1 with errno.
int OpenLockFile(const char *path);

// For a file this system makes at such a name and reads back: a foreign
// entry is set aside (as above) and a file is made empty with `mode`
// whatever the umask; an own file found there keeps its content, and gets
// `mode` only when group or others may write it (a file of root's is never
// set aside for its mode). true when an own file stands there; false with
// errno (a file made here is removed again).
bool MakeOwnFile(const char *path, mode_t mode);

// Writes the whole text, resuming after interruptions. false with errno.
bool WriteAll(int fd, std::string_view text);

// The mkstemp template of this process's private file beside a fixed name:
// "<base>.<pid>.XXXXXX". A writer killed before it renamed or removed it
// leaves it behind; the pid tells the next writer whose it was.
std::string PrivateTemplate(std::string_view base);

// Removes the private files beside `base` (PrivateTemplate) of processes
// that no longer run: regular files of root's or the caller's own only.
// Nothing is reported; errno is kept.
void RemoveDeadPrivateFiles(std::string_view base);

// The same for files named "<prefix><pid>" (a work file, a backup link)
// and their own private files.
void RemoveDeadPidFiles(std::string_view prefix);

// A file under a private name beside a fixed one (PrivateTemplate, made by
// mkstemp with mode 0600), removed again with the object unless it was
// moved into place. What killed writers left beside the name goes first.
class PrivateFile {
public:
    explicit PrivateFile(std::string_view base);
    ~PrivateFile();
    PrivateFile(const PrivateFile &) = delete;
    PrivateFile &operator=(const PrivateFile &) = delete;

    // False (errno set) when the file could not be made.
    bool Made() const { return made_; }
    // -1 once closed.
    int Fd() const { return fd_; }
    const char *Path() const { return path_.c_str(); }

    // Flushes the data to the disk and closes the descriptor; false when
    // either failed.
    bool Close();
    // Closes (as Close) and renames the file over `path`: what lies there, a
    // link or a FIFO, is replaced and never written through. false with errno.
    bool MoveTo(const char *path);
    // Leaves the file to whoever moved it away (a program run on its name).
    void Keep() { moved_ = true; }

private:
    std::string path_;
    int fd_ = -1;
    bool made_ = false;
    bool moved_ = false;
    bool broken_ = false;  // a close that failed
};

}  // namespace tlibc
