// SCSI generic requests of the SAT and SAS interfaces.
#pragma once

namespace terv_disk {

struct SgCommand {
    const unsigned char *cdb;
    int cdbLen;
    int direction;            // SG_DXFER_NONE, _FROM_DEV or _TO_DEV
    unsigned char *data;      // data-in buffers are cleared before the request
    unsigned dataLen;
    unsigned timeoutMs;
};

struct SgAnswer {
    int status = 0;           // SCSI status byte
    int hostStatus = 0;
    int driverStatus = 0;
    unsigned char sense[32] = {};
    int senseLen = 0;         // bytes of sense data the device returned
};

// The ioctl's own result: 0 only says the request reached the driver.
int SgCommandSend(int fd, const SgCommand &command, SgAnswer *answer);

// The host and driver carried the command (a sense flag is no failure).
bool SgDelivered(const SgAnswer &answer);
// The device carried it out: delivered, and status GOOD or a RECOVERED
// ERROR sense.
bool SgDone(const SgAnswer &answer);

}  // namespace terv_disk
