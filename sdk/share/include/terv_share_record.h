// The record of one shared folder, its stored form and the share name rule.
#pragma once

#include <cstddef>
#include <cstdint>

struct TLIB_SZHASH;

// Option bits of TERV_SHARE::flags. The low four form the encryption status.
enum : uint32_t {
    SHARE_ENC_LOCKED = 0x001,          // encrypted, decrypted view not mounted
    SHARE_ENCRYPTED = 0x002,
    SHARE_AUTODECRYPT = 0x004,
    SHARE_FORBIDDEN = 0x008,           // nobody may reach it while the system works on it
    SHARE_SERVICE = 0x010,             // the share of a built-in service
    SHARE_MEDIAINDEX = 0x020,
    SHARE_FILEINDEX = 0x040,
    SHARE_EDIT_ACL = 0x080,
    SHARE_RECYCLE_BIN = 0x100,
    SHARE_RECYCLE_ADMIN_ONLY = 0x200,
    SHARE_HIDE_UNREADABLE = 0x400,
};

// Default access of all users and guests (fType).
enum : int {
    SHARE_TYPE_READ_ONLY = 1,
    SHARE_TYPE_READ_WRITE = 2,
    SHARE_TYPE_NO_ACCESS = 4,
};

// One heap block: this head, then the strings packed against the block's
// end (name last). An empty string points at the block's last byte, so no
// string field is ever null. Free with TERVShareFree.
struct TERV_SHARE {
    char *szName;
    char *szComment;
    char *szPath;
    char *szInvalidUsers;  // normalised lists, groups with a leading "@"
    char *szWriteList;
    char *szReadList;
    int fType;
    int fBrowseable;
    int ftpDisable;        // 1 no listing, 2 no modification, 4 no download
    uint32_t flags;
    int cbAlloc;           // size of the block
    int cbData;            // bytes of it in use
    int lenEncKey;         // 16 or 32
};

// The stored form is the block of a record with 32-bit words: a zero word,
// a 52-byte head, the string area. Offsets count from byte 4.
inline constexpr int SHARE_PACKED_HEAD = 52;
inline constexpr int SHARE_PACKED_HEADER = 4 + SHARE_PACKED_HEAD;

// "normal", "encrypt", "decrypt" or "other" from the low four bits.
int ShareStatusString(uint32_t flags, char *szBuf, size_t cbBuf);

// A new record holding copies of the template's strings (null counts as
// empty), or null (0x0D00, 0x1200 bad name, 0x9A00 path not absolute, 0x0200).
TERV_SHARE *TERVShareAlloc(const TERV_SHARE *pTemplate);
void TERVShareFree(TERV_SHARE *pShare);
// A new heap buffer with the stored form (its length at offset 44), or null.
void *TERVShareDBPack(const TERV_SHARE *pShare);
// Fills *ppShare (allocated when null, else grown) from a stored form whose
// length is at offset 44. 0, or -1 (0x4000 for a form that is not consistent).
int TERVShareDBUnPack(const void *pPacked, TERV_SHARE **ppShare);

// A record from one smb.conf share section, or null; 0x0900 when the user or
// group database cannot be opened.
TERV_SHARE *ShareAllocFromConf(const char *szSection, const TLIB_SZHASH *pSection);
// fType from "guest ok" and "writeable", or -1 (0x0D00, 0x8000).
int ShareFTypeGetFromConf(const char *szGuestOk, const char *szWriteable);
// The option bits a share of this name always carries.
uint32_t TERVShareDefaultFlagsGet(const char *szName);

// 1 when the name obeys the share name rule, else 0.
int BlTLIBIsShareName(const char *szName);
// Reserved-name classes.
enum : int {
    SHARE_CLASS_SERVICE = 0x01,   // a supported service's own share
    SHARE_CLASS_RESERVED = 0x02,
    SHARE_CLASS_EXTERNAL = 0x08,  // external storage (also every name without internal disks)
    SHARE_CLASS_USB = 0x0A,
    SHARE_CLASS_SATA = 0x12,
};
int ShareNameClassGet(const char *szName);
// 1 for a name of external storage, or on a machine with expansion units;
// the class goes to *pClass when given.
int TERVShareIsExternalName(const char *szName, int *pClass);
