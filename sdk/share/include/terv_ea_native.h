// The platform's native attribute calls, as one small layer: the system's
// list, get and set calls, and the file that holds an object's resource fork
// (on HFS+ the object's path followed by "/rsrc"). A machine without HFS+
// installs other calls in their place.
#pragma once

#include <sys/types.h>

#include <cstddef>

namespace terv_share {

struct EANativeOps {
    // As listxattr, getxattr and setxattr: -1 with errno on failure.
    ssize_t (*list)(const char *path, char *names, size_t size);
    ssize_t (*get)(const char *path, const char *name, void *value, size_t size);
    int (*set)(const char *path, const char *name, const void *value, size_t size, int flags);
    // Writes the path of the object's fork file; false (ENAMETOOLONG) when
    // it does not fit.
    bool (*forkPath)(const char *path, char *out, size_t size);
};

// The calls in use: the system's unless others were installed.
const EANativeOps &EANativeOpsGet();
// Installs other calls for the rest of the process; null restores the
// system's.
void EANativeOpsSet(const EANativeOps *ops);

}  // namespace terv_share
