// The staging copy of share moves and of copies to external volumes.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>

#include "copy_internal.h"
#include "share_move_internal.h"
#include "terv_fs_info.h"
#include "terv_share_move.h"
#include "tlibc_err.h"
#include "tlibc_path_beneath.h"
#include "tlibc_raii.h"
#include "tlibc_random_name.h"
#include "tlibc_stage_folder.h"

namespace {

// "<name>" or "<name>.XXXXXX", the names a box of the stage may have.
bool IsBoxName(const char *entry, const std::string &name)
{
    return entry == name || tlibc::IsRandomName(entry, name);
}

// The file system of the folder that holds "@tmp" decides how boxes are told.
bool KeepsModes(const terv_share::ShareStage &stage)
{
    if (stage.dirParent >= 0) return TERVFSKeepsModes(tlibc::FdPath(stage.dirParent).c_str()) != 0;
    const std::string &dir = stage.dir;
    const size_t slash = dir.rfind('/');
    const std::string parent = slash == std::string::npos ? "." : slash == 0 ? "/" : dir.substr(0, slash);
    return TERVFSKeepsModes(parent.c_str()) != 0;
}

// "@tmp" root's and sticky: beneath the folder the caller holds, or by its
// path. A refused one beneath a held folder is a failed open.
bool OpenStage(const terv_share::ShareStage &stage, terv_share::StageFds &at)
{
    at.dir = stage.dirParent >= 0 ? tlibc::OpenStickyFolderAt(stage.dirParent, terv_share::kStageDir, stage.keepsModes)
                                  : tlibc::OpenStickyFolder(stage.dir.c_str(), stage.keepsModes);
    if (at.dir >= 0) return true;
    const int err = errno;
    if (stage.dirParent >= 0 && (err == ELOOP || err == ENOTDIR || err == EPERM)) {
        syslog(LOG_ERR, "%s:%d Refused the staging folder %s: %m", TLIBC_SRC_FILE, __LINE__, stage.dir.c_str());
        TLIBC_ERR_SET(TLIBC_ERR_OPEN_FAILED);
        return false;
    }
    syslog(LOG_ERR, "%s:%d Failed to mkdir = %s, terverr=[0x%04X]", TLIBC_SRC_FILE, __LINE__, stage.dir.c_str(),
           TLIBCErrGet());
    TLIBC_ERR_SET(TLIBC_ERR_MKDIR_FAILED);
    return false;
}

// A box of the stage at `entry`, still holding the copy's name: its
// descriptor, or -1.
int OpenBox(int dirFd, const char *entry, const terv_share::ShareStage &stage)
{
    const int fd = tlibc::OpenPrivateFolderAt(dirFd, entry, stage.keepsModes);
    if (fd < 0) return -1;
    struct stat st;
    if (fstatat(fd, stage.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode)) return fd;
    close(fd);
    return -1;
}

// Calls `each` with every entry of the folder of dirFd that a box of the
// stage may have; false when the folder cannot be read or `each` says stop.
bool EachBoxName(int dirFd, const std::string &name, const std::function<bool(const char *)> &each)
{
    const int copy = fcntl(dirFd, F_DUPFD_CLOEXEC, 3);
    tlibc::Dir dir(copy < 0 ? nullptr : fdopendir(copy));
    if (!dir) {
        if (copy >= 0) close(copy);
        return false;
    }
    while (const dirent *e = readdir(dir.get())) {
        if (IsBoxName(e->d_name, name) && !each(e->d_name)) return false;
    }
    return true;
}

// Root's own leftovers of the name go: what stands at "<name>" when it is
// root's (an older build made it so), and root's boxes "<name>.XXXXXX". What
// another user put there is left to him.
bool ClearOwnBoxes(int dirFd, const terv_share::ShareStage &stage)
{
    return EachBoxName(dirFd, stage.name, [&](const char *entry) {
        struct stat st;
        if (fstatat(dirFd, entry, &st, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT;
        if (stage.name == entry) {
            if (stage.keepsModes && st.st_uid != geteuid()) return true;
            if (!S_ISDIR(st.st_mode)) return unlinkat(dirFd, entry, 0) == 0 || errno == ENOENT;
        } else {
            tlibc::Fd box(OpenBox(dirFd, entry, stage));
            if (box.get() < 0) return true;
        }
        return tlibc::RemoveTreeAt(dirFd, entry);
    });
}

}  // namespace

int terv_share::ShareStageCopy(const CopyEntry &src, int opened, ShareStage &stage, const TERV_COPY_OPTS *pOpts,
                               StageFds *fds)
{
    stage.keepsModes = KeepsModes(stage);
    StageFds own;
    StageFds &at = fds != nullptr ? *fds : own;
    if (!OpenStage(stage, at)) return -1;
    stage.box = stage.name;
    if (!ClearOwnBoxes(at.dir, stage)) {
        syslog(LOG_ERR, "%s:%d Failed to clean share at path : %s, terverr=[0x%04X]", TLIBC_SRC_FILE, __LINE__,
               stage.Box().c_str(), TLIBCErrGet());
        TLIBC_ERR_SET(TLIBC_ERR_REMOVE_FAILED);
        return -1;
    }
    if (!CopyTreeFits(src.shown.c_str(), at.dir)) return -1;
    // Made afresh: a name another user holds is passed by.
    at.box = tlibc::MakeStageFolderAt(at.dir, stage.name.c_str(), stage.keepsModes, stage.box);
    if (at.box < 0) {
        syslog(LOG_ERR, "%s:%d Failed to mkdir = %s, %m", TLIBC_SRC_FILE, __LINE__, stage.Box().c_str());
        TLIBC_ERR_SET(TLIBC_ERR_MKDIR_FAILED);
        return -1;
    }
    // The copy goes in beneath the box's descriptor, every level by
    // descriptor: no name above or inside the box is looked up again.
    CopyEntry into;
    into.dir = at.box;
    into.name = stage.name;
    into.shown = stage.Copy();
    if (CopyDirectoryInto(src, opened, into, pOpts) != 0) {
        const int err = TLIBCErrGet();
        if (!ShareStageRemove(stage, at)) {
            syslog(LOG_ERR, "%s:%d Failed to remove the dir which path = %s and type = [0]", TLIBC_SRC_FILE, __LINE__,
                   stage.Box().c_str());
        }
        syslog(LOG_ERR, "%s:%d Failed to copy share to other volume:%s, szDestPath:%s, terverr=[0x%04X]",
               TLIBC_SRC_FILE, __LINE__, src.shown.c_str(), stage.Copy().c_str(), err);
        // A cancel is told as one.
        if (err != TLIBC_ERR_CANCELLED) TLIBC_ERR_SET(TLIBC_ERR_COPY_FAILED);
        return -1;
    }
    return 0;
}

bool terv_share::ShareStageOpen(ShareStage &stage, StageFds &fds, bool lostIsError)
{
    stage.keepsModes = KeepsModes(stage);
    fds.dir = open(stage.dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    struct stat st;
    if (fds.dir >= 0 && (fstat(fds.dir, &st) != 0 || (stage.keepsModes && st.st_uid != geteuid()))) {
        close(fds.dir);
        fds.dir = -1;
    }
    stage.box = stage.name;
    if (fds.dir >= 0) fds.box = OpenBox(fds.dir, stage.name.c_str(), stage);
    if (fds.dir >= 0 && fds.box < 0) {
        EachBoxName(fds.dir, stage.name, [&](const char *entry) {
            fds.box = stage.name == entry ? -1 : OpenBox(fds.dir, entry, stage);
            if (fds.box >= 0) stage.box = entry;
            return fds.box < 0;
        });
    }
    if (fds.box < 0 && lostIsError) {
        syslog(LOG_ERR, "%s:%d The staged copy %s is no longer root's own folder, %m", TLIBC_SRC_FILE, __LINE__,
               stage.Box().c_str());
        TLIBC_ERR_SET(TLIBC_ERR_MOVE_FAILED);
    }
    return fds.box >= 0;
}

bool terv_share::ShareStageRemove(const ShareStage &stage, const StageFds &fds)
{
    struct stat named, opened;
    if (fds.dir < 0 || fds.box < 0 || fstat(fds.box, &opened) != 0 ||
        fstatat(fds.dir, stage.box.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 || named.st_dev != opened.st_dev ||
        named.st_ino != opened.st_ino) {
        return true;
    }
    return tlibc::RemoveTreeAt(fds.dir, stage.box.c_str());
}

int terv_share::ShareStageMoveOut(int boxFd, const ShareStage &stage, int toDir, const char *to, const char *dst)
{
    const int fd = tlibc::MoveFolderOut(boxFd, stage.name.c_str(), toDir, to);
    if (fd < 0) {
        syslog(LOG_ERR, "%s:%d Failed to change share to other volume:%s, szDestPath:%s, errno=%d/%m",
               TLIBC_SRC_FILE, __LINE__, stage.Copy().c_str(), dst, errno);
        TLIBC_ERR_SET(TLIBC_ERR_MOVE_FAILED);
    }
    return fd;
}

bool terv_share::StageDurable(int fd, const char *path)
{
    if (fd >= 0 && syncfs(fd) == 0) return true;
    syslog(LOG_ERR, "%s:%d syncfs of %s failed, the old folder stays, errno=%d/%m", TLIBC_SRC_FILE, __LINE__, path,
           errno);
    TLIBC_ERR_SET(TLIBC_ERR_COPY_FAILED);
    return false;
}
