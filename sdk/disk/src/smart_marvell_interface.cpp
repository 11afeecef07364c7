// SMART commands through the SoC SATA driver's command request.
#include <scsi/scsi_ioctl.h>
#include <syslog.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "smart_ata_command.h"
#include "terv_disk_cmd.h"
#include "terv_smart.h"
#include "tlibc_err.h"

namespace {

// Input and output lengths (32-bit words), the vendor CDB, then the task file.
constexpr int kBlockSize = 548;
// The block without its two length words: 548 - 8 = 540.
constexpr uint32_t kInOutLength = 540;
constexpr int kCdbOffset = 8;
constexpr unsigned char kVendorCdb[6] = {0x0C, 0, 0, 0, 0x06, 0};
// The task file starts at 8 + 6 = 14, so a 512-byte page read from there ends at 526, inside the
// block.
constexpr int kTaskFileOffset = kCdbOffset + sizeof(kVendorCdb);

}  // namespace

// Builds one block holding lengths, vendor CDB and task file, and reads the answer from that same
// block. For IDLE, data is an input whose first byte is the sector count; for CHECK POWER MODE it
// receives one byte, and for data-in commands a full page.
int marvell_command_interface(int fd, int cmd, unsigned char *data)
{
    if (cmd == SMART_CMD_PROBE) {
        // The null argument carries no command; EINVAL still proves that the request is known.
        if (terv_disk::DriveRequest(fd, SCSI_IOCTL_SEND_COMMAND, nullptr) == 0 || errno == EINVAL) return 0;
        syslog(LOG_ERR, "%s:%d marvell ioctl SCSI_IOCTL_SEND_COMMAND error \n", TLIBC_SRC_FILE, __LINE__);
        return -1;
    }
    terv_disk::AtaCommand ata;
    if (!terv_disk::AtaCommandGet(cmd, &ata)) return -1;
    if ((ata.dataIn || cmd == SMART_CMD_CHECK_POWER_MODE) && data == nullptr) return -1;
    // Null gives a count of 0, so IDLE can be sent without a buffer.
    if (cmd == SMART_CMD_IDLE) ata.sectorCount = data != nullptr ? data[0] : 0;

    unsigned char block[kBlockSize] = {};
    memcpy(block, &kInOutLength, sizeof(kInOutLength));
    memcpy(block + sizeof(kInOutLength), &kInOutLength, sizeof(kInOutLength));
    memcpy(block + kCdbOffset, kVendorCdb, sizeof(kVendorCdb));
    unsigned char *taskFile = block + kTaskFileOffset;
    taskFile[0] = ata.command;
    taskFile[1] = ata.sectorNumber;
    taskFile[2] = ata.feature;
    taskFile[3] = ata.sectorCount;
    if (terv_disk::DriveRequest(fd, SCSI_IOCTL_SEND_COMMAND, block) != 0) {
        syslog(LOG_ERR, "%s:%d marvell ioctl SCSI_IOCTL_SEND_COMMAND error \n", TLIBC_SRC_FILE, __LINE__);
        return -1;
    }
    if (cmd == SMART_CMD_CHECK_POWER_MODE) {
        data[0] = taskFile[3];
    } else if (ata.dataIn) {
        // The page begins where the task file stood, overwriting the registers that were sent.
        memcpy(data, taskFile, SMART_PAGE_SIZE);
    }
    return 0;
}
