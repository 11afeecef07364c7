// The route of the platform's native attribute calls: the system's, or a test's stand-ins.
#include <sys/xattr.h>

#include <cstdio>
#include <string>

#include "terv_ea_native.h"
#include "tlibc_path_beneath.h"

namespace {

// The fork below the object's own descriptor, whatever its name holds by now.
bool HfsForkPath(int fd, char *out, size_t size)
{
    const std::string fork = tlibc::FdPath(fd) + "/rsrc";
    int n = snprintf(out, size, "%s", fork.c_str());
    return n >= 0 && static_cast<size_t>(n) < size;
}

constexpr terv_share::EANativeOps kSystemOps = {flistxattr, fgetxattr, fsetxattr, HfsForkPath};
const terv_share::EANativeOps *gOps = &kSystemOps;

}  // namespace

namespace terv_share {

const EANativeOps &EANativeOpsGet()
{
    return *gOps;
}

void EANativeOpsSet(const EANativeOps *ops)
{
    gOps = ops != nullptr ? ops : &kSystemOps;
}

}  // namespace terv_share
