// Files that other programs of the platform keep at fixed names in "/tmp",
// where another user may put something at the name first: a file of their
// own, a link to a file or a folder of root's, a FIFO. Root's readers take
// each of them for a missing file: they neither believe it, nor follow it,
// nor wait on it, and nothing of root's comes out.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "terv_disk_port.h"
#include "terv_enclosure.h"
#include "terv_fs_info.h"
#include "terv_ha.h"
#include "terv_usb.h"
#include "terv_volume_list.h"
#include "tlibc_err.h"
#include "txm_external_disks.h"
#include "txm_child.h"
#include "txm_test.h"

namespace {

constexpr uid_t kNobody = 65534;
constexpr const char *kSentinel = "/etc/sentinel";
constexpr const char *kSentinelText = "root's own secret line\n";
constexpr const char *kSentinelDir = "/etc/sentinel.d";
constexpr const char *kSentinelDirFile = "/etc/sentinel.d/kept";
constexpr int kSecondsAtMost = 10;

struct Plant {
    const char *what;
    std::function<int(const char *path, const std::string &believed)> make;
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
};

struct Row {
    std::string path;
    std::string believed;             // what root's reader takes from a file of root's
    std::function<std::string()> ask;  // the public function's answer
};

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
    for (const auto &[path, content] : txmtest::ReadFiles({"/tmp", "/var", "/run", "/etc", "/usr/terv", "/volume1"})) {
        struct stat st {};
        if (stat(path.c_str(), &st) != 0 || (st.st_mode & S_IROTH) == 0) continue;
        EXPECT_EQ(content.find("root's own secret"), std::string::npos) << path;
    }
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
    txmtest::PlaceTool("/bin/ps", "#!/bin/sh\n"
                                  "echo '    1 ?        Ss     0:00 /sbin/init'\n"
                                  "if [ -e /run/resizing ]; then rm -f /run/resizing\n"
                                  "  echo ' 1200 ?        R      0:03 resize2fs -p /dev/md2'; fi\n"
                                  "exit 0\n");
}

std::vector<Row> Rows()
{
    return {
        {"/tmp/.ha.running", "",
         [] {
             unlink("/tmp/.ha.not.running");
             return std::to_string(TERVHAIsRunning());
         }},
        {"/tmp/mkfs.progress.md2", "5/10\n",
         [] {
             uint64_t done = 0, total = 0;
             const int rc = TERVFSMkfsStatusGet("/dev/md2", &done, &total);
             return Text("%d %llu/%llu 0x%04X", rc, static_cast<unsigned long long>(done),
                         static_cast<unsigned long long>(total), TLIBCErrGet());
         }},
        {"/tmp/resize2fs.progress.md2", "42\n",
         [] {
             txmtest::WriteFile("/run/resizing", "");
             float percent = -1;
             const int rc = TERVFSExpandProgressGet("/dev/md2", &percent);
             return Text("%d %.1f", rc, percent);
         }},
        {"/tmp/usbdiskapplying", "sdq=\"formatting\"\n",
         [] {
             std::string nodes;
             TERVVOLINFOLIST *list = TERVMountVolAllEnum(0, 4);
             for (const TERVVOLINFOLIST *n = list; n != nullptr; n = n->next) {
                 nodes += Text("%s writable %d; ", n->path, n->writable);
             }
             TERVMountVolInfoListFree(list);
             return nodes;
         }},
        {"/tmp/usbguidtab", "sdq=GUID-sdq\n",
         [] {
             int number = -9;
             const int rc = TERVDiskDevGetPostfixNumber("sdq", &number, DISK_PORT_USB);
             return Text("%d %d", rc, number);
         }},
        {"/tmp/esataguidtab", "sdt=GUID-sdt\n",
         [] {
             int number = -9;
             const int rc = TERVDiskDevGetPostfixNumber("sdt", &number, DISK_PORT_ESATA);
             return Text("%d %d", rc, number);
         }},
        {"/tmp/cardreader", "/devices/cardslot/host9\n", [] { return std::to_string(TERVUSBIsCardReader("sdq")); }},
        {"/tmp/sas_enclosure_id_mapping", "/dev/sg2=\"7\"\n",
         [] {
             ENCLOSURE_INFO info{};
             info.expander.present = 1;
             snprintf(info.expander.sesNode, sizeof info.expander.sesNode, "sg2");
             int id = -9;
             const int rc = TERVEnclosureIdGet(&info, &id);
             return Text("%d %d", rc, id);
         }},
        {"/tmp/.encSnapShot", SnapshotOfOneEnclosure(),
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

TEST(PlantedReaders, AnotherUsersEntryCountsAsMissing)
{
    PlaceMachine();
    for (const Row &row : Rows()) {
        SCOPED_TRACE(row.path);
        const std::string kept = txmtest::ReadFileOr(row.path, "");
        const bool wasThere = tlibc::ExistsNoFollow(row.path.c_str());

        txmtest::RemoveAll(row.path);
        const std::string missing = AskInTime(row);
        txmtest::WriteFile(row.path, row.believed);
        ASSERT_NE(AskInTime(row), missing) << "root's own file is not read";

        for (const Plant &plant : kPlants) {
            SCOPED_TRACE(plant.what);
            const txmtest::TreeSnapshot sentinels = MakeSentinels();
            txmtest::SyslogClear();
            txmtest::RemoveAll(row.path);
            ASSERT_EQ(chmod("/tmp", 01777), 0);  // as on the machine: every user may write there
            const std::string made = txmtest::RunAsUser(kNobody, kNobody, [&] {
                return plant.make(row.path.c_str(), row.believed) == 0 ? std::string("made") : strerror(errno);
            });
            ASSERT_EQ(made, "made");
            EXPECT_EQ(AskInTime(row), missing);
            EXPECT_EQ(txmtest::SnapshotTree({kSentinel, kSentinelDir}), sentinels);
            ExpectNothingOfRootsOut();
        }
        txmtest::RemoveAll(row.path);
        if (wasThere) txmtest::WriteFile(row.path, kept);
    }
}

}  // namespace
