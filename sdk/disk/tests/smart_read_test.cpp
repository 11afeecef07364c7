// Reading SMART pages, turning SMART on, and a drive's firmware and serial number on every transport.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/hdreg.h>
#include <scsi/sg.h>

#include <cstring>
#include <string>
#include <vector>

#include "terv_smart.h"
#include "tlibc_raii.h"
#include "txm_drives.h"
#include "txm_test.h"

namespace {

using txmtest::Bytes;
using txmtest::DriveBus;
using txmtest::DriveModel;
using txmtest::Hex;

// Attribute 194 has the normalised value 64, the worst value 50 and raw bytes starting with 36.
// The temperature test expects 36, so it tells the raw reading from the normalised one.
Bytes ValuePage()
{
    Bytes page(512, 0);
    page[0] = 0x10;
    txmtest::SetAttribute(page, 0, {1, 100, 100, {0, 0, 0, 0, 0, 0}});
    txmtest::SetAttribute(page, 1, {194, 64, 50, {36, 0, 18, 0, 45, 0}});
    return page;
}

// The same pages are used for each bus, so a test can move a disk behind SAT and expect identical
// data.
DriveModel AtaDisk(DriveBus bus = DriveBus::Ata)
{
    DriveModel m;
    m.bus = bus;
    m.values = ValuePage();
    // After the two-byte revision comes the first entry, attribute 1 with threshold 6, so byte 2
    // of the page is the attribute id. The page must sum to 0 modulo 256 or SmartDataRead refuses
    // it.
    m.thresholds = txmtest::WithChecksum({0x10, 0, 1, 6});
    return m;
}

// Mode answers start with a four-byte header. Its byte 3, the block descriptor length, is 0 here,
// so the page follows at once with code 1C and length 0A.
DriveModel SasDisk()
{
    DriveModel m;
    m.bus = DriveBus::Sas;
    m.modeCurrent = m.modeChangeable = Bytes(24, 0);
    m.modeCurrent[4] = m.modeChangeable[4] = 0x1C;
    m.modeCurrent[5] = m.modeChangeable[5] = 0x0A;
    return m;
}

// The CDBs the drive saw, from byte 0 to `n`, as text.
std::vector<std::string> Cdbs(const std::string &disk, size_t n = 3)
{
    std::vector<std::string> out;
    for (const auto &c : txmtest::DriveCalls(disk)) {
        // The limit keeps the copy inside commands shorter than n.
        Bytes head(c.command.begin(), c.command.begin() + std::min(n, c.command.size()));
        out.push_back(Hex(head));
    }
    return out;
}

// SAT commands by their ATA command and feature (bytes 14 and 4).
std::vector<std::string> SatCommands(const std::string &disk)
{
    std::vector<std::string> out;
    for (const auto &c : txmtest::DriveCalls(disk)) {
        // Makes the helper a check as well: a request through another ioctl, such as
        // HDIO_DRIVE_CMD, fails the test that calls it.
        EXPECT_EQ(c.request, static_cast<unsigned long>(SG_IO));
        out.push_back(Hex({c.command[14], c.command[4]}));
    }
    return out;
}

TEST(SmartDataRead, ReadsTheValueAndThresholdPages)
{
    txmtest::PlaceDrives({{"sdq", AtaDisk()}});
    unsigned char values[512], thresholds[512];
    ASSERT_EQ(SmartDataRead("/dev/sdq", values, thresholds), 0);
    EXPECT_EQ(Bytes(values, values + 512), ValuePage());
    EXPECT_EQ(SmartTemperature194Get(values), 36);
    EXPECT_EQ(thresholds[2], 1);
    for (const auto &c : txmtest::DriveCalls("sdq")) EXPECT_EQ(c.openFlags, O_RDONLY | O_NONBLOCK);
    // Exactly two commands: when the value page can be read at once, no SMART enable is sent.
    EXPECT_EQ(Cdbs("sdq", 4), (std::vector<std::string>{"B0 00 D0 01", "B0 01 D1 01"}));
}

TEST(SmartDataRead, RefusesAThresholdPageThatDoesNotSumToZero)
{
    DriveModel disk = AtaDisk();
    // Flipping the lowest bit changes the byte sum by one, so it can no longer be 0 modulo 256.
    disk.thresholds[100] ^= 0x01;
    txmtest::PlaceDrives({{"sdq", disk}});
    unsigned char values[512], thresholds[512];
    EXPECT_EQ(SmartDataRead("/dev/sdq", values, thresholds), -1);
    EXPECT_TRUE(txmtest::SyslogContains("SmartDataRead("));
    EXPECT_TRUE(txmtest::SyslogContains("read threshhold /dev/sdq fail"));
    // Without a threshold buffer only the value page counts.
    EXPECT_EQ(SmartDataRead("/dev/sdq", values, nullptr), 0);
}

TEST(SmartDataRead, BadArgumentsAndMissingDevice)
{
    unsigned char values[512];
    EXPECT_EQ(SmartDataRead(nullptr, values, nullptr), -1);
    EXPECT_EQ(SmartDataRead("/dev/sdq", nullptr, nullptr), -1);
    EXPECT_TRUE(txmtest::SyslogContains("SmartDataRead("));
    EXPECT_TRUE(txmtest::SyslogContains(") Bad parameter"));
    // No drive is placed under this name, so it is the open that fails, not a command.
    EXPECT_EQ(SmartDataRead("/dev/sdzz", values, nullptr), -1);
    EXPECT_TRUE(txmtest::SyslogContains("open device /dev/sdzz fail"));
}

// SAS disks keep no value page: SMART is switched on through the mode page
// and the read still fails.
TEST(SmartDataRead, SasDiskFailsAfterTheModePageEnable)
{
    txmtest::PlaceDrives({{"sdr", SasDisk()}});
    unsigned char values[512];
    EXPECT_EQ(SmartDataRead("/dev/sdr", values, nullptr), -1);
    // Reads the current mode page, then its changeable mask, then writes the page back. Nothing
    // follows the MODE SELECT, so the value page is not requested by any command on this path.
    EXPECT_EQ(Cdbs("sdr"), (std::vector<std::string>{"1A 00 1C", "1A 00 5C", "15 11 00"}));
    // The missing line shows that switching SMART on succeeded; the read fails for want of a value
    // page.
    EXPECT_FALSE(txmtest::SyslogContains("enable smart"));
    EXPECT_TRUE(txmtest::SyslogContains("read value /dev/sdr fail"));
}

// A rejected command leaves a cleared buffer behind; it must not pass for a
// page (an all-zero threshold page even sums to 0).
TEST(SmartDataRead, SatDiskThatRejectsThePagesFails)
{
    struct Case {
        int feature;
        const char *line;
        std::vector<std::string> commands;
    };
    // A rejected value page leads to one enable, D8, and one retry before giving up. A rejected
    // threshold page fails straight away, because the value page read before it already worked.
    const std::vector<Case> cases = {
        {0xD0, "read value /dev/sds fail", {"B0 D0", "B0 D8", "B0 D0"}},
        {0xD1, "read threshhold /dev/sds fail", {"B0 D0", "B0 D1"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        DriveModel sat = AtaDisk(DriveBus::Sat);
        // A default-constructed fault is enough to make the drive reject the command with this
        // feature.
        sat.faults[c.feature] = {};
        txmtest::PlaceDrives({{"sds", sat}});
        txmtest::SyslogClear();
        unsigned char values[512], thresholds[512];
        EXPECT_EQ(SmartDataRead("/dev/sds", values, thresholds), -1);
        EXPECT_TRUE(txmtest::SyslogContains(c.line));
        EXPECT_EQ(SatCommands("sds"), c.commands);
    }
}

TEST(SmartDataRead, SataDiskBehindASasAdapterIsDrivenThroughSat)
{
    DriveModel sat = AtaDisk(DriveBus::Sat);
    // The disk now takes plain drive commands too, yet the pages must still travel through SG_IO;
    // SatCommands checks the ioctl of each logged request.
    sat.answersDriveCommands = true;
    txmtest::PlaceDrives({{"sds", sat}});
    unsigned char values[512], thresholds[512];
    ASSERT_EQ(SmartDataRead("/dev/sds", values, thresholds), 0);
    EXPECT_EQ(Bytes(values, values + 512), ValuePage());
    EXPECT_EQ(SatCommands("sds"), (std::vector<std::string>{"B0 D0", "B0 D1"}));
}

// The parameter list of MODE SELECT: the current page with informational
// exceptions reported on request, where the changeable mask allows it.
TEST(SmartEnable, SasModePageSelect)
{
    // Joins header, block descriptor and page the way MODE SENSE returns them, then pads to 64
    // bytes, the length the CDB asks for.
    auto answer = [](Bytes header, Bytes descriptor, Bytes page) {
        Bytes a = header;
        a.insert(a.end(), descriptor.begin(), descriptor.end());
        a.insert(a.end(), page.begin(), page.end());
        a.resize(64, 0);
        return a;
    };
    struct Case {
        const char *what;
        Bytes current, changeable;
        const char *list;
    };
    // In the first case the mask 18 lets flags 08 become 10, the method byte goes from 00 to 06,
    // the interval 0B B8 stays because its mask is 0, and the count drops from 5 to 1. In the
    // second the flags' mask is 0, so 08 stays, while the interval 10 may be cleared. Header byte
    // 2 is sent as 0 in both. The list is always 24 bytes: without a descriptor the page ends at
    // 16, and the bytes behind it, AA BB and zeros, go along.
    const std::vector<Case> cases = {
        {"block descriptor, timer fixed",
         answer({0x1F, 0, 0x10, 8}, {0, 0, 0, 0, 0, 0, 2, 0},
                {0x9C, 0x0A, 0x08, 0x00, 0, 0, 0x0B, 0xB8, 0, 0, 0, 5}),
         answer({0, 0, 0, 8}, {0, 0, 0, 0, 0, 0, 0, 0},
                {0x1C, 0x0A, 0x18, 0x0F, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF}),
         "1F 00 00 08 00 00 00 00 00 00 02 00 9C 0A 10 06 00 00 0B B8 00 00 00 01"},
        {"no block descriptor, flags fixed",
         answer({0x13, 0, 0x00, 0}, {}, {0x1C, 0x0A, 0x08, 0x02, 0, 0, 0, 0x10, 0, 0, 0, 0, 0xAA, 0xBB}),
         answer({0, 0, 0, 0}, {}, {0x1C, 0x0A, 0x00, 0x0F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}),
         "13 00 00 00 1C 0A 08 06 00 00 00 00 00 00 00 01 AA BB 00 00 00 00 00 00"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        DriveModel sas = SasDisk();
        sas.modeCurrent = c.current;
        sas.modeChangeable = c.changeable;
        txmtest::PlaceDrives({{"sdr", sas}});
        tlibc::Fd fd(open("/dev/sdr", O_RDONLY | O_NONBLOCK));
        ASSERT_EQ(TERVSmartEnable("/dev/sdr", fd.get()), 0);
        auto calls = txmtest::DriveCalls("sdr");
        // Current page, changeable mask and MODE SELECT, in this order; the parameter list belongs
        // to the third call.
        ASSERT_EQ(calls.size(), 3u);
        EXPECT_EQ(Hex(calls[2].out), c.list);
    }
}

TEST(SmartEnable, FailuresOnEachPath)
{
    DriveModel sas = SasDisk();
    // 0x15 is MODE SELECT, so both mode pages are read successfully and the failure comes from the
    // last step.
    sas.faults[0x15] = {0x02, 0x05, 0, false};
    DriveModel farPage = SasDisk();
    farPage.modeCurrent = Bytes(64, 0);
    // Header 4, descriptor 56 and page 12 add up to 72 bytes.
    farPage.modeCurrent[3] = 56;  // the page would end past the 64 bytes asked for
    DriveModel ata = AtaDisk();
    ata.faults[0xD8] = {};
    txmtest::PlaceDrives({{"sdq", ata}, {"sdr", sas}, {"sdu", farPage}});
    tlibc::Fd q(open("/dev/sdq", O_RDONLY)), r(open("/dev/sdr", O_RDONLY)), u(open("/dev/sdu", O_RDONLY));
    EXPECT_EQ(TERVSmartEnable("/dev/sdq", q.get()), -1);
    EXPECT_TRUE(txmtest::SyslogContains("AtaSmartEnable failed."));
    EXPECT_EQ(TERVSmartEnable("/dev/sdr", r.get()), -1);
    EXPECT_TRUE(txmtest::SyslogContains("sas_command_interface SCSI_MODE_SELECT failed."));
    EXPECT_TRUE(txmtest::SyslogContains("ScsiSmartEnable failed."));
    EXPECT_EQ(TERVSmartEnable("/dev/sdu", u.get()), -1);
    // Both pages are read, but no MODE SELECT may follow when the page lies outside the answer.
    EXPECT_EQ(Cdbs("sdu"), (std::vector<std::string>{"1A 00 1C", "1A 00 5C"}));
}

// IDENTIFY stores text with the two bytes of each word swapped, so \"WD\" lies on the drive as
// \"DW\". The results must come back in reading order and without the padding blanks. A serial of
// the full 20 characters needs the 21-byte buffer for its terminator.
TEST(SmartFirmAndSerialRead, IdentifyTextsAreSwappedAndTrimmed)
{
    struct Case {
        const char *what;
        bool packet;
        std::string serial, firmware;
        const char *wantSerial, *wantFirmware, *identifyCommand;
    };
    const std::vector<Case> cases = {
        {"blank padded", false, "   WD-WCC4N1234567", "82.00A8", "WD-WCC4N1234567", "82.00A8", "EC 00 00 01"},
        {"full width", false, "ABCDEFGHIJ0123456789", "FW123456", "ABCDEFGHIJ0123456789", "FW123456", "EC 00 00 01"},
        {"packet device", true, "CDROM01", "1.0", "CDROM01", "1.0", "A1 00 00 01"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        DriveModel disk = AtaDisk();
        disk.packet = c.packet;
        disk.identify = txmtest::IdentifyPage(c.serial, c.firmware, c.packet);
        txmtest::PlaceDrives({{"sdq", disk}});
        char firmware[9], serial[21];
        ASSERT_EQ(SmartFirmAndSerialRead("/dev/sdq", firmware, sizeof(firmware), serial, sizeof(serial)), 0);
        EXPECT_STREQ(serial, c.wantSerial);
        EXPECT_STREQ(firmware, c.wantFirmware);
        std::vector<std::string> identify;
        for (const auto &call : txmtest::DriveCalls("sdq")) {
            // Leaves out the SMART commands, which start with B0, so what remains is the identify
            // request.
            if (call.request == HDIO_DRIVE_CMD && call.command[0] != 0xB0) identify.push_back(Hex(call.command));
        }
        // A single entry is expected, so a packet device has to be asked with A1 directly, without
        // a failed EC before it.
        EXPECT_EQ(identify, std::vector<std::string>{c.identifyCommand});
    }
}

TEST(SmartFirmAndSerialRead, RefusesASignedIdentifyThatDoesNotSum)
{
    DriveModel disk = AtaDisk();
    disk.identify = txmtest::IdentifyPage("S1", "F1");
    // The signature A5 in byte 510 declares that byte 511 holds a checksum. It must be set before
    // WithChecksum runs, since it is part of the sum.
    disk.identify[510] = 0xA5;
    disk.identify = txmtest::WithChecksum(disk.identify);
    txmtest::PlaceDrives({{"sdq", disk}});
    char firmware[9], serial[21];
    ASSERT_EQ(SmartFirmAndSerialRead("/dev/sdq", firmware, sizeof(firmware), serial, sizeof(serial)), 0);
    EXPECT_STREQ(serial, "S1");

    // Changes a byte without renewing the checksum. The model was copied when it was placed, so it
    // has to be placed again for the change to take effect.
    disk.identify[200] ^= 0x01;
    txmtest::PlaceDrives({{"sdq", disk}});
    EXPECT_EQ(SmartFirmAndSerialRead("/dev/sdq", firmware, sizeof(firmware), serial, sizeof(serial)), -1);
    EXPECT_TRUE(txmtest::SyslogContains("Read identify failed"));
    EXPECT_TRUE(txmtest::SyslogContains("AtaSmartFirmAndSerialRead fail"));
    // Short buffers are refused before the device is opened.
    EXPECT_EQ(SmartFirmAndSerialRead("/dev/sdq", firmware, 8, serial, sizeof(serial)), -1);
    // 20 bytes would hold the serial's characters but not the terminator; the firmware buffer of 8
    // above is short by one in the same way.
    EXPECT_EQ(SmartFirmAndSerialRead("/dev/sdq", firmware, sizeof(firmware), serial, 20), -1);
    EXPECT_TRUE(txmtest::SyslogContains(") bad parameter"));
}

TEST(SmartFirmAndSerialRead, SasInquiryPages)
{
    DriveModel sas = SasDisk();
    sas.inquiry = Bytes(36, ' ');
    // Bytes 32 to 35 of the standard INQUIRY answer hold the product revision, which is reported
    // as the firmware.
    memcpy(sas.inquiry.data() + 32, "A1B2", 4);
    struct Case {
        const char *what;
        Bytes page;
        const char *want;
    };
    // The length byte claims 255 characters although the page has 64 bytes in all, 60 of them
    // text. The result must stop at the 20 characters that fit the caller's buffer.
    Bytes longPage = {0, 0x80, 0, 0xFF};
    longPage.resize(64, 'Z');
    // The first page announces 8 characters, so the two X bytes behind them must not show up in
    // the serial.
    const std::vector<Case> cases = {
        {"length byte", {0, 0x80, 0, 8, 'S', 'E', 'R', '1', '2', '3', '4', '5', 'X', 'X'}, "SER12345"},
        {"length past the answer", longPage, "ZZZZZZZZZZZZZZZZZZZZ"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        sas.serialPage = c.page;
        txmtest::PlaceDrives({{"sdr", sas}});
        char firmware[9], serial[21];
        ASSERT_EQ(SmartFirmAndSerialRead("/dev/sdr", firmware, sizeof(firmware), serial, sizeof(serial)), 0);
        EXPECT_STREQ(serial, c.want);
        EXPECT_STREQ(firmware, "A1B2");
    }
    // Both the standard answer and the serial page are fetched with opcode 0x12, so this one fault
    // hits either request.
    sas.faults[0x12] = {};
    txmtest::PlaceDrives({{"sdr", sas}});
    char firmware[9], serial[21];
    EXPECT_EQ(SmartFirmAndSerialRead("/dev/sdr", firmware, sizeof(firmware), serial, sizeof(serial)), -1);
    EXPECT_TRUE(txmtest::SyslogContains("AtaSmartFirmAndSerialRead fail"));
}

}  // namespace
