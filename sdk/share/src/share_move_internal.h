// The staging copy that share moves and copies to external volumes share.
#pragma once

#include <string>

#include "terv_copy.h"

namespace terv_share {

// A staging folder "<dir>/<name>" in the sticky folder "<dir>" ("@tmp"): a
// fresh private folder of root's, with the copy inside at "<dir>/<name>/<name>",
// so that no user can take, swap or fill it before it is put in place.
struct ShareStage {
    std::string dir;
    std::string name;

    std::string Box() const { return dir + "/" + name; }
    std::string Copy() const { return Box() + "/" + name; }
};

// Makes the staging directory root's and sticky (kept when there), removes a
// leftover staging folder, makes it afresh and copies the source into it; a
// failed copy removes the partial copy. 0, or -1 with 0x3C00, 0x3900 or 0x3B00.
int ShareStageCopy(const char *szSrc, const ShareStage &stage, const TERV_COPY_OPTS *pOpts);

// The staging folder when it is still root's own and private: its descriptor,
// or -1 (when `lost` counts, logged with 0x3A00).
int ShareStageOpen(const ShareStage &stage, bool lostIsError = true);

// Renames the staged copy to dst and hands back a descriptor of the folder
// that arrived there; -1 (logged, 0x3A00), the copy left where it was.
int ShareStageMoveOut(int boxFd, const ShareStage &stage, const char *dst);

}  // namespace terv_share
