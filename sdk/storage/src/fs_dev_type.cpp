// The file system on a device, told from its super block.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>

#include "terv_fs_info.h"
#include "tlibc_byte_order.h"
#include "tlibc_check.h"
#include "tlibc_raii.h"

using tlibc::GetLe16;
using tlibc::GetLe32;

// Returns 6 for an HFS+ family signature, 3 for ext with extents, 2 for ext without them, and -1
// for anything else or a failed read.
int TERVFSDevTypeGet(const char *szDevPath)
{
    if (!TLIBC_ARG_CHECK(((void *)0) != szDevPath)) return -1;
    tlibc::Fd dev(open(szDevPath, O_RDONLY | O_CLOEXEC));
    if (dev.get() < 0) {
        TLIBC_ERR_SET(TLIBC_ERR_OPEN_FAILED);
        return -1;
    }
    // Both the HFS+ volume header and the ext super block sit at byte 1024.
    if (lseek(dev.get(), 1024, SEEK_SET) != 1024) {
        TLIBC_ERR_SET(TLIBC_ERR_EXEC_FAILED);
        return -1;
    }
    unsigned char sb[256];
    size_t got = 0;
    // A read may give fewer bytes than asked, so it goes on until the buffer is full. End of data
    // counts as failure, so a device under 1280 bytes (1024 + 256) is an error.
    while (got < sizeof(sb)) {
        ssize_t n = read(dev.get(), sb + got, sizeof(sb) - got);
        if (n <= 0) {
            TLIBC_ERR_SET(TLIBC_ERR_READ_FAILED);
            return -1;
        }
        got += static_cast<size_t>(n);
    }
    // The text "H+" is stored as bytes 0x48, 0x2B, which read little-endian give 0x2B48.
    uint16_t signature = GetLe16(sb);
    if (signature == 0x2B48 || signature == 0x5848) return 6;  // "H+", "HX"
    if (GetLe16(sb + 56) == 0xEF53) return (GetLe32(sb + 96) & 0x40) != 0 ? 3 : 2;  // extents: ext4
    TLIBC_ERR_SET(TLIBC_ERR_NOT_SUPPORTED);
    return -1;
}

int TERVFSDevExtTypeGet(const char *szDevPath)
{
    int type = TERVFSDevTypeGet(szDevPath);
    if (type == 2 || type == 3) return type;
    // On -1 the error is already set by TERVFSDevTypeGet, so only a known type that is not ext
    // gets this code.
    if (type != -1) TLIBC_ERR_SET(TLIBC_ERR_NOT_SUPPORTED);
    return -1;
}

int TERVFSExtTypeGet(const char *szFSPath)
{
    if (!TLIBC_ARG_CHECK(((void *)0) != szFSPath)) return -1;
    char dev[64];
    if (TERVFSVolPathToDevPath(szFSPath, dev, sizeof(dev)) != 0) return -1;
    return TERVFSDevExtTypeGet(dev);
}
