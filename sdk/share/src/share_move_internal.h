// The staging copy that share moves and copies to external volumes share.
#pragma once

#include "terv_copy.h"

namespace terv_share {

// Makes the staging directory (kept when blKeepDir and already there,
// else made afresh, mode 0777), removes a leftover staging folder and
// copies the source into it; a failed copy removes the partial copy. 0, or
// -1 with 0x3C00, 0x3900 or 0x3B00.
int ShareStageCopy(const char *szSrc, const char *szStageDir, const char *szStage, int blKeepDir,
                   const TERV_COPY_OPTS *pOpts);

}  // namespace terv_share
