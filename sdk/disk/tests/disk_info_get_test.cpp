// The disk information record on internal bays and on the SAS model, and disk temperatures.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "terv_disk_info.h"
#include "txm_drives.h"
#include "txm_sas_fixture.h"
#include "txm_test.h"

namespace {

using txmtest::Bytes;
using txmtest::DriveBus;
using txmtest::DriveModel;

// Letters q to y sit in internal bays; the port map is cached per process.
void InternalBays()
{
    // The mask 0x1FF0000 sets bits 16 to 24, and with a as bit 0 those are q to y. The USB mask
    // 0x2000000 is bit 25, letter z, which keeps the USB map nonzero without claiming a bay letter
    // used here.
    txmtest::WriteFile("/etc.defaults/tervinfo.conf",
                       "supportsas=\"no\"\nusbportcfg=\"0x2000000\"\ninternalportcfg=\"0x1FF0000\"\n");
}

// The temperature is read for a disk whose state file says "running". An offline disk, or one
// without this file, gives -1, so a test must call this before it expects degrees.
void SetState(const std::string &name, const std::string &state)
{
    txmtest::WriteFile("/sys/block/" + name + "/device/state", state + "\n");
}

// An ATA disk whose value page holds the attributes as {id, raw byte 0}.
DriveModel AtaDisk(const std::vector<std::pair<unsigned char, unsigned char>> &attrs)
{
    DriveModel m;
    m.values = Bytes(512, 0);
    // Slots are filled in list order, so a test controls which attribute comes first in the page.
    for (size_t i = 0; i < attrs.size(); ++i) {
        // The two 100s are the same for all attributes, so the id and the raw byte are what tell
        // one entry from another.
        txmtest::SetAttribute(m.values, static_cast<int>(i), {attrs[i].first, 100, 100, {attrs[i].second}});
    }
    return m;
}

// A SAS disk with a temperature log page reading `degrees` in byte 9.
DriveModel SasDisk(unsigned char degrees)
{
    DriveModel m;
    m.bus = DriveBus::Sas;
    // The length byte 0x0C counts what follows the four-byte header, so the page is 4 + 12 = 16
    // bytes. The second parameter holds 60 in byte 15, so a reader that takes the wrong parameter
    // returns 60 instead of `degrees`.
    m.logPages[0x0D] = {0x0D, 0, 0, 0x0C, 0, 0, 0x03, 0x02, 0, degrees, 0, 1, 0x03, 0x02, 0, 60};
    return m;
}

TEST(DiskInfoGet, WholeDiskOfANameWithOrWithoutPartition)
{
    InternalBays();
    // The size is given in MiB: 64 × 1048576 = 67108864 bytes, the sizeBytes expected below.
    txmtest::AttachDisk("/dev/sdq", 64);
    txmtest::PlaceDrives({{"sdq", AtaDisk({{1, 0}, {194, 38}})}});
    txmtest::WriteFile("/sys/block/sdq/device/model", "TX HARDDISK\n");
    SetState("sdq", "running");

    struct Case {
        const char *name;
        int partNo;
    };
    // Only the whole disk is attached. "sdq3" must therefore be reduced to /dev/sdq for the model,
    // size and temperature, while its 3 survives in pathInfo.partNo.
    for (const Case &c : {Case{"sdq", 0}, Case{"/dev/sdq", 0}, Case{"sdq3", 3}}) {
        SCOPED_TRACE(c.name);
        DISK_INFO *info = nullptr;
        ASSERT_EQ(TERVDiskInfoGet(c.name, &info), 1);
        ASSERT_NE(info, nullptr);
        EXPECT_STREQ(info->devPath, "/dev/sdq");
        // The newline that ends the model file is not part of the model.
        EXPECT_STREQ(info->model, "TX HARDDISK");
        EXPECT_EQ(info->sizeBytes, 67108864u);
        EXPECT_EQ(info->temperature, 38);
        // The index counts letters from 1, so q is 17, although its bit in the port mask is 16.
        EXPECT_EQ(info->pathInfo.idx, 17);
        EXPECT_EQ(info->pathInfo.cnr, 1);
        EXPECT_EQ(info->pathInfo.partNo, c.partNo);
        EXPECT_EQ(info->sasEncId, 0);
        EXPECT_EQ(info->sasIdx, 0);
        // A successful lookup hands the record to the caller, so it is freed on each pass before
        // the next lookup makes a new one.
        TERVDiskInfoFree(info);
    }

    // An offline disk is not asked for its temperature.
    SetState("sdq", "offline");
    // The lookups above have already sent commands to the drive. Without this reset the empty call
    // list checked below could not speak for the offline lookup alone.
    txmtest::ClearDriveCalls();
    DISK_INFO *info = nullptr;
    ASSERT_EQ(TERVDiskInfoGet("sdq", &info), 1);
    // Losing the temperature does not fail the lookup: the result is still 1 and the size is still
    // filled in.
    EXPECT_EQ(info->temperature, -1);
    EXPECT_EQ(info->sizeBytes, 67108864u);
    EXPECT_TRUE(txmtest::DriveCalls("sdq").empty());
    TERVDiskInfoFree(info);
    TERVDiskInfoFree(nullptr);
}

TEST(DiskInfoGet, AbsentDiskAndFailures)
{
    InternalBays();
    txmtest::PlaceAbsentDisk("/dev/sdr");
    txmtest::WriteFile("/dev/sds", std::string(4096, '\0'));  // opens, has no block size
    DISK_INFO *info = nullptr;
    txmtest::SyslogClear();
    // An absent disk is its own outcome, 0 and not -1. It leaves the pointer null and logs
    // nothing, which separates an empty bay from a real failure.
    EXPECT_EQ(TERVDiskInfoGet("sdr", &info), 0);
    EXPECT_EQ(info, nullptr);
    EXPECT_TRUE(txmtest::SyslogMessages().empty());

    struct Case {
        const char *name;
        const char *line;
    };
    // The cases fail at successive steps. "hda" matches no port type, "sds2" is cut to /dev/sds
    // and opens but refuses the size ioctl, and "sdt" has no node to open.
    const Case cases[] = {
        {"hda", "Failed to parse disk path hda"},
        {"sds2", "Failed to ioctl /dev/sds, errno=Inappropriate ioctl for device"},
        {"sdt", "Failed to open /dev/sdt, errno=No such file or directory"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        txmtest::SyslogClear();
        EXPECT_EQ(TERVDiskInfoGet(c.name, &info), -1);
        // No lookup in this test succeeds, so the pointer stays null from its declaration onward
        // and there is nothing to free.
        EXPECT_EQ(info, nullptr);
        EXPECT_TRUE(txmtest::SyslogContains(c.line));
    }
    txmtest::SyslogClear();
    EXPECT_EQ(TERVDiskInfoGet(nullptr, &info), -1);
    EXPECT_EQ(TERVDiskInfoGet("sdq", nullptr), -1);
    // The exact list shows that a null name and a null result pointer are both refused with one
    // message and no further attempt.
    EXPECT_EQ(txmtest::SyslogMessages(), (std::vector<std::string>{"bad paramters", "bad paramters"}));
}

TEST(DiskTemperature, SasLogPageElseAttribute194Then190)
{
    // The page does hold 38 degrees, so -1 for this drive comes from the failing commands and not
    // from a missing attribute.
    DriveModel unreadable = AtaDisk({{194, 38}});
    unreadable.faults[0xD0] = {};  // READ VALUES
    unreadable.faults[0xD8] = {};  // ENABLE
    DriveModel noPage = SasDisk(45);
    // The drive still answers as a SAS disk but has no temperature page, which leads to the logged
    // SAS failure with no fallback to attributes.
    noPage.logPages.clear();
    txmtest::PlaceDrives({
        {"sdq", AtaDisk({{9, 7}, {194, 38}, {190, 41}})},
        {"sdr", AtaDisk({{190, 41}})},
        {"sds", AtaDisk({{194, 201}})},
        {"sdt", AtaDisk({{194, 200}})},
        {"sdu", SasDisk(45)},
        {"sdv", noPage},
        {"sdw", unreadable},
        {"sdx", AtaDisk({{9, 7}})},
        {"sdy", AtaDisk({{194, 38}})},
    });
    // "sdy" is left out on purpose: its page holds 38 degrees, so -1 for it can come only from the
    // missing state file.
    for (const char *name : {"sdq", "sdr", "sds", "sdt", "sdu", "sdv", "sdw", "sdx"}) SetState(name, "running");

    struct Case {
        const char *path;
        int degrees;
        const char *line;  // logged, or null
    };
    // 194 wins over 190 when both are present (38, not 41), and 190 is used when it stands alone.
    // A raw value of 200 is passed through, while 201 is reported as 0. The last three paths fail
    // because this call wants a full /dev/ path with a disk name, unlike TERVDiskInfoGet, which
    // also takes "sdq".
    const Case cases[] = {
        {"/dev/sdq", 38, nullptr},
        {"/dev/sdr", 41, nullptr},
        {"/dev/sds", 0, nullptr},
        {"/dev/sdt", 200, nullptr},
        {"/dev/sdu", 45, nullptr},
        {"/dev/sdv", -1, "sas_command_interface get temp failed."},
        {"/dev/sdw", -1, "read value /dev/sdw fail"},
        {"/dev/sdx", -1, nullptr},  // neither attribute
        {"/dev/sdy", -1, nullptr},  // no state file
        {"sdq", -1, nullptr},
        {"/dev", -1, nullptr},
        {"/dev/", -1, nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path);
        txmtest::SyslogClear();
        EXPECT_EQ(TERVDiskTemperatureGet(c.path), c.degrees);
        // A null line leaves the log unchecked; it does not assert silence.
        if (c.line != nullptr) {
            EXPECT_TRUE(txmtest::SyslogContains(c.line));
        }
    }
    EXPECT_EQ(TERVDiskTemperatureGet(nullptr), -1);
    // The state is checked before the drive is touched, so a disk without a state file receives no
    // command at all.
    EXPECT_TRUE(txmtest::DriveCalls("sdy").empty());
    // The SAS disk was asked for the temperature page only.
    ASSERT_EQ(txmtest::DriveCalls("sdu").size(), 1u);
    // 4D is LOG SENSE. The low six bits of the third byte, also 4D, select page 0x0D, and the
    // length 00 10 asks for 16 bytes, exactly the page SasDisk builds.
    EXPECT_EQ(txmtest::Hex(txmtest::DriveCalls("sdu")[0].command), "4D 00 4D 00 00 00 00 00 10 00");
}

// The SAS model: the capability, the enclosure cache and the ports live for
// the process, so the whole model is one case. The expansion enclosure is
// known from its snapshot alone.
TEST(DiskInfoGet, SasModelTakesTheEnclosureOfTheWholeDisk)
{
    txmtest::InstallGetKeyValue();
    txmtest::WriteFile("/etc.defaults/tervinfo.conf", "supportsas=\"yes\"\nusbportnum=\"2\"\n");
    // Disk 40 is the second entry of enclosure 3, which gives the sasIdx 2 and sasEncId 3 expected
    // below.
    txmtest::WriteFile("/tmp/.encSnapShot", txmtest::OneEnclosureSnapshot({0, 40}, 3));
    txmtest::AttachDisk("/dev/sas40", 16);
    txmtest::PlaceDrives({{"sas40", SasDisk(45)}});
    SetState("sas40", "running");

    DISK_INFO *info = nullptr;
    // The snapshot lists disk 40, not its partition, so the name has to lose "p1" before the
    // enclosure is looked up. The partition number is kept separately.
    ASSERT_EQ(TERVDiskInfoGet("sas40p1", &info), 1);
    EXPECT_STREQ(info->devPath, "/dev/sas40");
    EXPECT_EQ(info->pathInfo.partNo, 1);
    // 2 is the container value of an expansion unit disk; an internal disk has 1.
    EXPECT_EQ(info->pathInfo.cnr, 2);
    EXPECT_EQ(info->sasEncId, 3);
    EXPECT_EQ(info->sasIdx, 2);
    EXPECT_EQ(info->sizeBytes, 16u << 20);
    EXPECT_EQ(info->temperature, 45);
    TERVDiskInfoFree(info);

    // Only disks of the server's own enclosure (id 0) carry swap.
    txmtest::WriteFile("/etc/tervinfo.conf", "swap_disks=\"1\"\n");
    // The disk is otherwise valid, so the refusal comes from enclosure id 3. The later call, with
    // the id changed to 0, is accepted.
    EXPECT_EQ(TERVDiskAssignToSwap("sas40", TERV_SWAP_ADD), -1);
    EXPECT_EQ(TERVDiskIsAssignedToSwap("sas40"), 0);
    // The same disk in the same slot now belongs to enclosure 0. The new id takes effect within
    // the process, so the snapshot is read again for this lookup.
    txmtest::WriteFile("/tmp/.encSnapShot", txmtest::OneEnclosureSnapshot({0, 40}, 0));
    ASSERT_EQ(TERVDiskAssignToSwap("sas40p1", TERV_SWAP_ADD), 0);
    // What is stored is the slot number, 2, not the disk number 40. It is appended after a blank
    // and the existing entry is kept.
    EXPECT_EQ(txmtest::ReadFile("/etc/tervinfo.conf"), "swap_disks=\"1 2\"\n");
    EXPECT_EQ(TERVDiskIsAssignedToSwap("/dev/sas40"), 1);
}

}  // namespace
