// A share's folder moves to another volume through "<volume>/@tmp/<name>",
// so that a failed copy never leaves a half-filled share folder behind.
#include <fcntl.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "copy_internal.h"
#include "share_move_internal.h"
#include "terv_ea.h"
#include "terv_share_db.h"
#include "terv_share_move.h"
#include "terv_volume_list.h"
#include "tlibc_conf.h"
#include "tlibc_err.h"
#include "tlibc_path_beneath.h"
#include "tlibc_raii.h"

using namespace terv_share;

namespace {

constexpr size_t kNameMax = 491;

bool ArgsOk(const char *oldPath, const char *newPath)
{
    if (oldPath == nullptr || newPath == nullptr) {
        TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER);
        syslog(LOG_ERR, "%s:%d Parameters error.", TLIBC_SRC_FILE, __LINE__);
        return false;
    }
    if (strncmp(oldPath, "/volume", 7) != 0 || strncmp(newPath, "/volume", 7) != 0) {
        TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER);
        return false;
    }
    return true;
}

// The text before the second "/" (the third on systems with USB volumes).
bool VolumePart(const char *path, std::string &volume)
{
    const int slashes = TLIBCConfDefaultKeyIsYes("support_usb_volume") ? 3 : 2;
    const char *p = path;
    for (int seen = 0; (p = strchr(p, '/')) != nullptr; ++p) {
        if (++seen == slashes) {
            volume.assign(path, p - path);
            return true;
        }
    }
    syslog(LOG_ERR, "%s:%d Bad parameters: %s", TLIBC_SRC_FILE, __LINE__, path);
    return false;
}

bool NamePart(const char *path, std::string &name)
{
    const char *slash = strrchr(path, '/');
    if (slash == nullptr) {
        syslog(LOG_ERR, "%s:%d Bad parameters: %s", TLIBC_SRC_FILE, __LINE__, path);
        return false;
    }
    name.assign(slash + 1, strnlen(slash + 1, kNameMax));
    return true;
}

// "<volume>/@tmp" and "<volume>/@tmp/<name>" of a new path.
bool StagePaths(const char *newPath, ShareStage &stage)
{
    std::string volume;
    if (!VolumePart(newPath, volume) || !NamePart(newPath, stage.name)) return false;
    stage.dir = volume + "/@tmp";
    return true;
}

// A damaged volume is mounted read-only: nothing is copied there.
bool VolumeWritable(const char *newPath)
{
    std::string volume;
    if (!VolumePart(newPath, volume)) return false;
    TERVVOLINFOLIST info{};
    if (TERVMountVolInfoGet(volume.c_str(), &info) != 0) {
        syslog(LOG_ERR, "%s:%d Failed to get volume info = %s, terverr=[0x%04X]", TLIBC_SRC_FILE, __LINE__,
               volume.c_str(), TLIBCErrGet());
        TLIBC_ERR_SET(TLIBC_ERR_VOLUME_INFO);
        return false;
    }
    if (!info.writable) {
        TLIBC_ERR_SET(TLIBC_ERR_READ_ONLY_FS);
        syslog(LOG_ERR, "%s:%d %s is crashed", TLIBC_SRC_FILE, __LINE__, volume.c_str());
        return false;
    }
    return true;
}

// The tree copies of a move copy, and carry the access control lists.
TERV_COPY_OPTS MoveOpts(const TERV_COPY_OPTS *pOpts)
{
    TERV_COPY_OPTS opts = *pOpts;
    opts.blMove = 0;
    opts.blCopyAcl = 1;
    return opts;
}

// Beside the copy in root's own box: the device and inode of the folder that
// was copied, the only one the move out of the stage may remove. No share or
// service folder is named so.
constexpr const char *kCopiedRecord = ".copied@";

struct Copied {
    bool known = false;
    dev_t dev = 0;
    ino_t ino = 0;

    bool Is(const struct stat &st) const { return known && S_ISDIR(st.st_mode) && st.st_dev == dev && st.st_ino == ino; }
};

void CopiedRecord(int boxFd, const ShareStage &stage, int folder)
{
    struct stat st;
    tlibc::Fd fd(stage.name == kCopiedRecord || fstat(folder, &st) != 0
                     ? -1
                     : openat(boxFd, kCopiedRecord, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    const std::string text = fd.get() < 0 ? std::string() : std::to_string(st.st_dev) + " " + std::to_string(st.st_ino);
    if (fd.get() < 0 || write(fd.get(), text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
        syslog(LOG_ERR, "%s:%d No record of the folder copied to %s, %m", TLIBC_SRC_FILE, __LINE__,
               stage.Copy().c_str());
    }
}

Copied CopiedRead(int boxFd)
{
    Copied copied;
    char text[64] = "";
    tlibc::Fd fd(tlibc::OpenObjectAt(boxFd, kCopiedRecord, O_RDONLY, nullptr, true));
    const ssize_t n = fd.get() < 0 ? -1 : read(fd.get(), text, sizeof text - 1);
    unsigned long long dev = 0, ino = 0;
    if (n > 0 && sscanf(text, "%llu %llu", &dev, &ino) == 2) {
        copied.known = true;
        copied.dev = static_cast<dev_t>(dev);
        copied.ino = static_cast<ino_t>(ino);
    }
    return copied;
}

int ShareMoveToTmp(const char *oldPath, const char *newPath, const TERV_COPY_OPTS *pOpts)
{
    if (!ArgsOk(oldPath, newPath)) return -1;
    ShareStage stage;
    if (!StagePaths(newPath, stage) || !VolumeWritable(newPath)) return -1;
    TERV_COPY_OPTS opts{};
    if (pOpts != nullptr) opts = MoveOpts(pOpts);
    // The old folder is opened once: the copy reads it, and it is recorded.
    tlibc::Beneath at;
    CopyEntry src = CopyEntryOf(oldPath, at);
    tlibc::Fd held(CopyFolderOpen(src));
    StageFds fds;
    if (ShareStageCopy(src, held.get(), stage, pOpts != nullptr ? &opts : nullptr, &fds) != 0) return -1;
    CopiedRecord(fds.box, stage, held.get());
    return 0;
}

// The old folder, opened beneath its volume, only when it is the one copied.
int CopiedOpen(const char *oldPath, const Copied &copied, tlibc::Beneath &at)
{
    struct stat st;
    tlibc::Fd fd(VolumeParent(oldPath, at) ? tlibc::OpenObjectAt(at.dir, at.name.c_str(), O_RDONLY | O_DIRECTORY, &st)
                                           : -1);
    if (fd.get() >= 0 && copied.Is(st)) return fd.Release();
    if (fd.get() >= 0 || errno != ENOENT) {
        syslog(LOG_ERR, "%s:%d %s is not the folder copied: it stays", TLIBC_SRC_FILE, __LINE__, oldPath);
    }
    return -1;
}

// The database folder of "@database" is root's alone; its parent must be a
// folder. It is made beneath the volume, without following a link there.
int DatabaseParentPrepare(const std::string &volume, const char *newPath)
{
    std::string parent(newPath, strrchr(newPath, '/') - newPath);
    tlibc::Beneath at;
    struct stat st;
    if (tlibc::ParentBeneathTop(volume.c_str(), parent.c_str(), at)) {
        const char *name = at.name.c_str();
        bool present = fstatat(at.dir, name, &st, AT_SYMLINK_NOFOLLOW) == 0;
        if (present && !S_ISDIR(st.st_mode)) present = unlinkat(at.dir, name, 0) != 0;
        if (present || mkdirat(at.dir, name, 0700) == 0) return 0;
    }
    TLIBC_ERR_SET(errno == ENOSPC ? TLIBC_ERR_NO_SPACE : TLIBC_ERR_MKDIR_FAILED);
    syslog(LOG_ERR, "%s:%d Failed to mkdir : %s , reason=%m", TLIBC_SRC_FILE, __LINE__, parent.c_str());
    syslog(LOG_ERR, "%s:%d Failed to clean share at path : %s, terverr=[0x%04X]", TLIBC_SRC_FILE, __LINE__,
           parent.c_str(), TLIBCErrGet());
    TLIBC_ERR_SET(TLIBC_ERR_REMOVE_FAILED);
    return -1;
}

int ShareMoveFromTmp(const char *oldPath, const char *newPath)
{
    if (!ArgsOk(oldPath, newPath)) return -1;
    ShareStage stage;
    if (!StagePaths(newPath, stage)) return -1;
    // A staged copy that is not root's as made is nothing to put in place,
    // and the folders it was to replace stay.
    StageFds fds;
    if (!ShareStageOpen(stage, fds)) return -1;
    const Copied copied = CopiedRead(fds.box);
    if (SHAREIRemoveDir(newPath, 0) == -1) {
        syslog(LOG_ERR, "%s:%d Failed to clean share at path : %s, terverr=[0x%04X]", TLIBC_SRC_FILE, __LINE__,
               newPath, TLIBCErrGet());
        TLIBC_ERR_SET(TLIBC_ERR_REMOVE_FAILED);
        return -1;
    }
    std::string volume;
    VolumePart(newPath, volume);
    const bool database = stage.name == "mysql" && strstr(newPath, "@database") != nullptr;
    if (database && DatabaseParentPrepare(volume, newPath) != 0) return -1;
    const std::string copy = stage.Copy();
    // Into the new path's folder, reached beneath the volume.
    tlibc::Beneath to;
    const bool reached = tlibc::ParentBeneathTop(volume.c_str(), newPath, to);
    if (!reached) {
        syslog(LOG_ERR, "%s:%d Failed to change share to other volume:%s, szDestPath:%s, errno=%d/%m", TLIBC_SRC_FILE,
               __LINE__, copy.c_str(), newPath, errno);
        TLIBC_ERR_SET(TLIBC_ERR_MOVE_FAILED);
    }
    tlibc::Fd moved(reached ? ShareStageMoveOut(fds.box, stage, to.dir, to.name.c_str(), newPath) : -1);
    if (moved.get() < 0) {
        // The folder it was to replace is gone: this may be the only copy.
        syslog(LOG_ERR, "%s:%d The share's data stays in %s", TLIBC_SRC_FILE, __LINE__, copy.c_str());
        return -1;
    }
    if (TERVEARename(copy.c_str(), newPath, -1, nullptr) != 0) return -1;
    fchmod(moved.get(), database ? 0700 : 0777);
    // Only the folder that was copied gives its access control list and is
    // removed, beneath its folder and while its name still holds it.
    tlibc::Beneath oldAt;
    tlibc::Fd old(strcmp(oldPath, newPath) != 0 || !database ? CopiedOpen(oldPath, copied, oldAt) : -1);
    if (!database) CopyAclRun(old.get(), moved.get(), oldPath, newPath);
    ShareStageRemove(stage, fds);
    syslog(LOG_DEBUG, "%s:%d [%s][%s]", TLIBC_SRC_FILE, __LINE__, oldPath, newPath);
    if (!StageDurable(moved.get(), newPath)) return -1;
    if (strcmp(oldPath, newPath) != 0 && old.get() >= 0 &&
        !(CopyNameHolds(oldAt.dir, oldAt.name.c_str(), old.get()) &&
          RemoveDirAt(oldAt.dir, oldAt.name.c_str(), oldPath))) {
        syslog(LOG_ERR, "%s:%d Failed to remove the dir which path=%s and type=[0]", TLIBC_SRC_FILE, __LINE__,
               oldPath);
    }
    return 0;
}

int ShareMoveTmpRemove(const char *newPath)
{
    if (newPath == nullptr) {
        TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER);
        syslog(LOG_ERR, "%s:%d Parameters error.", TLIBC_SRC_FILE, __LINE__);
        return -1;
    }
    ShareStage stage;
    if (!StagePaths(newPath, stage)) return -1;
    // Only root's own staging folder goes; another's entry is left to its owner.
    StageFds fds;
    if (ShareStageOpen(stage, fds, false) && !ShareStageRemove(stage, fds)) {
        syslog(LOG_ERR, "%s:%d Failed to remove the dir which path =%s and type = [0]", TLIBC_SRC_FILE, __LINE__,
               stage.Box().c_str());
        return -1;
    }
    return 0;
}

int ShareMoveViaTmp(const char *oldPath, const char *newPath, const TERV_COPY_OPTS *pOpts)
{
    if (ShareMoveToTmp(oldPath, newPath, pOpts) != 0) {
        syslog(LOG_ERR, "%s:%d Failed to Copy share's data to @tmp: oldpath = %s , newpath = %s, errno=0x%X\n",
               TLIBC_SRC_FILE, __LINE__, oldPath, newPath, TLIBCErrGet());
        return -1;
    }
    if (ShareMoveFromTmp(oldPath, newPath) != 0) {
        syslog(LOG_ERR, "%s:%d Failed to move share's data from @tmp: oldpath = %s , newpath = %s, errno=0x%X\n",
               TLIBC_SRC_FILE, __LINE__, oldPath, newPath, TLIBCErrGet());
        // Only while the old folder still holds the data.
        const int err = TLIBCErrGet();
        if (TERVShareCheckFolderState(oldPath) == 1) ShareMoveTmpRemove(newPath);
        TLIBCErrSetCode(err);
        return -1;
    }
    return 0;
}

int ShareMoveDirect(const char *oldPath, const char *newPath, const TERV_COPY_OPTS *pOpts)
{
    if (!ArgsOk(oldPath, newPath) || !VolumeWritable(newPath)) return -1;
    // The room of the new path's folder, when it is there (else the copy
    // tells).
    tlibc::Beneath to;
    if (VolumeParent(newPath, to) && !CopyTreeFits(oldPath, to.dir)) return -1;
    TERV_COPY_OPTS opts{};
    if (pOpts != nullptr) opts = MoveOpts(pOpts);
    // The old folder is opened once: the copy reads it, and only it is set
    // aside.
    tlibc::Beneath oldAt, newAt;
    CopyEntry src = CopyEntryOf(oldPath, oldAt);
    tlibc::Fd held(CopyFolderOpen(src));
    if (CopyDirectoryInto(src, held.get(), CopyEntryOf(newPath, newAt), pOpts != nullptr ? &opts : nullptr) != 0) {
        const int err = TLIBCErrGet();
        syslog(LOG_ERR, "%s:%d Failed to copy share to other volume:%s, szDestPath:%s, terverr=[0x%04X]",
               TLIBC_SRC_FILE, __LINE__, oldPath, newPath, err);
        if (err != TLIBC_ERR_CANCELLED) TLIBC_ERR_SET(TLIBC_ERR_COPY_FAILED);
        return -1;
    }
    tlibc::Beneath copied;
    if (!StageDurable(VolumeParent(newPath, copied) ? copied.dir : -1, newPath)) return -1;
    char aside[4096];
    if (ShareMove2TmpHeld(oldPath, held.get(), aside, sizeof aside) != 0) {
        syslog(LOG_ERR, "%s:%d Move %s to @tmp failed. terverr=0x%04x", TLIBC_SRC_FILE, __LINE__, oldPath,
               TLIBCErrGet());
    } else if (SHAREIRemoveDir(aside, 0) < 0) {
        syslog(LOG_ERR, "%s:%d Failed to remove the dir which path=%s and type = [0]", TLIBC_SRC_FILE, __LINE__,
               aside);
    }
    return 0;
}

}  // namespace

int TERVShareMove(const char *szOldPath, const char *szNewPath, int mode, const TERV_COPY_OPTS *pOpts)
{
    switch (mode) {
    case SHARE_MOVE_TO_TMP: return ShareMoveToTmp(szOldPath, szNewPath, pOpts);
    case SHARE_MOVE_FROM_TMP: return ShareMoveFromTmp(szOldPath, szNewPath);
    case SHARE_MOVE_VIA_TMP: return ShareMoveViaTmp(szOldPath, szNewPath, pOpts);
    case SHARE_MOVE_TMP_REMOVE: return ShareMoveTmpRemove(szNewPath);
    case SHARE_MOVE_DIRECT: return ShareMoveDirect(szOldPath, szNewPath, pOpts);
    default: return -1;
    }
}
