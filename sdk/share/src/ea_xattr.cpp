// Extended attributes through the native calls, the resource fork through its own file.
#include <sys/stat.h>
#include <sys/xattr.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "terv_ea.h"
#include "terv_ea_native.h"
#include "tlibc_check.h"
#include "tlibc_raii.h"

using terv_share::EANativeOpsGet;

namespace {

constexpr size_t kPathBuf = 4096;

bool IsResourceFork(const char *name)
{
    return strcmp(name, TERV_EA_XATTR_RESOURCE_FORK) == 0;
}

// The fork file of an object opens only while its owner-execute bit is set,
// and only as root: both are given for the life of this object and taken
// back after, keeping errno for the caller.
class ForkAccess {
public:
    ForkAccess(const char *path, mode_t mode) : path_(path), mode_(mode & 07777)
    {
        if (mode_ & S_IXUSR) return;
        euid_ = geteuid();
        if (seteuid(0) != 0) {
            syslog(LOG_ERR, "%s:%d Fail to seteuid(0). %m", TLIBC_SRC_FILE, __LINE__);
        } else {
            switched_ = true;
        }
        if (chmod(path_, mode_ | S_IXUSR) != 0) {
            syslog(LOG_ERR, "%s:%d Fail to chmod. %m", TLIBC_SRC_FILE, __LINE__);
        } else {
            changed_ = true;
        }
    }
    ~ForkAccess()
    {
        int saved = errno;
        if (changed_ && chmod(path_, mode_) != 0) syslog(LOG_ERR, "%s:%d Fail to chmod. %m", TLIBC_SRC_FILE, __LINE__);
        if (switched_ && seteuid(euid_) != 0) {
            syslog(LOG_ERR, "%s:%d Fail to seteuid() back. %m", TLIBC_SRC_FILE, __LINE__);
        }
        errno = saved;
    }
    ForkAccess(const ForkAccess &) = delete;
    ForkAccess &operator=(const ForkAccess &) = delete;

private:
    const char *path_;
    mode_t mode_;
    uid_t euid_ = 0;
    bool switched_ = false;
    bool changed_ = false;
};

// Status of the object whose fork is wanted; a directory has none. A
// reader is told why in the error state, a writer's failure is logged.
bool ForkObjectStat(const char *path, struct stat *st, bool reading)
{
    if (stat(path, st) != 0) {
        if (reading) {
            TLIBC_ERR_SET(errno == ENOENT ? TLIBC_ERR_FILE_NOT_FOUND : TLIBC_ERR_STAT_FAILED);
        } else {
            syslog(LOG_ERR, "%s:%d Fail to stat(%s). %m", TLIBC_SRC_FILE, __LINE__, path);
        }
        return false;
    }
    if (S_ISDIR(st->st_mode)) {
        TLIBC_ERR_SET(TLIBC_ERR_FILE_NOT_FOUND);
        return false;
    }
    return true;
}

// The fork file's path and status; false when there is none to use (a
// missing fork is not logged).
bool ForkStat(const char *path, char *fork, struct stat *st)
{
    if (!EANativeOpsGet().forkPath(path, fork, kPathBuf)) {
        errno = ENAMETOOLONG;
        return false;
    }
    if (stat(fork, st) == 0) return true;
    if (errno != ENOENT) syslog(LOG_ERR, "%s:%d Fail to stat(%s). %m", TLIBC_SRC_FILE, __LINE__, fork);
    return false;
}

int ForkGet(const char *path, void *value, int size)
{
    struct stat st;
    if (!ForkObjectStat(path, &st, true)) return -1;
    ForkAccess access(path, st.st_mode);
    char fork[kPathBuf];
    struct stat forkSt;
    if (!ForkStat(path, fork, &forkSt)) return -1;
    if (forkSt.st_size == 0) {
        TLIBC_ERR_SET(TLIBC_ERR_FILE_NOT_FOUND);
        errno = ENODATA;
        return -1;
    }
    if (forkSt.st_size > INT_MAX) {
        TLIBC_ERR_SET(TLIBC_ERR_OUTPUT_TOO_SMALL);
        errno = E2BIG;
        return -1;
    }
    const int length = static_cast<int>(forkSt.st_size);
    if (size == 0) return length;
    if (size < length) {
        TLIBC_ERR_SET(TLIBC_ERR_OUTPUT_TOO_SMALL);
        errno = ERANGE;
        return -1;
    }
    tlibc::File fp(fopen(fork, "rb"));
    if (!fp) {
        syslog(LOG_ERR, "%s:%d Fail to open(%s). %m", TLIBC_SRC_FILE, __LINE__, fork);
        return -1;
    }
    if (fread(value, 1, length, fp.get()) != static_cast<size_t>(length)) {
        syslog(LOG_ERR, "%s:%d Fail to read(%s). %m", TLIBC_SRC_FILE, __LINE__, fork);
        return -1;
    }
    return length;
}

int ForkSet(const char *path, const void *value, int size, int flags)
{
    struct stat st;
    if (!ForkObjectStat(path, &st, false)) return -1;
    ForkAccess access(path, st.st_mode);
    char fork[kPathBuf];
    struct stat forkSt;
    if (!ForkStat(path, fork, &forkSt)) {
        if (errno == ENOENT) syslog(LOG_ERR, "%s:%d Fail to stat(%s). %m", TLIBC_SRC_FILE, __LINE__, fork);
        return -1;
    }
    if (forkSt.st_size == 0 && (flags & XATTR_REPLACE)) {
        errno = ENODATA;
        return -1;
    }
    if (forkSt.st_size > 0 && (flags & XATTR_CREATE)) {
        errno = EEXIST;
        return -1;
    }
    FILE *fp = fopen(fork, "w+b");
    if (fp == nullptr) {
        syslog(LOG_ERR, "%s:%d Fail to open(%s). %m", TLIBC_SRC_FILE, __LINE__, fork);
        return -1;
    }
    bool written = fwrite(value, 1, size, fp) == static_cast<size_t>(size);
    written = fclose(fp) == 0 && written;
    if (!written) {
        syslog(LOG_ERR, "%s:%d Fail to write(%s). %m", TLIBC_SRC_FILE, __LINE__, fork);
        return -1;
    }
    sync();
    return 0;
}

}  // namespace

int TERVEAXattrEnum(const char *szPath, TLIB_SZLIST **ppList)
{
    if (!TLIBC_ARG_CHECK(((void *)0) != szPath) || !TLIBC_ARG_CHECK(((void *)0) != ppList) ||
        !TLIBC_ARG_CHECK(NULL != *ppList)) {
        return -1;
    }
    const auto &ops = EANativeOpsGet();
    ssize_t size = ops.list(szPath, nullptr, 0);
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
    ssize_t got = ops.list(szPath, names.get(), size);
    if (got < 0) {
        TLIBC_ERR_SET(TLIBC_ERR_EXEC_FAILED);
        return -1;
    }
    const char *end = names.get() + got;
    for (const char *name = names.get(); name < end;) {
        const char *zero = static_cast<const char *>(memchr(name, '\0', end - name));
        if (zero == nullptr) break;
        if (zero != name && TLIBCSzListPush(ppList, name) < 0) return -1;
        name = zero + 1;
    }
    return 0;
}

int TERVEAXattrGet(const char *szPath, const char *szName, void *szValue, int cbValue)
{
    if (!TLIBC_ARG_CHECK(((void *)0) != szPath) || !TLIBC_ARG_CHECK(((void *)0) != szName) ||
        !TLIBC_ARG_CHECK(((0 < cbValue && NULL != szValue) || 0 == cbValue))) {
        return -1;
    }
    if (IsResourceFork(szName)) return ForkGet(szPath, szValue, cbValue);
    return static_cast<int>(EANativeOpsGet().get(szPath, szName, szValue, cbValue));
}

int TERVEAXattrSet(const char *szPath, const char *szName, const void *szValue, int cbValue, int flags)
{
    if (!TLIBC_ARG_CHECK(((void *)0) != szPath) || !TLIBC_ARG_CHECK(((void *)0) != szName) ||
        !TLIBC_ARG_CHECK(((void *)0) != szValue) || !TLIBC_ARG_CHECK(0 <= cbValue)) {
        return -1;
    }
    if (IsResourceFork(szName)) return ForkSet(szPath, szValue, cbValue, flags);
    return EANativeOpsGet().set(szPath, szName, szValue, cbValue, flags);
}
