// Opening a disk for SMART commands.
#include "smart_device.h"

#include <fcntl.h>
#include <syslog.h>

#include "tlibc_err.h"

namespace terv_disk {

// Opens the disk for the caller, who must close the descriptor; func and line are the caller's, so
// the log names the caller.
int SmartDeviceOpen(const char *func, int line, const char *szDevPath)
{
    int fd = open(szDevPath, O_RDONLY | O_NONBLOCK);
    if (fd < 0) {
        syslog(LOG_ERR, "%s(%d) open device %s fail", func, line, szDevPath);
        TLIBC_ERR_SET(TLIBC_ERR_OPEN_FAILED);
    }
    return fd;
}

}  // namespace terv_disk
