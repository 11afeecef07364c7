// Block device sizes: in sectors, whether the device exists, and a USB disk's size in MiB.
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <syslog.h>

#include <cerrno>
#include <cstdio>

#include "disk_block_size.h"
#include "terv_disk_info.h"
#include "tlibc_check.h"
#include "tlibc_raii.h"

namespace terv_disk {

// Asks the kernel for a block device's size in bytes and reports it in the form each caller needs.
// BlockSizeRead does the work and tells its failures apart; BlockSizeGet turns them into 1, 0 or
// -1 with an error code. The caller passes its own file and line so that the log points to it, and
// a null file turns logging off. *pBytes is written only on kOk.
BlockSize BlockSizeRead(const char *szDevPath, uint64_t *pBytes, const char *file, int line)
{
    tlibc::Fd fd(open(szDevPath, O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) {
        // ENXIO means that the node exists but no device answers behind it, so it is an absence
        // and is not logged. A missing node gives ENOENT and counts as kOpenFailed.
        if (errno == ENXIO) return BlockSize::kAbsent;
        if (file != nullptr) syslog(LOG_ERR, "%s:%d Failed to open %s, errno=%m", file, line, szDevPath);
        return BlockSize::kOpenFailed;
    }
    uint64_t bytes = 0;
    if (ioctl(fd.get(), BLKGETSIZE64, &bytes) != 0) {
        if (file != nullptr) syslog(LOG_ERR, "%s:%d Failed to ioctl %s, errno=%m", file, line, szDevPath);
        return BlockSize::kNoAnswer;
    }
    *pBytes = bytes;
    return BlockSize::kOk;
}

int BlockSizeGet(const char *szDevPath, uint64_t *pBytes, const char *file, int line)
{
    switch (BlockSizeRead(szDevPath, pBytes, file, line)) {
    case BlockSize::kOk:
        return 1;
    case BlockSize::kAbsent:
        return 0;
    case BlockSize::kOpenFailed:
        TLIBC_ERR_SET(TLIBC_ERR_OPEN_FAILED);
        return -1;
    case BlockSize::kNoAnswer:
        break;
    }
    TLIBC_ERR_SET(TLIBC_ERR_IO);
    return -1;
}

}  // namespace terv_disk

using terv_disk::BlockSize;
using terv_disk::BlockSizeGet;
using terv_disk::BlockSizeRead;

// Returns 1 with the size, 0 for an absent device and -1 on error; *pSectors is written only for
// 1. Sectors are 512 bytes whatever the device's own sector size, so 1048576 bytes give 2048.
int TERVDiskSizeGet(const char *szDevPath, uint64_t *pSectors)
{
    if (szDevPath == nullptr || pSectors == nullptr) {
        syslog(LOG_ERR, "%s:%d bad paramters", TLIBC_SRC_FILE, __LINE__);
        TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER);
        return -1;
    }
    uint64_t bytes = 0;
    int found = BlockSizeGet(szDevPath, &bytes, TLIBC_SRC_FILE, __LINE__);
    if (found == 1) *pSectors = bytes / 512;
    return found;
}

// Only a size that could be read counts as existing: a device that cannot be opened, even for lack
// of permission, gives 0.
int TERVDiskIsExist(const char *szDevPath)
{
    if (!TLIBC_ARG_CHECK_QUIET(szDevPath != nullptr)) return -1;
    uint64_t bytes = 0;
    return BlockSizeRead(szDevPath, &bytes, TLIBC_SRC_FILE, __LINE__) == BlockSize::kOk ? 1 : 0;
}

// Takes a bare name such as "sdb" and rounds down: 1572864 bytes give 1 MiB. An absent device is
// an error here, unlike in TERVDiskSizeGet, and nothing is logged by BlockSizeRead.
int TERVDiskUSBGetInfo(const char *szName, uint64_t *pSizeMiB)
{
    if (!TLIBC_ARG_CHECK_QUIET(szName != nullptr && pSizeMiB != nullptr)) return -1;
    *pSizeMiB = 0;
    char path[128];
    if (snprintf(path, sizeof(path), "/dev/%s", szName) >= static_cast<int>(sizeof(path))) {
        TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER);
        return -1;
    }
    uint64_t bytes = 0;
    if (BlockSizeRead(path, &bytes, nullptr, 0) != BlockSize::kOk) {
        TLIBC_ERR_SET(TLIBC_ERR_IO);
        return -1;
    }
    *pSizeMiB = bytes / 1048576;
    return 0;
}
