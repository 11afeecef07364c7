// A disk name parsed into its container, disk number and partition, for both naming schemes.
#include <syslog.h>

#include <cctype>
#include <cstdio>
#include <cstring>

#include "terv_disk_path.h"
#include "terv_disk_port.h"
#include "terv_ebox.h"
#include "tlibc_conf.h"
#include "tlibc_err.h"

namespace {

// Turns a disk name into a DISK_PATH_INFO. TERVDiskPathParse fills a local record with defaults,
// hands it to SasParse on SAS models or to SdParse on the others, and copies it out only on
// success, so a failed parse leaves the caller's record untouched. Both parsers first learn the
// port type and then map it to a container with TERVDiskContainerTypeGet.
int SasParse(const char *szName, DISK_PATH_INFO *info)
{
    DISK_PORT_TYPE type = DISK_PORT_NOT_FOUND;
    if (TERVDiskSASPathParse(szName, &info->idx, &info->encId, &info->partNo, &type) < 0) {
        syslog(LOG_ERR, "%s:%d failed to parse sas disk: %s", TLIBC_SRC_FILE, __LINE__, szName);
        return -1;
    }
    TERVDiskContainerTypeGet(type, &info->cnr);
    info->cnrIdx = 0;
    return 0;
}

int SdParse(const char *szName, DISK_PATH_INFO *info)
{
    DISK_PORT_TYPE type = TERVExternalDiskPortCheck(szName);
    if (type == DISK_PORT_NOT_FOUND) {
        syslog(LOG_ERR, "%s:%d bad paramters: unknown device, disk path: %s", TLIBC_SRC_FILE, __LINE__, szName);
        return -1;
    }
    // In "/dev/sda1" the second slash is at index 4, so the name starts at index 5; a bare "sda1"
    // is used whole.
    const char *name = strlen(szName) > 4 && szName[4] == '/' ? szName + 5 : szName;
    char base[32];
    int partNo = TERVDiskPartitionNumGet(name, base, sizeof(base));
    if (partNo < 0) return -1;
    info->partNo = partNo;
    // A type without a container, such as DISK_PORT_NONE, is logged but does not end the parse;
    // info->cnr then keeps its initial value.
    if (TERVDiskContainerTypeGet(type, &info->cnr) < 0) {
        syslog(LOG_ERR, "%s:%d Unknown diskType", TLIBC_SRC_FILE, __LINE__);
    }
    const char *letters = strncmp(base, "sd", 2) == 0 ? base + 2 : base;
    // Letters count from 1: "sdc" gives 'c' - 'a' + 1 = 3.
    int letter = letters[0] - 'a' + 1;
    info->idx = letter;
    info->cnrIdx = 0;
    if (type == DISK_PORT_EUNIT) {
        info->cnrIdx = letter;
        // A two-letter disk is numbered by its place in the unit; the unit
        // lists whole disks, so the partition number stays out of the look-up.
        if (islower(static_cast<unsigned char>(letters[1]))) {
            char dev[40], unit[64];
            snprintf(dev, sizeof(dev), "%s%s", strncmp(base, "/dev", 4) == 0 ? "" : "/dev/", base);
            info->idx = 1 + TERVEBoxNameGetByDisk(dev, unit, sizeof(unit));
        }
    }
    return 0;
}

}  // namespace

int TERVDiskPathParse(const char *szName, DISK_PATH_INFO *pInfo)
{
    if (szName == nullptr || pInfo == nullptr) {
        TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER);
        return -1;
    }
    DISK_PATH_INFO info{0, 1, 0, 0, 0};
    if ((TLIBCConfSupportSAS() ? SasParse(szName, &info) : SdParse(szName, &info)) < 0) return -1;
    *pInfo = info;
    return 0;
}
