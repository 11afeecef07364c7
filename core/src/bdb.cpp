// Opening database files safely in "/tmp", and their records: scrambled values, cursors, deletes.
#include <fcntl.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "rotor_cipher.h"
#include "tlibc_bdb.h"
#include "tlibc_check.h"
#include "tlibc_fixed_path.h"
#include "tlibc_path_beneath.h"
#include "tlibc_raii.h"
#include "tlibc_str.h"

namespace {

using tlibc_detail::RotorTables;

// Database files written so far depend on these.
constexpr char kValueKey[] = "tRvDb#v@l";
constexpr char kValueSalt[] = "Qd";

// Built once per process, at first use.
struct ValueTables {
    bool ready = false;
    RotorTables t;
};

const RotorTables *ValueTablesGet()
{
    static ValueTables tables;
    if (!tables.ready) {
        uint8_t seed[tlibc_detail::kRotorSeedBytes];
        if (!tlibc_detail::RotorSeedFromCrypt(kValueKey, kValueSalt, sizeof(seed), seed)) return nullptr;
        tlibc_detail::RotorTablesBuild(seed, tables.t);
        tables.ready = true;
    }
    return &tables.t;
}

struct ErrnoCode {
    int err;
    int code;
};

// The error code for errno, or `other` when the table does not name it.
template <size_t N>
int CodeForErrno(int err, const ErrnoCode (&table)[N], int other)
{
    for (const auto &e : table) {
        if (e.err == err) return e.code;
    }
    return other;
}

constexpr ErrnoCode kReadErrors[] = {{EIO, TLIBC_ERR_IO}, {EINTR, TLIBC_ERR_INTERRUPTED}};
// A handle opened read-only refuses writes with EACCES (or EPERM).
constexpr ErrnoCode kWriteErrors[] = {{EIO, TLIBC_ERR_IO},
                                      {EINTR, TLIBC_ERR_INTERRUPTED},
                                      {ENOSPC, TLIBC_ERR_NO_SPACE},
                                      {EACCES, TLIBC_ERR_PERMISSION_DENIED},
                                      {EPERM, TLIBC_ERR_PERMISSION_DENIED}};

// Root's database files: others may read them, only root writes them;
// those that hold a secret only root reads.
constexpr mode_t kDbFileMode = 0644;
constexpr mode_t kDbSecretMode = 0600;

DBT MakeDbt(const void *p, size_t n)
{
    DBT d;
    d.data = const_cast<void *>(p);
    d.size = n;
    return d;
}

// Deletes every record of the key: 0, 1 when there was none, or -1 (logged).
int DeleteRecords(const TLIB_BDB *pDb, const DBT &key)
{
    const int rc = pDb->db->del(pDb->db, &key, 0);
    if (rc == 0 || rc == 1) return rc;
    const int err = errno;
    syslog(LOG_ERR, "%s:%d errno=%d/%m, db->del failed.", TLIBC_SRC_FILE, __LINE__, err);
    TLIBC_ERR_SET(CodeForErrno(err, kWriteErrors, TLIBC_ERR_DB_DELETE));
    return -1;
}

// The database files lie in "/tmp", where any user may make a name first: a
// link would lead root's writes elsewhere, a FIFO would block the open for
// ever, another user's file (or a second name of one) would be his database.
// The file is opened once here, without following a link or waiting on a
// FIFO, checked on the descriptor (a regular file of root or of the caller
// with one name), and the library opens that same file through
// "/proc/self/fd/N", so nothing can be swapped in between. A file made here
// is made by this open too: the library then never makes a name of its own
// ("<dir>/__db.<name>") that another user could have taken first.
class CheckedFile {
public:
    CheckedFile() = default;
    ~CheckedFile() { Take(-1); }
    CheckedFile(const CheckedFile &) = delete;
    CheckedFile &operator=(const CheckedFile &) = delete;
    // 0, or the errno of the failed open: ELOOP, EINVAL, ENXIO, EISDIR and
    // EPERM for what is no file of ours.
    int Open(const char *path, int openFlags, mode_t mode)
    {
        const int access = openFlags & O_ACCMODE;
        // Made and gone again between the two opens: another user at work.
        for (int tries = 0; tries < 2; ++tries) {
            Take(tlibc::OpenRegular(path, access));
            if (fd_ >= 0 || errno != ENOENT || (openFlags & O_CREAT) == 0) break;
            Take(open(path, access | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
            if (fd_ >= 0) {
                made_ = true;
                break;
            }
            if (errno != EEXIST) break;
        }
        if (fd_ < 0) return errno;
        if (fstat(fd_, &st_) != 0) return errno;
        proc_ = tlibc::FdPath(fd_);
        return 0;
    }
    const char *Proc() const { return proc_.c_str(); }
    bool Same(int fd) const
    {
        struct stat st;
        return fstat(fd, &st) == 0 && st.st_ino == st_.st_ino && st.st_dev == st_.st_dev;
    }
    // Removes the name when it still holds the file opened here: a file
    // made by a create that failed, or one that is no database.
    void Unlink(const char *path) const
    {
        struct stat st;
        if (fd_ >= 0 && lstat(path, &st) == 0 && st.st_ino == st_.st_ino && st.st_dev == st_.st_dev) {
            unlink(path);
        }
    }
    bool Made() const { return made_; }

private:
    void Take(int fd)
    {
        const int err = errno;
        if (fd_ >= 0) close(fd_);
        fd_ = fd;
        errno = err;
    }

    int fd_ = -1;
    struct stat st_ {};
    std::string proc_;
    bool made_ = false;
};

// What the open refused as no file of ours; a folder of the caller's own
// fails the open as before.
bool IsForeignEntry(int err, const char *path)
{
    if (err != ELOOP && err != EINVAL && err != ENXIO && err != EISDIR && err != EPERM) return false;
    return !tlibc::IsOwnFolder(path);
}

TLIB_BDB *BdbOpen(const char *szPath, int openFlags, int fDuplicates, mode_t mode)
{
    if (!TLIBC_ARG_CHECK_QUIET(szPath != nullptr && szPath[0] != '\0')) return nullptr;
    tlibc::HeapPtr<TLIB_BDB> handle(static_cast<TLIB_BDB *>(calloc(1, sizeof(TLIB_BDB))));
    if (!handle) {
        TLIBC_ERR_SET(TLIBC_ERR_OUT_OF_MEMORY);
        return nullptr;
    }
    CheckedFile file;
    int err = file.Open(szPath, openFlags, mode);
    if (err == EACCES && geteuid() != 0 && (openFlags & O_ACCMODE) == O_RDWR) {
        // Another user may read what root keeps: a read-only handle, whose
        // writes fail with the permission error.
        openFlags = (openFlags & ~(O_ACCMODE | O_CREAT | O_TRUNC)) | O_RDONLY;
        err = file.Open(szPath, openFlags, 0);
        if (err != 0 && err != ENOENT) err = EACCES;
    }
    if (err != 0 && IsForeignEntry(err, szPath)) {
        // Not this database: set aside, so that its owner rebuilds it.
        tlibc::SetAsideForeign(szPath, S_IFREG);
        syslog(LOG_ERR, "%s:%d [%s] is a link, a special file or not ours, set it aside.", TLIBC_SRC_FILE, __LINE__,
               szPath);
        TLIBC_ERR_SET(TLIBC_ERR_DB_FORMAT);
        return nullptr;
    }
    BTREEINFO info;
    memset(&info, 0, sizeof(info));
    info.flags = R_DUP;
    BTREEINFO *pInfo = fDuplicates == 1 ? &info : nullptr;
    DB *db = nullptr;
    if (err == 0) {
        db = dbopen(file.Proc(), openFlags & ~O_TRUNC, mode, DB_BTREE, pInfo);
        err = db == nullptr ? errno : 0;
        if (db != nullptr && !file.Same(db->fd(db))) {
            db->close(db);
            db = nullptr;
            err = EIO;
        }
        if (db == nullptr && file.Made()) file.Unlink(szPath);
    }
    if (db == nullptr) {
        switch (err) {
        case EACCES: TLIBC_ERR_SET(TLIBC_ERR_PERMISSION_DENIED); break;
        case ENOENT: TLIBC_ERR_SET(TLIBC_ERR_FILE_NOT_FOUND); break;
        case ENOSPC: TLIBC_ERR_SET(TLIBC_ERR_NO_SPACE); break;
        case EINVAL:
            // Not a database: remove it so the owner rebuilds it on the next open.
            file.Unlink(szPath);
            syslog(LOG_ERR, "%s:%d [%s] format error, remove it.", TLIBC_SRC_FILE, __LINE__, szPath);
            TLIBC_ERR_SET(TLIBC_ERR_DB_FORMAT);
            break;
        default:
            errno = err;
            syslog(LOG_NOTICE, "%s:%d errno=%d/%m, dbopen failed.", TLIBC_SRC_FILE, __LINE__, err);
            TLIBC_ERR_SET(TLIBC_ERR_OPEN_FAILED);
            break;
        }
        return nullptr;
    }
    // The mode goes on the open descriptor, so a path swapped after the
    // open is not touched; a file of an older mode gets it too.
    if (geteuid() == 0 && fchmod(db->fd(db), mode) != 0) {
        syslog(LOG_ERR, "%s:%d errno=%d/%m, chmod failed.", TLIBC_SRC_FILE, __LINE__, errno);
    }
    handle->db = db;
    handle->cursorStep = TLIBC_BDB_CURSOR_NEXT;
    return handle.release();
}

}  // namespace

// The file is opened once, without following a link or waiting on a FIFO,
// and must be a regular file of root or of the caller with one name:
// anything else at the name is set aside (0xB100).
TLIB_BDB *TLIBCBdbOpen(const char *szPath, int openFlags, int fDuplicates)
{
    // Other users' programs read these files.
    return BdbOpen(szPath, openFlags, fDuplicates, kDbFileMode);
}

TLIB_BDB *tlibc::BdbOpenSecret(const char *szPath, int openFlags, int fDuplicates)
{
    return BdbOpen(szPath, openFlags, fDuplicates, kDbSecretMode);
}

int TLIBCBdbClose(TLIB_BDB *pDb)
{
    if (!TLIBC_ARG_CHECK_QUIET(pDb != nullptr)) return -1;
    if (pDb->db != nullptr && pDb->db->close(pDb->db) != 0) {
        const int err = errno;
        syslog(LOG_ERR, "%s:%d errno=%d/%m, db->close failed.", TLIBC_SRC_FILE, __LINE__, err);
        constexpr ErrnoCode kCloseErrors[] = {{EIO, TLIBC_ERR_IO},
                                              {EINTR, TLIBC_ERR_INTERRUPTED},
                                              {ENOSPC, TLIBC_ERR_NO_SPACE},
                                              {EROFS, TLIBC_ERR_READ_ONLY_FS}};
        const int code = CodeForErrno(err, kCloseErrors, 0);
        if (code != 0) TLIBC_ERR_SET(code);
    }
    free(pDb);
    return 0;
}

int TLIBCBdbDbtSet(DBT *pDbt, void *pData, size_t cbData)
{
    if (!TLIBC_ARG_CHECK_QUIET(pDbt != nullptr && pData != nullptr)) return -1;
    pDbt->data = pData;
    pDbt->size = cbData;
    return 0;
}

int TLIBCBdbDbtEncode(const DBT *pDbt, void *ppData, size_t *pcbData)
{
    if (!TLIBC_ARG_CHECK(((void *)0) != pDbt)) return -1;
    if (!TLIBC_ARG_CHECK(((void *)0) != ppData)) return -1;
    if (!TLIBC_ARG_CHECK(NULL != pcbData)) return -1;
    if (*pcbData < pDbt->size) {
        syslog(LOG_ERR, "%s:%d iLen is not enough!!", TLIBC_SRC_FILE, __LINE__);
        return -1;
    }
    memset(ppData, 0, *pcbData);
    const RotorTables *t = ValueTablesGet();
    if (t == nullptr) {
        // Values scrambled with other tables could never be read back.
        syslog(LOG_ERR, "%s:%d crypt failed", TLIBC_SRC_FILE, __LINE__);
        TLIBC_ERR_SET(TLIBC_ERR_FAILED);
        return -1;
    }
    if (pDbt->size > 0) {
        tlibc_detail::RotorTransform(*t, static_cast<const uint8_t *>(pDbt->data), pDbt->size,
                                     static_cast<uint8_t *>(ppData));
    }
    *pcbData = pDbt->size;
    return 0;
}

int TLIBCBdbDbtCopyout(const DBT *pDbt, void **ppData, size_t *pcbData, int fDecode)
{
    if (!TLIBC_ARG_CHECK_QUIET(pDbt != nullptr && ppData != nullptr && pcbData != nullptr)) return -1;
    if (pDbt->size == 0) {
        *pcbData = 0;
        return 0;
    }
    if (TLIBCCheckAndRealloc(ppData, pcbData, pDbt->size) != 0) {
        syslog(LOG_ERR, "%s:%d TLIBCCheckAndRealloc failed. terverr=0x%04X", TLIBC_SRC_FILE, __LINE__,
               TLIBCErrGet());
        return -1;
    }
    if (fDecode) {
        size_t cb = *pcbData;
        if (TLIBCBdbDbtEncode(pDbt, *ppData, &cb) != 0) return -1;
    } else {
        memcpy(*ppData, pDbt->data, pDbt->size);
    }
    *pcbData = pDbt->size;
    return 0;
}

int TLIBCBdbGet(TLIB_BDB *pDb, const void *pKey, size_t cbKey, void **ppData, size_t *pcbData)
{
    if (!TLIBC_ARG_CHECK_QUIET(pDb != nullptr && pKey != nullptr && cbKey != 0 && ppData != nullptr &&
                               pcbData != nullptr)) {
        return -1;
    }
    const DBT key = MakeDbt(pKey, cbKey);
    DBT value;
    const int rc = pDb->db->get(pDb->db, &key, &value, 0);
    if (rc == 1) {
        TLIBC_ERR_SET(TLIBC_ERR_KEY_NOT_FOUND);
        return -1;
    }
    if (rc != 0) {
        const int err = errno;
        syslog(LOG_ERR, "%s:%d errno=%d/%m, db->get failed.", TLIBC_SRC_FILE, __LINE__, err);
        TLIBC_ERR_SET(CodeForErrno(err, kReadErrors, TLIBC_ERR_DB_GET));
        return -1;
    }
    return TLIBCBdbDbtCopyout(&value, ppData, pcbData, 1);
}

void TLIBCBdbDataFree(void *pData)
{
    free(pData);
}

int TLIBCBdbSet(TLIB_BDB *pDb, const void *pKey, size_t cbKey, const void *pData, size_t cbData)
{
    if (!TLIBC_ARG_CHECK_QUIET(pDb != nullptr && pKey != nullptr && cbKey != 0 && pData != nullptr &&
                               cbData != 0)) {
        return -1;
    }
    tlibc::HeapPtr<void> scrambled(calloc(cbData, 1));
    if (!scrambled) {
        TLIBC_ERR_SET(TLIBC_ERR_OUT_OF_MEMORY);
        return -1;
    }
    const DBT plain = MakeDbt(pData, cbData);
    size_t cb = cbData;
    if (TLIBCBdbDbtEncode(&plain, scrambled.get(), &cb) != 0) return -1;

    DBT key = MakeDbt(pKey, cbKey);
    // A meta record exists once, also where keys may repeat.
    if (static_cast<const char *>(pKey)[0] == '#' && DeleteRecords(pDb, key) < 0) return -1;
    const DBT value = MakeDbt(scrambled.get(), cbData);
    if (pDb->db->put(pDb->db, &key, &value, 0) != 0) {
        const int err = errno;
        syslog(LOG_ERR, "%s:%d errno=%d/%m, db->put failed.", TLIBC_SRC_FILE, __LINE__, err);
        TLIBC_ERR_SET(CodeForErrno(err, kWriteErrors, TLIBC_ERR_DB_PUT));
        return -1;
    }
    return 0;
}

int TLIBCBdbDelete(TLIB_BDB *pDb, const void *pKey, size_t cbKey)
{
    if (!TLIBC_ARG_CHECK_QUIET(pDb != nullptr && pKey != nullptr && cbKey != 0)) return -1;
    const int rc = DeleteRecords(pDb, MakeDbt(pKey, cbKey));
    if (rc == 1) TLIBC_ERR_SET(TLIBC_ERR_KEY_NOT_FOUND);
    return rc == 0 ? 0 : -1;
}

int TLIBCBdbCursorSetType(TLIB_BDB *pDb, int step)
{
    if (!TLIBC_ARG_CHECK_QUIET(pDb != nullptr && step >= TLIBC_BDB_CURSOR_SEEK && step <= TLIBC_BDB_CURSOR_PREV)) {
        return -1;
    }
    pDb->cursorStep = step;
    return 0;
}

int TLIBCBdbCursorGet(TLIB_BDB *pDb, void **ppKey, size_t *pcbKey, void **ppData, size_t *pcbData, int fSkipMeta)
{
    if (!TLIBC_ARG_CHECK_QUIET(pDb != nullptr && ppKey != nullptr && pcbKey != nullptr && ppData != nullptr &&
                               pcbData != nullptr)) {
        return -1;
    }
    if (pDb->cursorStep == TLIBC_BDB_CURSOR_SEEK && !TLIBC_ARG_CHECK_QUIET(*ppKey != nullptr && *pcbKey != 0)) {
        return -1;
    }
    for (;;) {
        u_int flag = R_NEXT;
        switch (pDb->cursorStep) {
        case TLIBC_BDB_CURSOR_SEEK: flag = R_CURSOR; break;
        case TLIBC_BDB_CURSOR_FIRST: flag = R_FIRST; break;
        case TLIBC_BDB_CURSOR_LAST: flag = R_LAST; break;
        case TLIBC_BDB_CURSOR_PREV: flag = R_PREV; break;
        default: break;
        }
        DBT key = MakeDbt(*ppKey, *pcbKey);
        DBT value;
        const int rc = pDb->db->seq(pDb->db, &key, &value, flag);
        if (rc == 1) {
            TLIBC_ERR_SET(TLIBC_ERR_DB_END);
            return -1;
        }
        if (rc == -1) {
            const int err = errno;
            syslog(LOG_ERR, "%s:%d errno=%d/%m, db->seq failed.", TLIBC_SRC_FILE, __LINE__, err);
            TLIBC_ERR_SET(CodeForErrno(err, kReadErrors, TLIBC_ERR_DB_GET));
            return -1;
        }
        if (rc != 0) continue;
        if (fSkipMeta == 1 && key.size > 0 && static_cast<const char *>(key.data)[0] == '#') {
            // Go on in the walk's direction; a seek goes on forward, as a
            // repeated seek would land on the same record again.
            pDb->cursorStep = pDb->cursorStep == TLIBC_BDB_CURSOR_LAST || pDb->cursorStep == TLIBC_BDB_CURSOR_PREV
                                  ? TLIBC_BDB_CURSOR_PREV
                                  : TLIBC_BDB_CURSOR_NEXT;
            continue;
        }
        if (TLIBCBdbDbtCopyout(&key, ppKey, pcbKey, 0) != 0) return -1;
        return TLIBCBdbDbtCopyout(&value, ppData, pcbData, 1);
    }
}
