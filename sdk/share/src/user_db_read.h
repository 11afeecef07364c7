// Reads of the live user database under its shared lock.
#pragma once

#include "terv_user.h"
#include "tlibc_check.h"
#include "tlibc_file_lock.h"

namespace terv_share {

// Runs the read on the live user database under the shared "pw" lock
// ("/tmp/lock/lock_pw", held around open, read and close; a reader's rebuild
// runs under it): its result, or -1 (0x0400, 0x0900, 0x0500).
template <class Read>
int LiveDbRead(Read &&read)
{
    tlibc::NamedLock lock(TLIBC_LOCK_PW | TLIBC_LOCK_SHARED_NB, 5);
    if (!lock.held()) {
        TLIBC_ERR_SET(TLIBC_ERR_LOCK_FAILED);
        return -1;
    }
    TERV_USER_DB *db = TERVUserDBOpenChecked();
    if (db == nullptr) {
        TLIBC_ERR_SET(TLIBC_ERR_OPEN_FAILED);
        return -1;
    }
    const int rc = read(db);
    TERVUserDBClose(db);
    if (lock.Release() != 0) {
        TLIBC_ERR_SET(TLIBC_ERR_UNLOCK_FAILED);
        return -1;
    }
    return rc;
}

}  // namespace terv_share
