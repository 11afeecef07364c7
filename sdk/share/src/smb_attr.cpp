// The route of the SMB attribute bit requests: the kernel, or a test's model.
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "terv_smb_attr.h"

namespace {

// The platform kernel's path call for the SMB attribute bits.
constexpr long kSysSmbAttr = 403;

int KernelFdCmd(int fd, int cmd)
{
    return fcntl(fd, cmd) < 0 ? -1 : 0;
}

int KernelPathCmd(const char *path, int cmd)
{
    return syscall(kSysSmbAttr, path, cmd) < 0 ? -1 : 0;
}

constexpr terv_share::SmbAttrOps kKernelOps = {KernelFdCmd, KernelPathCmd};
const terv_share::SmbAttrOps *gOps = &kKernelOps;

}  // namespace

namespace terv_share {

const SmbAttrOps &SmbAttrOpsGet()
{
    return *gOps;
}

void SmbAttrOpsSet(const SmbAttrOps *ops)
{
    gOps = ops != nullptr ? ops : &kKernelOps;
}

}  // namespace terv_share
