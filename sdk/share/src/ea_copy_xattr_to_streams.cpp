// An object's extended attributes copied into the metadata streams: the resource stream and the rest.
#include <fcntl.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <memory>

#include "ea_resource_layout.h"
#include "ea_stream_owner.h"
#include "ea_xattr_object.h"
#include "terv_ea.h"
#include "tlibc_byte_order.h"
#include "tlibc_check.h"
#include "tlibc_raii.h"
#include "tlibc_str.h"

using terv_share::EAStream;
using terv_share::XattrObject;

namespace {

// Reads an object's extended attributes one by one and sorts them into two files at the
// destination. EACopyXattrToStreams reads each value through one reused ValueBuffer. Finder Info
// and resource fork are set aside in Blobs, since the header written before them needs the fork's
// length, and the other attributes go straight to AttrStream. The resource stream is written after
// the loop, also when the loop stopped early.
constexpr size_t kFirstBuf = 1024;

// A macro, so that __LINE__ is the line of the caller. The format needs at least one argument
// after it, because __VA_ARGS__ follows a comma.
#define EA_LOG_ERR(fmt, ...)                                                                                  \
    syslog(LOG_ERR, "%s:%d " TLIBC_ERR_FMT fmt, TLIBC_SRC_FILE, __LINE__, TLIBCErrGet(), TLIBCErrGetFile(), \
           TLIBCErrGetLine(), __VA_ARGS__)

// A value read into a buffer that grows when the first read finds it too
// small.
class ValueBuffer {
public:
    ValueBuffer() : buf_(static_cast<char *>(malloc(kFirstBuf))), size_(buf_.p ? kFirstBuf : 0) {}

    enum Result { kRead, kFailed, kNoMemory };

    // Tries the buffer as it is, and on ERANGE asks for the length, grows to it and reads once
    // more. A 3000-byte value against 1024 bytes takes three calls; later values up to 3000 bytes
    // take one. kFailed concerns this attribute alone, while kNoMemory means the buffer is gone
    // and the caller has to stop.
    Result Read(const XattrObject &src, const char *name, int &length)
    {
        length = XattrGet(src, name, buf_.p, static_cast<int>(size_));
        if (length >= 0) return kRead;
        if (errno != ERANGE) {
            EA_LOG_ERR("Fail to get EA(%s). %m", src.path());
            return kFailed;
        }
        int needed = XattrGet(src, name, nullptr, 0);
        if (needed > 0) {
            buf_.p = static_cast<char *>(TLIBCRealloc(buf_.p, needed));
            if (buf_.p == nullptr) {
                size_ = 0;
                TLIBC_ERR_SET(TLIBC_ERR_BUFFER_TOO_SMALL);
                return kNoMemory;
            }
            size_ = needed;
        }
        // This read can fail as well, for instance when the value has grown since its length was
        // asked for. There is no third try.
        length = XattrGet(src, name, buf_.p, static_cast<int>(size_));
        if (length >= 0) return kRead;
        EA_LOG_ERR("Fail to get EA(%s, %s). %m", src.path(), name);
        return kFailed;
    }

    // Holds the last value read. The next Read overwrites or moves it, so whatever must last
    // longer has to be copied.
    const char *data() const { return buf_.p; }

private:
    tlibc::Slot<char, free> buf_;
    size_t size_;
};

// The destination's attribute stream, opened at the first attribute that
// goes into it.
class AttrStream {
public:
    explicit AttrStream(const char *dst) : dst_(dst) {}

    bool Write(const char *name, const char *value, int length)
    {
        // Opening truncates the file, so it waits for the first attribute that belongs here. A
        // source with only Finder Info and a fork leaves an existing attribute stream at the
        // destination untouched.
        if (!eas_ && !Open()) return false;
        if (TERVEASWrite(eas_.get(), name, value, length, 0, 0) < 0) {
            EA_LOG_ERR("Fail to write eastream(%s). %m", dst_);
            TLIBC_ERR_SET(TLIBC_ERR_WRITE_FAILED);
            return false;
        }
        TERVEASFlush(eas_.get());
        return true;
    }

private:
    bool Open()
    {
        fd_ = std::make_unique<tlibc::Fd>(
            TERVEAOpen(TERV_EA_LAYOUT_FLAT, dst_, TERV_EA_STREAM_NAME, O_RDWR | O_CREAT | O_TRUNC));
        // The exclusive lock is held from here until the object is destroyed, across all later
        // writes.
        if (fd_->get() >= 0) eas_.reset(TERVEASOpen(fd_->get(), TERV_EAS_LOCK_EXCLUSIVE));
        if (eas_) return true;
        EA_LOG_ERR("Fail to open eastream(%s). %m", dst_);
        TLIBC_ERR_SET(TLIBC_ERR_OPEN_FAILED);
        return false;
    }

    // Borrowed, not copied: the caller's string must outlive this object.
    const char *dst_;
    // The order of these two members matters, since members are destroyed in reverse order of
    // declaration.
    std::unique_ptr<tlibc::Fd> fd_;  // outlives the handle, which holds its lock
    EAStream eas_;
};

// The header of a resource stream with zero Finder Info, before the fork.
void ResourceHeaderBuild(unsigned char (&header)[terv_share::kResHeaderSize], uint32_t forkLength)
{
    using namespace terv_share;
    static constexpr char kFiller[] = "TERVALON        ";
    // Sixteen characters and the terminating NUL; the copy below takes the 16 and leaves the NUL
    // out.
    static_assert(sizeof kFiller == 17);
    memset(header, 0, sizeof header);
    tlibc::PutBe32(header, kAdMagic);
    tlibc::PutBe32(header + kAdOffVersion, kAdVersion2);
    memcpy(header + kAdOffFiller, kFiller, 16);
    tlibc::PutBe16(header + kAdOffEntryCount, 2);
    // Id, offset and length of each part, written as big-endian 32-bit words: 2 x 3 x 4 = 24 bytes
    // after the fixed header. A fork of 258 bytes ends the block with 00 00 01 02.
    const uint32_t descs[2][3] = {{kAdIdFinderInfo, kResFinderInfoOffset, kResFinderInfoLen},
                                  {kAdIdResourceFork, kResForkOffset, forkLength}};
    unsigned char *at = header + kAdHeaderSize;
    for (const auto &desc : descs) {
        for (uint32_t field : desc) {
            tlibc::PutBe32(at, field);
            at += 4;
        }
    }
}

// A copy of the Finder Info or the resource fork, set aside for the
// resource stream.
struct Blob {
    // Set for an empty value too, so an attribute of length 0 differs from one the source does not
    // have.
    bool present = false;
    tlibc::HeapPtr<char> data;
    size_t size = 0;

    bool Assign(const char *value, int length)
    {
        // malloc(0) may return null, so at least one byte is requested and null can only mean that
        // memory ran out.
        data.reset(static_cast<char *>(malloc(length > 0 ? length : 1)));
        if (!data) {
            TLIBC_ERR_SET(TLIBC_ERR_BUFFER_TOO_SMALL);
            return false;
        }
        memcpy(data.get(), value, length);
        size = length;
        present = true;
        return true;
    }
};

// A partial write counts as a failure; the rest is not retried.
bool WriteAll(int fd, const void *data, size_t size, off_t offset)
{
    if (pwrite(fd, data, size, offset) == static_cast<ssize_t>(size)) return true;
    TLIBC_ERR_SET(TLIBC_ERR_WRITE_FAILED);
    return false;
}

// The resource stream of the destination from the Finder Info and the fork.
bool WriteResourceStream(const char *dst, const Blob &finderInfo, const Blob &fork)
{
    // Truncation clears an older, longer stream, whose tail would otherwise remain behind the new
    // fork.
    tlibc::Fd fd(TERVEAOpen(TERV_EA_LAYOUT_FLAT, dst, TERV_EA_RESOURCE_NAME, O_RDWR | O_CREAT | O_TRUNC));
    if (fd.get() < 0) {
        EA_LOG_ERR("Fail to open tervresource(%s). %m", dst);
        TLIBC_ERR_SET(TLIBC_ERR_OPEN_FAILED);
        return false;
    }
    using namespace terv_share;
    unsigned char header[kResHeaderSize];
    // Without a fork the size is still 0, so the header announces both entries, the fork with
    // length 0.
    ResourceHeaderBuild(header, static_cast<uint32_t>(fork.size));
    if (!WriteAll(fd.get(), header, sizeof header, 0)) return false;
    // A Finder Info is 32 bytes; a longer value would run into the fork.
    if (finderInfo.present &&
        !WriteAll(fd.get(), finderInfo.data.get(), std::min<size_t>(finderInfo.size, kResFinderInfoLen),
                  kResFinderInfoOffset)) {
        return false;
    }
    // The fork has a fixed place whether or not Finder Info was written. If it was not, a
    // non-empty fork written here leaves a gap before it that reads as zeros.
    return !fork.present || WriteAll(fd.get(), fork.data.get(), fork.size, kResForkOffset);
}

}  // namespace

int EACopyXattrToStreams(const char *szSrcPath, const char *szDstPath)
{
    if (szSrcPath == nullptr || szDstPath == nullptr) {
        TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER);
        return -1;
    }
    // The source is opened once for all its attributes.
    const XattrObject src(szSrcPath, false);
    tlibc::SzList names(TLIBCSzListAlloc(1024));
    if (names.p == nullptr || XattrEnum(src, &names.p) != 0) return -1;

    // Starts at -1 and drops by one per failure, so two failed attributes give -3. The -1 returned
    // above stays reserved for a copy that never began.
    int result = -1;
    ValueBuffer value;
    AttrStream attrs(szDstPath);
    Blob finderInfo, fork;
    for (int i = 0; i < names.p->nItem; ++i) {
        const char *name = TLIBCSzListGet(names.p, i);
        int length = 0;
        ValueBuffer::Result read = value.Read(src, name, length);
        if (read != ValueBuffer::kRead) {
            --result;
            if (read == ValueBuffer::kNoMemory) break;
            continue;
        }
        bool isFinderInfo = strcmp(name, TERV_EA_XATTR_FINDER_INFO) == 0;
        if (isFinderInfo || strcmp(name, TERV_EA_XATTR_RESOURCE_FORK) == 0) {
            // The value is copied because the next Read reuses the buffer. If the copy fails, the
            // loop goes on without this part.
            if (!(isFinderInfo ? finderInfo : fork).Assign(value.data(), length)) --result;
            continue;
        }
        if (!attrs.Write(name, value.data(), length)) {
            --result;
            // A stream that cannot be opened or written ends the loop, so attributes later in the
            // list are not read, Finder Info and fork included.
            break;
        }
    }
    if ((finderInfo.present || fork.present) && !WriteResourceStream(szDstPath, finderInfo, fork)) {
        --result;
    }
    // Still -1 means nothing failed, which callers see as 0.
    return result == -1 ? 0 : result;
}
