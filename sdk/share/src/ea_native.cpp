// The route of the platform's native attribute calls: the system's, or a test's stand-ins.
#include <sys/xattr.h>

#include <cstdio>

#include "terv_ea_native.h"

namespace {

bool HfsForkPath(const char *path, char *out, size_t size)
{
    int n = snprintf(out, size, "%s/rsrc", path);
    return n >= 0 && static_cast<size_t>(n) < size;
}

constexpr terv_share::EANativeOps kSystemOps = {listxattr, getxattr, setxattr, HfsForkPath};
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
