// The platform kernel's SMB attribute bits of files and folders (archive,
// hidden, system; TLIBCFileStat reports them with flag 2), as one small
// layer: file-control commands on a descriptor, and a private system call
// with the same command numbers on a path. A kernel without them gets other
// calls installed in their place.
#pragma once

namespace terv_share {

// Command numbers of both calls.
enum : int {
    SMB_ATTR_CLEAR_ARCHIVE = 513,
    SMB_ATTR_SET_ARCHIVE = 0x202,
    SMB_ATTR_SET_HIDDEN = 0x203,
    SMB_ATTR_SET_SYSTEM = 0x204,
    SMB_ATTR_CLEAR_HIDDEN = 0x206,
};

struct SmbAttrOps {
    // As fcntl(fd, cmd) and the path call: 0, or -1 with errno.
    int (*fdCmd)(int fd, int cmd);
    int (*pathCmd)(const char *path, int cmd);
};

// The calls in use: the kernel's unless others were installed.
const SmbAttrOps &SmbAttrOpsGet();
// Installs other calls for the rest of the process; null restores the
// kernel's.
void SmbAttrOpsSet(const SmbAttrOps *ops);

inline int SmbAttrFdCmd(int fd, int cmd)
{
    return SmbAttrOpsGet().fdCmd(fd, cmd);
}

inline int SmbAttrPathCmd(const char *path, int cmd)
{
    return SmbAttrOpsGet().pathCmd(path, cmd);
}

}  // namespace terv_share
