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
#include <vector>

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
        struct stat st;
        if (fd_ >= 0 && lstat(path, &st) == 0 && st.st_ino == st_.st_ino && st.st_dev == st_.st_dev) {
            unlink(path);
        }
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
// "/proc/self/fd/N" stands for, closed after the library's close.
struct CheckedHandle {
    TLIB_BDB handle;
    int fd;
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

// The header (page 0) of a btree file in this machine's byte order, and the
// page header fields read here.
constexpr uint32_t kBtreeMagic = 0x053162;
constexpr size_t kMagicAt = 12;
constexpr size_t kPageSizeAt = 20;
constexpr size_t kLastPageAt = 32;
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

// A file whose pages have been walked and found whole, as it was then (by
// its content's time: every open of root's sets the mode, and so the status
// time): its next opens do not walk it again.
struct WalkedFile {
    dev_t dev;
    ino_t ino;
    off_t size;
    struct timespec mtime;
};

bool SameWalked(const WalkedFile &w, const struct stat &st)
{
    return w.dev == st.st_dev && w.ino == st.st_ino && w.size == st.st_size && w.mtime.tv_sec == st.st_mtim.tv_sec &&
           w.mtime.tv_nsec == st.st_mtim.tv_nsec;
}

// Whether a page of the file is known damaged: one that the header counts
// and the file holds, but which does not name itself or is of no btree type
// (a lost write leaves it zeroed, and the library then searches it for
// ever). The damaged page's number goes to `bad`. What is no btree file of
// this byte order, or one cut short, is left to the library, which refuses
// it. Each file is walked once while it stays as it is.
bool HasDamagedPage(int fd, const struct stat &st, uint32_t *bad)
{
    static WalkedFile walked[16];
    static size_t next = 0;
    for (const WalkedFile &w : walked) {
        if (SameWalked(w, st)) return false;
    }
    uint8_t head[kLastPageAt + 4];
    if (pread(fd, head, sizeof head, 0) != static_cast<ssize_t>(sizeof head) || Word(head + kMagicAt) != kBtreeMagic) {
        return false;
    }
    const uint32_t pageSize = Word(head + kPageSizeAt);
    if (pageSize < 512 || pageSize > 65536 || (pageSize & (pageSize - 1)) != 0) return false;
    const uint64_t inFile = static_cast<uint64_t>(st.st_size) / pageSize;
    const uint64_t pages = std::min<uint64_t>(static_cast<uint64_t>(Word(head + kLastPageAt)) + 1, inFile);
    // Read in runs of pages; only their headers are looked at.
    constexpr size_t kRun = 64 << 10;
    const size_t perRun = std::max<size_t>(kRun / pageSize, 1);
    std::vector<uint8_t> run(perRun * pageSize);
    for (uint64_t first = 1; first < pages; first += perRun) {
        const size_t count = static_cast<size_t>(std::min<uint64_t>(perRun, pages - first));
        const ssize_t n = pread(fd, run.data(), count * pageSize, static_cast<off_t>(first * pageSize));
        if (n != static_cast<ssize_t>(count * pageSize)) return false;  // left to the library
        for (size_t i = 0; i < count; ++i) {
            const uint8_t *page = run.data() + i * pageSize;
            const uint64_t number = first + i;
            if (Word(page + kPageNumberAt) != number ||
                std::find(std::begin(kPageTypes), std::end(kPageTypes), page[kPageTypeAt]) == std::end(kPageTypes)) {
                *bad = static_cast<uint32_t>(number);
                return true;
            }
        }
    }
    walked[next] = {st.st_dev, st.st_ino, st.st_size, st.st_mtim};
    next = (next + 1) % std::size(walked);
    return false;
}

// The library's own close (declared in its native header, which cannot be
// included beside the compatible one).
extern "C" int db_env_set_func_close(int (*)(int));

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

void TakeLibraryClose()
{
    static const bool taken = db_env_set_func_close(LibraryClose) == 0;
    (void)taken;
}

TLIB_BDB *BdbOpen(const char *szPath, int openFlags, int fDuplicates, mode_t mode)
{
    if (!TLIBC_ARG_CHECK_QUIET(szPath != nullptr && szPath[0] != '\0')) return nullptr;
    TakeLibraryClose();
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
    uint32_t bad = 0;
    if (err == 0 && !file.Made() && HasDamagedPage(file.Fd(), file.Status(), &bad)) {
        // Taken as no database: removed, and its owner rebuilds it.
        file.Unlink(szPath);
        syslog(LOG_ERR, "%s:%d [%s] page %u is damaged, remove it.", TLIBC_SRC_FILE, __LINE__, szPath,
               static_cast<unsigned>(bad));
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
    handle->handle.db = db;
    handle->handle.cursorStep = TLIBC_BDB_CURSOR_NEXT;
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
