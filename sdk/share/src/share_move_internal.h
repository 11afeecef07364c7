// The staging copy that share moves and copies to external volumes share.
#pragma once

#include <unistd.h>

#include <string>

#include "terv_copy.h"

namespace terv_share {

// A staging folder ("box") in the sticky folder "<dir>" ("@tmp"): a fresh
// private folder of root's, with the copy inside as "<name>", so that no
// user can take, swap or fill it before it is put in place. The box is
// "<dir>/<name>" when that name was free, else "<dir>/<name>.XXXXXX" (and
// always so where the file system keeps no modes); a later call finds it
// again as root's private folder of either name that holds "<name>".
struct ShareStage {
    std::string dir;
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
// copy removes the box. With fds, the opened stage is handed back. 0, or -1
// with 0x3C00, 0x3900 or 0x3B00.
int ShareStageCopy(const char *szSrc, ShareStage &stage, const TERV_COPY_OPTS *pOpts, StageFds *fds = nullptr);

// The box of an earlier ShareStageCopy of the name, while it is still
// root's own and private: true with fds and stage.box filled; false (when
// `lost` counts, logged with 0x3A00).
bool ShareStageOpen(ShareStage &stage, StageFds &fds, bool lostIsError = true);

// Removes the box with what is left in it, when its name still holds it;
// false (errno set) when something of it stays.
bool ShareStageRemove(const ShareStage &stage, const StageFds &fds);

// Renames the staged copy to dst and hands back a descriptor of the folder
// that arrived there; -1 (logged, 0x3A00), the copy left where it was.
int ShareStageMoveOut(int boxFd, const ShareStage &stage, const char *dst);

}  // namespace terv_share
