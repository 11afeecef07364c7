// A disk's temperature, from SMART or from a SAS drive, never asked of a disk taken offline.
#include <fcntl.h>
#include <syslog.h>

#include <cstdio>
#include <cstring>

#include "terv_disk_info.h"
#include "terv_smart.h"
#include "tlibc_err.h"
#include "tlibc_raii.h"

namespace {

// A disk the kernel has taken offline must not be sent commands.
bool IsRunning(const char *szName)
{
    char path[256];
    if (snprintf(path, sizeof(path), "/sys/block/%s/device/state", szName) >= static_cast<int>(sizeof(path))) {
        return false;
    }
    tlibc::File fp(fopen(path, "r"));
    char line[32] = "";
    return fp && fgets(line, sizeof(line), fp.get()) != nullptr && strncmp(line, "running", 7) == 0;
}

int SasTemperature(const char *szDevPath)
{
    tlibc::Fd fd(open(szDevPath, O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (fd.get() < 0) {
        syslog(LOG_ERR, "%s:%d open %s failed.", TLIBC_SRC_FILE, __LINE__, szDevPath);
        TLIBC_ERR_SET(TLIBC_ERR_OPEN_FAILED);
        return -1;
    }
    unsigned char page[SMART_PAGE_SIZE] = {};
    if (sas_command_interface(fd.get(), SCSI_LOG_SENSE_TEMPERATURE, page) != 0) {
        syslog(LOG_ERR, "%s:%d sas_command_interface get temp failed.", TLIBC_SRC_FILE, __LINE__);
        TLIBC_ERR_SET(TLIBC_ERR_IO);
        return -1;
    }
    return page[9];
}

int SmartTemperature(const char *szDevPath)
{
    unsigned char values[SMART_PAGE_SIZE] = {};
    if (SmartDataRead(szDevPath, values, nullptr) != 0) {
        syslog(LOG_ERR, "%s:%d read value %s fail", TLIBC_SRC_FILE, __LINE__, szDevPath);
        return -1;
    }
    int degrees = SmartTemperature194Get(values);
    return degrees >= 0 ? degrees : SmartTemperature190Get(values);
}

}  // namespace

int TERVDiskTemperatureGet(const char *szDevPath)
{
    // The sysfs name is what follows "/dev/"; any other path names no disk.
    if (szDevPath == nullptr || strncmp(szDevPath, "/dev/", 5) != 0) {
        TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER);
        return -1;
    }
    if (!IsRunning(szDevPath + 5)) return -1;
    int degrees = TERVDiskSCSIProtocolGet(szDevPath) == 2 ? SasTemperature(szDevPath) : SmartTemperature(szDevPath);
    return degrees > 200 ? 0 : degrees;
}
