// Opening database files safely in "/tmp", and their records: scrambled values, cursors, deletes.
#include <fcntl.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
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

// Removes the name when it still holds that file.
void UnlinkSame(const char *path, dev_t dev, ino_t ino)
{
    struct stat st;
    if (lstat(path, &st) == 0 && st.st_ino == ino && st.st_dev == dev) unlink(path);
}

// The database files lie in "/tmp", where any user may make a name first: a
// link would lead root's writes elsewhere, a FIFO would block the open for
// ever, another user's file (or a second name of one) would be his database.
// The file is opened once here, without following a link or waiting on a
// FIFO, checked on the descriptor (a regular file of root or of the caller
// with one name), and the library opens that same file through
// "/proc/self/fd/N", so nothing can be swapped in between. The library opens
// that name again later (to flush at its close), so the descriptor stays
// open as long as the handle. A file made here is made by this open too: the
// library then never makes a name of its own ("<dir>/__db.<name>") that
// another user could have taken first.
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
        bool made = false;
        Take(tlibc::OpenRegular(path, openFlags & (O_ACCMODE | O_CREAT), mode, &made));
        made_ = made;
        if (fd_ < 0) return errno;
        if (fstat(fd_, &st_) != 0) return errno;
        proc_ = tlibc::FdPath(fd_);
        return 0;
    }
    int Fd() const { return fd_; }
    const struct stat &Status() const { return st_; }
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
        if (fd_ >= 0) UnlinkSame(path, st_.st_dev, st_.st_ino);
    }
    bool Made() const { return made_; }
    // The descriptor, for the handle that keeps it.
    int Release()
    {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }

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

// The handle given out, and the descriptor that its file's name
// "/proc/self/fd/N" stands for, closed after the library's close; the
// file's path and status, to remove it when it proves damaged; and what a
// cursor walk gave so far.
struct CheckedHandle {
    TLIB_BDB handle;
    int fd;
    char *path;
    dev_t dev;
    ino_t ino;
    bool keysRepeat;     // the file lets keys repeat
    void *lastKey;       // the key of the walk's last record
    size_t cbLastKey;
    size_t cbLastRoom;
    bool hasLastKey;
    uint64_t steps;      // records given since the walk's first
    uint64_t stepRoom;   // the most records the file had room for
};

CheckedHandle *Checked(TLIB_BDB *pDb)
{
    return reinterpret_cast<CheckedHandle *>(pDb);
}

// What an open refused as no file of ours; a folder of the caller's own
// fails the open as before.
bool IsForeignEntry(int err, const char *path)
{
    if (!tlibc::RefusedForItsEntry(err)) return false;
    return !tlibc::IsOwnFolder(path);
}

// The page header fields read here: a page's own number and its type.
constexpr size_t kPageNumberAt = 8;
constexpr size_t kPageTypeAt = 25;
// Free, internal and leaf pages (btree and record number), overflow and
// duplicate pages.
constexpr uint8_t kPageTypes[] = {0, 3, 4, 5, 6, 7, 12};

uint32_t Word(const uint8_t *p)
{
    uint32_t v;
    memcpy(&v, p, sizeof v);
    return v;
}

// A damaged page that the library met in this thread: on the library's
// descriptor, and its number. A lost write leaves a page zeroed, and the
// library would search it for ever; every page is checked as it is read,
// so a lookup reads only the pages its tree's depth needs.
struct DamageMet {
    int fd = -1;
    uint32_t page = 0;
    bool seekRefused = false;
};

thread_local DamageMet tDamage;

// The library reads each page on its own, whole, at its place. One that
// does not name itself or is of no btree type is damaged; the header page
// and what is cut short are left to the library.
ssize_t LibraryPread(int fd, void *buf, size_t n, off_t at)
{
    const ssize_t got = pread(fd, buf, n, at);
    if (got != static_cast<ssize_t>(n) || n <= kPageTypeAt || at <= 0 || at % static_cast<off_t>(n) != 0) return got;
    const auto *page = static_cast<const uint8_t *>(buf);
    const uint64_t number = static_cast<uint64_t>(at) / n;
    if (Word(page + kPageNumberAt) == number &&
        std::find(std::begin(kPageTypes), std::end(kPageTypes), page[kPageTypeAt]) != std::end(kPageTypes)) {
        return got;
    }
    tDamage = {fd, static_cast<uint32_t>(number), false};
    errno = EIO;
    return -1;
}

// After a failed pread the library seeks and reads the page once more:
// that seek fails, so the damaged page fails the call. 0 or the errno.
int LibrarySeek(int fd, off_t at, int whence)
{
    if (fd == tDamage.fd && !tDamage.seekRefused) {
        tDamage.seekRefused = true;
        return EIO;
    }
    return lseek(fd, at, whence) < 0 ? errno : 0;
}

// Whether the file lets keys repeat: the flag its header keeps, which the
// library follows over the open's (a new file has the open's).
bool KeysRepeat(int fd, bool asked)
{
    constexpr off_t kFlagsAt = 48;
    constexpr uint32_t kDuplicates = 0x1;
    uint32_t flags = 0;
    if (pread(fd, &flags, sizeof flags, kFlagsAt) != static_cast<ssize_t>(sizeof flags)) return asked;
    return asked || (flags & kDuplicates) != 0;
}

// Whether the library's call that failed met a damaged page of the handle's
// file: such a file is no database, removed (0xB100) so that its owner
// rebuilds it, as an open does with a file of no database format.
bool MetDamage(TLIB_BDB *pDb)
{
    const DamageMet met = tDamage;
    tDamage = {};
    if (met.fd < 0 || met.fd != pDb->db->fd(pDb->db)) return false;
    const CheckedHandle *checked = Checked(pDb);
    UnlinkSame(checked->path, checked->dev, checked->ino);
    syslog(LOG_ERR, "%s:%d [%s] page %u is damaged, remove it.", TLIBC_SRC_FILE, __LINE__, checked->path,
           static_cast<unsigned>(met.page));
    TLIBC_ERR_SET(TLIBC_ERR_DB_FORMAT);
    return true;
}

// Deletes every record of the key: 0, 1 when there was none, or -1 (logged).
int DeleteRecords(TLIB_BDB *pDb, const DBT &key)
{
    const int rc = pDb->db->del(pDb->db, &key, 0);
    if (rc == 0 || rc == 1) return rc;
    const int err = errno;
    if (MetDamage(pDb)) return -1;
    syslog(LOG_ERR, "%s:%d errno=%d/%m, db->del failed.", TLIBC_SRC_FILE, __LINE__, err);
    TLIBC_ERR_SET(CodeForErrno(err, kWriteErrors, TLIBC_ERR_DB_DELETE));
    return -1;
}

// A record takes more than this of a page (its index, item header and a
// byte), so a file holds fewer records than its size over this.
constexpr uint64_t kLeastRecordBytes = 4;

// Keys in the library's order: bytes compared unsigned, a key before the
// longer ones it begins.
int CompareKeys(const void *a, size_t cbA, const void *b, size_t cbB)
{
    const int rc = cbA == 0 || cbB == 0 ? 0 : memcmp(a, b, std::min(cbA, cbB));
    if (rc != 0) return rc;
    return cbA < cbB ? -1 : cbA > cbB ? 1 : 0;
}

// Whether the record a step gave may follow the walk so far: a forward step
// gives a key after the one before (or the same where keys repeat), and no
// walk gives more records than the file has room for. A leaf page that
// names itself, or a circle of leaves, as its next would otherwise make
// every walk go round for ever.
bool StepInOrder(CheckedHandle *checked, u_int flag, const DBT &key)
{
    if (flag != R_NEXT && flag != R_PREV) checked->steps = 0;
    if (flag == R_NEXT && checked->hasLastKey) {
        const int order = CompareKeys(key.data, key.size, checked->lastKey, checked->cbLastKey);
        if (order < 0 || (order == 0 && !checked->keysRepeat)) return false;
    }
    if (++checked->steps > checked->stepRoom) {
        // The file may have grown since.
        struct stat st;
        if (fstat(checked->fd, &st) != 0) return false;
        checked->stepRoom = static_cast<uint64_t>(st.st_size) / kLeastRecordBytes;
        if (checked->steps > checked->stepRoom) return false;
    }
    if (key.size > checked->cbLastRoom) {
        void *room = realloc(checked->lastKey, key.size);
        if (room == nullptr) {
            checked->hasLastKey = false;
            return true;
        }
        checked->lastKey = room;
        checked->cbLastRoom = key.size;
    }
    if (key.size > 0) memcpy(checked->lastKey, key.data, key.size);
    checked->cbLastKey = key.size;
    checked->hasLastKey = true;
    return true;
}

// The library's own calls (declared in its native header, which cannot be
// included beside the compatible one).
extern "C" int db_env_set_func_close(int (*)(int));
extern "C" int db_env_set_func_pread(ssize_t (*)(int, void *, size_t, off_t));
extern "C" int db_env_set_func_seek(int (*)(int, off_t, int));

// The library's open frees its file handle a second time when a close it
// makes reports an error, and crashes. The descriptor is released whatever
// close says, and what was written is judged by the sync before it, so a
// failed close is logged and answered as done.
int LibraryClose(int fd)
{
    if (close(fd) == 0) return 0;
    if (errno == EBADF) return -1;
    syslog(LOG_WARNING, "%s:%d close of a database file failed. errno=%d/%m", TLIBC_SRC_FILE, __LINE__, errno);
    return 0;
}

void TakeLibraryCalls()
{
    static const bool taken = db_env_set_func_close(LibraryClose) == 0 &&
                              db_env_set_func_pread(LibraryPread) == 0 && db_env_set_func_seek(LibrarySeek) == 0;
    (void)taken;
}

TLIB_BDB *BdbOpen(const char *szPath, int openFlags, int fDuplicates, mode_t mode)
{
    if (!TLIBC_ARG_CHECK_QUIET(szPath != nullptr && szPath[0] != '\0')) return nullptr;
    TakeLibraryCalls();
    tlibc::HeapPtr<CheckedHandle> handle(static_cast<CheckedHandle *>(calloc(1, sizeof(CheckedHandle))));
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
        if (err != 0 && err != ENOENT && !tlibc::RefusedForItsEntry(err)) err = EACCES;
    }
    if (err != 0 && IsForeignEntry(err, szPath)) {
        // Not this database: set aside, so that its owner rebuilds it.
        tlibc::SetAsideForeign(szPath, S_IFREG);
        syslog(LOG_ERR, "%s:%d [%s] is a link, a special file or not ours, set it aside.", TLIBC_SRC_FILE, __LINE__,
               szPath);
        TLIBC_ERR_SET(TLIBC_ERR_DB_FORMAT);
        return nullptr;
    }
    tlibc::HeapPtr<char> path(strdup(szPath));
    if (!path) {
        TLIBC_ERR_SET(TLIBC_ERR_OUT_OF_MEMORY);
        return nullptr;
    }
    BTREEINFO info;
    memset(&info, 0, sizeof(info));
    info.flags = R_DUP;
    BTREEINFO *pInfo = fDuplicates == 1 ? &info : nullptr;
    DB *db = nullptr;
    if (err == 0) {
        // A file made here is empty: truncated, the library takes it as new
        // at once, where it would first read its header and print that it
        // found none. Nothing else is truncated.
        const int libraryFlags = (openFlags & ~O_TRUNC) | (file.Made() ? O_TRUNC : 0);
        db = dbopen(file.Proc(), libraryFlags, mode, DB_BTREE, pInfo);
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
    handle->handle.db = db;
    handle->handle.cursorStep = TLIBC_BDB_CURSOR_NEXT;
    handle->path = path.release();
    handle->dev = file.Status().st_dev;
    handle->ino = file.Status().st_ino;
    handle->keysRepeat = KeysRepeat(file.Fd(), fDuplicates == 1);
    handle->stepRoom = static_cast<uint64_t>(file.Status().st_size) / kLeastRecordBytes;
    handle->fd = file.Release();
    return &handle.release()->handle;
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
    CheckedHandle *checked = Checked(pDb);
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
    // Only now: the library's close opened the file's name again.
    close(checked->fd);
    free(checked->lastKey);
    free(checked->path);
    free(checked);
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
        if (MetDamage(pDb)) return -1;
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
        if (MetDamage(pDb)) return -1;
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
            if (MetDamage(pDb)) return -1;
            syslog(LOG_ERR, "%s:%d errno=%d/%m, db->seq failed.", TLIBC_SRC_FILE, __LINE__, err);
            TLIBC_ERR_SET(CodeForErrno(err, kReadErrors, TLIBC_ERR_DB_GET));
            return -1;
        }
        if (rc != 0) continue;
        if (!StepInOrder(Checked(pDb), flag, key)) {
            // Taken as no database: removed, and its owner rebuilds it.
            const CheckedHandle *checked = Checked(pDb);
            UnlinkSame(checked->path, checked->dev, checked->ino);
            syslog(LOG_ERR, "%s:%d [%s] the walk went back or past the file's records, remove it.", TLIBC_SRC_FILE,
                   __LINE__, checked->path);
            TLIBC_ERR_SET(TLIBC_ERR_DB_FORMAT);
            return -1;
        }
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
