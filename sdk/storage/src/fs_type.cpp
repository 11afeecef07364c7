// The file-system name table: ids, type bits and masks, and the file system that holds a path.
#include <sys/vfs.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "fs_magic.h"
#include "terv_fs_info.h"
#include "tlibc_check.h"

// Maps file systems to small ids, which are the indexes of the name table here, so the order of
// the names fixes the ids and the type bits alike. A name gets its id by a search of the table, a
// path by way of statfs and the table of magic numbers, where several magics may share one id. A
// new name belongs at the end, or the ids in the magic table stop fitting.
const char gszTERVFSName[TERV_FS_NAME_COUNT][10] = {
    "reiserfs", "vfat", "ext3", "ext4", "ntfs", "cifs", "hfsplus", "iso9660", "udf",
};

int terv_storage::FSIdFromMagic(unsigned long magic)
{
    struct MagicId {
        unsigned long magic;
        int id;
    };
    static constexpr MagicId kMagics[] = {
        {0x25521814, 0},                                 // reiserfs
        {0x4D44, 1},                                     // vfat
        {0xEF53, 2},       {0x6969, 2}, {0x01021994, 2},  // ext2/3/4, nfs, tmpfs
        {0x5346544E, 4},   {0x65735546, 4},              // ntfs, fuse (ntfs-3g)
        {0xFF534D42, 5},                                 // cifs
        {0x482B, 6},                                     // hfsplus
        {0x9660, 7},                                     // iso9660
        {0x15013346, 8},                                 // udf
    };
    // The magic is 32 bits wide, and one with its top bit set, such as 0xFF534D42, can arrive
    // sign-extended from a signed f_type; the upper half must go or it would match no row.
    magic &= 0xFFFFFFFFUL;
    for (const auto &m : kMagics) {
        if (m.magic == magic) return m.id;
    }
    return -1;
}

int TERVFSIdGetByName(const char *szName)
{
    if (!TLIBC_ARG_CHECK(((void *)0) != szName)) return -1;
    for (int id = 0; id < TERV_FS_NAME_COUNT; ++id) {
        if (strcmp(szName, gszTERVFSName[id]) == 0) return id;
    }
    syslog(LOG_ERR, "%s:%d %s is not valid file system name.", TLIBC_SRC_FILE, __LINE__, szName);
    return -1;
}

int TERVFSTypeBitGet(const char *szName)
{
    if (szName == nullptr) return 0;
    for (int id = 0; id < TERV_FS_NAME_COUNT; ++id) {
        if (strcmp(szName, gszTERVFSName[id]) == 0) return 1 << id;
    }
    return 0;
}

int TERVFSTypeMaskCheck(int fsId, int mask)
{
    // An empty mask answers 0 even for a bad id. Otherwise an id outside 0 to 6 gives -1, and mask
    // 0x12 with id 4 gives 1.
    if (mask == 0) return 0;
    if (fsId < 0 || fsId > 6) return -1;
    return (mask >> fsId) & 1;
}

int TERVGetFSType(const char *szPath, int useCwd)
{
    struct statfs sfs;
    if (szPath != nullptr && statfs(szPath, &sfs) == 0) {
        return terv_storage::FSIdFromMagic(static_cast<unsigned long>(sfs.f_type));
    }
    // The working directory stands in only on request, and only for a null path or one that does
    // not exist.
    if (!useCwd || (szPath != nullptr && errno != ENOENT)) return -1;

    char cwd[4097];
    if (getcwd(cwd, sizeof(cwd)) == nullptr || statfs(cwd, &sfs) != 0) {
        syslog(LOG_ERR, "%s(%d) statfs failed", "TERVGetFSType", __LINE__);
        return -1;
    }
    return terv_storage::FSIdFromMagic(static_cast<unsigned long>(sfs.f_type));
}

int TERVFSKeepsModes(const char *szPath)
{
    const int id = TERVGetFSType(szPath, 0);
    // An unknown type or a failed lookup, both -1, counts as keeping modes.
    return id == 1 || id == 4 ? 0 : 1;
}
