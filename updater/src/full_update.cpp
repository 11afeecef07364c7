// The full update: analysis ('A'), boot media ('P'), the system archive and
// the configuration migration ('C'), ready ('R'), with the rollback of the
// boot images when a step after their install fails.
#include <fcntl.h>
#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "tlibc_err.h"
#include "tlibc_proc.h"
#include "update_file.h"
#include "updt_analysis.h"
#include "updt_bios.h"
#include "updt_boot_lock.h"
#include "updt_boot_patch.h"
#include "updt_config_tables.h"
#include "updt_factory.h"
#include "updt_modes.h"
#include "updt_report.h"
#include "updt_result.h"
#include "updt_settings.h"
#include "updt_system_archive.h"

namespace {

constexpr const char *kBootScript = "uboot_do_upd.sh";
constexpr const char *kSysVersionFile = "/etc.defaults/VERSION";
constexpr const char *kCongratulation = "Congratulation!! The update has been completed!!";
constexpr int kInstallAttempts = 5;
constexpr int kFactoryAttempts = 5;
// The boot partition is left alone this long before it is read back.
constexpr unsigned kSettleSeconds = 5;

void Pause(unsigned seconds)
{
    while (seconds > 0) seconds = sleep(seconds);
}

// Runs the update's boot loader script with the shell. Only a shell that
// cannot be started fails: the script's own status is the update's affair.
int TERVRedBootUpdCheckAndApply()
{
    if (!updt::IsUpdateFile(kBootScript)) {
        syslog(LOG_ERR, "%s:%d %s(%d): Skip bootloader update, no %s exists", TLIBC_SRC_FILE, __LINE__, __func__,
               __LINE__, kBootScript);
        return 0;
    }
    // The script is found in the update's directory, where the run stands.
    TLIBC_RUN run;
    run.argv = {"/bin/sh", "uboot_do_upd.sh"};
    run.asCaller = true;
    run.out.mode = run.err.mode = TLIBC_RUN_INHERIT;
    TLIBCProcRun(&run);
    if (!run.started) {
        syslog(LOG_ERR, "%s:%d %s(%d):Execute %s Error", TLIBC_SRC_FILE, __LINE__, __func__, __LINE__, kBootScript);
        return -1;
    }
    return 0;
}

// Where the run goes on after a step: the final step (the rollback, which
// acts only on a failure, then the backup's removal) or straight back to the
// starting directory.
enum class Next { FinalStep, Return };

class FullUpdate {
public:
    FullUpdate(const char *programPath, int replaceLines, int decompress)
        : programPath_(programPath != nullptr ? programPath : ""), replaceLines_(replaceLines),
          decompress_(decompress)
    {
    }

    int Run();

private:
    Next Stages();
    bool EnterUpdateDir();
    Next BootMedia();
    Next InstallImages();
    Next Factory();
    Next Fail(int result, Next next)
    {
        result_ = result;
        return next;
    }
    bool Rollback();
    void RemoveBackup();
    int Finish();

    std::string programPath_;
    int replaceLines_;
    int decompress_;
    int result_ = UPDT_RESULT_SUCCESS;
    char stage_ = 'A';
    UPDT_PATCH_VERSION_INFO patch_{};
};

int FullUpdate::Run()
{
    syslog(LOG_ERR, "%s:%d This is X86 platform", TLIBC_SRC_FILE, __LINE__);
    gPatchInfo.count = UPDT_BOOT_PATCH_COUNT;
    for (int i = 0; i < UPDT_BOOT_PATCH_COUNT; ++i) gPatchInfo.patch[i] = gBootPatchInfo[i];
    if (TERVBootPartitionsExist()) syslog(LOG_ERR, "%s:%d The TervBoot partitions exist.", TLIBC_SRC_FILE, __LINE__);

    int start = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (start < 0) {
        syslog(LOG_ERR, "%s:%d fail to open current directory. errno=%d, %s", TLIBC_SRC_FILE, __LINE__, errno,
               strerror(errno));
        result_ = UPDT_RESULT_START_DIR;
        return Finish();
    }

    if (Stages() == Next::FinalStep && Rollback()) RemoveBackup();

    if (fchdir(start) != 0) result_ = UPDT_RESULT_RETURN_DIR;
    close(start);
    return Finish();
}

bool FullUpdate::EnterUpdateDir()
{
    std::string dir;
    size_t slash = programPath_.rfind('/');
    if (slash == std::string::npos) dir = std::string(gVolumePath) + "/upd@te";
    else dir = programPath_.substr(0, slash == 0 ? 1 : slash);  // "/updater" runs from "/"
    if (chdir(dir.c_str()) != 0) {
        syslog(LOG_ERR, "%s:%d fail to chdir, errno = %d, %s", TLIBC_SRC_FILE, __LINE__, errno, strerror(errno));
        return false;
    }
    if (getcwd(gUpdateDir, sizeof gUpdateDir) == nullptr) {
        // A directory too deep to name cannot be handed to the later steps.
        syslog(LOG_ERR, "%s:%d fail to get current directory, errno = %d, %s", TLIBC_SRC_FILE, __LINE__, errno,
               strerror(errno));
        return false;
    }
    // Every check of the update's files is by name in it: where another
    // user may write the folder or one above it, he could replace an image
    // and its checksum line together at any time.
    return updt::UpdateDirIsRoots(gUpdateDir);
}

Next FullUpdate::Stages()
{
    if (!EnterUpdateDir()) return Fail(UPDT_RESULT_UPDATE_DIR, Next::Return);
    UPDTProgressSet('A', 10);

    if (!gGroupUpdate && !replaceLines_) {
        int err = CheckPackageSize(gNetworkInstall, &patch_);
        if (err != 0) {
            syslog(LOG_ERR, "%s:%d fail to analyze, error = %d, %s", TLIBC_SRC_FILE, __LINE__, err,
                   strerror(errno));
            return Fail(err, Next::Return);
        }
        UPDTProgressSet('A', 100);
    }

    stage_ = 'P';
    Next next = BootMedia();
    if (result_ != UPDT_RESULT_SUCCESS) return next;

    UPDTProgressSet('C', 0);
    if (!gGroupUpdate && !replaceLines_ && UPDTCopyStage(&patch_, decompress_) != 0) {
        stage_ = 'C';
        return Fail(UPDT_RESULT_ARCHIVE, Next::FinalStep);
    }

    if (!gNetworkInstall && !gGroupUpdate) {
        stage_ = 'C';
        UPDT_CONFIG_UPDATE_INFO info{};
        // Without the build from before the update there is nothing to
        // migrate from, and the run ends here.
        if (UPDTConfigUpdateInfoGet(kSysVersionFile, "all", &info) != 0) return Next::FinalStep;
        if (UPDTConfigUpdate(static_cast<uint32_t>(info.build), info.event, gConfigUpdateSteps) != 0)
            syslog(LOG_ERR, "%s:%d faile to do config update", TLIBC_SRC_FILE, __LINE__);
    }

    UPDTProgressSet('C', 100);
    UPDTProgressSet('R', 0);
    syslog(LOG_ERR, "%s:%d %s", TLIBC_SRC_FILE, __LINE__, kCongratulation);
    UPDTLogAppend(kCongratulation);
    stage_ = 'R';
    return Next::FinalStep;
}

Next FullUpdate::BootMedia()
{
    UPDTProgressSet('P', 0);
    if (TERVRedBootUpdCheckAndApply() != 0) {
        syslog(LOG_ERR, "%s:%d fail to check if the uboot update is needed", TLIBC_SRC_FILE, __LINE__);
        return Fail(UPDT_RESULT_BOOT_IMAGES, Next::Return);
    }
    // An update without its required images or checksum list leaves the
    // partition untouched.
    if (UPDTBootRequiredPatchCheck(replaceLines_) != 0) {
        syslog(LOG_ERR, "%s:%d fail to initialize patch info", TLIBC_SRC_FILE, __LINE__);
        return Fail(UPDT_RESULT_BOOT_IMAGES, Next::Return);
    }
    if (TERVBootPartitionUnlock() != 0) {
        syslog(LOG_ERR, "%s:%d fail to unlock boot partition", TLIBC_SRC_FILE, __LINE__);
        return Fail(UPDT_RESULT_BOOT_MEDIA, Next::Return);
    }
    UPDTProgressSet('P', 10);
    if (TERVBootInitPatch() != 0) {
        syslog(LOG_ERR, "%s:%d fail to initialize patch info", TLIBC_SRC_FILE, __LINE__);
        TERVBootPartitionLock();
        return Fail(UPDT_RESULT_BOOT_IMAGES, Next::Return);
    }
    UPDTProgressSet('P', 30);
    if (!gGroupUpdate && TERVBootBackupPatch() != 0) {
        syslog(LOG_ERR, "%s:%d failed to backup images", TLIBC_SRC_FILE, __LINE__);
        TERVBootPartitionLock();
        return Fail(UPDT_RESULT_BACKUP, Next::Return);
    }
    UPDTProgressSet('P', 40);
    Next next = InstallImages();
    if (result_ != UPDT_RESULT_SUCCESS) return next;

    UPDTProgressSet('P', 70);
    TERVBootPartitionLock();
    UPDTProgressSet('P', 80);

    next = Factory();
    if (result_ != UPDT_RESULT_SUCCESS) return next;

    int bios = UPDTBiosUpdate();
    if (bios < 0) {
        syslog(LOG_ERR, "%s:%d fail to upgrade BIOS", TLIBC_SRC_FILE, __LINE__);
        return Fail(UPDT_RESULT_BOOT_MEDIA, Next::FinalStep);
    }
    if (bios == 1) {
        UPDTProgressSet('P', 90);
        Pause(kSettleSeconds);
    }
    UPDTProgressSet('P', 100);
    return Next::FinalStep;
}

// Install, let the partition settle unmounted, read it back; again when the
// read-back fails. Leaves the partition unlocked after a verified install.
Next FullUpdate::InstallImages()
{
    for (int attempt = 0;; ++attempt) {
        if (TERVBootInstallPatch(replaceLines_) != 0) {
            syslog(LOG_ERR, "%s:%d failed to install images", TLIBC_SRC_FILE, __LINE__);
            // A group update took no backup: restoring would remove the new
            // kernel and RAM disk and leave nothing to boot.
            if (!gGroupUpdate) TERVBootRestorePatch();
            TERVBootPartitionLock();
            return Fail(UPDT_RESULT_SPACE, Next::Return);
        }
        UPDTProgressSet('P', 60);
        if (replaceLines_) return Next::FinalStep;

        TERVBootPartitionLock();
        Pause(kSettleSeconds);
        if (TERVBootPartitionUnlock() != 0) {
            syslog(LOG_ERR, "%s:%d fail to unlock boot partition", TLIBC_SRC_FILE, __LINE__);
            return Fail(UPDT_RESULT_BOOT_MEDIA, Next::Return);
        }
        if (TERVBootVerifyPatch() == 0) return Next::FinalStep;
        syslog(LOG_ERR, "%s:%d failed to verify images, retry %d", TLIBC_SRC_FILE, __LINE__, attempt);
        if (gGroupUpdate) {
            TERVBootPartitionLock();
            return Fail(UPDT_RESULT_BOOT_MEDIA, Next::Return);
        }
        if (attempt + 1 == kInstallAttempts) {
            TERVBootPartitionLock();
            return Fail(UPDT_RESULT_BOOT_MEDIA, Next::FinalStep);
        }
    }
}

Next FullUpdate::Factory()
{
    for (int attempt = 0; attempt < kFactoryAttempts; ++attempt) {
        int written = UPDTFactoryUpdateGrub();
        if (written == 0) return Next::FinalStep;
        if (written < 0) {
            syslog(LOG_INFO, "%s:%d failed to update factory partition, retry %d", TLIBC_SRC_FILE, __LINE__, attempt);
            continue;
        }
        if (TERVFactoryPartitionUnlock() != 0) {
            syslog(LOG_ERR, "%s:%d Failed to mount factory partition", TLIBC_SRC_FILE, __LINE__);
            continue;
        }
        int verified = TERVFactoryVerifyPatch(written);
        TERVFactoryPartitionLock();
        if (verified == 0) return Next::FinalStep;
        syslog(LOG_ERR, "%s:%d failed to verify images, retry %d", TLIBC_SRC_FILE, __LINE__, attempt);
        if (gGroupUpdate) return Fail(UPDT_RESULT_BOOT_MEDIA, Next::Return);
    }
    syslog(LOG_ERR, "%s:%d fail to upgrade factory partition", TLIBC_SRC_FILE, __LINE__);
    return Fail(UPDT_RESULT_BOOT_MEDIA, Next::FinalStep);
}

// Puts the backed-up images back after a failure; false when the boot
// partition cannot even be mounted for it.
bool FullUpdate::Rollback()
{
    if (result_ == UPDT_RESULT_SUCCESS || gGroupUpdate) return true;
    if (TERVBootPartitionUnlock() != 0) {
        syslog(LOG_ERR, "%s:%d fail to rollback flash (mount)", TLIBC_SRC_FILE, __LINE__);
        return false;
    }
    if (TERVBootRestorePatch() != 0) syslog(LOG_ERR, "%s:%d fail to rollback flash (restore)", TLIBC_SRC_FILE, __LINE__);
    TERVBootPartitionLock();
    return true;
}

void FullUpdate::RemoveBackup()
{
    const std::string dir = std::string(gVolumePath) + "/" + UPDT_BOOT_BACKUP_DIR;
    int ret = TLIBCProcExec("/bin/rm", "-rf", dir.c_str(), nullptr, nullptr);
    if (ret != 0) syslog(LOG_ERR, "%s:%d fail to remove %s [%d]", TLIBC_SRC_FILE, __LINE__, dir.c_str(), ret);
}

int FullUpdate::Finish()
{
    if (result_ == UPDT_RESULT_SUCCESS) {
        UPDTProgressSet(stage_, 0);
        return result_;
    }
    char text[64];
    snprintf(text, sizeof text, "Failed to accomplish the update! (errno = %d)", result_);
    printf("%s\n", text);
    syslog(LOG_ERR, "%s:%d %s", TLIBC_SRC_FILE, __LINE__, text);
    UPDTLogAppend(text);
    UPDTProgressSet(stage_, -result_);
    return result_;
}

}  // namespace

int UPDTFullUpdate(const char *programPath, int replaceLines, int decompress)
{
    return FullUpdate(programPath, replaceLines, decompress).Run();
}
