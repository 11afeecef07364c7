// The progress callback of the space task runner and the migration.
#pragma once

#include <syslog.h>

#include "terv_space_task.h"
#include "tlibc_err.h"
#include "tlibc_szlist.h"

namespace terv_storage {

inline void Send(SPACE_PROGRESS_FN fn, int stage, TLIB_SZLIST *pItems, SPACE_INFO *pSpace)
{
    if (fn == nullptr) return;
    SPACE_PROGRESS progress{stage, pItems, pSpace};
    fn(&progress);
}

// Sends the stage with a list of the one item (or none).
inline void SendItem(SPACE_PROGRESS_FN fn, int stage, const char *item, SPACE_INFO *pSpace)
{
    if (fn == nullptr) return;
    TLIB_SZLIST *items = TLIBCSzListAlloc(64);
    if (items == nullptr || (item != nullptr && TLIBCSzListPush(&items, item) < 0)) {
        syslog(LOG_ERR, "%s:%d failed to alloc disks", TLIBC_SRC_FILE, __LINE__);
        TLIBCSzListFree(items);
        return;
    }
    Send(fn, stage, items, pSpace);
    TLIBCSzListFree(items);
}

}  // namespace terv_storage
