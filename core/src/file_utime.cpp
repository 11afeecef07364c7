// Setting a file's access, change and creation times.
#include <fcntl.h>
#include <sys/stat.h>
#include <syslog.h>

#include <cerrno>

#include "platform_stat.h"
#include "tlibc_check.h"
#include "tlibc_file_stat.h"

namespace {
// Sets a file's times as the flag bits choose: access and modification times first, then the
// creation time through a separate helper. The first step that fails ends the call with -1, after
// its errno has been turned into the library's error code; the log flag only adds a syslog line.
constexpr int kUTimeAccessModify = 0x1;
constexpr int kUTimeCreation = 0x2;
constexpr int kUTimeNoFollow = 0x1000;
constexpr int kUTimeLog = 0x2000;
}  // namespace

int TLIBCFileUTime(const char *szFilePath, int flags, const TERV_TIMESPEC *pTime)
{
    if (!TLIBC_ARG_CHECK(((void *)0) != szFilePath)) return -1;
    // Checked first, so a refused call changes no time at all.
    if ((flags & kUTimeCreation) && !TLIBC_ARG_CHECK(((void *)0) != pTime)) return -1;

    if (flags & kUTimeAccessModify) {
        struct timespec ts[2];
        // Entry 0 is the access time and entry 1 the modification time; with a null pTime,
        // utimensat sets both to the current time.
        if (pTime != nullptr) {
            for (int i = 0; i < 2; ++i) ts[i] = timespec{pTime[i].tv_sec, pTime[i].tv_nsec};
        }
        if (utimensat(AT_FDCWD, szFilePath, pTime != nullptr ? ts : nullptr,
                      (flags & kUTimeNoFollow) ? AT_SYMLINK_NOFOLLOW : 0) != 0) {
            TLIBCFileUTimeErrSet();
            if (flags & kUTimeLog) {
                syslog(LOG_ERR, "%s:%d failed to __NR_utimensat [%s], err: %m", TLIBC_SRC_FILE, __LINE__,
                       szFilePath);
            }
            return -1;
        }
    }
    if (flags & kUTimeCreation) {
        // The creation time is the third entry, so this flag needs an array of three even when the
        // other times are not asked for.
        if (tlibc_detail::CrTimeSet(szFilePath, &pTime[2]) != 0) {
            TLIBCFileUTimeErrSet();
            if (flags & kUTimeLog) {
                syslog(LOG_ERR, "%s:%d failed to TERVUtime [%s], err: %m", TLIBC_SRC_FILE, __LINE__, szFilePath);
            }
            return -1;
        }
    }
    return 0;
}

void TLIBCFileUTimeErrSet()
{
    // Reads errno, so it has to run straight after the failed call.
    if (errno == EPERM || errno == EACCES || errno == ENOSYS) {
        TLIBC_ERR_SET(TLIBC_ERR_NOT_SUPPORTED);
    } else {
        TLIBC_ERR_SET(TLIBC_ERR_SYSTEM_FAILED);
    }
}
