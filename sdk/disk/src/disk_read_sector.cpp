// Reading one raw sector of a block device.
#include <fcntl.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "terv_disk_info.h"
#include "tlibc_err.h"
#include "tlibc_raii.h"

int TERVReadOneSectorFromDev(const char *szDev, uint64_t sector, void *buf)
{
    if (szDev == nullptr || buf == nullptr) {
        TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER);
        return -1;
    }
    char path[128];
    int n = strncmp(szDev, "/dev/", 5) == 0 ? snprintf(path, sizeof(path), "%s", szDev)
                                             : snprintf(path, sizeof(path), "/dev/%s", szDev);
    // A cut name would read another device.
    if (n >= static_cast<int>(sizeof(path))) {
        TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER);
        return -1;
    }
    tlibc::Fd fd(open(path, O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) {
        syslog(LOG_ERR, "%s(%d): failed to open device [%s] (errno = %d)", __func__, __LINE__, path, errno);
        TLIBC_ERR_SET(TLIBC_ERR_OPEN_FAILED);
        return -1;
    }
    // Sector 0 needs no seek, so a device that cannot seek still gives it.
    // The offset is 64-bit: large disks have sectors beyond 2^23.
    if (sector != 0 && lseek(fd.get(), static_cast<off_t>(sector * 512), SEEK_SET) < 0) {
        syslog(LOG_ERR, "%s(%d): failed to seek device [%s] (errno = %d)", __func__, __LINE__, path, errno);
        return -1;
    }
    ssize_t got = read(fd.get(), buf, 512);
    if (got != 512) {
        syslog(LOG_ERR, "%s(%d): failed to read device [%s] (errno = %d)", __func__, __LINE__, path,
               got < 0 ? errno : 0);
        TLIBC_ERR_SET(TLIBC_ERR_IO);
        return -1;
    }
    return 0;
}
