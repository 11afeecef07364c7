// Attribute stream files read and checked: header, Finder Info, the attribute table, and their lock.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "ea_stream_layout.h"
#include "terv_ea_stream.h"
#include "tlibc_byte_order.h"
#include "tlibc_check.h"

using namespace terv_share;
using tlibc::GetBe16;
using tlibc::GetBe32;

namespace {

// A short count is a failure too, so a file cut off inside the range is never taken as read.
bool ReadAt(int fd, void *buf, size_t size, uint64_t offset)
{
    return pread(fd, buf, size, static_cast<off_t>(offset)) == static_cast<ssize_t>(size);
}

// Sets the error and returns false in one step, so that a check can end with "return
// ReadFailed()".
bool ReadFailed()
{
    TLIBC_ERR_SET(TLIBC_ERR_READ_FAILED);
    return false;
}

bool BadLayout()
{
    TLIBC_ERR_SET(TLIBC_ERR_BAD_FORMAT);
    return false;
}

// Fills the handle in memory only; the file stays empty until the first TERVEASWrite. The Finder
// Info takes bytes 50 to 81 and the empty fork sits at 82, while the data area is already set to
// 120, behind the attribute header. TERVEASWriteHeader later stretches the Finder Info over the
// attributes and moves the fork's offset.
void NewHeader(TERV_EA_STREAM *p)
{
    p->magic = 0x00051607;
    p->version = 0x00020000;
    memcpy(p->filler, "Mac OS X        ", sizeof p->filler);
    p->entry_count = 2;
    p->entries[0] = {TERV_EA_ID_FINDER_INFO, kEASOffFinderInfo, kEASFinderInfoLen};
    p->entries[1] = {TERV_EA_ID_RESOURCE_FORK, kEASOffFinderInfo + kEASFinderInfoLen, 0};
    p->attr_magic = 0x41545452;  // "ATTR"
    p->data_start = kEASHeaderSize;
    p->data_length = 0;
    p->attr_count = 0;
}

// The two descriptors must be the Finder Info at its fixed place and the
// resource fork right behind it, both inside the file: the header is
// written back at fixed places and the fork is moved from the Finder Info's
// end, so any other layout would be overwritten.
bool DescriptorsFit(const TERV_EA_STREAM *p, int fi, uint64_t fileSize)
{
    const TERV_EA_DESC &info = p->entries[fi];
    // With two descriptors, 1 - fi is the other one, whichever order the file has them in.
    const TERV_EA_DESC &fork = p->entries[1 - fi];
    // Summed in 64 bits: an offset and length near the 32-bit limit would otherwise wrap round and
    // pass the size check.
    const uint64_t infoEnd = uint64_t{info.offset} + info.length;
    return p->entry_count == 2 && info.offset == kEASOffFinderInfo && info.length >= kEASFinderInfoLen &&
           infoEnd <= fileSize && fork.offset == infoEnd && uint64_t{fork.offset} + fork.length <= fileSize;
}

// Reads the header, and the attribute block when the Finder Info holds one.
bool ReadHeader(TERV_EA_STREAM *p, uint64_t fileSize)
{
    unsigned char h[kEASHeaderSize];
    // Stops at byte 82, because a file without attributes may end right there; asking for all 120
    // bytes would fail on it.
    if (!ReadAt(p->fd, h, kEASOffPad, 0)) return ReadFailed();
    p->magic = GetBe32(h + kEASOffMagic);
    p->version = GetBe32(h + kEASOffVersion);
    memcpy(p->filler, h + kEASOffFiller, sizeof p->filler);
    p->entry_count = GetBe16(h + kEASOffEntryCount);
    for (int i = 0; i < 2; ++i) {
        // The descriptors start at 26 and 38 and end at 50, where the Finder Info begins.
        const unsigned char *d = h + kEASOffDescs + 12 * i;
        p->entries[i] = {GetBe32(d), GetBe32(d + 4), GetBe32(d + 8)};
    }
    memcpy(p->finder_info, h + kEASOffFinderInfo, sizeof p->finder_info);
    int fi = TERVEASGetFinderInfoIndex(p);
    if (fi < 0) return false;
    if (!DescriptorsFit(p, fi, fileSize)) return BadLayout();

    // A Finder Info of exactly 32 bytes leaves no room for the attribute header, so its fields are
    // set as for an empty table. The data area then starts at 120, the place from which
    // AddAttribute grows the table.
    if (p->entries[fi].length == kEASFinderInfoLen) {
        // An AppleDouble file without attributes.
        p->attr_magic = 0x41545452;
        p->data_start = kEASHeaderSize;
        p->data_length = 0;
        p->attr_count = 0;
        return true;
    }
    // The remaining 38 bytes, from 82 to 119, are read into their own place in h, so that the same
    // offsets serve for decoding.
    if (!ReadAt(p->fd, h + kEASOffPad, kEASHeaderSize - kEASOffPad, kEASOffPad)) return ReadFailed();
    memcpy(p->pad, h + kEASOffPad, sizeof p->pad);
    p->attr_magic = GetBe32(h + kEASOffAttrMagic);
    p->debug_tag = GetBe32(h + kEASOffDebugTag);
    p->total_size = GetBe32(h + kEASOffTotalSize);
    p->data_start = GetBe32(h + kEASOffDataStart);
    p->data_length = GetBe32(h + kEASOffDataLength);
    memcpy(p->reserved, h + kEASOffReserved, sizeof p->reserved);
    p->attr_flags = GetBe16(h + kEASOffAttrFlags);
    p->attr_count = GetBe16(h + kEASOffAttrCount);
    const uint64_t dataEnd = uint64_t{p->data_start} + p->data_length;
    const uint64_t infoEnd = uint64_t{p->entries[fi].offset} + p->entries[fi].length;
    // The data area may not reach into the header, nor past the Finder Info's end, where the
    // resource fork begins.
    if (p->data_start < kEASHeaderSize || dataEnd > infoEnd) return BadLayout();
    return true;
}

// Reads the entry table behind the header. Every value must lie in the
// data area, in table order and apart, and the table must end before the
// data: the writer moves values and entries by those rules.
bool ReadEntries(TERV_EA_STREAM *p)
{
    // pos follows the table while valuesEnd holds the end of the last accepted value. A gap
    // between two values is accepted, an overlap is not.
    uint64_t pos = kEASHeaderSize;
    uint64_t valuesEnd = p->data_start;
    const uint64_t dataEnd = uint64_t{p->data_start} + p->data_length;
    for (int i = 0; i < p->attr_count; ++i) {
        unsigned char e[kEASEntryHeadLen];
        if (!ReadAt(p->fd, e, sizeof e, pos)) return ReadFailed();
        TERV_EA_ENTRY &entry = p->attrs[i];
        entry.offset = GetBe32(e);
        entry.length = GetBe32(e + 4);
        entry.flags = GetBe16(e + 8);
        entry.name_len = e[10];
        // One byte more than the stored length keeps the name terminated even when the file's name
        // lacks its zero.
        entry.name = static_cast<char *>(calloc(entry.name_len + 1, 1));
        if (entry.name == nullptr) {
            TLIBC_ERR_SET(TLIBC_ERR_OUT_OF_MEMORY);
            return false;
        }
        if (!ReadAt(p->fd, entry.name, entry.name_len, pos + kEASEntryHeadLen)) return ReadFailed();
        // Entries are padded to four bytes: a name length of 5 takes 11 + 5 = 16 bytes, one of 6
        // takes 17 and is rounded up to 20.
        pos += EASEntrySize(entry.name_len);
        if (entry.offset < valuesEnd || uint64_t{entry.offset} + entry.length > dataEnd) return BadLayout();
        valuesEnd = uint64_t{entry.offset} + entry.length;
    }
    if (pos > p->data_start) return BadLayout();
    return true;
}

// An empty file is a valid stream without attributes. ReadEntries needs attr_count slots, so they
// are allocated between the two reads. A failure may leave some names allocated, which TERVEASOpen
// frees.
bool Load(TERV_EA_STREAM *p)
{
    struct stat st;
    if (fstat(p->fd, &st) != 0) return ReadFailed();
    if (st.st_size == 0) {
        NewHeader(p);
        return TERVEASAllocEntry(p, 5) == 0;
    }
    return ReadHeader(p, static_cast<uint64_t>(st.st_size)) && TERVEASAllocEntry(p, p->attr_count) == 0 &&
           ReadEntries(p);
}

// Runs over the capacity, not attr_count, so a table read only halfway is freed as well. Unused
// slots are zeroed by TERVEASAllocEntry, and free accepts their null names.
void FreeSlots(TERV_EA_STREAM *p)
{
    for (int i = 0; i < p->capacity; ++i) free(p->attrs[i].name);
    free(p->attrs);
    p->attrs = nullptr;
    p->capacity = 0;
}

}  // namespace

int TERVEASLockSet(TERV_EA_STREAM *pEAS, int lockType)
{
    // Indexed by lockType, so the order must follow the TERV_EAS_LOCK_ values, from shared to
    // none.
    static constexpr short kTypes[] = {F_RDLCK, F_WRLCK, F_UNLCK};
    if (pEAS == nullptr || pEAS->fd < 0 || lockType < TERV_EAS_LOCK_SHARED || lockType > TERV_EAS_LOCK_NONE) {
        TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER);
        return -1;
    }
    struct flock64 fl {};
    fl.l_type = kTypes[lockType];
    fl.l_whence = SEEK_SET;
    fl.l_start = 0;
    // Length 0 from the start covers the whole file, including what a later write appends.
    fl.l_len = 0;
    fl.l_pid = getpid();
    // F_SETLK64 does not wait: a conflicting lock held by another process makes the call fail at
    // once.
    if (fcntl(pEAS->fd, F_SETLK64, &fl) != 0) {
        TLIBC_ERR_SET(TLIBC_ERR_LOCK_FAILED);
        return -1;
    }
    // Recorded only after success, since TERVEASWrite and TERVEASClose decide by this field.
    pEAS->lock = lockType;
    return 0;
}

// Takes the lock before reading, so that the loaded table matches the file for as long as the lock
// is respected. The descriptor stays the caller's: TERVEASClose releases the lock but does not
// close it.
TERV_EA_STREAM *TERVEASOpen(int fd, int lockType)
{
    if (fd < 0) {
        TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER);
        return nullptr;
    }
    auto *p = static_cast<TERV_EA_STREAM *>(calloc(1, sizeof(TERV_EA_STREAM)));
    if (p == nullptr) {
        TLIBC_ERR_SET(TLIBC_ERR_OUT_OF_MEMORY);
        return nullptr;
    }
    p->fd = fd;
    p->lock = TERV_EAS_LOCK_NONE;
    if (TERVEASLockSet(p, lockType) != 0) {
        free(p);
        return nullptr;
    }
    if (!Load(p)) {
        // Unlocking may set an error of its own, so the one from Load is kept and put back for the
        // caller.
        const tlibc::ErrStateKeep kept;
        FreeSlots(p);
        TERVEASLockSet(p, TERV_EAS_LOCK_NONE);
        free(p);
        kept.Restore();
        return nullptr;
    }
    return p;
}

// Reads the header without the entry table, so the handle can live on the stack and has no slots
// to free. Returns -1 on failure, which is distinct from 0 for an empty file.
int TERVEASAttrCount(int fd)
{
    if (fd < 0) {
        TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER);
        return -1;
    }
    TERV_EA_STREAM eas{};
    eas.fd = fd;
    eas.lock = TERV_EAS_LOCK_NONE;
    if (TERVEASLockSet(&eas, TERV_EAS_LOCK_SHARED) != 0) return -1;
    struct stat st;
    int count = -1;
    if (fstat(fd, &st) != 0) {
        TLIBC_ERR_SET(TLIBC_ERR_READ_FAILED);
    } else if (st.st_size == 0) {
        count = 0;
    } else if (ReadHeader(&eas, static_cast<uint64_t>(st.st_size))) {
        count = eas.attr_count;
    }
    TERVEASLockSet(&eas, TERV_EAS_LOCK_NONE);
    return count;
}

// The handle is freed even when the unlock fails and -1 is returned, so it must not be used or
// closed again.
int TERVEASClose(TERV_EA_STREAM *pEAS)
{
    if (pEAS == nullptr) {
        TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER);
        return -1;
    }
    FreeSlots(pEAS);
    int ret = 0;
    if (pEAS->lock != TERV_EAS_LOCK_NONE && TERVEASLockSet(pEAS, TERV_EAS_LOCK_NONE) != 0) ret = -1;
    free(pEAS);
    return ret;
}

// nSlots is the number of slots to add, not the new total, and 0 means five. The array may move,
// so references into attrs taken before the call are invalid afterwards; on failure the old array
// stays in place.
int TERVEASAllocEntry(TERV_EA_STREAM *pEAS, int nSlots)
{
    if (pEAS == nullptr || nSlots < 0) {
        TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER);
        return -1;
    }
    if (nSlots == 0) nSlots = 5;
    const size_t slots = static_cast<size_t>(pEAS->capacity) + nSlots;
    auto *grown = static_cast<TERV_EA_ENTRY *>(realloc(pEAS->attrs, slots * sizeof(TERV_EA_ENTRY)));
    if (grown == nullptr) {
        TLIBC_ERR_SET(TLIBC_ERR_OUT_OF_MEMORY);
        return -1;
    }
    memset(grown + pEAS->capacity, 0, nSlots * sizeof(TERV_EA_ENTRY));
    pEAS->attrs = grown;
    pEAS->capacity = static_cast<int>(slots);
    return 0;
}

// Searches from the end, so the later of two equal names wins. TLIBC_ERR_KEY_NOT_FOUND tells an
// absent name from a bad call, and TERVEASWrite depends on that difference.
int TERVEASSearch(TERV_EA_STREAM *pEAS, const char *szName)
{
    if (pEAS == nullptr || szName == nullptr || pEAS->fd < 0) {
        TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER);
        return -1;
    }
    for (int i = pEAS->attr_count - 1; i >= 0; --i) {
        if (pEAS->attrs[i].name != nullptr && strcmp(pEAS->attrs[i].name, szName) == 0) return i;
    }
    TLIBC_ERR_SET(TLIBC_ERR_KEY_NOT_FOUND);
    return -1;
}

int TERVEASGetFinderInfoIndex(TERV_EA_STREAM *pEAS)
{
    if (pEAS == nullptr) {
        TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER);
        return -1;
    }
    // entry_count comes from the file and may be larger than the two descriptors held here, hence
    // the second bound.
    for (int i = 0; i < pEAS->entry_count && i < 2; ++i) {
        if (pEAS->entries[i].id == TERV_EA_ID_FINDER_INFO) return i;
    }
    TLIBC_ERR_SET(TLIBC_ERR_READ_FAILED);
    return -1;
}

// The start is computed from the Finder Info's end, not from the fork's own descriptor. Until
// TERVEASWriteHeader updates the descriptors it is still the fork's old place, which TERVEASWrite
// needs for the move.
int EASResourceForkPos(TERV_EA_STREAM *pEAS, uint32_t *pStart, uint32_t *pLength)
{
    if (pEAS == nullptr || pStart == nullptr || pLength == nullptr) return -1;
    int fi = TERVEASGetFinderInfoIndex(pEAS);
    if (fi < 0) return -1;
    *pStart = pEAS->entries[fi].offset + pEAS->entries[fi].length;
    *pLength = pEAS->entries[1 - fi].length;
    return 0;
}
