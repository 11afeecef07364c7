// The extended stat with creation time, by path, descriptor or link, caseless or not, and time compares.
#include <cstring>

#include "platform_stat.h"
#include "tlibc_check.h"
#include "tlibc_file_stat.h"

namespace {

// Wraps the platform's stat calls and supplies a creation time where the file system reports none.
// The path, link and descriptor variants check their arguments and meet in one function, which
// makes the call and, if a creation time was asked for but is unset, derives one from the other
// three times. The time helpers at the end serve that fallback and can be called on their own.
constexpr int kStatBasic = 0x1;
constexpr int kStatCrTime = 0x8;

// One of the platform's stat calls: by path, by descriptor, or of a link.
struct StatTarget {
    // Null selects the call by descriptor; otherwise path is used and fd is ignored.
    int (*byPath)(const char *, int, TERV_STAT *);
    const char *path;
    int fd;

    int Call(int flags, TERV_STAT *st) const
    {
        return byPath != nullptr ? byPath(path, flags, st) : tlibc_detail::StatFd(fd, flags, st);
    }
};

int StatWithCrTime(const StatTarget &target, int flags, TERV_STAT *pSt)
{
    if (target.Call(flags, pSt) < 0) {
        TLIBC_ERR_SET(TLIBC_ERR_READ_FAILED);
        return -1;
    }
    // Nothing more to do unless the creation time was asked for and came back unset.
    if (!(flags & kStatCrTime) || !TLIBCTimeIsUnset(pSt->st_crtim.tv_sec)) return 0;
    if (flags & kStatBasic) {
        TLIBCFileCrTimeFill(&pSt->st_crtim, pSt);
        return 0;
    }
    // The caller did not ask for the other times: fetch them aside.
    TERV_STAT scratch;
    memset(&scratch, 0, sizeof scratch);
    // The caseless flag is passed on so that the name is looked up the same way as in the first
    // call. The separate buffer keeps times the caller did not request out of the result.
    if (target.Call(kStatBasic | (flags & TERVST_IS_CASELESS), &scratch) < 0) {
        TLIBC_ERR_SET(TLIBC_ERR_READ_FAILED);
        return -1;
    }
    TLIBCFileCrTimeFill(&pSt->st_crtim, &scratch);
    return 0;
}

// The path variants: the caseless ones add the flag, the others refuse it.
int PathStat(int (*call)(const char *, int, TERV_STAT *), const char *szFilePath, int flags, TERV_STAT *pSt,
             bool caseless)
{
    if (!TLIBC_ARG_CHECK(((void *)0) != szFilePath)) return -1;
    if (!TLIBC_ARG_CHECK(((void *)0) != pSt)) return -1;
    if (caseless) {
        flags |= TERVST_IS_CASELESS;
    } else if (!TLIBC_ARG_CHECK(!(flags & TERVST_IS_CASELESS))) {
        return -1;
    }
    return StatWithCrTime({call, szFilePath, -1}, flags, pSt);
}

}  // namespace

int TLIBCFileStat(const char *szFilePath, int flags, TERV_STAT *pSt)
{
    return PathStat(tlibc_detail::StatPath, szFilePath, flags, pSt, false);
}

int TLIBCFileStatCaseless(const char *szFilePath, int flags, TERV_STAT *pSt)
{
    return PathStat(tlibc_detail::StatPath, szFilePath, flags, pSt, true);
}

int TLIBCFileLStat(const char *szFilePath, int flags, TERV_STAT *pSt)
{
    return PathStat(tlibc_detail::StatLink, szFilePath, flags, pSt, false);
}

int TLIBCFileLStatCaseless(const char *szFilePath, int flags, TERV_STAT *pSt)
{
    return PathStat(tlibc_detail::StatLink, szFilePath, flags, pSt, true);
}

int TLIBCFileFStat(int fd, int flags, TERV_STAT *pSt)
{
    if (!TLIBC_ARG_CHECK(0 <= fd)) return -1;
    if (!TLIBC_ARG_CHECK(NULL != pSt)) return -1;
    if (!TLIBC_ARG_CHECK(!(flags & TERVST_IS_CASELESS))) return -1;
    return StatWithCrTime({nullptr, nullptr, fd}, flags, pSt);
}

// Gets only the creation time. A caller that already has the file's stat passes it as pSt, and the
// fallback takes its times from there; with null they are fetched in the same call.
int TLIBCFileCrTimeGet(const char *szFilePath, const TERV_STAT *pSt, int caseless, TERV_TIMESPEC *pTimeSpec)
{
    if (!TLIBC_ARG_CHECK(((void *)0) != szFilePath)) return -1;
    if (!TLIBC_ARG_CHECK(NULL != pTimeSpec)) return -1;
    TERV_STAT scratch;
    memset(&scratch, 0, sizeof scratch);
    // Only the value 1 turns on the caseless lookup; other nonzero values do not.
    int flags = kStatCrTime | (pSt == nullptr ? kStatBasic : 0) | (caseless == 1 ? TERVST_IS_CASELESS : 0);
    if (tlibc_detail::StatPath(szFilePath, flags, &scratch) < 0) {
        TLIBC_ERR_SET(TLIBC_ERR_READ_FAILED);
        return -1;
    }
    *pTimeSpec = scratch.st_crtim;
    if (TLIBCTimeIsUnset(pTimeSpec->tv_sec)) TLIBCFileCrTimeFill(pTimeSpec, pSt != nullptr ? pSt : &scratch);
    return 0;
}

// Takes the earliest of the three times, unless that one is unset. Modified 100, changed 200,
// accessed 50 gives 50; with accessed 0 it gives 100, the earlier of the first two. The result can
// still be unset if that one is.
void TLIBCFileCrTimeFill(TERV_TIMESPEC *pTimeSpec, const TERV_STAT *pSt)
{
    if (pTimeSpec == nullptr || pSt == nullptr) return;
    const TERV_TIMESPEC *earlier =
        TLIBCTimeSpecCompare(&pSt->st_mtim, &pSt->st_ctim) <= 0 ? &pSt->st_mtim : &pSt->st_ctim;
    const TERV_TIMESPEC *earliest = earlier;
    if (TLIBCTimeSpecCompare(&pSt->st_atim, earliest) < 0) earliest = &pSt->st_atim;
    *pTimeSpec = TLIBCTimeIsUnset(earliest->tv_sec) ? *earlier : *earliest;
}

int TLIBCTimeSpecCompare(const TERV_TIMESPEC *a, const TERV_TIMESPEC *b)
{
    // Compared rather than subtracted, so times far apart cannot overflow. Nanoseconds count only
    // when the seconds are equal.
    if (a->tv_sec != b->tv_sec) return a->tv_sec > b->tv_sec ? 1 : -1;
    if (a->tv_nsec != b->tv_nsec) return a->tv_nsec > b->tv_nsec ? 1 : -1;
    return 0;
}

// Both 0 and -1 count as no time, so a real time in the first second of 1970 is also taken as
// unset.
int TLIBCTimeIsUnset(int32_t seconds)
{
    return seconds == 0 || seconds == -1;
}
