// Marking an object for backup with the SMB archive bit.
#include <fcntl.h>

#include "ea_walk.h"
#include "terv_ea.h"
#include "terv_smb_attr.h"
#include "tlibc_raii.h"

int EASetArchiveBit(const char *szPath)
{
    if (szPath == nullptr) return -1;
    // Through the object's own descriptor: never what a link leads to, a
    // FIFO or a device, nor a file with a second name, which may be
    // another's linked into the share (refused, logged).
    tlibc::Fd fd(terv_share::MetaOpenObject(szPath, O_RDONLY, nullptr, true));
    if (fd.get() < 0) return -1;
    return terv_share::SmbAttrFdCmd(fd.get(), terv_share::SMB_ATTR_SET_ARCHIVE);
}
