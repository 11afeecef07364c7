// Files at fixed names in folders that every user may write ("/tmp"):
// whatever another user put at such a name first must not turn root's write
// into a write elsewhere, nor make it wait forever.
#pragma once

#include <sys/types.h>

#include <cstdio>
#include <string>
#include <string_view>

namespace tlibc {

// open(2) of a regular file of root or of the caller that has one name only.
// A final link is not followed (ELOOP); a FIFO, device or socket is neither
// waited on nor used (EINVAL, or ENXIO for a FIFO without a reader); a file of
// another user or with a second name is refused (EPERM). O_TRUNC takes effect
// only after these checks. The descriptor is close-on-exec. -1 with errno.
// Makes no allocation, so a child may call it between fork and exec.
int OpenRegular(const char *path, int flags, mode_t mode = 0);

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
// whatever stands there that is not root's or the caller's own entry of the
// kind (S_IFREG: a file with one name; S_IFDIR: a folder), be it another
// user's, a link or a FIFO, is logged and moved aside as
// "<path>.foreign.XXXXXX" (what cannot be moved, but a folder, is removed), so
// that the caller makes its own. true when the name is now free or holds an
// own entry of the kind; false with errno.
bool SetAsideForeign(const char *path, mode_t kind);

// An own folder at the path. A foreign entry is set aside first; a folder
// made here gets `mode` whatever the umask; an own folder found there keeps
// its mode. false with errno.
bool MakeOwnFolder(const char *path, mode_t mode);

// OpenRegular of an own file at the path, with O_CREAT added: a foreign
// entry there is set aside and the file made anew with `mode` (less the
// umask). -1 with errno.
int OpenOwnFile(const char *path, int flags, mode_t mode);

// For a file this system makes at such a name and reads back: a foreign
// entry is set aside (as above) and a file is made empty with `mode`
// whatever the umask; an own file found there keeps its content, and gets
// `mode` only when group or others may write it (a file of root's is never
// set aside for its mode). true when an own file stands there; false with
// errno.
bool MakeOwnFile(const char *path, mode_t mode);

// Writes the whole text, resuming after interruptions. false with errno.
bool WriteAll(int fd, std::string_view text);

// A file under a private name beside a fixed one ("<base>.XXXXXX", made by
// mkstemp with mode 0600), removed again with the object unless it was
// moved into place.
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
