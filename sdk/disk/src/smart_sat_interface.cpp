// SMART commands as ATA pass-through to SATA drives behind a SAS adapter.
#include <scsi/sg.h>
#include <syslog.h>

#include <cstring>

#include "smart_ata_command.h"
#include "smart_sg_io.h"
#include "terv_smart.h"
#include "tlibc_err.h"

namespace {

constexpr unsigned char kAtaPassThrough16 = 0x85;
constexpr int kProtocolNonData = 3;
constexpr int kProtocolPioDataIn = 4;
// Byte 2: direction from the device, length in blocks; plus the length in
// the sector count for data-in, plus "return the registers" for CHECK POWER MODE.
constexpr unsigned char kFlagsBase = 0x0C;
constexpr unsigned char kFlagLengthInCount = 0x02;
constexpr unsigned char kFlagCheckCondition = 0x20;
// The count register of the ATA status return descriptor.
constexpr int kSenseCountByte = 13;

}  // namespace

int sat_command_interface(int fd, int cmd, unsigned char *data)
{
    if (cmd == SMART_CMD_PROBE) return 0;
    terv_disk::AtaCommand ata;
    if (cmd == SMART_CMD_IDLE || !terv_disk::AtaCommandGet(cmd, &ata)) {
        syslog(LOG_ERR, "%s:%d unknown command:%d \n", TLIBC_SRC_FILE, __LINE__, cmd);
        return -1;
    }
    bool checkPower = cmd == SMART_CMD_CHECK_POWER_MODE;
    if ((ata.dataIn || checkPower) && data == nullptr) return -1;

    unsigned char cdb[16] = {};
    cdb[0] = kAtaPassThrough16;
    cdb[1] = (ata.dataIn ? kProtocolPioDataIn : kProtocolNonData) << 1;
    cdb[2] = kFlagsBase | (ata.dataIn ? kFlagLengthInCount : 0) | (checkPower ? kFlagCheckCondition : 0);
    cdb[4] = ata.feature;
    cdb[6] = ata.sectorCount;
    cdb[8] = ata.sectorNumber;
    if (ata.command == terv_disk::kAtaSmart) {
        cdb[10] = 0x4F;
        cdb[12] = 0xC2;
    }
    cdb[14] = ata.command;

    terv_disk::SgCommand command{cdb, sizeof(cdb), ata.dataIn ? SG_DXFER_FROM_DEV : SG_DXFER_NONE,
                                ata.dataIn ? data : nullptr, ata.dataIn ? SMART_PAGE_SIZE : 0u, 20000};
    terv_disk::SgAnswer answer;
    bool ok = terv_disk::SgCommandSend(fd, command, &answer) == 0;
    // CHECK POWER MODE answers through the sense data, so its status is no failure.
    if (ok) ok = checkPower ? terv_disk::SgDelivered(answer) : terv_disk::SgDone(answer);
    if (!ok) {
        syslog(LOG_ERR, "%s:%d sat ioctl HDIO_DRIVE_CMD error \n", TLIBC_SRC_FILE, __LINE__);
        return -1;
    }
    if (checkPower && answer.senseLen > kSenseCountByte) data[0] = answer.sense[kSenseCountByte];
    return 0;
}
