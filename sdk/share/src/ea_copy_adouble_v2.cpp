// Converting between AppleDouble companions and the resource stream files, for names the target can hold.
#include <fcntl.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "ea_resource_layout.h"
#include "ea_walk.h"
#include "terv_ea.h"
#include "tlibc_byte_order.h"
#include "tlibc_check.h"
#include "tlibc_raii.h"

using namespace terv_share;

namespace {

constexpr const char *kFunc = "EACopyAdoubleV2";
// Mac OS X writes an empty resource fork as a block that says so.
constexpr char kBlankFork[] = "This resource fork intentionally left blank   ";
constexpr size_t kBlankForkLen = sizeof kBlankFork - 1;
static_assert(kBlankForkLen == 46);
constexpr uint32_t kBlankForkAt = 16;
constexpr size_t kChunk = 16384;

// Result codes of a failed read or write, from errno.
int ReadFailure()
{
    return errno == EIO ? -13 : -5;
}

int WriteFailure()
{
    if (errno == EIO) return -13;
    return errno == ENOSPC ? -9 : -5;
}

const char *Reason()
{
    return strerror(errno);
}

bool ReadFull(int fd, void *buf, size_t size)
{
    errno = 0;
    return read(fd, buf, size) == static_cast<ssize_t>(size);
}

bool WriteFull(int fd, const void *buf, size_t size)
{
    errno = 0;
    ssize_t n = write(fd, buf, size);
    if (n >= 0 && n < static_cast<ssize_t>(size) && errno == 0) errno = ENOSPC;
    return n == static_cast<ssize_t>(size);
}

// Names a FAT-like destination cannot hold (-33), and a folder's custom
// icon file "Icon\r" (-32).
int AdNameCheck(const char *dst)
{
    const char *slash = strrchr(dst, '/');
    const char *name = slash != nullptr ? slash + 1 : dst;
    if (strlen(name) >= 2 && strcmp(name + 2, "Icon\r") == 0) return -32;
    if (strpbrk(name, "\\/:*?\"><|\r\n") != nullptr) return -33;
    return 0;
}

struct Entries {
    uint32_t finderInfo = kResFinderInfoOffset;
    uint32_t fork = kResForkOffset;
};

// Where the Finder Info and the fork start in the source: from its own
// descriptors, or the usual offsets when they cannot be read.
Entries EAGetEntriesBuf(int fd)
{
    Entries found;
    unsigned char header[kAdHeaderSize];
    if (pread(fd, header, sizeof header, 0) != static_cast<ssize_t>(sizeof header)) {
        syslog(LOG_ERR, "%s:%d(%s) failed to read, reason=%s.\n", TLIBC_SRC_FILE, __LINE__, "EAGetEntriesBuf", Reason());
        return found;
    }
    unsigned count = tlibc::GetBe16(header + kAdOffEntryCount);
    for (unsigned i = 0; i < count; ++i) {
        unsigned char desc[kAdDescSize];
        if (pread(fd, desc, sizeof desc, kAdHeaderSize + i * kAdDescSize) != static_cast<ssize_t>(sizeof desc)) {
            syslog(LOG_ERR, "%s:%d(%s) failed to read, reason=%s.\n", TLIBC_SRC_FILE, __LINE__, "EAGetEntriesBuf",
                   Reason());
            return Entries{};
        }
        uint32_t id = tlibc::GetBe32(desc);
        if (id == kAdIdFinderInfo) found.finderInfo = tlibc::GetBe32(desc + 4);
        if (id == kAdIdResourceFork) found.fork = tlibc::GetBe32(desc + 4);
    }
    return found;
}

// Appends `length` source bytes from `offset`; a source that ends first
// ends the part early.
int CopyPart(int src, int dst, const char *srcPath, const char *dstPath, uint32_t offset, uint32_t length)
{
    if (lseek(src, offset, SEEK_SET) < 0) return -13;
    char buf[kChunk];
    for (uint32_t done = 0; done < length;) {
        size_t want = std::min<size_t>(kChunk, length - done);
        errno = 0;
        ssize_t got = read(src, buf, want);
        if (got == 0) break;
        if (got < 0) {
            syslog(LOG_ERR, "%s:%d(%s) failed to read %s, cRead=%d, cToRead=%d, reason=%s.\n", TLIBC_SRC_FILE,
                   __LINE__, kFunc, srcPath, static_cast<int>(got), static_cast<int>(want), Reason());
            return ReadFailure();
        }
        if (!WriteFull(dst, buf, got)) {
            syslog(LOG_ERR, "%s:%d(%s) failed to write %s, reason=%s.\n", TLIBC_SRC_FILE, __LINE__, kFunc, dstPath,
                   Reason());
            return WriteFailure();
        }
        done += got;
    }
    return 0;
}

// A fork longer than the blank block that holds the blank text is empty.
bool IsBlankFork(int src, uint32_t offset, uint32_t length)
{
    if (length <= kBlankForkAt + kBlankForkLen) return false;
    char text[kBlankForkLen];
    return pread(src, text, sizeof text, static_cast<off_t>(offset) + kBlankForkAt) ==
               static_cast<ssize_t>(sizeof text) &&
           memcmp(text, kBlankFork, kBlankForkLen) == 0;
}

// The conversion proper, with both files open; the caller removes the
// destination when it fails.
int Convert(int src, int dst, const char *srcPath, const char *dstPath)
{
    unsigned char header[kAdHeaderSize];
    if (!ReadFull(src, header, sizeof header)) {
        syslog(LOG_ERR, "%s:%d(%s) failed to read %s, reason=%s.\n", TLIBC_SRC_FILE, __LINE__, kFunc, srcPath,
               Reason());
        return ReadFailure();
    }
    const unsigned count = tlibc::GetBe16(header + kAdOffEntryCount);
    tlibc::PutBe32(header + kAdOffVersion, kAdVersion2);
    tlibc::PutBe16(header + kAdOffEntryCount, 2);
    if (!WriteFull(dst, header, sizeof header)) {
        syslog(LOG_ERR, "%s:%d(%s) failed to write to %s, reason=%s.\n", TLIBC_SRC_FILE, __LINE__, kFunc, dstPath,
               Reason());
        return WriteFailure();
    }

    uint32_t forkLength = 0;
    for (unsigned i = 0; i < count; ++i) {
        unsigned char desc[kAdDescSize];
        if (!ReadFull(src, desc, sizeof desc)) {
            syslog(LOG_ERR, "%s:%d(%s) failed to read %s, reason=%s.\n", TLIBC_SRC_FILE, __LINE__, kFunc, srcPath,
                   Reason());
            return ReadFailure();
        }
        const uint32_t id = tlibc::GetBe32(desc);
        if (id != kAdIdFinderInfo && id != kAdIdResourceFork) continue;
        // Only the layouts of a resource stream and of a Mac OS X "._" file.
        if (count != 2 && count != 13) return -5;
        if (id == kAdIdFinderInfo) {
            tlibc::PutBe32(desc + 4, kResFinderInfoOffset);
            tlibc::PutBe32(desc + 8, kResFinderInfoLen);
        } else {
            forkLength = tlibc::GetBe32(desc + 8);
            if (IsBlankFork(src, tlibc::GetBe32(desc + 4), forkLength)) forkLength = 0;
            tlibc::PutBe32(desc + 4, kResForkOffset);
            tlibc::PutBe32(desc + 8, forkLength);
        }
        if (!WriteFull(dst, desc, sizeof desc)) {
            syslog(LOG_ERR, "%s:%d(%s) failed to write to %s, reason=%s.\n", TLIBC_SRC_FILE, __LINE__, kFunc,
                   dstPath, Reason());
            return WriteFailure();
        }
    }

    const Entries at = EAGetEntriesBuf(src);
    // Always 32 bytes: an attribute block behind a Mac OS X Finder Info is
    // not carried over.
    int rc = CopyPart(src, dst, srcPath, dstPath, at.finderInfo, kResFinderInfoLen);
    if (rc == 0) rc = CopyPart(src, dst, srcPath, dstPath, at.fork, forkLength);
    if (rc != 0) return rc;
    if (fchmod(dst, 0777) != 0) return errno == EIO ? -13 : -14;
    return 0;
}

int ConvertFiles(const char *srcPath, const char *dstPath)
{
    unsigned char header[kAdHeaderSize];
    {
        tlibc::Fd src(terv_share::MetaOpen(srcPath, O_RDONLY));
        if (src.get() < 0) {
            if (errno == ENOENT) return 0;
            syslog(LOG_ERR, "%s:%d failed to open %s, reason=%s.\n", TLIBC_SRC_FILE, __LINE__, srcPath, Reason());
            return -2;
        }
        struct stat st;
        if (fstat(src.get(), &st) == 0 && st.st_size == 0) return 0;
        if (!ReadFull(src.get(), header, sizeof header)) {
            syslog(LOG_ERR, "%s:%d failed to read %s, reason=%s.\n", TLIBC_SRC_FILE, __LINE__, srcPath, Reason());
            return ReadFailure();
        }
    }
    const uint32_t version = tlibc::GetBe32(header + kAdOffVersion);
    if (version == kAdVersion1) {
        syslog(LOG_ERR, "%s:%d Apple double v1 doens't support now", TLIBC_SRC_FILE, __LINE__);
        return -1;
    }
    if (version != kAdVersion2) return -1;

    tlibc::Fd src(terv_share::MetaOpen(srcPath, O_RDONLY));
    if (src.get() < 0) {
        if (errno == ENOENT) return 0;
        syslog(LOG_ERR, "%s:%d(%s) failed to open %s, reason=%s.\n", TLIBC_SRC_FILE, __LINE__, kFunc, srcPath,
               Reason());
        return -2;
    }
    int rc;
    {
        // Stream files lie in "@eaDir", where users write: no link is followed.
        tlibc::Fd dst(terv_share::MetaOpen(dstPath, O_WRONLY | O_CREAT, 0777));
        if (dst.get() < 0) {
            syslog(LOG_ERR, "%s:%d(%s) failed to open %s, reason=%s.\n", TLIBC_SRC_FILE, __LINE__, kFunc, dstPath,
                   Reason());
            return -2;
        }
        rc = Convert(src.get(), dst.get(), srcPath, dstPath);
    }
    if (rc < 0) terv_share::MetaUnlink(dstPath);
    return rc;
}

}  // namespace

int EACopyAdoubleV2(const char *szSrcPath, const char *szDstPath, int direction)
{
    if (szSrcPath == nullptr || szDstPath == nullptr) return -1;
    if (direction == EA_ADOUBLE_TO_AD || direction == EA_ADOUBLE_COPY_CHECKED) {
        int rc = AdNameCheck(szDstPath);
        if (rc != 0) return rc;
    }
    switch (direction) {
    case EA_ADOUBLE_COPY:
    case EA_ADOUBLE_COPY_CHECKED: {
        // Share users write both folders: never a copy through a link.
        tlibc::Fd fd(terv_share::MetaCarry(szSrcPath, szDstPath, false));
        return fd.get() >= 0 ? 0 : -1;
    }
    case EA_ADOUBLE_TO_AD:
    case EA_ADOUBLE_TO_STREAM:
        return ConvertFiles(szSrcPath, szDstPath);
    default:
        TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER);
        return -1;
    }
}
