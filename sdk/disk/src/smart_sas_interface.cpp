// SMART commands as SCSI commands to SAS drives.
#include <scsi/sg.h>
#include <syslog.h>

#include <cstring>

#include "smart_sg_io.h"
#include "terv_smart.h"
#include "tlibc_err.h"

namespace {

// Turns a SCSI command number into a fixed CDB from a table and sends it through SgCommandSend.
// The table entry also tells which way data moves, and that sets the buffer length and whether a
// buffer is required. Success is judged by SgDone, except for TEST UNIT READY, where any status
// counts once the command was delivered.
enum class Data { None, In, Out };

// Shorter CDBs are padded with zeros to ten bytes. The direction must agree with the CDB, since it
// alone decides how data is used.
struct SasCommand {
    unsigned char cdb[10];
    Data data;
};

// Indexed by command number - SCSI_INQUIRY.
constexpr SasCommand kCommands[] = {
    {{0x12, 0, 0, 0, 0x24, 0}, Data::In},                  // SCSI_INQUIRY
    {{0x12, 0x01, 0x80, 0, 0x40, 0}, Data::In},            // SCSI_INQUIRY_SERIAL
    {{0x4D, 0, 0x43, 0, 0, 0, 0, 0x00, 0x40, 0}, Data::In},  // SCSI_LOG_SENSE_READ_ERR
    {{0x4D, 0, 0x42, 0, 0, 0, 0, 0x00, 0x38, 0}, Data::In},  // SCSI_LOG_SENSE_WRITE_ERR
    {{0x4D, 0, 0x45, 0, 0, 0, 0, 0x00, 0x40, 0}, Data::In},  // SCSI_LOG_SENSE_VERIFY_ERR
    {{0x4D, 0, 0x4D, 0, 0, 0, 0, 0x00, 0x10, 0}, Data::In},  // SCSI_LOG_SENSE_TEMPERATURE
    {{0x4D, 0, 0x55, 0, 0, 0, 0, 0x00, 0x14, 0}, Data::In},  // SCSI_LOG_SENSE_BACKGROUND_SCAN
    {{0x4D, 0, 0x50, 0, 0, 0, 0, 0x01, 0x94, 0}, Data::In},  // SCSI_LOG_SENSE_SELF_TEST
    {{0x15, 0x11, 0, 0, 0x18, 0}, Data::Out},              // SCSI_MODE_SELECT
    {{0x1A, 0, 0x1C, 0, 0x40, 0}, Data::In},               // SCSI_MOD_SENSE_CURRENT
    {{0x1A, 0, 0x5C, 0, 0x40, 0}, Data::In},               // SCSI_MOD_SENSE_CHANGABLE
    {{0x1A, 0, 0x0A, 0, 0x40, 0}, Data::In},               // SCSI_MODE_SENSE_CONTROL
    {{0x03, 0, 0, 0, 0x12, 0}, Data::In},                  // SCSI_REQUEST_SENSE
    {{0x1B, 0x01, 0, 0, 0, 0}, Data::None},                // SCSI_START_STOP
    {{0x35}, Data::None},                                  // SCSI_SYNC_CACHE
    {{0}, Data::None},                                     // SCSI_TEST_UNIT_READY
};
// Catches a missing or extra row but not swapped rows, so the order must follow the command
// numbers.
static_assert(sizeof(kCommands) / sizeof(kCommands[0]) == SCSI_TEST_UNIT_READY - SCSI_INQUIRY + 1);

// Room for a 4-byte header, an 8-byte block descriptor and a 12-byte mode page. It must equal the
// length in the MODE SELECT CDB, 0x18.
constexpr unsigned kModeSelectLength = 24;

}  // namespace

int sas_command_interface(int fd, int cmd, unsigned char *data)
{
    if (cmd < SCSI_INQUIRY || cmd > SCSI_TEST_UNIT_READY) {
        syslog(LOG_ERR, "%s:%d sas_command_interface unknown command:%d", TLIBC_SRC_FILE, __LINE__, cmd);
        return -1;
    }
    const SasCommand &sas = kCommands[cmd - SCSI_INQUIRY];
    unsigned char cdb[10];
    // The table is constant, so START STOP needs a copy it can change.
    memcpy(cdb, sas.cdb, sizeof(cdb));
    // Here data is an argument, not a transfer buffer: bit 0 of its first byte is the start bit,
    // and null means stop.
    if (cmd == SCSI_START_STOP) cdb[4] = data != nullptr ? (data[0] & 0x01) : 0;

    terv_disk::SgCommand command{cdb, sizeof(cdb), SG_DXFER_NONE, nullptr, 0, 30000};
    if (sas.data == Data::In) {
        command.direction = SG_DXFER_FROM_DEV;
        // Reads offer the whole page even where the CDB asks for less, so the caller's buffer must
        // hold SMART_PAGE_SIZE bytes.
        command.dataLen = SMART_PAGE_SIZE;
    } else if (sas.data == Data::Out) {
        command.direction = SG_DXFER_TO_DEV;
        command.dataLen = kModeSelectLength;
    }
    if (sas.data != Data::None) command.data = data;

    terv_disk::SgAnswer answer;
    // A transfer command without a buffer fails here before anything is sent, and it is logged
    // like a failed request.
    bool ok = (sas.data == Data::None || data != nullptr) && terv_disk::SgCommandSend(fd, command, &answer) == 0;
    // TEST UNIT READY answers with its status.
    if (ok) ok = cmd == SCSI_TEST_UNIT_READY ? terv_disk::SgDelivered(answer) : terv_disk::SgDone(answer);
    if (!ok) {
        syslog(LOG_ERR, "%s:%d ioctl SG_IO failed. command:%d", TLIBC_SRC_FILE, __LINE__, cmd);
        return -1;
    }
    // Lets the caller tell a ready drive, status 0, from one that answered with another status;
    // with null the status is dropped.
    if (cmd == SCSI_TEST_UNIT_READY && data != nullptr) data[0] = static_cast<unsigned char>(answer.status);
    return 0;
}
