// SMART raw values, temperatures and checksums, identify strings, and the transport chosen from sysfs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "terv_smart.h"
#include "tlibc_err.h"
#include "txm_drives.h"
#include "txm_test.h"

namespace {

using txmtest::Bytes;

// The raw list may hold at most the six bytes of a.raw, because std::copy checks no bound. A
// shorter list leaves the other bytes zero, since a{} clears the structure first.
SMART_ATTRIBUTE Attr(unsigned char id, unsigned char current, unsigned char worst, Bytes raw,
                     unsigned char reserved = 0)
{
    SMART_ATTRIBUTE a{};
    a.id = id;
    a.current = current;
    a.worst = worst;
    std::copy(raw.begin(), raw.end(), a.raw);
    a.reserved = reserved;
    return a;
}

TEST(SmartRawValue, ByFormatAndAttribute)
{
    struct Case {
        const char *what;
        SMART_ATTRIBUTE attr;
        const char *format;  // nullptr: the default parser
        long long value;
        const char *text;
    };
    // The low byte comes first, so msec24hour32 reads the first four bytes as 0x40302710. The
    // 0x05, the 0x01 and the reserved byte 7 must not show in the hours.
    const Bytes raw = {0x10, 0x27, 0x30, 0x40, 0x05, 0x01};
    // With raw64 and hex64, current is the lowest byte, worst the next, and raw follows: 3, 2 and
    // 1 give 0x010203. The 16-bit cut of attribute 5 therefore leaves worst and current, 90 * 256
    // + 100 = 23140. With raw48 the value starts at raw[0], so attribute 196 keeps 0x2710, which
    // is 10000.
    const std::vector<Case> cases = {
        {"raw64 keeps 16 bits of attribute 5", Attr(5, 100, 90, raw), "raw64", (90 << 8) | 100, "23140"},
        {"hours in msec24hour32", Attr(9, 100, 100, raw, 7), "msec24hour32", 0x40302710, "1076897552"},
        {"hex64 of a plain attribute", Attr(1, 3, 2, {1}), "hex64", 0x010203, "66051"},
        {"other formats give the 48-bit raw", Attr(1, 3, 2, raw), "raw48", 0x010540302710LL, "1122063361808"},
        {"attribute 196 keeps 16 bits", Attr(196, 1, 1, raw), "raw48", 0x2710, "10000"},
        {"temperature by format", Attr(194, 1, 1, {37, 0, 20, 0, 45, 0}), "raw48", 37, "37"},
        {"temperature by default", Attr(194, 1, 1, {37, 0, 20, 0, 45, 0}), nullptr, 37, "37"},
        {"airflow by default", Attr(190, 1, 1, {41, 2}), nullptr, 41, "41"},
        {"default is not cut by id", Attr(5, 100, 90, raw), nullptr, 0x010540302710LL, "1122063361808"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        char text[SMART_RAW_TEXT_SIZE] = "";
        long long v = c.format ? SmartAttribRawValueParse(text, &c.attr, c.format)
                               : SmartAttribRawValueParseDefault(text, &c.attr);
        EXPECT_EQ(v, c.value);
        EXPECT_STREQ(text, c.text);
    }
    // The longest text still fits.
    SMART_ATTRIBUTE big = Attr(1, 0, 0, {0, 0, 0, 0, 0, 0x80});
    char text[SMART_RAW_TEXT_SIZE];
    // Here raw[5] is the top byte, so 0x80 sets the sign bit. The text has 20 characters and needs
    // 21 bytes with its terminator.
    EXPECT_EQ(SmartAttribRawValueParse(text, &big, "raw64"), INT64_MIN);
    EXPECT_STREQ(text, "-9223372036854775808");
    SMART_ATTRIBUTE a = Attr(1, 0, 0, {});
    EXPECT_EQ(SmartAttribRawValueParseDefault(nullptr, &a), -1);
    EXPECT_EQ(SmartAttribRawValueParse(text, nullptr, "raw64"), -1);
    EXPECT_TRUE(txmtest::SyslogContains("Invalid input !"));
}

TEST(SmartPage, TemperaturesAndChecksum)
{
    Bytes page(512, 0);
    // Slot 29 is the last of the thirty in a SMART page, so the search has to run to the end to
    // find 194.
    txmtest::SetAttribute(page, 29, {194, 1, 1, {52, 0, 0, 0, 0, 0}});
    EXPECT_EQ(SmartTemperature194Get(page.data()), 52);
    // This must come before 190 is stored below: -1 stands for an attribute that no slot holds.
    EXPECT_EQ(SmartTemperature190Get(page.data()), -1);
    txmtest::SetAttribute(page, 0, {190, 1, 1, {48}});
    EXPECT_EQ(SmartTemperature190Get(page.data()), 48);
    EXPECT_EQ(SmartTemperature194Get(nullptr), -1);

    // The sum is taken modulo 256: 248 for slot 29 plus 240 for slot 0 is 488, which leaves 232.
    // The page's other bytes are zero and add nothing.
    EXPECT_EQ(SmartChecksum(page.data()), (194 + 1 + 1 + 52 + 190 + 1 + 1 + 48) % 256);
    EXPECT_EQ(SmartChecksum(txmtest::WithChecksum(page).data()), 0);
}

TEST(SmartIdentifyStringCopy, SwapsAndTrims)
{
    struct Case {
        const char *what;
        Bytes field;
        int length;
        // A null want stands for 64 times 'x', the most that is copied from the 80-byte field.
        const char *want;
    };
    const std::vector<Case> cases = {
        {"swapped pairs", {'B', 'A', 'D', 'C'}, 4, "ABCD"},
        {"blanks at both ends", {'A', ' ', 'C', 'B', ' ', ' '}, 6, "ABC"},
        {"all blank", {' ', ' ', ' ', ' '}, 4, ""},
        {"odd length keeps the last byte", {'B', 'A', 'C'}, 3, "ABC"},
        {"stops at 64 bytes", Bytes(80, 'x'), 80, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        char out[100];
        // The filler makes a missing terminator visible, as '#' would follow the text.
        memset(out, '#', sizeof(out));
        TERVSmartIdentifyStringCopy(out, c.field.data(), c.length);
        EXPECT_STREQ(out, c.want ? c.want : std::string(64, 'x').c_str());
    }
}

// "target_port_protocols" of the SAS end device, "proc_name" of the SCSI
// host, and the interface that follows from them.
TEST(SmartTransport, ChosenFromSysfs)
{
    txmtest::DriveModel ata, sat, sas, marvell;
    sat.bus = txmtest::DriveBus::Sat;
    sas.bus = txmtest::DriveBus::Sas;
    marvell.bus = txmtest::DriveBus::Marvell;
    txmtest::PlaceDrives({{"sdq", ata}, {"sdr", sas}, {"sds", sat}, {"sdt", marvell}});
    struct Case {
        const char *path;
        // The protocol is 2 for SAS, 1 for SAT and 0 otherwise. For mvSoc, 1 is the Marvell
        // driver, 0 another one, and -1 means that no driver name could be read. A -1 does not
        // stop the choice: sdr and sds are settled by their protocol, and sdz falls back to ATA.
        int protocol, mvSoc;
        TERV_SMART_COMMAND_INTERFACE command;
    };
    const std::vector<Case> cases = {
        {"/dev/sdq", 0, 0, ata_command_interface},
        {"/dev/sdr", 2, -1, sas_command_interface},
        {"sds", 1, -1, sat_command_interface},
        {"/dev/sdt", 0, 1, marvell_command_interface},
        {"/dev/sdz", 0, -1, ata_command_interface},  // nothing in sysfs
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(TERVDiskSCSIProtocolGet(c.path), c.protocol);
        EXPECT_EQ(TERVDiskIsMvSocDriver(c.path), c.mvSoc);
        EXPECT_EQ(TERVSmartCommandInterfaceGet(c.path), c.command);
    }
    EXPECT_TRUE(txmtest::SyslogContains(
        "Can't get sata chip name from pattern /sys/block/sdz/device/../../scsi_host/host*/proc_name"));
    // A null path returns 0, the same as a plain ATA disk, so only the error code tells them
    // apart. Clearing it first keeps an old code from passing the check.
    TLIBCErrSetCode(0);
    EXPECT_EQ(TERVDiskSCSIProtocolGet(nullptr), 0);
    EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_BAD_PARAMETER);
    EXPECT_EQ(TERVDiskIsMvSocDriver(nullptr), -1);
}

// The capability is asked once per process: a case of its own.
TEST(SmartTransport, SasModelsHaveNoSocDriver)
{
    // The setting has to be in place before the first query, because the answer is then kept for
    // the process.
    txmtest::WriteFile("/etc.defaults/tervinfo.conf", "supportsas=\"yes\"\n");
    txmtest::DriveModel marvell;
    marvell.bus = txmtest::DriveBus::Marvell;
    txmtest::PlaceDrives({{"sdt", marvell}});
    // The same kind of drive gives 1 and the Marvell interface in the test above. With SAS support
    // set, the driver is not reported and the choice falls to ATA.
    EXPECT_EQ(TERVDiskIsMvSocDriver("/dev/sdt"), 0);
    EXPECT_EQ(TERVSmartCommandInterfaceGet("/dev/sdt"), ata_command_interface);
}

}  // namespace
