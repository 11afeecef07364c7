// The disk super block record, its field encoding, and the whole-block writes under it.
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "space_common.h"
#include "terv_space_block.h"
#include "tlibc_byte_order.h"
#include "tlibc_err.h"
#include "tlibc_szlist.h"

namespace {

// Manages the in-memory TERV_BLOCK, moves its fields to and from a descriptor, and replaces byte
// ranges with a way back. The field functions work at the current file position and advance it, so
// fields must be handled in their on-disk order. WriteAt and BlockWrite use explicit offsets
// instead and leave the position alone. BlockWrite saves the old bytes before writing, and its
// destructor puts them back unless kept_ is set. Integers go out big-endian, while reading also
// copes with old little-endian blocks. This default is shared by allocation and reset, so both
// give the same cache mode.
constexpr int kNoCacheMode = 3;

// A whole field or nothing: short transfers are retried until the end of
// the file or an error. The count moved, or -1.
ssize_t ReadFull(int fd, void *buf, size_t size)
{
    size_t done = 0;
    while (done < size) {
        ssize_t n = read(fd, static_cast<char *>(buf) + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return -1;
        if (n == 0) break;
        done += static_cast<size_t>(n);
    }
    return static_cast<ssize_t>(done);
}

ssize_t WriteFull(int fd, const void *buf, size_t size)
{
    size_t done = 0;
    while (done < size) {
        ssize_t n = write(fd, static_cast<const char *>(buf) + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        // A write that returns 0 ends the loop, which would otherwise spin without progress; the
        // short count tells the caller.
        if (n <= 0) return n < 0 ? -1 : static_cast<ssize_t>(done);
        done += static_cast<size_t>(n);
    }
    return static_cast<ssize_t>(done);
}

}  // namespace

// Only an interrupted call is repeated; a short write is a failure. The fsync means that true is
// returned only once the system has been asked to push the data to the device and reported no
// error.
bool terv_storage::WriteAt(int fd, const void *data, size_t size, off_t offset)
{
    ssize_t n;
    do {
        n = pwrite(fd, data, size, offset);
    } while (n < 0 && errno == EINTR);
    if (n != static_cast<ssize_t>(size)) {
        syslog(LOG_ERR, "%s:%d Failed to write string: ret = %d(total should be %d), errno=%m", TLIBC_SRC_FILE,
               __LINE__, static_cast<int>(n), static_cast<int>(size));
        TLIBC_ERR_SET(TLIBC_ERR_WRITE_FAILED);
        return false;
    }
    if (fsync(fd) != 0) {
        TLIBC_ERR_SET(TLIBC_ERR_WRITE_FAILED);
        return false;
    }
    return true;
}

terv_storage::BlockWrite::~BlockWrite()
{
    if (!tried_ || kept_) return;
    // Old bytes go back first, then the file is cut to its former end. For a 100-byte file written
    // with 16 bytes at offset 96, four old bytes are restored and the length returns to 96 + 4 =
    // 100.
    if (!old_.empty()) WriteAt(fd_, old_.data(), old_.size(), offset_);
    if (grew_ && ftruncate(fd_, offset_ + static_cast<off_t>(old_.size())) == 0) fsync(fd_);
}

// Remembers a single range per object: a second call would replace the saved bytes with what the
// first one left.
bool terv_storage::BlockWrite::Write(const void *data, size_t size)
{
    old_.assign(size, '\0');
    const ssize_t n = pread(fd_, old_.data(), size, offset_);
    // Bytes that cannot be read cannot be put back.
    kept_ = n < 0;
    if (n >= 0) {
        // A short read is taken as the end of the file, so the write will lengthen it and undoing
        // needs a truncation too.
        grew_ = static_cast<size_t>(n) < size;
        old_.resize(static_cast<size_t>(n));
    }
    // A write that failed may still have reached the disk in part.
    tried_ = true;
    return WriteAt(fd_, data, size, offset_);
}

// The caller owns the result and releases it with TERVSpaceBlockFree. The version stays 0 here,
// unlike after a reset, which sets the latest one.
TERV_BLOCK *TERVSpaceBlockAlloc()
{
    auto *block = static_cast<TERV_BLOCK *>(calloc(1, sizeof(TERV_BLOCK)));
    TLIB_SZLIST *list = block != nullptr ? TLIBCSzListAlloc(512) : nullptr;
    // list is null if either allocation failed, so one branch handles both; free accepts a null
    // block.
    if (list == nullptr) {
        syslog(LOG_ERR, "%s:%d failed to alloc TERV_BLOCK, errno=%m", TLIBC_SRC_FILE, __LINE__);
        free(block);
        return nullptr;
    }
    block->cacheMode = kNoCacheMode;
    block->pRaidUUIDList = list;
    return block;
}

void TERVSpaceBlockFree(TERV_BLOCK *pBlock)
{
    if (pBlock == nullptr) return;
    TLIBCSzListFree(pBlock->pRaidUUIDList);
    free(pBlock);
}

void TERVSpaceBlockReset(TERV_BLOCK *pBlock)
{
    if (pBlock == nullptr) return;
    // The pointer is kept across the memset, which would otherwise lose the list. The list itself
    // is emptied and reused.
    TLIB_SZLIST *list = pBlock->pRaidUUIDList;
    memset(pBlock, 0, sizeof(*pBlock));
    pBlock->version = TERV_BLOCK_VERSION_LATEST;
    pBlock->cacheMode = kNoCacheMode;
    pBlock->pRaidUUIDList = list;
    if (list != nullptr) TLIBCSzListClear(list);
}

// Reads exactly width bytes, so szBuf must have room for them. No terminator is added: a field
// that fills its width comes back without one.
int TERVSpaceBlockStrRead(int fd, char *szBuf, int width)
{
    if (fd < 0 || szBuf == nullptr || width < 1) {
        syslog(LOG_ERR, "%s:%d bad parameters", TLIBC_SRC_FILE, __LINE__);
        return -1;
    }
    ssize_t n = ReadFull(fd, szBuf, static_cast<size_t>(width));
    if (n != width) {
        syslog(LOG_ERR, "%s:%d Failed to terv-block string: ret = %d(total should be %d), errno=%m",
               TLIBC_SRC_FILE, __LINE__, static_cast<int>(n), width);
        return -1;
    }
    return 0;
}

// Reads four bytes whose order depends on version. The value 5 is 00 00 00 05 in big-endian form;
// an old block may hold 05 00 00 00, whose nonzero first byte selects the little-endian reading,
// and both give 5. A short read sets the value to 0 and returns -1.
int TERVSpaceBlockIntRead(int fd, int version, int *pValue)
{
    if (fd < 0 || pValue == nullptr) {
        syslog(LOG_ERR, "%s:%d bad parameters", TLIBC_SRC_FILE, __LINE__);
        return -1;
    }
    unsigned char raw[4];
    ssize_t n = ReadFull(fd, raw, sizeof(raw));
    if (n != static_cast<ssize_t>(sizeof(raw))) {
        *pValue = 0;
        syslog(LOG_ERR, "%s:%d Failed to terv-block int: ret = %d(total should be %d), errno=%m", TLIBC_SRC_FILE,
               __LINE__, static_cast<int>(n), static_cast<int>(sizeof(raw)));
        return -1;
    }
    // Old blocks were written in the machine's own order: a little-endian
    // word of a small value starts with a nonzero byte.
    bool oldLittleEndian = (version == 0 || version == 1) && raw[0] != 0;
    *pValue = static_cast<int>(oldLittleEndian ? tlibc::GetLe32(raw) : tlibc::GetBe32(raw));
    return 0;
}

// Writes width bytes whatever they hold and does not stop at a terminator, so szBuf must be at
// least that long, padding included. There is no fsync here, unlike in WriteAt.
int TERVSpaceBlockStrWrite(int fd, const char *szBuf, int width)
{
    if (fd < 0 || szBuf == nullptr || width < 1) {
        syslog(LOG_ERR, "%s:%d bad paramters", TLIBC_SRC_FILE, __LINE__);
        return -1;
    }
    ssize_t n = WriteFull(fd, szBuf, static_cast<size_t>(width));
    if (n != width) {
        syslog(LOG_ERR, "%s:%d Failed to write string: ret = %d(total should be %d), errno=%m", TLIBC_SRC_FILE,
               __LINE__, static_cast<int>(n), width);
        TLIBC_ERR_SET(TLIBC_ERR_WRITE_FAILED);
        return -1;
    }
    return 0;
}

int TERVSpaceBlockIntWrite(int fd, int value)
{
    if (fd < 0) {
        syslog(LOG_ERR, "%s:%d bad paramters", TLIBC_SRC_FILE, __LINE__);
        return -1;
    }
    unsigned char raw[4];
    // Big-endian whatever the machine's own order: 1 becomes 00 00 00 01. The cast keeps the bits
    // of a negative value, so -1 becomes FF FF FF FF.
    tlibc::PutBe32(raw, static_cast<uint32_t>(value));
    ssize_t n = WriteFull(fd, raw, sizeof(raw));
    if (n != static_cast<ssize_t>(sizeof(raw))) {
        syslog(LOG_ERR, "%s:%d Failed to write string: ret = %d(total should be %d), errno=%m", TLIBC_SRC_FILE,
               __LINE__, static_cast<int>(n), static_cast<int>(sizeof(raw)));
        TLIBC_ERR_SET(TLIBC_ERR_WRITE_FAILED);
        return -1;
    }
    return 0;
}
