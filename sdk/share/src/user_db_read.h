// Reads of the live user database under its shared lock.
#pragma once

#include "terv_user.h"
#include "tlibc_check.h"
#include "tlibc_file_lock.h"

namespace terv_share {

// The user database's readers hold "/tmp/lock/lock_pw" shared around open,
// read and close; a reader's rebuild runs under it.
class PwReadLock {
public:
    PwReadLock() = default;
    ~PwReadLock()
    {
        if (held_) TLIBCFileUnlock(TLIBC_LOCK_PW);
    }
    PwReadLock(const PwReadLock &) = delete;
    PwReadLock &operator=(const PwReadLock &) = delete;
    // false with 0x0400
    bool Take()
    {
        held_ = TLIBCFileLock(TLIBC_LOCK_PW | TLIBC_LOCK_SHARED_NB, 5) == 0;
        if (!held_) TLIBC_ERR_SET(TLIBC_ERR_LOCK_FAILED);
        return held_;
    }
    // false with 0x0500
    bool Release()
    {
        held_ = false;
        if (TLIBCFileUnlock(TLIBC_LOCK_PW) == 0) return true;
        TLIBC_ERR_SET(TLIBC_ERR_UNLOCK_FAILED);
        return false;
    }

private:
    bool held_ = false;
};

// Runs the read on the live user database under the shared "pw" lock:
// its result, or -1 (0x0400, 0x0900, 0x0500).
template <class Read>
int LiveDbRead(Read &&read)
{
    PwReadLock lock;
    if (!lock.Take()) return -1;
    TERV_USER_DB *db = TERVUserDBOpenChecked();
    if (db == nullptr) {
        TLIBC_ERR_SET(TLIBC_ERR_OPEN_FAILED);
        return -1;
    }
    const int rc = read(db);
    TERVUserDBClose(db);
    if (!lock.Release()) return -1;
    return rc;
}

}  // namespace terv_share
