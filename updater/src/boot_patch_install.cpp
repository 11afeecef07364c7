// Installing the update's boot images on the boot partition.
#include <sys/stat.h>
#include <syslog.h>

#include <cstring>
#include <string>

#include "tlibc_err.h"
#include "tlibc_fixed_path.h"
#include "tlibc_proc.h"
#include "updt_boot_lock.h"
#include "updt_boot_patch.h"
#include "updt_cksum.h"
#include "updt_execute.h"
#include "updt_settings.h"
#include "updt_shell_status.h"
#include "updt_version.h"
#include "update_file.h"
#include "tlibc_tmp_names.h"

namespace {

// The lines of the update's list that name the image, appended to the new
// list: grep gets the list on its input, read without following a link.
int GrepInto(const char *image, const std::string &updateList, const std::string &newList)
{
    TLIBC_RUN run;
    run.argv = {"/bin/grep", "-i", image};
    run.hasInput = true;
    run.input = updateList;
    run.out = {TLIBC_RUN_APPEND, newList, ""};
    run.asCaller = true;
    return TLIBCProcRun(&run);
}

}  // namespace

int TERVBootInstallPatch(int blReplaceLines)
{
    UPDT_VERSION_INFO sys{};
    UPDT_PATCH_VERSION_INFO patch{};
    // The readers always name their failure; -1 only should one not.
    int err = -1;
    if (UPDTGetSysVersion("/", &sys, &err) != 0) {
        syslog(LOG_ERR, "%s:%d Failed to get sys (/) info", TLIBC_SRC_FILE, __LINE__);
        return err;
    }
    if (UPDTGetPatchVersion(gUpdateDir, &patch, &err) != 0) {
        syslog(LOG_ERR, "%s:%d Failed to get patch (%s) info", TLIBC_SRC_FILE, __LINE__, gUpdateDir);
        return err;
    }
    const bool sameBuild = sys.buildnumber == patch.buildnumber;

    // The partition's new list is gathered here first, under a private name:
    // everyone may write in "/tmp", and the shell's redirection would follow
    // a link planted at a fixed one.
    tlibc::PrivateFile gathered(TLIBC_TMP_BOOT_CKSUM_LIST);
    if (!gathered.Made() || fchmod(gathered.Fd(), 0644) != 0) {
        syslog(LOG_ERR, "%s:%d Fail to get checksum. [%s]", TLIBC_SRC_FILE, __LINE__, gathered.Path());
        return -1;
    }
    const std::string newList = gathered.Path();
    const std::string partitionList = std::string(UPDT_BOOT_MOUNT) + "/" + UPDT_CKSUM_LIST;
    // A link at the update's list is a missing list.
    std::string updateList;
    const bool haveList = blReplaceLines || updt::ReadUpdateFile(UPDT_CKSUM_LIST, updateList);

    for (int i = 0; i < gPatchInfo.count && i < UPDT_BOOT_PATCH_COUNT; ++i) {
        const UPDT_PATCH_INFO &image = gPatchInfo.patch[i];
        if (!image.present || strcmp(image.file, UPDT_CKSUM_LIST) == 0) continue;
        if (!blReplaceLines) {
            const char *grep = "/bin/grep -i %s %s >> %s";
            const std::vector<std::string> values = {image.file, UPDT_CKSUM_LIST, newList};
            if (!haveList || GrepInto(image.file, updateList, newList) != 0) {
                syslog(LOG_ERR, "%s:%d Fail to get checksum. [%s]", TLIBC_SRC_FILE, __LINE__,
                       UPDTToolText(grep, values).c_str());
                return -1;
            }
        } else if (sameBuild && UPDTReplaceLine(UPDT_CKSUM_LIST, partitionList.c_str(), image.file) != 0) {
            syslog(LOG_ERR, "%s:%d Fail to get update [%s] to checksum.terv.", TLIBC_SRC_FILE, __LINE__, image.file);
            return -1;
        }
        if (!updt::CopyUpdateFile(image.file, std::string(UPDT_BOOT_MOUNT) + "/" + image.file)) {
            syslog(LOG_ERR, "%s:%d fail to install patch.", TLIBC_SRC_FILE, __LINE__);
            return -1;
        }
    }

    if (!blReplaceLines) {
        const std::vector<std::string> values = {newList, partitionList};
        int ret = UPDTExecuteTool("/bin/cp -f %s %s", values);
        if (ret != 0) {
            syslog(LOG_ERR, "%s:%d Cmd [%s] fail, ret = %d [%m]", TLIBC_SRC_FILE, __LINE__,
                   UPDTToolText("/bin/cp -f %s %s", values).c_str(), ret);
            return -1;
        }
    }
    const std::string sync = "/bin/sync";
    int ret = UPDTShellStatus(sync);
    if (ret != 0) {
        syslog(LOG_ERR, "%s:%d Cmd [%s] fail, ret = %d", TLIBC_SRC_FILE, __LINE__, sync.c_str(), ret);
        return -1;
    }
    return 0;
}
