// Whether a device carries the volume magic of the platform's own file system.
#include <cstring>

#include "terv_disk_info.h"
#include "terv_fs_info.h"

int TERVFSRs2FsMagicCheck(const char *szDevPath)
{
    if (szDevPath == nullptr) return 0;
    // The volume magic sits in sector 128 (byte 65536), 52 bytes in.
    unsigned char sector[512];
    if (TERVReadOneSectorFromDev(szDevPath, 128, sector) != 0) return 0;
    static const char kMagic[] = "TeRvRs2Fs";
    return memcmp(sector + 52, kMagic, sizeof(kMagic) - 1) == 0 ? 1 : 0;
}
