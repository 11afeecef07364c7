// Writing attribute stream files: values added or changed, the resource fork moved, undone on failure.
#include <fcntl.h>
#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "ea_stream_layout.h"
#include "terv_ea_stream.h"
#include "tlibc_byte_order.h"
#include "tlibc_check.h"
#include "tlibc_raii.h"

using namespace terv_share;
using tlibc::PutBe16;
using tlibc::PutBe32;

namespace {

// Size of the stack buffer in EASMoveRFork, and so the largest piece moved at once.
constexpr size_t kMoveChunk = 16384;
// Must hold the largest single entry, since entries are not split: a name length of 255 needs (255
// + 14) & ~3 = 268 bytes.
constexpr size_t kEntryBatch = 1024;
// A name and its zero must fit the one-byte name length.
constexpr size_t kNameMax = 254;

// A short write is reported as a failure; it is not continued.
bool WriteAt(int fd, const void *buf, size_t size, uint64_t offset)
{
    return pwrite(fd, buf, size, static_cast<off_t>(offset)) == static_cast<ssize_t>(size);
}

bool ReadAt(int fd, void *buf, size_t size, uint64_t offset)
{
    return pread(fd, buf, size, static_cast<off_t>(offset)) == static_cast<ssize_t>(size);
}

// Sets the error and returns -1, so that a check can end in one statement.
int Fail(int code)
{
    TLIBC_ERR_SET(code);
    return -1;
}

// Fills the kEASHeaderSize bytes at h from the handle as it stands. TERVEASWriteHeader must have
// updated the descriptors and total size before.
void EncodeHeader(const TERV_EA_STREAM *p, unsigned char *h)
{
    memset(h, 0, kEASHeaderSize);
    PutBe32(h + kEASOffMagic, p->magic);
    PutBe32(h + kEASOffVersion, p->version);
    memcpy(h + kEASOffFiller, p->filler, sizeof p->filler);
    PutBe16(h + kEASOffEntryCount, p->entry_count);
    for (int i = 0; i < 2; ++i) {
        unsigned char *d = h + kEASOffDescs + 12 * i;
        PutBe32(d, p->entries[i].id);
        PutBe32(d + 4, p->entries[i].offset);
        PutBe32(d + 8, p->entries[i].length);
    }
    memcpy(h + kEASOffFinderInfo, p->finder_info, sizeof p->finder_info);
    memcpy(h + kEASOffPad, p->pad, sizeof p->pad);
    PutBe32(h + kEASOffAttrMagic, p->attr_magic);
    PutBe32(h + kEASOffDebugTag, p->debug_tag);
    PutBe32(h + kEASOffTotalSize, p->total_size);
    PutBe32(h + kEASOffDataStart, p->data_start);
    PutBe32(h + kEASOffDataLength, p->data_length);
    memcpy(h + kEASOffReserved, p->reserved, sizeof p->reserved);
    PutBe16(h + kEASOffAttrFlags, p->attr_flags);
    PutBe16(h + kEASOffAttrCount, p->attr_count);
}

// The handle as it was before a write, to go back to when the write fails.
class WriteUndo {
public:
    // The saved table is a shallow copy: its name pointers are shared with the live one, so the
    // names must not be freed while the undo may still run. The extra slot keeps malloc from being
    // asked for 0 bytes, whose null result would look like a failure.
    explicit WriteUndo(TERV_EA_STREAM *p) : p_(p), saved_(*p)
    {
        slots_.reset(static_cast<TERV_EA_ENTRY *>(malloc((p->attr_count + 1) * sizeof(TERV_EA_ENTRY))));
        if (slots_) memcpy(slots_.get(), p->attrs, p->attr_count * sizeof(TERV_EA_ENTRY));
    }
    // Puts back the handle in memory, not the bytes of the file.
    ~WriteUndo()
    {
        if (done_ || !slots_) return;
        // A larger count means AddAttribute completed its slot. Its name is not in the saved table
        // and would leak, and clearing the slot keeps FreeSlots from freeing it twice.
        if (p_->attr_count > saved_.attr_count) {
            TERV_EA_ENTRY &added = p_->attrs[saved_.attr_count];
            free(added.name);
            added = {};
        }
        // Brings back both the order and the offsets, which TERVEASUpdateEntry and AddAttribute
        // change.
        memcpy(p_->attrs, slots_.get(), saved_.attr_count * sizeof(TERV_EA_ENTRY));
        // TERVEASAllocEntry may have moved the array since the copy was taken, so the current
        // pointer and capacity must survive the restore; the saved pointer could be to freed
        // memory.
        TERV_EA_ENTRY *attrs = p_->attrs;
        int capacity = p_->capacity;
        *p_ = saved_;
        p_->attrs = attrs;
        p_->capacity = capacity;
    }
    WriteUndo(const WriteUndo &) = delete;
    WriteUndo &operator=(const WriteUndo &) = delete;
    bool ok() const { return static_cast<bool>(slots_); }
    void Done() { done_ = true; }

private:
    TERV_EA_STREAM *p_;
    TERV_EA_STREAM saved_;
    tlibc::HeapPtr<TERV_EA_ENTRY> slots_;
    bool done_ = false;
};

// A data area of `length` bytes and the resource fork behind it must keep
// 32-bit offsets.
bool FitsOffsets(const TERV_EA_STREAM *p, uint64_t dataStart, uint64_t dataLength)
{
    uint32_t forkStart = 0;
    uint32_t forkLength = 0;
    EASResourceForkPos(const_cast<TERV_EA_STREAM *>(p), &forkStart, &forkLength);
    // Only the fork's length counts here, because the fork will be placed directly behind the new
    // data area.
    return dataStart + dataLength + forkLength <= UINT32_MAX;
}

// Adds the attribute at the end of the table and its value at the end of
// the data area; the buffer receives the new data area.
int AddAttribute(TERV_EA_STREAM *p, const char *name, const void *data, uint32_t count, uint32_t offset,
                 tlibc::HeapPtr<unsigned char> &buf)
{
    // The file stores the count in 16 bits.
    if (p->attr_count == UINT16_MAX) return Fail(TLIBC_ERR_BAD_PARAMETER);
    if (p->attr_count == p->capacity && TERVEASAllocEntry(p, 5) != 0) return -1;
    // The stored length includes the zero: "abc" gives 4, and its entry takes (4 + 14) & ~3 = 16
    // bytes.
    const uint32_t nameLen = static_cast<uint32_t>(strlen(name)) + 1;
    const uint32_t size = EASEntrySize(nameLen);
    // An offset leaves a gap before the bytes. With 10 bytes of data, offset 4 and count 6, the
    // area grows to 20 and the new value is 10 bytes long, the first four of them zero.
    const uint64_t grown = uint64_t{p->data_length} + offset + count;
    if (!FitsOffsets(p, uint64_t{p->data_start} + size, grown)) return Fail(TLIBC_ERR_BAD_PARAMETER);

    // calloc supplies the zeros of the gap. The extra byte keeps the request above 0 when the area
    // is empty.
    buf.reset(static_cast<unsigned char *>(calloc(grown + 1, 1)));
    if (!buf) return Fail(TLIBC_ERR_OUT_OF_MEMORY);
    // Must come before data_start changes below, as the file still has the old layout.
    if (p->data_length > 0 && !ReadAt(p->fd, buf.get(), p->data_length, p->data_start)) {
        return Fail(TLIBC_ERR_READ_FAILED);
    }
    if (count > 0) memcpy(buf.get() + p->data_length + offset, data, count);

    TERV_EA_ENTRY &entry = p->attrs[p->attr_count];
    // The slot owns this copy; FreeSlots frees it when the handle is closed.
    entry.name = strdup(name);
    if (entry.name == nullptr) return Fail(TLIBC_ERR_OUT_OF_MEMORY);
    entry.name_len = static_cast<uint8_t>(nameLen);
    entry.length = offset + count;
    entry.flags = 0;
    // The table grows by the entry and pushes the data area back.
    for (int i = 0; i < p->attr_count; ++i) p->attrs[i].offset += size;
    // Computed before data_start is raised, otherwise the entry size would be added twice. In an
    // empty stream "abc" gets offset 120 + 0 + 16 = 136, which is also the new data_start.
    entry.offset = p->data_start + p->data_length + size;
    p->attr_count++;
    p->data_start += size;
    p->data_length = static_cast<uint32_t>(grown);
    return 0;
}

// Writes into an existing value, which moves to the end of the data area
// and grows when the write reaches past it.
int WriteExisting(TERV_EA_STREAM *p, int idx, const void *data, uint32_t count, uint32_t offset,
                  tlibc::HeapPtr<unsigned char> &buf)
{
    buf.reset(static_cast<unsigned char *>(calloc(uint64_t{p->data_length} + 1, 1)));
    if (!buf) return Fail(TLIBC_ERR_OUT_OF_MEMORY);
    // Loads the whole data area with this value at its end, so the value can grow without moving
    // any other. The entry becomes the last in the table too, which the next line relies on.
    if (TERVEASUpdateEntry(p, idx, buf.get(), p->data_length, 0) != 0) return -1;
    TERV_EA_ENTRY &entry = p->attrs[p->attr_count - 1];
    const uint64_t end = uint64_t{offset} + count;
    // A value of 10 bytes written at offset 8 with 5 bytes ends at 13, so value and area both grow
    // by 3. A write that ends earlier leaves the length and the remaining bytes as they were; a
    // value is never shortened here.
    if (end > entry.length) {
        const uint64_t grown = uint64_t{p->data_length} + (end - entry.length);
        if (!FitsOffsets(p, p->data_start, grown)) return Fail(TLIBC_ERR_BAD_PARAMETER);
        auto *bigger = static_cast<unsigned char *>(realloc(buf.get(), grown + 1));
        if (bigger == nullptr) return Fail(TLIBC_ERR_OUT_OF_MEMORY);
        buf.release();
        buf.reset(bigger);
        // realloc leaves the added bytes undefined, and a write starting past the old end would
        // store them as its gap.
        memset(bigger + p->data_length, 0, grown + 1 - p->data_length);
        entry.length = static_cast<uint32_t>(end);
        p->data_length = static_cast<uint32_t>(grown);
    }
    // entry.offset is a file position; subtracting data_start gives the value's place in the
    // buffer.
    if (count > 0) memcpy(buf.get() + (entry.offset - p->data_start) + offset, data, count);
    return 0;
}

}  // namespace

// Changes the handle first, then moves the fork and writes header, table and data. Returns cbData
// on success. It needs a handle opened with the exclusive lock, since positions loaded earlier
// must still match the file.
int TERVEASWrite(TERV_EA_STREAM *pEAS, const char *szName, const void *pData, int cbData, int offset, int flags)
{
    if (pEAS == nullptr || szName == nullptr || pEAS->fd < 0 || (pData == nullptr && cbData != 0) || cbData < 0 ||
        offset < 0 || strlen(szName) > kNameMax) {
        return Fail(TLIBC_ERR_BAD_PARAMETER);
    }
    if (pEAS->lock != TERV_EAS_LOCK_EXCLUSIVE) return Fail(TLIBC_ERR_PERMISSION_DENIED);
    int idx = TERVEASSearch(pEAS, szName);
    // Only "not found" means that the attribute may be added; any other error ends the write.
    if (idx < 0 && TLIBCErrGet() != TLIBC_ERR_KEY_NOT_FOUND) return -1;
    if (idx < 0 && (flags & TERV_EAS_WRITE_MUST_EXIST)) {
        errno = ENOENT;
        return -1;
    }
    // Without TERV_EAS_WRITE_EXISTING a present value is left alone. An empty write still reports
    // 0, though errno is set to EEXIST.
    if (idx >= 0 && !(flags & TERV_EAS_WRITE_EXISTING)) {
        errno = EEXIST;
        return cbData == 0 ? 0 : -1;
    }

    // Stands before the first change to the handle, so that each return below rolls it back until
    // Done is called.
    WriteUndo undo(pEAS);
    if (!undo.ok()) return Fail(TLIBC_ERR_OUT_OF_MEMORY);
    tlibc::HeapPtr<unsigned char> buf;
    const auto count = static_cast<uint32_t>(cbData);
    const auto at = static_cast<uint32_t>(offset);
    int ret = idx < 0 ? AddAttribute(pEAS, szName, pData, count, at, buf)
                      : WriteExisting(pEAS, idx, pData, count, at, buf);
    if (ret != 0) return -1;

    // The fork first, then the header and entries over its old place.
    uint32_t forkStart = 0;
    uint32_t forkLength = 0;
    // The descriptors still give the fork's old place here. With the data area growing from 120 to
    // an end at 146, a fork at 120 moves to 146.
    if (EASResourceForkPos(pEAS, &forkStart, &forkLength) != 0 ||
        TERVEASMoveRFork(pEAS, pEAS->data_start + pEAS->data_length, forkStart, forkLength) != 0 ||
        TERVEASWriteHeader(pEAS) != 0) {
        return -1;
    }
    // The whole area is written, not just the new value, because a longer table or a changed order
    // shifts the other values.
    if (!WriteAt(pEAS->fd, buf.get(), pEAS->data_length, pEAS->data_start)) return Fail(TLIBC_ERR_WRITE_FAILED);
    if (TERVEASFlush(pEAS) != 0) return -1;
    // Comes after the flush, so that a failed fsync also restores the handle.
    undo.Done();
    return cbData;
}

// Changes only the handle and fills pBuf with the data area in its new order; writing both to the
// file is left to the caller. The value at idx goes last, or is left out when remove is set.
int TERVEASUpdateEntry(TERV_EA_STREAM *pEAS, int idx, void *pBuf, size_t cbBuf, int remove)
{
    if (pEAS == nullptr || pBuf == nullptr || idx < 0 || idx >= pEAS->attr_count || pEAS->fd < 0) {
        return Fail(TLIBC_ERR_BAD_PARAMETER);
    }
    // A copy, because the memmove below overwrites the slot while its old offset is still needed
    // for reading.
    const TERV_EA_ENTRY entry = pEAS->attrs[idx];
    const uint64_t start = pEAS->data_start;
    const uint64_t end = start + pEAS->data_length;
    if (entry.offset < start || uint64_t{entry.offset} + entry.length > end) return Fail(TLIBC_ERR_BAD_FORMAT);
    const uint64_t rest = pEAS->data_length - entry.length;
    // A removal needs room for the other values only, a move for the whole area.
    if (cbBuf < (remove ? rest : uint64_t{pEAS->data_length})) return Fail(TLIBC_ERR_BUFFER_TOO_SMALL);

    const int last = pEAS->attr_count - 1;
    if (idx != last) {
        memmove(pEAS->attrs + idx, pEAS->attrs + idx + 1, (last - idx) * sizeof(TERV_EA_ENTRY));
        // Later values close the hole. With lengths 4, 6 and 5 at 200, 204 and 210, moving the
        // first puts the others at 200 and 206, and the moved value ends up at 200 + 11 = 211.
        for (int i = idx; i < last; ++i) pEAS->attrs[i].offset -= entry.length;
        pEAS->attrs[last] = entry;
    }
    auto *out = static_cast<unsigned char *>(pBuf);
    // The parts on either side of the value are read one behind the other. For the middle value of
    // that example they are 4 and 5 bytes, which leaves its own 6 bytes to follow at position 9.
    const uint64_t before = entry.offset - start;
    const uint64_t after = end - (uint64_t{entry.offset} + entry.length);
    if ((before > 0 && !ReadAt(pEAS->fd, out, before, start)) ||
        (after > 0 && !ReadAt(pEAS->fd, out + before, after, uint64_t{entry.offset} + entry.length))) {
        return Fail(TLIBC_ERR_READ_FAILED);
    }

    TERV_EA_ENTRY &moved = pEAS->attrs[last];
    if (remove) {
        const uint32_t size = EASEntrySize(moved.name_len);
        // The table loses one entry, so the data area and every value in it come forward by that
        // entry's size.
        for (int i = 0; i < pEAS->attr_count; ++i) pEAS->attrs[i].offset -= size;
        pEAS->attr_count--;
        pEAS->data_start -= size;
        pEAS->data_length -= entry.length;
        free(moved.name);
        // An empty slot past the count can be reused, and FreeSlots will not free its name again.
        moved = {};
        return 0;
    }
    if (entry.length > 0 && !ReadAt(pEAS->fd, out + rest, entry.length, entry.offset)) {
        return Fail(TLIBC_ERR_READ_FAILED);
    }
    // The value now closes the data area.
    moved.offset = static_cast<uint32_t>(start + rest);
    return 0;
}

// Writes the header and entry table, but neither values nor fork. It also updates the descriptors
// in the handle, so the fork's old place must be fetched before this call.
int TERVEASWriteHeader(TERV_EA_STREAM *pEAS)
{
    if (pEAS == nullptr || pEAS->fd < 0) return Fail(TLIBC_ERR_BAD_PARAMETER);
    int fi = TERVEASGetFinderInfoIndex(pEAS);
    if (fi < 0) return Fail(TLIBC_ERR_WRITE_FAILED);
    // From here on the Finder Info is entry 0 and the fork entry 1, the order in which they are
    // written.
    if (fi == 1) std::swap(pEAS->entries[0], pEAS->entries[1]);

    // The end of the data area is the start of the fork. With data_start 136 and 10 bytes of data
    // it is 146, so the Finder Info becomes 146 - 50 = 96 bytes long.
    const uint32_t end = pEAS->data_start + pEAS->data_length;
    pEAS->entries[0].length = end - pEAS->entries[0].offset;
    pEAS->entries[1].offset = end;
    pEAS->total_size = end;
    unsigned char header[kEASHeaderSize];
    EncodeHeader(pEAS, header);
    if (!WriteAt(pEAS->fd, header, sizeof header, 0)) return Fail(TLIBC_ERR_WRITE_FAILED);

    unsigned char batch[kEntryBatch] = {};
    size_t used = 0;
    uint64_t pos = kEASHeaderSize;
    for (int i = 0; i < pEAS->attr_count; ++i) {
        const TERV_EA_ENTRY &entry = pEAS->attrs[i];
        const uint32_t size = EASEntrySize(entry.name_len);
        // An entry that does not fit starts the next batch. Clearing the buffer matters, because
        // the padding behind each name is not written separately.
        if (used + size > sizeof batch) {
            if (!WriteAt(pEAS->fd, batch, used, pos)) return Fail(TLIBC_ERR_WRITE_FAILED);
            pos += used;
            memset(batch, 0, sizeof batch);
            used = 0;
        }
        unsigned char *e = batch + used;
        PutBe32(e, entry.offset);
        PutBe32(e + 4, entry.length);
        PutBe16(e + 8, entry.flags);
        e[10] = entry.name_len;
        // Copies at most name_len bytes; the terminating zero comes from the cleared batch.
        if (entry.name != nullptr) memcpy(e + kEASEntryHeadLen, entry.name, strnlen(entry.name, entry.name_len));
        used += size;
    }
    if (used > 0 && !WriteAt(pEAS->fd, batch, used, pos)) return Fail(TLIBC_ERR_WRITE_FAILED);
    return 0;
}

// An empty fork or an unchanged place needs no work. The descriptors are not touched;
// TERVEASWriteHeader sets them afterwards.
int TERVEASMoveRFork(TERV_EA_STREAM *pEAS, uint32_t newStart, uint32_t oldStart, uint32_t length)
{
    if (pEAS == nullptr || pEAS->fd < 0) return Fail(TLIBC_ERR_BAD_PARAMETER);
    if (length == 0 || newStart == oldStart) return 0;
    const bool backwards = newStart > oldStart;
    // Extends the file to the fork's new end before the copy starts with the last piece. A move
    // toward the start leaves the file's size alone.
    if (backwards && ftruncate(pEAS->fd, static_cast<off_t>(uint64_t{newStart} + length)) != 0) {
        return Fail(TLIBC_ERR_WRITE_FAILED);
    }
    if (EASMoveRFork(pEAS->fd, length, newStart, oldStart, backwards) != 0) return Fail(TLIBC_ERR_WRITE_FAILED);
    return 0;
}

// Returns 0, or -13 for an I/O error, -9 for a full disk and -5 for other failures. The direction
// must fit the move, or an overlapping copy would overwrite bytes not yet read.
int EASMoveRFork(int fd, uint32_t length, uint32_t dest, uint32_t src, int backwards)
{
    unsigned char buf[kMoveChunk];
    uint64_t done = 0;
    while (done < length) {
        // A backwards move of 40000 bytes copies 16384 at 23616, then 16384 at 7232, then the last
        // 7232 at 0.
        const size_t want = std::min<uint64_t>(kMoveChunk, length - done);
        // Backwards the ranges may overlap with the destination above: copy
        // from the end toward the start.
        const uint64_t at = backwards ? length - done - want : done;
        ssize_t got = pread(fd, buf, want, static_cast<off_t>(src + at));
        if (got < 0) {
            // Saved first, since syslog may change errno before the result is chosen from it.
            int err = errno;
            syslog(LOG_ERR, "%s:%d(%s) failed to read, cRead=%d, cToRead=%d, reason=%s.\n", TLIBC_SRC_FILE, __LINE__,
                   "EASMoveRFork", static_cast<int>(got), static_cast<int>(want), strerror(err));
            return err == EIO ? -13 : -5;
        }
        if (got == 0) return 0;
        ssize_t put = pwrite(fd, buf, got, static_cast<off_t>(dest + at));
        if (put != got) {
            // A short write on a regular file means the disk is full.
            int err = put < 0 ? errno : ENOSPC;
            syslog(LOG_ERR, "%s:%d(%s) failed to write, reason=%s.\n", TLIBC_SRC_FILE, __LINE__, "EASMoveRFork",
                   strerror(err));
            return err == EIO ? -13 : err == ENOSPC ? -9 : -5;
        }
        done += backwards ? want : static_cast<uint64_t>(got);
    }
    return 0;
}

// Waits until the file's data has reached the device; TERVEASWrite reports success only after
// this.
int TERVEASFlush(TERV_EA_STREAM *pEAS)
{
    if (pEAS == nullptr || pEAS->fd < 0) return Fail(TLIBC_ERR_BAD_PARAMETER);
    if (fsync(pEAS->fd) != 0) return Fail(TLIBC_ERR_EXEC_FAILED);
    return 0;
}
