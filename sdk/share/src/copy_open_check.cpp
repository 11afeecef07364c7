// Opening a copy's source only when it is a regular file, with its status.
#include <fcntl.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>

#include "terv_copy.h"
#include "tlibc_err.h"

namespace {

constexpr int kStatAll = 1 | 2 | 8;  // standard fields, SMB bits, creation time

}  // namespace

int TERVCopyOpenAndCheckIsRegular(const char *szPath, int flags, mode_t mode, struct stat *pSt, TERV_STAT *pStEx)
{
    if (szPath == nullptr || (pSt == nullptr && pStEx == nullptr)) {
        TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER);
        return -1;
    }
    int fd = open(szPath, flags | O_CLOEXEC, mode);
    if (fd < 0) {
        const int err = errno;
        TLIBC_ERR_SET(TLIBC_ERR_OPEN_FAILED);
        errno = err;
        return -1;
    }
    bool ok = true;
    if (pSt != nullptr && fstat(fd, pSt) != 0) ok = false;
    if (ok && pStEx != nullptr && TLIBCFileFStat(fd, kStatAll, pStEx) != 0) ok = false;
    if (!ok) {
        const int err = errno;
        syslog(LOG_ERR, "%s:%d stat src: [%s] [(%d)%m]", TLIBC_SRC_FILE, __LINE__, szPath, err);
        close(fd);
        errno = err;
        return -1;
    }
    const mode_t type = pStEx != nullptr ? pStEx->st_mode : pSt->st_mode;
    if (!S_ISREG(type)) {
        close(fd);
        errno = EINVAL;
        return -1;
    }
    return fd;
}
