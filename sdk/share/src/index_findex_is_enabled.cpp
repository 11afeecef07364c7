// Whether the share holding a path has a file index.
#include "index_internal.h"
#include "terv_index.h"

int TERVIndexFindexIsEnabled(const char *szPath)
{
    if (szPath == nullptr) return 0;
    terv_share::SharePtr share = terv_share::ShareOfPath(szPath);
    return share && (share->flags & SHARE_FILEINDEX) ? 1 : 0;
}
