// Files that other programs of the platform keep at fixed names in "/tmp",
// where another user may put something at the name first: a file or folder
// of their own, a link to a file or a folder of root's, a second name of a
// file of root's, a FIFO, a socket. Root's readers take each of them for a missing
// file: they neither believe it, nor follow it, nor wait on it, and nothing
// of root's comes out. Every such name that the declarations list has its
// row here.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "terv_disk_port.h"
#include "terv_enclosure.h"
#include "terv_fs_info.h"
#include "terv_ha.h"
#include "terv_domain_cache.h"
#include "terv_disk_info.h"
#include "terv_raid_ops.h"
#include "terv_usb.h"
#include "terv_volume_list.h"
#include "tlibc_err.h"
#include "tlibc_platform_file.h"
#include "tlibc_szlist.h"
#include "tlibc_tmp_names.h"
#include "txm_md_model.h"
#include "txm_stand_in.h"
#include "txm_external_disks.h"
#include "name_writers.h"
#include "txm_child.h"
#include "txm_test.h"

namespace {

using namewriters::Named;

constexpr uid_t kNobody = 65534;
constexpr const char *kSentinel = "/etc/sentinel";
constexpr const char *kSentinelText = "root's own secret line\n";
constexpr const char *kSentinelDir = "/etc/sentinel.d";
constexpr const char *kSentinelDirFile = "/etc/sentinel.d/kept";
constexpr const char *kRootsLinked = "/tmp/.roots-file";  // beside the names: a second name needs one file system
constexpr int kSecondsAtMost = 10;

struct Plant {
    const char *what;
    std::function<int(const char *path, const std::string &believed)> make;
    bool byRoot = false;  // a second name of root's file is root's entry whoever made it
};

const Plant kPlants[] = {
    {"another user's file",
     [](const char *at, const std::string &believed) {
         FILE *fp = fopen(at, "w");
         if (fp == nullptr) return -1;
         fwrite(believed.data(), 1, believed.size(), fp);
         return fclose(fp);
     }},
    {"a link to root's file", [](const char *at, const std::string &) { return symlink(kSentinel, at); }},
    {"a link to root's folder", [](const char *at, const std::string &) { return symlink(kSentinelDir, at); }},
    {"a FIFO", [](const char *at, const std::string &) { return mkfifo(at, 0666); }},
    {"a socket", [](const char *at, const std::string &) { return txmtest::MakeSocketAt(at); }},
    {"a folder of their own", [](const char *at, const std::string &) { return mkdir(at, 0755); }},
    {"a second name of root's file holding what is believed",
     [](const char *at, const std::string &believed) {
         txmtest::WriteFile(kRootsLinked, believed, 0600);
         return link(kRootsLinked, at);
     },
     true},
};

struct Row {
    std::string path;                  // from the declarations
    std::string believed;              // what root's reader takes from a file of root's
    std::function<std::string()> ask;  // the public function's answer
    bool folder = false;               // root's own entry is a folder holding `believed`
};

void MakeRootsEntry(const Row &row)
{
    if (!row.folder) {
        txmtest::WriteFile(row.path, row.believed);
        return;
    }
    txmtest::MakeDirs(row.path);
    txmtest::WriteFile(row.path + "/" + row.believed, "cached\n");
}

std::string Text(const char *format, ...) __attribute__((format(printf, 1, 2)));
std::string Text(const char *format, ...)
{
    char text[512];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    return text;
}

// The answer as root gives it in a child of its own; fails the test when
// the child had not ended in time.
std::string AskInTime(const Row &row)
{
    auto answer = txmtest::RunInChild(row.ask, kSecondsAtMost);
    EXPECT_TRUE(answer.has_value()) << "still running after " << kSecondsAtMost << " s";
    return answer.value_or("hung");
}

// Root's 0600 file and 0700 folder, as a snapshot to compare with after.
txmtest::TreeSnapshot MakeSentinels()
{
    txmtest::WriteFile(kSentinel, kSentinelText, 0600);
    txmtest::WriteFile(kSentinelDirFile, kSentinelText, 0600);
    chmod(kSentinel, 0600);
    chmod(kSentinelDir, 0700);
    return txmtest::SnapshotTree({kSentinel, kSentinelDir});
}

// Neither the system log nor a file that others may read holds root's text.
void ExpectNothingOfRootsOut()
{
    EXPECT_FALSE(txmtest::SyslogContains("root's own secret")) << "in the system log";
    // Only what others may read is looked at, and not the machine's disk
    // images, which are gigabytes read for each plant.
    constexpr off_t kDiskImageSize = 64 << 20;
    txmtest::WalkTree({"/tmp", "/var", "/run", "/etc", "/usr/terv", "/volume1"},
                      [](const std::string &path, const struct stat &st) {
                          if (!S_ISREG(st.st_mode) || (st.st_mode & S_IROTH) == 0 || st.st_size >= kDiskImageSize)
                              return;
                          EXPECT_EQ(txmtest::ReadFile(path).find("root's own secret"), std::string::npos) << path;
                      });
}

// The flat list of one enclosure, as the enclosure daemon leaves it.
std::string SnapshotOfOneEnclosure()
{
    ENCLOSURE_LIST *list = nullptr;
    if (TERVEnclosureListInit(&list) != 0) return "";
    std::string bytes;
    if (TERVEnclosureInfoInit(&list->info, TERV_ENC_MODEL_INTERNAL) == 0) {
        std::vector<char> block(8192);
        const int n = TERVEnclosureListSerialize(list, block.data(), static_cast<int>(block.size()));
        if (n > 0 && TERVEnclosureListPack(reinterpret_cast<ENCLOSURE_LIST *>(block.data())) == 0) {
            bytes.assign(block.data(), static_cast<size_t>(n));
        }
    }
    TERVEnclosureListFree(list);
    return bytes;
}

// USB disk 3 (sdq, partition 1 mounted) and eSATA disk 1 (sdt), their
// tables and number maps; a card slot's device behind sdq; a stand-in ps that lists a resize on its next call after
// "/run/resizing" was made.
void PlaceMachine()
{
    txmtest::PlaceExternalDisks({{"sdq", 3}, {"sdt", 1, false}});
    txmtest::MountTmpfsFrom("/dev/sdq1", "/volumeUSB3/usbshare3-1", 1024);
    txmtest::MakeDirs("/sys/devices/cardslot/host9");
    txmtest::RemoveAll("/sys/block/sdq/device");
    ASSERT_EQ(symlink("/sys/devices/cardslot/host9", "/sys/block/sdq/device"), 0);
    txmtest::PlaceStorageTools();
    txmtest::AttachDisk("/dev/sdu", 4096);
    txmtest::AttachDisk("/dev/sdv", 4096);
    txmtest::PlaceTool("/bin/ps", "#!/bin/sh\n"
                                  "echo '    1 ?        Ss     0:00 /sbin/init'\n"
                                  "if [ -e /run/resizing ]; then rm -f /run/resizing\n"
                                  "  echo ' 1200 ?        R      0:03 resize2fs -p /dev/md2'; fi\n"
                                  "exit 0\n");
}

// The mdadm line's size part for two disks of 4 GiB.
std::string SizePartOfNewArray()
{
    txmtest::ClearStandInCalls();
    TLIB_SZLIST *devices = TLIBCSzListAlloc(64);
    TLIBCSzListPush(&devices, "/dev/sdu");
    TLIBCSzListPush(&devices, "/dev/sdv");
    RAID_CREATE_INFO req{"/dev/md4", nullptr, RAID_LEVEL_1, 0, 2, 0, devices, 1};
    std::string answer = std::to_string(TERVRaidCreate(&req));
    TLIBCSzListFree(devices);
    for (const auto &call : txmtest::StandInCalls("/sbin/mdadm")) {
        for (const auto &arg : call.args) answer += " " + arg;
    }
    return answer;
}

std::vector<Row> Rows()
{
    return {
        {Named(TLIBC_TMP_USB_TAB), txmtest::ReadFileOr(TLIBC_TMP_USB_TAB, ""),
         [] {
             int bus = -9, dev = -9;
             const int rc = TERVUSBIGetNumByName("sdq", &bus, &dev);
             int need = 0;
             const int listed = TERVUSBDevEnum(TERV_USB_KIND_DISK, nullptr, 0, &need);
             return Text("%d %d %d; %d %d", rc, bus, dev, listed, need);
         }},
        {Named(TLIBC_TMP_SATA_TAB), txmtest::ReadFileOr(TLIBC_TMP_SATA_TAB, ""),
         [] {
             int need = 0;
             const int listed = TERVUSBDevEnum(TERV_USB_KIND_ESATA, nullptr, 0, &need);
             return Text("%d %d %d", listed, need, TERVSataDevEnum());
         }},
        {Named(TLIBC_TMP_DD_STATUS_PREFIX, "sdq.1"), "12/40\n",  // pid 1 lives in every sandbox
         [] {
             char path[128] = "";
             int pid = -9;
             const int rc = TERVDiskDDFileFind("sdq", path, sizeof path, &pid);
             return Text("%d %s %d", rc, path, pid);
         }},
        {Named(TLIBC_TMP_VOLUME_SIZE_HINTS, "1"), "", SizePartOfNewArray},
        {Named(TLIBC_TMP_UNIT_SEQ), "eunitseq=sdq,sdv\n",
         [] {
             // Read as the unit merge reads it; its units need the unit model.
             char seq[64] = "";
             const int rc = tlibc::PlatformFileGetKeyValue(TLIBC_TMP_UNIT_SEQ, "eunitseq", seq, sizeof seq, 0);
             return Text("%d %s", rc, seq);
         }},
        {Named(TLIBC_TMP_WEBFM_DIR), "x.webfm.domain.validshare",
         [] {
             const int rc = TERVWinDomainValidShareCacheClear();
             return Text("%d %d", rc, tlibc::ExistsNoFollow(TLIBC_TMP_WEBFM_DIR "/x.webfm.domain.validshare") ? 1 : 0);
         },
         true},
        {Named(TLIBC_TMP_HA_RUNNING), "",
         [] {
             unlink(TLIBC_TMP_HA_NOT_RUNNING);
             return std::to_string(TERVHAIsRunning());
         }},
        {Named(TLIBC_TMP_MKFS_PROGRESS_FORMAT, "md2"), "5/10\n",
         [] {
             uint64_t done = 0, total = 0;
             const int rc = TERVFSMkfsStatusGet("/dev/md2", &done, &total);
             return Text("%d %llu/%llu 0x%04X", rc, static_cast<unsigned long long>(done),
                         static_cast<unsigned long long>(total), TLIBCErrGet());
         }},
        {Named(TLIBC_TMP_RESIZE_PROGRESS_FORMAT, "md2"), "42\n",
         [] {
             txmtest::WriteFile("/run/resizing", "");
             float percent = -1;
             const int rc = TERVFSExpandProgressGet("/dev/md2", &percent);
             return Text("%d %.1f", rc, percent);
         }},
        {Named(TLIBC_TMP_USB_APPLYING), "sdq=\"formatting\"\n",
         [] {
             std::string nodes;
             TERVVOLINFOLIST *list = TERVMountVolAllEnum(0, 4);
             for (const TERVVOLINFOLIST *n = list; n != nullptr; n = n->next) {
                 nodes += Text("%s writable %d; ", n->path, n->writable);
             }
             TERVMountVolInfoListFree(list);
             return nodes;
         }},
        {Named(TLIBC_TMP_USB_GUID_TAB), "sdq=GUID-sdq\n",
         [] {
             int number = -9;
             const int rc = TERVDiskDevGetPostfixNumber("sdq", &number, DISK_PORT_USB);
             return Text("%d %d", rc, number);
         }},
        {Named(TLIBC_TMP_ESATA_GUID_TAB), "sdt=GUID-sdt\n",
         [] {
             int number = -9;
             const int rc = TERVDiskDevGetPostfixNumber("sdt", &number, DISK_PORT_ESATA);
             return Text("%d %d", rc, number);
         }},
        {Named(TLIBC_TMP_CARD_READER), "/devices/cardslot/host9\n", [] { return std::to_string(TERVUSBIsCardReader("sdq")); }},
        {Named(TLIBC_TMP_ENC_ID_MAPPING), "/dev/sg2=\"7\"\n",
         [] {
             ENCLOSURE_INFO info{};
             info.expander.present = 1;
             snprintf(info.expander.sesNode, sizeof info.expander.sesNode, "sg2");
             int id = -9;
             const int rc = TERVEnclosureIdGet(&info, &id);
             return Text("%d %d", rc, id);
         }},
        {Named(TLIBC_TMP_ENC_SNAPSHOT), SnapshotOfOneEnclosure(),
         [] {
             ENCLOSURE_LIST *flat = nullptr;
             const int rc = TERVEnclosureListSnapshotGet(&flat);
             int count = 0;
             for (const ENCLOSURE_LIST *n = flat; n != nullptr; n = n->next) ++count;
             if (flat != nullptr) TERVEnclosureSnapshotListFree(flat);
             return Text("%d %d 0x%04X", rc, count, TLIBCErrGet());
         }},
    };
}

TEST(PlantedReaderRows, EveryDeclaredNameHasARow)
{
    std::vector<std::string> paths;
    for (const Row &row : Rows()) paths.push_back(row.path);
    namewriters::ExpectARowForEachName(tlibc::TmpNameKind::Platform, paths);
}

// One case a plant, so that each stays well within the test time limit.
class PlantedReaders : public testing::TestWithParam<size_t> {};

TEST_P(PlantedReaders, AnotherUsersEntryCountsAsMissing)
{
    const Plant &plant = kPlants[GetParam()];
    SCOPED_TRACE(plant.what);
    PlaceMachine();
    for (const Row &row : Rows()) {
        SCOPED_TRACE(row.path);
        const std::string kept = txmtest::ReadFileOr(row.path, "");
        const bool wasThere = tlibc::ExistsNoFollow(row.path.c_str());

        txmtest::RemoveAll(row.path);
        const std::string missing = AskInTime(row);
        MakeRootsEntry(row);
        ASSERT_NE(AskInTime(row), missing) << "root's own file is not read";

        const txmtest::TreeSnapshot sentinels = MakeSentinels();
        txmtest::SyslogClear();
        txmtest::RemoveAll(row.path);
        ASSERT_EQ(chmod("/tmp", 01777), 0);  // as on the machine: every user may write there
        const auto make = [&] {
            return plant.make(row.path.c_str(), row.believed) == 0 ? std::string("made") : strerror(errno);
        };
        ASSERT_EQ(plant.byRoot ? make() : txmtest::RunAsUser(kNobody, kNobody, make), "made");
        EXPECT_EQ(AskInTime(row), missing);
        EXPECT_EQ(txmtest::SnapshotTree({kSentinel, kSentinelDir}), sentinels);
        ExpectNothingOfRootsOut();

        txmtest::RemoveAll(row.path);
        txmtest::RemoveAll(kRootsLinked);
        if (wasThere) txmtest::WriteFile(row.path, kept);
    }
}

INSTANTIATE_TEST_SUITE_P(Plants, PlantedReaders, testing::Range<size_t>(0, std::size(kPlants)));

}  // namespace
