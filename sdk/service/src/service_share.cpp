// The services' folders and shared folders: creating and removing them,
// their names, and keeping the links right when a shared folder changes.
#include <dirent.h>
#include <syslog.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "service_folder_internal.h"
#include "terv_file_services.h"
#include "terv_fs_info.h"
#include "terv_share.h"
#include "terv_share_set.h"
#include "tlibc_check.h"
#include "tlibc_err.h"
#include "tlibc_mresult.h"
#include "tlibc_proc.h"
#include "tlibc_raii.h"

using terv_service::CopyOut;
using terv_service::FolderAt;
using terv_service::FolderMake;
using terv_service::FolderOpen;
using terv_service::Inherited;
using terv_service::kFolderGid;
using terv_service::kFolderMode;
using terv_service::kFolderUid;

namespace {

// Registers the folder as a shared folder under the service's name. The record only borrows its
// strings, from info, szPath and literals, so nothing in it is freed here and szPath must stay
// valid during the call.
int CreateShare(const TERV_SERVICE_INFO &info, const char *szPath)
{
    // Surveillance is the exception: its share is read-only with admin on the read list, while the
    // other services' shares are writable with admin on the write list.
    const bool surveillance = info.id == TERV_SERVICE_SURVEILLANCE;
    TERV_SHARE share{};
    share.szName = const_cast<char *>(info.name);
    share.szComment = const_cast<char *>("System default shared folder");
    share.szPath = const_cast<char *>(szPath);
    share.szInvalidUsers = const_cast<char *>("");
    share.szWriteList = const_cast<char *>(surveillance ? "" : "admin");
    share.szReadList = const_cast<char *>(surveillance ? "admin" : "");
    share.fType = surveillance ? SHARE_TYPE_READ_ONLY : SHARE_TYPE_READ_WRITE;
    share.fBrowseable = 1;
    share.flags = TERVShareDefaultFlagsGet(info.name);
    // A share that already exists counts as success, so the call can be repeated. The error code
    // is read straight after the failed call, before another call could replace it.
    if (TERVShareSet(nullptr, &share, nullptr) != 0 && TLIBCErrGet() != TLIBC_ERR_SHARE_EXISTS) {
        syslog(LOG_ERR, "%s:%d [%X] failed to Set share", TLIBC_SRC_FILE, __LINE__, TLIBCErrGet());
        return -1;
    }
    TERVServiceFileServicesReload();
    return 0;
}

// The volume of a service folder's path: what stands before the service's
// folder name ("@database/mysql", "@download") at its end, else the folder
// above the path.
std::string VolumeOf(const TERV_SERVICE_INFO &info, const char *path)
{
    char name[sizeof(info.share_name)];
    const std::string text = path;
    // A nonzero answer also covers a name cut to fit the buffer. Comparing with a cut name could
    // strip the wrong tail, so that case falls through to the parent folder.
    if (TERVServiceShareNameGet(&info, name, sizeof(name)) == 0) {
        const std::string tail = std::string("/") + name;
        // For "/volume1/@database/mysql" the tail is "/@database/mysql", 16 of the 24 characters,
        // which leaves "/volume1"; the parent folder alone would be "/volume1/@database". The
        // strict size test keeps the volume from coming out empty.
        if (text.size() > tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0) {
            return text.substr(0, text.size() - tail.size());
        }
    }
    return terv_service::ParentOf(text);
}

}  // namespace

// Link failures are logged but still give 0; -1 is returned just for a null argument. The old link
// goes before the new one is set, so when both names belong to the same service the link ends up
// on the new path.
int TERVServiceShareUpdate(const char *szOldName, const char *szNewName, const char *szNewPath)
{
    if (szOldName == nullptr || szNewName == nullptr || szNewPath == nullptr) {
        TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER);
        return -1;
    }
    const int oldId = TERVServiceIdGet(szOldName);
    if (oldId > 0 && TERVServiceLinkRemove(oldId) != 0) {
        syslog(LOG_ERR, "%s:%d(%s) Failed to execute TERVServiceLinkRemove , SERV_SHARE_ID : %d.\n", TLIBC_SRC_FILE,
               __LINE__, __func__, oldId);
    }
    const int newId = TERVServiceIdGet(szNewName);
    if (newId > 0 && TERVServiceLinkSet(newId, szNewPath) != 0) {
        syslog(LOG_ERR,
               "%s:%d(%s) Failed to execute TERVServiceLinkSet , SERV_SHARE_ID : %d, share name : %s, volume : %s.\n",
               TLIBC_SRC_FILE, __LINE__, __func__, newId, szNewName, szNewPath);
    }
    return 0;
}

// Creates what the folder type calls for: a registered share, or a plain folder beneath the
// volume. TERVServiceSet reaches this through FolderPrepare when the folder or share was not
// found.
int TERVServiceVolumeSet(const TERV_SERVICE_INFO *psInfo, const char *szSharePath)
{
    if (!TLIBC_ARG_CHECK(((void *)0) != psInfo) || !TLIBC_ARG_CHECK(((void *)0) != szSharePath) ||
        !TLIBC_ARG_CHECK(0 != *szSharePath)) {
        return -1;
    }
    switch (psInfo->folder_type) {
    case TERV_SERVICE_FOLDER_SHARE:
        return CreateShare(*psInfo, szSharePath);
    case TERV_SERVICE_FOLDER_HIDDEN:
    case TERV_SERVICE_FOLDER_DATABASE: {
        // Users may write the volume's top: the folder and "@database" are
        // made beneath the volume without following a link.
        const std::string volume = VolumeOf(*psInfo, szSharePath);
        // The open folder is needed just as proof that it was made; the holder owns the
        // descriptor, and 0 is returned without passing it on.
        tlibc::Fd made(FolderMake(volume.c_str(), szSharePath, kFolderUid, kFolderGid, kFolderMode));
        if (made.get() < 0) {
            syslog(LOG_ERR, "%s:%d Failed to prepare path [%s] " TLIBC_ERR_FMT, TLIBC_SRC_FILE, __LINE__, szSharePath,
                   TLIBC_ERR_ARGS);
            return -1;
        }
        return 0;
    }
    default:
        TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER);
        return -1;
    }
}

// Returns 0 on success, -1 on a bad argument or type, and the full length when the name was cut,
// so callers must test for nonzero and not for a negative value. A share gets the table's name
// here, not the name stored in the share record.
int TERVServiceShareNameGet(const TERV_SERVICE_INFO *pInfo, char *szOut, size_t cbOut)
{
    if (pInfo == nullptr || szOut == nullptr || cbOut < 1) {
        TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER);
        return -1;
    }
    int n;
    switch (pInfo->folder_type) {
    case TERV_SERVICE_FOLDER_SHARE:
        n = snprintf(szOut, cbOut, "%s", pInfo->name);
        break;
    case TERV_SERVICE_FOLDER_DATABASE:
        n = snprintf(szOut, cbOut, "@%s/%s", "database", pInfo->name);
        break;
    case TERV_SERVICE_FOLDER_HIDDEN:
        n = snprintf(szOut, cbOut, "@%s", pInfo->name);
        break;
    default:
        syslog(LOG_ERR, "%s:%d Unknown share type [%d]", TLIBC_SRC_FILE, __LINE__, pInfo->folder_type);
        TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER);
        return -1;
    }
    // The length leaves out the terminator, so a length equal to the buffer size is already cut:
    // "@download" has 9 characters and needs 10 bytes, and with 9 the call returns 9.
    if (n < 0 || static_cast<size_t>(n) >= cbOut) {
        TLIBC_ERR_SET(TLIBC_ERR_OUT_OF_MEMORY);
        return n < 0 ? -1 : n;
    }
    return 0;
}

// A service that already has a link stays on its volume, so TERVServiceSet sees no move and just
// makes sure the folder is there. Otherwise a volume is chosen first, and a result below 1 ends
// the call.
int TERVServiceShareSetDefault(int id)
{
    TERV_SERVICE_INFO info{};
    if (TERVServiceSettingGet(id, &info) < 0) return -1;
    char volume[sizeof(info.volume)];
    if (info.link_exists) {
        CopyOut(info.volume, volume, sizeof(volume));
    } else if (TERVServiceNewVolumeDecide(nullptr, &info, volume, sizeof(volume)) < 1) {
        return -1;
    }
    if (TERVServiceSet(id, volume) != 0) {
        syslog(LOG_ERR, "%s:%d Failed to set service share %s: volume = %s", TLIBC_SRC_FILE, __LINE__, info.name,
               volume);
        return -1;
    }
    return 0;
}

int TERVServiceShareSetByName(const char *szShareName)
{
    // Indexed by service id, so the order must match the service table. Id 8 is found here as
    // "printer", although its table name is "spool".
    static const char *const kNames[TERV_SERVICE_MAX + 1] = {
        "",      "web",   "photo", "NetBackup",    "download", "video",
        "music", "mysql", "printer", "surveillance", "homes",  "pgsql",
    };
    if (!TLIBC_ARG_CHECK(((void *)0) != szShareName)) return -1;
    for (int id = 1; id <= TERV_SERVICE_MAX; ++id) {
        if (strcmp(szShareName, kNames[id]) == 0) return TERVServiceShareSetDefault(id);
    }
    TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER);
    return -1;
}

// Removes a share through the share library, and a hidden or database folder by deleting its tree.
// The second way relies on volume and link_target having been filled in, as TERVServiceSettingGet
// does; the service's link is not touched here.
int TERVServiceShareRemove(const TERV_SERVICE_INFO *pInfo)
{
    if (pInfo == nullptr) {
        TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER);
        return -1;
    }
    if (pInfo->folder_type == TERV_SERVICE_FOLDER_SHARE) {
        TERV_SHARE *share = nullptr;
        // The lookup only tells a missing share apart from a failed removal; its record is freed
        // at once, and the deletion goes by name.
        if (TERVShareGet(pInfo->name, &share) != 0) {
            syslog(LOG_ERR, "%s:%d [%X]TERVShareGetCaseLess , ShareName=%s", TLIBC_SRC_FILE, __LINE__, TLIBCErrGet(),
                   pInfo->name);
            TLIBC_ERR_SET(TLIBC_ERR_SHARE_NOT_FOUND);
            return -1;
        }
        TERVShareFree(share);
        const char *names[] = {pInfo->name};
        // Without a result object the deletion is not attempted and the call fails through rc.
        TLIB_MRESULT *result = TLIBCMResultAlloc();
        const int rc = result != nullptr ? TERVShareDelete(names, 1, 0, &result) : -1;
        TLIBCMResultFree(result);
        if (rc != 0) {
            syslog(LOG_ERR, "%s:%d [%X] Failed to remove share %s", TLIBC_SRC_FILE, __LINE__, TLIBCErrGet(),
                   pInfo->name);
            return -1;
        }
        TERVServiceFileServicesReload();
        return 0;
    }
    // With no link target there is no known folder to delete, which counts as done.
    if (pInfo->link_target[0] == '\0') return 0;
    // The link may have been re-aimed, and users may write the volume's
    // top: the folder is reached beneath the volume without following a
    // link, and the tool gets it by its folder's descriptor.
    FolderAt at;
    const int state = FolderOpen(pInfo->volume, pInfo->link_target, at);
    if (state < 0) return -1;
    // The folder is already gone, so removing it again succeeds.
    if (state == 0) return 0;
    // Both this object and the opened folder must outlive the tool's run, because the path handed
    // to it goes through the descriptor.
    Inherited parent;
    const std::string dir = parent.Path(at.parent.dir);
    const std::string target = dir + "/" + at.parent.name;
    // The empty check matters: with no parent path the target would become "/" plus the folder's
    // name, and the recursive removal would run at the root.
    if (dir.empty() || TLIBCProcExec("/bin/rm", "-Rf", target.c_str(), nullptr, nullptr) < 0) {
        TLIBC_ERR_SET(TLIBC_ERR_REMOVE_FAILED);
        syslog(LOG_ERR, "%s:%d Failed to rmdir : %s", TLIBC_SRC_FILE, __LINE__, pInfo->link_target);
        return -1;
    }
    return 0;
}

// Gives 1 for a folder without entries. A 0 covers both a folder with content and one that could
// not be opened; of these two, only the second sets an error code here.
int TERVServiceFolderIsEmpty(const char *szPath)
{
    if (szPath == nullptr || szPath[0] == '\0') {
        TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER);
        return 0;
    }
    tlibc::Dir dir(opendir(szPath));
    if (!dir) {
        TLIBC_ERR_SET(errno == ENOENT || errno == ENOTDIR ? TLIBC_ERR_PATH_PART_NOT_DIR : TLIBC_ERR_FAILED);
        return 0;
    }
    while (const dirent *entry = readdir(dir.get())) {
        // Other names that start with a dot still count as content, so a folder holding just a
        // hidden file is not empty.
        if (strcmp(entry->d_name, ".") != 0 && strcmp(entry->d_name, "..") != 0) return 0;
    }
    return 1;
}
