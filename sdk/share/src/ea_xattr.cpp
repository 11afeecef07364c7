// Extended attributes through the native calls, the resource fork through its own file.
#include "ea_xattr_object.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "ea_walk.h"
#include "terv_ea.h"
#include "terv_ea_native.h"
#include "tlibc_check.h"

using terv_share::EANativeOpsGet;
using terv_share::XattrObject;

namespace {

// Lists, reads and writes the native attributes of one object through the descriptor held by an
// XattrObject. The public calls check their arguments, build a temporary XattrObject and pass it
// to XattrEnum, XattrGet or XattrSet. Those use the native operations table, except that the
// resource fork's name branches to ForkGet or ForkSet, where the content of a separate file is the
// value. Both run ForkObject, ForkAccess and ForkOpen in that order, because the fork file opens
// only while ForkAccess holds the mode bit.
constexpr size_t kPathBuf = 4096;

bool IsResourceFork(const char *name)
{
    return strcmp(name, TERV_EA_XATTR_RESOURCE_FORK) == 0;
}

int OpenObject(const char *path, bool writing, struct stat *st)
{
    return terv_share::MetaOpenObject(path, O_RDONLY, st, writing);
}

// The fork file of an object opens only while its owner-execute bit is set,
// and only as root: both are given for the life of this object and taken
// back after, keeping errno for the caller. The bit goes on the object's
// own descriptor, never by its name; a file with a second name, which may be
// another's linked into the share, is never given a mode (refused).
class ForkAccess {
public:
    // An object with mode 0644 becomes 0744 here and 0644 again in the destructor. If the bit is
    // already set, nothing is changed and nothing needs undoing. The flags record which steps
    // succeeded, so only those are reversed; a failed step is logged and the fork open is still
    // tried.
    explicit ForkAccess(const XattrObject &obj) : fd_(obj.fd()), mode_(obj.st().st_mode & 07777)
    {
        if (mode_ & S_IXUSR) return;
        if (S_ISREG(obj.st().st_mode) && obj.st().st_nlink > 1) {
            terv_share::MetaRefuse(obj.path(), EMLINK);
            TLIBC_ERR_SET(TLIBC_ERR_OPEN_FAILED);
            refused_ = true;
            return;
        }
        euid_ = geteuid();
        if (seteuid(0) != 0) {
            syslog(LOG_ERR, "%s:%d Fail to seteuid(0). %m", TLIBC_SRC_FILE, __LINE__);
        } else {
            switched_ = true;
        }
        if (fchmod(fd_, mode_ | S_IXUSR) != 0) {
            syslog(LOG_ERR, "%s:%d Fail to chmod. %m", TLIBC_SRC_FILE, __LINE__);
        } else {
            changed_ = true;
        }
    }
    ~ForkAccess()
    {
        int saved = errno;
        // The mode goes back before the identity, since the chmod may need the root rights that
        // the seteuid gives up.
        if (changed_ && fchmod(fd_, mode_) != 0) syslog(LOG_ERR, "%s:%d Fail to chmod. %m", TLIBC_SRC_FILE, __LINE__);
        if (switched_ && seteuid(euid_) != 0) {
            syslog(LOG_ERR, "%s:%d Fail to seteuid() back. %m", TLIBC_SRC_FILE, __LINE__);
        }
        errno = saved;
    }
    ForkAccess(const ForkAccess &) = delete;
    ForkAccess &operator=(const ForkAccess &) = delete;
    bool ok() const { return !refused_; }

private:
    int fd_;
    mode_t mode_;
    uid_t euid_ = 0;
    bool switched_ = false;
    bool changed_ = false;
    bool refused_ = false;
};

// The object whose fork is wanted; a directory has none, nor has a link,
// which counts as a missing object. A reader is told why in the error
// state, a writer's failure is logged.
bool ForkObject(const XattrObject &obj, bool reading)
{
    if (!obj.ok()) {
        // A refused link reports ENOENT like an absent object, while other failures keep the errno
        // of the open. It is set before the logging because %m prints errno.
        errno = obj.missing() ? ENOENT : obj.err();
        if (reading) {
            TLIBC_ERR_SET(obj.missing() ? TLIBC_ERR_FILE_NOT_FOUND : TLIBC_ERR_STAT_FAILED);
        } else {
            syslog(LOG_ERR, "%s:%d Fail to stat(%s). %m", TLIBC_SRC_FILE, __LINE__, obj.path());
        }
        return false;
    }
    if (S_ISDIR(obj.st().st_mode)) {
        TLIBC_ERR_SET(TLIBC_ERR_FILE_NOT_FOUND);
        return false;
    }
    return true;
}

// The fork file, opened below the object's descriptor, and its status; -1
// when there is none to use (a missing fork is not logged unless asked).
int ForkOpen(const XattrObject &obj, int flags, struct stat *st, bool logMissing)
{
    char fork[kPathBuf];
    if (!EANativeOpsGet().forkPath(obj.fd(), fork, sizeof fork)) {
        errno = ENAMETOOLONG;
        return -1;
    }
    tlibc::Fd fd(open(fork, flags | O_NOFOLLOW | O_CLOEXEC));
    if (fd.get() >= 0 && fstat(fd.get(), st) == 0) return fd.Release();
    if (errno != ENOENT || logMissing) {
        syslog(LOG_ERR, "%s:%d Fail to stat(%s/rsrc). %m", TLIBC_SRC_FILE, __LINE__, obj.path());
    }
    return -1;
}

int ForkGet(const XattrObject &obj, void *value, int size)
{
    if (!ForkObject(obj, true)) return -1;
    // Declared before forkFile: locals are destroyed in reverse order, so the fork file is closed
    // first, then the mode and identity are restored.
    ForkAccess access(obj);
    if (!access.ok()) return -1;
    struct stat forkSt;
    tlibc::Fd forkFile(ForkOpen(obj, O_RDONLY, &forkSt, false));
    if (forkFile.get() < 0) return -1;
    // An empty fork file counts as an absent attribute, hence ENODATA.
    if (forkSt.st_size == 0) {
        TLIBC_ERR_SET(TLIBC_ERR_FILE_NOT_FOUND);
        errno = ENODATA;
        return -1;
    }
    // Checked before the cast, because the length is returned as an int and a larger one would not
    // fit.
    if (forkSt.st_size > INT_MAX) {
        TLIBC_ERR_SET(TLIBC_ERR_OUTPUT_TOO_SMALL);
        errno = E2BIG;
        return -1;
    }
    const int length = static_cast<int>(forkSt.st_size);
    // Size 0 asks only for the length. For a fork of 300 bytes it returns 300, a size of 200 fails
    // with ERANGE, and 300 or more reads the whole fork.
    if (size == 0) return length;
    if (size < length) {
        TLIBC_ERR_SET(TLIBC_ERR_OUTPUT_TOO_SMALL);
        errno = ERANGE;
        return -1;
    }
    if (pread(forkFile.get(), value, length, 0) != length) {
        syslog(LOG_ERR, "%s:%d Fail to read(%s/rsrc). %m", TLIBC_SRC_FILE, __LINE__, obj.path());
        return -1;
    }
    return length;
}

int ForkSet(const XattrObject &obj, const void *value, int size, int flags)
{
    if (!ForkObject(obj, false)) return -1;
    ForkAccess access(obj);
    if (!access.ok()) return -1;
    struct stat forkSt;
    tlibc::Fd forkFile(ForkOpen(obj, O_RDWR, &forkSt, true));
    if (forkFile.get() < 0) return -1;
    // Existence is judged by size here too: XATTR_REPLACE needs a non-empty fork, XATTR_CREATE an
    // empty one. ForkOpen gets no O_CREAT, so an absent fork file has already failed above.
    if (forkSt.st_size == 0 && (flags & XATTR_REPLACE)) {
        errno = ENODATA;
        return -1;
    }
    if (forkSt.st_size > 0 && (flags & XATTR_CREATE)) {
        errno = EEXIST;
        return -1;
    }
    // Truncating first keeps the tail of a longer old value from surviving: 100 bytes written over
    // 300 leave 100. The close is checked because a write error may show only there, and Release
    // gives up ownership so the descriptor is not closed twice. A value of size 0 leaves an empty
    // fork, which ForkGet reports as absent.
    if (ftruncate(forkFile.get(), 0) != 0 || pwrite(forkFile.get(), value, size, 0) != size || close(forkFile.Release()) != 0) {
        syslog(LOG_ERR, "%s:%d Fail to write(%s/rsrc). %m", TLIBC_SRC_FILE, __LINE__, obj.path());
        return -1;
    }
    sync();
    return 0;
}

}  // namespace

namespace terv_share {

// Members are initialised in the order they are declared: st_ is zeroed before OpenObject fills
// it, and err_ takes errno before the string copy can disturb it. The path must not be null, as it
// initialises a std::string.
XattrObject::XattrObject(const char *path, bool writing)
    : fd_(OpenObject(path, writing, &st_)), err_(fd_.get() < 0 ? errno : 0), path_(path)
{
}

XattrObject::XattrObject(int fd, const char *shown)
    : fd_(fcntl(fd, F_DUPFD_CLOEXEC, 0)), err_(fd_.get() < 0 ? errno : 0), path_(shown)
{
    if (fd_.get() >= 0 && fstat(fd_.get(), &st_) != 0) {
        // Saved before Reset, whose close could change errno.
        err_ = errno;
        fd_.Reset();
    }
}

bool XattrObject::missing() const
{
    return !ok() && (err_ == ENOENT || MetaRefused(err_));
}

int XattrEnum(const XattrObject &obj, TLIB_SZLIST **ppList)
{
    const auto &ops = EANativeOpsGet();
    if (obj.missing()) {
        TLIBCSzListClear(*ppList);
        return 0;
    }
    // A failed open is replayed through errno, so the size tests below judge it like a failed list
    // call.
    errno = obj.err();
    ssize_t size = obj.ok() ? ops.list(obj.fd(), nullptr, 0) : -1;
    if (size == 0 || (size < 0 && (errno == ENOENT || errno == ENODATA))) {
        TLIBCSzListClear(*ppList);
        return 0;
    }
    if (size < 0) {
        TLIBC_ERR_SET(TLIBC_ERR_EXEC_FAILED);
        return -1;
    }
    tlibc::HeapPtr<char> names(static_cast<char *>(calloc(size, 1)));
    if (!names) {
        TLIBC_ERR_SET(TLIBC_ERR_BUFFER_TOO_SMALL);
        return -1;
    }
    ssize_t got = ops.list(obj.fd(), names.get(), size);
    if (got < 0) {
        TLIBC_ERR_SET(TLIBC_ERR_EXEC_FAILED);
        return -1;
    }
    const char *end = names.get() + got;
    // Names are packed with a zero after each: user.a and user.b take 14 bytes and give two
    // pushes. A tail without its zero ends the loop, so no push reads past the bytes received.
    for (const char *name = names.get(); name < end;) {
        const char *zero = static_cast<const char *>(memchr(name, '\0', end - name));
        if (zero == nullptr) break;
        if (zero != name && TLIBCSzListPush(ppList, name) < 0) return -1;
        name = zero + 1;
    }
    return 0;
}

int XattrGet(const XattrObject &obj, const char *name, void *value, int size)
{
    // Branches before the ok() test, since ForkObject makes that check itself and also sets the
    // error state.
    if (IsResourceFork(name)) return ForkGet(obj, value, size);
    if (!obj.ok()) {
        errno = obj.err();
        return -1;
    }
    return static_cast<int>(EANativeOpsGet().get(obj.fd(), name, value, size));
}

int XattrSet(const XattrObject &obj, const char *name, const void *value, int size, int flags)
{
    if (IsResourceFork(name)) return ForkSet(obj, value, size, flags);
    if (!obj.ok()) {
        errno = obj.err();
        return -1;
    }
    return EANativeOpsGet().set(obj.fd(), name, value, size, flags);
}

}  // namespace terv_share

int TERVEAXattrEnum(const char *szPath, TLIB_SZLIST **ppList)
{
    if (!TLIBC_ARG_CHECK(((void *)0) != szPath) || !TLIBC_ARG_CHECK(((void *)0) != ppList) ||
        !TLIBC_ARG_CHECK(NULL != *ppList)) {
        return -1;
    }
    return terv_share::XattrEnum(XattrObject(szPath, false), ppList);
}

int TERVEAXattrGet(const char *szPath, const char *szName, void *szValue, int cbValue)
{
    if (!TLIBC_ARG_CHECK(((void *)0) != szPath) || !TLIBC_ARG_CHECK(((void *)0) != szName) ||
        !TLIBC_ARG_CHECK(((0 < cbValue && NULL != szValue) || 0 == cbValue))) {
        return -1;
    }
    return terv_share::XattrGet(XattrObject(szPath, false), szName, szValue, cbValue);
}

int TERVEAXattrSet(const char *szPath, const char *szName, const void *szValue, int cbValue, int flags)
{
    if (!TLIBC_ARG_CHECK(((void *)0) != szPath) || !TLIBC_ARG_CHECK(((void *)0) != szName) ||
        !TLIBC_ARG_CHECK(((void *)0) != szValue) || !TLIBC_ARG_CHECK(0 <= cbValue)) {
        return -1;
    }
    // Opening for writing applies the second-name rule before any attribute is touched.
    return terv_share::XattrSet(XattrObject(szPath, true), szName, szValue, cbValue, flags);
}
