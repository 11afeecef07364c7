// The per-type stage of a metadata copy: stream files between native file
// systems, native attributes of HFS+, and the attributes of a "._"
// companion on FAT-like file systems.
#include <fcntl.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "ea_resource_layout.h"
#include "ea_stream_owner.h"
#include "ea_walk.h"
#include "ea_xattr_object.h"
#include "terv_ea.h"
#include "terv_ea_stream.h"
#include "tlibc_byte_order.h"
#include "tlibc_err.h"
#include "tlibc_raii.h"
#include "tlibc_str.h"

using namespace terv_share;

namespace {

// Copies one object's metadata from a source path to a destination path, choosing the method by
// the file system types of the two ends. EACopyByFSType is the entry: it first asks for a native
// source to be upgraded, then takes one branch, which carries the data between stream files,
// extended attributes and a "._" companion. The helpers that set extended attributes reuse one
// growing Buffer for the whole object and count failures in their loops, so one bad attribute does
// not stop the next. The move flag reaches the stream-file copies and StreamsToNative, not the
// other branches.
constexpr int kPathBuf = 4096;
// The numbers EACopyByFSType compares srcFsType and dstFsType with; FatLike adds 1 and 4.
constexpr int kFsNative = 2;
constexpr int kFsCifs = 5;
constexpr int kFsHfs = 6;

bool FatLike(int type)
{
    return type == 1 || type == 4;
}

void LogCopyFailed(const char *src, const char *dst)
{
    // %m prints errno as it stands at this call, so any call put between the failure and this one
    // can change the reason that is logged.
    syslog(LOG_ERR, "%s:%d " TLIBC_ERR_FMT "Failed to cp [%s]->[%s]. %m", TLIBC_SRC_FILE, __LINE__, TLIBC_ERR_ARGS, src, dst);
}

// A growable value buffer.
struct Buffer {
    tlibc::HeapPtr<unsigned char> p;
    // The capacity of p, not the length of the value in it; callers keep that length themselves.
    size_t size = 0;

    // Grows but never shrinks: with size 1024, a want of 300 returns at once and a want of 5000
    // reallocates to exactly 5000. The block may move, so p.get() has to be taken again after each
    // call.
    bool Reserve(size_t want)
    {
        if (want <= size) return true;
        auto *bigger = static_cast<unsigned char *>(TLIBCRealloc(p.get(), want));
        if (bigger == nullptr) {
            TLIBC_ERR_SET(TLIBC_ERR_BUFFER_TOO_SMALL);
            return false;
        }
        // The reallocation has already taken over the old block. Resetting without the release
        // would free that block a second time.
        p.release();
        p.reset(bigger);
        size = want;
        return true;
    }
};

bool RemoveStreamFile(const char *path, const char *stream)
{
    char file[kPathBuf];
    if (TERVEAPath(TERV_EA_LAYOUT_FLAT, path, stream, file, sizeof file) != 0) return false;
    terv_share::MetaUnlink(file);
    return true;
}

// A short read is a failure too, so a value cut off by the end of the file is not passed on as
// whole. The descriptor's own position is not moved.
bool ReadAt(int fd, void *buf, size_t size, off_t offset)
{
    if (pread(fd, buf, size, offset) == static_cast<ssize_t>(size)) return true;
    TLIBC_ERR_SET(TLIBC_ERR_READ_FAILED);
    return false;
}

// The attribute stream's values as native attributes; the count of those
// that failed.
int StreamToNative(const char *src, const XattrObject &dst, int move, Buffer &buf)
{
    tlibc::Fd fd(TERVEAOpen(TERV_EA_LAYOUT_FLAT, src, TERV_EA_STREAM_NAME, O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) {
        // An object without an attribute stream has nothing to copy, which is not a failure.
        if (errno == ENOENT) return 0;
        TLIBC_ERR_SET(TLIBC_ERR_OPEN_FAILED);
        return 1;
    }
    EAStream eas(TERVEASOpen(fd.get(), TERV_EAS_LOCK_SHARED));
    if (!eas) {
        TLIBC_ERR_SET(TLIBC_ERR_OPEN_FAILED);
        return 1;
    }
    int failed = 0;
    for (int i = 0; i < eas->attr_count; ++i) {
        const TERV_EA_ENTRY &e = eas->attrs[i];
        // The open handle supplies the table of names, offsets and lengths, while the values are
        // read straight from the descriptor. An entry with length 20 and offset 300 is read from
        // bytes 300 to 319.
        if (!buf.Reserve(e.length) || !ReadAt(fd.get(), buf.p.get(), e.length, e.offset)) {
            ++failed;
            continue;
        }
        if (XattrSet(dst, e.name, buf.p.get(), static_cast<int>(e.length), 0) != 0) {
            TLIBC_ERR_SET(TLIBC_ERR_WRITE_FAILED);
            ++failed;
        }
    }
    // The handle works on the descriptor, so it is closed first, and both are closed before a move
    // unlinks the file.
    eas.reset();
    fd.Reset();
    // A move gives up the source only when each attribute was set. With one failure among five the
    // stream file stays whole and 1 is returned.
    if (move && failed == 0 && !RemoveStreamFile(src, TERV_EA_STREAM_NAME)) ++failed;
    return failed;
}

// The resource stream's fork and Finder Info as native attributes. The
// descriptors the stream announces are walked: streams made from native
// attributes or "._" files announce two.
bool ResourceToNative(const char *src, const XattrObject &dst, int move, Buffer &buf)
{
    tlibc::Fd fd(TERVEAOpen(TERV_EA_LAYOUT_FLAT, src, TERV_EA_RESOURCE_NAME, O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) return true;
    unsigned char header[kAdHeaderSize];
    if (!ReadAt(fd.get(), header, sizeof header, 0)) return false;
    const unsigned count = tlibc::GetBe16(header + kAdOffEntryCount);
    if (tlibc::GetBe32(header + kAdOffVersion) != kAdVersion2 || count == 0) {
        TLIBC_ERR_SET(TLIBC_ERR_READ_FAILED);
        return false;
    }
    // Zero means "not found" for the two offsets. Offset 0 lies in the header, so no real entry
    // starts there.
    uint32_t forkAt = 0, forkLength = 0, infoAt = 0;
    for (unsigned i = 0; i < count; ++i) {
        unsigned char desc[kAdDescSize];
        // Descriptors follow the header back to back, each with id, offset and length as
        // big-endian 32-bit fields. The second one (i = 1) is read at kAdHeaderSize + kAdDescSize.
        if (!ReadAt(fd.get(), desc, sizeof desc, kAdHeaderSize + i * kAdDescSize)) return false;
        const uint32_t id = tlibc::GetBe32(desc);
        if (id == kAdIdResourceFork) {
            forkAt = tlibc::GetBe32(desc + 4);
            forkLength = tlibc::GetBe32(desc + 8);
        } else if (id == kAdIdFinderInfo) {
            infoAt = tlibc::GetBe32(desc + 4);
        }
    }
    // Both descriptors must be there, even when the fork they describe is empty.
    if (forkAt == 0 || infoAt == 0) {
        TLIBC_ERR_SET(TLIBC_ERR_EXEC_FAILED);
        return false;
    }
    // An empty fork sets no attribute, and one already on the destination is left as it is. The
    // Finder Info below is set in either case.
    if (forkLength > 0) {
        if (!buf.Reserve(forkLength) || !ReadAt(fd.get(), buf.p.get(), forkLength, forkAt)) return false;
        if (XattrSet(dst, TERV_EA_XATTR_RESOURCE_FORK, buf.p.get(), static_cast<int>(forkLength), 0) != 0) {
            TLIBC_ERR_SET(TLIBC_ERR_WRITE_FAILED);
            return false;
        }
    }
    unsigned char info[kResFinderInfoLen];
    if (!ReadAt(fd.get(), info, sizeof info, infoAt)) return false;
    if (XattrSet(dst, TERV_EA_XATTR_FINDER_INFO, info, sizeof info, 0) != 0) {
        TLIBC_ERR_SET(TLIBC_ERR_WRITE_FAILED);
        return false;
    }
    fd.Reset();
    if (move) RemoveStreamFile(src, TERV_EA_RESOURCE_NAME);
    return true;
}

// The destination is opened once for all its attributes.
int StreamsToNative(const char *src, const char *dst, int move)
{
    Buffer buf;
    // The starting size also keeps p non-null, so a zero-length value is still handed on with a
    // real pointer.
    if (!buf.Reserve(1024)) return -1;
    const XattrObject to(dst, true);
    int failed = StreamToNative(src, to, move, buf);
    // Runs even when the attribute stream had failures. On a move each helper removes its own
    // stream file, so one can already be gone when the other's failure makes this function return
    // -1.
    if (!ResourceToNative(src, to, move, buf)) ++failed;
    if (failed != 0) {
        LogCopyFailed(src, dst);
        return -1;
    }
    sync();
    return 0;
}

// Both objects are opened once for all their attributes.
int NativeToNative(const char *src, const char *dst)
{
    const XattrObject from(src, false), to(dst, true);
    tlibc::SzList names(TLIBCSzListAlloc(1024));
    if (names.p == nullptr || XattrEnum(from, &names.p) != 0) {
        syslog(LOG_ERR, "%s:%d " TLIBC_ERR_FMT "Fail to get EA(%s). %m", TLIBC_SRC_FILE, __LINE__, TLIBC_ERR_ARGS, src);
        LogCopyFailed(src, dst);
        return -1;
    }
    Buffer buf;
    // The size must not be zero before the loop: a read with size 0 asks for the length of a value
    // instead of fetching it.
    if (!buf.Reserve(1024)) return -1;
    int failed = 0;
    for (int i = 0; i < names.p->nItem; ++i) {
        const char *name = TLIBCSzListGet(names.p, i);
        int len = XattrGet(from, name, buf.p.get(), static_cast<int>(buf.size));
        // The value is larger than the buffer. A 5000-byte value fails against 1024 bytes, the
        // size query gives 5000, the buffer grows to that and the read is repeated. If the query
        // or the growth fails, len stays negative and the attribute is counted as failed below.
        if (len < 0 && errno == ERANGE) {
            int need = XattrGet(from, name, nullptr, 0);
            if (need > 0 && buf.Reserve(need)) len = XattrGet(from, name, buf.p.get(), static_cast<int>(buf.size));
        }
        if (len < 0) {
            syslog(LOG_ERR, "%s:%d " TLIBC_ERR_FMT "Fail to get EA(%s, %s). %m", TLIBC_SRC_FILE, __LINE__,
                   TLIBC_ERR_ARGS, src, name);
            ++failed;
            continue;
        }
        if (XattrSet(to, name, buf.p.get(), len, 0) != 0) {
            syslog(LOG_ERR, "%s:%d " TLIBC_ERR_FMT "Fail to set EA(%s, %s). %m", TLIBC_SRC_FILE, __LINE__,
                   TLIBC_ERR_ARGS, dst, name);
            ++failed;
        }
    }
    // The attributes that worked stay on the destination; a single failure is enough for -1.
    if (failed != 0) {
        LogCopyFailed(src, dst);
        return -1;
    }
    sync();
    return 0;
}

// The attribute stream into the destination's "._" companion.
int StreamToCompanion(const char *src, const char *dst)
{
    tlibc::Fd stream(TERVEAOpen(TERV_EA_LAYOUT_FLAT, src, TERV_EA_STREAM_NAME, O_RDONLY | O_CLOEXEC));
    if (stream.get() < 0) {
        if (errno == ENOENT) return 0;
        TLIBC_ERR_SET(TLIBC_ERR_OPEN_FAILED);
        LogCopyFailed(src, dst);
        return -1;
    }
    int count = TERVEASAttrCount(stream.get());
    // Returns before the companion is opened, so an empty stream does not create a "._" file. A
    // negative count goes on as a failure.
    if (count == 0) return 0;
    bool ok = count > 0;
    char adPath[kPathBuf];
    if (ok && TERVEAAdPath(dst, adPath, sizeof adPath) != 0) {
        if (errno != ENOENT) TLIBC_ERR_SET(TLIBC_ERR_OPEN_FAILED);
        ok = false;
    }
    if (ok) {
        // A link in the companion's place is not followed.
        int adFd = open(adPath, O_RDWR | O_NOFOLLOW | O_CLOEXEC);
        // An existing companion is opened without O_CREAT first. O_NOFOLLOW is repeated here
        // because this call also runs when the first one was refused for a link.
        if (adFd < 0) adFd = open(adPath, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0777);
        tlibc::Fd ad(adFd);
        ok = ad.get() >= 0 && TERVEASWriteToFd(stream.get(), ad.get()) == 0;
    }
    if (!ok) {
        LogCopyFailed(src, dst);
        return -1;
    }
    return 0;
}

// The "._" companion's attributes into the destination's attribute stream.
int CompanionToStream(const char *src, const char *dst)
{
    char adPath[kPathBuf];
    if (TERVEAAdPath(src, adPath, sizeof adPath) != 0) {
        // No companion path means no attributes to carry, so the copy succeeds with nothing done.
        if (errno == ENOENT) return 0;
        TLIBC_ERR_SET(TLIBC_ERR_OPEN_FAILED);
        LogCopyFailed(src, dst);
        return -1;
    }
    tlibc::Fd ad(terv_share::MetaOpen(adPath, O_RDONLY));
    if (ad.get() < 0) return 0;
    int count = TERVEASAttrCount(ad.get());
    // Checked before the destination is opened with O_CREAT, so a companion without attributes
    // leaves no new stream file behind.
    if (count == 0) return 0;
    bool ok = count > 0;
    if (ok) {
        tlibc::Fd stream(TERVEAOpen(TERV_EA_LAYOUT_FLAT, dst, TERV_EA_STREAM_NAME, O_RDWR | O_CREAT | O_CLOEXEC));
        if (stream.get() < 0 && errno != ENOENT) TLIBC_ERR_SET(TLIBC_ERR_OPEN_FAILED);
        ok = stream.get() >= 0 && TERVEASWriteToFd(ad.get(), stream.get()) == 0;
    }
    if (!ok) {
        LogCopyFailed(src, dst);
        return -1;
    }
    return 0;
}

}  // namespace

// Returns 0 on success. Where stream files are copied as files, -2 means the resource stream
// failed, whether or not the attribute stream did, and -1 means only the attribute stream failed.
// The other branches return -1 for a failure.
int EACopyByFSType(const char *szSrc, const char *szDst, int blMove, int srcFsType, int dstFsType)
{
    if (szSrc == nullptr || szDst == nullptr) {
        TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER);
        return -1;
    }
    const int s = srcFsType, d = dstFsType;
    if (s == kFsNative) {
        // The flat layout first, so the copies below find the streams.
        if (TERVEAUpgrade(szSrc, TERV_EA_RESOURCE_NAME) < 0) {
            // A failed upgrade is logged and the copy still goes ahead.
            syslog(LOG_ERR, "%s:%d Fail to upgrde TervResource of %s." TLIBC_ERR_FMT, TLIBC_SRC_FILE, __LINE__,
                   szSrc, TLIBC_ERR_ARGS);
        }
        if (TERVEAUpgrade(szSrc, TERV_EA_STREAM_NAME) < 0) {
            syslog(LOG_ERR, "%s:%d Fail to upgrde eastream of %s." TLIBC_ERR_FMT, TLIBC_SRC_FILE, __LINE__, szSrc,
                   TLIBC_ERR_ARGS);
        }
    }
    // This test comes before the others, so a CIFS end decides the method whatever the other end
    // is: HFS+ to CIFS (6 to 5) copies stream files and does not read native attributes.
    if ((s == kFsNative && d == kFsNative) || s == kFsCifs || d == kFsCifs) {
        int rc = 0;
        if (EACopyStreamFile(szSrc, szDst, TERV_EA_RESOURCE_NAME, blMove) != 0) {
            LogCopyFailed(szSrc, szDst);
            rc = -2;
        }
        if (EACopyStreamFile(szSrc, szDst, TERV_EA_STREAM_NAME, blMove) != 0) {
            LogCopyFailed(szSrc, szDst);
            // The attribute stream is tried even after the resource stream failed, and the earlier
            // -2 is kept.
            return rc == -2 ? -2 : -1;
        }
        return rc;
    }
    if (s == kFsNative && d == kFsHfs) return StreamsToNative(szSrc, szDst, blMove);
    if (s == kFsNative && FatLike(d)) return StreamToCompanion(szSrc, szDst);
    if (s == kFsHfs && d == kFsHfs) return NativeToNative(szSrc, szDst);
    if (s == kFsHfs && d == kFsNative) {
        if (EACopyXattrToStreams(szSrc, szDst) < 0) {
            LogCopyFailed(szSrc, szDst);
            return -1;
        }
        return 0;
    }
    if (FatLike(s) && d == kFsNative) return CompanionToStream(szSrc, szDst);
    // Pairs without a branch, such as FAT-like to HFS+ (1 to 6), copy nothing and count as
    // success.
    return 0;
}
