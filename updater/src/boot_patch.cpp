// The boot images the update carries: their backup into the volume, verification and restore.
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>

#include "tlibc_err.h"
#include "update_file.h"
#include "updt_boot_lock.h"
#include "updt_boot_patch.h"
#include "updt_cksum.h"
#include "updt_settings.h"
#include "updt_shell_status.h"

namespace {


std::string OnPartition(const char *file)
{
    return std::string(UPDT_BOOT_MOUNT) + "/" + file;
}

std::string BackupDir()
{
    return std::string(gVolumePath) + "/" + UPDT_BOOT_BACKUP_DIR;
}

// The rows a run walks; a count out of range walks none beyond the table.
int RowCount()
{
    return std::clamp(gPatchInfo.count, 0, static_cast<int>(UPDT_BOOT_PATCH_COUNT));
}

}  // namespace

const UPDT_PATCH_INFO gBootPatchInfo[UPDT_BOOT_PATCH_COUNT] = {
    {"zImage", 0, 1},   {"rd.gz", 0, 1},   {"vender", 0, 0},  {"grub_cksum.terv", 0, 1},
    {"hda1.tgz", 0, 0}, {"updater", 0, 0}, {"VERSION", 0, 0}, {"checksum.terv", 0, 0},
};

UPDT_PATCH_TABLE gPatchInfo = {};

int UPDTBootRequiredPatchCheck(int blReplaceLines)
{
    for (int i = 0; i < RowCount(); ++i) {
        const UPDT_PATCH_INFO &patch = gPatchInfo.patch[i];
        if (patch.required && !updt::IsUpdateFile(patch.file)) {
            syslog(LOG_ERR, "%s:%d Lake of %s for upgrade", TLIBC_SRC_FILE, __LINE__, patch.file);
            return -1;
        }
    }
    if (!blReplaceLines && !updt::IsUpdateFile(UPDT_CKSUM_LIST)) {
        syslog(LOG_ERR, "%s:%d Lake of %s for upgrade", TLIBC_SRC_FILE, __LINE__, UPDT_CKSUM_LIST);
        return -1;
    }
    return 0;
}

int TERVBootInitPatch()
{
    for (int i = 0; i < RowCount(); ++i) {
        UPDT_PATCH_INFO &patch = gPatchInfo.patch[i];
        // Only a regular file of root's is an image: a link there (to a file
        // of root's), a file another user may change, or anything else counts
        // as missing.
        if (updt::IsUpdateFile(patch.file)) {
            patch.present = 1;
            continue;
        }
        patch.present = 0;
        if (patch.required) {
            syslog(LOG_ERR, "%s:%d Lake of %s for upgrade", TLIBC_SRC_FILE, __LINE__, patch.file);
            return -1;
        }
        struct stat st;
        const std::string old = OnPartition(patch.file);
        if (stat(old.c_str(), &st) != 0 && errno != ENOENT) {
            syslog(LOG_ERR, "%s:%d Failed to stat file %s", TLIBC_SRC_FILE, __LINE__, old.c_str());
            return -1;
        }
    }
    return 0;
}

int TERVBootBackupPatch()
{
    const std::string dir = BackupDir();
    if (UPDTToolStatus("/bin/mkdir -p %s", {dir}) != 0) {
        syslog(LOG_ERR, "%s:%d fail to create %s.", TLIBC_SRC_FILE, __LINE__, dir.c_str());
        return -1;
    }
    for (int i = 0; i < RowCount(); ++i) {
        const UPDT_PATCH_INFO &patch = gPatchInfo.patch[i];
        if (!patch.present) continue;
        // A copy left from an earlier backup must not be restored in place of
        // an image the partition does not have now.
        const std::string saved = dir + "/" + patch.file;
        unlink(saved.c_str());
        const std::vector<std::string> values = {OnPartition(patch.file), dir};
        // The partition may lack an optional image: nothing to save then.
        if (UPDTToolStatus("cp -f %s %s", values) != 0 && patch.required) {
            syslog(LOG_ERR, "%s:%d fail to backup images. %s", TLIBC_SRC_FILE, __LINE__,
                   UPDTToolText("cp -f %s %s", values).c_str());
            return -1;
        }
    }
    return 0;
}

int TERVBootVerifyPatch()
{
    if (TERVCksumCheck(UPDT_BOOT_MOUNT) != 0) {
        syslog(LOG_ERR, "%s(%d): fail to copy checksum file.", __func__, __LINE__);
        return -1;
    }
    return 0;
}

int TERVBootRestorePatch()
{
    const std::string dir = BackupDir();
    int result = 0;
    for (int i = 0; i < RowCount(); ++i) {
        const UPDT_PATCH_INFO &patch = gPatchInfo.patch[i];
        if (!patch.present) continue;
        const std::string saved = dir + "/" + patch.file;
        const std::string target = OnPartition(patch.file);
        int status;
        if (access(saved.c_str(), F_OK) == 0) {
            status = UPDTToolStatus("/bin/cp -f %s %s", {saved, target});
        } else {
            // An image the partition did not have before: take it away again.
            // One that is not there is already as it was.
            status = (unlink(target.c_str()) == 0 || errno == ENOENT) ? 0 : -1;
        }
        if (status != 0) {
            syslog(LOG_ERR, "%s:%d Restore [%s] fail, remove it from tervboot", TLIBC_SRC_FILE, __LINE__, patch.file);
            result = -1;
        }
    }
    return result;
}
