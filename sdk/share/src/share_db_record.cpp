// Share records in the database: read, looked up, stored, deleted, walked and listed.
#include <syslog.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "terv_share_db.h"
#include "tlibc_bdb.h"
#include "tlibc_byte_order.h"
#include "tlibc_check.h"
#include "tlibc_err.h"
#include "tlibc_raii.h"
#include "tlibc_szlist.h"

namespace {

// Stores shares as packed records keyed by upper-cased name, and reads them back by key or by
// cursor. Names go through one key builder, except in the existence check, which takes a finished
// key. Reads that return a share pass a length check before unpacking. Walks share the database's
// cursor: the caller sets it to FIRST, reads, then sets it to NEXT, and tells the end from a
// failure by the error code.
struct DbData : tlibc::Slot<void, TLIBCBdbDataFree> {
    size_t cb = 0;
};

// The key of a share name: the upper-cased name with its NUL.
struct Key : tlibc::Slot<char, free> {
    size_t cbAlloc = 0;
    int cb;
    // Slot's p and cbAlloc are initialised before cb, which is declared last, so the call can fill
    // both. Declared after cb, cbAlloc would be reset to 0 once the call had set it. A negative cb
    // means that no key was made.
    explicit Key(const char *name) : cb(TLIBCBdbNameKeyGet(name, 0, &p, &cbAlloc)) {}
};

// A stored share must be as long as it says before it is unpacked.
int UnpackStored(const DbData &value, TERV_SHARE **ppShare)
{
    // The first test keeps the length field at offset 44 from being read out of a value shorter
    // than the packed header.
    if (value.cb < static_cast<size_t>(SHARE_PACKED_HEADER) ||
        tlibc::GetLe32(static_cast<const unsigned char *>(value.p) + 44) != value.cb) {
        TLIBC_ERR_SET(TLIBC_ERR_BAD_FORMAT);
        return -1;
    }
    return TERVShareDBUnPack(value.p, ppShare);
}

}  // namespace

int TERVShareDBGet(TERV_SHARE_DB *pDb, const char *szName, TERV_SHARE **ppShare)
{
    if (pDb == nullptr || szName == nullptr || ppShare == nullptr) {
        TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER);
        return -1;
    }
    Key key(szName);
    if (key.cb < 0) return -1;
    DbData value;
    // Any failure of the lookup is reported as share not found, so the caller cannot tell a read
    // error from a missing name.
    if (TLIBCBdbGet(pDb->pDb, key.p, static_cast<size_t>(key.cb), &value.p, &value.cb) != 0) {
        TLIBC_ERR_SET(TLIBC_ERR_SHARE_NOT_FOUND);
        return -1;
    }
    return UnpackStored(value, ppShare);
}

int TERVShareDBCheckExists(TERV_SHARE_DB *pDb, const char *szUpperName, size_t cbName, char *szOut, size_t cbOut)
{
    // Passing null with size 0 asks only whether the key exists; null with a size is refused.
    if (pDb == nullptr || szUpperName == nullptr || (szOut == nullptr && cbOut != 0)) {
        TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER);
        return 0;
    }
    if (szOut != nullptr && cbOut > 0) szOut[0] = '\0';
    DbData value;
    if (TLIBCBdbGet(pDb->pDb, szUpperName, cbName, &value.p, &value.cb) != 0) {
        TLIBC_ERR_SET(TLIBC_ERR_SHARE_NOT_FOUND);
        return 0;
    }
    if (szOut == nullptr) return 1;
    const auto *in = static_cast<const unsigned char *>(value.p);
    // The wanted string starts 4 bytes past the number stored at offset 4: a stored 60 puts it at
    // 64. A value under 8 bytes gets its own length as start, which fails the next test and ends
    // as bad format.
    const size_t start = value.cb >= 8 ? size_t{4} + tlibc::GetLe32(in + 4) : value.cb;
    const void *nul = start < value.cb ? memchr(in + start, '\0', value.cb - start) : nullptr;
    if (nul == nullptr) {
        TLIBC_ERR_SET(TLIBC_ERR_BAD_FORMAT);
        return 0;
    }
    const size_t len = static_cast<const unsigned char *>(nul) - (in + start);
    // The closing NUL needs room too: a string of 4 characters takes a cbOut of 5. With less, the
    // result is 0 and szOut stays empty.
    if (len + 1 > cbOut) return 0;
    memcpy(szOut, in + start, len + 1);
    return 1;
}

int TERVShareDBSet(TERV_SHARE_DB *pDb, const char *szOldName, const TERV_SHARE *pShare)
{
    if (pDb == nullptr || pShare == nullptr || pShare->szName == nullptr) {
        TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER);
        return -1;
    }
    Key key(pShare->szName);
    if (key.cb < 0) return -1;
    // With an old name this replaces a record: the old one goes first, and its result is ignored,
    // so an old name that is not stored does not stop the call. Without one the share must be new,
    // and an existing key is refused.
    if (szOldName != nullptr) {
        TERVShareDBDelete(pDb, szOldName);
    } else if (TERVShareDBCheckExists(pDb, key.p, static_cast<size_t>(key.cb), nullptr, 0) == 1) {
        TLIBC_ERR_SET(TLIBC_ERR_SHARE_EXISTS);
        return -1;
    }
    tlibc::HeapPtr<TERV_SHARE> compact(TERVShareAlloc(pShare));
    if (!compact) return -1;
    tlibc::HeapPtr<unsigned char> packed(static_cast<unsigned char *>(TERVShareDBPack(compact.get())));
    if (!packed) return -1;
    // The length stored is the one the packed record holds at offset 44, the field UnpackStored()
    // later compares with the value's size.
    return TLIBCBdbSet(pDb->pDb, key.p, static_cast<size_t>(key.cb), packed.get(), tlibc::GetLe32(packed.get() + 44));
}

int TERVShareDBDelete(TERV_SHARE_DB *pDb, const char *szName)
{
    if (pDb == nullptr || szName == nullptr) {
        TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER);
        return -1;
    }
    Key key(szName);
    if (key.cb < 0) {
        syslog(LOG_ERR, "%s:%d TLIBCUnicodeUTF8StrUpper [%s] failed.", TLIBC_SRC_FILE, __LINE__, szName);
        return -1;
    }
    return TLIBCBdbDelete(pDb->pDb, key.p, static_cast<size_t>(key.cb));
}

// Reads at the position the caller has set and does not switch FIRST to NEXT itself. *ppShare must
// be null or a record from an earlier call, which is handed back to be refilled.
int TERVShareDBCursorGet(TERV_SHARE_DB *pDb, TERV_SHARE **ppShare)
{
    if (pDb == nullptr || ppShare == nullptr) {
        TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER);
        return -1;
    }
    DbData key;
    DbData value;
    if (TLIBCBdbCursorGet(pDb->pDb, &key.p, &key.cb, &value.p, &value.cb, 1) != 0) return -1;
    return UnpackStored(value, ppShare);
}

int TERVShareDBEnum(TERV_SHARE_DB *pDb, TLIB_SZLIST **ppList, const TERV_SHARE_ENUM_OPS *pOps, void *pStartArg,
                    void *pFilterArg)
{
    if (pDb == nullptr || ppList == nullptr || pOps == nullptr || pOps->filter == nullptr ||
        (pOps->start == nullptr) != (pOps->finish == nullptr)) {
        TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER);
        return -1;
    }
    // Built before start() is called, so finish() runs on every return from here on, even when
    // start() itself fails.
    struct Finish {
        const TERV_SHARE_ENUM_OPS *ops;
        void *arg;
        ~Finish()
        {
            if (ops->finish != nullptr) ops->finish(arg);
        }
    } finish{pOps, pStartArg};
    if (pOps->start != nullptr && pOps->start(pStartArg) != 0) return -1;
    TLIBCBdbCursorSetType(pDb->pDb, TLIBC_BDB_CURSOR_FIRST);
    // One record refilled for every share.
    tlibc::Slot<TERV_SHARE, TERVShareFree> record;
    int pushed = 0;
    while (TERVShareDBCursorGet(pDb, &record.p) == 0) {
        const TERV_SHARE *share = record.p;
        // Switched before the filter runs, so a share that is filtered out cannot leave the cursor
        // on FIRST and be read again without end.
        TLIBCBdbCursorSetType(pDb->pDb, TLIBC_BDB_CURSOR_NEXT);
        if (pOps->filter(share, pFilterArg) != 0) continue;
        if (TLIBCSzListPush(ppList, share->szName) < 0) {
            syslog(LOG_WARNING, "%s:%d TLIBCSzListPush error. errno=%d/%m", TLIBC_SRC_FILE, __LINE__, errno);
            return -1;
        }
        ++pushed;
    }
    // The loop stops on any failed read; only the end of the records makes the count valid. On -1
    // the names already pushed remain in the caller's list.
    return TLIBCErrGet() == TLIBC_ERR_DB_END ? pushed : -1;
}

int TERVShareDBGetByAttrStr(TERV_SHARE_DB *pDb, const char *szShareAttr, int attrType, TERV_SHARE **ppShare)
{
    if (!TLIBC_ARG_CHECK(((void *)0) != pDb)) return -1;
    if (!TLIBC_ARG_CHECK(((void *)0) != szShareAttr)) return -1;
    if (!TLIBC_ARG_CHECK(((void *)0) != ppShare)) return -1;
    if (attrType != SHARE_ATTR_PATH) {
        TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER);
        return -1;
    }
    TLIBCBdbCursorSetType(pDb->pDb, TLIBC_BDB_CURSOR_FIRST);
    // The caller's record is refilled for each share, so after a failed search *ppShare may still
    // hold the last one read and remains the caller's to free.
    while (TERVShareDBCursorGet(pDb, ppShare) == 0) {
        TLIBCBdbCursorSetType(pDb->pDb, TLIBC_BDB_CURSOR_NEXT);
        const char *path = (*ppShare)->szPath;
        const size_t len = strlen(path);
        // A share matches its own path and anything below it, but not a longer sibling name. For
        // "/volume1/data" len is 13: "/volume1/data/x" has '/' there and matches,
        // "/volume1/database" has 'b' and does not. Equal first len characters also ensure that
        // index len is still inside the string.
        if (strncmp(szShareAttr, path, len) == 0 && (szShareAttr[len] == '\0' || szShareAttr[len] == '/')) return 0;
    }
    if (TLIBCErrGet() == TLIBC_ERR_DB_END) TLIBC_ERR_SET(TLIBC_ERR_SHARE_NOT_FOUND);
    return -1;
}
