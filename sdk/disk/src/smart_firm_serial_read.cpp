// A drive's firmware revision and serial number, from its identify page or its SCSI pages.
#include <syslog.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "smart_device.h"
#include "terv_smart.h"
#include "tlibc_err.h"
#include "tlibc_raii.h"

namespace {

// Opens a disk, turns SMART on and reads the firmware revision and serial number. The transport
// decides the source: SAS drives answer two INQUIRY commands, while the others give one identify
// page holding both strings. An output may already be written when a later step fails, so the
// strings count only after a return of 0.
constexpr int kFirmMin = 9;
// Twenty serial characters plus the terminator, as the firmware minimum is eight plus one. The
// identify path copies without being given a buffer size and relies on these minimums.
constexpr int kSerialMin = 21;
constexpr int kIdentifySerial = 20, kIdentifySerialLength = 20;
constexpr int kIdentifyFirm = 46, kIdentifyFirmLength = 8;
constexpr unsigned char kIdentifySignature = 0xA5;
// The unit serial number page is asked for with 64 bytes.
constexpr int kSerialPageLength = 64;
// The revision fills bytes 32 to 35, the last four of the 36 bytes that SCSI_INQUIRY asks for.
constexpr int kInquiryRevision = 32;

bool AtaFirmAndSerialRead(TERV_SMART_COMMAND_INTERFACE command, int fd, char *szFirm, char *szSerial)
{
    unsigned char identify[SMART_PAGE_SIZE] = {};
    // A drive that refuses the first identify command may still answer the packet one.
    if (command(fd, SMART_CMD_IDENTIFY, identify) != 0 && command(fd, SMART_CMD_PIDENTIFY, identify) != 0) return false;
    // The signature in byte 510 says that byte 511 makes the page sum to 0 modulo 256. A page
    // without it has no checksum to test and is accepted.
    if (identify[510] == kIdentifySignature && SmartChecksum(identify) != 0) {
        syslog(LOG_ERR, "Read identify failed\n");
        return false;
    }
    TERVSmartIdentifyStringCopy(szSerial, identify + kIdentifySerial, kIdentifySerialLength);
    TERVSmartIdentifyStringCopy(szFirm, identify + kIdentifyFirm, kIdentifyFirmLength);
    return true;
}

bool SasFirmAndSerialRead(int fd, char *szFirm, int cbFirm, char *szSerial, int cbSerial)
{
    unsigned char answer[SMART_PAGE_SIZE] = {};
    if (sas_command_interface(fd, SCSI_INQUIRY_SERIAL, answer) != 0) return false;
    // The drive's length byte may claim more than the answer holds.
    char serial[kSerialPageLength] = "";
    // Four header bytes leave 60 for text: a claimed length of 200 copies 60, and the terminator
    // lands at serial[60].
    int length = std::min<int>(answer[3], kSerialPageLength - 4);
    memcpy(serial, answer + 4, length);
    serial[length] = '\0';
    snprintf(szSerial, cbSerial, "%s", serial);

    if (sas_command_interface(fd, SCSI_INQUIRY, answer) != 0) return false;
    snprintf(szFirm, cbFirm, "%.4s", reinterpret_cast<const char *>(answer + kInquiryRevision));
    return true;
}

}  // namespace

int SmartFirmAndSerialRead(const char *szDevPath, char *szFirm, int cbFirm, char *szSerial, int cbSerial)
{
    if (szDevPath == nullptr || szFirm == nullptr || szSerial == nullptr || cbFirm < kFirmMin ||
        cbSerial < kSerialMin) {
        syslog(LOG_ERR, "%s(%d) bad parameter", __func__, __LINE__);
        TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER);
        return -1;
    }
    tlibc::Fd fd(terv_disk::SmartDeviceOpen(__func__, __LINE__, szDevPath));
    if (fd.get() < 0) return -1;
    if (TERVSmartEnable(szDevPath, fd.get()) != 0) {
        syslog(LOG_ERR, "%s(%d) enable smart %s fail", __func__, __LINE__, szDevPath);
        return -1;
    }
    TERV_SMART_COMMAND_INTERFACE command = TERVSmartCommandInterfaceGet(szDevPath);
    bool ok = command == sas_command_interface ? SasFirmAndSerialRead(fd.get(), szFirm, cbFirm, szSerial, cbSerial)
                                               : AtaFirmAndSerialRead(command, fd.get(), szFirm, szSerial);
    if (!ok) {
        syslog(LOG_ERR, "%s(%d) AtaSmartFirmAndSerialRead fail", __func__, __LINE__);
        return -1;
    }
    return 0;
}
