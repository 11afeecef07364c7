// A disk's model name as the kernel reports it.
#include <fcntl.h>
#include <syslog.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "terv_disk_info.h"
#include "tlibc_err.h"
#include "tlibc_raii.h"

// Copies a disk's model name from sysfs into the caller's buffer, once the device node has proved
// that it opens. The last part of the path selects the sysfs entry, so /dev/sda reads
// /sys/block/sda/device/model. It returns 0, or -1 with an error code set.
int TERVDiskLnxDiskGetModel(const char *szDevPath, char *szModel, int size)
{
    if (szDevPath == nullptr || szModel == nullptr || size <= 0) {
        syslog(LOG_ERR, "%s:%d Bad parameters.", TLIBC_SRC_FILE, __LINE__);
        TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER);
        return -1;
    }
    {
        // Opened only as a test; the descriptor is closed at the end of this block.
        tlibc::Fd fd(open(szDevPath, O_RDONLY | O_CLOEXEC));
        if (fd.get() < 0) {
            // Saved first, as the calls that follow may change errno.
            int err = errno;
            syslog(LOG_ERR, "%s:%d Failed to open %s. %d (%s)", TLIBC_SRC_FILE, __LINE__, szDevPath, err,
                   strerror(err));
            TLIBC_ERR_SET(TLIBC_ERR_OPEN_FAILED);
            return -1;
        }
    }
    const char *slash = strrchr(szDevPath, '/');
    const char *name = slash != nullptr ? slash + 1 : szDevPath;
    char sysPath[256];
    snprintf(sysPath, sizeof(sysPath), "/sys/block/%s/device/model", name);
    tlibc::File fp(fopen(sysPath, "r"));
    if (!fp) {
        syslog(LOG_ERR, "%s:%d Failed to open %s", TLIBC_SRC_FILE, __LINE__, sysPath);
        TLIBC_ERR_SET(TLIBC_ERR_OPEN_FAILED);
        return -1;
    }
    // At most size - 1 characters are read, so a longer model is cut.
    if (fgets(szModel, size, fp.get()) == nullptr || szModel[0] == '\0') {
        szModel[0] = '\0';
        syslog(LOG_ERR, "%s:%d Failed get disk model", TLIBC_SRC_FILE, __LINE__);
        TLIBC_ERR_SET(TLIBC_ERR_READ_FAILED);
        return -1;
    }
    // Removes only the newline, if there is one; blanks padding the model stay.
    szModel[strcspn(szModel, "\n")] = '\0';
    return 0;
}
