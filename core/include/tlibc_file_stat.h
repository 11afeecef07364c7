// Extended stat: the platform's stat record with a creation time, an optional
// case-insensitive path lookup, and the setter of file times.
#pragma once

#include <cstddef>
#include <cstdint>

// A (seconds, nanoseconds) pair of the platform's stat record and time calls.
struct TERV_TIMESPEC {
    int32_t tv_sec;
    int32_t tv_nsec;
};

// The record as the platform kernel writes it: its 64-bit stat record for
// 32-bit x86, then the creation time and data the library does not read.
// The layout is fixed (116 bytes); 64-bit fields sit on 4-byte boundaries
// (packed members: read them by value, a reference to one is a copy).
#define TERVST_ALIGN4 __attribute__((packed, aligned(4)))
struct TERV_STAT {
    uint64_t st_dev TERVST_ALIGN4;
    uint32_t st_pad0;
    uint32_t st_ino32;          // low 32 bits of the inode number
    uint32_t st_mode;
    uint32_t st_nlink;
    uint32_t st_uid;
    uint32_t st_gid;
    uint64_t st_rdev TERVST_ALIGN4;
    uint32_t st_pad3;
    int64_t st_size TERVST_ALIGN4;
    uint32_t st_blksize;
    uint64_t st_blocks TERVST_ALIGN4;  // 512-byte units
    TERV_TIMESPEC st_atim;
    TERV_TIMESPEC st_mtim;
    TERV_TIMESPEC st_ctim;
    uint64_t st_ino TERVST_ALIGN4;
    TERV_TIMESPEC st_crtim;     // seconds 0 or -1: no creation time recorded
    uint32_t st_smb_attr;       // SMB attribute bits (flag 2): TERVST_SMB_*
    uint8_t st_reserved[8];
};
#undef TERVST_ALIGN4

static_assert(sizeof(TERV_STAT) == 116 && alignof(TERV_STAT) == 4,
              "the platform's extended stat record is 116 bytes");
static_assert(offsetof(TERV_STAT, st_size) == 44 && offsetof(TERV_STAT, st_atim) == 64 &&
                  offsetof(TERV_STAT, st_ino) == 88 && offsetof(TERV_STAT, st_crtim) == 96 &&
                  offsetof(TERV_STAT, st_smb_attr) == 104,
              "extended stat record layout");

// Flags of the extended stat calls: 1 standard fields, 2 passed through
// (the kernel fills st_smb_attr), 8 creation time, and the case-insensitive
// lookup.
#define TERVST_IS_CASELESS 0x10000000

// SMB attribute bits of st_smb_attr.
#define TERVST_SMB_ARCHIVE 0x2
#define TERVST_SMB_HIDDEN 0x4
#define TERVST_SMB_SYSTEM 0x8
// Where the stand-in stat of a kernel without these bits finds them: this
// extended attribute, a little-endian 32-bit word (none: 0).
#define TERVST_SMB_ATTR_XATTR "user.terv.smb_attr"

// Each fills the record and returns 0, or -1 (0x0D00 bad argument, 0x0A00
// the call failed). With flag 8 and no recorded creation time, the creation
// fields get the earliest of the other times. The plain variants refuse
// TERVST_IS_CASELESS; the Caseless ones add it. LStat does not follow a
// final symbolic link.
int TLIBCFileStat(const char *szFilePath, int flags, TERV_STAT *pSt);
int TLIBCFileStatCaseless(const char *szFilePath, int flags, TERV_STAT *pSt);
int TLIBCFileLStat(const char *szFilePath, int flags, TERV_STAT *pSt);
int TLIBCFileLStatCaseless(const char *szFilePath, int flags, TERV_STAT *pSt);
int TLIBCFileFStat(int fd, int flags, TERV_STAT *pSt);

// Only the creation time of a path. pSt (optional) is a record the caller
// already holds with the standard fields; it completes a missing creation
// time. caseless 1 looks the path up ignoring case. 0 or -1.
int TLIBCFileCrTimeGet(const char *szFilePath, const TERV_STAT *pSt, int caseless,
                       TERV_TIMESPEC *pTimeSpec);

// The stand-in creation time of a record: the earliest of its access,
// modification and change times (when that one is unset, the earlier of
// modification and change time).
void TLIBCFileCrTimeFill(TERV_TIMESPEC *pTimeSpec, const TERV_STAT *pSt);

// 1 when a is later than b, -1 when earlier, 0 when equal.
int TLIBCTimeSpecCompare(const TERV_TIMESPEC *a, const TERV_TIMESPEC *b);

// True for the seconds of a time that was never recorded (0 and -1).
int TLIBCTimeIsUnset(int32_t seconds);

// Sets file times from pTime[0] access, pTime[1] modification, pTime[2]
// creation. Flag 1: access and modification (the current time when pTime is
// null; with 0x1000 a final link itself); flag 2: creation (pTime required);
// flag 0x2000 logs failures. 0 or -1.
int TLIBCFileUTime(const char *szFilePath, int flags, const TERV_TIMESPEC *pTime);

// Error code of a failed time setting, from errno: 0xD900 for EPERM, EACCES
// and ENOSYS, else 0x8100.
void TLIBCFileUTimeErrSet();
