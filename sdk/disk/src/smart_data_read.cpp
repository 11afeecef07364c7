// Reading a disk's SMART values and thresholds.
#include <syslog.h>

#include "smart_device.h"
#include "terv_smart.h"
#include "tlibc_err.h"
#include "tlibc_raii.h"

// Reads the SMART value page, and the threshold page if wanted, over the transport chosen for the
// disk. SmartDataRead opens the disk and calls SmartValueRead; if that fails, it turns SMART on
// and tries once more. A SAS disk gets -1 here before a value command is sent.
int SmartValueRead(const char *szDevPath, int fd, unsigned char *pValues)
{
    // SAS disks keep no value page.
    if (TERVDiskSCSIProtocolGet(szDevPath) == 2) return -1;
    return TERVSmartCommandInterfaceGet(szDevPath)(fd, SMART_CMD_READ_VALUES, pValues);
}

// Passing null for pThresholds skips the threshold page. Buffers that are passed must hold
// SMART_PAGE_SIZE bytes. A threshold page counts as read when its bytes sum to 0 modulo 256; a
// failure there returns -1 although pValues is already filled.
int SmartDataRead(const char *szDevPath, unsigned char *pValues, unsigned char *pThresholds)
{
    if (szDevPath == nullptr || pValues == nullptr) {
        syslog(LOG_ERR, "%s(%d) Bad parameter", __func__, __LINE__);
        TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER);
        return -1;
    }
    tlibc::Fd fd(terv_disk::SmartDeviceOpen(__func__, __LINE__, szDevPath));
    if (fd.get() < 0) return -1;
    if (SmartValueRead(szDevPath, fd.get(), pValues) != 0) {
        // The drive may have SMART switched off.
        if (TERVSmartEnable(szDevPath, fd.get()) != 0) {
            syslog(LOG_ERR, "%s(%d) enable smart %s fail", __func__, __LINE__, szDevPath);
            return -1;
        }
        if (SmartValueRead(szDevPath, fd.get(), pValues) != 0) {
            syslog(LOG_ERR, "%s(%d) read value %s fail", __func__, __LINE__, szDevPath);
            return -1;
        }
    }
    if (pThresholds != nullptr) {
        TERV_SMART_COMMAND_INTERFACE command = TERVSmartCommandInterfaceGet(szDevPath);
        if (command(fd.get(), SMART_CMD_READ_THRESHOLDS, pThresholds) != 0 || SmartChecksum(pThresholds) != 0) {
            syslog(LOG_ERR, "%s(%d) read threshhold %s fail", __func__, __LINE__, szDevPath);
            return -1;
        }
    }
    return 0;
}
