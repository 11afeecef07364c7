// The bytes each SMART transport sends for each command, and how answers and statuses are judged.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/hdreg.h>
#include <scsi/scsi_ioctl.h>
#include <scsi/sg.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "terv_smart.h"
#include "tlibc_err.h"
#include "tlibc_raii.h"
#include "txm_drives.h"
#include "txm_test.h"

namespace {

using txmtest::Bytes;
using txmtest::DriveBus;
using txmtest::DriveModel;
using txmtest::Hex;

// Each page gets its own filler, 0x11 for values and 0x33 for the self-test log, so a test can
// tell from the bytes which page came back.
DriveModel Disk(DriveBus bus)
{
    DriveModel m;
    m.bus = bus;
    m.values = Bytes(512, 0x11);
    m.thresholds = txmtest::WithChecksum({});
    m.selfTestLog = Bytes(512, 0x33);
    m.identify = txmtest::IdentifyPage("SERIAL", "FW01");
    m.powerMode = 0x80;
    return m;
}

// One command number: the bytes the drive receives (task file, CDB or the
// head of the SoC block), SG_IO's direction and length, and the result.
struct Golden {
    int cmd;
    const char *bytes;  // nullptr: nothing reaches the drive
    // Direction and length are compared for SG_IO requests alone; tables for the other ioctls
    // leave them 0.
    int direction;
    unsigned length;
    int result;
};

// Keeps no state between tests; it only lends them Check, which runs a table of Golden rows
// against one transport.
class SmartInterface : public testing::Test {
protected:
    // Sends each command on a fresh descriptor of the disk and compares
    // the last request the drive saw.
    static void Check(const std::string &disk, TERV_SMART_COMMAND_INTERFACE command, unsigned long request,
                      unsigned timeout, const std::vector<Golden> &table)
    {
        // A failed ASSERT in this loop returns from Check and skips the remaining rows, but the
        // calling test carries on.
        for (const Golden &g : table) {
            SCOPED_TRACE("command " + std::to_string(g.cmd));
            // The log is emptied for each row, so the count of one below refers to this command
            // alone.
            txmtest::ClearDriveCalls();
            tlibc::Fd fd(open(("/dev/" + disk).c_str(), O_RDONLY | O_NONBLOCK));
            ASSERT_GE(fd.get(), 0);
            // The first byte is 1 and the rest are 0. Commands that take an argument from the
            // buffer show it in their bytes: IDLE on the Marvell path ends in 01, and START STOP
            // has 01 in byte 4.
            unsigned char data[512] = {1};
            EXPECT_EQ(command(fd.get(), g.cmd, data), g.result);
            std::vector<txmtest::DriveCall> calls;
            for (const auto &c : txmtest::DriveCalls(disk)) {
                // Requests of another kind to the same disk are left out, so a row without bytes
                // means that no request of this ioctl was sent.
                if (c.request == request) calls.push_back(c);
            }
            if (g.bytes == nullptr) {
                EXPECT_TRUE(calls.empty());
                continue;
            }
            ASSERT_EQ(calls.size(), 1u);
            EXPECT_EQ(Hex(calls[0].command), g.bytes);
            if (request == SG_IO) {
                EXPECT_EQ(calls[0].direction, g.direction);
                EXPECT_EQ(calls[0].length, g.length);
                EXPECT_EQ(calls[0].timeout, timeout);
            }
        }
    }
};

// The four bytes are command, sector number, feature and sector count. Reading the log gives B0 06
// D5 01: SMART, log 6, feature D5, one sector. Commands that return no page have count 0. IDLE is
// refused on this path before anything is sent, whereas PIDENTIFY is sent and fails at the drive.
TEST_F(SmartInterface, AtaTaskFiles)
{
    txmtest::PlaceDrives({{"sdq", Disk(DriveBus::Ata)}});
    Check("sdq", ata_command_interface, HDIO_DRIVE_CMD, 0,
          {
              {SMART_CMD_ENABLE, "B0 01 D8 00", 0, 0, 0},
              {SMART_CMD_READ_VALUES, "B0 00 D0 01", 0, 0, 0},
              {SMART_CMD_READ_THRESHOLDS, "B0 01 D1 01", 0, 0, 0},
              {SMART_CMD_READ_LOG, "B0 06 D5 01", 0, 0, 0},
              {SMART_CMD_CHECK_POWER_MODE, "E5 00 00 00", 0, 0, 0},
              {SMART_CMD_IDLE, nullptr, 0, 0, -1},
              {SMART_CMD_STANDBY, "E0 00 00 00", 0, 0, 0},
              {SMART_CMD_IDENTIFY, "EC 00 00 01", 0, 0, 0},
              {SMART_CMD_PIDENTIFY, "A1 00 00 01", 0, 0, -1},  // not a packet device
              {10, nullptr, 0, 0, -1},
              {-1, nullptr, 0, 0, -1},
          });
}

// Opcode 85 is the 16-byte ATA PASS-THROUGH. Byte 1 holds the protocol shifted left by one: 06 is
// non-data, 08 is PIO data-in. Feature, count, low LBA and command sit in bytes 4, 6, 8 and 14,
// and SMART commands carry their 4F C2 signature in bytes 10 and 12. CHECK POWER MODE has 2C
// instead of 0C in byte 2: the extra bit 0x20 asks for the registers back, where the mode is
// returned.
TEST_F(SmartInterface, SatPassThroughCdbs)
{
    txmtest::PlaceDrives({{"sds", Disk(DriveBus::Sat)}});
    const int in = SG_DXFER_FROM_DEV, none = SG_DXFER_NONE;
    Check("sds", sat_command_interface, SG_IO, 20000,
          {
              {SMART_CMD_ENABLE, "85 06 0C 00 D8 00 00 00 01 00 4F 00 C2 00 B0 00", none, 0, 0},
              {SMART_CMD_READ_VALUES, "85 08 0E 00 D0 00 01 00 00 00 4F 00 C2 00 B0 00", in, 512, 0},
              {SMART_CMD_READ_THRESHOLDS, "85 08 0E 00 D1 00 01 00 01 00 4F 00 C2 00 B0 00", in, 512, 0},
              {SMART_CMD_READ_LOG, "85 08 0E 00 D5 00 01 00 06 00 4F 00 C2 00 B0 00", in, 512, 0},
              {SMART_CMD_CHECK_POWER_MODE, "85 06 2C 00 00 00 00 00 00 00 00 00 00 00 E5 00", none, 0, 0},
              {SMART_CMD_IDLE, nullptr, 0, 0, -1},
              {SMART_CMD_STANDBY, "85 06 0C 00 00 00 00 00 00 00 00 00 00 00 E0 00", none, 0, 0},
              {SMART_CMD_IDENTIFY, "85 08 0E 00 00 00 01 00 00 00 00 00 00 00 EC 00", in, 512, 0},
              {SMART_CMD_PIDENTIFY, "85 08 0E 00 00 00 01 00 00 00 00 00 00 00 A1 00", in, 512, -1},
              {SMART_CMD_PROBE, nullptr, 0, 0, 0},
              {10, nullptr, 0, 0, -1},
          });
    // Comparing the whole list pins the order and also shows that no other command, the probe
    // included, was logged as unknown. SMART_CMD_IDLE is number 5.
    std::vector<std::string> unknown;
    for (const auto &m : txmtest::SyslogMessages()) {
        if (m.find("unknown command") != std::string::npos) unknown.push_back(m);
    }
    EXPECT_EQ(unknown, (std::vector<std::string>{"unknown command:5 ", "unknown command:10 "}));
}

// Commands whose standard form has six bytes, such as INQUIRY and MODE SENSE, are padded with
// zeros to ten. The allocation length in the CDB is separate from SG_IO's buffer length: the
// self-test log asks for 01 94, that is 404 bytes, while the transfer length stays 512 for each
// read.
TEST_F(SmartInterface, SasCdbsAreTenBytesLong)
{
    DriveModel sas;
    sas.bus = DriveBus::Sas;
    sas.inquiry = Bytes(36, 0x20);
    sas.serialPage = {0, 0x80, 0, 4, 'S', 'N', '0', '1'};
    // The model keys log pages by the bare page code. The top two bits in the CDB select which
    // values are wanted, so 0x4D & 0x3F gives page 0x0D.
    for (int page : {0x43, 0x42, 0x45, 0x4D, 0x55, 0x50}) sas.logPages[page & 0x3F] = Bytes(0x40, 0x44);
    // 24 bytes match the 0x18 that MODE SELECT announces and transfers.
    sas.modeCurrent = sas.modeChangeable = sas.modeControl = Bytes(24, 0);
    sas.requestSense = Bytes(18, 0);
    txmtest::PlaceDrives({{"sdr", sas}});
    const int in = SG_DXFER_FROM_DEV, out = SG_DXFER_TO_DEV, none = SG_DXFER_NONE;
    Check("sdr", sas_command_interface, SG_IO, 30000,
          {
              {SCSI_INQUIRY, "12 00 00 00 24 00 00 00 00 00", in, 512, 0},
              {SCSI_INQUIRY_SERIAL, "12 01 80 00 40 00 00 00 00 00", in, 512, 0},
              {SCSI_LOG_SENSE_READ_ERR, "4D 00 43 00 00 00 00 00 40 00", in, 512, 0},
              {SCSI_LOG_SENSE_WRITE_ERR, "4D 00 42 00 00 00 00 00 38 00", in, 512, 0},
              {SCSI_LOG_SENSE_VERIFY_ERR, "4D 00 45 00 00 00 00 00 40 00", in, 512, 0},
              {SCSI_LOG_SENSE_TEMPERATURE, "4D 00 4D 00 00 00 00 00 10 00", in, 512, 0},
              {SCSI_LOG_SENSE_BACKGROUND_SCAN, "4D 00 55 00 00 00 00 00 14 00", in, 512, 0},
              {SCSI_LOG_SENSE_SELF_TEST, "4D 00 50 00 00 00 00 01 94 00", in, 512, 0},
              {SCSI_MODE_SELECT, "15 11 00 00 18 00 00 00 00 00", out, 24, 0},
              {SCSI_MOD_SENSE_CURRENT, "1A 00 1C 00 40 00 00 00 00 00", in, 512, 0},
              {SCSI_MOD_SENSE_CHANGABLE, "1A 00 5C 00 40 00 00 00 00 00", in, 512, 0},
              {SCSI_MODE_SENSE_CONTROL, "1A 00 0A 00 40 00 00 00 00 00", in, 512, 0},
              {SCSI_REQUEST_SENSE, "03 00 00 00 12 00 00 00 00 00", in, 512, 0},
              {SCSI_START_STOP, "1B 01 00 00 01 00 00 00 00 00", none, 0, 0},  // the buffer's byte is 1
              {SCSI_SYNC_CACHE, "35 00 00 00 00 00 00 00 00 00", none, 0, 0},
              {SCSI_TEST_UNIT_READY, "00 00 00 00 00 00 00 00 00 00", none, 0, 0},
              {SMART_CMD_PROBE, nullptr, 0, 0, -1},
              {26, nullptr, 0, 0, -1},
          });
    // SMART_CMD_PROBE has the number 9; it belongs to the ATA paths, and here it is refused like a
    // number that does not exist.
    EXPECT_TRUE(txmtest::SyslogContains("sas_command_interface unknown command:9"));
    EXPECT_TRUE(txmtest::SyslogContains("sas_command_interface unknown command:26"));

    // START STOP without a buffer stops the unit.
    txmtest::ClearDriveCalls();
    tlibc::Fd fd(open("/dev/sdr", O_RDONLY | O_NONBLOCK));
    EXPECT_EQ(sas_command_interface(fd.get(), SCSI_START_STOP, nullptr), 0);
    ASSERT_EQ(txmtest::DriveCalls("sdr").size(), 1u);
    EXPECT_EQ(Hex(txmtest::DriveCalls("sdr")[0].command), "1B 01 00 00 00 00 00 00 00 00");
}

TEST_F(SmartInterface, MarvellBlocks)
{
    txmtest::PlaceDrives({{"sdt", Disk(DriveBus::Marvell)}});
    // The ioctl's block opens with the input and output lengths as little-endian words: 1C 02 00
    // 00 is 0x21C, or 540, for both. The six bytes after them open the command, and the four task
    // file bytes follow.
    const std::string head = "1C 02 00 00 1C 02 00 00 0C 00 00 00 06 00 ";
    std::vector<std::string> texts = {"B0 01 D8 00", "B0 00 D0 01", "B0 01 D1 01", "B0 06 D5 01", "E5 00 00 00",
                                      "E3 00 00 01", "E0 00 00 00", "EC 00 00 01", "A1 00 00 01"};
    // The prefix must be added before the table is built, because the rows keep c_str() pointers
    // into these strings. The vector has to stay unchanged and alive until Check returns.
    for (std::string &t : texts) t = head + t;
    Check("sdt", marvell_command_interface, SCSI_IOCTL_SEND_COMMAND, 0,
          {
              {SMART_CMD_ENABLE, texts[0].c_str(), 0, 0, 0},
              {SMART_CMD_READ_VALUES, texts[1].c_str(), 0, 0, 0},
              {SMART_CMD_READ_THRESHOLDS, texts[2].c_str(), 0, 0, 0},
              {SMART_CMD_READ_LOG, texts[3].c_str(), 0, 0, 0},
              {SMART_CMD_CHECK_POWER_MODE, texts[4].c_str(), 0, 0, 0},
              {SMART_CMD_IDLE, texts[5].c_str(), 0, 0, 0},  // the standby timer is the buffer's byte
              {SMART_CMD_STANDBY, texts[6].c_str(), 0, 0, 0},
              {SMART_CMD_IDENTIFY, texts[7].c_str(), 0, 0, 0},
              {SMART_CMD_PIDENTIFY, texts[8].c_str(), 0, 0, -1},
              {10, nullptr, 0, 0, -1},
          });
}

// Each data command hands over the page, and CHECK POWER MODE the power
// mode, whichever way the registers come back.
TEST_F(SmartInterface, PagesAndPowerModeComeBackOnEveryAtaPath)
{
    txmtest::PlaceDrives({{"sdq", Disk(DriveBus::Ata)}, {"sds", Disk(DriveBus::Sat)}, {"sdt", Disk(DriveBus::Marvell)}});
    struct Path {
        const char *disk;
        TERV_SMART_COMMAND_INTERFACE command;
    };
    for (const Path &p : {Path{"sdq", ata_command_interface}, Path{"sds", sat_command_interface},
                          Path{"sdt", marvell_command_interface}}) {
        SCOPED_TRACE(p.disk);
        tlibc::Fd fd(open((std::string("/dev/") + p.disk).c_str(), O_RDONLY | O_NONBLOCK));
        // Left unset on purpose of the comparison: all 512 bytes are checked, so the command has
        // to fill the whole page.
        unsigned char page[512];
        ASSERT_EQ(p.command(fd.get(), SMART_CMD_READ_VALUES, page), 0);
        EXPECT_EQ(Bytes(page, page + 512), Bytes(512, 0x11));
        ASSERT_EQ(p.command(fd.get(), SMART_CMD_READ_LOG, page), 0);
        EXPECT_EQ(Bytes(page, page + 512), Bytes(512, 0x33));
        // A single byte is handed over, so this command may write no more than one byte to its
        // buffer. Starting from 0 shows that 0x80 came from the drive.
        unsigned char mode = 0;
        ASSERT_EQ(p.command(fd.get(), SMART_CMD_CHECK_POWER_MODE, &mode), 0);
        EXPECT_EQ(mode, 0x80);
    }
}

// A driver that rejects a drive command without a buffer still has the
// interface; another answer means it has not.
TEST_F(SmartInterface, ProbeTakesEinvalAsPresent)
{
    struct Case {
        int probeErrno;
        int result;
    };
    for (const Case &c : {Case{0, 0}, Case{EINVAL, 0}, Case{ENOTTY, -1}}) {
        SCOPED_TRACE(c.probeErrno);
        DriveModel ata = Disk(DriveBus::Ata), marvell = Disk(DriveBus::Marvell);
        ata.probeErrno = marvell.probeErrno = c.probeErrno;
        txmtest::PlaceDrives({{"sdq", ata}, {"sdt", marvell}});
        tlibc::Fd q(open("/dev/sdq", O_RDONLY | O_NONBLOCK)), t(open("/dev/sdt", O_RDONLY | O_NONBLOCK));
        // Cleared first because the check below expects 0 after a successful probe, including the
        // one where the driver answered EINVAL.
        TLIBCErrSetCode(0);
        EXPECT_EQ(ata_command_interface(q.get(), SMART_CMD_PROBE, nullptr), c.result);
        // Must stand before the Marvell probe, which could change the error code.
        EXPECT_EQ(TLIBCErrGet(), c.result == 0 ? 0 : TLIBC_ERR_IO);
        EXPECT_EQ(marvell_command_interface(t.get(), SMART_CMD_PROBE, nullptr), c.result);
        // The log is not cleared in this loop, so a count of one on each pass relies on
        // PlaceDrives starting a new one.
        ASSERT_EQ(txmtest::DriveCalls("sdq").size(), 1u);
        EXPECT_TRUE(txmtest::DriveCalls("sdq")[0].noArgument);
        ASSERT_EQ(txmtest::DriveCalls("sdt").size(), 1u);
        EXPECT_TRUE(txmtest::DriveCalls("sdt")[0].noArgument);
    }
}

// SG_IO's own result only says the request reached the driver: the SCSI,
// host and driver status decide whether the command was carried out.
TEST_F(SmartInterface, ScsiStatusDecidesTheResult)
{
    struct Case {
        const char *what;
        txmtest::DriveFault fault;
        int result;
    };
    // The first three numbers are SCSI status, sense key and host status. Status 0x02 is CHECK
    // CONDITION, where the sense key decides: 5, illegal request, fails, while 1, recovered error,
    // counts as success. Status 0x08 is BUSY. Host status 0x01 fails the command even though the
    // SCSI status is 0. The last flag is set for the one case in which the page still arrives.
    const std::vector<Case> cases = {
        {"illegal request", {0x02, 0x05, 0, false}, -1},
        {"busy", {0x08, 0, 0, false}, -1},
        {"host gone", {0x00, 0, 0x01, false}, -1},
        {"recovered error", {0x02, 0x01, 0, true}, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        DriveModel sas;
        sas.bus = DriveBus::Sas;
        // A four-byte header announces 12 bytes, then parameter 0 follows with a length of 2. Its
        // value ends in byte 9, which is where the test looks for 41.
        sas.logPages[0x0D] = {0x0D, 0, 0, 12, 0, 0, 3, 2, 0, 41};
        // Faults on a SAS disk are keyed by the CDB opcode, here LOG SENSE; for the SAT disk below
        // the key is the SMART feature, D0 for the value page.
        sas.faults[0x4D] = c.fault;
        DriveModel sat = Disk(DriveBus::Sat);
        sat.faults[0xD0] = c.fault;
        txmtest::PlaceDrives({{"sdr", sas}, {"sds", sat}});
        txmtest::SyslogClear();
        tlibc::Fd r(open("/dev/sdr", O_RDONLY | O_NONBLOCK)), s(open("/dev/sds", O_RDONLY | O_NONBLOCK));
        unsigned char page[512];
        EXPECT_EQ(sas_command_interface(r.get(), SCSI_LOG_SENSE_TEMPERATURE, page), c.result);
        if (c.result == 0) {
            EXPECT_EQ(page[9], 41);
        }
        // The log line must appear exactly when the command fails, so a recovered error stays
        // silent.
        EXPECT_EQ(txmtest::SyslogContains("ioctl SG_IO failed. command:15"), c.result != 0);
        // The 0x5A filler makes a stale buffer visible: after a failure the first byte must be 0,
        // after a success the 0x11 of the value page.
        memset(page, 0x5A, sizeof(page));
        EXPECT_EQ(sat_command_interface(s.get(), SMART_CMD_READ_VALUES, page), c.result);
        EXPECT_EQ(txmtest::SyslogContains("sat ioctl HDIO_DRIVE_CMD error"), c.result != 0);
        // Nothing of an earlier content survives in the buffer.
        EXPECT_EQ(page[0], c.result == 0 ? 0x11 : 0x00);
    }
}

// Here a CHECK CONDITION is the answer and not a failure: the call returns 0 and puts the status
// into the caller's byte. The start value 0xFF shows that the byte was written.
TEST_F(SmartInterface, TestUnitReadyAnswersWithItsStatus)
{
    DriveModel sas;
    sas.bus = DriveBus::Sas;
    sas.unitStatus = 0x02;
    txmtest::PlaceDrives({{"sdr", sas}});
    tlibc::Fd fd(open("/dev/sdr", O_RDONLY | O_NONBLOCK));
    unsigned char status = 0xFF;
    EXPECT_EQ(sas_command_interface(fd.get(), SCSI_TEST_UNIT_READY, &status), 0);
    EXPECT_EQ(status, 0x02);
}

}  // namespace
