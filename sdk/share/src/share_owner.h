// A share record released on every way out, and the lookups that give one.
#pragma once

#include <memory>

#include "terv_share_db.h"
#include "terv_share_record.h"

namespace terv_share_detail {

struct ShareCloser {
    void operator()(TERV_SHARE *p) const { TERVShareFree(p); }
};
using SharePtr = std::unique_ptr<TERV_SHARE, ShareCloser>;

// The share that holds the path, or null with the lookup's error state. A
// lookup that finds none may leave the last record it read: that goes too.
inline SharePtr ShareOfPath(const char *szPath)
{
    TERV_SHARE *raw = nullptr;
    const int rc = TERVShareGetByAttrStr(szPath, SHARE_ATTR_PATH, &raw);
    SharePtr share(raw);
    if (rc != 0) share.reset();
    return share;
}

// The named share, or null with the error state.
inline SharePtr ShareByName(const char *szName)
{
    TERV_SHARE *raw = nullptr;
    const int rc = TERVShareGet(szName, &raw);
    SharePtr share(raw);
    if (rc != 0) share.reset();
    return share;
}

}  // namespace terv_share_detail
