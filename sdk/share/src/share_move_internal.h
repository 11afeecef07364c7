// The staging copy that share moves and copies to external volumes share.
#pragma once

#include <unistd.h>

#include <cstring>
#include <string>

#include "copy_internal.h"
#include "terv_copy.h"
#include "tlibc_path_beneath.h"

namespace terv_share {

// The staging folder's name beside what is staged.
inline constexpr const char *kStageDir = "@tmp";

// A staging folder ("box") in the sticky folder "<dir>" ("@tmp"): a fresh
// private folder of root's, with the copy inside as "<name>", so that no
// user can take, swap or fill it before it is put in place. The box is
// "<dir>/<name>" when that name was free, else "<dir>/<name>.XXXXXX" (and
// always so where the file system keeps no modes); a later call finds it
// again as root's private folder of either name that holds "<name>".
struct ShareStage {
    std::string dir;  // "<folder>/@tmp", as it is named in logs
    // The folder that holds "@tmp" when the caller holds it: "@tmp" is then
    // opened (or made) beneath it and dir is never looked up; -1: by dir.
    int dirParent = -1;
    std::string name;
    std::string box;  // the box's name in dir, once made or found
    bool keepsModes = true;

    std::string Box() const { return dir + "/" + box; }
    std::string Copy() const { return Box() + "/" + name; }
};

// The opened "@tmp" and box of a stage; closed with the object.
struct StageFds {
    StageFds() = default;
    ~StageFds()
    {
        if (box >= 0) close(box);
        if (dir >= 0) close(dir);
    }
    StageFds(const StageFds &) = delete;
    StageFds &operator=(const StageFds &) = delete;

    int dir = -1;
    int box = -1;
};

// Makes the staging directory root's and sticky (kept when there; another
// user's is set aside), removes root's own leftover boxes of the name, makes
// a box afresh and copies the source into it through the box's descriptor,
// so that a rename of "@tmp" or above changes nothing of the copy; a failed
// copy removes the box. The source is the entry `src`, read from the folder
// `opened` the caller holds (-1: opened beneath its folder here). With fds,
// the opened stage is handed back. 0, or -1 with 0x3C00, 0x3900 or 0x3B00
// (0x0900, logged, for a "@tmp" beneath a held folder that is refused: a
// link, not a folder, not root's sticky one).
int ShareStageCopy(const CopyEntry &src, int opened, ShareStage &stage, const TERV_COPY_OPTS *pOpts,
                   StageFds *fds = nullptr);

// The box of an earlier ShareStageCopy of the name, while it is still
// root's own and private: true with fds and stage.box filled; false (when
// `lost` counts, logged with 0x3A00).
bool ShareStageOpen(ShareStage &stage, StageFds &fds, bool lostIsError = true);

// Removes the box with what is left in it, when its name still holds it;
// false (errno set) when something of it stays.
bool ShareStageRemove(const ShareStage &stage, const StageFds &fds);

// Renames the staged copy to `to` beneath the folder toDir and hands back a
// descriptor of the folder that arrived there; -1 (logged with dst, 0x3A00),
// the copy left where it was.
int ShareStageMoveOut(int boxFd, const ShareStage &stage, int toDir, const char *to, const char *dst);

// syncfs of the file system of fd, once a copy is in place and before the
// folder it copied goes; false (logged, 0x3B00) when it failed or fd is -1.
bool StageDurable(int fd, const char *path);

// The folder that holds an absolute path's last component, reached beneath
// the path's top-level folder ("/volume1", "/volumeUSB1": the system's,
// opened as it is) without following a link at any level below it (the
// volume's mount point and every folder in it), each level passing `check`
// when given. false with errno: EINVAL for a path with no level below its
// top, ELOOP or ENOTDIR for a link or another type on the way (logged),
// EPERM for a level the check refused.
bool VolumeParent(const char *path, tlibc::Beneath &out, const tlibc::FolderCheck *check = nullptr);

// Makes the folder at the path beneath the folder VolumeParent reaches,
// with mkdirat's `made`, and gives it `mode` through its own descriptor,
// whatever the umask: a link put at the name meanwhile gets no mode onto
// what it names. false with errno (ELOOP or ENOTDIR when the name no longer
// holds a folder).
bool MakeFolderOfMode(const char *path, mode_t made, mode_t mode);

// Renames the folder at `from` to `to`, both reached as VolumeParent: a
// link or anything else at `from` is not moved (ENOTDIR), and the call fails
// (EBUSY) when what arrived at `to` is not the folder that was there. false
// with errno.
bool MoveFolderByPath(const char *from, const char *to);

// TERVShareMove2Tmp of the folder `held` (-1: whatever folder stands at the
// path): it is set aside only while the path's name holds it (else -1,
// 0x3A00, nothing moved).
int ShareMove2TmpHeld(const char *szPath, int held, char *szBuf, int cbBuf);

// Whether the path lies below a volume ("/volume..."): no other tree is
// ever removed by the share operations.
inline bool BelowVolume(const char *path)
{
    return strncmp(path, "/volume", 7) == 0;
}

// SHAREIRemoveDir of the entry `name` of the folder dirFd: the folder there
// (never through a link; anything else is left) with all it holds, then its
// metadata by `path`, the name it is known by; only when that path lies
// below a volume. true when nothing was there, nothing was to go or all
// went; false (logged, 0x0B00) when something stays.
bool RemoveDirAt(int dirFd, const char *name, const char *path);

}  // namespace terv_share
