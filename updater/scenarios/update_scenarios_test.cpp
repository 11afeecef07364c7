// End to end: the built updater on a fixture machine, one sandbox a row. The
// machine has a boot partition with the images of build 3800 at
// "/dev/tervboot2", a factory partition at "/dev/tervboot1", a system
// partition at "/dev/md0" (a RAID model), and an update of build 3900 from
// the fixture builder. Each row says what differs.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/sem.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "disk_system.h"
#include "err_messages.h"
#include "txm_fixture.h"
#include "txm_lock_holder.h"
#include "txm_test.h"
#include "update_log.h"
#include "updt_config_update.h"
#include "updt_mount.h"
#include "updt_report.h"

namespace fs = std::filesystem;

extern char **environ;

namespace {

using Lines = std::vector<std::string>;
using Files = std::map<std::string, std::string>;
using txmtest::SystemVersion;

const std::string kUpdater = UPDATER_PATH;
const std::string kVolumeUpdate = "/volume1/upd@te";
const std::string kOutsideUpdate = "/tmp/upd@te";  // for rows whose volume is small
const std::string kBootMount = "/tmp/bootmnt";
const std::string kBackup = "/volume1/tervb@ckup";
const std::string kFlasherLog = "/tmp/afulnx_26_64.log";
const std::string kHwVersion = "/proc/sys/kernel/terv_hw_version";
constexpr key_t kBootSemKey = 0x09335808;

const Files kOldBoot = {{"zImage", "kernel image of build 3800\n"},
                        {"rd.gz", "ram disk of build 3800\n"},
                        {"grub_cksum.terv", "boot loader checksums of build 3800\n"}};
const std::string kOldStage = "factory boot loader stage of build 3000\n";
const std::string kNewStage = "factory boot loader stage of build 3900\n";
// The boot images in the order the install walks them.
const Lines kBootImages = {"zImage", "rd.gz", "vender", "grub_cksum.terv", "hda1.tgz", "updater", "VERSION"};
// The system-migration set copied into ".terv/patch".
const Lines kPatchSet = {"zImage",       "rd.gz",
                         "grub_cksum.terv",
                         "updater",      "VERSION",
                         "bios.ROM",     "afulnx_26_64",
                         "amifldrv_mod64_2_6_32.o", "amifldrv_mod64_3_2_11.o",
                         "amifldrv_mod64.o"};

// ---- the configuration migration's effects ----

// One file a migration step changes: its content before, after (nullopt:
// removed), and the step's row (build, event, which table). A new step with
// a visible effect gets a line here.
struct Effect {
    std::string path, before;
    std::optional<std::string> after;
    uint32_t build;
    int event;
    bool checkTable = false;
};

const std::string kNewProfile = "profile of build 3900\n";

const std::vector<Effect> kEffects = {
    {"/usr/terv/etc/manutil.conf", "utility settings\n", std::nullopt, 0, UPDT_CONFIG_BEFORE_SERVICE_START},
    {"/usr/terv/etc/php.ini", "old php settings\n", std::nullopt, 0, UPDT_CONFIG_BEFORE_SERVICE_START},
    // Restored from "/etc.defaults/profile".
    {"/etc/profile", "profile of build 3800\n", kNewProfile, 3827, UPDT_CONFIG_BEFORE_SERVICE_START},
    {"/var/lib/dpkg/status", "Package: old\n", "", 0, UPDT_CONFIG_BEFORE_NETWORK_START, true},
    {"/etc/crontab",
     "0\t3\t*\t*\t*\troot\t/usr/bin/vacuumdb -a\n"
     "0\t1\t*\t*\t*\troot\t/bin/rm -f /var/log/*.html\n"
     "30\t2\t*\t*\t*\troot\t/usr/terv/bin/tervlocalbkp -a \"daily\"\n",
     "30\t2\t*\t*\t*\troot\t/usr/terv/bin/tervlocalbkp -a \"daily\"\n", 0, UPDT_CONFIG_BEFORE_SERVICE_START},
    // The configured zone applied again.
    {"/etc/TZ", "UTC0\n", "FJT-12\n", 0, UPDT_CONFIG_BEFORE_SERVICE_START},
    {"/etc/sysconfig/clock", "ZONE=Timezone/UTC\nUTC=false\nARC=false\n", "ZONE=Timezone/Fiji\nUTC=false\nARC=false\n", 0,
     UPDT_CONFIG_BEFORE_SERVICE_START},
    {"/etc/ntp.conf", "driftfile /var/lib/ntp/drift\nserver a.example\nserver b.example\n", "server a.example prefer\n",
     3199, UPDT_CONFIG_BEFORE_SERVICE_START},
};

// What the new rows log when they fail; none of it may appear.
const Lines kRowFailures = {"get timezone failed",          "set timezone failed",
                            "Failed to set ldap to",        "Failed to set winbind to",
                            "Failed to get poweroff task",  "set section fail!",
                            "Fail to set autoupdate schedule", "Fail to remove autoupdate schedule",
                            "failed to exec 3199",          "failed to exec 3142",
                            "failed to exec 3157",          "failed to exec 3736",
                            "failed to exec 3798",          "failed to exec 3134",
                            "failed to exec 3187",          "failed to exec 3202",
                            "failed to exec 3816"};

// The builds of the update table's rows that have one, in table order: a
// full update logs "update config for version" for each row it runs. A new
// step with a build gets its place here.
const std::vector<uint32_t> kUpdateRowBuilds = {2170, 2173, 2177, 2178, 2198, 2201, 2205, 2205, 2520, 2532,
                                                2534, 2558, 2615, 2615, 2636, 3199, 3134, 3142, 3157, 3174,
                                                3174, 3186, 3187, 3202, 3716, 3738, 3736, 3744, 3763, 3763,
                                                3767, 3768, 3790, 3792, 3798, 3816, 3827};

// What a full update from the previous build logs of the rows with a build.
std::vector<std::string> RowsRun(uint32_t previousBuild)
{
    std::vector<std::string> lines;
    for (uint32_t build : kUpdateRowBuilds) {
        if (build >= previousBuild) lines.push_back("update config for version: " + std::to_string(build));
    }
    return lines;
}

std::vector<std::string> RowsLogged()
{
    std::vector<std::string> lines;
    for (const auto &m : txmtest::SyslogMessages()) {
        if (m.rfind("update config for version: ", 0) == 0) lines.push_back(m);
    }
    return lines;
}

// A run for an event from a previous build: the rows of its event (the
// update table's every row for "all", which is what a full update runs).
bool Applies(const Effect &e, uint32_t previousBuild, int event)
{
    if (event == UPDT_CONFIG_ALL ? e.checkTable : e.event != event) return false;
    return e.build == 0 || e.build >= previousBuild;
}

void ArrangeEffects()
{
    for (const auto &e : kEffects) txmtest::WriteFile(e.path, e.before);
    // A configured zone with its zone file and short form.
    const std::string zones = "/usr/share/zoneinfo/Timezone/";
    txmtest::WriteFile(zones + "Fiji", txmtest::ReadFile("/usr/share/zoneinfo/Pacific/Fiji"));
    txmtest::WriteFile(zones + "tzlist", "Fiji=FJT-12\n");
    txmtest::WriteFile("/etc/tervinfo.conf", txmtest::ReadFileOr("/etc/tervinfo.conf", "") + "timezone=\"Fiji\"\n");
    txmtest::WriteFile("/etc.defaults/profile", kNewProfile);
}

// event 0: no migration ran.
void CheckEffects(uint32_t previousBuild, int event)
{
    for (const auto &e : kEffects) {
        SCOPED_TRACE(e.path);
        std::optional<std::string> want = e.before;
        if (event != 0 && Applies(e, previousBuild, event)) want = e.after;
        if (!want) EXPECT_FALSE(tlibc::ExistsNoFollow(e.path));
        else if (!tlibc::ExistsNoFollow(e.path)) ADD_FAILURE() << "missing";
        else EXPECT_EQ(txmtest::ReadFile(e.path), *want);
    }
}

// ---- the progress file ----

// Stands for the decompression's own lines: none or more 'C' lines of 0 to 70.
const std::string kDecompressing = "C:0..70";

// Every progress line, in order. The updater takes its progress file only
// as a regular file, which keeps only the last line, so runs go under strace
// and the lines are read from the writes it saw to that file.
class ProgressRecorder {
public:
    ProgressRecorder() { unlink(kTrace); }
    ~ProgressRecorder() { unlink(kTrace); }
    ProgressRecorder(const ProgressRecorder &) = delete;
    ProgressRecorder &operator=(const ProgressRecorder &) = delete;

    // The command line that runs args with its progress writes traced. With
    // stopAt, the process stops at its stopAt-th progress write.
    Lines Traced(const Lines &args, int stopAt = 0) const
    {
        Lines argv{"/usr/bin/strace", "-f", "-qq", "-A", "-s", "256", "-o", kTrace, "-e", "trace=write", "-P", UPDT_PROGRESS_FILE};
        if (stopAt > 0) argv.insert(argv.end(), {"-e", "inject=write:signal=STOP:when=" + std::to_string(stopAt)});
        // The leak checker cannot run under a tracer.
        const char *asan = getenv("ASAN_OPTIONS");
        argv.insert(argv.end(), {"-E", std::string("ASAN_OPTIONS=") + (asan != nullptr ? std::string(asan) + ":" : "") +
                                           "detect_leaks=0"});
        argv.push_back("--");
        argv.insert(argv.end(), args.begin(), args.end());
        return argv;
    }

    // The lines written since the last call, "A:10" for "A:10:      ".
    Lines Take()
    {
        const std::string text = Written();
        Lines lines;
        const std::regex line(R"(([A-Z]):(-?\d+):      )");
        for (std::sregex_iterator it(text.begin() + static_cast<long>(taken_), text.end(), line), end; it != end; ++it)
            lines.push_back((*it)[1].str() + ":" + (*it)[2].str());
        taken_ = text.size();
        return lines;
    }

    // Waits until the line has been written.
    bool WaitFor(const std::string &wanted, int seconds) const
    {
        const std::string text = wanted + ":      ";
        for (int i = 0; i < seconds * 100; ++i) {
            if (Written().find(text, taken_) != std::string::npos) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

    // The process that wrote the first progress line.
    static pid_t Writer()
    {
        const std::string trace = txmtest::ReadFileOr(kTrace, "");
        return trace.empty() ? -1 : static_cast<pid_t>(std::stol(trace));
    }

private:
    static constexpr const char *kTrace = "/run/progress.trace";

    // What the traced writes to the progress file carried, in order.
    static std::string Written()
    {
        std::string out;
        const std::regex write(R"re(write\(\d+, "([^"]*)")re");
        std::istringstream in(txmtest::ReadFileOr(kTrace, ""));
        std::smatch m;
        for (std::string l; std::getline(in, l);)
            if (std::regex_search(l, m, write)) out += m[1].str();
        return out;
    }

    size_t taken_ = 0;
};

bool IsDecompressing(const std::string &line)
{
    std::smatch m;
    static const std::regex c(R"(C:(\d+))");
    return std::regex_match(line, m, c) && std::stoi(m[1].str()) <= 70;
}

bool MatchProgress(const Lines &want, size_t i, const Lines &got, size_t j)
{
    if (i == want.size()) return j == got.size();
    if (want[i] == kDecompressing) {
        if (MatchProgress(want, i + 1, got, j)) return true;
        return j < got.size() && IsDecompressing(got[j]) && MatchProgress(want, i, got, j + 1);
    }
    return j < got.size() && want[i] == got[j] && MatchProgress(want, i + 1, got, j + 1);
}

std::string Join(const Lines &lines)
{
    std::string s;
    for (const auto &l : lines) s += (s.empty() ? "" : ", ") + l;
    return s;
}

Lines operator+(Lines a, const Lines &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

Lines Attempts(int n)
{
    return Lines(static_cast<size_t>(n), "P:60");
}

const Lines kEntered = {"A:0", "A:10"};
const Lines kAnalysed = kEntered + Lines{"A:100"};
const Lines kToInstall = {"P:0", "P:10", "P:30", "P:40"};
const Lines kLocked = {"P:70", "P:80"};
const Lines kDecompressed = {"C:0", kDecompressing, "C:70"};
const Lines kReady = {"C:100", "R:0", "R:0"};
const Lines kSuccess = kAnalysed + kToInstall + Attempts(1) + kLocked + Lines{"P:100"} + kDecompressed + kReady;
// After a flashed or staged BIOS.
const Lines kSuccessWithBios =
    kAnalysed + kToInstall + Attempts(1) + kLocked + Lines{"P:90", "P:100"} + kDecompressed + kReady;
const Lines kNoCopy = kToInstall + Attempts(1) + kLocked + Lines{"P:100", "C:0"} + kReady;

// ---- the machine and its partitions ----

const std::string kStartLog = "Start of the update...";
const std::string kUpgradeLog = "Upgrade from version 4.2.0.3800 to version 4.2.0.3900";
const std::string kDoneLog = "Congratulation!! The update has been completed!!";

std::string Failed(int result)
{
    return "Failed to accomplish the update! (errno = " + std::to_string(result) + ")";
}

struct Machine {
    bool network = false;                  // a network install: no "/initrd"
    bool makersBoard = false;              // the maker's main board (its DMI product name)
    std::string hwModel = "TX1215";        // the hardware model text
    int biosId = 50;                       // the machine's BIOS ("System ROM ID")
    SystemVersion running = {};            // build 3800
    std::optional<SystemVersion> disk = SystemVersion{};  // the system on /dev/md0; nullopt: no file system
};

// What the boot partition holds after the run, against before it.
enum class Boot {
    Unchanged,       // byte for byte
    Installed,       // the update's images and a list that verifies them
    BadList,         // the update's images, listed, but the list does not verify them
    KernelKept,      // the images up to hda1.tgz new, the rest and the old list as before
};

// What the volume holds after the run.
enum class Volume { Nothing, Decompressed, Moved };

struct Scenario {
    const char *name;
    Machine machine = {};
    Lines args = {};
    std::function<void(txmtest::UpdateRecipe &)> update = nullptr;
    int status = 0;
    Lines progress = kSuccess;
    Lines log = {kStartLog, kUpgradeLog, kDoneLog};  // the updater's log
    Lines messages = {};   // system log lines (their beginnings), in this order among the others
    int unlocks = 2;       // mounts of the boot and factory partitions
    Boot boot = Boot::Installed;
    bool backupLeft = false;
    Volume volume = Volume::Decompressed;
    bool migrated = true;
    std::string extramsg = "";
    bool factoryWritten = false;
    Lines flasher = {"/s", "bios.ROM /u"};  // the vendor flasher's runs
    bool biosStaged = false;
    std::string updateDir = kVolumeUpdate;
    unsigned volumeKiB = 0;  // a tmpfs of this size at /volume1; 0 keeps the sandbox's
    bool byName = false;     // started as "updater", without a directory
};

void PrintTo(const Scenario &s, std::ostream *os)
{
    *os << s.name;
}

// The regular files below dir by relative path, without "lost+found".
Files FilesOf(const std::string &dir)
{
    Files files;
    if (!tlibc::ExistsNoFollow(dir)) return files;
    for (auto it = fs::recursive_directory_iterator(dir); it != fs::recursive_directory_iterator(); ++it) {
        if (it->path().filename() == "lost+found") {
            it.disable_recursion_pending();
            continue;
        }
        if (it->is_regular_file() && !it->is_symlink())
            files[fs::relative(it->path(), dir).string()] = txmtest::ReadFile(it->path().string());
    }
    return files;
}

// Mounts the partition read-only while fn looks at it.
void LookAt(const std::string &node, const char *fsType, const std::function<void(const std::string &)> &fn)
{
    const std::string dir = "/run/look";
    txmtest::MakeDirs(dir);
    ASSERT_EQ(mount(node.c_str(), dir.c_str(), fsType, MS_RDONLY, nullptr), 0) << node << ": " << strerror(errno);
    fn(dir);
    umount(dir.c_str());
}

// Bytes that do not compress (and no zeros, which xz would write sparse).
std::string Noise(size_t size)
{
    std::string bytes(size, '\0');
    uint32_t x = 2463534242u;
    for (char &c : bytes) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        c = static_cast<char>(x | 1);
    }
    return bytes;
}

// The paths whose entries differ, rather than the whole trees: they hold
// the updater itself.
void ExpectSameTree(const txmtest::TreeSnapshot &got, const txmtest::TreeSnapshot &want)
{
    Lines differ;
    for (const auto &[path, entry] : got) {
        auto it = want.find(path);
        if (it == want.end()) differ.push_back("added " + path);
        else if (it->second != entry) differ.push_back("changed " + path);
    }
    for (const auto &[path, entry] : want) {
        if (!got.count(path)) differ.push_back("removed " + path);
    }
    EXPECT_TRUE(differ.empty()) << Join(differ);
}

void ExpectSameFiles(const Files &got, const Files &want)
{
    txmtest::TreeSnapshot a(got.begin(), got.end()), b(want.begin(), want.end());
    ExpectSameTree(a, b);
}

bool Mounted(const std::string &point)
{
    return txmtest::ReadFile("/proc/self/mounts").find(" " + point + " ") != std::string::npos;
}

int BootSemaphore()
{
    int id = semget(kBootSemKey, 1, 0);
    return id < 0 ? -1 : semctl(id, 0, GETVAL);
}

Lines ListedNames(const std::string &list)
{
    Lines names;
    std::istringstream in(list);
    for (std::string line; std::getline(in, line);) {
        std::istringstream words(line);
        std::string cksum, size, name;
        if (words >> cksum >> size >> name && cksum[0] != '#') names.push_back(name);
    }
    return names;
}

Lines FlasherRuns()
{
    return txmtest::Lines(txmtest::ReadFileOr(kFlasherLog, ""));
}

void ExpectMessagesInOrder(const Lines &wanted)
{
    const Lines got = txmtest::SyslogMessages();
    size_t j = 0;
    for (const auto &w : wanted) {
        while (j < got.size() && got[j].rfind(w, 0) != 0) ++j;
        if (j == got.size()) {
            ADD_FAILURE() << "not logged (in this order): " << w << "\nlog:\n" << Join(got);
            return;
        }
        ++j;
    }
}

class UpdateMachine : public testing::Test {
protected:
    // The machine and the update of a row; returns the update directory's
    // files before the run.
    void Prepare(const Scenario &s)
    {
        const Machine &m = s.machine;
        disktest::SetModel(true);
        txmtest::WriteFile("/etc.defaults/tervinfo.conf", "maxlanport=\"2\"\n" +
                                                               txmtest::ReadFile("/etc.defaults/tervinfo.conf"));
        txmtest::WriteSystemVersion("/", m.running);
        txmtest::WriteFile("/etc/tervinfo.conf", "maxlanport=\"1\"\n");
        txmtest::WriteFile(kHwVersion, m.hwModel + "\n");
        if (m.makersBoard) txmtest::WriteFile("/sys/class/dmi/id/product_name", "Verezaz\n");
        if (m.network) txmtest::RemoveAll("/initrd");
        ArrangeEffects();

        txmtest::WriteTree("/run/boot", kOldBoot);
        txmtest::BuildPartition("/run/boot.img", "/run/boot", txmtest::BootPartition());
        txmtest::WriteTree("/run/factory", {{"boot/grub/stage2", kOldStage}});
        txmtest::BuildPartition("/run/factory.img", "/run/factory", txmtest::FactoryPartition());
        disktest::AttachDisk(m.disk ? disktest::Disk::System : disktest::Disk::Raw, m.disk.value_or(SystemVersion{}));

        if (s.volumeKiB != 0) {
            ASSERT_EQ(umount2("/volume1", MNT_DETACH), 0) << strerror(errno);
            txmtest::MountTmpfs("/volume1", s.volumeKiB);
        }

        txmtest::UpdateRecipe recipe = txmtest::DefaultUpdate(kUpdater);
        recipe.bios.romId = 50;
        recipe.bios.systemRomId = m.biosId;
        recipe.bios.log = kFlasherLog;
        if (s.update) s.update(recipe);
        txmtest::BuildUpdateDir(s.updateDir, recipe);

        update_ = FilesOf(s.updateDir);
        LookAt("/dev/tervboot2", "ext2", [&](const std::string &dir) { boot_ = txmtest::SnapshotTree({dir}); });
        LookAt("/dev/tervboot1", "ext2", [&](const std::string &dir) { factory_ = txmtest::SnapshotTree({dir}); });
        txmtest::SyslogClear();
    }

    std::string Update(const std::string &name) const
    {
        auto it = update_.find(name);
        return it == update_.end() ? "" : it->second;
    }

    // The boot images the update carries, in install order.
    Lines Present() const
    {
        Lines names;
        for (const auto &name : kBootImages) {
            if (update_.count(name)) names.push_back(name);
        }
        return names;
    }

    void CheckBoot(const Scenario &s)
    {
        LookAt("/dev/tervboot2", "ext2", [&](const std::string &dir) {
            if (s.boot == Boot::Unchanged) {
                ExpectSameTree(txmtest::SnapshotTree({dir}), boot_);
                return;
            }
            Files want = kOldBoot;
            want["checksum.terv"] = txmtest::ReadFile("/run/boot/checksum.terv");
            for (const auto &name : Present()) {
                want[name] = Update(name);
                if (s.boot == Boot::KernelKept && name == "hda1.tgz") break;
            }
            if (s.biosStaged) {
                for (const char *name : {"bios.ROM", "isflashx64.efi", "platform.ini"})
                    want[std::string("BIOS_Update/") + name] = Update(name);
            }
            Files got = FilesOf(dir);
            if (s.boot != Boot::KernelKept) {
                EXPECT_EQ(ListedNames(got["checksum.terv"]), Present());
                const std::string problem = txmtest::VerifyChecksumFile(dir);
                if (s.boot == Boot::Installed) EXPECT_EQ(problem, "");
                else EXPECT_NE(problem, "");
                got.erase("checksum.terv");
                want.erase("checksum.terv");
            }
            ExpectSameFiles(got, want);
        });
    }

    void CheckFactory(const Scenario &s)
    {
        LookAt("/dev/tervboot1", "ext2", [&](const std::string &dir) {
            if (!s.factoryWritten) {
                ExpectSameTree(txmtest::SnapshotTree({dir}), factory_);
                return;
            }
            EXPECT_EQ(txmtest::ReadFile(dir + "/boot/grub/stage2"), kNewStage);
            EXPECT_EQ(txmtest::ReadFile(dir + "/boot/grub/checksum.terv"),
                      txmtest::GrepCaseless(Update("checksum.terv"), "stage2"));
        });
    }

    void CheckVolume(const Scenario &s)
    {
        const std::string archive = Update("hda1.tgz");
        const bool archiveLeft = tlibc::ExistsNoFollow(s.updateDir + "/hda1.tgz");
        switch (s.volume) {
        case Volume::Decompressed: {
            txmtest::RunOptions input;
            input.input = archive;
            EXPECT_TRUE(txmtest::ReadFileOr("/volume1/TervUpgrade.tar", "none") == txmtest::Run({"/usr/bin/xz", "-dc"}, input).out);
            EXPECT_FALSE(tlibc::ExistsNoFollow("/volume1/TervUpgrade.tar.gz"));
            EXPECT_TRUE(archiveLeft);
            break;
        }
        case Volume::Moved:
            EXPECT_TRUE(txmtest::ReadFileOr("/volume1/TervUpgrade.tar.gz", "none") == archive);
            EXPECT_FALSE(tlibc::ExistsNoFollow("/volume1/TervUpgrade.tar"));
            EXPECT_FALSE(archiveLeft);
            break;
        case Volume::Nothing:
            for (const char *name : {"TervUpgrade.tar", "TervUpgrade.tar.gz", "TervUpgradePackages",
                                     "TervUpgradeIndexdb.tgz"})
                EXPECT_FALSE(tlibc::ExistsNoFollow(std::string("/volume1/") + name)) << name;
            EXPECT_TRUE(archiveLeft);
            break;
        }
        if (s.volume == Volume::Nothing) return;
        EXPECT_EQ(txmtest::ReadFileOr("/volume1/TervUpgradePackages/base.spk", "none"), Update("packages/base.spk"));
        EXPECT_EQ(txmtest::ReadFileOr("/volume1/TervUpgradeIndexdb.tgz", "none"), Update("indexdb.tgz"));
        LookAt("/dev/md0", "ext4", [&](const std::string &dir) {
            Files want;
            for (const auto &name : kPatchSet) want[name] = Update(name);
            ExpectSameFiles(FilesOf(dir + "/.terv/patch"), want);
        });
    }

    Files update_;
    txmtest::TreeSnapshot boot_, factory_;
};

class FullUpdate : public UpdateMachine, public testing::WithParamInterface<Scenario> {};

TEST_P(FullUpdate, EndsAsTheMachineAndUpdateSay)
{
    const Scenario &s = GetParam();
    ASSERT_NO_FATAL_FAILURE(Prepare(s));
    ProgressRecorder progress;

    Lines argv = Lines{s.updateDir + "/updater"} + s.args;
    if (s.byName) argv = Lines{"/bin/bash", "-c", "exec -a updater \"$0\" \"$@\""} + argv;
    txmtest::RunOptions opts;
    opts.timeoutSeconds = 100;
    const txmtest::RunResult r = txmtest::Run(progress.Traced(argv), opts);

    EXPECT_EQ(r.status, s.status) << r.err;
    const Lines lines = progress.Take();
    EXPECT_TRUE(MatchProgress(s.progress, 0, lines, 0)) << "progress: " << Join(lines);
    EXPECT_EQ(UpdateLogTexts(), s.log);
    const bool failed = s.status != 0;
    EXPECT_EQ(r.out.find(Failed(s.status) + "\n") != std::string::npos, failed) << r.out;
    EXPECT_EQ(txmtest::SyslogContains(Failed(s.status)), failed);
    ExpectMessagesInOrder(s.messages);
    ErrMessages();  // every line of the updater at priority err

    Lines flags;
    for (int i = 0; i < s.unlocks; ++i) flags = flags + Lines{"1", "0"};
    EXPECT_EQ(txmtest::InstallFlagWrites(), flags);
    EXPECT_EQ(BootSemaphore(), s.unlocks > 0 ? 1 : -1);
    EXPECT_FALSE(Mounted(kBootMount));
    EXPECT_FALSE(Mounted(UPDT_ROOT_MOUNT));

    CheckBoot(s);
    CheckFactory(s);
    EXPECT_EQ(tlibc::ExistsNoFollow(kBackup), s.backupLeft);
    CheckVolume(s);
    EXPECT_EQ(FlasherRuns(), s.flasher);
    if (s.biosStaged) EXPECT_EQ(txmtest::ReadFile("/dev/port").substr(0x72), "\x60\x01");
    else EXPECT_EQ(txmtest::ReadFile("/dev/port"), "");

    const std::string migration = "Original info before upgrade, txmversion: " +
                                  std::to_string(s.machine.running.buildnumber) +
                                  ", smallfixnumber: -1, event: all";
    EXPECT_EQ(txmtest::SyslogContains(migration), s.migrated);
    CheckEffects(static_cast<uint32_t>(s.machine.running.buildnumber), s.migrated ? UPDT_CONFIG_ALL : 0);
    EXPECT_EQ(RowsLogged(), s.migrated ? RowsRun(static_cast<uint32_t>(s.machine.running.buildnumber))
                                       : std::vector<std::string>{});
    for (const auto &failure : kRowFailures) EXPECT_FALSE(txmtest::SyslogContains(failure)) << failure;

    if (s.extramsg.empty()) EXPECT_FALSE(tlibc::ExistsNoFollow(UPDT_MESSAGE_FILE));
    else EXPECT_EQ(txmtest::ReadFileOr(UPDT_MESSAGE_FILE, ""), "extramsg=\"" + s.extramsg + "\"\n");
}

SystemVersion Sys(int major, int minor, int build)
{
    return {txmtest::kFixtureModel, major, minor, 0, build};
}

// An analysis that refuses: nothing but the start of stage 'A' and the
// refusal is written, the partitions are not touched.
Scenario Refused(const char *name, int status, Lines messages)
{
    Scenario s{.name = name};
    s.status = status;
    s.progress = kEntered + Lines{"A:-" + std::to_string(status)};
    s.log = {kStartLog, Failed(status)};
    s.messages = messages + Lines{"fail to analyze, error = " + std::to_string(status) + ", "};
    s.unlocks = 0;
    s.boot = Boot::Unchanged;
    s.volume = Volume::Nothing;
    s.migrated = false;
    s.flasher = {};
    return s;
}

template <class F>
Scenario With(Scenario s, F change)
{
    change(s);
    return s;
}

auto EditLine(const std::string &file)
{
    return [file](txmtest::UpdateRecipe &u) {
        u.checksum.edits[file] = [](txmtest::ChecksumLine &l) { l.cksum = "1"; };
    };
}

const Machine kFactoryModel = {.hwModel = "QB5520pwmz-j2"};

void WithStage(txmtest::UpdateRecipe &u)
{
    u.files["stage2"] = kNewStage;
}

const Lines kVerifyRetries = {"failed to verify images, retry 0", "failed to verify images, retry 1",
                              "failed to verify images, retry 2", "failed to verify images, retry 3",
                              "failed to verify images, retry 4"};

INSTANTIATE_TEST_SUITE_P(
    Runs, FullUpdate,
    testing::Values(
        // An installed ordinary board of a model without a factory update,
        // whose BIOS is the update's.
        Scenario{.name = "InstalledOrdinaryBoard",
                 .messages = {"This is X86 platform", "The TervBoot partitions exist.",
                              "orgBuildNumber = 3800, newBuildNumber=3900", "This model needs no factory upgrade",
                              "Decompress hda1.tgz to TervUpgrade.tar",
                              "successfully backup image for System Migration in path (/tmpRoot/.terv/patch).",
                              "Original info before upgrade, txmversion: 3800, smallfixnumber: -1, event: all",
                              kDoneLog}},
        // From an old build every row of the update table is due, in table
        // order (not sorted by build), whatever its event.
        Scenario{.name = "InstalledOldBuild",
                 .machine = {.running = Sys(4, 0, 2100)},
                 .log = {kStartLog, "Upgrade from version 4.0.0.2100 to version 4.2.0.3900", kDoneLog},
                 .messages = {"Original info before upgrade, txmversion: 2100, smallfixnumber: -1, event: all",
                              kDoneLog}},
        // Started by its name alone, it runs from "upd@te" in the volume; an
        // update without a boot loader script skips that step.
        Scenario{.name = "StartedByNameWithoutBootLoaderScript",
                 .update = [](txmtest::UpdateRecipe &u) { u.omit.insert("uboot_do_upd.sh"); },
                 .messages = {"TERVRedBootUpdCheckAndApply(", "This model needs no factory upgrade"},
                 .byName = true},

        // The analysis refuses, end to end.
        With(Refused("NoUpdateVersion", 7, {"the file [/volume1/upd@te/VERSION]"}),
             [](Scenario &s) { s.update = [](txmtest::UpdateRecipe &u) { u.omit.insert("VERSION"); }; }),
        With(Refused("NoUpdateModel", 9, {}),
             [](Scenario &s) { s.update = [](txmtest::UpdateRecipe &u) { u.version["unique"] = std::nullopt; }; }),
        With(Refused("RunningBuildZero", 6, {"bad buildnumber or version of system in [/]: 0, 4, 2"}),
             [](Scenario &s) { s.machine.running = Sys(4, 2, 0); }),
        With(Refused("UpdateMajorOne", 13, {"orgMajorVersion=4, patch version: 1"}),
             [](Scenario &s) { s.update = [](txmtest::UpdateRecipe &u) { u.version["majorversion"] = "1"; }; }),
        With(Refused("Running20", 20, {"orgTXMVersion=200"}),
             [](Scenario &s) {
                 s.machine.running = Sys(2, 0, 3800);
                 s.extramsg = "Please upgrade to TXM 2.2 first.";
             }),
        With(Refused("Running39", 20, {"orgTXMVersion=309"}),
             [](Scenario &s) {
                 s.machine.running = Sys(3, 9, 3800);
                 s.extramsg = "Please upgrade to TXM 4.0 first.";
             }),
        With(Refused("EqualBuild", 10, {"orgBuildNumber = 3900, newBuildNumber=3900"}),
             [](Scenario &s) { s.machine.running = Sys(4, 2, 3900); }),
        With(Refused("AnotherModel", 12, {"Org Unique = [tervalon_x86_tx1215+], New Unique=[tervalon_x86_tx415]"}),
             [](Scenario &s) {
                 s.update = [](txmtest::UpdateRecipe &u) { u.version["unique"] = "tervalon_x86_tx415"; };
                 s.log = {kStartLog, kUpgradeLog, Failed(12)};
             }),
        With(Refused("SystemPartitionShort", 16, {"System Partition is not sufficient. (65536 < 70240)"}),
             [](Scenario &s) {
                 s.update = [](txmtest::UpdateRecipe &u) { u.version["extractsize"] = "60000"; };
                 s.extramsg = "System volume is insufficient to extract upgrade patch, please backup all files "
                              "and restore to factory default.";
             }),
        With(Refused("VolumeShort", 16, {"[CheckPackageSize] Find [1] internal volume", "CheckPackageSize, err=-1"}),
             [](Scenario &s) {
                 s.update = [](txmtest::UpdateRecipe &u) { u.version["packageextractsize"] = "1000000000"; };
                 s.log = {kStartLog, kUpgradeLog, Failed(16)};
                 s.extramsg = "Insufficient capacity for update. Please make sure the volume has at least "
                              "1953126.00 MB available.";
             }),
        With(Refused("NetworkInstallDiskUnmountable", 5,
                     {"mount root partition failed. devPath=/dev/md0, path=/tmpRoot",
                      "fail to mount root partition at /tmpRoot"}),
             [](Scenario &s) {
                 s.machine.network = true;
                 s.machine.disk = std::nullopt;
                 s.log = {kStartLog, kUpgradeLog, Failed(5)};
             }),
        // The system on the disk is newer than the update.
        With(Refused("NetworkInstallDiskNewer", 10, {"orgBuildNumber = 4000, newBuildNumber=3900"}),
             [](Scenario &s) {
                 s.machine.network = true;
                 s.machine.disk = Sys(4, 2, 4000);
                 s.log = {kStartLog, kUpgradeLog, Failed(10)};
             }),

        // The installer runs on any version; the disk's system is compared,
        // and the configuration is migrated at the next boot instead.
        Scenario{.name = "NetworkInstall",
                 .machine = {.network = true, .running = Sys(3, 9, 3800), .disk = Sys(4, 2, 3850)},
                 .log = {kStartLog, "Upgrade from version 3.9.0.3800 to version 4.2.0.3900",
                         "Upgrade from version 4.2.0.3850 to version 4.2.0.3900", kDoneLog},
                 .messages = {"orgBuildNumber = 3850, newBuildNumber=3900"},
                 .migrated = false},
        // A volume without room to decompress gets the archive as it is.
        Scenario{.name = "MovedToSmallVolume",
                 .progress = kAnalysed + kToInstall + Attempts(1) + kLocked + Lines{"P:100", "C:0", "C:70"} + kReady,
                 .messages = {"Require ", "Move hda1.tgz to TervUpgrade.tar.gz"},
                 .volume = Volume::Moved,
                 .updateDir = kOutsideUpdate,
                 .volumeKiB = 8192},
        Scenario{.name = "FiveFailedVerifications",
                 .update = EditLine("zImage"),
                 .status = 21,
                 .progress = kAnalysed + kToInstall + Attempts(5) + Lines{"P:-21"},
                 .log = {kStartLog, kUpgradeLog, Failed(21)},
                 .messages = kVerifyRetries,
                 .unlocks = 7,
                 .boot = Boot::Unchanged,
                 .volume = Volume::Nothing,
                 .migrated = false,
                 .flasher = {}},
        // The update's list has no line for its updater.
        Scenario{.name = "InstallFails",
                 .update = [](txmtest::UpdateRecipe &u) { u.checksum.unlisted.insert("updater"); },
                 .status = 16,
                 .progress = kAnalysed + kToInstall + Lines{"P:-16"},
                 .log = {kStartLog, kUpgradeLog, Failed(16)},
                 .messages = {"Fail to get checksum. ", "failed to install images"},
                 .unlocks = 1,
                 .boot = Boot::Unchanged,
                 .backupLeft = true,
                 .volume = Volume::Nothing,
                 .migrated = false,
                 .flasher = {}},

        // Group updates: no analysis, backup, stage 'C', migration or rollback.
        Scenario{.name = "GroupUpdate",
                 .args = {"-g"},
                 .progress = kEntered + kNoCopy,
                 .log = {kStartLog, kDoneLog},
                 .volume = Volume::Nothing,
                 .migrated = false},
        Scenario{.name = "GroupUpdateVerifyFails",
                 .args = {"-g"},
                 .update = EditLine("zImage"),
                 .status = 21,
                 .progress = kEntered + kToInstall + Attempts(1) + Lines{"P:-21"},
                 .log = {kStartLog, Failed(21)},
                 .messages = {"failed to verify images, retry 0"},
                 .boot = Boot::BadList,
                 .volume = Volume::Nothing,
                 .migrated = false,
                 .flasher = {}},
        // Without a backup there is nothing to restore: the new kernel and
        // RAM disk stay, so the machine still boots.
        Scenario{.name = "GroupUpdateInstallFails",
                 .args = {"-g"},
                 .update = [](txmtest::UpdateRecipe &u) { u.checksum.unlisted.insert("updater"); },
                 .status = 16,
                 .progress = kEntered + kToInstall + Lines{"P:-16"},
                 .log = {kStartLog, Failed(16)},
                 .messages = {"failed to install images"},
                 .unlocks = 1,
                 .boot = Boot::KernelKept,
                 .volume = Volume::Nothing,
                 .migrated = false,
                 .flasher = {}},

        // The factory partition of the six models, on builds before 3810.
        Scenario{.name = "FactoryWritten",
                 .machine = kFactoryModel,
                 .update = WithStage,
                 .unlocks = 4,
                 .factoryWritten = true},
        Scenario{.name = "FactoryModelOnNewerBuild",
                 .machine = {.hwModel = "QB5520pwmz-j2", .running = Sys(4, 2, 3850)},
                 .update = WithStage,
                 .log = {kStartLog, "Upgrade from version 4.2.0.3850 to version 4.2.0.3900", kDoneLog},
                 .unlocks = 3},
        Scenario{.name = "FactoryFiveFailures",
                 .machine = kFactoryModel,
                 .update = [](txmtest::UpdateRecipe &u) {
                     WithStage(u);
                     EditLine("stage2")(u);
                 },
                 .status = 21,
                 .progress = kAnalysed + kToInstall + Attempts(1) + kLocked + Lines{"P:-21"},
                 .log = {kStartLog, kUpgradeLog, Failed(21)},
                 .messages = kVerifyRetries + Lines{"fail to upgrade factory partition"},
                 .unlocks = 13,
                 .boot = Boot::Unchanged,
                 .volume = Volume::Nothing,
                 .migrated = false,
                 .factoryWritten = true,
                 .flasher = {}},
        Scenario{.name = "GroupUpdateFactoryVerifyFails",
                 .machine = kFactoryModel,
                 .args = {"-g"},
                 .update = [](txmtest::UpdateRecipe &u) {
                     WithStage(u);
                     EditLine("stage2")(u);
                 },
                 .status = 21,
                 .progress = kEntered + kToInstall + Attempts(1) + kLocked + Lines{"P:-21"},
                 .log = {kStartLog, Failed(21)},
                 .messages = {"failed to verify images, retry 0"},
                 .unlocks = 4,
                 .volume = Volume::Nothing,
                 .migrated = false,
                 .factoryWritten = true,
                 .flasher = {}},

        // The BIOS.
        Scenario{.name = "NewerBiosFlashed",
                 .update = [](txmtest::UpdateRecipe &u) { u.bios.romId = 51; },
                 .progress = kSuccessWithBios,
                 .messages = {"BIOS upgrade finished!"},
                 .flasher = {"/s", "bios.ROM /u", "bios.ROM /p /b /n /x"}},
        Scenario{.name = "BiosFlashFails",
                 .update = [](txmtest::UpdateRecipe &u) {
                     u.bios.romId = 51;
                     u.bios.flashFailures = 3;
                 },
                 .status = 21,
                 .progress = kAnalysed + kToInstall + Attempts(1) + kLocked + Lines{"P:-21"},
                 .log = {kStartLog, kUpgradeLog, Failed(21)},
                 .messages = {"fail execute afulnx_26_64 bios.ROM", "fail to upgrade BIOS"},
                 .unlocks = 3,
                 .boot = Boot::Unchanged,
                 .volume = Volume::Nothing,
                 .migrated = false,
                 .flasher = {"/s", "bios.ROM /u", "bios.ROM /p /b /n /x", "bios.ROM /p /b /n /x",
                             "bios.ROM /p /b /n /x"}},
        // Staged on the boot partition for the EFI flasher at the next boot.
        Scenario{.name = "MakersBoardStaged",
                 .machine = {.makersBoard = true},
                 .update = [](txmtest::UpdateRecipe &u) {
                     u.files["isflashx64.efi"] = "EFI flasher\n";
                     u.files["platform.ini"] = "[flasher]\n";
                 },
                 .progress = kSuccessWithBios,
                 .unlocks = 3,
                 .flasher = {},
                 .biosStaged = true},

        // The decompression runs out of room: nothing stays in the volume.
        Scenario{.name = "StageCFails",
                 .args = {"-x"},
                 .update = [](txmtest::UpdateRecipe &u) { u.archive["usr/lib/txm/big"] = Noise(2 << 20); },
                 .status = 26,
                 .progress = kAnalysed + kToInstall + Attempts(1) + kLocked +
                             Lines{"P:100", "C:0", kDecompressing, "C:-26"},
                 .log = {kStartLog, kUpgradeLog, Failed(26)},
                 .messages = {"Decompress hda1.tgz to TervUpgrade.tar", "Fail to move/extract hda1 and packages!!"},
                 .unlocks = 3,
                 .boot = Boot::Unchanged,
                 .volume = Volume::Nothing,
                 .migrated = false,
                 .updateDir = kOutsideUpdate,
                 .volumeKiB = 1024},
        // Reinstalling the running build: single lines of the list replaced,
        // nothing verified, no stage 'C', the migration still runs.
        Scenario{.name = "ReplaceLines",
                 .machine = {.running = Sys(4, 2, 3900)},
                 .args = {"-r", "/volume1"},
                 .progress = kEntered + kNoCopy,
                 .log = {kStartLog, kDoneLog},
                 .unlocks = 1,
                 .volume = Volume::Nothing}),
    [](const testing::TestParamInfo<Scenario> &info) { return info.param.name; });

pid_t Spawn(const Lines &args)
{
    std::vector<char *> argv;
    for (const auto &a : args) argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
    return pid;
}

// True once the process sits in write(2).
bool BlockedInWrite(pid_t pid)
{
    const std::string path = "/proc/" + std::to_string(pid) + "/syscall";
    for (int i = 0; i < 1000; ++i) {
        if (txmtest::ReadFileOr(path, "").rfind("1 ", 0) == 0) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// Killed while the boot partition is mounted: the kernel gives the claim
// back, the mount stays, and the next run fails at once instead of waiting
// for the claim; once the mount is cleared a run succeeds.
TEST_F(UpdateMachine, KilledWhileTheBootPartitionIsUnlocked)
{
    const Scenario s{.name = "Killed"};
    ASSERT_NO_FATAL_FAILURE(Prepare(s));
    ProgressRecorder progress;
    const std::string updater = kVolumeUpdate + "/updater";

    // It stops at its progress line after P:10, written while the partition
    // is mounted.
    const int stopAt = static_cast<int>(kAnalysed.size()) + 3;
    const pid_t tracer = Spawn(progress.Traced({updater}, stopAt));
    ASSERT_GT(tracer, 0);
    ASSERT_TRUE(progress.WaitFor("P:10", 100));
    const pid_t pid = progress.Writer();
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(BlockedInWrite(pid));
    EXPECT_EQ(txmtest::MountedFsType(kBootMount), "ext2");
    ASSERT_EQ(kill(pid, SIGKILL), 0);
    ASSERT_EQ(waitpid(tracer, nullptr, 0), tracer);
    EXPECT_EQ(BootSemaphore(), 1);
    EXPECT_EQ(txmtest::InstallFlagWrites(), Lines{"1"});
    EXPECT_TRUE(Mounted(kBootMount));
    progress.Take();

    txmtest::RunOptions opts;
    opts.timeoutSeconds = 100;
    txmtest::SyslogClear();
    EXPECT_EQ(txmtest::Run(progress.Traced({updater}), opts).status, 21);
    EXPECT_EQ(progress.Take(), (kAnalysed + Lines{"P:0", "P:-21"}));
    ExpectMessagesInOrder({"fail to unlock boot partition", Failed(21)});
    EXPECT_EQ(BootSemaphore(), 1);
    EXPECT_EQ(txmtest::InstallFlagWrites(), (Lines{"1", "1", "0"}));

    ASSERT_EQ(umount(kBootMount.c_str()), 0);
    EXPECT_EQ(txmtest::Run(progress.Traced({updater}), opts).status, 0);
    const Lines lines = progress.Take();
    EXPECT_TRUE(MatchProgress(kSuccess, 0, lines, 0)) << "progress: " << Join(lines);
    EXPECT_EQ(txmtest::InstallFlagWrites(), (Lines{"1", "1", "0", "1", "0", "1", "0"}));
    EXPECT_FALSE(Mounted(kBootMount));
    EXPECT_FALSE(tlibc::ExistsNoFollow(kBackup));
    CheckBoot(s);
}

// ---- other local users ----

struct ForeignClaim {
    const char *what;
    int value;
    bool hold;
    // Instead: the set as an older build made it, open to all (0666), taken
    // by a user who then became root again (a set-user-id program of root's
    // that waits), and given back a second later: the claim is waited for
    // while it is taken, up to its bound.
    bool openTakenByOneWhoBecameRoot = false;
};

// What stands at the claim's key while the update runs.
struct ClaimOfOthers {
    explicit ClaimOfOthers(const ForeignClaim &f)
    {
        if (!f.openTakenByOneWhoBecameRoot) {
            foreign.emplace(kBootSemKey, f.value, f.hold);
            return;
        }
        const int open = semget(kBootSemKey, 1, IPC_CREAT | IPC_EXCL | 0666);
        sembuf up{0, 1, 0};
        if (open < 0 || semop(open, &up, 1) != 0) throw std::runtime_error("the open claim");
        taker.emplace(
            [] {
                sembuf take{0, -1, 0};
                return setresgid(65534, 65534, 0) == 0 && setresuid(65534, 65534, 0) == 0 &&
                       semop(semget(kBootSemKey, 1, 0), &take, 1) == 0 && setresuid(65534, 0, 0) == 0;
            },
            "the open claim");
        giver = std::thread([open] {
            std::this_thread::sleep_for(std::chrono::seconds(1));
            sembuf give{0, 1, 0};
            semop(open, &give, 1);
        });
    }
    ~ClaimOfOthers()
    {
        if (giver.joinable()) giver.join();
    }
    ClaimOfOthers(const ClaimOfOthers &) = delete;
    ClaimOfOthers &operator=(const ClaimOfOthers &) = delete;
    std::optional<ForeignSemaphore> foreign;
    std::optional<HoldingChild> taker;
    std::thread giver;
};

void PrintTo(const ForeignClaim &f, std::ostream *os)
{
    *os << f.what;
}

class UpdateWithForeignClaim : public UpdateMachine, public testing::WithParamInterface<ForeignClaim> {};

// Another user made the boot claim's set first, at 0 or taken by a process
// of that user's: the update neither waits on it nor leaves it that user's;
// or he took an older build's open set: the update waits until he gives it
// back, and then makes its own.
TEST_P(UpdateWithForeignClaim, EndsReadyWithAClaimOfRootsOwn)
{
    const Scenario s{.name = "ForeignClaim"};
    ASSERT_NO_FATAL_FAILURE(Prepare(s));
    ClaimOfOthers others(GetParam());
    ProgressRecorder progress;
    txmtest::RunOptions opts;
    opts.timeoutSeconds = 100;
    const txmtest::RunResult r = txmtest::Run(progress.Traced({kVolumeUpdate + "/updater"}), opts);

    EXPECT_EQ(r.status, 0) << r.err;
    const Lines lines = progress.Take();
    EXPECT_TRUE(MatchProgress(kSuccess, 0, lines, 0)) << "progress: " << Join(lines);
    const SemAt claim(kBootSemKey);
    EXPECT_EQ(claim.uid, 0);
    EXPECT_EQ(claim.cuid, 0);
    EXPECT_EQ(claim.mode, 0600u);
    EXPECT_EQ(claim.value, 1);
    CheckBoot(s);
}

INSTANTIATE_TEST_SUITE_P(Sets, UpdateWithForeignClaim,
                         testing::Values(ForeignClaim{"AtZero", 0, false}, ForeignClaim{"HeldAtOne", 1, true},
                                         ForeignClaim{"OpenTakenByAUserWhoBecameRoot", 0, false, true}),
                         [](const testing::TestParamInfo<ForeignClaim> &info) { return info.param.what; });

// A process of another user that waits for the boot partition to be mounted
// and then stands in it until stopped; its text is "in" once it was in.
txmtest::OtherUser SitterInBootMount()
{
    return txmtest::OtherUser(65534, 65534, [] {
        struct stat tmp {};
        if (stat("/tmp", &tmp) != 0) return std::string("no /tmp");
        for (;;) {
            if (txmtest::OtherUser::StopAsked()) return std::string("never in");
            struct stat here {};
            if (chdir(kBootMount.c_str()) == 0 && stat(".", &here) == 0 && here.st_dev != tmp.st_dev) break;
            if (chdir("/") != 0) return std::string("cannot leave");
            usleep(500);
        }
        while (!txmtest::OtherUser::StopAsked()) usleep(1000);
        return std::string("in");
    });
}

// Another user's process standing in the mounted boot partition keeps the
// lock's unmount busy: the lock detaches it and the update goes on.
TEST_F(UpdateMachine, OtherUserInTheMountedBootPartition)
{
    const Scenario s{.name = "SitterInBootMount"};
    ASSERT_NO_FATAL_FAILURE(Prepare(s));
    txmtest::OtherUser sitter = SitterInBootMount();
    ASSERT_TRUE(sitter.ok());
    ProgressRecorder progress;
    txmtest::RunOptions opts;
    opts.timeoutSeconds = 100;
    const txmtest::RunResult r = txmtest::Run(progress.Traced({kVolumeUpdate + "/updater"}), opts);

    EXPECT_EQ(r.status, 0) << r.err;
    const Lines lines = progress.Take();
    EXPECT_TRUE(MatchProgress(kSuccess, 0, lines, 0)) << "progress: " << Join(lines);
    EXPECT_TRUE(txmtest::SyslogContains("/tmp/bootmnt is busy, detaching it"));
    EXPECT_FALSE(Mounted(kBootMount));
    EXPECT_EQ(BootSemaphore(), 1);
    // Stopped only now, so it still stood in the partition at the checks.
    EXPECT_EQ(sitter.Stop(), "in");
}

// An update folder, or an image in it, that another user may change: he
// could swap an image and its checksum line together at any time, so the
// update is refused before the boot partition is touched.
struct OpenUpdate {
    const char *what;
    std::function<int()> open;
    int status;
    Lines progress;
    Lines log;
    std::string refusal;  // the logged entry
};

void PrintTo(const OpenUpdate &o, std::ostream *os)
{
    *os << o.what;
}

class UpdateOthersMayChange : public UpdateMachine, public testing::WithParamInterface<OpenUpdate> {};

TEST_P(UpdateOthersMayChange, IsRefusedWithThePartitionsUntouched)
{
    const OpenUpdate &o = GetParam();
    const Scenario s{.name = o.what};
    ASSERT_NO_FATAL_FAILURE(Prepare(s));
    const std::string boot = txmtest::ReadFile("/dev/tervboot2");
    const std::string factory = txmtest::ReadFile("/dev/tervboot1");
    ASSERT_EQ(o.open(), 0) << strerror(errno);

    ProgressRecorder progress;
    txmtest::RunOptions opts;
    opts.timeoutSeconds = 100;
    const txmtest::RunResult r = txmtest::Run(progress.Traced({kVolumeUpdate + "/updater"}), opts);

    EXPECT_EQ(r.status, o.status) << r.err;
    EXPECT_EQ(progress.Take(), o.progress);
    EXPECT_EQ(UpdateLogTexts(), o.log);
    EXPECT_TRUE(txmtest::SyslogContains(o.refusal)) << Join(txmtest::SyslogMessages());
    EXPECT_TRUE(txmtest::ReadFile("/dev/tervboot2") == boot) << "the boot partition changed";
    EXPECT_TRUE(txmtest::ReadFile("/dev/tervboot1") == factory) << "the factory partition changed";
    EXPECT_FALSE(tlibc::ExistsNoFollow(kBootMount));
    EXPECT_EQ(txmtest::InstallFlagWrites(), Lines{});
    EXPECT_EQ(BootSemaphore(), -1);
    EXPECT_FALSE(tlibc::ExistsNoFollow(kBackup));
    CheckVolume({.name = o.what, .volume = Volume::Nothing});
}

const std::string kZImage = kVolumeUpdate + "/zImage";
const std::string kUpdateList = kVolumeUpdate + "/checksum.terv";
const Lines kFolderRefused = {"A:0", "A:-3"};
const Lines kImageRefused = kAnalysed + Lines{"P:0", "P:-19"};

INSTANTIATE_TEST_SUITE_P(
    Entries, UpdateOthersMayChange,
    testing::Values(
        OpenUpdate{"FolderOpenToAll", [] { return chmod(kVolumeUpdate.c_str(), 0777); }, 3, kFolderRefused,
                   {kStartLog, Failed(3)}, "update folder /volume1/upd@te: /volume1/upd@te of uid 0 with mode 0777"},
        OpenUpdate{"FolderOfAnotherUser", [] { return chown(kVolumeUpdate.c_str(), 65534, 65534); }, 3,
                   kFolderRefused, {kStartLog, Failed(3)},
                   "update folder /volume1/upd@te: /volume1/upd@te of uid 65534 with mode 0755"},
        // Without the sticky bit any user may rename the update folder away.
        OpenUpdate{"FolderAboveOpenToAll", [] { return chmod("/volume1", 0777); }, 3, kFolderRefused,
                   {kStartLog, Failed(3)}, "update folder /volume1/upd@te: /volume1 of uid 0 with mode 0777"},
        OpenUpdate{"ImageOfAnotherUser", [] { return chown(kZImage.c_str(), 65534, 65534); }, 19, kImageRefused,
                   {kStartLog, kUpgradeLog, Failed(19)}, "zImage of uid 65534 with mode 0644 may be changed by others"},
        OpenUpdate{"ImageOpenToAll", [] { return chmod(kZImage.c_str(), 0666); }, 19, kImageRefused,
                   {kStartLog, kUpgradeLog, Failed(19)}, "zImage of uid 0 with mode 0666 may be changed by others"},
        // Every install copies its checksum lines from the update's list.
        OpenUpdate{"ChecksumListOfAnotherUser", [] { return chown(kUpdateList.c_str(), 65534, 65534); }, 19,
                   kImageRefused, {kStartLog, kUpgradeLog, Failed(19)},
                   "checksum.terv of uid 65534 with mode 0644 may be changed by others"},
        OpenUpdate{"ChecksumListOpenToAll", [] { return chmod(kUpdateList.c_str(), 0666); }, 19, kImageRefused,
                   {kStartLog, kUpgradeLog, Failed(19)}, "checksum.terv of uid 0 with mode 0666 may be changed by others"},
        OpenUpdate{"ChecksumListMissing", [] { return unlink(kUpdateList.c_str()); }, 19, kImageRefused,
                   {kStartLog, kUpgradeLog, Failed(19)}, "Lake of checksum.terv for upgrade"}),
    [](const testing::TestParamInfo<OpenUpdate> &info) { return info.param.what; });

constexpr const char *kRootSecret = "/etc/rootdir/secret";
const std::string kRootSecretText = "root's own secret, not an image\n";

// No regular file below the folder holds the secret; links are not followed.
void ExpectNoSecretBelow(const std::string &dir)
{
    for (const auto &[path, text] : txmtest::ReadFiles({dir}))
        EXPECT_EQ(text.find(kRootSecretText), std::string::npos) << path;
}

struct LinkedFile {
    const char *what;
    const char *name;  // in the update directory
    int status;
};

void PrintTo(const LinkedFile &l, std::ostream *os)
{
    *os << l.what;
}

class UpdateWithLinkedFile : public UpdateMachine, public testing::WithParamInterface<LinkedFile> {};

// A file of the update that is a link to a file of root's: the update takes
// it for a missing one, and nothing of root's file is read or copied.
TEST_P(UpdateWithLinkedFile, IsTakenForMissing)
{
    const LinkedFile &l = GetParam();
    const Scenario s{.name = l.what};
    ASSERT_NO_FATAL_FAILURE(Prepare(s));
    txmtest::WriteFile(kRootSecret, kRootSecretText, 0600);
    ASSERT_EQ(chmod("/etc/rootdir", 0700), 0);
    // Read or not: a read would move its access time to now.
    const timespec old[2] = {{time(nullptr) - 3 * 86400, 0}, {0, UTIME_OMIT}};
    ASSERT_EQ(utimensat(AT_FDCWD, kRootSecret, old, 0), 0);
    const std::string name = kVolumeUpdate + "/" + l.name;
    ASSERT_EQ(unlink(name.c_str()), 0);
    ASSERT_EQ(symlink(kRootSecret, name.c_str()), 0);

    ProgressRecorder progress;
    txmtest::RunOptions opts;
    opts.timeoutSeconds = 100;
    const txmtest::RunResult r = txmtest::Run(progress.Traced({kVolumeUpdate + "/updater"}), opts);

    EXPECT_EQ(r.status, l.status) << r.err;
    const Lines lines = progress.Take();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back().substr(lines.back().find(':')), l.status == 0 ? ":0" : ":-" + std::to_string(l.status));
    EXPECT_FALSE(Mounted(kBootMount));
    struct stat st {};
    ASSERT_EQ(stat(kRootSecret, &st), 0);
    EXPECT_EQ(st.st_atim.tv_sec, old[0].tv_sec) << "root's file was read";
    EXPECT_EQ(txmtest::ReadFile(kRootSecret), kRootSecretText);
    if (l.status != 0) {
        LookAt("/dev/tervboot2", "ext2", [&](const std::string &dir) { ExpectSameTree(txmtest::SnapshotTree({dir}), boot_); });
    }
    for (const char *node : {"/dev/tervboot2", "/dev/tervboot1"})
        LookAt(node, "ext2", [](const std::string &dir) { ExpectNoSecretBelow(dir); });
    LookAt("/dev/md0", "ext4", [](const std::string &dir) { ExpectNoSecretBelow(dir); });
    for (const char *dir : {"/tmp", "/volume1", "/var/log", "/run"}) ExpectNoSecretBelow(dir);
    for (const auto &line : txmtest::SyslogMessages()) EXPECT_EQ(line.find("root's own secret"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Files, UpdateWithLinkedFile,
    testing::Values(LinkedFile{"Kernel", "zImage", 19}, LinkedFile{"RamDisk", "rd.gz", 19},
                    LinkedFile{"BootChecksums", "grub_cksum.terv", 19}, LinkedFile{"Archive", "hda1.tgz", 0},
                    LinkedFile{"BiosRom", "bios.ROM", 21}, LinkedFile{"Flasher", "afulnx_26_64", 21},
                    LinkedFile{"MigrationModule", "amifldrv_mod64_2_6_32.o", 0}),
    [](const testing::TestParamInfo<LinkedFile> &info) { return info.param.what; });

// The start-up scripts' migration at a boot event, on the machine after the
// update's reboot ("/etc.defaults/VERSION" still of build 3800).
struct EventRun {
    const char *name;
    Lines args;
    int status;
    int event;  // whose steps take effect; 0 none
};

void PrintTo(const EventRun &e, std::ostream *os)
{
    *os << e.name;
}

class BootEvent : public UpdateMachine, public testing::WithParamInterface<EventRun> {};

TEST_P(BootEvent, RunsTheStepsOfTheEvent)
{
    const EventRun &e = GetParam();
    disktest::SetModel(true);
    txmtest::WriteFile("/etc.defaults/tervinfo.conf",
                       "maxlanport=\"2\"\n" + txmtest::ReadFile("/etc.defaults/tervinfo.conf"));
    txmtest::WriteSystemVersion("/");
    txmtest::WriteFile("/etc/tervinfo.conf", "maxlanport=\"1\"\n");
    ArrangeEffects();

    EXPECT_EQ(txmtest::Run(Lines{kUpdater} + e.args).status, e.status);
    CheckEffects(3800, e.event);
    EXPECT_EQ(txmtest::ReadFile(UPDT_PROGRESS_FILE), "A:0:      ");
}

const std::string kVersionFile = "/etc.defaults/VERSION";

INSTANTIATE_TEST_SUITE_P(
    Events, BootEvent,
    testing::Values(
        EventRun{"BeforeNetworkStart", {"-c", "before_network_start", "-p", kVersionFile}, 0,
                 UPDT_CONFIG_BEFORE_NETWORK_START},
        // No row of either table is for this event.
        EventRun{"BeforeZizadStart", {"-c", "before_zizad_start", "-p", kVersionFile}, 0, 0},
        EventRun{"UnknownEvent", {"-c", "before_nothing", "-p", kVersionFile}, 255, 0},
        EventRun{"WithoutVersionFile", {"-c", "before_network_start"}, 255, 0}),
    [](const testing::TestParamInfo<EventRun> &info) { return info.param.name; });

}  // namespace
