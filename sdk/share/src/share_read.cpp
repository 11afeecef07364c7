// Reading shares: by name, attribute or type, their paths and volumes, and their file index paths.
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <strings.h>

#include "share_owner.h"
#include "terv_ea.h"
#include "terv_share_db.h"
#include "terv_volume_path.h"
#include "tlibc_check.h"
#include "tlibc_err.h"
#include "tlibc_file_lock.h"
#include "tlibc_raii.h"
#include "tlibc_str.h"

namespace {

// The live database, opened and checked under the shared "smb" lock, for
// one reader's call.
struct LockedDb : terv_share::SmbLockedDb {
    // The base class takes the lock and opens the database. When either fails, get() is null and
    // the error state is set, so callers test get() alone and return -1.
    LockedDb() : SmbLockedDb(TLIBC_LOCK_SHARED_NB) {}
};

// The path must be the volume root itself, as the parser gives it; a folder below that root does
// not count. PathIsSATAVolume asks for the prefix only, so there a folder at any depth counts.
bool PathIsUSBVolume(const char *path)
{
    if (!tlibc::StartsWith(path, "/volumeUSB")) return false;
    VOLUME_PATH_INFO info{};
    return TERVVolumePathParse(path, &info) == 0 && strcmp(info.root, path) == 0;
}

bool PathIsSATAVolume(const char *path)
{
    return tlibc::StartsWith(path, "/volumeSATA");
}

// The mask is the address of TERVShareEnum's own typeMask, valid while that call runs.
int EnumFilter(const TERV_SHARE *share, void *mask)
{
    return ShareEnumTypeMatched(share, *static_cast<int *>(mask));
}

// The share's path into a stream name's metadata path.
int FindexPathGet(const char *szName, const char *szStream, char *szOut, int cbOut)
{
    tlibc::HeapPtr<TERV_SHARE> share;
    TERV_SHARE *p = nullptr;
    const int rc = TERVShareGet(szName, &p);
    // The record is taken over before rc is looked at, because a failed lookup may still leave one
    // to free.
    share.reset(p);
    if (rc != 0) return -1;
    if (TERVEAPath(0, share->szPath, szStream, szOut, cbOut) != 0) return -1;
    // Success gives the length of the path written, not 0.
    return static_cast<int>(strlen(szOut));
}

// 1 when the share can be read and its path passes the test.
int SharePathIs(const char *szName, bool (*test)(const char *))
{
    if (szName == nullptr) return 0;
    TERV_SHARE *p = nullptr;
    const int rc = TERVShareGet(szName, &p);
    tlibc::HeapPtr<TERV_SHARE> share(p);
    return rc == 0 && test(share->szPath) ? 1 : 0;
}

}  // namespace

// Gives 1 for a reserved section and 0 for any other, whatever the case: "Global" gives 1. "homes"
// is not in this list, though ShareNameClassGet reserves it.
int TERVShareSectionTypeGet(const char *szSection)
{
    if (szSection == nullptr) {
        TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER);
        return -1;
    }
    for (const char *reserved : {"global", "home", "printers"})
        if (strcasecmp(szSection, reserved) == 0) return 1;
    return 0;
}

// 0 means matched and -1 means not matched or a bad argument; only the bad argument sets the error
// here. The types in the mask are alternatives, so one that fits is enough.
int ShareEnumTypeMatched(const TERV_SHARE *pShare, int typeMask)
{
    if (pShare == nullptr || typeMask < 1 || typeMask > SHARE_ENUM_ALL) {
        TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER);
        return -1;
    }
    const bool usb = PathIsUSBVolume(pShare->szPath);
    const bool sata = PathIsSATAVolume(pShare->szPath);
    // Only the two encryption bits are kept, so that the comparisons below are not upset by other
    // flags. An encrypted share on a USB volume matches SHARE_ENUM_USB and, by its lock bit, one
    // of the two encryption types, but an encrypted share is never SHARE_ENUM_LOCAL.
    const uint32_t enc = pShare->flags & (SHARE_ENCRYPTED | SHARE_ENC_LOCKED);
    if ((typeMask & SHARE_ENUM_USB) && usb) return 0;
    if ((typeMask & SHARE_ENUM_SATA) && sata) return 0;
    if ((typeMask & SHARE_ENUM_LOCAL) && !usb && !sata && (pShare->flags & SHARE_ENCRYPTED) == 0) return 0;
    if ((typeMask & SHARE_ENUM_ENC_LOCKED) && enc == (SHARE_ENCRYPTED | SHARE_ENC_LOCKED)) return 0;
    if ((typeMask & SHARE_ENUM_ENC_MOUNTED) && enc == SHARE_ENCRYPTED) return 0;
    return -1;
}

// The lock is held only until this returns; the record outlives it and is the caller's to free.
int TERVShareGet(const char *szName, TERV_SHARE **ppShare)
{
    if (szName == nullptr || ppShare == nullptr) {
        TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER);
        return -1;
    }
    LockedDb db;
    if (db.get() == nullptr) return -1;
    return TERVShareDBGet(db.get(), szName, ppShare);
}

int TERVShareEnum(TLIB_SZLIST **ppList, int typeMask)
{
    if (ppList == nullptr || typeMask < 1 || typeMask > SHARE_ENUM_ALL) {
        TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER);
        return -1;
    }
    LockedDb db;
    if (db.get() == nullptr) return -1;
    const TERV_SHARE_ENUM_OPS ops{nullptr, EnumFilter, nullptr};
    return TERVShareDBEnum(db.get(), ppList, &ops, nullptr, &typeMask);
}

int TERVShareGetByAttrStr(const char *szShareAttr, int attrType, TERV_SHARE **ppShare)
{
    // The arguments are checked before LockedDb is made, so a bad call never waits for the lock.
    if (!TLIBC_ARG_CHECK(((void *)0) != szShareAttr)) return -1;
    if (!TLIBC_ARG_CHECK(((void *)0) != ppShare)) return -1;
    LockedDb db;
    if (db.get() == nullptr) return -1;
    return TERVShareDBGetByAttrStr(db.get(), szShareAttr, attrType, ppShare);
}

int TERVSharePathGet(const char *szName, char *szBuf, int cbBuf)
{
    if (szName == nullptr || szBuf == nullptr || cbBuf < 1) {
        TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER);
        return -1;
    }
    TERV_SHARE *p = nullptr;
    const int rc = TERVShareGet(szName, &p);
    tlibc::HeapPtr<TERV_SHARE> share(p);
    if (rc != 0) return -1;
    // A path longer than the buffer is cut to cbBuf - 1 bytes and terminated, and the result is
    // still 0.
    snprintf(szBuf, static_cast<size_t>(cbBuf), "%s", share->szPath);
    return 0;
}

int TERVShareVolPathGet(const char *szSharePath, char *szVolPath, int sizeVolPath)
{
    if (!TLIBC_ARG_CHECK(((void *)0) != szSharePath)) return -1;
    if (!TLIBC_ARG_CHECK(((void *)0) != szVolPath)) return -1;
    if (!TLIBC_ARG_CHECK(0 < sizeVolPath)) return -1;
    VOLUME_PATH_INFO info{};
    if (TERVVolumePathParse(szSharePath, &info) != 0) {
        TLIBC_ERR_SET(TLIBC_ERR_BAD_PATH);
        return -1;
    }
    snprintf(szVolPath, static_cast<size_t>(sizeVolPath), "%s", info.root);
    return 0;
}

// Gives 1 for a folder, 0 when nothing or something else is there, and -1 when that cannot be
// told. ShareMoveViaTmp drops the staged copy only on 1, so an unclear answer keeps the data.
int TERVShareCheckFolderState(const char *szPath)
{
    if (szPath == nullptr || strlen(szPath) < 2 || szPath[0] != '/') {
        TLIBC_ERR_SET(TLIBC_ERR_BAD_PARAMETER);
        return -1;
    }
    struct stat st {};
    // ENOTDIR means a component above is not a folder, so the path cannot exist and counts as
    // absent. stat follows links, so a link to a folder gives 1.
    if (stat(szPath, &st) != 0) return errno == ENOENT || errno == ENOTDIR ? 0 : -1;
    return S_ISDIR(st.st_mode) ? 1 : 0;
}

int TERVShareFindexDBPathGet(const char *szName, char *szOutDBPath, int cbOutLen)
{
    if (!TLIBC_ARG_CHECK(((void *)0) != szName)) return -1;
    if (!TLIBC_ARG_CHECK(((void *)0) != szOutDBPath)) return -1;
    if (!TLIBC_ARG_CHECK(cbOutLen > 0)) return -1;
    // The result is that of FindexPathGet: the length of the path, or -1.
    return FindexPathGet(szName, "TERV@.fileindexdb", szOutDBPath, cbOutLen);
}

int TERVShareFindexQueuePathGet(const char *szName, char *szOutQuenePath, int cbOutLen)
{
    if (!TLIBC_ARG_CHECK(((void *)0) != szName)) return -1;
    if (!TLIBC_ARG_CHECK(((void *)0) != szOutQuenePath)) return -1;
    if (!TLIBC_ARG_CHECK(cbOutLen > 0)) return -1;
    return FindexPathGet(szName, "TERV@file_index_queue", szOutQuenePath, cbOutLen);
}

int ShareIsUSBVolume(const char *szName)
{
    return SharePathIs(szName, PathIsUSBVolume);
}

int ShareIsSATAVolume(const char *szName)
{
    return SharePathIs(szName, PathIsSATAVolume);
}
