// SMART commands sent to IDE drives as drive commands.
#include <linux/hdreg.h>
#include <syslog.h>

#include <cerrno>
#include <cstring>

#include "smart_ata_command.h"
#include "terv_disk_cmd.h"
#include "terv_smart.h"
#include "tlibc_err.h"

namespace {

// Sends a command number to a drive as a four-byte HDIO_DRIVE_CMD header, with room behind it for
// one page. The register values come from AtaCommandGet, and the same buffer carries the answer
// back.
constexpr int kHeaderSize = 4;

// Bit 15 of identify word 0: the drive speaks the packet interface.
bool IsPacketDevice(int fd)
{
    unsigned char identity[SMART_PAGE_SIZE] = {};
    // Word 0 arrives low byte first, so its bit 15 is bit 7 of byte 1.
    return terv_disk::DriveRequest(fd, HDIO_GET_IDENTITY, identity) == 0 && (identity[1] & 0x80) != 0;
}

}  // namespace

int ata_command_interface(int fd, int cmd, unsigned char *data)
{
    if (cmd == SMART_CMD_PROBE) {
        // No command is sent with a null argument, so EINVAL shows that the driver knows the
        // request.
        if (terv_disk::DriveRequest(fd, HDIO_DRIVE_CMD, nullptr) == 0 || errno == EINVAL) return 0;
        TLIBC_ERR_SET(TLIBC_ERR_IO);
        return -1;
    }
    terv_disk::AtaCommand ata;
    if (cmd == SMART_CMD_IDLE || !terv_disk::AtaCommandGet(cmd, &ata)) return -1;
    if ((ata.dataIn || cmd == SMART_CMD_CHECK_POWER_MODE) && data == nullptr) return -1;
    if ((cmd == SMART_CMD_IDENTIFY || cmd == SMART_CMD_PIDENTIFY) && IsPacketDevice(fd)) {
        // Packet devices take the other identify opcode, so the two commands trade places for
        // them.
        ata.command = cmd == SMART_CMD_IDENTIFY ? 0xA1 : 0xEC;
    }

    unsigned char buf[kHeaderSize + SMART_PAGE_SIZE] = {};
    buf[0] = ata.command;
    buf[1] = ata.sectorNumber;
    buf[2] = ata.feature;
    buf[3] = ata.sectorCount;
    if (terv_disk::DriveRequest(fd, HDIO_DRIVE_CMD, buf) != 0) {
        TLIBC_ERR_SET(TLIBC_ERR_IO);
        return -1;
    }
    if (cmd == SMART_CMD_CHECK_POWER_MODE) {
        // The driver returns status, error and sector count in the first three bytes; the count
        // holds the power mode.
        data[0] = buf[2];
    } else if (ata.dataIn) {
        memcpy(data, buf + kHeaderSize, SMART_PAGE_SIZE);
    }
    return 0;
}
