// Locking an encrypted share, setting its mount point aside and removing the
// encryption.
#include <fcntl.h>
#include <mntent.h>
#include <stdio.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "share_enc_internal.h"
#include "share_move_internal.h"
#include "share_owner.h"
#include "terv_share_set.h"
#include "terv_volume_path.h"
#include "tlibc_err.h"
#include "tlibc_event_log.h"
#include "tlibc_path_beneath.h"
#include "tlibc_proc.h"
#include "tlibc_raii.h"
#include "tlibc_random_name.h"

namespace {

// Closes an encrypted share and takes its encryption away. Locking unmounts the decrypted view,
// asks the mount table whether it is really gone, and only then empties the keyring, frees the
// mount point and flags the share as locked. Removal runs the same lock first, then deletes the
// key files and moves the encrypted folder to the share's own path. The context passed in carries
// the share, its name, its encrypted folder and its key file from step to step. Freeing a mount
// point may move user data aside rather than delete it.
constexpr unsigned kMountPointMovedEvent = 0x11100A04;

// Moves the entry `from` of the folder fromFd to a free "base_XXXXXX" name
// in the folder toFd without replacing anything; `to` gets dir + that name.
bool MoveToFreeName(int fromFd, const char *from, int toFd, const std::string &dir, const std::string &base,
                    std::string &to)
{
    // Only a name already taken is worth another random try; any other error ends the loop with
    // errno still set for the caller. On failure `to` holds the last name tried.
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string name = tlibc::RandomName(base, '_');
        to = dir + "/" + name;
        // RENAME_NOREPLACE makes the kernel test and rename in one step, so no file can appear at
        // the name in between.
        if (renameat2(fromFd, from, toFd, name.c_str(), RENAME_NOREPLACE) == 0) return true;
        if (errno != EEXIST) return false;
    }
    return false;
}

}  // namespace

namespace terv_share {

bool ShareEncIsMounted(const char *szPath)
{
    // The mount table lists folders without a trailing slash, so "/volume1/docs/" is compared as
    // "/volume1/docs", while "/" itself stays whole.
    std::string want = szPath;
    while (want.size() > 1 && want.back() == '/') want.pop_back();
    FILE *fp = setmntent("/proc/self/mounts", "re");
    if (fp == nullptr) return false;
    bool found = false;
    while (const mntent *m = getmntent(fp)) {
        if (want == m->mnt_dir) found = true;
    }
    endmntent(fp);
    return found;
}

}  // namespace terv_share

// Returns 0 once nothing is left at szPath: it was missing, was an empty folder and got removed,
// or was moved to the volume's root as "szName_XXXXXX".
int ShareEncMountPointClean(const char *szPath, const char *szName)
{
    if (szPath == nullptr || szName == nullptr) {
        syslog(LOG_ERR, "%s:%d bad parameter!", TLIBC_SRC_FILE, __LINE__);
        TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER);
        return -1;
    }
    // The mount point's folder is reached without following a link: users
    // may write the top of a USB volume and the folders of a share.
    tlibc::Beneath at;
    const bool reached = terv_share::VolumeParent(szPath, at);
    if (!reached && errno == ENOENT) return 0;
    // AT_REMOVEDIR takes away an empty folder only. A folder with content, or a plain file, makes
    // it fail and goes on to the move below.
    if (reached && (unlinkat(at.dir, at.name.c_str(), AT_REMOVEDIR) == 0 || errno == ENOENT)) return 0;
    syslog(LOG_ERR, "%s:%d failed to clean target path %s [%m]", TLIBC_SRC_FILE, __LINE__, szPath);
    VOLUME_PATH_INFO vol{};
    if (TERVVolumePathParse(szPath, &vol) != 0) {
        syslog(LOG_ERR, "%s:%d failed to get volId from %s", TLIBC_SRC_FILE, __LINE__, szPath);
        TLIBC_ERR_SET(TLIBC_ERR_BAD_PATH);
        return -1;
    }
    // The volume's root is its mount point, opened as it is.
    tlibc::Fd root(tlibc::OpenFolderAt(AT_FDCWD, vol.root));
    std::string target;
    // The tests run in this order because the move needs both folders open; if either is missing,
    // target is still empty in the log line.
    if (!reached || root.get() < 0 ||
        !MoveToFreeName(at.dir, at.name.c_str(), root.get(), vol.root, szName, target)) {
        syslog(LOG_ERR, "%s:%d failed to move duplicated share[%s] to new name[%s]", TLIBC_SRC_FILE, __LINE__,
               szName, target.c_str());
        TLIBC_ERR_SET(TLIBC_ERR_MOVE_FAILED);
        return -1;
    }
    syslog(LOG_ERR, "%s:%d rename %s to %s", TLIBC_SRC_FILE, __LINE__, szName,
           target.substr(target.rfind('/') + 1).c_str());
    // Reached only when something was moved aside, so administrators learn why an unexpected
    // folder appeared in the volume's root.
    TERVLogSet1(1, 3, kMountPointMovedEvent, szName, nullptr, nullptr, nullptr);
    TLIBCProcExec("/usr/terv/bin/tervtxmnotify", "@administrators", "syschecker:title",
                  "syschecker:service_link_invalid", szName);
    return 0;
}

// With c->pShare set by the caller, the locked flag changes only in that object and storing it is
// left to the caller. With it null, the share is loaded by name, stored here and released on
// return.
int ShareEncLock(TERV_SHARE_ENC_CTX *c)
{
    if (c->szName[0] == '\0') {
        TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER);
        return -1;
    }
    terv_share::SharePtr owned;
    if (c->pShare == nullptr) {
        owned = terv_share::ShareByName(c->szName);
        if (!owned) {
            syslog(LOG_ERR, "%s:%d TERVShareGet(%s) failed, terverr=0x%04X", TLIBC_SRC_FILE, __LINE__, c->szName,
                   TLIBCErrGet());
            return -1;
        }
        c->pShare = owned.get();
    }
    TERV_SHARE *s = c->pShare;
    int result = 0;
    // Passes only with the encrypted bit set and the locked bit clear; a plain or already locked
    // share is left as it is and 0 is returned.
    if ((s->flags & (SHARE_ENCRYPTED | SHARE_ENC_LOCKED)) != SHARE_ENCRYPTED) {
        syslog(LOG_INFO, "%s:%d [%s] is not a decrypted share.", TLIBC_SRC_FILE, __LINE__, c->szName);
    } else {
        // A failure here is only logged, since the mount table read next decides whether the lock
        // goes on.
        if (TLIBCProcExec("/bin/umount", "-fk", s->szPath, nullptr, nullptr) < 0) {
            syslog(LOG_ERR, "%s:%d umount(%s) failed. errno=%d/%m", TLIBC_SRC_FILE, __LINE__, s->szPath, errno);
        }
        if (terv_share::ShareEncIsMounted(s->szPath)) {
            // Marked locked, the decrypted view would stay reachable unseen.
            syslog(LOG_ERR, "%s:%d [%s] is still mounted on %s", TLIBC_SRC_FILE, __LINE__, c->szName, s->szPath);
            TLIBC_ERR_SET(TLIBC_ERR_UNMOUNT_FAILED);
            result = -1;
        } else {
            if (TLIBCProcExec(TERV_SHARE_ENC_KEYCTL_PROG, "clear", "@u", nullptr, nullptr) < 0) {
                syslog(LOG_ERR, "%s:%d encrypt(%s) failed. errno=%d/%m", TLIBC_SRC_FILE, __LINE__, c->szName,
                       errno);
            }
            // Has to follow the unmount: a folder that is still a mount point can be neither
            // removed nor renamed.
            ShareEncMountPointClean(s->szPath, c->szName);
            s->flags |= SHARE_ENC_LOCKED;
            if (owned && TERVShareSet(c->szName, s, nullptr) != 0) {
                syslog(LOG_ERR, "%s:%d TERVShareSet(%s) failed, terverr=0x%04X", TLIBC_SRC_FILE, __LINE__,
                       c->szName, TLIBCErrGet());
                result = -1;
            }
        }
    }
    // The loaded share is freed when owned goes out of scope, so the context must not keep
    // pointing at it.
    if (owned) c->pShare = nullptr;
    return result;
}

int ShareEncRemove(int action, TERV_SHARE_ENC_CTX *c)
{
    if (c->pShare == nullptr || c->szName[0] == '\0') {
        TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER);
        return -1;
    }
    terv_share::ShareEncKeyFileDefault(c);
    TERVShareEncryptionPathGet(c);
    // The share is the caller's here, so the lock leaves c->pShare in place and the path read from
    // it below stays valid.
    ShareEncLock(c);
    char backup[4096];
    if (ShareEncKeyBackupFind(TERV_SHARE_ENC_KEY_DIR, c->szName, backup, sizeof(backup)) == 1) unlink(backup);

    const char *path = c->pShare->szPath;
    // This action keeps whatever lies at the path by setting it aside; other actions delete it
    // with its content.
    if (action == SHARE_ENC_ACT_REMOVE) {
        if (ShareEncMountPointClean(path, c->szName) != 0) {
            syslog(LOG_ERR, "%s:%d remove %s of share %s failed", TLIBC_SRC_FILE, __LINE__, path, c->szName);
            return -1;
        }
    } else if (TLIBCProcExec("/bin/rm", "-rf", path, nullptr, nullptr) != 0) {
        syslog(LOG_ERR, "%s:%d failed to remove dir", TLIBC_SRC_FILE, __LINE__);
    }
    if (c->szKeyFile[0] != '\0') unlink(c->szKeyFile);
    // The path was cleared above to make room: /volume1/@docs@ becomes /volume1/docs.
    if (!terv_share::MoveFolderByPath(c->szEncPath, path)) {
        syslog(LOG_ERR, "%s:%d failed to rename %s - %s [%m]" TLIBC_ERR_FMT, TLIBC_SRC_FILE, __LINE__, c->szEncPath,
               path, TLIBC_ERR_ARGS);
    }
    return 0;
}
