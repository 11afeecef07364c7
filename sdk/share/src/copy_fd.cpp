// The data loop of file copies: 8 MiB chunks through one heap buffer.
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "terv_copy.h"
#include "tlibc_err.h"
#include "tlibc_raii.h"

namespace {

constexpr size_t kChunk = 8 * 1024 * 1024;

// Codes shared by a failed read and a failed write.
bool CommonIoCode(int err)
{
    // These codes are set without a log line, and true tells the caller that nothing more is left
    // to set.
    if (err == EIO || err == EBADF) {
        TLIBC_ERR_SET(TLIBC_ERR_NOT_EXIST);
        return true;
    }
    if (err == EFAULT) {
        TLIBC_ERR_SET(TLIBC_ERR_PERMISSION_DENIED);
        return true;
    }
    // False leaves the error code untouched: the caller must log the failure and choose a code
    // itself.
    return false;
}

}  // namespace

// Loops because write may take only part of the buffer: if 3 MiB of 8 MiB go out, the next call
// starts 3 MiB in with 5 MiB left. Returns -1 with errno from write, or the bytes written, which
// fall short of cbSize only when write returns 0. Bytes written before an error are not reported.
ssize_t CopyWriteAll(int fd, const void *pBuf, size_t cbSize)
{
    const char *p = static_cast<const char *>(pBuf);
    size_t done = 0;
    while (done < cbSize) {
        ssize_t n = write(fd, p + done, cbSize - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        if (n == 0) break;
        done += static_cast<size_t>(n);
    }
    return static_cast<ssize_t>(done);
}

// Copies from the current offsets of both descriptors and closes neither. With full reads a 20 MiB
// source takes three rounds of 8, 8 and 4 MiB; the cancel callback is asked before each, and
// progress gets (8, 8), (8, 16) and (4, 20), in bytes. A cbSize of 0 succeeds without reading.
int TERVCopyFileCopyFd(int fdSrc, int fdDst, uint64_t cbSize, void (*pfnProgress)(uint64_t, uint64_t),
                       int (*pfnCancel)())
{
    if (fdSrc < 0 || fdDst < 0) {
        TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER);
        return -1;
    }
    tlibc::HeapPtr<char> buf(static_cast<char *>(malloc(kChunk)));
    if (!buf) {
        TLIBC_ERR_SET(TLIBC_ERR_OUT_OF_MEMORY);
        return -1;
    }
    uint64_t copied = 0;
    while (copied < cbSize) {
        if (pfnCancel != nullptr && pfnCancel() != 0) {
            TLIBC_ERR_SET(TLIBC_ERR_CANCELLED);
            return -1;
        }
        ssize_t got = read(fdSrc, buf.get(), kChunk);
        if (got < 0) {
            if (errno == EINTR) continue;
            // Saved at once, because the logging that follows may change errno.
            const int err = errno;
            if (!CommonIoCode(err)) {
                syslog(LOG_ERR, "%s:%d Unable to readfile, errno=%d(%s)", TLIBC_SRC_FILE, __LINE__, err,
                       strerror(err));
                TLIBC_ERR_SET(TLIBC_ERR_FAILED);
            }
            return -1;
        }
        // A source that ends early ends the copy.
        if (got == 0) break;
        errno = 0;
        ssize_t put = CopyWriteAll(fdDst, buf.get(), static_cast<size_t>(got));
        if (put < 0) {
            const int err = errno;
            if (CommonIoCode(err)) return -1;
            if (err == ENOSPC) {
                TLIBC_ERR_SET(TLIBC_ERR_NO_SPACE);
            } else if (err == EDQUOT) {
                TLIBC_ERR_SET(TLIBC_ERR_QUOTA_EXCEEDED);
            } else {
                syslog(LOG_ERR, "%s:%d Unable to writefile, errno=%d(%s)", TLIBC_SRC_FILE, __LINE__, err,
                       strerror(err));
                TLIBC_ERR_SET(TLIBC_ERR_FAILED);
            }
            return -1;
        }
        // A short write without an errno is still a failed copy; going on would leave a gap in the
        // destination.
        if (put != got) {
            TLIBC_ERR_SET(TLIBC_ERR_COPY_FAILED);
            return -1;
        }
        copied += static_cast<uint64_t>(got);
        if (pfnProgress != nullptr) pfnProgress(static_cast<uint64_t>(got), copied);
    }
    return 0;
}
