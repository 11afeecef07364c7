// A share record released on every way out, the lookups that give one,
// and the live database held under the "smb" lock.
#pragma once

#include "terv_share_db.h"
#include "terv_share_record.h"
#include "tlibc_err.h"
#include "tlibc_file_lock.h"
#include "tlibc_raii.h"

namespace terv_share {

using SharePtr = tlibc::Owner<TERV_SHARE, TERVShareFree>;

// The share that holds the path, or null with the lookup's error state. A
// lookup that finds none may leave the last record it read: that goes too.
inline SharePtr ShareOfPath(const char *szPath)
{
    SharePtr share;
    const int rc = TERVShareGetByAttrStr(szPath, SHARE_ATTR_PATH, tlibc::Out(share));
    if (rc != 0) share.reset();
    return share;
}

// The named share, or null with the error state.
inline SharePtr ShareByName(const char *szName)
{
    SharePtr share;
    const int rc = TERVShareGet(szName, tlibc::Out(share));
    if (rc != 0) share.reset();
    return share;
}

// The live share database under the "smb" lock, held for the scope.
class SmbLockedDb {
public:
    explicit SmbLockedDb(uint32_t lockMode) : lock_(TLIBC_LOCK_SMB | lockMode, 5)
    {
        if (!lock_.held()) {
            TLIBC_ERR_SET(TLIBC_ERR_LOCK_FAILED);
            return;
        }
        db_ = TERVShareDBOpenChecked();
        if (db_ == nullptr) TLIBC_ERR_SET(TLIBC_ERR_OPEN_FAILED);
    }
    ~SmbLockedDb() { Release(); }
    SmbLockedDb(const SmbLockedDb &) = delete;
    SmbLockedDb &operator=(const SmbLockedDb &) = delete;
    bool Locked() const { return lock_.held(); }
    TERV_SHARE_DB *get() const { return db_; }
    // Closes the database and releases the lock (0x0500 when that fails).
    void Release()
    {
        if (db_ != nullptr) TERVShareDBClose(db_);
        db_ = nullptr;
        if (lock_.Release() != 0) TLIBC_ERR_SET(TLIBC_ERR_UNLOCK_FAILED);
    }

private:
    tlibc::NamedLock lock_;
    TERV_SHARE_DB *db_ = nullptr;
};

}  // namespace terv_share
