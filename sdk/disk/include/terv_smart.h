// SMART pages, drive identity and power state over the four transports:
// IDE drive commands (ATA), ATA pass-through behind a SAS adapter (SAT), SCSI
// commands (SAS) and the SoC SATA driver's command request (Marvell).
#pragma once

#include <cstdint>

// Command numbers of the ATA-style interfaces.
enum {
    SMART_CMD_ENABLE = 0,
    SMART_CMD_READ_VALUES = 1,
    SMART_CMD_READ_THRESHOLDS = 2,
    SMART_CMD_READ_LOG = 3,         // the self-test log
    SMART_CMD_CHECK_POWER_MODE = 4, // one byte back: the power mode
    SMART_CMD_IDLE = 5,             // one byte in: the standby timer (Marvell only)
    SMART_CMD_STANDBY = 6,
    SMART_CMD_IDENTIFY = 7,
    SMART_CMD_PIDENTIFY = 8,
    SMART_CMD_PROBE = 9,
};

// Command numbers of `sas_command_interface`.
enum {
    SCSI_INQUIRY = 10,
    SCSI_INQUIRY_SERIAL = 11,
    SCSI_LOG_SENSE_READ_ERR = 12,
    SCSI_LOG_SENSE_WRITE_ERR = 13,
    SCSI_LOG_SENSE_VERIFY_ERR = 14,
    SCSI_LOG_SENSE_TEMPERATURE = 15,
    SCSI_LOG_SENSE_BACKGROUND_SCAN = 16,
    SCSI_LOG_SENSE_SELF_TEST = 17,
    SCSI_MODE_SELECT = 18,          // 24 bytes out
    SCSI_MOD_SENSE_CURRENT = 19,
    SCSI_MOD_SENSE_CHANGABLE = 20,
    SCSI_MODE_SENSE_CONTROL = 21,
    SCSI_REQUEST_SENSE = 22,
    SCSI_START_STOP = 23,           // bit 0 of the caller's byte: start
    SCSI_SYNC_CACHE = 24,
    SCSI_TEST_UNIT_READY = 25,      // the SCSI status comes back in the caller's byte
};

// Pages, data-in buffers and the value page are this long.
inline constexpr int SMART_PAGE_SIZE = 512;
inline constexpr int SMART_ATTRIBUTE_COUNT = 30;
// Text buffers of the raw-value parsers hold any 64-bit number.
inline constexpr int SMART_RAW_TEXT_SIZE = 21;

// One attribute entry of the value page, as the drive delivers it.
struct SMART_ATTRIBUTE {
    unsigned char id;        // 0: empty entry
    unsigned char flags[2];
    unsigned char current;
    unsigned char worst;
    unsigned char raw[6];    // least significant first
    unsigned char reserved;
};
static_assert(sizeof(SMART_ATTRIBUTE) == 12);

// (open descriptor, command number, buffer) -> 0 or -1.
typedef int (*TERV_SMART_COMMAND_INTERFACE)(int fd, int cmd, unsigned char *data);

int ata_command_interface(int fd, int cmd, unsigned char *data);
int sat_command_interface(int fd, int cmd, unsigned char *data);
int sas_command_interface(int fd, int cmd, unsigned char *data);
int marvell_command_interface(int fd, int cmd, unsigned char *data);

// The interface that reaches the disk at the device path.
TERV_SMART_COMMAND_INTERFACE TERVSmartCommandInterfaceGet(const char *szDevPath);

// 2: SAS end device speaking SSP; 1: SATA disk behind a SAS adapter; 0:
// anything else (0 with 0x0D00 for a null path).
int TERVDiskSCSIProtocolGet(const char *szDevPath);

// 1 when the disk's SCSI host runs the SoC SATA driver, 0 when not (always 0
// on SAS models), -1 on error.
int TERVDiskIsMvSocDriver(const char *szDevPath);

// Reads the value page and, with a threshold buffer, the threshold page
// (which must sum to 0). SMART is enabled once when the first read fails.
int SmartDataRead(const char *szDevPath, unsigned char *pValues, unsigned char *pThresholds);
// The value page over the disk's interface; -1 at once for SAS disks.
int SmartValueRead(const char *szDevPath, int fd, unsigned char *pValues);
int TERVSmartEnable(const char *szDevPath, int fd);

// Firmware revision (buffer of 9 bytes or more) and serial number (21 or
// more) from IDENTIFY, or from the INQUIRY pages of a SAS disk.
int SmartFirmAndSerialRead(const char *szDevPath, char *szFirm, int cbFirm, char *szSerial, int cbSerial);

// Copies an IDENTIFY text field of `len` bytes (at most 64): bytes of each
// word swapped, blanks at both ends dropped. `dst` takes len + 1 bytes.
void TERVSmartIdentifyStringCopy(char *dst, const unsigned char *src, int len);

// Sum of the 512 bytes modulo 256; -1 for a null block.
int SmartChecksum(const unsigned char *pBlock);

// Raw byte 0 of attribute 194 / 190 of the value page; -1 when absent.
int SmartTemperature194Get(const unsigned char *pValues);
int SmartTemperature190Get(const unsigned char *pValues);

// The attribute's raw value, also written as text into `szBuf`
// (SMART_RAW_TEXT_SIZE bytes); -1 for a null argument.
long long SmartAttribRawValueParseDefault(char *szBuf, const SMART_ATTRIBUTE *pAttr);
// The same by a named format ("raw64", "hex64", "msec24hour32", others).
long long SmartAttribRawValueParse(char *szBuf, const SMART_ATTRIBUTE *pAttr, const char *szFormat);
