// Names that root writes in "/tmp", where every user may put something at the
// name first: a link to a file of root's, a link to a folder of root's, a
// link to a name not yet taken, or a FIFO. No writer writes through them,
// and none waits on them.
#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "share_steps_fixture.h"
#include "terv_domain_cache.h"
#include "terv_group.h"
#include "terv_ha.h"
#include "terv_index.h"
#include "terv_partition.h"
#include "terv_share_db.h"
#include "terv_share_enc.h"
#include "terv_snapshot_origin.h"
#include "terv_space_lock.h"
#include "terv_space_map.h"
#include "terv_space_meta.h"
#include "terv_user.h"
#include "terv_vspace.h"
#include "tlibc_conf.h"
#include "tlibc_file_key_value.h"
#include "tlibc_proc.h"
#include "txm_fixture.h"
#include "txm_stand_in.h"
#include "txm_test.h"
#include "updt_backup_sched_steps.h"
#include "updt_boot_lock.h"
#include "updt_boot_patch.h"
#include "updt_cksum.h"
#include "updt_crontab_steps.h"
#include "updt_factory.h"
#include "updt_report.h"
#include "updt_settings.h"

namespace {

namespace fs = std::filesystem;

constexpr const char *kSentinel = "/etc/sentinel";
constexpr const char *kSentinelText = "root's own text\n";
constexpr const char *kSentinelDir = "/etc/sentinel.d";
constexpr const char *kKeptName = "x.webfm.domain.validshare";
constexpr const char *kUnmade = "/etc/sentinel.new";
constexpr const char *kUpdateDir = "/volume1/upd@te";
constexpr int kSecondsAtMost = 10;

struct Plant {
    const char *what;
    std::function<int(const char *)> make;
};

const Plant kPlants[] = {
    {"a link to root's file", [](const char *at) { return symlink(kSentinel, at); }},
    {"a link to root's folder", [](const char *at) { return symlink(kSentinelDir, at); }},
    {"a link to a name not yet taken", [](const char *at) { return symlink(kUnmade, at); }},
    {"a FIFO", [](const char *at) { return mkfifo(at, 0666); }},
};

struct Row {
    const char *name;
    std::string path;                   // the fixed name
    std::function<void()> prepare;      // once, before the plants
    std::function<void()> write;        // in a child of its own
    std::function<void()> after = [] {};
};

void MakeSentinels()
{
    txmtest::RemoveAll(kUnmade);
    txmtest::WriteFile(kSentinel, kSentinelText, 0600);
    ASSERT_EQ(chmod(kSentinel, 0600), 0);
    txmtest::RemoveAll(kSentinelDir);
    txmtest::WriteFile(std::string(kSentinelDir) + "/" + kKeptName, "kept\n", 0600);
    ASSERT_EQ(chmod(kSentinelDir, 0700), 0);
}

void ExpectSentinelsUntouched()
{
    struct stat st {};
    ASSERT_EQ(lstat(kSentinel, &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(txmtest::ReadFile(kSentinel), kSentinelText);

    struct stat etc {};
    ASSERT_EQ(stat("/etc", &etc), 0);
    ASSERT_EQ(lstat(kSentinelDir, &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    EXPECT_EQ(st.st_dev, etc.st_dev) << "something is mounted on it";
    std::vector<std::string> names;
    for (const auto &e : fs::directory_iterator(kSentinelDir)) names.push_back(e.path().filename());
    EXPECT_EQ(names, std::vector<std::string>{kKeptName});
    EXPECT_EQ(txmtest::ReadFileOr(std::string(kSentinelDir) + "/" + kKeptName, ""), "kept\n");

    EXPECT_FALSE(txmtest::Exists(kUnmade)) << "made through the link";
}

// Runs the writer in a child; false when it had not ended in time (it is
// killed then, with whatever it started).
bool EndsInTime(const std::function<void()> &write)
{
    const pid_t pid = fork();
    if (pid == 0) {
        setpgid(0, 0);
        write();
        _exit(0);
    }
    int status = 0;
    const bool ended = txmtest::WaitUntil([&] { return waitpid(pid, &status, WNOHANG) == pid; }, kSecondsAtMost);
    if (!ended) {
        kill(-pid, SIGKILL);
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
    }
    return ended;
}

// ---- what the writers need ----

void BootImages()
{
    txmtest::PlaceStandInTools();
    txmtest::SystemVersion system;
    system.buildnumber = 3700;
    txmtest::WriteSystemVersion("/", system);
    txmtest::WriteTree("/tmp/bootsrc", {{"zImage", "kernel image of build 3800\n"},
                                        {"rd.gz", "ram disk of build 3800\n"},
                                        {"grub_cksum.terv", "boot loader checksums of build 3800\n"},
                                        {"VERSION", "buildnumber=\"3800\"\n"}});
    txmtest::BuildPartition("/tmp/boot.img", "/tmp/bootsrc", txmtest::BootPartition());
    txmtest::WriteTree("/tmp/factsrc", {{"boot/grub/stage1", "stage 1 of the factory\n"},
                                        {"boot/grub/stage2", "stage 2 of the factory\n"}});
    txmtest::BuildPartition("/tmp/factory.img", "/tmp/factsrc", txmtest::FactoryPartition());
    txmtest::WriteFile("/proc/sys/kernel/terv_hw_version", "QB5520pwmz-j7342\n");
    txmtest::UpdateRecipe recipe = txmtest::DefaultUpdate("/bin/true");
    recipe.files["stage2"] = "stage 2 of build 3900\n";
    txmtest::BuildUpdateDir(kUpdateDir, recipe);
    std::copy(std::begin(gBootPatchInfo), std::end(gBootPatchInfo), gPatchInfo.patch);
    gPatchInfo.count = UPDT_BOOT_PATCH_COUNT;
    snprintf(gUpdateDir, sizeof gUpdateDir, "%s", kUpdateDir);
}

void EnterUpdate()
{
    if (chdir(kUpdateDir) != 0) _exit(1);
}

void ShareEncryption()
{
    txmtest::WriteFile(TERV_SHARE_ENC_SETTINGS, "keyfile_salt=\"Ab3.xYz9\"\nexport_password=\"exp0rt-Pw\"\n", 0600);
    txmtest::PlaceTool(TERV_SHARE_ENC_WRAP_PROG,
                       "#!/bin/sh\nIFS= read -r text; IFS= read -r pw\n"
                       "printf 'TESTKEY\\n%s\\n%s\\n' \"$pw\" \"$text\" > \"$1\"\n");
}

void KeyExport()
{
    TERV_SHARE_ENC_CTX ctx{};
    snprintf(ctx.szName, sizeof ctx.szName, "sec");
    snprintf(ctx.szKey, sizeof ctx.szKey, "s3cret-Pass");
    ctx.keyMode = ENC_KEY_EXPORT;
    TERVShareEncryptionAction(SHARE_ENC_ACT_KEY_WRITE, &ctx);
}

void Unmount()
{
    umount2(kSentinelDir, MNT_DETACH);
    umount2(UPDT_BOOT_MOUNT, MNT_DETACH | UMOUNT_NOFOLLOW);
}

std::vector<Row> Rows()
{
    const auto settings = [] { txmtest::WriteFile("/etc/tervinfo.conf", "swap_disks=\"1 2\"\n"); };
    const auto accounts = [] { sharestep::WriteShares({{"docs", "/volume1/docs"}}); };
    const auto space = [] { txmtest::MakeDirs(SPACE_TMP_DIR); };
    const auto spaceMap = [] { SpaceMapFileWrite(nullptr, nullptr); };
    const auto partition = [](int kind, int number) {
        return [kind, number] {
            PARTITION_EXEC_REQ req{number, 0x83, 0, 0};
            TERVPartitionExec(kind, "/dev/sdq", &req);
        };
    };
    return {
        {"settings key copy", "/tmp/swap_disks", settings, [] { TLIBCINFOCopyKeyValToTmp("swap_disks"); }},
        {"its former temporary name", "/tmp/swap_disks.tmp", settings,
         [] { TLIBCINFOCopyKeyValToTmp("swap_disks"); }},
        {"named lock", "/tmp/lock/lock_tervinfo", [] { txmtest::MakeDirs("/tmp/lock"); },
         [] { TLIBCINFOSetKeyValue("hostname", "nas"); }},
        {"pid file of a domain list worker", "/tmp/domain_user.pid", [] {},
         [] { TLIBCProcPidFileWrite("/tmp/domain_user.pid"); }},
        {"media index marker", TERV_INDEX_MARKER,
         [] {
             txmtest::WriteFile("/etc.defaults/tervinfo.conf", "supportphoto=\"yes\"\n");
             txmtest::MakeDirs("/var/spool");
         },
         [] { TERVIndexAdd("/volume1/photo/a.jpg", nullptr, TERV_INDEX_O_UPPER); }},
        {"user database", "/tmp/.db.user.name.3827", accounts, [] { TERVUserDBClose(TERVUserDBOpenChecked()); }},
        {"group database", "/tmp/.db.group.name.3827", accounts,
         [] { TERVGroupDBClose(TERVGroupDBOpenChecked()); }},
        {"share database", TERV_SHARE_DB_PATH, accounts, [] { TERVShareDBClose(TERVShareDBOpenChecked()); }},
        {"key export", std::string(TERV_SHARE_ENC_EXPORT_PREFIX) + "sec", ShareEncryption, KeyExport},
        {"LUN backup copy", "/tmp/lunbkptask.conf",
         [accounts] {
             accounts();
             txmtest::WriteFile("/usr/terv/etc/lunbkp/lunbkptask.conf", "[net]\n\tdest_type=\"1\"\n", 0600);
         },
         [] { UpdateLunBkpConf(); }},
        {"crontab filter", "/tmp/crontab_tmp",
         [] { txmtest::WriteFile("/etc/crontab", "0\t3\t*\t*\t*\troot\t/usr/bin/vacuumdb -a\n"); },
         [] { UpdateCrondConf(); }},
        {"checksum tool output", "/tmp/cksum.tmp",
         [] {
             txmtest::PlaceStandInTools();
             txmtest::WriteTree("/tmp/images", {{"zImage", "0123456789"}});
             txmtest::WriteChecksumFile("/tmp/images", {"zImage"}, {});
         },
         [] { TERVCksumDirVerify("/tmp/images", 0); }},
        {"progress file", UPDT_PROGRESS_FILE, [] {}, [] { UPDTProgressSet('A', 0); }},
        {"boot partition mount point", UPDT_BOOT_MOUNT, BootImages, [] { TERVBootPartitionUnlock(); }, Unmount},
        {"boot checksum list", "/tmp/checksum.terv.tmp", BootImages,
         [] {
             EnterUpdate();
             if (TERVBootPartitionUnlock() != 0) return;
             if (TERVBootInitPatch() == 0) TERVBootInstallPatch(0);
             TERVBootPartitionLock();
         }},
        {"factory checksum list", "/tmp/checksum.terv.boot1", BootImages,
         [] {
             EnterUpdate();
             UPDTFactoryUpdateGrub();
         }},
        {"space folder", SPACE_TMP_DIR, [] {}, spaceMap},
        {"space folder of the storage locks", SPACE_TMP_DIR, [] {},
         [] {
             const int id = TERVSpaceLock(SPACE_LOCK_BATCH, 0);
             if (id >= 0) TERVSpaceUnlock(id);
         }},
        {"space map", SPACE_MAP_FILE, space, spaceMap},
        {"space map's temporary name", SPACE_MAP_TMP_FILE, space, spaceMap},
        {"space meta file", SPACE_META_FILE, space, spaceMap},
        {"layer lock", VSPACE_LAYER_LOCK_FILE, [] {},
         [] {
             FILE *lock = nullptr;
             if (TERVVSpaceLayerLock(VSPACE_LOCK_EXCLUSIVE, &lock) == 0) TERVVSpaceLayerUnlock(&lock);
         }},
        {"snapshot origin marker", SNAPSHOT_ORIGIN_INIT_MARKER, [] {}, [] { TERVSpaceSnapshotOriginInit(); }},
        {"high availability marker", "/tmp/.ha.not.running", [] {}, [] { TERVHAIsRunning(); }},
        {"web file manager cache", "/tmp/webfm", [] {}, [] { TERVWinDomainValidShareCacheClear(); }},
        {"partition tool output", "/tmp/partition.sdq", [] { txmtest::PlaceStandIn("/sbin/sfdisk"); },
         partition(PARTITION_EXEC_CREATE, 2)},
        {"partition tool output by number", "/tmp/partition_create.sdq",
         [] { txmtest::PlaceStandIn("/sbin/sfdisk"); }, partition(PARTITION_EXEC_CREATE_BY_NUMBER, 2)},
    };
}

TEST(PlantedNames, NoWriterGoesThroughThemOrWaitsOnThem)
{
    for (const Row &row : Rows()) {
        SCOPED_TRACE(row.name);
        row.prepare();
        for (const Plant &plant : kPlants) {
            SCOPED_TRACE(plant.what);
            MakeSentinels();
            txmtest::RemoveAll(row.path);
            ASSERT_EQ(plant.make(row.path.c_str()), 0) << row.path << ": " << strerror(errno);
            EXPECT_TRUE(EndsInTime(row.write)) << "still running after " << kSecondsAtMost << " s";
            ExpectSentinelsUntouched();
            row.after();
            txmtest::RemoveAll(row.path);
        }
    }
}

}  // namespace
