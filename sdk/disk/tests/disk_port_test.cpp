// Port types of disk names from the model's port maps, containers, and the disks listed by port.
#include <gtest/gtest.h>

#include <syslog.h>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "ebox_fixture.h"
#include "terv_disk_port.h"
#include "tlibc_err.h"
#include "tlibc_raii.h"
#include "tlibc_szlist.h"
#include "txm_test.h"

namespace {

constexpr int kAny = INT_MIN;  // a field the case does not check

// The port maps and the expansion unit are cached per process: one test case
// per model.
class DiskPortSd : public EBoxTest {
protected:
    void SetUp() override
    {
        EBoxTest::SetUp();
        txmtest::InstallGetKeyValue();
    }

    // Letters: a internal; b eSATA and internal; d cache; g eSATA with a
    // unit of sdga and sdgb behind it; u USB.
    void SdModel()
    {
        // With a as bit 0, 0x100000 is bit 20 (u), 0x42 is bits 1 and 6 (b and g), 0x3 is a and b,
        // and 0x8 is d. Letter b is in two maps on purpose, to show which one wins.
        txmtest::WriteFile("/etc.defaults/tervinfo.conf",
                           "supportsas=\"no\"\nusbportcfg=\"0x100000\"\nesataportcfg=\"0x42\"\n"
                           "internalportcfg=\"0x3\"\ncacheportcfg=\"0x8\"\n");
        PlaceHost(3, ChipKeys("0x3726", "QF2322", "0", "/dev/sdga,/dev/sdgb"));
    }

    static bool Logged(const std::string &text, int severity)
    {
        for (const auto &e : txmtest::SyslogEntries()) {
            // A syslog priority packs the facility above the severity; the low three bits are the
            // severity.
            if (e.message.find(text) != std::string::npos && (e.priority & 7) == severity) return true;
        }
        return false;
    }
};

struct ParseCase {
    const char *name;
    DISK_PORT_TYPE type;
    int idx, cnr, cnrIdx, partNo;  // kAny idx: not checked; type 0: the parse fails
};

TEST_F(DiskPortSd, PortTypesAndParsedNames)
{
    SdModel();
    // b is in the eSATA and the internal map and comes out as eSATA. g turns into an expansion
    // unit port because a unit is attached. sdga is disk 1 of that unit with cnrIdx 7, the port g
    // it hangs on. z is in no map and gets type 8.
    const std::vector<ParseCase> cases = {
        {"sda", 1, 1, 1, 0, 0},          {"/dev/sda", 1, 1, 1, 0, 0},       {"sda3", 1, 1, 1, 0, 3},
        {"/dev/sda12", 1, 1, 1, 0, 12},  {"sdb", 2, 2, 8, 0, 0},            {"sdd1", 7, 4, 32, 0, 1},
        {"sdu", 4, 21, 4, 0, 0},         {"sdg", 3, 7, 2, 7, 0},            {"sdga", 3, 1, 2, 7, 0},
        {"/dev/sdgb2", 3, 2, 2, 7, 2},   {"sdz", 8, 26, 1, 0, 0},           {"tervboot", 5, kAny, 1, 0, 0},
        {"tervboot2", 5, kAny, 1, 0, 2}, {"isd1", 6, kAny, 1, 0, 1},        {"sd", 8, kAny, 1, 0, 0},
        {"sdA", 8, kAny, 1, 0, 0},       {"sd1", 8, kAny, 1, 0, 1},         {"hda", 0, 0, 0, 0, 0},
        {"/dev/md0", 0, 0, 0, 0, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        txmtest::SyslogClear();
        EXPECT_EQ(TERVExternalDiskPortCheck(c.name), c.type);
        // The value -5 matches no expected field, so it shows both that a failed parse writes
        // nothing and that a successful one fills the fields checked.
        DISK_PATH_INFO info{-5, -5, -5, -5, -5};
        if (c.type == DISK_PORT_NOT_FOUND) {
            EXPECT_EQ(TERVDiskPathParse(c.name, &info), -1);
            EXPECT_EQ(info.idx, -5);
            EXPECT_EQ(info.encId, -5);
            EXPECT_TRUE(txmtest::SyslogContains("bad paramters: unknown device, disk path: "));
            continue;
        }
        ASSERT_EQ(TERVDiskPathParse(c.name, &info), 0);
        if (c.idx != kAny) {
            EXPECT_EQ(info.idx, c.idx);
        }
        EXPECT_EQ(info.cnr, c.cnr);
        EXPECT_EQ(info.cnrIdx, c.cnrIdx);
        EXPECT_EQ(info.partNo, c.partNo);
        EXPECT_EQ(info.encId, 0);
        // Types 5, 6 and 8 have no container bit of their own. The parse still succeeds for them,
        // with cnr set to 1 and a log line about it.
        bool noContainer = c.type == 5 || c.type == 6 || c.type == 8;
        EXPECT_EQ(txmtest::SyslogContains("Unknown diskType"), noContainer);
    }
    // The log is cleared on each pass, so this looks at the messages of the last case, /dev/md0.
    EXPECT_TRUE(Logged("expected sdx or /dev/sdx, not md, not match any port type", LOG_DEBUG));

    EXPECT_EQ(TERVExternalDiskPortCheck(nullptr), 0);
    EXPECT_TRUE(txmtest::SyslogContains("device path should not be NULL"));
    DISK_PATH_INFO info{};
    EXPECT_EQ(TERVDiskPathParse(nullptr, &info), -1);
    EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_BAD_PARAMETER);
    EXPECT_EQ(TERVDiskPathParse("sda", nullptr), -1);
}

TEST_F(DiskPortSd, ContainerBits)
{
    // Indexed by port type, with -1 where there is no container. For example, type 2 (eSATA) gives
    // 8 and type 7 (cache) gives 32. The values do not follow the order of the types, so they
    // cannot be computed from it.
    const int bits[] = {-1, 1, 8, 2, 4, -1, -1, 32, -1, -1};
    for (int type = 0; type < 10; ++type) {
        SCOPED_TRACE(type);
        int cnr = 99;
        EXPECT_EQ(TERVDiskContainerTypeGet(type, &cnr), bits[type] < 0 ? -1 : 0);
        // On failure the output keeps its old value, 99.
        EXPECT_EQ(cnr, bits[type] < 0 ? 99 : bits[type]);
    }
}

// The maps are read again while "usbportcfg" is missing or 0.
TEST_F(DiskPortSd, MissingMapKeys)
{
    txmtest::WriteFile("/etc.defaults/tervinfo.conf", "supportsas=\"no\"\ninternalportcfg=\"0x1\"\n");
    // Although a is in the internal map, the missing USB key makes the whole lookup fail with type
    // 0. The boot device below needs no map and is still recognised.
    EXPECT_EQ(TERVExternalDiskPortCheck("sda"), 0);
    EXPECT_TRUE(txmtest::SyslogContains("Get usbportcfg key from /etc.defaults/tervinfo.conf Error"));
    EXPECT_EQ(TERVExternalDiskPortCheck("tervboot1"), 5);
    // This change is seen within the same process because the failed read above was not cached.
    // Once it succeeds the maps stay fixed, so this must be the last change to the file here.
    txmtest::WriteFile("/etc.defaults/tervinfo.conf",
                       "supportsas=\"no\"\nusbportcfg=\"0x2\"\ninternalportcfg=\"0x1\"\n");
    EXPECT_EQ(TERVExternalDiskPortCheck("sda"), 1);
    EXPECT_EQ(TERVExternalDiskPortCheck("sdb"), 4);
    EXPECT_EQ(TERVExternalDiskPortCheck("sdg"), 8);  // no eSATA map
    EXPECT_EQ(TERVExternalDiskPortCheck("sdd"), 8);  // no cache map
}

TEST_F(DiskPortSd, UnitDiskList)
{
    SdModel();
    PlaceHost(1, ChipKeys("0x3726", "QF2322", "0", "/dev/sdqa,bogus,/dev/sdqb"));
    txmtest::WriteFile("/sys/class/scsi_host/host2/proc_name", "ahci\n");
    char buf[64];
    ASSERT_EQ(TERVExternalDiskPortEnumEunit(0, buf, sizeof(buf)), 0);
    // The disks come in host order, 1 before 3, although host 3 was placed first. The entry
    // "bogus" is dropped, and the ahci host contributes nothing.
    EXPECT_STREQ(buf, "sdqa sdqb sdga sdgb ");

    // Only devices that open read-write, with open checking on.
    txmtest::WriteFile("/dev/sdgb", "");
    ASSERT_EQ(TERVExternalDiskPortEnumEunit(1, buf, sizeof(buf)), 0);
    EXPECT_STREQ(buf, "sdgb ");

    // The name, its blank and the terminator must fit.
    txmtest::WriteFile(HostDir(1) + "terv_pm_info", "terv_device_list=\n");
    txmtest::WriteFile(HostDir(3) + "terv_pm_info", "terv_device_list=/dev/sdga\n");
    // The filler lets the check below prove that a call told it has 5 bytes writes nothing past
    // them.
    memset(buf, 'x', sizeof(buf));
    TLIBCErrSet(0, "", 0);
    // "sdga" with its blank and terminator takes 4 + 1 + 1 = 6 bytes, so 5 is an error and 6 just
    // fits.
    EXPECT_EQ(TERVExternalDiskPortEnumEunit(0, buf, 5), -1);
    EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_BAD_PATH);
    EXPECT_EQ(std::string(buf + 5, 10), std::string(10, 'x'));
    EXPECT_EQ(TERVExternalDiskPortEnumEunit(0, buf, 6), 0);
    EXPECT_STREQ(buf, "sdga ");

    EXPECT_EQ(TERVExternalDiskPortEnumEunit(0, nullptr, 6), -1);
    EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_BAD_PARAMETER);
    txmtest::WriteFile(HostDir(3) + "terv_pm_info", "terv_device_list=\n");
    // Both units now list no disks. That is a failure, but the buffer is still set to an empty
    // string.
    EXPECT_EQ(TERVExternalDiskPortEnumEunit(0, buf, sizeof(buf)), -1);
    EXPECT_STREQ(buf, "");
}

std::vector<std::string> Items(const TLIB_SZLIST *list)
{
    std::vector<std::string> items;
    // The list returns null for an index past its end, which is what stops the loop.
    for (int i = 0; TLIBCSzListGet(list, i) != nullptr; ++i) items.push_back(TLIBCSzListGet(list, i));
    return items;
}

TEST_F(DiskPortSd, EnumeratesBlockDevicesByPort)
{
    SdModel();
    for (const char *disk : {"sdgb", "sda", "sdga", "sdg", "sdb", "isd1", "md0"}) {
        txmtest::MakeDirs(std::string("/sys/block/") + disk);
    }
    tlibc::SzList list(TLIBCSzListAlloc(256));
    // Neither entry is an expansion unit disk. They stay in the list, and the result is sorted as
    // a whole: sdc moves to the front and sdzz ends up last.
    ASSERT_GE(TLIBCSzListPush(&list.p, "sdzz"), 0);
    ASSERT_GE(TLIBCSzListPush(&list.p, "sdc"), 0);
    ASSERT_EQ(TERVExternalDiskPortEnum(DISK_PORT_EUNIT, &list.p), 0);
    EXPECT_EQ(Items(list.p), (std::vector<std::string>{"sdc", "sdg", "sdga", "sdgb", "sdzz"}));

    char buf[32] = "old";
    ASSERT_EQ(TERVExternalDiskPortEnumSimple(DISK_PORT_ISCSI, buf, sizeof(buf)), 0);
    EXPECT_STREQ(buf, "isd1 ");
    // Eight bytes hold seven characters and the terminator. Unlike TERVExternalDiskPortEnumEunit,
    // this call cuts the text and still returns 0, so a caller with a small buffer can receive a
    // shortened disk name.
    ASSERT_EQ(TERVExternalDiskPortEnumSimple(DISK_PORT_EUNIT, buf, 8), 0);
    EXPECT_STREQ(buf, "sdg sdg");  // cut at the buffer's end
    ASSERT_EQ(TERVExternalDiskPortEnumSimple(DISK_PORT_USB, buf, sizeof(buf)), 0);
    EXPECT_STREQ(buf, "");  // candidates, none on a USB port
    // Restores a known text, since the USB listing has just emptied the buffer; the next call must
    // be seen to leave it alone.
    strcpy(buf, "old");
    ASSERT_EQ(TERVExternalDiskPortEnumSimple(DISK_PORT_BOOT, buf, sizeof(buf)), 0);
    EXPECT_STREQ(buf, "old");  // no candidate at all

    txmtest::SyslogClear();
    // 9 is past the last port type and is refused with its own message. Type 0 and a zero size are
    // refused as well.
    EXPECT_EQ(TERVExternalDiskPortEnumSimple(9, buf, sizeof(buf)), -1);
    EXPECT_TRUE(txmtest::SyslogContains("disk port type doesn't exist"));
    EXPECT_EQ(TERVExternalDiskPortEnumSimple(DISK_PORT_NOT_FOUND, buf, sizeof(buf)), -1);
    EXPECT_TRUE(txmtest::SyslogContains("return buf can not be NULL"));
    EXPECT_EQ(TERVExternalDiskPortEnumSimple(DISK_PORT_INTERNAL, buf, 0), -1);
    EXPECT_EQ(TERVExternalDiskPortEnum(DISK_PORT_INTERNAL, nullptr), -1);
    // A valid pointer to a null list is refused just like a null pointer: the caller must allocate
    // the list first.
    TLIB_SZLIST *none = nullptr;
    EXPECT_EQ(TERVExternalDiskPortEnum(DISK_PORT_INTERNAL, &none), -1);
    EXPECT_TRUE(txmtest::SyslogContains("device name list can not be NULL"));
}

}  // namespace
