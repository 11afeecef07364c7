// LVM records, the tools' reports read, change commands run, and groups and stray volumes removed.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <syslog.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "terv_lvm.h"
#include "tlibc.h"
#include "txm_stand_in.h"
#include "txm_test.h"

namespace {

using Args = std::vector<std::string>;

const char *const kTools[] = {"/sbin/vgs",     "/sbin/pvs",      "/sbin/lvs",      "/sbin/lvm",
                              "/sbin/vgchange", "/sbin/pvcreate", "/sbin/pvremove", "/sbin/vgextend",
                              "/sbin/lvextend", "/sbin/lvremove", "/sbin/vgremove", "/sbin/dmsetup"};

class Lvm : public testing::Test {
protected:
    void SetUp() override
    {
        // Must come first: the steps after it replace tools in /sbin and settings in
        // /etc.defaults, which must not happen on a real system.
        ASSERT_TRUE(txmtest::InSandbox());
        // The script form names the tool's path: "/sbin" is a link into "/usr".
        for (const char *tool : kTools) txmtest::PlaceStandIn(tool, true);
        txmtest::InstallGetKeyValue();
        // sda to sdd are internal disks, sde an eSATA one.
        txmtest::WriteFile("/etc.defaults/tervinfo.conf",
                           "supportraid=\"yes\"\nsupportsas=\"no\"\nusbportcfg=\"0x20\"\nesataportcfg=\"0x10\"\n"
                           "internalportcfg=\"0xf\"\n");
    }

    // Sets the output and exit status for calls whose arguments begin with lead; an empty lead
    // fits any arguments of that tool. The answer stays in force for repeated calls, so one line
    // here can serve several queries.
    static void Answer(const std::string &tool, const Args &lead, const std::string &out, int status = 0)
    {
        txmtest::AnswerStandIn(tool, lead, {{.status = status, .out = out}});
    }

    // The calls of every LVM tool, "tool arg arg ..." each.
    static std::vector<std::string> Calls()
    {
        std::vector<std::string> lines;
        for (const auto &call : txmtest::StandInCalls()) {
            // Keeps what follows the last slash, so "/sbin/vgremove" with its arguments becomes
            // "vgremove -f /dev/vg1".
            std::string line = call.path.substr(call.path.rfind('/') + 1);
            for (const auto &a : call.args) line += " " + a;
            lines.push_back(line);
        }
        return lines;
    }

    // Compares whole messages, unlike a search for a part, so a changed blank or redirection in
    // the logged text fails the test.
    static bool Logged(const std::string &text)
    {
        for (const auto &m : txmtest::SyslogMessages()) {
            if (m == text) return true;
        }
        return false;
    }
};

// The beginning of the group query. The separator and unit arguments that follow in the real call
// are checked once, in the enumeration test.
const Args kGroupReport = {"--noheading", "-o", "vg_name,vg_uuid,vg_size,vg_free,vg_extent_size"};

Args PVReport(const std::string &vg)
{
    return {"--noheading", "-o", "pv_name", vg};
}

// The group stands before "-o" here but after the column name in PVReport. As both go to vgs, this
// order keeps their answers apart.
Args LVReport(const std::string &vg)
{
    return {"--noheading", vg, "-o", "lv_name,lv_uuid,lv_size"};
}

TEST_F(Lvm, RecordsCountTheirHoldersAndListsCopyInOrder)
{
    LVM_VG_INFO *vg = TERVLvmVGInfoAlloc();
    ASSERT_NE(vg, nullptr);
    ASSERT_NE(vg->pPVList, nullptr);
    EXPECT_EQ(vg->pPVList->nItem, 0);
    // Set by hand to act as a second holder. The first free only lowers it to 1, so the record
    // stays usable until the free at the end of the test.
    vg->useCount = 2;
    TERVLvmVGInfoFree(vg);  // one holder left
    EXPECT_EQ(vg->useCount, 1);

    for (const char *name : {"lv", "lvs1", "iscsi"}) {
        LVM_LV_INFO *lv = TERVLvmLVInfoAlloc();
        ASSERT_NE(lv, nullptr);
        strcpy(lv->szName, name);
        // A record that points to itself would make the list endless if the append kept the old
        // link.
        lv->pNext = lv;  // cleared on append
        ASSERT_EQ(TERVLvmLVInfoListAppend(&vg->pLVList, lv), 0);
    }
    LVM_LV_INFO *copy = TERVLvmLVInfoListCopy(vg->pLVList);
    std::vector<std::string> names;
    for (LVM_LV_INFO *lv = copy; lv != nullptr; lv = lv->pNext) {
        names.emplace_back(lv->szName);
        // Each copied record is checked against every original, since a shared one would be freed
        // twice by the two frees below.
        for (LVM_LV_INFO *orig = vg->pLVList; orig != nullptr; orig = orig->pNext) EXPECT_NE(lv, orig);
    }
    EXPECT_EQ(names, (std::vector<std::string>{"lv", "lvs1", "iscsi"}));
    TERVLvmLVInfoListFree(copy);
    TERVLvmVGInfoFree(vg);
    TERVLvmVGInfoFree(nullptr);
    EXPECT_EQ(TERVLvmLVInfoListAppend(nullptr, nullptr), -1);
}

TEST_F(Lvm, GroupEnumerationReadsEachGroupsVolumesAndSkipsShortLines)
{
    Answer("/sbin/vgs", kGroupReport,
           "  vg1|Aa1-UUID|10737418240B|4194304B|4194304B\n"
           "  vg3|Cc3-UUID|1000B|0B\n"
           "  vg2|Bb2-UUID|2147483648B|0B|4194304B\n");
    Answer("/sbin/vgs", PVReport("/dev/vg1"), "  /dev/md2\n  /dev/md3\n");
    Answer("/sbin/vgs", PVReport("/dev/vg2"), "  /dev/md4\n");
    Answer("/sbin/vgs", LVReport("/dev/vg1"), "  lv|Ll-1|10733223936\n  lvs1|Ll-2|4194304\n");
    // A group without volumes is valid and ends with a null volume list, whereas an empty physical
    // volume report fails the whole enumeration.
    Answer("/sbin/vgs", LVReport("/dev/vg2"), "");

    LVM_VG_SB_LIST *list = nullptr;
    // Three lines but two groups: the vg3 line has four fields instead of five, so it is logged
    // and left out without failing the rest.
    ASSERT_EQ(TERVLvmVGSBEnum(&list), 2);
    EXPECT_TRUE(Logged("Failed to get lv_name lv_uuid from '  vg3|Cc3-UUID|1000B|0B'"));
    // Each group is put in front: the list runs against the report.
    ASSERT_NE(list, nullptr);
    ASSERT_NE(list->pNext, nullptr);
    EXPECT_EQ(list->pNext->pNext, nullptr);
    // These pointers borrow from the list, so they are good only until it is freed at the end.
    const LVM_VG_SB *vg2 = list->pVG;
    const LVM_VG_SB *vg1 = list->pNext->pVG;
    EXPECT_STREQ(vg2->szName, "vg2");
    EXPECT_STREQ(vg1->szPath, "/dev/vg1");
    EXPECT_STREQ(vg1->szUUID, "Aa1-UUID");
    // The trailing "B" of the report is dropped, and the value needs more than 32 bits.
    EXPECT_EQ(vg1->ullSize, 10737418240ULL);
    EXPECT_EQ(vg1->ullFree, 4194304u);
    EXPECT_EQ(vg1->ullExtentSize, 4194304u);
    ASSERT_EQ(vg1->pPVList->nItem, 2);
    EXPECT_STREQ(TLIBCSzListGet(vg1->pPVList, 0), "/dev/md2");
    EXPECT_STREQ(TLIBCSzListGet(vg1->pPVList, 1), "/dev/md3");
    ASSERT_NE(vg1->pLVList, nullptr);
    EXPECT_STREQ(vg1->pLVList->szName, "lv");
    // The report gives only the name "lv"; the path is put together from the group's path and that
    // name.
    EXPECT_STREQ(vg1->pLVList->szPath, "/dev/vg1/lv");
    EXPECT_STREQ(vg1->pLVList->szUUID, "Ll-1");
    EXPECT_EQ(vg1->pLVList->ullSize, 10733223936ULL);
    ASSERT_NE(vg1->pLVList->pNext, nullptr);
    EXPECT_STREQ(vg1->pLVList->pNext->szPath, "/dev/vg1/lvs1");
    EXPECT_EQ(vg2->pLVList, nullptr);

    // The exact report lines asked for.
    auto calls = txmtest::StandInCalls("/sbin/vgs");
    ASSERT_FALSE(calls.empty());
    // The calls come in a set order: the group report, then for vg1 its physical volumes and its
    // logical volumes. The indexes 0 to 2 rely on that.
    EXPECT_EQ(calls[0].args, (Args{"--noheading", "-o", "vg_name,vg_uuid,vg_size,vg_free,vg_extent_size",
                                   "--separator", "|", "--unit", "b"}));
    EXPECT_EQ(calls[1].args, (Args{"--noheading", "-o", "pv_name", "/dev/vg1"}));
    EXPECT_EQ(calls[2].args, (Args{"--noheading", "/dev/vg1", "-o", "lv_name,lv_uuid,lv_size", "--units", "b",
                                   "--nosuffix", "--separator", "|"}));

    LVM_VG_SB *found = nullptr;
    // A null member leaves that criterion out. "/dev/md3" is the second volume of vg1, so the
    // search has to go through a group's whole list. The last search matches on neither criterion.
    LVM_VG_SEARCH byUUID{"Bb2-UUID", nullptr}, byPV{nullptr, "/dev/md3"}, none{"X", "/dev/md9"};
    EXPECT_EQ(TERVLvmVGSBListSearch(list, &byUUID, &found), 1);
    EXPECT_EQ(found, vg2);
    EXPECT_EQ(TERVLvmVGSBListSearch(list, &byPV, &found), 1);
    EXPECT_EQ(found, vg1);
    EXPECT_EQ(TERVLvmVGSBListSearch(list, &none, &found), 0);
    // The pointer still held vg1 from the search before, so a miss has to clear it.
    EXPECT_EQ(found, nullptr);
    EXPECT_EQ(TERVLvmVGSBListSearch(list, nullptr, &found), -1);
    TERVLvmVGSBListFree(list);
}

TEST_F(Lvm, GroupWithoutPhysicalVolumesFailsTheEnumeration)
{
    Answer("/sbin/vgs", kGroupReport, "  vg1|A|1B|0B|4B\n  vg2|B|1B|0B|4B\n");
    Answer("/sbin/vgs", PVReport("/dev/vg1"), "  /dev/md2\n");
    Answer("/sbin/vgs", PVReport("/dev/vg2"), "");
    LVM_VG_SB_LIST *list = nullptr;
    // vg1 was read in full before vg2 failed, yet no partial list is handed out: the result is -1
    // and the caller's pointer stays null.
    EXPECT_EQ(TERVLvmVGSBEnum(&list), -1);
    EXPECT_EQ(list, nullptr);
    EXPECT_TRUE(Logged("Failed to get pv by doing '/sbin/vgs --noheading -o pv_name /dev/vg2 2>/dev/null'"));
    EXPECT_EQ(TERVLvmVGSBEnum(nullptr), -1);
}

TEST_F(Lvm, GroupEnumerationOnAModelWithoutRaidRunsNothing)
{
    // Overwrites the settings from SetUp. No RAID means no groups to look for, which is an answer
    // of 0 and not an error.
    txmtest::WriteFile("/etc.defaults/tervinfo.conf", "supportraid=\"no\"\n");
    LVM_VG_SB_LIST *list = nullptr;
    EXPECT_EQ(TERVLvmVGSBEnum(&list), 0);
    EXPECT_EQ(list, nullptr);
    EXPECT_TRUE(txmtest::StandInCalls("/sbin/vgs").empty());
}

TEST_F(Lvm, PhysicalVolumeReportKeepsGroupPathsOnlyForGroupsOfTheSystem)
{
    // The empty fields of sdf1 must keep their places, so that its count is still read from the
    // fourth. "data" is not a name of the form vg and number, so sde1 gets no group path but keeps
    // its UUID.
    Answer("/sbin/pvs", {"--noheading"}, "  /dev/md2|vg1|Aa1|2\n  /dev/sde1|data|Dd|1\n  /dev/sdf1|||0\n");
    LVM_PV_SB_LIST *list = nullptr;
    ASSERT_EQ(TERVLvmPVSBEnum(&list), 3);
    EXPECT_EQ(txmtest::StandInCalls("/sbin/pvs")[0].args,
              (Args{"--noheading", "-o", "pv_name,vg_name,vg_uuid,pv_count", "--separator", "|"}));
    struct Want {
        const char *pv, *vgPath, *uuid;
        int count;
    };
    // Pushed at the head: last line first.
    const Want want[] = {{"/dev/sdf1", "", "", 0}, {"/dev/sde1", "", "Dd", 1}, {"/dev/md2", "/dev/vg1", "Aa1", 2}};
    LVM_PV_SB_LIST *node = list;
    for (const auto &w : want) {
        ASSERT_NE(node, nullptr);
        EXPECT_STREQ(node->pPV->szPVName, w.pv);
        EXPECT_STREQ(node->pPV->szVGPath, w.vgPath);
        EXPECT_STREQ(node->pPV->szVGUUID, w.uuid);
        EXPECT_EQ(node->pPV->pvCount, w.count);
        node = node->pNext;
    }
    // The list must end after the three expected records.
    EXPECT_EQ(node, nullptr);
    TERVLvmPVSBListFree(list);
}

TEST_F(Lvm, VolumePathOfADeviceIsTakenFromItsOwnLinesOnly)
{
    // The md20 line comes first because "/dev/md2" is the beginning of "/dev/md20": a match by
    // prefix would answer vg20 for md2.
    Answer("/sbin/pvs", {"-o"}, "  /dev/md20:vg20:lv:\n  /dev/md2:vg2:lv:\n  /dev/md3:vg3\n");
    char path[64] = "untouched";
    EXPECT_EQ(TERVLvmGetLVPath("/dev/md2", path, sizeof path), 0);
    EXPECT_STREQ(path, "/dev/vg2/lv");
    EXPECT_EQ(txmtest::StandInCalls("/sbin/pvs")[0].args,
              (Args{"-o", "pv_name,vg_name,lv_name,origin", "--noheading", "--separator", ":"}));
    EXPECT_EQ(TERVLvmGetLVPath("/dev/md20", path, sizeof path), 0);
    EXPECT_STREQ(path, "/dev/vg20/lv");
    // A line without its volume field, and a device with no line.
    EXPECT_EQ(TERVLvmGetLVPath("/dev/md3", path, sizeof path), -1);
    EXPECT_TRUE(Logged("pvg=vg3"));
    EXPECT_EQ(TERVLvmGetLVPath("/dev/md4", path, sizeof path), -1);
    // A buffer of size 0 could not hold even the terminating zero, so it is refused although the
    // device has a volume.
    EXPECT_EQ(TERVLvmGetLVPath("/dev/md2", path, 0), -1);
}

TEST_F(Lvm, VolumePathPassesOverFreeSegments)
{
    // A segment of free space has no volume name; "/dev/vg2/" names the whole
    // group, which lvremove would take as every volume in it.
    Answer("/sbin/pvs", {"-o"}, "  /dev/md2:vg2::\n  /dev/md2:vg2:lv:\n  /dev/md5:vg5::\n");
    char path[64] = "untouched";
    // The first md2 line has an empty volume field and is skipped; the search goes on to the
    // second, which gives "lv".
    EXPECT_EQ(TERVLvmGetLVPath("/dev/md2", path, sizeof path), 0);
    EXPECT_STREQ(path, "/dev/vg2/lv");
    // md5 has nothing but a free segment, so there is no path to give and the call fails.
    EXPECT_EQ(TERVLvmGetLVPath("/dev/md5", path, sizeof path), -1);
}

TEST_F(Lvm, VolumeUUIDIsTheTrimmedFirstLine)
{
    // The blanks on both sides have to go, and the second line must not be read into the result.
    Answer("/sbin/lvs", {}, "  Xy12-ab-UUID  \n  other\n");
    char uuid[64] = "untouched";
    EXPECT_EQ(TERVLvmLVUUIDGet("/dev/vg1/lv", uuid, sizeof uuid), 0);
    EXPECT_STREQ(uuid, "Xy12-ab-UUID");
    EXPECT_EQ(txmtest::StandInCalls("/sbin/lvs")[0].args, (Args{"--noheading", "-o", "lv_uuid", "/dev/vg1/lv"}));

    // With no answer set, the tool prints nothing. The call still returns 0 and leaves the buffer
    // as it was, so a caller must preset the buffer to notice that no UUID came.
    txmtest::ClearStandInAnswers();
    strcpy(uuid, "untouched");
    EXPECT_EQ(TERVLvmLVUUIDGet("/dev/vg1/lv", uuid, sizeof uuid), 0);
    EXPECT_STREQ(uuid, "untouched");

    TLIBCErrSetCode(0);
    EXPECT_EQ(TERVLvmLVUUIDGet("/dev/vg1/lv", uuid, 0), -1);
    EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_BAD_PARAMETER);
}

TEST(LvmPath, ParsesGroupAndVolume)
{
    struct Case {
        const char *path;
        int result, number;
        const char *vgPath, *vgName, *lvName;
    };
    // A trailing slash gives an empty volume name, not an error. At least one digit must follow
    // "vg", so "/dev/vg" and "/dev/vgx/lv" are refused.
    const Case cases[] = {
        {"/dev/vg3", 0, 3, "/dev/vg3", "vg3", ""},
        {"/dev/vg3/lv", 0, 3, "/dev/vg3", "vg3", "lv"},
        {"/dev/vg12/", 0, 12, "/dev/vg12", "vg12", ""},
        {"/dev/md3", -1, 0, "", "", ""},
        {"/dev/vg", -1, 0, "", "", ""},
        {"/dev/vgx/lv", -1, 0, "", "", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path);
        LVM_PATH_INFO info{};
        ASSERT_EQ(TERVLvmPathParse(c.path, &info), c.result);
        // For a refused path only the result is checked; the remaining columns of those rows are
        // not compared.
        if (c.result != 0) continue;
        EXPECT_EQ(info.vgNumber, c.number);
        EXPECT_STREQ(info.szVGPath, c.vgPath);
        EXPECT_STREQ(info.szVGName, c.vgName);
        EXPECT_STREQ(info.szLVName, c.lvName);
    }
    EXPECT_EQ(TERVLvmPathParse(nullptr, nullptr), -1);
}

TEST_F(Lvm, ChangeCommandsRunTheirLinesAndReportFailures)
{
    struct Case {
        std::function<int()> call;
        const char *tool;
        Args args;
        const char *failure;  // the log line when the tool fails
    };
    // Each row runs twice, first with the tool succeeding and then with it exiting 3. A null group
    // leaves two blanks in the logged vgchange line. A size of 0 asks for "-l100%VG" where 2048
    // gives "--size 2048M". The pvscan line logs the raw wait status, in which the exit code sits
    // in the second byte: 3 * 256 = 768.
    const Case cases[] = {
        {[] { return TERVLvmVGActivate("/dev/vg1"); }, "/sbin/vgchange", {"-ay", "/dev/vg1"},
         "Failed to do '/sbin/vgchange -ay /dev/vg1 > /dev/null 2>&1'"},
        {[] { return TERVLvmVGActivate(nullptr); }, "/sbin/vgchange", {"-ay"},
         "Failed to do '/sbin/vgchange -ay  > /dev/null 2>&1'"},
        {[] { return TERVLvmVGDeactivate("/dev/vg1"); }, "/sbin/vgchange", {"-an", "/dev/vg1"},
         "Failed to do '/sbin/vgchange -an /dev/vg1 > /dev/null 2>&1'"},
        {[] { return TERVLvmPVCreate("/dev/md2"); }, "/sbin/pvcreate", {"-ff", "-y", "--metadatasize", "512K", "/dev/md2"},
         "Failed to '/sbin/pvcreate -ff -y --metadatasize 512K /dev/md2 > /dev/null 2>&1'"},
        {[] { return TERVLvmPVRemove("/dev/md2"); }, "/sbin/pvremove", {"-ff", "-y", "/dev/md2"},
         "Failed to pvremove '/dev/md2'"},
        {[] { return TERVLvmVGExpand("/dev/vg1", "/dev/md3"); }, "/sbin/vgextend", {"/dev/vg1", "/dev/md3"},
         "Failed to do '/sbin/vgextend /dev/vg1 /dev/md3 > /dev/null 2>&1'"},
        {[] { return TERVLvmLVExpand("/dev/vg1", "lv", 2048); }, "/sbin/lvextend",
         {"--alloc", "inherit", "/dev/vg1/lv", "--size", "2048M"},
         "Failed to do '/sbin/lvextend --alloc inherit /dev/vg1/lv --size 2048M > /var/log/lv_log_expand 2>&1'"},
        {[] { return TERVLvmLVExpand("/dev/vg1", "lv", 0); }, "/sbin/lvextend",
         {"--alloc", "inherit", "/dev/vg1/lv", "-l100%VG"},
         "Failed to do '/sbin/lvextend --alloc inherit /dev/vg1/lv -l100%VG > /var/log/lv_log_expand 2>&1'"},
        {[] { return TERVLvmLVRemove("/dev/vg1", "lv"); }, "/sbin/lvremove", {"-f", "/dev/vg1/lv"},
         "Failed to lvremove /dev/vg1/lv"},
        {[] { return TERVLvmPVScan(); }, "/sbin/lvm", {"pvscan"},
         "Failed to '/sbin/lvm pvscan > /dev/null 2>&1', errno=[768]"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.failure);
        // Calls and answers are both cleared, so the count of one call belongs to this row and the
        // exit status 3 set for the row before no longer applies.
        txmtest::ClearStandInCalls();
        txmtest::ClearStandInAnswers();
        EXPECT_EQ(c.call(), 0);
        auto calls = txmtest::StandInCalls();
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].path, c.tool);
        EXPECT_EQ(calls[0].args, c.args);
        // The messages are not cleared between rows, so this works only while each row has its own
        // failure text.
        EXPECT_FALSE(Logged(c.failure));

        Answer(c.tool, {}, "", 3);
        EXPECT_EQ(c.call(), -1);
        EXPECT_TRUE(Logged(c.failure));
    }
    // The tool's own output of an extension is kept where the system looks.
    txmtest::ClearStandInAnswers();
    Answer("/sbin/lvextend", {}, "  Extending logical volume lv\n");
    EXPECT_EQ(TERVLvmLVExpand("/dev/vg1", "lv", 0), 0);
    // Extension output goes to this file, while the other commands with a redirection send theirs
    // to /dev/null.
    EXPECT_EQ(txmtest::ReadFile("/var/log/lv_log_expand"), "  Extending logical volume lv\n");

    // Cleared so that the check for no calls at the end covers just the refused arguments: a null
    // device, group or volume must be caught before a tool starts.
    txmtest::ClearStandInCalls();
    EXPECT_EQ(TERVLvmPVCreate(nullptr), -1);
    EXPECT_EQ(TERVLvmVGExpand("/dev/vg1", nullptr), -1);
    EXPECT_EQ(TERVLvmLVExpand(nullptr, "lv", 0), -1);
    EXPECT_EQ(TERVLvmLVRemove("/dev/vg1", nullptr), -1);
    EXPECT_EQ(TERVLvmPVRemove(nullptr), -1);
    EXPECT_TRUE(txmtest::StandInCalls().empty());
}

TEST_F(Lvm, GroupRemovalTakesItsDeviceDirectory)
{
    // Creating this entry also creates the group's directory, which the removal has to delete
    // together with its content.
    txmtest::WriteFile("/dev/vg1/lv", "");
    EXPECT_EQ(TERVLvmVGRemove("/dev/vg1"), 0);
    EXPECT_EQ(Calls(), std::vector<std::string>{"vgremove -f /dev/vg1"});
    EXPECT_FALSE(tlibc::ExistsNoFollow("/dev/vg1"));

    // Only the system's groups; a failed removal leaves the directory.
    txmtest::ClearStandInCalls();
    // The path is checked before anything runs, so a device that is not a group starts no tool.
    EXPECT_EQ(TERVLvmVGRemove("/dev/md2"), -1);
    EXPECT_TRUE(Calls().empty());
    txmtest::WriteFile("/dev/vg2/lv", "");
    // When vgremove fails the group may still be in use, so its directory and entries must stay.
    Answer("/sbin/vgremove", {}, "", 5);
    EXPECT_EQ(TERVLvmVGRemove("/dev/vg2"), -1);
    EXPECT_TRUE(Logged("Failed to vgremove '/dev/vg2'"));
    EXPECT_TRUE(tlibc::ExistsNoFollow("/dev/vg2/lv"));
}

TEST_F(Lvm, DeviceCleanUpRemovesOnlyTheGroupsMapperEntries)
{
    // "vg10-lv" also begins with "vg1", so the match has to include the dash after the group name.
    // "control" belongs to no group.
    for (const char *name : {"vg1-lv", "vg1-lvs1", "vg10-lv", "control"}) {
        txmtest::WriteFile(std::string("/dev/mapper/") + name, "");
    }
    txmtest::WriteFile("/dev/vg1/lv", "");
    TERVLvmRemoveDev("/dev/vg1");
    auto calls = Calls();
    // The order in which a directory lists its entries is not fixed, so the calls are sorted
    // before they are compared.
    std::sort(calls.begin(), calls.end());
    EXPECT_EQ(calls, (std::vector<std::string>{"dmsetup remove vg1-lv", "dmsetup remove vg1-lvs1"}));
    EXPECT_FALSE(tlibc::ExistsNoFollow("/dev/mapper/vg1-lv"));
    EXPECT_FALSE(tlibc::ExistsNoFollow("/dev/mapper/vg1-lvs1"));
    EXPECT_TRUE(tlibc::ExistsNoFollow("/dev/mapper/vg10-lv"));
    EXPECT_TRUE(tlibc::ExistsNoFollow("/dev/mapper/control"));
    EXPECT_FALSE(tlibc::ExistsNoFollow("/dev/vg1"));

    // Paths of other devices are left alone.
    txmtest::ClearStandInCalls();
    txmtest::WriteFile("/dev/md5/x", "");
    TERVLvmRemoveDev("/dev/md5");
    EXPECT_TRUE(Calls().empty());
    EXPECT_TRUE(tlibc::ExistsNoFollow("/dev/md5/x"));
}

TEST_F(Lvm, WholeRemovalGoesOnPastFailuresAndEndsClean)
{
    txmtest::WriteFile("/dev/mapper/vg4-lv", "");
    Answer("/sbin/vgremove", {}, "", 5);
    Answer("/sbin/pvremove", {}, "", 5);
    TLIB_SZLIST *pvs = TLIBCSzListAlloc(512);
    TLIBCSzListPush(&pvs, "/dev/md4");
    TLIBCSzListPush(&pvs, "/dev/md5");
    // Returns 0 although vgremove and both pvremove calls exit 5: failures of single steps are
    // logged and do not stop the clean-up.
    EXPECT_EQ(TERVLvmRemove("/dev/vg4", pvs), 0);
    // The list still belongs to the caller after the removal, so it is freed here.
    TLIBCSzListFree(pvs);
    // The order goes from the top down: the group, then its physical volumes as listed, then the
    // mapper entries left over.
    EXPECT_EQ(Calls(), (std::vector<std::string>{"vgremove -f /dev/vg4", "pvremove -ff -y /dev/md4",
                                                 "pvremove -ff -y /dev/md5", "dmsetup remove vg4-lv"}));
    EXPECT_TRUE(Logged("failed to remove VG /dev/vg4"));
    EXPECT_FALSE(tlibc::ExistsNoFollow("/dev/mapper/vg4-lv"));
    EXPECT_EQ(TERVLvmRemove(nullptr, nullptr), -1);
}

TEST_F(Lvm, VolumeRemovalOfADeviceThatIsNoPhysicalVolumeRunsNoChange)
{
    // "/dev/md20" holds a volume; "/dev/md2" none.
    Answer("/sbin/pvs", {"-o"}, "  /dev/md20:vg20:lv:\n");
    // Having no volume on the device counts as success, since there is nothing to remove. The
    // failed path lookup must end the work before any change command runs.
    EXPECT_EQ(TERVLvmRmLVPath("/dev/md2"), 0);
    EXPECT_EQ(Calls(), std::vector<std::string>{"pvs -o pv_name,vg_name,lv_name,origin --noheading --separator :"});
    EXPECT_EQ(TERVLvmRmLVPath(nullptr), -1);
}

TEST_F(Lvm, VolumeRemovalUnmountsSnapshotsThenRemovesVolumeGroupAndDevice)
{
    txmtest::PlaceUmountStandIn();
    Answer("/sbin/pvs", {"-o"}, "  /dev/md2:vg2:lv:\n");
    txmtest::MakeDirs("/volume1/@snap1");
    // The mount's source name is what marks a snapshot, so a small tmpfs bearing that name is
    // enough here.
    ASSERT_EQ(mount("/dev/vg2/lvs1", "/volume1/@snap1", "tmpfs", 0, "size=64k"), 0);
    // Not a snapshot of this volume: "/dev/vg2/lv2" does not begin "/dev/vg2/lvs".
    txmtest::MakeDirs("/volume1/other");
    ASSERT_EQ(mount("/dev/vg2/lv2", "/volume1/other", "tmpfs", 0, "size=64k"), 0);
    // A failing step is logged and the rest still runs; a tool that cannot
    // start is not logged.
    Answer("/sbin/lvremove", {"-f", "/dev/vg2/lv"}, "", 5);
    // Without an execute bit the tool cannot start, not even for root, so pvremove is missing from
    // the calls below.
    chmod("/sbin/pvremove", 0644);

    EXPECT_EQ(TERVLvmRmLVPath("/dev/md2"), 0);
    // Snapshots go first, each unmounted before its removal, then the volume itself, then its
    // group. The failed lvremove of "lv" does not keep vgremove from running.
    EXPECT_EQ(Calls(), (std::vector<std::string>{"pvs -o pv_name,vg_name,lv_name,origin --noheading --separator :",
                                                 "umount -f -k /volume1/@snap1", "lvremove -f /dev/vg2/lvs1",
                                                 "lvremove -f /dev/vg2/lv", "vgremove -f /dev/vg2"}));
    EXPECT_EQ(txmtest::MountedFsType("/volume1/@snap1"), "");
    // The folder the snapshot was mounted on is removed as well, not just the mount.
    EXPECT_FALSE(tlibc::ExistsNoFollow("/volume1/@snap1"));
    EXPECT_EQ(txmtest::MountedFsType("/volume1/other"), "tmpfs");
    EXPECT_TRUE(Logged("Failed to /sbin/lvremove -f /dev/vg2/lv > /dev/null 2>&1"));
    for (const auto &m : txmtest::SyslogMessages()) EXPECT_EQ(m.find("pvremove"), std::string::npos) << m;
}

TEST_F(Lvm, StrayPhysicalVolumesOnTheServersDisksGoUntilAPassFindsNone)
{
    // Two answers used in turn: the first pass finds three volumes, the second none, which ends
    // the loop.
    txmtest::AnswerStandIn("/sbin/pvs", {"--noheading"},
                           {{.out = "  /dev/sda5|vg5|U5|2\n  /dev/sdb5|vg5|U5|2\n  /dev/md2|vg1|U1|1\n"}, {.out = ""}});
    EXPECT_EQ(TERVLvmOrphanPVRemove(), 0);
    auto calls = Calls();
    std::vector<std::string> changes;
    for (const auto &c : calls) {
        // Drops the queries, so that the commands that change something can be compared by
        // themselves.
        if (c.rfind("pvs", 0) != 0 && c.rfind("lvm", 0) != 0) changes.push_back(c);
    }
    // sdb5 comes before sda5 because the report's list is built from the head. The shared group
    // vg5 is removed once for each of its volumes. md2 is an array and not a partition of a
    // server's disk, so it and vg1 are left alone.
    EXPECT_EQ(changes, (std::vector<std::string>{"vgremove -f /dev/vg5", "pvremove -ff -y /dev/sdb5",
                                                 "vgremove -f /dev/vg5", "pvremove -ff -y /dev/sda5"}));
    // Each of the two passes scans once and reports once, the last one included.
    EXPECT_EQ(txmtest::StandInCalls("/sbin/lvm").size(), 2u);
    EXPECT_EQ(txmtest::StandInCalls("/sbin/pvs").size(), 2u);
}

TEST_F(Lvm, StrayPhysicalVolumeThatCannotBeRemovedEndsThePasses)
{
    // The same report is given however often it is asked for, so a loop that ended only on an
    // empty report would run forever.
    Answer("/sbin/pvs", {"--noheading"}, "  /dev/sdc5|||0\n");
    Answer("/sbin/pvremove", {}, "", 5);
    EXPECT_EQ(TERVLvmOrphanPVRemove(), 0);
    // The pass removed nothing, so no second one is started, and the result is still 0.
    EXPECT_EQ(txmtest::StandInCalls("/sbin/pvs").size(), 1u);
    EXPECT_EQ(txmtest::StandInCalls("/sbin/pvremove").size(), 1u);
    // The group field is empty for sdc5, so there is no group to remove before the volume.
    EXPECT_TRUE(txmtest::StandInCalls("/sbin/vgremove").empty());

    // A scan that fails makes the whole call fail with -1, unlike a volume that cannot be removed.
    Answer("/sbin/lvm", {"pvscan"}, "", 1);
    EXPECT_EQ(TERVLvmOrphanPVRemove(), -1);
}

}  // namespace
