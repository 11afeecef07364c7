// Turning SMART on: the drive command, or the informational exceptions mode page of a SCSI drive.
#include <syslog.h>

#include <cstring>

#include "terv_smart.h"
#include "tlibc_err.h"

namespace {

constexpr int kListSize = 64;
constexpr int kPageLength = 12;     // Informational Exceptions Control page
constexpr int kModeSelectLength = 24;

// Start of the mode page behind the header and block descriptors, or -1
// when the page would not lie inside the parameter list.
int PageStart(const unsigned char *answer)
{
    int start = 4 + answer[3];
    return start + kPageLength <= kListSize ? start : -1;
}

// Informational exceptions reported on request, once, without a timer; only
// the bits the drive lets us change are changed.
int ScsiSmartEnable(int fd)
{
    unsigned char current[SMART_PAGE_SIZE] = {};
    unsigned char changeable[SMART_PAGE_SIZE] = {};
    if (sas_command_interface(fd, SCSI_MOD_SENSE_CURRENT, current) != 0) {
        syslog(LOG_ERR, "%s:%d sas_command_interface SCSI_MOD_SENSE_CURRENT failed.", TLIBC_SRC_FILE, __LINE__);
        return -1;
    }
    if (sas_command_interface(fd, SCSI_MOD_SENSE_CHANGABLE, changeable) != 0) {
        syslog(LOG_ERR, "%s:%d sas_command_interface SCSI_MOD_SENSE_CHANGABLE failed.", TLIBC_SRC_FILE, __LINE__);
        return -1;
    }
    int p = PageStart(current);
    int m = PageStart(changeable);
    if (p < 0 || m < 0) return -1;

    unsigned char list[kListSize];
    memcpy(list, current, sizeof(list));
    list[2] &= ~0x10;
    unsigned char *page = list + p;
    const unsigned char *cur = current + p;
    const unsigned char *mask = changeable + m;
    page[2] = 0x10;  // EWASC set, DEXCPT clear
    page[3] = 6;     // MRIE: report on request
    memset(page + 4, 0, 4);
    memset(page + 8, 0, 3);
    page[11] = 1;
    page[2] = mask[2] != 0 ? (page[2] & mask[2]) : cur[2];
    for (int i = 3; i < kPageLength; ++i) {
        if (mask[i] == 0) page[i] = cur[i];
    }
    static_assert(kModeSelectLength <= kListSize);
    if (sas_command_interface(fd, SCSI_MODE_SELECT, list) != 0) {
        syslog(LOG_ERR, "%s:%d sas_command_interface SCSI_MODE_SELECT failed.", TLIBC_SRC_FILE, __LINE__);
        return -1;
    }
    return 0;
}

}  // namespace

int TERVSmartEnable(const char *szDevPath, int fd)
{
    TERV_SMART_COMMAND_INTERFACE command = TERVSmartCommandInterfaceGet(szDevPath);
    if (command == sas_command_interface) {
        if (ScsiSmartEnable(fd) != 0) {
            syslog(LOG_ERR, "%s:%d ScsiSmartEnable failed.", TLIBC_SRC_FILE, __LINE__);
            return -1;
        }
        return 0;
    }
    if (command(fd, SMART_CMD_ENABLE, nullptr) != 0) {
        syslog(LOG_ERR, "%s:%d AtaSmartEnable failed.", TLIBC_SRC_FILE, __LINE__);
        return -1;
    }
    return 0;
}
