// The system-migration set copied onto the installed system partition.
#include <sys/stat.h>
#include <sys/statfs.h>
#include <syslog.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>

#include "disk_root.h"
#include "tlibc_err.h"
#include "updt_settings.h"
#include "updt_shell_status.h"
#include "updt_system_patch.h"
#include "update_file.h"

// Copies a fixed set of update files into a patch folder on the mounted system partition.
// UPDTSystemPatchCopy drives the steps in order: fetch the name table, mount, estimate the room,
// then replace the folder's content. The names travel as one flat block of fixed-width rows, so
// both helpers find row i at i * UPDT_SYSTEM_PATCH_NAME_SIZE. Nothing is returned to the caller,
// and failures show only in the system log.
const char gSystemPatchFiles[UPDT_SYSTEM_PATCH_COUNT][UPDT_SYSTEM_PATCH_NAME_SIZE] = {
    "zImage",   "rd.gz",        "grub_cksum.terv",         "updater",                 "VERSION",
    "bios.ROM", "afulnx_26_64", "amifldrv_mod64_2_6_32.o", "amifldrv_mod64_3_2_11.o", "amifldrv_mod64.o",
};

namespace {

// Must hold the whole name table, or TERVSystemPatchFileGet refuses the buffer and nothing is
// copied.
constexpr size_t kNamesBufferSize = 1024;

// Logs whether the set is likely to fit; the copy is tried either way.
void EstimateRoom(const char *names, int count)
{
    struct statfs fs {};
    if (statfs(UPDT_ROOT_MOUNT, &fs) != 0) {
        syslog(LOG_ERR, "%s:%d failed to statfs %s", TLIBC_SRC_FILE, __LINE__, UPDT_ROOT_MOUNT);
        syslog(LOG_ERR, "%s:%d not enough space for backup terv image.", TLIBC_SRC_FILE, __LINE__);
        return;
    }
    // Widened before multiplying, and signed so that the subtractions below can take it under
    // zero.
    int64_t room = static_cast<int64_t>(fs.f_bavail) * static_cast<int64_t>(fs.f_bsize);
    for (int i = 0; i < count; ++i) {
        const std::string path = std::string(gUpdateDir) + "/" + (names + i * UPDT_SYSTEM_PATCH_NAME_SIZE);
        struct stat st {};
        const std::string source = updt::UpdateFileSource(path);
        if (!updt::IsUpdateFile(source) || lstat(source.c_str(), &st) != 0) {
            syslog(LOG_ERR, "%s:%d can't stat file %s", TLIBC_SRC_FILE, __LINE__, path.c_str());
            // The sum stays partial from here on, so a later lack of room may go unreported.
            break;
        }
        // st_blocks counts units of 512 bytes whatever the file system's block size: 8 blocks take
        // 4096 bytes off the room.
        room -= static_cast<int64_t>(st.st_blocks) * 512;
    }
    if (room < 0) syslog(LOG_ERR, "%s:%d not enough space.", TLIBC_SRC_FILE, __LINE__);
}

void CopySet(const std::string &target, const char *names, int count)
{
    // Clears what an earlier run left, so that old files do not mix with the new set. A failure is
    // logged and the copy still goes on.
    int status = UPDTToolStatus("/bin/rm -rf %s", {target});
    if (status != 0)
        syslog(LOG_ERR, "%s:%d fail to clear terv boot folder (%s). WEXITSTATUS()=%d", TLIBC_SRC_FILE, __LINE__,
               target.c_str(), status);
    // Cleared so that a value left by the removal above is not taken for the result of mkdir.
    errno = 0;
    status = UPDTToolStatus("/bin/mkdir -p %s", {target});
    if (status != 0 && errno != EEXIST) {
        syslog(LOG_ERR, "%s:%d fail to create terv boot folder (%s). WEXITSTATUS()=%d", TLIBC_SRC_FILE, __LINE__,
               target.c_str(), status);
        syslog(LOG_ERR, "%s:%d fail to make terv boot folder (%s).", TLIBC_SRC_FILE, __LINE__, target.c_str());
        return;
    }
    for (int i = 0; i < count; ++i) {
        const char *name = names + i * UPDT_SYSTEM_PATCH_NAME_SIZE;
        const std::string file = std::string(gUpdateDir) + "/" + name;
        // A link or anything but a regular file is missing, as for cp; the
        // module link the BIOS step made stands for the system's module.
        status = updt::CopyUpdateFile(updt::UpdateFileSource(file), target + "/" + name) ? 0 : 1;
        if (status != 0) {
            syslog(LOG_ERR, "%s:%d fail to backup image files. file(%s), to path(%s), WEXITSTATUS()=%d",
                   TLIBC_SRC_FILE, __LINE__, file.c_str(), target.c_str(), status);
            syslog(LOG_ERR, "%s:%d fail to back up image to %s", TLIBC_SRC_FILE, __LINE__, target.c_str());
            // The first failure ends the copy; files copied before it stay in the folder.
            return;
        }
    }
    syslog(LOG_ERR, "%s:%d successfully backup image for System Migration in path (%s).", TLIBC_SRC_FILE, __LINE__,
           target.c_str());
}

}  // namespace

int TERVSystemPatchFileGet(char *szBuf, size_t cbBuf, int *pCount)
{
    if (szBuf == nullptr || pCount == nullptr) {
        syslog(LOG_ERR, "%s:%d parameter cannot be NULL", TLIBC_SRC_FILE, __LINE__);
        TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER);
        return -1;
    }
    // A caller that reads ten names must have room for ten.
    if (cbBuf < sizeof gSystemPatchFiles) {
        TLIBC_ERR_SET(TLIBC_ERR_BUFFER_TOO_SMALL);
        return -1;
    }
    // Copies the padding too, which keeps the rows at their fixed distance.
    memcpy(szBuf, gSystemPatchFiles, sizeof gSystemPatchFiles);
    *pCount = UPDT_SYSTEM_PATCH_COUNT;
    return 0;
}

void UPDTSystemPatchCopy()
{
    // Declared before the mount, so it is destroyed on every way out of this function, after the
    // copy has closed its files.
    DiskRootUnmount unmount;
    char names[kNamesBufferSize];
    int count = 0;
    if (TERVSystemPatchFileGet(names, sizeof names, &count) != 0) {
        syslog(LOG_ERR, "%s:%d fail to get system patch file names", TLIBC_SRC_FILE, __LINE__);
        return;
    }
    if (!UPDTDiskRootMount()) return;
    EstimateRoom(names, count);
    CopySet(std::string(UPDT_ROOT_MOUNT) + "/.terv/patch", names, count);
}
