// Extended-attribute stream files: the AppleDouble version 2 layout with
// an "ATTR" block of named attributes inside its Finder Info entry, as
// Mac OS X writes into "._" files. All integers in the file are big-endian.
//
//   0 magic 0x00051607, 4 version 0x00020000, 8 filler (16), 24 entry count,
//   26 and 38 entry descriptors {id, offset, length}, 50 Finder Info (32),
//   82 pad (2), 84 "ATTR", 88 debug tag, 92 total size, 96 data start,
//   100 data length, 104 reserved (12), 116 flags, 118 attribute count,
//   120 attribute entries {offset, length, flags, name length, name, zero
//   padding to 4}, then the values, then the resource fork.
#pragma once

#include <cstddef>
#include <cstdint>

enum {
    TERV_EA_HEADER_SIZE = 120,
    TERV_EA_ID_RESOURCE_FORK = 2,
    TERV_EA_ID_FINDER_INFO = 9,
};

// Lock types of TERVEASOpen and TERVEASLockSet.
enum {
    TERV_EAS_LOCK_SHARED = 0,
    TERV_EAS_LOCK_EXCLUSIVE = 1,
    TERV_EAS_LOCK_NONE = 2,
};

// Flags of TERVEASWrite.
enum {
    TERV_EAS_WRITE_EXISTING = 1,   // may write into an attribute that exists
    TERV_EAS_WRITE_MUST_EXIST = 2, // the attribute must exist
};

typedef struct {
    uint32_t id;
    uint32_t offset;
    uint32_t length;
} TERV_EA_DESC;

// One attribute; an empty slot is all zero.
typedef struct {
    uint32_t offset;   // absolute file offset of the value
    uint32_t length;
    uint16_t flags;
    uint8_t name_len;  // with the terminating zero
    char *name;        // name_len + 1 bytes, owned by the handle
} TERV_EA_ENTRY;

// An open stream file, fields in host byte order.
typedef struct {
    uint32_t magic;
    uint32_t version;
    unsigned char filler[16];
    uint16_t entry_count;
    TERV_EA_DESC entries[2];   // only the first two descriptors are held
    unsigned char finder_info[32];
    unsigned char pad[2];
    uint32_t attr_magic;
    uint32_t debug_tag;
    uint32_t total_size;
    uint32_t data_start;
    uint32_t data_length;
    unsigned char reserved[12];
    uint16_t attr_flags;
    uint16_t attr_count;
    TERV_EA_ENTRY *attrs;      // capacity slots, the first attr_count used
    int fd;                    // the caller's; never closed here
    int capacity;
    int lock;                  // TERV_EAS_LOCK_*
} TERV_EA_STREAM;

// Takes the lock and reads the file (an empty file gives a new header in
// memory, nothing written). Null with the error state: 0x0D00, 0x0200,
// 0x0400 (another process holds a conflicting lock), 0x0A00 (short file),
// 0x4000 (descriptors, entries or values outside the file or each other).
TERV_EA_STREAM *TERVEASOpen(int fd, int lockType);
// Attributes in the file (0 for an empty one), or -1.
int TERVEASAttrCount(int fd);
// Frees the handle and releases its lock; 0, or -1 when the release failed.
int TERVEASClose(TERV_EA_STREAM *pEAS);
// One non-waiting whole-file record lock request. 0 or -1 (0x0400).
int TERVEASLockSet(TERV_EA_STREAM *pEAS, int lockType);
// Adds slots (0 means 5). 0 or -1.
int TERVEASAllocEntry(TERV_EA_STREAM *pEAS, int nSlots);
// Index of the last entry of that name, or -1 (0x2000 not found).
int TERVEASSearch(TERV_EA_STREAM *pEAS, const char *szName);
// Index (0 or 1) of the Finder Info descriptor, or -1 (0x0A00).
int TERVEASGetFinderInfoIndex(TERV_EA_STREAM *pEAS);
// Where the resource fork starts now and its length. 0 or -1.
int EASResourceForkPos(TERV_EA_STREAM *pEAS, uint32_t *pStart, uint32_t *pLength);

// Writes count bytes at the offset of the named value (adding it when new;
// flags TERV_EAS_WRITE_*). Needs the exclusive lock. The count, -1, or 0
// when the attribute exists, flag 1 is clear and the count is 0.
int TERVEASWrite(TERV_EA_STREAM *pEAS, const char *szName, const void *pData, int cbData, int offset, int flags);
// Moves entry i to the end of the table and reads the data area into the
// buffer with its value last (remove: without it, and the entry dropped).
// 0 or -1.
int TERVEASUpdateEntry(TERV_EA_STREAM *pEAS, int idx, void *pBuf, size_t cbBuf, int remove);
// Writes the header and the entry table. 0 or -1.
int TERVEASWriteHeader(TERV_EA_STREAM *pEAS);
// Moves the resource fork inside the file. 0 or -1.
int TERVEASMoveRFork(TERV_EA_STREAM *pEAS, uint32_t newStart, uint32_t oldStart, uint32_t length);
// Copies length bytes inside the file in 16 KiB chunks, from the end when
// backwards. 0; -13 EIO, -9 ENOSPC on a write, -5 other failures.
int EASMoveRFork(int fd, uint32_t length, uint32_t dest, uint32_t src, int backwards);
// fsync of the stream file. 0 or -1 (0x2A00).
int TERVEASFlush(TERV_EA_STREAM *pEAS);
// Copies every attribute of one stream file into another, never replacing
// a value the destination has. 0, or -1 less the number that failed.
int TERVEASWriteToFd(int srcFd, int dstFd);
