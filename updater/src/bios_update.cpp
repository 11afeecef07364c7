// Other boards: the BIOS vendor's flasher, carried by the update, flashes a
// newer image at once. Runs in the update directory.
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/utsname.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <string>
#include <vector>

#include "tlibc_err.h"
#include "tlibc_file_util.h"
#include "tlibc_proc.h"
#include "updt_bios.h"
#include "updt_settings.h"
#include "updt_version.h"
#include "update_file.h"

namespace {

constexpr const char *kImage = "bios.ROM";
constexpr const char *kImage100 = "bios100.ROM";
constexpr const char *kModuleLink = "amifldrv_mod.o";
constexpr const char *kOldReport = "old_bios_ver";
constexpr const char *kNewReport = "new_bios_ver";
constexpr int kFlashRuns = 3;

// Machines whose BIOS ID is above this one take "bios100.ROM".
constexpr int kBios100Floor = 99;

// In a network install these boards keep an old BIOS (ID 99 or less) while
// the system is at most build 2378: flashing it there stalls the next boot.
constexpr int kSkipBuildMax = 2378;
constexpr const char *kSkipBoards[] = {"tervalon_davivevu_qb5522mz+", "tervalon_davivevu_qb17722mz+"};

bool AllExist(std::initializer_list<const char *> names)
{
    for (const char *name : names) {
        if (!updt::IsUpdateFile(name)) return false;
    }
    return true;
}

// Replaces whatever stands at `link` by a symbolic link to `target`.
bool Relink(const char *target, const char *link)
{
    if (unlink(link) != 0 && errno != ENOENT) return false;
    return symlink(target, link) == 0;
}

struct Flasher {
    const char *tool = nullptr;
    const char *module = nullptr;
};

// The flasher and kernel module that fit the running kernel; false after
// logging what is missing.
bool ChooseFlasher(Flasher &f)
{
    utsname uts{};
    if (uname(&uts) != 0) {
        syslog(LOG_ERR, "%s:%d fail to get architecture type", TLIBC_SRC_FILE, __LINE__);
        return false;
    }
    bool present;
    if (strstr(uts.machine, "x86_64") != nullptr) {
        syslog(LOG_ERR, "%s:%d Kernel Version: %s\n", TLIBC_SRC_FILE, __LINE__, uts.release);
        f.tool = "afulnx_26_64";
        if (strstr(uts.release, "2.6.32") != nullptr || strstr(uts.release, "3.2.11") != nullptr) {
            f.module = strstr(uts.release, "2.6.32") != nullptr ? "amifldrv_mod64_2_6_32.o" : "amifldrv_mod64_3_2_11.o";
            present = AllExist({kImage, f.module, f.tool});
        } else {
            present = AllExist({kImage, f.tool});
            f.module = "amifldrv_mod64.o";
            // A module the system carries for its own kernel wins over the update's.
            if (present && tlibc::ExistsFollowingLinks(updt::kSystemBiosModule)) {
                if (!Relink(updt::kSystemBiosModule, f.module)) {
                    syslog(LOG_ERR, "%s:%d fail to link bios module", TLIBC_SRC_FILE, __LINE__);
                    return false;
                }
            } else if (present && !updt::IsUpdateFile(f.module)) {
                syslog(LOG_ERR, "%s:%d Bios upgrade needed kernel module is not exist", TLIBC_SRC_FILE, __LINE__);
                return false;
            }
        }
    } else {
        f.tool = "afulnx_26_32";
        f.module = "amifldrv_mod32.o";
        present = AllExist({kImage, f.module, f.tool});
    }
    if (!present) {
        syslog(LOG_ERR, "%s:%d Bios upgrade needed file is not exist", TLIBC_SRC_FILE, __LINE__);
        return false;
    }
    return true;
}

// Runs the flasher from the update's directory, where the run stands, with
// its output into `report` (none: the caller's output). Its exit status.
int RunTool(const Flasher &f, const std::vector<std::string> &args, const char *report = nullptr)
{
    TLIBC_RUN run;
    run.argv = {std::string("./") + f.tool};
    run.argv.insert(run.argv.end(), args.begin(), args.end());
    run.asCaller = true;
    run.out.mode = run.err.mode = TLIBC_RUN_INHERIT;
    if (report != nullptr) run.out = {TLIBC_RUN_WRITE, report, ""};
    return TLIBCProcRun(&run);
}

// The decimal ID under `key` in a flasher report (0 when the report has no
// number there); false when the reader cannot be started.
bool ReadRomId(const char *report, const char *key, int &id)
{
    TLIBC_RUN run;
    run.argv = {"/bin/get_key_value", report, key};
    run.asCaller = true;
    run.out.mode = TLIBC_RUN_CAPTURE;
    run.err.mode = TLIBC_RUN_INHERIT;
    if (TLIBCProcRun(&run) < 0 && run.waitStatus == -1) return false;
    // The first line, as far as a short number goes.
    const std::string line = run.out.captured.substr(0, std::min<size_t>(7, run.out.captured.find('\n')));
    id = static_cast<int>(strtol(line.c_str(), nullptr, 10));
    return true;
}

// Runs the flasher with `args`, its report going to `report`, and reads the
// ID under `key`.
bool ReportRomId(const Flasher &f, const std::vector<std::string> &args, const char *report, const char *key, int &id)
{
    if (RunTool(f, args, report) != 0) return false;
    return ReadRomId(report, key, id);
}

bool SkipInNetworkInstall(int oldId)
{
    if (!gNetworkInstall || oldId > kBios100Floor) return false;
    UPDT_VERSION_INFO system{};
    int err = 0;
    if (UPDTGetSysVersion("/", &system, &err) != 0 || system.buildnumber > kSkipBuildMax) return false;
    for (const char *board : kSkipBoards) {
        if (strcmp(system.unique, board) == 0) return true;
    }
    return false;
}

}  // namespace

int UPDTBiosUpdate()
{
    if (UPDTIsProductModel()) return UPDTBiosToolInstall();

    if (mknod("/dev/mem", S_IFCHR | 0640, makedev(1, 1)) != 0 && errno != EEXIST) {
        syslog(LOG_ERR, "%s:%d fail to mknod /dev/mem, errno=%d", TLIBC_SRC_FILE, __LINE__, errno);
        return -1;
    }
    Flasher f;
    if (!ChooseFlasher(f)) return -1;
    if (!Relink(f.module, kModuleLink)) {
        syslog(LOG_ERR, "%s:%d fail to rename bios module", TLIBC_SRC_FILE, __LINE__);
        return -1;
    }

    int oldId = 0;
    if (!ReportRomId(f, {"/s"}, kOldReport, "System ROM ID", oldId)) {
        syslog(LOG_ERR, "%s:%d failed to get old BIOS version", TLIBC_SRC_FILE, __LINE__);
        return -1;
    }
    if (oldId > kBios100Floor) {
        if (!updt::IsUpdateFile(kImage100)) {
            syslog(LOG_ERR, "%s:%d Bios upgrade needed file is not exist", TLIBC_SRC_FILE, __LINE__);
            return -1;
        }
        if (rename(kImage100, kImage) != 0) {
            syslog(LOG_ERR, "%s:%d fail to rename bios image", TLIBC_SRC_FILE, __LINE__);
            return -1;
        }
    }
    int newId = 0;
    if (!ReportRomId(f, {kImage, "/u"}, kNewReport, "ROM File ROM ID", newId)) {
        syslog(LOG_ERR, "%s:%d failed to get new BIOS version", TLIBC_SRC_FILE, __LINE__);
        return -1;
    }
    if (oldId >= newId) return 0;
    if (SkipInNetworkInstall(oldId)) {
        syslog(LOG_ERR, "%s:%d Skip BIOS upgrade, this version will cause Scoutlet timeout", TLIBC_SRC_FILE, __LINE__);
        return 0;
    }

    const std::vector<std::string> flash = {kImage, "/p", "/b", "/n", "/x"};
    for (int run = 0; run < kFlashRuns; ++run) {
        if (RunTool(f, flash) == 0) {
            syslog(LOG_ERR, "%s:%d BIOS upgrade finished!", TLIBC_SRC_FILE, __LINE__);
            return 1;
        }
    }
    syslog(LOG_ERR, "%s:%d fail execute %s %s", TLIBC_SRC_FILE, __LINE__, f.tool, kImage);
    return -1;
}
