// Whole-file replace, append and copy for C++ callers, through the atomic rewrite.
#include "tlibc_file_replace.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tlibc_err.h"
#include "tlibc_file_rewrite.h"
#include "tlibc_raii.h"

using tlibc::FileRewrite;

namespace tlibc {

// Each step runs only if the one before succeeded. On a failure the old file stays, and the
// destructor removes any temporary file not yet renamed.
bool FileReplace(const char *path, std::string_view text)
{
    FileRewrite rw(path);
    return rw.KeepOwnerAndMode() && rw.Begin() && rw.Write(text) && rw.Commit();
}

bool FileAppend(const char *path, std::string_view text)
{
    FileRewrite rw(path);
    const FileRewrite::OpenResult opened = rw.OpenSource();
    if (opened == FileRewrite::kFailed) return false;
    // A missing file has no owner or mode to carry over, so they are set here; otherwise
    // OpenSource has read them.
    if (opened == FileRewrite::kMissing) rw.AssumeNew();
    if (!rw.Begin()) return false;
    if (rw.Source() != nullptr && !rw.CopyFrom(rw.Source())) return false;
    return rw.Write(text) && rw.Commit();
}

bool FileCopy(const char *from, const char *to)
{
    // Not blocking: a FIFO planted at the source must not hang the copy.
    int fd = open(from, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    struct stat st;
    // The check is made on the open descriptor, so the file examined is the one copied.
    if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        if (fd >= 0) close(fd);
        TLIBC_ERR_SET(TLIBC_ERR_OPEN_FAILED);
        return false;
    }
    File source(fdopen(fd, "r"));
    if (!source) {
        close(fd);
        TLIBC_ERR_SET(TLIBC_ERR_OPEN_FAILED);
        return false;
    }
    // The source's permission bits count only when the target is not already a regular file.
    return FileCopyFrom(source.get(), st.st_mode & 07777, to);
}

// Copies from the stream's current position and leaves it open for the caller.
bool FileCopyFrom(FILE *from, mode_t newMode, const char *to)
{
    FileRewrite rw(to);
    return rw.KeepOwnerAndMode(newMode) && rw.Begin() && rw.CopyFrom(from) && rw.Commit();
}

}  // namespace tlibc
