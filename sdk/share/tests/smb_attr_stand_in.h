// SMB attribute bits as the platform kernel keeps them, on a kernel without
// them: a little-endian 32-bit word in the extended attribute that the
// core's extended stat reports (TERVST_SMB_ATTR_XATTR). Install it with
// SmbAttrStandIn for a test's scope; the file system must take user
// attributes (the tests' ext4 images do).
#pragma once

#include <sys/xattr.h>

#include <cerrno>
#include <cstdint>

#include "terv_smb_attr.h"
#include "tlibc_byte_order.h"
#include "tlibc_file_stat.h"

namespace smb_stand_in {

// The bits a command sets and clears, or false for an unknown command.
inline bool Change(int cmd, uint32_t &set, uint32_t &clear)
{
    using namespace terv_share;
    set = clear = 0;
    switch (cmd) {
    case SMB_ATTR_CLEAR_ARCHIVE: clear = TERVST_SMB_ARCHIVE; return true;
    case SMB_ATTR_SET_ARCHIVE: set = TERVST_SMB_ARCHIVE; return true;
    case SMB_ATTR_SET_HIDDEN: set = TERVST_SMB_HIDDEN; return true;
    case SMB_ATTR_SET_SYSTEM: set = TERVST_SMB_SYSTEM; return true;
    case SMB_ATTR_CLEAR_HIDDEN: clear = TERVST_SMB_HIDDEN; return true;
    default: return false;
    }
}

// get(buf, size) and put(buf, size) read and write the attribute.
template <typename Get, typename Put>
int Apply(int cmd, Get get, Put put)
{
    uint32_t set, clear;
    if (!Change(cmd, set, clear)) {
        errno = EINVAL;
        return -1;
    }
    unsigned char raw[4] = {};
    if (get(raw, sizeof raw) < 0 && errno != ENODATA) return -1;
    uint32_t bits = (tlibc::GetLe32(raw) | set) & ~clear;
    tlibc::PutLe32(raw, bits);
    return put(raw, sizeof raw);
}

inline int FdCmd(int fd, int cmd)
{
    return Apply(
        cmd, [fd](void *buf, size_t size) { return fgetxattr(fd, TERVST_SMB_ATTR_XATTR, buf, size); },
        [fd](const void *buf, size_t size) { return fsetxattr(fd, TERVST_SMB_ATTR_XATTR, buf, size, 0); });
}

inline int PathCmd(const char *path, int cmd)
{
    return Apply(
        cmd, [path](void *buf, size_t size) { return getxattr(path, TERVST_SMB_ATTR_XATTR, buf, size); },
        [path](const void *buf, size_t size) { return setxattr(path, TERVST_SMB_ATTR_XATTR, buf, size, 0); });
}

inline constexpr terv_share::SmbAttrOps kOps = {FdCmd, PathCmd};

// The object's bits as the extended stat reports them (flags 3).
inline uint32_t Bits(const char *path)
{
    TERV_STAT st{};
    return TLIBCFileStat(path, 3, &st) == 0 ? st.st_smb_attr : 0xFFFFFFFFu;
}

}  // namespace smb_stand_in

class SmbAttrStandIn {
public:
    SmbAttrStandIn() { terv_share::SmbAttrOpsSet(&smb_stand_in::kOps); }
    ~SmbAttrStandIn() { terv_share::SmbAttrOpsSet(nullptr); }
    SmbAttrStandIn(const SmbAttrStandIn &) = delete;
    SmbAttrStandIn &operator=(const SmbAttrStandIn &) = delete;
};
