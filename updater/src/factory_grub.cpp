// The boot loader stage on the factory partition of the models that boot through it, and its check.
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "tlibc_err.h"
#include "tlibc_file_key_value.h"
#include "tlibc_fixed_path.h"
#include "update_file.h"
#include "updt_boot_lock.h"
#include "updt_cksum.h"
#include "updt_factory.h"
#include "updt_shell_status.h"
#include "tlibc_tmp_names.h"

namespace {

constexpr const char *kGrubDir = "boot/grub/";
constexpr const char *kStage = "stage2";
constexpr const char *kSysVersion = "/etc.defaults/VERSION";

// The models that boot through the factory partition; the hardware model
// text only has to begin with one of them.
constexpr const char *kFactoryModels[] = {"QA5720mz", "QB5520pwmz", "QB5520mz",
                                          "QA5721mz", "QB5521pwmz", "QB5521mz"};

// Builds from this one on carry the new stage already.
constexpr long kFirstBuildWithStage = 3810;

bool NeedsFactoryUpdate(const char *model)
{
    for (const char *name : kFactoryModels) {
        if (strncmp(model, name, strlen(name)) == 0) return true;
    }
    return false;
}

// Copies the stage and its checksum lines; the partition is unlocked.
int WriteStage()
{
    // Gathered under a private name: everyone may write in "/tmp", and the
    // shell's redirection would follow a link planted at a fixed one.
    tlibc::PrivateFile gathered(TLIBC_TMP_FACTORY_CKSUM_LIST);
    if (!gathered.Made() || fchmod(gathered.Fd(), 0644) != 0) {
        syslog(LOG_ERR, "%s:%d Failed to get checksum, Error[%d]", TLIBC_SRC_FILE, __LINE__, -1);
        return -1;
    }
    const std::string list = gathered.Path();
    const std::string grubDir = std::string(UPDT_BOOT_MOUNT) + "/" + kGrubDir;

    int status = UPDTToolStatus("/bin/grep -i %s %s > %s", {kStage, UPDT_CKSUM_LIST, list});
    if (status != 0) {
        syslog(LOG_ERR, "%s:%d Failed to get checksum, Error[%d]", TLIBC_SRC_FILE, __LINE__, status);
        return -1;
    }
    UPDTToolStatus("/bin/mkdir -p %s", {grubDir});
    status = UPDTToolStatus("/bin/cp -af %s %s", {kStage, grubDir});
    if (status != 0) {
        syslog(LOG_ERR, "%s:%d Failed to update GRUB, Error[%d]", TLIBC_SRC_FILE, __LINE__, status);
        return -1;
    }
    status = UPDTToolStatus("/bin/cp -af %s %s", {list, grubDir + UPDT_CKSUM_LIST});
    if (status != 0) {
        syslog(LOG_ERR, "%s:%d Failed to update checksum, Error[%d]", TLIBC_SRC_FILE, __LINE__, status);
        return -1;
    }
    return 1;
}

}  // namespace

int UPDTFactoryUpdateGrub()
{
    long build = 0;
    bool haveStage = updt::IsUpdateFile(kStage);
    if (!haveStage) {
        syslog(LOG_ERR, "%s:%d GRUB upgrade needed file does not exist", TLIBC_SRC_FILE, __LINE__);
        build = kFirstBuildWithStage;
    }

    char model[32];
    if (TERVSystemHWVersionGet(model, sizeof(model)) != 0) {
        syslog(LOG_ERR, "%s:%d Failed to get HW version", TLIBC_SRC_FILE, __LINE__);
        return 0;
    }
    if (!NeedsFactoryUpdate(model)) {
        syslog(LOG_ERR, "%s:%d This model needs no factory upgrade", TLIBC_SRC_FILE, __LINE__);
        return 0;
    }

    char value[1024] = "";
    if (TLIBCFileGetKeyValue(kSysVersion, "buildnumber", value, sizeof(value), 0) < 0) {
        syslog(LOG_ERR, "%s:%d Failed to get build number", TLIBC_SRC_FILE, __LINE__);
        return 0;
    }
    if (haveStage) build = strtol(value, nullptr, 10);

    if (TERVFactoryPartitionUnlock() != 0) {
        syslog(LOG_ERR, "%s:%d Failed to mount factory partition", TLIBC_SRC_FILE, __LINE__);
        return -1;
    }
    int result = build < kFirstBuildWithStage ? WriteStage() : 0;
    TERVFactoryPartitionLock();
    return result;
}

int TERVFactoryVerifyPatch(int mask)
{
    if (mask == 0) {
        syslog(LOG_ERR, "%s(%d): invalid parameters.", __func__, __LINE__);
        return -1;
    }
    if (mask & 1) {
        const std::string grubDir = std::string(UPDT_BOOT_MOUNT) + "/" + kGrubDir;
        if (TERVCksumCheck(grubDir.c_str()) != 0) {
            syslog(LOG_ERR, "%s(%d): fail to verify checksum.", __func__, __LINE__);
            return -1;
        }
    }
    if (mask > 1 && TERVCksumCheck(UPDT_BOOT_MOUNT) != 0) {
        syslog(LOG_ERR, "%s(%d): fail to verify checksum.", __func__, __LINE__);
        return -1;
    }
    return 0;
}
