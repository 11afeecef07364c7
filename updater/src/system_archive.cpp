// Putting the new system into the volume for the next boot to install, with its progress.
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <string>

#include "tlibc_err.h"
#include "tlibc_file_util.h"
#include "tlibc_proc.h"
#include "updt_execute.h"
#include "updt_report.h"
#include "updt_settings.h"
#include "updt_shell_status.h"
#include "updt_system_archive.h"
#include "updt_system_patch.h"
#include "update_file.h"

namespace {

// Room the volume keeps beyond the unpacked update, in KB.
constexpr int64_t kSpareKB = 10240;
// The archive step ends at this 'C' percentage.
constexpr int kArchiveDone = 70;

// Decompressing needs room for everything the update unpacks; a volume that
// cannot be measured, or an update that gives no sizes, gets the archive
// moved as it is.
bool RoomToDecompress(const UPDT_PATCH_VERSION_INFO &patch)
{
    // In 128 bits: the sizes come from the update's text, and a sum past
    // what 64 bits hold is more room than any volume has.
    const __int128 need =
        static_cast<__int128>(patch.extractsize) + patch.packageextractsize + patch.indexdbextractsize;
    if (need <= 0) {
        syslog(LOG_ERR, "%s:%d Bad parameters %lld", TLIBC_SRC_FILE, __LINE__,
               static_cast<long long>(std::max<__int128>(need, INT64_MIN)));
        return false;
    }
    struct statfs fs {};
    if (statfs(gVolumePath, &fs) != 0) {
        syslog(LOG_ERR, "%s:%d Failed to statfs %s [%m]", TLIBC_SRC_FILE, __LINE__, gVolumePath);
        return false;
    }
    unsigned long long freeKB = static_cast<unsigned long long>(fs.f_bavail) * fs.f_bsize / 1024;
    unsigned long long required =
        static_cast<unsigned long long>(std::min<__int128>(need + kSpareKB, UINT64_MAX));
    if (freeKB >= required) return true;
    syslog(LOG_ERR, "%s:%d Require %llu KB > free space %llu KB", TLIBC_SRC_FILE, __LINE__, required, freeKB);
    return false;
}

bool MoveArchive(const std::string &source, const std::string &target)
{
    syslog(LOG_ERR, "%s:%d Move hda1.tgz to TervUpgrade.tar.gz", TLIBC_SRC_FILE, __LINE__);
    if (UPDTExecuteTool("/bin/mv -f %s %s", {source, target}) == 0) return true;
    syslog(LOG_ERR, "%s:%d UPDTExecute(%s) fail.", TLIBC_SRC_FILE, __LINE__,
           UPDTToolText("/bin/mv -f %s %s", {source, target}).c_str());
    return false;
}

// The 'C' percentage for `bytes` of the unpacked archive: the archive step
// spans 0 to 70.
int ArchiveProgress(long long bytes, int64_t extractKB)
{
    if (extractKB <= 0) return 0;
    int64_t percent = (bytes / 1024) * 100 / extractKB;
    return static_cast<int>(percent * kArchiveDone / 100);
}

// xz in a child, while this process shows how far the target has grown.
bool DecompressArchive(const std::string &source, const std::string &target, int64_t extractKB)
{
    syslog(LOG_ERR, "%s:%d Decompress hda1.tgz to TervUpgrade.tar", TLIBC_SRC_FILE, __LINE__);
    const char *line = "/usr/bin/xz -cd %s > %s";
    pid_t pid = TLIBCProcFork();
    if (pid < 0) {
        syslog(LOG_ERR, "%s:%d TLIBCProcFork fail" TLIBC_ERR_FMT, TLIBC_SRC_FILE, __LINE__, TLIBC_ERR_ARGS);
        return false;
    }
    if (pid == 0) {
        if (UPDTExecuteTool(line, {source, target}) == 0) _exit(0);
        syslog(LOG_ERR, "%s:%d UPDTExecute(%s) fail.", TLIBC_SRC_FILE, __LINE__,
               UPDTToolText(line, {source, target}).c_str());
        _exit(1);
    }
    // The second between polls ends early when xz does.
    const tlibc::ChildEndWait childEnd(pid);
    long long size = 0;
    for (;;) {
        int status = 0;
        pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid) return WIFEXITED(status) && WEXITSTATUS(status) == 0;
        if (done < 0 && errno != EINTR) return false;
        struct stat st {};
        // A target not there yet keeps the last size seen.
        if (stat(target.c_str(), &st) == 0) size = st.st_size;
        UPDTProgressSet('C', ArchiveProgress(size, extractKB));
        childEnd.UpTo(1000);
    }
}

// Whatever a failed archive step left in the volume goes, so that the next
// boot finds no half of an update there.
void RemoveArchiveLeftovers()
{
    const std::string volume = gVolumePath;
    for (const char *name : {"/TervUpgrade.tar", "/TervUpgrade.tar.gz"}) {
        const std::string path = volume + name;
        if (tlibc::ExistsFollowingLinks(path) && unlink(path.c_str()) != 0)
            syslog(LOG_ERR, "%s:%d unlink %s fail [%m]", TLIBC_SRC_FILE, __LINE__, path.c_str());
    }
    const std::string packages = volume + "/TervUpgradePackages";
    if (tlibc::ExistsFollowingLinks(packages) &&
        TLIBCProcExec("/bin/rm", "-rf", packages.c_str(), nullptr, nullptr) != 0)
        syslog(LOG_ERR, "%s:%d remove %s fail [%m]", TLIBC_SRC_FILE, __LINE__, packages.c_str());
    syslog(LOG_ERR, "%s:%d Fail to move/extract hda1 and packages!!", TLIBC_SRC_FILE, __LINE__);
}

// Moves one entry of the update directory into the volume; a failure is
// only logged.
void MoveBeside(const char *name, const char *target, const char *failure)
{
    const std::string source = std::string(gUpdateDir) + "/" + name;
    if (!updt::IsUpdateFile(source) && !updt::IsUpdateFolder(source)) return;
    if (UPDTExecuteTool("/bin/mv -f %s %s", {source, std::string(gVolumePath) + "/" + target}) != 0) syslog(LOG_ERR, failure, TLIBC_SRC_FILE, __LINE__, gVolumePath);
}

}  // namespace

int UPDTCopyStage(const UPDT_PATCH_VERSION_INFO *pPatch, int blDecompress)
{
    const std::string archive = std::string(gUpdateDir) + "/hda1.tgz";
    // Only a regular file is the archive: xz would read through a link.
    if (updt::IsUpdateFile(archive)) {
        const UPDT_PATCH_VERSION_INFO none{};
        const UPDT_PATCH_VERSION_INFO &patch = pPatch != nullptr ? *pPatch : none;
        const std::string volume = gVolumePath;
        bool placed = blDecompress || RoomToDecompress(patch)
                          ? DecompressArchive(archive, volume + "/TervUpgrade.tar", patch.extractsize)
                          : MoveArchive(archive, volume + "/TervUpgrade.tar.gz");
        if (!placed) {
            RemoveArchiveLeftovers();
            return -1;
        }
    }

    UPDTProgressSet('C', kArchiveDone);
    MoveBeside("packages", "TervUpgradePackages", "%s:%d mv packages to %s/TervUpgradePackages fail.");
    MoveBeside("indexdb.tgz", "TervUpgradeIndexdb.tgz", "%s:%d mv indexdb.tgz to %s/TervUpgradeIndexdb.tgz fail.");

    UPDTSystemPatchCopy();

    return 0;
}
