// Marking an object for backup with the SMB archive bit.
#include <fcntl.h>
#include <unistd.h>

#include "terv_ea.h"
#include "terv_smb_attr.h"

int EASetArchiveBit(const char *szPath)
{
    if (szPath == nullptr) return -1;
    // Not blocking on a FIFO that has no writer.
    int fd = open(szPath, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return -1;
    int rc = terv_share::SmbAttrFdCmd(fd, terv_share::SMB_ATTR_SET_ARCHIVE);
    close(fd);
    return rc;
}
