// The platform's native attribute calls, as one small layer: the system's
// list, get and set calls on an object's descriptor, and the file that holds
// an object's resource fork (on HFS+ the object's path followed by "/rsrc").
// A machine without HFS+ installs other calls in their place.
#pragma once

#include <sys/types.h>

#include <cstddef>

namespace terv_share {

struct EANativeOps {
    // As flistxattr, fgetxattr and fsetxattr: -1 with errno on failure.
    ssize_t (*list)(int fd, char *names, size_t size);
    ssize_t (*get)(int fd, const char *name, void *value, size_t size);
    int (*set)(int fd, const char *name, const void *value, size_t size, int flags);
    // Writes the path of the fork file of the object opened at fd, reached
    // through that descriptor; false (ENAMETOOLONG) when it does not fit.
    bool (*forkPath)(int fd, char *out, size_t size);
};

// The calls in use: the system's unless others were installed.
const EANativeOps &EANativeOpsGet();
// Installs other calls for the rest of the process; null restores the
// system's.
void EANativeOpsSet(const EANativeOps *ops);

}  // namespace terv_share
