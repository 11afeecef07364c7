// Opening a copy's source or destination only when it is a regular file,
// with its status: beneath its folder, never through a link, never waiting
// on a FIFO, and never for a write into a file that has a second name.
#include <fcntl.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>

#include "copy_internal.h"
#include "terv_copy.h"
#include "tlibc_err.h"
#include "tlibc_path_beneath.h"
#include "tlibc_raii.h"

namespace {

constexpr int kStatAll = 1 | 2 | 8;  // standard fields, SMB bits, creation time

int OpenFailed(int err)
{
    TLIBC_ERR_SET(TLIBC_ERR_OPEN_FAILED);
    errno = err;
    return -1;
}

}  // namespace

int terv_share::CopyOpenRegularAt(int dirFd, const char *name, int flags, mode_t mode, struct stat *pSt,
                                  TERV_STAT *pStEx, const char *shown)
{
    struct stat st;
    tlibc::Fd fd(tlibc::OpenObjectAt(dirFd, name, flags & ~O_NOFOLLOW, &st, false, mode));
    if (fd.get() < 0) return OpenFailed(errno);
    if (pSt != nullptr) *pSt = st;
    if (pStEx != nullptr && TLIBCFileFStat(fd.get(), kStatAll, pStEx) != 0) {
        const int err = errno;
        syslog(LOG_ERR, "%s:%d stat src: [%s] [(%d)%m]", TLIBC_SRC_FILE, __LINE__, shown, err);
        // A file this open made or emptied is no copy: it goes again.
        const bool wrote = (flags & O_ACCMODE) != O_RDONLY && ((flags & O_TRUNC) || (flags & (O_CREAT | O_EXCL)) == (O_CREAT | O_EXCL));
        if (wrote) terv_share::CopyRemoveHeld(dirFd, name, fd.get(), 0);
        errno = err;
        return -1;
    }
    const mode_t type = pStEx != nullptr ? pStEx->st_mode : st.st_mode;
    if (!S_ISREG(type)) {
        errno = EINVAL;
        return -1;
    }
    return fd.Release();
}

int TERVCopyOpenAndCheckIsRegular(const char *szPath, int flags, mode_t mode, struct stat *pSt, TERV_STAT *pStEx)
{
    if (szPath == nullptr || (pSt == nullptr && pStEx == nullptr)) {
        TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER);
        return -1;
    }
    tlibc::Beneath at;
    if (!tlibc::ParentOf(szPath, at)) return OpenFailed(errno);
    return terv_share::CopyOpenRegularAt(at.dir, at.name.c_str(), flags, mode, pSt, pStEx, szPath);
}
