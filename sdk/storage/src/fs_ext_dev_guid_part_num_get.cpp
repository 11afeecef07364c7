// The GUID of the USB or eSATA disk that holds a path's volume, and that volume's partition number.
#include <syslog.h>

#include <cstdio>

#include "terv_disk_port.h"
#include "terv_fs_info.h"
#include "terv_usb.h"
#include "terv_volume_list.h"
#include "terv_volume_path.h"
#include "tlibc_err.h"
#include "tlibc_file_key_value.h"
#include "tlibc_platform_file.h"

// Returns 1 with the GUID and partition number filled in, 0 when the volume is not on a USB or
// eSATA disk, and -1 on failure. The path leads to its volume root, the root to the mounted
// device, and the device to both the port and the disk name that keys the table. *pPartNo is
// written only when the result is 1.
int TERVFSExtDevGuidPartNumGet(const char *szPath, char *szGuid, int cbGuid, int *pPartNo)
{
    if (szPath == nullptr || szGuid == nullptr || cbGuid < 1 || pPartNo == nullptr) {
        TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER);
        return -1;
    }
    VOLUME_PATH_INFO volume{};
    if (TERVVolumePathParse(szPath, &volume) != 0) {
        syslog(LOG_ERR, "%s:%d Fail to parse volume path of [%s]", TLIBC_SRC_FILE, __LINE__, szPath);
        return -1;
    }
    if (volume.type != VOL_TYPE_USB && volume.type != VOL_TYPE_SATA) return 0;
    TERVVOLINFOLIST node{};
    if (TERVMountVolInfoGet(volume.root, &node) != 0) {
        syslog(LOG_ERR, "%s:%d Fail to get mount volume info of [%s]", TLIBC_SRC_FILE, __LINE__, szPath);
        return -1;
    }
    const char *table = nullptr;
    switch (TERVExternalDiskPortCheck(node.dev)) {
    case DISK_PORT_USB: table = TERV_USB_GUID_TAB; break;
    case DISK_PORT_ESATA: table = TERV_ESATA_GUID_TAB; break;
    default: return 0;
    }
    char disk[32] = "";
    int partNo = 0;
    // /dev/sdb1 splits into sdb and 1, since the letter set stops at the first digit. A bare
    // /dev/sdb fills one field and counts as partition 0. The width 31 leaves room for the
    // terminator in disk.
    const int fields = sscanf(node.dev, "/dev/%31[a-z]%d", disk, &partNo);
    if (fields < 1) {
        syslog(LOG_ERR, "%s:%d Fail to parse dev name and partition number from [%s]", TLIBC_SRC_FILE, __LINE__,
               node.dev);
        return -1;
    }
    if (fields == 1) partNo = 0;
    if (tlibc::PlatformFileGetKeyValue(table, disk, szGuid, cbGuid, 0) <= 0) {
        syslog(LOG_ERR, "%s:%d Failed to get GUID of %s from %s", TLIBC_SRC_FILE, __LINE__, disk, table);
        return -1;
    }
    *pPartNo = partNo;
    return 1;
}
