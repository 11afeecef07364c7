// Service folders reached beneath their volume without following a link:
// users may write the top of a USB volume and plant links there.
#include <fcntl.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "service_folder_internal.h"
#include "terv_fs_info.h"
#include "tlibc_err.h"
#include "tlibc_raii.h"

namespace terv_service {

namespace {

// The volume itself is the system's mount point and is opened as it is.
int OpenVolume(const char *volume)
{
    return open(volume, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

void Refused(const char *path)
{
    syslog(LOG_ERR, "%s:%d Refused service folder [%s]: %m", TLIBC_SRC_FILE, __LINE__, path);
    TLIBC_ERR_SET(TLIBC_ERR_OPEN_FAILED);
}

}  // namespace

std::string BeneathVolume(const char *volume, const char *path)
{
    size_t n = strlen(volume);
    if (n > 0 && volume[n - 1] == '/') --n;
    if (strncmp(path, volume, n) != 0 || path[n] != '/' || volume[0] != '/') return "";
    std::string rest = path + n + 1;
    while (!rest.empty() && rest.back() == '/') rest.pop_back();
    return rest;
}

namespace {

// The part beneath the volume; "" (logged, 0x0D00) for a path not beneath it.
std::string RestOf(const char *volume, const char *path)
{
    std::string rest = BeneathVolume(volume, path);
    if (rest.empty()) {
        syslog(LOG_ERR, "%s:%d Service folder [%s] is not beneath [%s]", TLIBC_SRC_FILE, __LINE__, path, volume);
        TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER);
    }
    return rest;
}

}  // namespace

int FolderOpen(const char *volume, const char *path, FolderAt &out)
{
    out.Close();
    const std::string rest = RestOf(volume, path);
    if (rest.empty()) return -1;
    tlibc::Fd vol(OpenVolume(volume));
    if (vol.get() < 0) {
        if (errno == ENOENT) return 0;
        Refused(volume);
        return -1;
    }
    if (!tlibc::ParentBeneath(vol.get(), rest, out.parent)) {
        if (errno == ENOENT) return 0;
        Refused(path);
        return -1;
    }
    out.folder = tlibc::OpenFolderBeneath(out.parent.dir, out.parent.name);
    if (out.folder < 0) {
        if (errno == ENOENT) return 0;
        Refused(path);
        return -1;
    }
    return 1;
}

int FolderMake(const char *volume, const char *path, uid_t uid, gid_t gid, mode_t mode)
{
    const std::string rest = RestOf(volume, path);
    if (rest.empty()) return -1;
    tlibc::Fd vol(OpenVolume(volume));
    if (vol.get() < 0) {
        Refused(volume);
        return -1;
    }
    const int fd = TERVFSMkdirPBeneath(vol.get(), rest.c_str(), uid, gid, mode);
    if (fd < 0) syslog(LOG_ERR, "%s:%d Failed to make service folder [%s]: %m", TLIBC_SRC_FILE, __LINE__, path);
    return fd;
}

void FolderAt::Close()
{
    if (folder >= 0) close(folder);
    folder = -1;
    parent.Close();
}

std::string Inherited::Path(int fd)
{
    if (kept >= 0) close(kept);
    kept = fcntl(fd, F_DUPFD, 3);
    return kept < 0 ? std::string() : tlibc::FdPath(kept);
}

Inherited::~Inherited()
{
    if (kept >= 0) close(kept);
}

}  // namespace terv_service
