// SCSI generic requests and how their answers are judged.
#include "smart_sg_io.h"

#include <scsi/sg.h>

#include <cstring>

#include "terv_disk_cmd.h"

namespace terv_disk {

namespace {

// Sends one SCSI command through SG_IO and judges the answer in two grades. SgCommandSend copies
// the statuses and sense length into an SgAnswer; SgDelivered then asks whether the command got
// through, and SgDone also whether it succeeded. Callers use the answer after a return of 0.
constexpr int kStatusGood = 0x00;
constexpr int kStatusCheckCondition = 0x02;
constexpr int kSenseKeyRecoveredError = 0x01;
// The driver byte's low bits name an error; 0x08 only flags sense data.
constexpr int kDriverErrorMask = 0x07;

int SenseKey(const SgAnswer &answer)
{
    if (answer.senseLen < 1) return -1;
    // Bit 7 is not part of the code, so 0xF0 is read as 0x70. Descriptor formats keep the key in
    // byte 1, fixed formats in byte 2.
    int responseCode = answer.sense[0] & 0x7F;
    if (responseCode == 0x72 || responseCode == 0x73) return answer.senseLen > 1 ? (answer.sense[1] & 0x0F) : -1;
    if (responseCode == 0x70 || responseCode == 0x71) return answer.senseLen > 2 ? (answer.sense[2] & 0x0F) : -1;
    return -1;
}

}  // namespace

int SgCommandSend(int fd, const SgCommand &command, SgAnswer *answer)
{
    *answer = SgAnswer{};
    // A short transfer then leaves zeros behind it, not bytes from an earlier answer in the same
    // buffer.
    if (command.direction == SG_DXFER_FROM_DEV && command.data != nullptr) memset(command.data, 0, command.dataLen);
    sg_io_hdr_t hdr;
    memset(&hdr, 0, sizeof(hdr));
    hdr.interface_id = 'S';
    hdr.dxfer_direction = command.direction;
    hdr.cmd_len = static_cast<unsigned char>(command.cdbLen);
    hdr.cmdp = const_cast<unsigned char *>(command.cdb);
    hdr.mx_sb_len = sizeof(answer->sense);
    hdr.sbp = answer->sense;
    hdr.timeout = command.timeoutMs;
    if (command.direction != SG_DXFER_NONE) {
        hdr.dxferp = command.data;
        hdr.dxfer_len = command.dataLen;
    }
    int rc = DriveRequest(fd, SG_IO, &hdr);
    if (rc != 0) return rc;
    answer->status = hdr.status;
    answer->hostStatus = hdr.host_status;
    answer->driverStatus = hdr.driver_status;
    // Capped at the buffer size, so SenseKey can trust it as a bound.
    answer->senseLen = hdr.sb_len_wr < hdr.mx_sb_len ? hdr.sb_len_wr : hdr.mx_sb_len;
    return 0;
}

bool SgDelivered(const SgAnswer &answer)
{
    // A driver status of 0x08 passes, since 0x08 & 0x07 is 0; 0x06 fails.
    return answer.hostStatus == 0 && (answer.driverStatus & kDriverErrorMask) == 0;
}

bool SgDone(const SgAnswer &answer)
{
    if (!SgDelivered(answer)) return false;
    if (answer.status == kStatusGood) return true;
    // A recovered error means the command completed after the drive corrected a problem; other
    // sense keys fail.
    return answer.status == kStatusCheckCondition && SenseKey(answer) == kSenseKeyRecoveredError;
}

}  // namespace terv_disk
