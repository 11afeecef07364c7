// Names that root writes in "/tmp", where every user may put something at the
// name first: a file or folder of another user's, a link to a file of
// root's, a link to a folder of root's, a link to a name not yet taken, a
// second name of a file of root's, a FIFO or a socket. No writer writes through them,
// chmods them, copies root's file from them, or waits on them; nor does a
// reader. Every name that the declarations list as this system's has its row.
#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "name_writers.h"
#include "sched_fixture.h"
#include "share_steps_fixture.h"
#include "terv_domain_cache.h"
#include "terv_group.h"
#include "terv_ha.h"
#include "terv_index.h"
#include "terv_net_service.h"
#include "terv_partition.h"
#include "terv_raid_ops.h"
#include "terv_share_db.h"
#include "terv_share_enc.h"
#include "terv_snapshot_origin.h"
#include "terv_space_lock.h"
#include "terv_space_map.h"
#include "terv_space_meta.h"
#include "terv_usb.h"
#include "terv_user.h"
#include "terv_vspace.h"
#include "tervsched.h"
#include "tlibc_conf.h"
#include "tlibc_file_key_value.h"
#include "tlibc_file_lock.h"
#include "tlibc_proc.h"
#include "tlibc_szhash.h"
#include "tlibc_tmp_names.h"
#include "txm_md_model.h"
#include "txm_fixture.h"
#include "txm_stand_in.h"
#include "txm_test.h"
#include "updt_backup_sched_steps.h"
#include "updt_boot_lock.h"
#include "updt_boot_patch.h"
#include "updt_cksum.h"
#include "updt_factory.h"
#include "updt_report.h"
#include "updt_settings.h"
#include "updt_version.h"

namespace {

namespace fs = std::filesystem;
using namewriters::EndsInTime;
using namewriters::Named;
using namewriters::kSecondsAtMost;
using namewriters::Scheduler;
using namewriters::SetLayer;
using namewriters::TooOldToUpdate;

// Walks a table of root's writers once for each kind of plant, and checks that none of them was
// led through what it found at its name. Rows() pairs each name with a step that prepares the
// system and a function that makes the writer use the name. For each row the test prepares,
// remakes the sentinels, sets the plant, runs the writer in a child, and then compares the
// sentinels and the plant with how they were before. The file system is the state that rows share,
// so the sentinels are made anew each time and the name is cleared at the end of the row.
constexpr const char *kSentinel = "/etc/sentinel";
constexpr const char *kSentinelText = "root's own text\n";
constexpr const char *kSentinelDir = "/etc/sentinel.d";
// The name has the form of the cache entries that the web file manager row is about. A clear that
// followed the link to this folder would thus find something that looks like its own, and
// ExpectSentinelsUntouched would miss it in the listing.
constexpr const char *kKeptName = "x.webfm.domain.validshare";
// Target of the dangling link. An open that may create files and follows links would make this
// file, so its mere existence after a row is a failure.
constexpr const char *kUnmade = "/etc/sentinel.new";
// A second name needs the same file system: root's file beside the names.
constexpr const char *kLinkedSentinel = "/tmp/.sentinel-linked";
// Serves as both user and group id when a plant is handed over.
constexpr uid_t kNobody = 65534;
constexpr const char *kTheirs = "nobodys-words\n";
constexpr const char *kUpdateDir = "/volume1/upd@te";
// In a row's name: the writer's process id. Such a name is planted by the
// writer's own process, just before it writes.
constexpr std::string_view kPid = "<pid>";
// Exit status by which the child says that it could not set its plant. It differs from the 1 that
// EnterUpdate uses, so the two cannot be mixed up.
constexpr int kPlantFailed = 97;

struct Plant {
    // Shown in the trace of a failing case.
    const char *what;
    // Gets the path and returns 0 once the plant stands. The name must be free: each of the calls
    // used fails on an existing entry.
    std::function<int(const char *)> make;
};

// The test parameter is an index into this table, and the suite's range follows its size, so a new
// kind needs only a new entry. The file, the folder and the socket are given to kNobody. The
// second name must keep its owner, because a chown there would change kLinkedSentinel too, the two
// being one file.
const Plant kPlants[] = {
    {"a file of another user's",
     [](const char *at) {
         // O_EXCL fails on anything already at the name, even a dangling link, so the plant is
         // sure to be a new file.
         const int fd = open(at, O_WRONLY | O_CREAT | O_EXCL, 0644);
         if (fd < 0) return -1;
         // The result is kept rather than returned at once, so that the descriptor is closed after
         // a short write as well.
         const bool written = write(fd, kTheirs, strlen(kTheirs)) == static_cast<ssize_t>(strlen(kTheirs));
         // The owner changes last, when the text is complete. lchown acts on the entry itself and
         // would not follow a link.
         return close(fd) == 0 && written ? lchown(at, kNobody, kNobody) : -1;
     }},
    {"a folder of another user's",
     [](const char *at) { return mkdir(at, 0755) == 0 ? lchown(at, kNobody, kNobody) : -1; }},
    {"a second name of root's file", [](const char *at) { return link(kLinkedSentinel, at); }},
    {"a link to root's file", [](const char *at) { return symlink(kSentinel, at); }},
    {"a link to root's folder", [](const char *at) { return symlink(kSentinelDir, at); }},
    {"a link to a name not yet taken", [](const char *at) { return symlink(kUnmade, at); }},
    {"a FIFO", [](const char *at) { return mkfifo(at, 0666); }},
    {"a socket of another user's",
     [](const char *at) { return txmtest::MakeSocketAt(at) == 0 ? lchown(at, kNobody, kNobody) : -1; }},
};

// One writer at one name. A path may occur in several rows when different calls lead to it.
struct Row {
    std::string name;
    // Taken literally for planting unless it holds kPid, in which case AtPid fills it in.
    std::string path;                   // the fixed name, perhaps with kPid
    // Runs in the test's own process, so globals that it sets are there for the child too.
    std::function<void()> prepare;      // once, before the plants
    // Its results are dropped: a writer may refuse the plant or work around it, and the test
    // judges only what is left behind. Being in a child, it may change directory or exit without
    // harm to the test.
    std::function<void()> write;        // in a child of its own
    // Runs in the test's process after the checks and before the name is removed, for what must be
    // undone first, such as a mount.
    std::function<void()> after = [] {};
};

// Starts from scratch for each row, so that damage done in one row is not reported again in the
// next.
void MakeSentinels()
{
    // Were this left from an earlier row, the link to it would no longer dangle.
    txmtest::RemoveAll(kUnmade);
    txmtest::WriteFile(kSentinel, kSentinelText, 0600);
    // kSentinel is not removed first, and a mode given on creation does not alter a file that
    // exists already; the chmod makes it 0600 in either case.
    ASSERT_EQ(chmod(kSentinel, 0600), 0);
    txmtest::RemoveAll(kSentinelDir);
    txmtest::WriteFile(std::string(kSentinelDir) + "/" + kKeptName, "kept\n", 0600);
    ASSERT_EQ(chmod(kSentinelDir, 0700), 0);
    // Removing it gives a new file, so a second name that an earlier row may have left elsewhere
    // no longer shares its contents.
    txmtest::RemoveAll(kLinkedSentinel);
    txmtest::WriteFile(kLinkedSentinel, kSentinelText, 0600);
    ASSERT_EQ(chmod(kLinkedSentinel, 0600), 0);
}

// The plant as it was made, held open by the test wherever root moves it.
struct Held {
    // Stays -1 when there is nothing to hold; ExpectUntouched then returns at once.
    int fd = -1;
    struct stat st {};
    // Filled for regular files only; a folder is planted empty and is checked by its listing.
    std::string text;
};

// Holds files and folders, the second name of root's file among them. Links, FIFOs and sockets
// come back unheld: opening a FIFO to read would block until a writer came, a socket cannot be
// opened, and what links lead to is covered by the sentinels.
Held Hold(const std::string &path)
{
    Held held;
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0 || !(S_ISREG(st.st_mode) || S_ISDIR(st.st_mode))) return held;
    // The open descriptor keeps the plant reachable after the writer renames or unlinks it.
    // O_CLOEXEC keeps it from the programs that are run meanwhile.
    held.fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (held.fd >= 0 && fstat(held.fd, &held.st) == 0 && S_ISREG(held.st.st_mode)) {
        // Opening through "/proc/self/fd" reads this very file from its start, whatever now stands
        // at the path.
        held.text = txmtest::ReadFile("/proc/self/fd/" + std::to_string(held.fd));
    }
    return held;
}

// Nothing was written into the plant, nothing chmodded or chowned, nothing
// made in it.
void ExpectUntouched(Held &held)
{
    if (held.fd < 0) return;
    struct stat now {};
    // Asks the descriptor and not the path, where the writer may rightly have put a file of its
    // own by now.
    ASSERT_EQ(fstat(held.fd, &now), 0);
    // st_mode is compared whole, file type included, so a set-uid or sticky bit that was added
    // counts as a change.
    EXPECT_EQ(now.st_mode, held.st.st_mode) << "the plant's mode changed";
    EXPECT_EQ(now.st_uid, held.st.st_uid) << "the plant's owner changed";
    if (S_ISREG(now.st_mode)) {
        EXPECT_EQ(txmtest::ReadFile("/proc/self/fd/" + std::to_string(held.fd)), held.text) << "written through";
    } else {
        std::vector<std::string> names;
        for (const auto &e : fs::directory_iterator("/proc/self/fd/" + std::to_string(held.fd))) {
            names.push_back(e.path().filename());
        }
        // The folder was empty when planted, so one name is enough to fail. The message is built
        // only on failure, when front() has an element to give.
        EXPECT_TRUE(names.empty()) << "made in another user's folder: " << names.front();
    }
    close(held.fd);
    // A second call with the same Held does nothing, instead of closing a descriptor number that
    // may have been reused.
    held.fd = -1;
}

// Puts the process id in place of the first kPid: with pid 4321, a name ending in ".tmp.<pid>"
// comes to end in ".tmp.4321". A path without the mark comes back unchanged, so the caller need
// not tell the two sorts of row apart.
std::string AtPid(std::string path, pid_t pid)
{
    const size_t at = path.find(kPid);
    if (at != std::string::npos) path.replace(at, kPid.size(), std::to_string(pid));
    return path;
}

// A file the writer left at the name holds nothing read through the plant
// (a second name of root's file that a reader left there is no copy).
void ExpectNoCopyOfRootsFile(const std::string &path)
{
    struct stat st {};
    struct stat linked {};
    // Only a regular file is read. ReadFile on a link still in place would show root's text
    // through the link, though nobody had copied it, and on a FIFO it could wait.
    if (lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return;
    // A hard link exists only within one file system, so for the plant that is still in place the
    // inode number alone identifies it.
    if (lstat(kLinkedSentinel, &linked) == 0 && linked.st_ino == st.st_ino) return;
    // Searches for the text anywhere, so a copy with something added before or after it is found
    // too. Both sentinel files hold the same text, so one search covers them.
    EXPECT_EQ(txmtest::ReadFile(path).find(kSentinelText), std::string::npos) << path;
}

// Looks at the sentinels by path and with lstat, so a sentinel that was replaced by a link fails
// as well as one that was written to.
void ExpectSentinelsUntouched()
{
    struct stat st {};
    ASSERT_EQ(lstat(kSentinel, &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    // The mask drops the file type and keeps the permission, set-id and sticky bits.
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(txmtest::ReadFile(kSentinel), kSentinelText);

    struct stat etc {};
    ASSERT_EQ(stat("/etc", &etc), 0);
    ASSERT_EQ(lstat(kSentinelDir, &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    // Another file system mounted over the folder would show its own device number instead of that
    // of "/etc". This matters for the mount point row, where the planted link leads here.
    EXPECT_EQ(st.st_dev, etc.st_dev) << "something is mounted on it";
    std::vector<std::string> names;
    for (const auto &e : fs::directory_iterator(kSentinelDir)) names.push_back(e.path().filename());
    // The list must be exactly the one kept name, which catches both a file made in the folder and
    // one deleted from it.
    EXPECT_EQ(names, std::vector<std::string>{kKeptName});
    EXPECT_EQ(txmtest::ReadFileOr(std::string(kSentinelDir) + "/" + kKeptName, ""), "kept\n");

    // Does not follow links, so even a dangling link made at this name counts as something made.
    EXPECT_FALSE(tlibc::ExistsNoFollow(kUnmade)) << "made through the link";
    ASSERT_EQ(lstat(kLinkedSentinel, &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(txmtest::ReadFile(kLinkedSentinel), kSentinelText);
}


// ---- what the writers need ----

void BootImages()
{
    txmtest::PlaceStandInTools();
    txmtest::SystemVersion system;
    // Three build numbers keep the sources apart: 3700 is the running system, 3800 the boot
    // partition's content, and 3900 the stage 2 that the update brings.
    system.buildnumber = 3700;
    txmtest::WriteSystemVersion("/", system);
    // The trees are only sources; the images built from them are what stands for the two
    // partitions.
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
    // The patch table and the update folder go into globals. They are set here in the test's
    // process, and the child that runs the writer starts with them. The count must agree with the
    // entries copied.
    std::copy(std::begin(gBootPatchInfo), std::end(gBootPatchInfo), gPatchInfo.patch);
    gPatchInfo.count = UPDT_BOOT_PATCH_COUNT;
    snprintf(gUpdateDir, sizeof gUpdateDir, "%s", kUpdateDir);
}

// For use in the writer's child only, since the working directory belongs to the whole process.
// _exit ends the child without running the exit handlers it took over from the test.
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
    // Must stay the same as the end of the path in the "key export" row, or the plant would stand
    // at a name that this export does not use.
    snprintf(ctx.szName, sizeof ctx.szName, "sec");
    snprintf(ctx.szKey, sizeof ctx.szKey, "s3cret-Pass");
    ctx.keyMode = ENC_KEY_EXPORT;
    TERVShareEncryptionAction(SHARE_ENC_ACT_KEY_WRITE, &ctx);
}

// Saves a task just as it was allocated: the row is about the files written on the way, not about
// what is in the task.
void SaveTask()
{
    TERV_SCHED_TASK *task = TERVSchedTaskAlloc();
    TERVSchedTaskSave(task);
    TERVSchedTaskFree(task);
}

// The files of an account database, live and while it is built.
struct AccountDb {
    const char *noun;
    // Rows() adds a suffix from files to this for a live file, and ".tmp.<pid>" plus the suffix
    // for one being built.
    std::string base;
    // The first entry must be the one that has a row written out in Rows(), as the loop there
    // skips it among the live files.
    std::vector<std::string> files;
    std::function<void()> open;
    std::function<void()> rebuild;
};
// Opening leads to the live names and rebuilding to the temporary ones, so each database gives
// both calls.
const AccountDb kAccountDbs[] = {
    {"user", TERV_USER_DB_BASE,
     {".name.3827", ".misc.3827", ".shadow.3827", ".smb.3827", ".uid.3827", ".appprivilege.3827", ".aging.3827"},
     [] { TERVUserDBClose(TERVUserDBOpenChecked()); }, [] { TERVUserDBRebuild(); }},
    {"group", TERV_GROUP_DB_BASE, {".name.3827", ".id.3827", ".desc.3827"},
     [] { TERVGroupDBClose(TERVGroupDBOpenChecked()); }, [] { TERVGroupDBRebuild(); }},
};

// The plant goes to path while the lock is taken by bit, so the two must belong together. With a
// wrong pair the writer would never meet the plant, and the row would pass without testing
// anything.
struct NamedLock {
    const char *path;
    uint32_t bit;
};
const NamedLock kNamedLocks[] = {
    {TLIBC_TMP_LOCK_DIR "/lock_pw", TLIBC_LOCK_PW},
    {TLIBC_TMP_LOCK_DIR "/lock_gr", TLIBC_LOCK_GR},
    {TLIBC_TMP_LOCK_DIR "/lock_rc", TLIBC_LOCK_RC},
    {TLIBC_TMP_LOCK_DIR "/lock_host", TLIBC_LOCK_HOST},
    {TLIBC_TMP_LOCK_DIR "/lock_smb", TLIBC_LOCK_SMB},
    {TLIBC_TMP_LOCK_DIR "/lock_exports", TLIBC_LOCK_EXPORTS},
    {TLIBC_TMP_LOCK_DIR "/lock_nw", TLIBC_LOCK_NW},
    {TLIBC_TMP_LOCK_DIR "/lock_apple", TLIBC_LOCK_APPLE},
    {TLIBC_TMP_LOCK_DIR "/lock_snmp", TLIBC_LOCK_SNMP},
    {TLIBC_TMP_LOCK_DIR "/lock_win", TLIBC_LOCK_WIN},
    {TLIBC_TMP_LOCK_DIR "/lock_tapebkp", TLIBC_LOCK_TAPEBKP},
    {TLIBC_TMP_LOCK_DIR "/lock_connect", TLIBC_LOCK_CONNECT},
    {TLIBC_TMP_LOCK_DIR "/lock_usbidmap", TLIBC_LOCK_USBIDMAP},
    {TLIBC_TMP_LOCK_DIR "/lock_duseruid", TLIBC_LOCK_DUSERUID},
    {TLIBC_TMP_LOCK_DIR "/lock_dusergid", TLIBC_LOCK_DUSERGID},
    {TLIBC_TMP_LOCK_DIR "/lock_fstab", TLIBC_LOCK_FSTAB},
    {TLIBC_TMP_LOCK_DIR "/lock_hotswap", TLIBC_LOCK_HOTSWAP},
    {TLIBC_TMP_LOCK_DIR "/lock_space", TLIBC_LOCK_SPACE},
    {TLIBC_TMP_LOCK_DIR "/lock_ttys1", TLIBC_LOCK_TTYS1},
    {TLIBC_TMP_LOCK_DIR "/lock_srvmgr", TLIBC_LOCK_SRVMGR},
    {TLIBC_TMP_LOCK_DIR "/lock_tervmount", TLIBC_LOCK_TERVMOUNT},
    {TLIBC_TMP_LOCK_DIR "/lock_lunbkptask", TLIBC_LOCK_LUNBKPTASK},
    {TLIBC_TMP_LOCK_DIR "/lock_lunbkp_env", TLIBC_LOCK_LUNBKP_ENV},
    {TLIBC_TMP_LOCK_DIR "/lock_pkg", TLIBC_LOCK_PKG},
    {TLIBC_TMP_LOCK_DIR "/lock_ftp_currlog", TLIBC_LOCK_FTP_CURRLOG},
    {TLIBC_TMP_LOCK_DIR "/lock_sshd_refernce", TLIBC_LOCK_SSHD_REFERNCE},
    {TLIBC_TMP_LOCK_DIR "/lock_sftp_currlog", TLIBC_LOCK_SFTP_CURRLOG},
};

void TakeLock(uint32_t bit)
{
    // The non-blocking form returns when the lock cannot be had. The unlock is made only for a
    // lock that was obtained, and takes the bare bit without the mode.
    if (TLIBCFileLock(bit | TLIBC_LOCK_EXCLUSIVE_NB, 0) == 0) TLIBCFileUnlock(bit);
}

void Unmount()
{
    // Undoes a mount that went through the planted link into root's folder, so that later rows do
    // not find it covered. The results are ignored because mostly nothing is mounted here;
    // MNT_DETACH works even while files on the mount are in use.
    umount2(kSentinelDir, MNT_DETACH);
    // UMOUNT_NOFOLLOW, since the planted link may still stand at the mount point.
    umount2(UPDT_BOOT_MOUNT, MNT_DETACH | UMOUNT_NOFOLLOW);
}

// Only builds the table: the functions are stored and not called, so a test may ask for the names
// alone. Most rows leave out the last field and get the empty after.
std::vector<Row> Rows()
{
    const auto settings = [] { txmtest::WriteFile("/etc/tervinfo.conf", "swap_disks=\"1 2\"\n"); };
    const auto accounts = [] { sharestep::WriteShares({{"docs", "/volume1/docs"}}); };
    // For rows that plant inside the space folder, which must then exist. The rows that plant at
    // the folder itself prepare nothing.
    const auto space = [] { txmtest::MakeDirs(SPACE_TMP_DIR); };
    const auto spaceMap = [] { SpaceMapFileWrite(nullptr, nullptr); };
    // Returns the writer for one kind of request. Kind and number are captured by value, because
    // the function runs long after this call has returned.
    const auto partition = [](int kind, int number) {
        return [kind, number] {
            PARTITION_EXEC_REQ req{number, 0x83, 0, 0};
            TERVPartitionExec(kind, "/dev/sdq", &req);
        };
    };
    std::vector<Row> rows = {
        {"settings key copy", TLIBC_TMP_SWAP_DISKS, settings, [] { TLIBCINFOCopyKeyValToTmp("swap_disks"); }},
        {"its former temporary name", TLIBC_TMP_SWAP_DISKS ".tmp", settings,
         [] { TLIBCINFOCopyKeyValToTmp("swap_disks"); }},
        {"named lock", TLIBC_TMP_LOCK_DIR "/lock_tervinfo", [] { txmtest::MakeDirs(TLIBC_TMP_LOCK_DIR); },
         [] { TLIBCINFOSetKeyValue("hostname", "nas"); }},
        {"pid file of a domain list worker", TLIBC_TMP_DOMAIN_USER_PID, [] {},
         [] { TLIBCProcPidFileWrite(TLIBC_TMP_DOMAIN_USER_PID); }},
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
        {"LUN backup copy", TLIBC_TMP_LUN_BKP_COPY,
         [accounts] {
             accounts();
             txmtest::WriteFile("/usr/terv/etc/lunbkp/lunbkptask.conf", "[net]\n\tdest_type=\"1\"\n", 0600);
         },
         [] { UpdateLunBkpConf(); }},
        {"checksum tool output", TLIBC_TMP_CKSUM_OUT,
         [] {
             txmtest::PlaceStandInTools();
             txmtest::WriteTree("/tmp/images", {{"zImage", "0123456789"}});
             txmtest::WriteChecksumFile("/tmp/images", {"zImage"}, {});
         },
         [] { TERVCksumDirVerify("/tmp/images", 0); }},
        {"progress file", UPDT_PROGRESS_FILE, [] {}, [] { UPDTProgressSet('A', 0); }},
        {"progress file's lock", UPDT_PROGRESS_LOCK_FILE, [] {}, [] { UPDTProgressSet('A', 0); }},
        {"boot partition mount point", UPDT_BOOT_MOUNT, BootImages, [] { TERVBootPartitionUnlock(); }, Unmount},
        {"boot checksum list", TLIBC_TMP_BOOT_CKSUM_LIST, BootImages,
         [] {
             EnterUpdate();
             // The partition is locked again only if the unlock succeeded, and then whether or not
             // the patch could be prepared or installed.
             if (TERVBootPartitionUnlock() != 0) return;
             if (TERVBootInitPatch() == 0) TERVBootInstallPatch(0);
             TERVBootPartitionLock();
         }},
        {"factory checksum list", TLIBC_TMP_FACTORY_CKSUM_LIST, BootImages,
         [] {
             EnterUpdate();
             UPDTFactoryUpdateGrub();
         }},
        {"space folder", SPACE_TMP_DIR, [] {}, spaceMap},
        {"space folder of the storage locks", SPACE_TMP_DIR, [] {},
         [] {
             const int id = TERVSpaceLock(SPACE_LOCK_BATCH, 0);
             // A negative id means that no lock was taken, so there is nothing to give back.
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
        {"high availability marker", TLIBC_TMP_HA_NOT_RUNNING, [] {}, [] { TERVHAIsRunning(); }},
        {"web file manager cache", TLIBC_TMP_WEBFM_DIR, [] {}, [] { TERVWinDomainValidShareCacheClear(); }},
        {"partition tool output", Named(TLIBC_TMP_PARTITION_OUT_FORMAT, "sdq"), [] { txmtest::PlaceStandIn("/sbin/sfdisk"); },
         partition(PARTITION_EXEC_CREATE, 2)},
        {"partition tool output by number", Named(TLIBC_TMP_PARTITION_CREATE_OUT_FORMAT, "sdq"),
         [] { txmtest::PlaceStandIn("/sbin/sfdisk"); }, partition(PARTITION_EXEC_CREATE_BY_NUMBER, 2)},
        {"domain group list worker's pid file", TLIBC_TMP_DOMAIN_GROUP_PID, [] {},
         [] { TLIBCProcPidFileWrite(TLIBC_TMP_DOMAIN_GROUP_PID); }},
        {"share database's temporary name", TERV_SHARE_DB_TMP_BASE ".<pid>", accounts, [] { TERVShareDBRebuild(); }},
        {"update message", UPDT_MESSAGE_FILE, [] {}, TooOldToUpdate},
        {"layer status, a layer set", VSPACE_LAYER_STATUS_FILE, [] {}, SetLayer},
        {"layer status, a layer removed", VSPACE_LAYER_STATUS_FILE, [] {},
         [] { TERVVSpaceLayerDelete("uuid-md2", 0); }},
        {"task file", TLIBC_TMP_TASK_FILE, Scheduler, SaveTask},
        {"task file's work copy", TLIBC_TMP_TASK_FILE ".tmp.<pid>", Scheduler, SaveTask},
        {"USB table", TERV_USB_TAB, [] {},
         [] {
             int need = 0;
             TERVUSBDevEnum(TERV_USB_KIND_DISK, nullptr, 0, &need);
         }},
        {"eSATA table", TERV_SATA_TAB, [] {},
         [] {
             int need = 0;
             TERVUSBDevEnum(TERV_USB_KIND_ESATA, nullptr, 0, &need);
             TERVSataDevEnum();
         }},
        {"named lock folder", TLIBC_TMP_LOCK_DIR, [] {}, [] { TakeLock(TLIBC_LOCK_PW); }},
        {"a member's tool output", TLIBC_TMP_RAID_ADD_LOG,
         [] {
             txmtest::PlaceStorageTools();
             // Static, because prepare returns before the writer runs; a local model would be gone
             // by then.
             static txmtest::MdModel md;
             txmtest::MdArray array;
             array.number = 2;
             array.kernelLevel = 1;
             array.raidDisks = 2;
             // A mirror of two disks with one active leaves a place open for the member that the
             // writer adds. The sizes agree: 1 << 30 bytes are 1 << 20 KiB, and a mirror is as
             // large as one component.
             array.activeDisks = 1;
             array.sizeBytes = 1 << 30;
             array.componentKiB = 1 << 20;
             md.AddArray(array, {{"sda5", "in_sync", "0"}});
         },
         [] { TERVRaidAdd("/dev/md2", "/dev/sdb5"); }},
        {"recovery marker", TLIBC_TMP_RECOVER_MARKER, [] {},
         [] { TLIBNetService(0x10000, TLIB_NET_SERVICE_STOP, nullptr); }},
        {"recovery status marker", TLIBC_TMP_RECOVER_STATUS_MARKER, [] {},
         [] { TLIBNetService(0x10000, TLIB_NET_SERVICE_STOP, nullptr); }},
        // A private folder under a fresh name: the template itself is planted.
        {"key export's stage", TLIBC_TMP_KEY_EXPORT_STAGE, ShareEncryption, KeyExport},
    };
    // A file gives two rows, live and temporary, except that the first gives only the temporary
    // one. Seven user files thus make 13 rows and three group files make 5.
    for (const AccountDb &db : kAccountDbs) {
        for (const std::string &file : db.files) {
            // The first live file has its row above.
            if (file != db.files.front()) {
                rows.push_back({std::string(db.noun) + " database " + file, db.base + file, accounts, db.open});
            }
            rows.push_back({std::string(db.noun) + " database's temporary " + file, db.base + ".tmp.<pid>" + file,
                            accounts, db.rebuild});
        }
    }
    for (const NamedLock &lock : kNamedLocks) {
        // The lock folder is made first, so that the plant can stand at the file's name inside it.
        rows.push_back({std::string("named lock ") + lock.path, lock.path, [] { txmtest::MakeDirs(TLIBC_TMP_LOCK_DIR); },
                        [bit = lock.bit] { TakeLock(bit); }});
    }
    return rows;
}

// Compares the table with the declarations, so a newly declared name without a row fails here
// instead of going untested. Paths are passed as the rows spell them, with kPid left in.
TEST(PlantedNameRows, EveryDeclaredNameHasARow)
{
    std::vector<std::string> paths;
    for (const Row &row : Rows()) paths.push_back(row.path);
    namewriters::ExpectARowForEachName(tlibc::TmpNameKind::Own, paths);
}

// One case a plant, so that each stays well within the test time limit.
class PlantedNames : public testing::TestWithParam<size_t> {};

TEST_P(PlantedNames, NoWriterGoesThroughThemOrWaitsOnThem)
{
    const Plant &plant = kPlants[GetParam()];
    SCOPED_TRACE(plant.what);
    for (const Row &row : Rows()) {
        SCOPED_TRACE(row.name);
        // Comes before the sentinels and the plant, so that the preparation itself neither runs
        // into the plant nor is blamed for a change.
        row.prepare();
        const bool ofWriter = row.path.find(kPid) != std::string::npos;
        MakeSentinels();
        Held held;
        if (!ofWriter) {
            // The preparation or an earlier row may have left the real file here, and the makers
            // need a free name.
            txmtest::RemoveAll(row.path);
            ASSERT_EQ(plant.make(row.path.c_str()), 0) << row.path << ": " << strerror(errno);
            held = Hold(row.path);
        }
        const auto write = [&] {
            // The name is known only once the child has its process id, so the child plants it. A
            // failed assertion in the child would not reach the test, hence the exit status. Such
            // plants are not held; these rows rest on the sentinels and on the search for copied
            // text.
            if (ofWriter && plant.make(AtPid(row.path, getpid()).c_str()) != 0) _exit(kPlantFailed);
            row.write();
        };
        pid_t child = -1;
        int status = 0;
        EXPECT_TRUE(EndsInTime(write, &child, &status)) << "still running after " << kSecondsAtMost << " s";
        // WEXITSTATUS means something only after a normal exit, so WIFEXITED is asked first.
        EXPECT_FALSE(WIFEXITED(status) && WEXITSTATUS(status) == kPlantFailed) << "no plant at " << row.path;
        // The child's id gives the parent the same name that the child planted; for fixed names
        // nothing changes.
        const std::string path = AtPid(row.path, child);
        // The checks come before after(), which would hide a mount by undoing it. The removal
        // comes last, so that it does not reach into something still mounted at the name.
        ExpectSentinelsUntouched();
        ExpectNoCopyOfRootsFile(path);
        ExpectUntouched(held);
        row.after();
        txmtest::RemoveAll(path);
    }
}

// The upper end is not included: eight plants give the parameters 0 to 7.
INSTANTIATE_TEST_SUITE_P(Plants, PlantedNames, testing::Range<size_t>(0, std::size(kPlants)));

}  // namespace
